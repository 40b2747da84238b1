// The simple network protocol (UEFI 2.10, 24.1) of a host NIC over a frame link: the state
// machine, receive filters, Ethernet headers, transmit buffer recycling and WaitForPacket.
#pragma once

#include <array>
#include <deque>
#include <optional>

#include "Protocol/SimpleNetwork.h"
#include "host/dxe/Platform.h"
#include "host/net/Link.h"

namespace kest::net {

// Presents one NIC to firmware code as the UEFI simple network protocol, on top of a FrameLink.
// Firmware holds just the protocol pointer from Protocol(); the static EFIAPI functions have the
// shape of that protocol's calls and receive the pointer as This, which From turns back into the
// object. Frames and transmit buffers in progress wait in two queues, while the state that
// firmware can look at lives in Mode_. Under the UEFI state machine a caller uses Start and then
// Initialize before traffic flows, and Shutdown and then Stop to end it.
inline constexpr UINT32 kEthernetHeaderSize = 14;
// Counts the payload alone: with the header, a full frame is 1500 + 14 = 1514 bytes.
inline constexpr UINT32 kEthernetMtu = 1500;
using MacAddress = std::array<UINT8, 6>;

class SimpleNetwork {
 public:
  SimpleNetwork(dxe::Platform &Platform, FrameLink &Link, const MacAddress &Mac);
  ~SimpleNetwork();
  // Not copyable: a copied Instance_ would keep the Owner of the original, and firmware may hold
  // the address of this object's protocol.
  SimpleNetwork(const SimpleNetwork &) = delete;
  SimpleNetwork &operator=(const SimpleNetwork &) = delete;

  // The pointer aims inside this object, so it must not be used once the object is gone.
  EFI_SIMPLE_NETWORK_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  EFI_SIMPLE_NETWORK_MODE &Mode() { return Mode_; }
  // Whether a frame for this station (by the filters) has arrived; takes frames off the link.
  bool FramePending();

 private:
  // Protocol must stay the first member: the address passed as This is then also the address of
  // the whole Instance, from which Signature and Owner can be reached.
  struct Instance {
    EFI_SIMPLE_NETWORK_PROTOCOL Protocol;
    UINT32 Signature;
    SimpleNetwork *Owner;
  };
  static SimpleNetwork &From(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  [[nodiscard]] static EFI_STATUS EFIAPI Start(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  [[nodiscard]] static EFI_STATUS EFIAPI Stop(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  [[nodiscard]] static EFI_STATUS EFIAPI Initialize(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                    UINTN ExtraRx, UINTN ExtraTx);
  [[nodiscard]] static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                               BOOLEAN ExtendedVerification);
  [[nodiscard]] static EFI_STATUS EFIAPI Shutdown(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  [[nodiscard]] static EFI_STATUS EFIAPI ReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                        UINT32 Enable, UINT32 Disable,
                                                        BOOLEAN ResetMCastFilter,
                                                        UINTN MCastFilterCnt,
                                                        EFI_MAC_ADDRESS *MCastFilter);
  [[nodiscard]] static EFI_STATUS EFIAPI StationAddress(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                        BOOLEAN Reset, EFI_MAC_ADDRESS *New);
  [[nodiscard]] static EFI_STATUS EFIAPI Statistics(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                    BOOLEAN Reset, UINTN *StatisticsSize,
                                                    EFI_NETWORK_STATISTICS *StatisticsTable);
  [[nodiscard]] static EFI_STATUS EFIAPI MCastIpToMac(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                      BOOLEAN IPv6, EFI_IP_ADDRESS *IP,
                                                      EFI_MAC_ADDRESS *MAC);
  [[nodiscard]] static EFI_STATUS EFIAPI NvData(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                BOOLEAN ReadWrite, UINTN Offset, UINTN BufferSize,
                                                VOID *Buffer);
  [[nodiscard]] static EFI_STATUS EFIAPI GetStatus(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                   UINT32 *InterruptStatus, VOID **TxBuf);
  [[nodiscard]] static EFI_STATUS EFIAPI Transmit(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                  UINTN HeaderSize, UINTN BufferSize, VOID *Buffer,
                                                  EFI_MAC_ADDRESS *SrcAddr,
                                                  EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol);
  [[nodiscard]] static EFI_STATUS EFIAPI Receive(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                 UINTN *HeaderSize, UINTN *BufferSize, VOID *Buffer,
                                                 EFI_MAC_ADDRESS *SrcAddr,
                                                 EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol);
  // An event callback gets no This, so Context has to lead it to the object.
  static VOID EFIAPI WaitNotify(EFI_EVENT Event, VOID *Context);

  [[nodiscard]] EFI_STATUS RequireInitialized() const;
  bool Accepts(const Frame &Bytes) const;

  // Held by reference, as is Link_, so both must outlive this object.
  dxe::Platform &Platform_;
  FrameLink &Link_;
  Instance Instance_;
  EFI_SIMPLE_NETWORK_MODE Mode_;
  EFI_NETWORK_STATISTICS Statistics_;
  // Holds whole frames by value, independent of the link they came from.
  std::deque<Frame> Received_;
  // Plain buffer addresses: the queue owns none of the memory, and destroying it frees nothing.
  std::deque<VOID *> Transmitted_;
};

}  // namespace kest::net
