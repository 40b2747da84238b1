// The ACPI table store and its two protocols.
#include "host/devices/AcpiTables.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

namespace kest::devices {

namespace {

// Keeps copies of installed ACPI tables in one process-wide store and hands them out through the
// table and SDT protocols. The constructor fills both protocol structures, builds a header-only
// XSDT and an RSDP that points at it, and records the object in gStore; Install then publishes
// them. The protocol functions are static and find the object through gStore, so a store must
// exist while callers use them. They share Tables_: installing appends to it, uninstalling erases
// from it, and GetAcpiTable and Dump read it in that order.
AcpiTables *gStore = nullptr;

// The protocol pointer is ignored. The result is null when no store exists, so callers test it.
AcpiTables *StoreOf(EFI_ACPI_TABLE_PROTOCOL *) { return gStore; }

// The AML name space operations: nothing here uses them.
[[nodiscard]] EFI_STATUS EFIAPI RegisterNotify(BOOLEAN, EFI_ACPI_NOTIFICATION_FN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Open(VOID *, EFI_ACPI_HANDLE *) { return EFI_UNSUPPORTED; }
[[nodiscard]] EFI_STATUS EFIAPI OpenSdt(UINTN, EFI_ACPI_HANDLE *) { return EFI_UNSUPPORTED; }
[[nodiscard]] EFI_STATUS EFIAPI Close(EFI_ACPI_HANDLE) { return EFI_UNSUPPORTED; }
[[nodiscard]] EFI_STATUS EFIAPI GetChild(EFI_ACPI_HANDLE, EFI_ACPI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI GetOption(EFI_ACPI_HANDLE, UINTN, EFI_ACPI_DATA_TYPE *,
                                          CONST VOID **, UINTN *) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI SetOption(EFI_ACPI_HANDLE, UINTN, CONST VOID *, UINTN) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI FindPath(EFI_ACPI_HANDLE, VOID *, EFI_ACPI_HANDLE *) {
  return EFI_UNSUPPORTED;
}

uint8_t Sum(const uint8_t *Bytes, size_t Size) {
  uint8_t Total = 0;
  for (size_t Index = 0; Index < Size; Index++) {
    Total = (uint8_t)(Total + Bytes[Index]);
  }
  return Total;
}
uint8_t Sum(const std::vector<uint8_t> &Bytes) { return Sum(Bytes.data(), Bytes.size()); }

}  // namespace

AcpiTables::AcpiTables(dxe::Platform &Platform)
    : Platform_(Platform), Table_{InstallAcpiTable, UninstallAcpiTable} {
  Sdt_ = {EFI_ACPI_TABLE_VERSION_2_0,
          GetAcpiTable,
          RegisterNotify,
          Open,
          OpenSdt,
          Close,
          GetChild,
          GetOption,
          SetOption,
          FindPath};
  gStore = this;
  std::memcpy(&Xsdt_.Signature, "XSDT", 4);
  // The length covers the header alone, which is how a reader sees that no table addresses follow.
  Xsdt_.Length = sizeof(Xsdt_);
  Xsdt_.Revision = 1;
  // The field's size bounds the copy, so the string's closing NUL stays out of the table.
  std::memcpy(Xsdt_.OemId, kOemId, sizeof(Xsdt_.OemId));
  std::memcpy(&Xsdt_.OemTableId, kOemTableId, sizeof(Xsdt_.OemTableId));
  // The checksum field is still 0 here, so it adds nothing to the sum. If the other bytes sum to
  // 0xF0, it becomes 0x10 and the whole wraps to 0.
  Xsdt_.Checksum = (uint8_t)(0 - Sum((const uint8_t *)&Xsdt_, sizeof(Xsdt_)));
  std::memcpy(&Rsdp_.Signature, "RSD PTR ", 8);
  std::memcpy(Rsdp_.OemId, kOemId, sizeof(Rsdp_.OemId));
  Rsdp_.Revision = EFI_ACPI_RSDP_REVISION_2;
  // Host addresses do not fit the 32-bit RSDT field: the XSDT alone.
  Rsdp_.Length = sizeof(Rsdp_);
  // This is the address of a member, so the object must stay where it is while the RSDP is
  // published.
  Rsdp_.XsdtAddress = (UINT64)(uintptr_t)&Xsdt_;
  // The first checksum covers only the leading ACPI 1.0 part. It must be set before the extended
  // one, which sums the whole structure including this byte.
  Rsdp_.Checksum = (uint8_t)(0 - Sum((const uint8_t *)&Rsdp_, EFI_ACPI_RSDP_V1_LENGTH));
  Rsdp_.ExtendedChecksum = (uint8_t)(0 - Sum((const uint8_t *)&Rsdp_, sizeof(Rsdp_)));
}

AcpiTables::~AcpiTables() {
  // The configuration table refers to Rsdp_ inside this object, so the entry has to go before the
  // memory does.
  if (RsdpInstalled_) {
    (void)Platform_.InstallConfigurationTable(&gEfiAcpi20TableGuid, nullptr);
  }
  if (Handle_ != nullptr) {
    (void)Platform_.Handles.UninstallMultipleProtocolInterfaces(
        Handle_, {{&gEfiAcpiTableProtocolGuid, &Table_}, {&gEfiAcpiSdtProtocolGuid, &Sdt_}});
  }
  // A store constructed later may have taken over gStore; it must stay reachable.
  if (gStore == this) {
    gStore = nullptr;
  }
}

EFI_STATUS AcpiTables::Install() {
  EFI_STATUS Status = Platform_.Handles.InstallMultipleProtocolInterfaces(
      &Handle_, {{&gEfiAcpiTableProtocolGuid, &Table_}, {&gEfiAcpiSdtProtocolGuid, &Sdt_}});
  if (!EFI_ERROR(Status)) {
    Status = Platform_.InstallConfigurationTable(&gEfiAcpi20TableGuid, &Rsdp_);
    // Remembered so that the destructor withdraws the RSDP only if it was published. If this step
    // fails, the protocols stay on Handle_ until destruction.
    RsdpInstalled_ = !EFI_ERROR(Status);
  }
  return Status;
}

// The table must be one whole table: a header whose Length is the buffer's size. As the
// protocol promises, the copy's checksum is set.
EFI_STATUS EFIAPI AcpiTables::InstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL *This, VOID *Buffer,
                                               UINTN Size, UINTN *TableKey) {
  AcpiTables *Store = StoreOf(This);
  if (Store == nullptr || Buffer == nullptr || TableKey == nullptr ||
      Size < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) {
    return EFI_INVALID_PARAMETER;
  }
  // Copied out because the caller's buffer need not be aligned for the header type.
  EFI_ACPI_DESCRIPTION_HEADER Header;
  std::memcpy(&Header, Buffer, sizeof(Header));
  if (Header.Length != Size) {
    return EFI_INVALID_PARAMETER;
  }
  Table Entry{Store->NextKey_++, std::vector<uint8_t>((uint8_t *)Buffer, (uint8_t *)Buffer + Size)};
  // The caller's old checksum must not enter the sum. If the other bytes sum to 0x3C, the new
  // value is 0xC4.
  Entry.Bytes[offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum)] = 0;
  Entry.Bytes[offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum)] = (uint8_t)(0 - Sum(Entry.Bytes));
  *TableKey = Entry.Key;
  Store->Tables_.push_back(std::move(Entry));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AcpiTables::UninstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL *This, UINTN TableKey) {
  AcpiTables *Store = StoreOf(This);
  if (Store == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (auto Entry = Store->Tables_.begin(); Entry != Store->Tables_.end(); ++Entry) {
    if (Entry->Key == TableKey) {
      // Later tables move down one index but keep their keys, so a key outlasts an index.
      // Returning at once avoids using the invalidated iterator.
      Store->Tables_.erase(Entry);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI AcpiTables::GetAcpiTable(UINTN Index, EFI_ACPI_SDT_HEADER **Table,
                                           EFI_ACPI_TABLE_VERSION *Version, UINTN *TableKey) {
  if (Table == nullptr || Version == nullptr || TableKey == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (gStore == nullptr || Index >= gStore->Tables_.size()) {
    return EFI_NOT_FOUND;
  }
  // The caller gets a pointer to the stored bytes, not a copy: it dangles once the table is
  // uninstalled, and writes through it change the store.
  AcpiTables::Table &Entry = gStore->Tables_[Index];
  *Table = (EFI_ACPI_SDT_HEADER *)Entry.Bytes.data();
  *Version = EFI_ACPI_TABLE_VERSION_2_0;
  *TableKey = Entry.Key;
  return EFI_SUCCESS;
}

bool AcpiTables::Dump(const std::string &Directory, std::string *Error) const {
  std::map<std::string, unsigned> Seen;
  for (const Table &Entry : Tables_) {
    // Four bytes are there, since InstallAcpiTable refuses anything shorter than a header.
    std::string Signature((const char *)Entry.Bytes.data(), 4);
    for (char &Character : Signature) {
      // Digits and capitals stay and the rest becomes '_', so "AB/d" gives "AB__" and a slash
      // cannot name another directory.
      if (Character < '0' || (Character > '9' && Character < 'A') || Character > 'Z') {
        Character = '_';
      }
    }
    // Counted after the replacement, so two signatures that turn into the same name still get
    // separate files.
    unsigned Count = ++Seen[Signature];
    std::string Path = Directory;
    Path += '/';
    Path += Signature;
    if (Count > 1) {
      Path += '-';
      Path += std::to_string(Count);
    }
    Path += ".dat";
    std::ofstream File(Path, std::ios::binary | std::ios::trunc);
    File.write((const char *)Entry.Bytes.data(), (std::streamsize)Entry.Bytes.size());
    // Closing flushes the stream, so the one test below covers opening, writing and flushing.
    File.close();
    if (!File) {
      *Error = Path + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace kest::devices
