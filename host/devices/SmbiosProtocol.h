// The SMBIOS protocol over a structure table the platform published: GetNext walks its records
// in table order. The records are the platform's, so Add, UpdateString and Remove refuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Protocol/Smbios.h"
#include "host/dxe/Platform.h"

namespace kest::devices {

class SmbiosProtocol {
 public:
  explicit SmbiosProtocol(dxe::Platform &Platform);
  ~SmbiosProtocol();
  SmbiosProtocol(const SmbiosProtocol &) = delete;
  SmbiosProtocol &operator=(const SmbiosProtocol &) = delete;

  // Serves the Size bytes at Table (which stay in place), on a new handle the first time. A
  // record that would pass the table's end, and all after it, are not served.
  [[nodiscard]] EFI_STATUS Install(const uint8_t *Table, size_t Size, uint8_t Major, uint8_t Minor);

 private:
  struct Instance {
    EFI_SMBIOS_PROTOCOL Protocol;
    SmbiosProtocol *Self;
  };
  [[nodiscard]] static EFI_STATUS EFIAPI Add(CONST EFI_SMBIOS_PROTOCOL *, EFI_HANDLE,
                                             EFI_SMBIOS_HANDLE *, EFI_SMBIOS_TABLE_HEADER *);
  [[nodiscard]] static EFI_STATUS EFIAPI UpdateString(CONST EFI_SMBIOS_PROTOCOL *,
                                                      EFI_SMBIOS_HANDLE *, UINTN *, CHAR8 *);
  [[nodiscard]] static EFI_STATUS EFIAPI Remove(CONST EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE);
  [[nodiscard]] static EFI_STATUS EFIAPI GetNext(CONST EFI_SMBIOS_PROTOCOL *This,
                                                 EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                 EFI_SMBIOS_TYPE *Type,
                                                 EFI_SMBIOS_TABLE_HEADER **Record,
                                                 EFI_HANDLE *ProducerHandle);

  dxe::Platform &Platform_;
  Instance Instance_;
  EFI_HANDLE Handle_ = nullptr;
  std::vector<EFI_SMBIOS_TABLE_HEADER *> Records_;
};

}  // namespace kest::devices
