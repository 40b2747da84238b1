// The hypervisor side of VMGEXIT: a test or machine installs the handler that reads and answers
// the processor's GHCB.
#pragma once

#include <functional>

namespace kest::vm {

// Called on each VMGEXIT; none installed ends the run, since no answer could come.
void OnVmgExit(std::function<void()> Handler);

}  // namespace kest::vm
