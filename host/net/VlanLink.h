// 802.1Q VLANs over one Ethernet link: the link's frames split by their tag among ports, the
// untagged port and one port per VLAN id; a port's sent frames carry its tag (id and priority).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "host/net/Link.h"

namespace kest::net {

inline constexpr uint16_t kVlanTagProtocol = 0x8100;

class VlanLink {
 public:
  explicit VlanLink(FrameLink &Lower);
  ~VlanLink();
  VlanLink(const VlanLink &) = delete;
  VlanLink &operator=(const VlanLink &) = delete;

  // The frames without a tag (and those of VLAN 0, priority-tagged).
  FrameLink &Untagged();
  // The port of VLAN Id (1 to 4094), made at the first call; its frames are sent with Priority.
  FrameLink &Port(uint16_t Id, uint8_t Priority);
  void SetPriority(uint16_t Id, uint8_t Priority);
  void RemovePort(uint16_t Id);

 private:
  class End;
  // Takes every frame that arrived and queues it at its port; frames of no port are dropped.
  void Sort();
  bool SendFrom(uint16_t Id, uint8_t Priority, const Frame &Bytes);

  FrameLink &Lower_;
  std::unique_ptr<End> Untagged_;
  std::map<uint16_t, std::unique_ptr<End>> Ports_;
};

}  // namespace kest::net
