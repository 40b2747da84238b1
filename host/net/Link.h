// Ethernet links a host NIC sends its frames over: one end of an in-process cable (unit tests
// and the user-mode peer) or a TAP device of the host's kernel.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kest::net {

using Frame = std::vector<uint8_t>;

class FrameLink {
 public:
  virtual ~FrameLink() = default;
  // FALSE when the frame could not be handed to the link.
  virtual bool Send(const Frame &Bytes) = 0;
  // The next frame that arrived, if any; never waits.
  virtual std::optional<Frame> Receive() = 0;
};

// Two ends joined by a cable of queues: what one end sends the other receives.
class InProcessCable {
 public:
  InProcessCable();
  ~InProcessCable();
  FrameLink &EndA();
  FrameLink &EndB();
  // Runs after each frame that end A sends, so that a peer on end B answers at once.
  void OnSentFromA(std::function<void()> Hook) { SentFromA_ = std::move(Hook); }

 private:
  class End;
  std::deque<Frame> AToB_;
  std::deque<Frame> BToA_;
  std::unique_ptr<End> A_;
  std::unique_ptr<End> B_;
  std::function<void()> SentFromA_;
};

// A TAP device (no packet information header); nullptr with the reason when it cannot be had.
class TapLink : public FrameLink {
 public:
  static std::unique_ptr<TapLink> Open(const std::string &Name, std::string *Error);
  ~TapLink() override;
  bool Send(const Frame &Bytes) override;
  std::optional<Frame> Receive() override;
  const std::string &Name() const { return Name_; }

 private:
  TapLink(int Descriptor, std::string Name) : Descriptor_(Descriptor), Name_(std::move(Name)) {}
  int Descriptor_;
  std::string Name_;
  Frame Buffer_;
};

}  // namespace kest::net
