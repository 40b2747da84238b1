// A misuse of the platform that UEFI leaves undefined (a TPL lowered by RaiseTPL, a wait that
// nothing can end): the run stops with a message, since going on would hide the fault.
#pragma once

namespace kest::dxe {

[[noreturn]] void PlatformFault(const char *Message);

}  // namespace kest::dxe
