// The in-process cable and the TAP link.
#include "host/net/Link.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kest::net {

namespace {

// Frames beyond this many wait in a queue are dropped, as a full receive ring drops them.
constexpr size_t kQueueLimit = 1024;
constexpr size_t kLargestFrame = 65536;

}  // namespace

// One end of the cable. It holds references to the cable's queues and owns neither, so it must not
// outlive the cable. The two ends get the same queues in opposite roles.
class InProcessCable::End : public FrameLink {
 public:
  End(std::deque<Frame> &Out, std::deque<Frame> &In, std::function<void()> *Sent)
      : Out_(Out), In_(In), Sent_(Sent) {}
  bool Send(const Frame &Bytes) override {
    if (Out_.size() >= kQueueLimit) {
      return false;
    }
    Out_.push_back(Bytes);
    // The frame is queued before the hook runs, so the hook can already receive it at the other
    // end. The hook is looked up through the pointer at each send, so one set after construction
    // takes effect. A refused frame does not run it.
    if (Sent_ != nullptr && *Sent_) {
      (*Sent_)();
    }
    return true;
  }
  std::optional<Frame> Receive() override {
    if (In_.empty()) {
      return std::nullopt;
    }
    Frame Next = std::move(In_.front());
    In_.pop_front();
    return Next;
  }

 private:
  std::deque<Frame> &Out_;
  std::deque<Frame> &In_;
  std::function<void()> *Sent_;
};

InProcessCable::InProcessCable()
    : A_(std::make_unique<End>(AToB_, BToA_, &SentFromA_)),
      B_(std::make_unique<End>(BToA_, AToB_, nullptr)) {}

// Defined here because End is an incomplete type in the header, and unique_ptr needs the whole
// type to delete it.
InProcessCable::~InProcessCable() = default;
FrameLink &InProcessCable::EndA() { return *A_; }
FrameLink &InProcessCable::EndB() { return *B_; }

std::unique_ptr<TapLink> TapLink::Open(const std::string &Name, std::string *Error) {
  // The name needs room for its terminating zero. IFNAMSIZ is 16 on Linux, so 15 characters fit
  // and 16 are refused.
  if (Name.empty() || Name.size() >= IFNAMSIZ) {
    *Error = "the TAP device name '" + Name + "' is empty or longer than " +
             std::to_string(IFNAMSIZ - 1);
    return nullptr;
  }
  // O_NONBLOCK is what lets Receive return at once when no frame is waiting.
  int Descriptor = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (Descriptor < 0) {
    *Error = std::string("cannot open /dev/net/tun: ") + std::strerror(errno);
    return nullptr;
  }
  ifreq Request = {};
  // IFF_NO_PI drops the packet information prefix, so reads and writes carry bare Ethernet frames.
  Request.ifr_flags = IFF_TAP | IFF_NO_PI;
  std::memcpy(Request.ifr_name, Name.c_str(), Name.size());
  if (ioctl(Descriptor, TUNSETIFF, &Request) < 0) {
    *Error = "cannot attach to the TAP device " + Name + ": " + std::strerror(errno);
    close(Descriptor);
    return nullptr;
  }
  // The kernel writes the name it attached into the request, so a pattern such as tap%d is stored
  // as the real device name.
  return std::unique_ptr<TapLink>(new TapLink(Descriptor, Request.ifr_name));
}

TapLink::~TapLink() { close(Descriptor_); }

bool TapLink::Send(const Frame &Bytes) {
  return write(Descriptor_, Bytes.data(), Bytes.size()) == static_cast<ssize_t>(Bytes.size());
}

// Every poll reads: the largest frame's room is kept, not zeroed anew for each read.
std::optional<Frame> TapLink::Receive() {
  if (Buffer_.empty()) {
    Buffer_.resize(kLargestFrame);
  }
  ssize_t Count = read(Descriptor_, Buffer_.data(), Buffer_.size());
  // No waiting frame and a failed read look the same to the caller: there is no frame.
  if (Count <= 0) {
    return std::nullopt;
  }
  return Frame(Buffer_.begin(), Buffer_.begin() + Count);
}

}  // namespace kest::net
