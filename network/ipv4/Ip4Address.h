// Addresses between the protocols' byte arrays (network order, any alignment) and the
// driver's host-order values, and the TPL a protocol member raises to for its work.
#pragma once

#include "network/ipv4/Ip4Records.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/UefiGlobals.h"

inline IP4_ADDR Ip4HostOrder(const VOID *Address) {
  IP4_ADDR Value;
  CopyMem(&Value, Address, sizeof(Value));
  return NTOHL(Value);
}

inline VOID Ip4PutNetworkOrder(IP4_ADDR Value, VOID *Address) {
  IP4_ADDR Net = HTONL(Value);
  CopyMem(Address, &Net, sizeof(Net));
}

// Raised for the scope, restored at its end.
class Ip4ScopedTpl {
 public:
  explicit Ip4ScopedTpl(EFI_TPL Tpl) : Old_(gBS->RaiseTPL(Tpl)) {}
  ~Ip4ScopedTpl() { gBS->RestoreTPL(Old_); }
  Ip4ScopedTpl(const Ip4ScopedTpl &) = delete;
  Ip4ScopedTpl &operator=(const Ip4ScopedTpl &) = delete;

 private:
  EFI_TPL Old_;
};
