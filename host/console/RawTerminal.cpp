// termios raw mode with the terminal put back at exit, on every signal that ends the process and
// at a sanitizer's end.
#include "host/console/RawTerminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/common_interface_defs.h>
#define KEST_SANITIZED 1
#endif
#endif

namespace kest::console {

namespace {

// Kept in plain globals: the signal handler reads them.
struct termios gSaved;
int gFd = -1;
int gOutputFd = -1;
volatile sig_atomic_t gActive = 0;
// Where the output ends, as the screen last noted it; gNoted is 0 before its first note.
volatile sig_atomic_t gNoted = 0;
volatile sig_atomic_t gLowestRow = -1;
volatile sig_atomic_t gCursorColumn = 0;
volatile sig_atomic_t gCursorRow = 0;

// Every signal whose default action ends the process.
constexpr int kFatalSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                 SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                 SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS};
struct sigaction gPrevious[NSIG];

// A fault comes back by itself when the faulting instruction runs again.
bool IsFault(int Signal, const siginfo_t *Info) {
  bool FaultSignal = Signal == SIGSEGV || Signal == SIGBUS || Signal == SIGFPE ||
                     Signal == SIGILL || Signal == SIGTRAP || Signal == SIGSYS;
  return FaultSignal && Info != nullptr && Info->si_code > 0;
}

void OnSignal(int Signal, siginfo_t *Info, void *) {
  int Saved = errno;
  RawTerminal::Restore();
  // What was there before (a sanitizer's report, or the default end) takes the signal next.
  ::sigaction(Signal, &gPrevious[Signal], nullptr);
  if (!IsFault(Signal, Info)) {
    ::raise(Signal);
  }
  errno = Saved;
}

// Room for the handler on a stack that overflowed; kept when the process has one already.
void EnsureAlternateStack() {
  static char Stack[64 * 1024];
  stack_t Current = {};
  if (::sigaltstack(nullptr, &Current) == 0 && (Current.ss_flags & SS_DISABLE) == 0) {
    return;
  }
  stack_t Ours = {};
  Ours.ss_sp = Stack;
  Ours.ss_size = sizeof(Stack);
  (void)::sigaltstack(&Ours, nullptr);
}

// Decimal digits of Value at Out; the number of characters written.
size_t AppendNumber(char *Out, unsigned long Value) {
  char Digits[24];
  size_t Count = 0;
  do {
    Digits[Count++] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  for (size_t Index = 0; Index < Count; Index++) {
    Out[Index] = Digits[Count - 1 - Index];
  }
  return Count;
}

size_t AppendText(char *Out, const char *Text) {
  size_t Length = 0;
  while (Text[Length] != '\0') {
    Out[Length] = Text[Length];
    Length++;
  }
  return Length;
}

// The terminal as it was: default colours, no scroll region, the cursor shown. BelowOutput
// puts the cursor on the line below the console's output (the row after the cursor's or the
// lowest one written, whichever is lower); otherwise it stays where it is, below what someone
// else wrote last (a sanitizer's report).
void PutBack(BOOLEAN BelowOutput) {
  if (gActive == 0) {
    return;
  }
  gActive = 0;
  char Bytes[64];
  size_t Length = 0;
  if (BelowOutput && gNoted != 0) {
    long Lowest = gLowestRow;
    long Row = static_cast<long>(gCursorRow);
    bool CursorLineUsed = gCursorColumn != 0 || Lowest >= Row;
    long Below = Lowest > Row ? Lowest + 1 : (CursorLineUsed ? Row + 1 : Row);
    // Resetting the scroll region homes the cursor. The line above row Below (0-based) is
    // 1-based row Below; a line feed from there reaches it, scrolling when it is the last.
    Length += AppendText(Bytes + Length, "\x1b[0m\x1b[r\x1b[?25h");
    if (Below == 0) {
      Length += AppendText(Bytes + Length, "\r");
    } else {
      Length += AppendText(Bytes + Length, "\x1b[");
      Length += AppendNumber(Bytes + Length, static_cast<unsigned long>(Below));
      Length += AppendText(Bytes + Length, ";1H\r\n");
    }
  } else {
    Length += AppendText(Bytes + Length,
                         "\x1b"
                         "7\x1b[r\x1b"
                         "8\x1b[0m\x1b[?25h\r\n");
  }
  ssize_t Ignored = ::write(gOutputFd, Bytes, Length);
  (void)Ignored;
  ::tcsetattr(gFd, TCSAFLUSH, &gSaved);
}

#ifdef KEST_SANITIZED
void PutBackAfterReport() { PutBack(FALSE); }
#endif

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
#ifdef KEST_SANITIZED
  // A sanitizer ends the process after its report without exit handlers or a signal.
  __sanitizer_set_death_callback(PutBackAfterReport);
#endif
  EnsureAlternateStack();
  for (int Signal : kFatalSignals) {
    struct sigaction Previous = {};
    // A signal the process was started to ignore stays ignored.
    if (::sigaction(Signal, nullptr, &Previous) != 0 || Previous.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction Action = {};
    Action.sa_sigaction = OnSignal;
    Action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&Action.sa_mask);
    (void)::sigaction(Signal, &Action, &gPrevious[Signal]);
  }
  return true;
}

void RawTerminal::NoteOutputEnd(INTN LowestRow, UINTN CursorColumn, UINTN CursorRow) {
  gLowestRow = static_cast<sig_atomic_t>(LowestRow);
  gCursorColumn = static_cast<sig_atomic_t>(CursorColumn);
  gCursorRow = static_cast<sig_atomic_t>(CursorRow);
  gNoted = 1;
}

void RawTerminal::Restore() { PutBack(TRUE); }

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
