// VLAN ports over a link.
#include "host/net/VlanLink.h"

namespace kest::net {

namespace {

// Shares one lower link among several FrameLink ends, one for untagged traffic and one per VLAN.
// Sending goes straight down through SendFrom, which inserts the tag. Receiving on any end first
// runs Sort, which empties the lower link into the queues of all ends, so reading one port can
// fill another's queue.
constexpr size_t kAddressBytes = 12;
constexpr size_t kTagBytes = 4;
// Frames beyond this many waiting at a port are dropped, as a full receive ring drops them.
constexpr size_t kQueueLimit = 1024;

}  // namespace

// One port as its user sees it. It refers back to its VlanLink, which must outlive it; Queue is
// public because Sort fills it.
class VlanLink::End : public FrameLink {
 public:
  End(VlanLink &Owner, uint16_t Id, uint8_t Priority)
      : Owner_(Owner), Id_(Id), Priority_(Priority) {}
  bool Send(const Frame &Bytes) override { return Owner_.SendFrom(Id_, Priority_, Bytes); }
  std::optional<Frame> Receive() override {
    Owner_.Sort();
    if (Queue.empty()) {
      return std::nullopt;
    }
    Frame Next = std::move(Queue.front());
    Queue.pop_front();
    return Next;
  }
  void SetPriority(uint8_t Priority) { Priority_ = Priority; }
  std::deque<Frame> Queue;

 private:
  VlanLink &Owner_;
  uint16_t Id_;
  uint8_t Priority_;
};

// Id 0 marks the untagged end: SendFrom passes its frames on unchanged.
VlanLink::VlanLink(FrameLink &Lower)
    : Lower_(Lower), Untagged_(std::make_unique<End>(*this, 0, 0)) {}

// Defined here, where End is complete, as the unique_ptr members need in order to delete it.
VlanLink::~VlanLink() = default;

FrameLink &VlanLink::Untagged() { return *Untagged_; }

FrameLink &VlanLink::Port(uint16_t Id, uint8_t Priority) {
  // Creates an empty slot for a new id. For an existing port, Priority is ignored; SetPriority
  // changes it.
  auto &Slot = Ports_[Id];
  if (!Slot) {
    Slot = std::make_unique<End>(*this, Id, Priority);
  }
  return *Slot;
}

void VlanLink::SetPriority(uint16_t Id, uint8_t Priority) {
  auto Found = Ports_.find(Id);
  if (Found != Ports_.end()) {
    Found->second->SetPriority(Priority);
  }
}

// Destroys the port and its waiting frames; references that Port returned for this id become
// invalid.
void VlanLink::RemovePort(uint16_t Id) { Ports_.erase(Id); }

bool VlanLink::SendFrom(uint16_t Id, uint8_t Priority, const Frame &Bytes) {
  if (Id == 0 || Bytes.size() < kAddressBytes) {
    return Lower_.Send(Bytes);
  }
  Frame Tagged(Bytes.begin(), Bytes.begin() + kAddressBytes);
  // Priority takes the top three bits and the id the low twelve: priority 5 on VLAN 100 gives
  // 0xA000 | 0x0064 = 0xA064.
  uint16_t Control = static_cast<uint16_t>(Priority << 13 | (Id & 0x0FFF));
  Tagged.insert(
      Tagged.end(),
      {static_cast<uint8_t>(kVlanTagProtocol >> 8), static_cast<uint8_t>(kVlanTagProtocol & 0xFF),
       static_cast<uint8_t>(Control >> 8), static_cast<uint8_t>(Control & 0xFF)});
  Tagged.insert(Tagged.end(), Bytes.begin() + kAddressBytes, Bytes.end());
  return Lower_.Send(Tagged);
}

void VlanLink::Sort() {
  while (std::optional<Frame> Next = Lower_.Receive()) {
    Frame &Bytes = *Next;
    End *Target = Untagged_.get();
    if (Bytes.size() >= kAddressBytes + kTagBytes &&
        (Bytes[kAddressBytes] << 8 | Bytes[kAddressBytes + 1]) == kVlanTagProtocol) {
      uint16_t Id = static_cast<uint16_t>(
          (Bytes[kAddressBytes + 2] << 8 | Bytes[kAddressBytes + 3]) & 0x0FFF);
      // The tag is cut out, so the port sees a plain Ethernet frame.
      Bytes.erase(Bytes.begin() + kAddressBytes, Bytes.begin() + kAddressBytes + kTagBytes);
      if (Id != 0) {
        auto Found = Ports_.find(Id);
        // A null target drops the frame, so an unknown VLAN's traffic never reaches the untagged
        // port.
        Target = Found == Ports_.end() ? nullptr : Found->second.get();
      }
    }
    if (Target != nullptr && Target->Queue.size() < kQueueLimit) {
      Target->Queue.push_back(std::move(Bytes));
    }
  }
}

}  // namespace kest::net
