// What kest's hypervisor answers an SEV-ES guest: the GHCB MSR protocol's CPUID requests, which
// an AP makes before it has a GHCB page of its own, and the AP reset hold an AP waits in.
#pragma once

namespace kest::vm {

// From now on VMGEXIT on the current machine answers those requests; any other ends the run
// with the request in one line.
void AnswerGhcbMsrProtocol();

}  // namespace kest::vm
