// The read-only SMBIOS protocol over a published structure table.
#include "host/devices/SmbiosProtocol.h"

#include <cstring>

namespace kest::devices {

// Serves a structure table in memory through the SMBIOS protocol. Install walks the table once and
// keeps a pointer to each whole record in Records_; GetNext then searches that list, with the
// caller's handle as its only position, so no state is kept between calls. The protocol pointer
// leads back to the object because Protocol is the first member of Instance.
SmbiosProtocol::SmbiosProtocol(dxe::Platform &Platform)
    : Platform_(Platform), Instance_{{Add, UpdateString, Remove, GetNext, 0, 0}, this} {}

SmbiosProtocol::~SmbiosProtocol() {
  if (Handle_ != nullptr) {
    (void)Platform_.Handles.UninstallMultipleProtocolInterfaces(
        Handle_, {{&gEfiSmbiosProtocolGuid, &Instance_.Protocol}});
  }
}

EFI_STATUS SmbiosProtocol::Install(const uint8_t *Table, size_t Size, uint8_t Major,
                                   uint8_t Minor) {
  Instance_.Protocol.MajorVersion = Major;
  Instance_.Protocol.MinorVersion = Minor;
  Records_.clear();
  for (size_t Offset = 0; Offset + sizeof(EFI_SMBIOS_TABLE_HEADER) <= Size;) {
    uint8_t Length = Table[Offset + 1];
    // A length below the header's size cannot be a record. Size - Offset cannot wrap, as the loop
    // condition keeps Offset below Size.
    if (Length < sizeof(EFI_SMBIOS_TABLE_HEADER) || Length > Size - Offset) {
      break;
    }
    // The strings end with an empty one: two NULs in a row, the first of them may be the end
    // of the last string.
    size_t End = Offset + Length;
    // The search starts right after the formatted part. A 15-byte record at 0 without strings has
    // its NULs at 15 and 16, so the next one starts at 17.
    while (End + 1 < Size && (Table[End] != 0 || Table[End + 1] != 0)) {
      End++;
    }
    // No closing pair was found before the table's end, so the record is cut short and dropped.
    if (End + 1 >= Size) {
      break;
    }
    // The pointers lead into Table itself, so it must outlive the use of these records.
    Records_.push_back(
        reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(const_cast<uint8_t *>(Table + Offset)));
    // The end-of-table record closes the walk.
    if (Table[Offset] == 127) {
      break;
    }
    Offset = End + 2;
  }
  // Installed once: a later table only replaces the records the protocol serves.
  if (Handle_ != nullptr) {
    return EFI_SUCCESS;
  }
  return Platform_.Handles.InstallMultipleProtocolInterfaces(
      &Handle_, {{&gEfiSmbiosProtocolGuid, &Instance_.Protocol}});
}

EFI_STATUS EFIAPI SmbiosProtocol::Add(CONST EFI_SMBIOS_PROTOCOL *, EFI_HANDLE, EFI_SMBIOS_HANDLE *,
                                      EFI_SMBIOS_TABLE_HEADER *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SmbiosProtocol::UpdateString(CONST EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE *,
                                               UINTN *, CHAR8 *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SmbiosProtocol::Remove(CONST EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SmbiosProtocol::GetNext(CONST EFI_SMBIOS_PROTOCOL *This,
                                          EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TYPE *Type,
                                          EFI_SMBIOS_TABLE_HEADER **Record,
                                          EFI_HANDLE *ProducerHandle) {
  if (This == nullptr || SmbiosHandle == nullptr || Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SmbiosProtocol *Self = reinterpret_cast<const Instance *>(This)->Self;
  size_t Next = 0;
  // The reserved handle asks for the first record; another handle asks for the one after it.
  if (*SmbiosHandle != SMBIOS_HANDLE_PI_RESERVED) {
    // A handle that is not in the list leaves Next at the end, so the search below finds nothing.
    Next = Self->Records_.size();
    for (size_t Index = 0; Index < Self->Records_.size(); Index++) {
      if (Self->Records_[Index]->Handle == *SmbiosHandle) {
        Next = Index + 1;
        break;
      }
    }
  }
  for (; Next < Self->Records_.size(); Next++) {
    EFI_SMBIOS_TABLE_HEADER *Found = Self->Records_[Next];
    // A null Type matches any record. The handle written back is what the caller passes in to go
    // on; after the last match it becomes the reserved one, and a further call starts over.
    if (Type == nullptr || Found->Type == *Type) {
      *SmbiosHandle = Found->Handle;
      *Record = Found;
      if (ProducerHandle != nullptr) {
        *ProducerHandle = nullptr;
      }
      return EFI_SUCCESS;
    }
  }
  *SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED;
  return EFI_NOT_FOUND;
}

}  // namespace kest::devices
