// What the form browser's sessions share of the platform: its protocols, located through the boot
// services as any image would, and pool strings taken over.
#pragma once

#include <string>
#include <vector>

#include "host/dxe/Platform.h"

namespace kest::hii {

template <typename Protocol>
Protocol *Locate(dxe::Platform &Platform, const EFI_GUID &Guid) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(Platform.BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&Guid), nullptr,
                                                        &Interface))) {
    return nullptr;
  }
  return static_cast<Protocol *>(Interface);
}

// A copy of a pool string, which is freed.
inline std::u16string Owned(dxe::Platform &Platform, EFI_STRING Text) {
  std::u16string Copy = Text != nullptr ? std::u16string(Text) : std::u16string();
  if (Text != nullptr) {
    (void)Platform.BootServices()->FreePool(Text);
  }
  return Copy;
}

// A copy of an opcode (its length from its header).
inline std::vector<UINT8> CopyOf(const UINT8 *OpCode) {
  return std::vector<UINT8>(OpCode, OpCode + (OpCode[1] & 0x7F));
}

}  // namespace kest::hii
