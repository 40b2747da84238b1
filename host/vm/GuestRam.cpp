// Guest RAM at its real addresses, and the machine fault on RAM that is not backed.
#include "host/vm/GuestRam.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kest::vm {
namespace {

// Maps anonymous memory at the guest's own physical addresses and turns a touch of RAM that could
// not be mapped into a one-line exit. The constructor moves BackedEnd_ up as far as mapping
// succeeds and publishes the object in gActive, which the signal handler asks whether a faulting
// address is unbacked RAM. Other faults go on to the handlers saved in gPrevious. RAM above 4 GB
// is not mapped at all.
constexpr uint64_t kChunk = 64ull << 20;
constexpr uint64_t kSmallestChunk = 64ull << 10;
constexpr uint64_t kFourGb = 1ull << 32;

const GuestRam *gActive = nullptr;
struct sigaction gPrevious[2];

bool MapFixed(uint64_t Address, uint64_t Size) {
  void *Wanted = reinterpret_cast<void *>(Address);
  // MAP_FIXED_NOREPLACE fails instead of replacing an existing mapping. A kernel that does not
  // know the flag takes the address as a hint and may map elsewhere, hence the comparison and the
  // munmap below.
  void *Got = mmap(Wanted, Size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (Got == Wanted) {
    return true;
  }
  if (Got != MAP_FAILED) {
    munmap(Got, Size);
  }
  return false;
}

// Under the address sanitizer an access checks its address's shadow (address / 8 + 0x7fff8000
// on x86-64) before the address itself: RAM from there up cannot be backed, and a touch of it
// faults on its shadow, in the sanitizer's unmapped gap.
#if __has_feature(address_sanitizer)
constexpr uint64_t kShadowOffset = 0x7fff8000;
uint64_t GuestAddressOf(uint64_t Address) {
  if (gActive == nullptr || gActive->IsUnbacked(Address) || Address < kShadowOffset) {
    return Address;
  }
  // Undoes the shadow formula: a fault at 0x8fff8000 gives guest address 0x80000000. The division
  // dropped the low three bits, so the result is a multiple of 8.
  uint64_t Guest = (Address - kShadowOffset) << 3;
  return gActive->IsUnbacked(Guest) ? Guest : Address;
}
#else
uint64_t GuestAddressOf(uint64_t Address) { return Address; }
#endif

void OnFault(int Signal, siginfo_t *Info, void *Context) {
  uint64_t Address = GuestAddressOf(uint64_t(uintptr_t(Info->si_addr)));
  if (gActive != nullptr && gActive->IsUnbacked(Address)) {
    // _exit does not flush stdio buffers, so pending output is written out here.
    std::fflush(nullptr);
    char Line[200];
    int Length =
        std::snprintf(Line, sizeof(Line),
                      "machine fault: the firmware touched RAM at 0x%llx, which this process "
                      "cannot back (RAM from 0x%llx up is described, not backed)\n",
                      (unsigned long long)Address, (unsigned long long)gActive->BackedEnd());
    (void)!write(STDERR_FILENO, Line, size_t(Length));
    _exit(125);
  }
  const struct sigaction &Previous = gPrevious[Signal == SIGSEGV ? 0 : 1];
  if ((Previous.sa_flags & SA_SIGINFO) != 0 && Previous.sa_sigaction != nullptr) {
    Previous.sa_sigaction(Signal, Info, Context);
    return;
  }
  // Returning runs the faulting instruction again, now under the restored handler. An ignored
  // signal gets the default action instead, which ends the process.
  signal(Signal, Previous.sa_handler == SIG_IGN ? SIG_DFL : Previous.sa_handler);
}

}  // namespace

GuestRam::GuestRam(uint64_t BelowFourGb, uint64_t AboveFourGb)
    : BelowFourGb_(BelowFourGb), AboveFourGb_(AboveFourGb) {
  uint64_t End = BelowFourGb;
  if (End > kFirstBacked && MapFixed(kFirstBacked, End - kFirstBacked)) {
    BackedEnd_ = End;
  } else {
    // Piece by piece up to the first address the process cannot have.
    uint64_t Chunk = kChunk;
    // A failed piece halves the size, which never grows again. With an obstacle 100 MB up, pieces
    // of 64, 32 and 4 MB succeed, then smaller ones fail down to 64 KB and the loop ends.
    while (BackedEnd_ < End && Chunk >= kSmallestChunk) {
      uint64_t Size = End - BackedEnd_ < Chunk ? End - BackedEnd_ : Chunk;
      if (MapFixed(BackedEnd_, Size)) {
        BackedEnd_ += Size;
      } else {
        Chunk /= 2;
      }
    }
  }
  gActive = this;
}

GuestRam::~GuestRam() {
  // The pieces are contiguous, so one munmap covers them all.
  if (BackedEnd_ > kFirstBacked) {
    munmap(reinterpret_cast<void *>(kFirstBacked), BackedEnd_ - kFirstBacked);
  }
  // A newer object may have taken over gActive and must keep it.
  if (gActive == this) {
    gActive = nullptr;
  }
}

bool GuestRam::IsUnbacked(uint64_t Address) const {
  if (Address >= BackedEnd_ && Address < BelowFourGb_) {
    return true;
  }
  return Address >= kFourGb && Address - kFourGb < AboveFourGb_;
}

void GuestRam::InstallFaultHandler() {
  static bool Installed = false;
  if (Installed) {
    return;
  }
  // A second installation would save OnFault as its own predecessor and make it call itself.
  Installed = true;
  static char AlternateStack[64 * 1024];
  stack_t Stack = {};
  Stack.ss_sp = AlternateStack;
  Stack.ss_size = sizeof(AlternateStack);
  sigaltstack(&Stack, nullptr);
  struct sigaction Action = {};
  Action.sa_sigaction = OnFault;
  // The alternate stack lets the handler run when the stack itself is what faulted. It applies
  // only to the thread that called sigaltstack.
  Action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&Action.sa_mask);
  sigaction(SIGSEGV, &Action, &gPrevious[0]);
  sigaction(SIGBUS, &Action, &gPrevious[1]);
}

}  // namespace kest::vm
