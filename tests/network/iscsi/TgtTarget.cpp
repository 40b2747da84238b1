// tgtd run by a test.
#include "tests/network/iscsi/TgtTarget.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace kest::test {

namespace {

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. The
// socket is closed so that tgtd can bind that number itself. Returns 0 when either call fails.
unsigned short FreeLoopbackPort() {
  int Socket = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Address = {};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof(Address);
  unsigned short Port = 0;
  if (bind(Socket, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)) == 0 &&
      getsockname(Socket, reinterpret_cast<sockaddr *>(&Address), &Length) == 0) {
    Port = ntohs(Address.sin_port);
  }
  close(Socket);
  return Port;
}

}  // namespace

// The disk file must exist at its full size before tgtd is given it as a LUN. Its name and the
// control port both come from the process ID, so two targets alive in one process would share
// them.
TgtTarget::TgtTarget(unsigned long long DiskBytes, const std::string &Address) {
  const std::string Tag = std::to_string(getpid());
  Disk_ = std::filesystem::temp_directory_path() / ("kest-iscsi-disk-" + Tag + ".img");
  { std::ofstream(Disk_, std::ios::binary | std::ios::trunc); }
  std::filesystem::resize_file(Disk_, DiskBytes);
  Port_ = FreeLoopbackPort();
  // tgtd's management channel is a Unix socket numbered by its control port (at most 32767).
  ControlPort_ = 1000 + getpid() % 30000;
  // The shell's exec and tgtd's foreground option -f keep the daemon in the forked process, so
  // Pid_ is tgtd itself for waitpid and kill.
  std::string Command = "exec tgtd -f -C " + std::to_string(ControlPort_) +
                        " --iscsi portal=" + Address + ":" + std::to_string(Port_) +
                        " >/dev/null 2>&1";
  Pid_ = fork();
  if (Pid_ == 0) {
    // A test that dies (a failed assertion, a sanitizer) takes its target with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execl("/bin/sh", "sh", "-c", Command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Admin("--op show --mode sys")) {
    // Gives up after 20 seconds or as soon as the child has exited, for instance with 127 when the
    // shell cannot be run; Ready_ then stays false.
    if (std::chrono::steady_clock::now() > Limit || waitpid(Pid_, nullptr, WNOHANG) == Pid_) {
      return;
    }
  }
  // The order matters: the LUN and the binding both refer to target 1, and the first failure skips
  // the rest.
  Ready_ = Admin(std::string("--op new --mode target --tid 1 -T ") + kTargetName) &&
           Admin("--op new --mode logicalunit --tid 1 --lun 1 -b " + Disk_.string()) &&
           Admin("--op bind --mode target --tid 1 -I ALL");
}

TgtTarget::~TgtTarget() {
  if (Pid_ > 0) {
    // tgtd ends on its own shutdown request, not on SIGTERM; a daemon that does not is killed.
    (void)Admin("--op delete --mode target --tid 1 --force");
    (void)Admin("--op delete --mode system");
    auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Zero means the daemon still runs. A child already reaped by the constructor gives -1, which
    // ends the loop at once.
    while (waitpid(Pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > Limit) {
        kill(Pid_, SIGKILL);
        waitpid(Pid_, nullptr, 0);
        break;
      }
      usleep(1000);
    }
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code Ignored;
  std::filesystem::remove(Disk_, Ignored);
}

bool TgtTarget::Admin(const std::string &Arguments) const {
  std::string Command = "tgtadm -C " + std::to_string(ControlPort_) + " --lld iscsi " + Arguments +
                        " >/dev/null 2>&1";
  // The shell splits Arguments into words, and only the exit status tells the result.
  return std::system(Command.c_str()) == 0;
}

bool TgtTarget::RequireChap(const std::string &User, const std::string &Secret) {
  return Admin("--op new --mode account --user " + User + " --password " + Secret) &&
         Admin("--op bind --mode account --tid 1 --user " + User);
}

// Differs from RequireChap only in --outgoing, which makes the account the one the target presents
// to the initiator.
bool TgtTarget::AnswerAs(const std::string &User, const std::string &Secret) {
  return Admin("--op new --mode account --user " + User + " --password " + Secret) &&
         Admin("--op bind --mode account --tid 1 --user " + User + " --outgoing");
}

}  // namespace kest::test
