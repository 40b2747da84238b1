// termios raw mode with restore at exit and on signals.
#include "host/console/RawTerminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "host/console/AnsiScreen.h"

namespace kest::console {

namespace {

// Kept in plain globals: the signal handler reads them.
struct termios gSaved;
int gFd = -1;
int gOutputFd = -1;
volatile sig_atomic_t gActive = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGPIPE};

void OnSignal(int Signal) {
  RawTerminal::Restore();
  ::signal(Signal, SIG_DFL);
  ::raise(Signal);
}

}  // namespace

bool RawTerminal::Enter(int Fd, int OutputFd) {
  if (gActive != 0 || ::isatty(Fd) == 0 || ::tcgetattr(Fd, &gSaved) != 0) {
    return false;
  }
  struct termios Raw = gSaved;
  Raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  Raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  Raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  Raw.c_cflag |= CS8;
  Raw.c_cc[VMIN] = 0;
  Raw.c_cc[VTIME] = 0;
  if (::tcsetattr(Fd, TCSAFLUSH, &Raw) != 0) {
    return false;
  }
  gFd = Fd;
  gOutputFd = OutputFd;
  gActive = 1;
  std::atexit(Restore);
  for (int Signal : kSignals) {
    ::signal(Signal, OnSignal);
  }
  return true;
}

void RawTerminal::Restore() {
  if (gActive == 0) {
    return;
  }
  gActive = 0;
  ssize_t Ignored = ::write(gOutputFd, AnsiScreen::kRestore.data(), AnsiScreen::kRestore.size());
  (void)Ignored;
  ::tcsetattr(gFd, TCSAFLUSH, &gSaved);
}

bool RawTerminal::ReadAvailable(int Fd, std::string *Bytes, size_t Limit) {
  while (Bytes->size() < Limit) {
    struct pollfd Ready = {Fd, POLLIN, 0};
    int Count = ::poll(&Ready, 1, 0);
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0 || (Ready.revents & (POLLIN | POLLHUP)) == 0) {
      return Count >= 0 && (Ready.revents & (POLLERR | POLLNVAL)) == 0;
    }
    char Buffer[4096];
    ssize_t Got = ::read(Fd, Buffer, std::min(sizeof(Buffer), Limit - Bytes->size()));
    if (Got < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (Got <= 0) {
      return false;
    }
    Bytes->append(Buffer, static_cast<size_t>(Got));
  }
  return true;
}

}  // namespace kest::console
