// The scratch FS0: of `kest shell`. The removal a signal makes uses system calls only (no
// allocation, no library state), since the signal may have come in the middle of either.
#include "host/kest/ScratchVolume.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/kest/Command.h"

namespace kest::program {
namespace {

namespace fs = std::filesystem;

constexpr int kSignals[] = {SIGINT, SIGTERM};
// Deeper trees in the scratch volume are left: each level takes a buffer of the handler's stack.
constexpr int kDeepestLevel = 64;

// Plain globals: the signal handler reads them.
char gPath[PATH_MAX] = {};
struct sigaction gPrevious[sizeof(kSignals) / sizeof(kSignals[0])] = {};

struct LinuxDirent64 {
  ino64_t Inode;
  off64_t Offset;
  unsigned short Length;
  unsigned char Type;
  char Name[];
};

// Removes everything below the open directory Fd, again from the start until a pass finds
// nothing, since entries removed during a read can hide others.
void RemoveBelow(int Fd, int Level) {
  if (Level > kDeepestLevel) {
    return;
  }
  for (bool Removed = true; Removed;) {
    Removed = false;
    if (lseek(Fd, 0, SEEK_SET) != 0) {
      return;
    }
    alignas(8) char Buffer[4096];
    for (long Got; (Got = syscall(SYS_getdents64, Fd, Buffer, sizeof(Buffer))) > 0;) {
      for (long Offset = 0; Offset < Got;) {
        auto *Entry = reinterpret_cast<LinuxDirent64 *>(Buffer + Offset);
        Offset += Entry->Length;
        if (std::strcmp(Entry->Name, ".") == 0 || std::strcmp(Entry->Name, "..") == 0) {
          continue;
        }
        if (Entry->Type == DT_DIR) {
          int Below = openat(Fd, Entry->Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (Below >= 0) {
            RemoveBelow(Below, Level + 1);
            close(Below);
          }
          Removed = unlinkat(Fd, Entry->Name, AT_REMOVEDIR) == 0 || Removed;
        } else {
          Removed = unlinkat(Fd, Entry->Name, 0) == 0 || Removed;
        }
      }
    }
  }
}

void RemoveNow() {
  if (gPath[0] == '\0') {
    return;
  }
  int Fd = open(gPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (Fd >= 0) {
    RemoveBelow(Fd, 0);
    close(Fd);
  }
  (void)rmdir(gPath);
  gPath[0] = '\0';
}

void OnSignal(int Signal, siginfo_t *Info, void *Context) {
  int Saved = errno;
  RemoveNow();
  for (size_t Index = 0; Index < sizeof(kSignals) / sizeof(kSignals[0]); Index++) {
    if (kSignals[Index] != Signal) {
      continue;
    }
    // The handler that was there before (the terminal's restore) runs next, in either form.
    const struct sigaction &Previous = gPrevious[Index];
    errno = Saved;
    if ((Previous.sa_flags & SA_SIGINFO) != 0 && Previous.sa_sigaction != nullptr) {
      Previous.sa_sigaction(Signal, Info, Context);
      return;
    }
    if ((Previous.sa_flags & SA_SIGINFO) == 0 && Previous.sa_handler != SIG_DFL &&
        Previous.sa_handler != SIG_IGN) {
      Previous.sa_handler(Signal);
      return;
    }
  }
  ::signal(Signal, SIG_DFL);
  ::raise(Signal);
}

void RemoveAtExit() {
  if (gPath[0] != '\0') {
    std::error_code Ignored;
    fs::remove_all(gPath, Ignored);
    gPath[0] = '\0';
  }
}

}  // namespace

std::string MakeScratchVolume() {
  const char *Base = std::getenv("TMPDIR");
  std::string Pattern =
      std::string(Base != nullptr && *Base != '\0' ? Base : "/tmp") + "/kest-shell-XXXXXX";
  if (Pattern.size() >= sizeof(gPath) || ::mkdtemp(Pattern.data()) == nullptr) {
    throw Failure("cannot make a scratch directory under " +
                  fs::path(Pattern).parent_path().string());
  }
  std::memcpy(gPath, Pattern.c_str(), Pattern.size() + 1);
  std::atexit(RemoveAtExit);
  return Pattern;
}

void RemoveScratchVolumeOnSignals() {
  for (size_t Index = 0; Index < sizeof(kSignals) / sizeof(kSignals[0]); Index++) {
    struct sigaction Action = {};
    Action.sa_sigaction = OnSignal;
    Action.sa_flags = SA_SIGINFO;
    sigemptyset(&Action.sa_mask);
    if (sigaction(kSignals[Index], nullptr, &gPrevious[Index]) != 0 ||
        ((gPrevious[Index].sa_flags & SA_SIGINFO) == 0 && gPrevious[Index].sa_handler == SIG_IGN)) {
      continue;  // an ignored signal stays ignored
    }
    (void)sigaction(kSignals[Index], &Action, nullptr);
  }
}

}  // namespace kest::program
