// The driver on one NIC over an in-process cable, with a peer at the far end that the test
// scripts: it answers ARP and echo requests for its address and keeps every IPv4 datagram the
// driver sends (reassembled), so tests send frames and wait for what comes back.
#pragma once

#include <gtest/gtest.h>

#include <deque>

#include "host/net/Link.h"
#include "host/net/UserPeer.h"
#include "tests/network/ipv4/Ip4Frames.h"
#include "tests/network/ipv4/Ip4Machine.h"

namespace kest::test {

inline constexpr Mac kOurMac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
inline constexpr Mac kPeerMac = {0x02, 0x00, 0x5E, 0x00, 0x00, 0x01};
inline constexpr Ip4 kOurIp = {192, 168, 7, 2};
inline constexpr Ip4 kPeerIp = {192, 168, 7, 1};

class CableStack : public testing::Test {
 protected:
  void SetUp() override {
    Cable.OnSentFromA([this] { Serve(); });
    Nic = Machine.AddNic(Cable.EndA());
    Machine.SetStatic(Nic, "192.168.7.2", "255.255.255.0", "192.168.7.1");
  }

  void Serve() {
    while (std::optional<net::Frame> Frame = Cable.EndB().Receive()) {
      Sent.push_back(*Frame);
      if (AnswerArp) {
        if (auto Reply = net::AnswerArpOrEcho(*Frame, kPeerIp, kPeerMac)) {
          if ((*Frame)[12] == 0x08 && (*Frame)[13] == 0x06) {
            Cable.EndB().Send(*Reply);
            continue;
          }
          if (AnswerEcho) {
            Cable.EndB().Send(*Reply);
          }
        }
      }
      if (auto Datagram = ParseFrame(*Frame)) {
        if (auto Whole = Assembly.Add(*Datagram)) {
          Received.push_back(*Whole);
        }
      }
    }
  }

  // Frames the datagram (fragmented at Mtu) towards us, from the peer.
  void SendDatagram(const Bytes &Whole, size_t Mtu = 1500, const Mac &To = kOurMac) {
    for (const Bytes &Part : Fragments(Whole, Mtu)) {
      Cable.EndB().Send(Ethernet(To, kPeerMac, 0x0800, Part));
    }
  }
  void SendFrame(const Bytes &Frame) { Cable.EndB().Send(Frame); }

  // The first datagram from us that Wanted picks, waiting for it; the ones before it stay.
  template <class Predicate>
  std::optional<Parsed> Await(Predicate Wanted,
                              std::chrono::milliseconds Limit = std::chrono::seconds(3)) {
    std::optional<Parsed> Found;
    Machine.RunUntil(
        [&] {
          for (auto It = Received.begin(); It != Received.end(); ++It) {
            if (Wanted(*It)) {
              Found = *It;
              Received.erase(It);
              return true;
            }
          }
          return false;
        },
        Limit);
    return Found;
  }
  // The echo reply to Id, when one comes.
  std::optional<Parsed> AwaitEchoReply(uint16_t Id,
                                       std::chrono::milliseconds Limit = std::chrono::seconds(3)) {
    return Await(
        [Id](const Parsed &D) {
          return D.Protocol == 1 && D.Payload.size() >= 8 && D.Payload[0] == 0 &&
                 (D.Payload[4] << 8 | D.Payload[5]) == Id;
        },
        Limit);
  }

  net::InProcessCable Cable;
  Ip4Machine Machine;
  EFI_HANDLE Nic = nullptr;
  bool AnswerArp = true;
  bool AnswerEcho = true;
  std::vector<net::Frame> Sent;
  std::deque<Parsed> Received;
  Reassembler Assembly;
};

}  // namespace kest::test
