// The ACPI tables of the host platform: the ACPI table protocol installs copies into a store,
// the ACPI SDT protocol's GetAcpiTable finds them by index, and the store can be written out as
// one file per table for tools such as iasl. The configuration table points at an RSDP whose
// XSDT carries the platform's OEM id (it lists no tables: nothing here walks it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Protocol/AcpiSystemDescriptionTable.h"
#include "Protocol/AcpiTable.h"
#include "host/dxe/Platform.h"

namespace kest::devices {

class AcpiTables {
 public:
  struct Table {
    UINTN Key;
    std::vector<uint8_t> Bytes;
  };

  // One store per process: GetAcpiTable takes no instance pointer.
  explicit AcpiTables(dxe::Platform &Platform);
  ~AcpiTables();
  AcpiTables(const AcpiTables &) = delete;
  AcpiTables &operator=(const AcpiTables &) = delete;

  static constexpr char kOemId[7] = "KEST  ";
  static constexpr char kOemTableId[9] = "KESTVM  ";

  // Both protocols on one handle, and the RSDP in the configuration table.
  [[nodiscard]] EFI_STATUS Install();
  EFI_ACPI_TABLE_PROTOCOL *TableProtocol() { return &Table_; }
  EFI_ACPI_SDT_PROTOCOL *SdtProtocol() { return &Sdt_; }

  // In installation order.
  const std::vector<Table> &Tables() const { return Tables_; }
  // Writes each table to Directory as SIGNATURE.dat, SIGNATURE-2.dat for a second one of a
  // signature, and so on. FALSE with the reason.
  bool Dump(const std::string &Directory, std::string *Error) const;

 private:
  [[nodiscard]] static EFI_STATUS EFIAPI InstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL *This,
                                                          VOID *Buffer, UINTN Size,
                                                          UINTN *TableKey);
  [[nodiscard]] static EFI_STATUS EFIAPI UninstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL *This,
                                                            UINTN TableKey);
  [[nodiscard]] static EFI_STATUS EFIAPI GetAcpiTable(UINTN Index, EFI_ACPI_SDT_HEADER **Table,
                                                      EFI_ACPI_TABLE_VERSION *Version,
                                                      UINTN *TableKey);

  dxe::Platform &Platform_;
  EFI_ACPI_TABLE_PROTOCOL Table_;
  EFI_ACPI_SDT_PROTOCOL Sdt_;
  EFI_HANDLE Handle_ = nullptr;
  EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER Rsdp_ = {};
  EFI_ACPI_DESCRIPTION_HEADER Xsdt_ = {};
  bool RsdpInstalled_ = false;
  std::vector<Table> Tables_;
  UINTN NextKey_ = 1;
};

}  // namespace kest::devices
