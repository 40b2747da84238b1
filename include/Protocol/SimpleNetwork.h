// The simple network protocol: raw frames in and out of one network interface (UEFI 2.10,
// 24.1).
#pragma once

#include "Uefi/BaseType.h"

// Declares the binary interface between a network driver and its callers: state and counter
// structures, filter and interrupt bits, and a table of function pointers that take the table
// itself as first argument. A caller finds the table by its GUID, then calls Start and Initialize,
// in that order, before it moves frames; Shutdown and Stop undo those steps in reverse. The driver
// reports its condition through Mode. Transmit only queues a frame, and the sender gets its buffer
// back later through GetStatus.
inline constexpr EFI_GUID gEfiSimpleNetworkProtocolGuid = {
    0xA19832B9, 0xAC25, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

inline constexpr UINT64 EFI_SIMPLE_NETWORK_PROTOCOL_REVISION = 0x00010000;
// Sizes MCastFilter, so it also bounds MCastFilterCount. Changing it moves each field from
// CurrentAddress on and breaks the layout shared with existing drivers.
inline constexpr UINTN MAX_MCAST_FILTER_CNT = 16;

// The fixed UINT32 base keeps State at 4 bytes whatever the compiler would choose. Start moves 0
// to 1 and Initialize 1 to 2; Shutdown goes back to 1 and Stop to 0.
enum EFI_SIMPLE_NETWORK_STATE : UINT32 {
  EfiSimpleNetworkStopped = 0,
  EfiSimpleNetworkStarted = 1,
  EfiSimpleNetworkInitialized = 2,
  // One past the last state: a bound for range checks, not a state to expect from a driver.
  EfiSimpleNetworkMaxState = 3,
};

// Receive filter bits of ReceiveFilterMask, ReceiveFilterSetting and ReceiveFilters.
inline constexpr UINT32 EFI_SIMPLE_NETWORK_RECEIVE_UNICAST = 0x01;
inline constexpr UINT32 EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST = 0x02;
// The filter bits combine by OR: unicast with broadcast is 0x01 | 0x04 = 0x05.
inline constexpr UINT32 EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST = 0x04;
inline constexpr UINT32 EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS = 0x08;
inline constexpr UINT32 EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST = 0x10;

// Interrupt status bits of GetStatus.
inline constexpr UINT32 EFI_SIMPLE_NETWORK_RECEIVE_INTERRUPT = 0x01;
// Tells that a transmit has finished, but not which one; the finished buffer is named by TxBuf of
// GetStatus.
inline constexpr UINT32 EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT = 0x02;
inline constexpr UINT32 EFI_SIMPLE_NETWORK_COMMAND_INTERRUPT = 0x04;
inline constexpr UINT32 EFI_SIMPLE_NETWORK_SOFTWARE_INTERRUPT = 0x08;

// Owned and updated by the driver; callers read it through the Mode pointer and change it only by
// calling the protocol's functions.
struct EFI_SIMPLE_NETWORK_MODE {
  EFI_SIMPLE_NETWORK_STATE State;
  // How many leading bytes of an EFI_MAC_ADDRESS count: 6 on Ethernet, although each address field
  // here takes 32 bytes. Compare only this many.
  UINT32 HwAddressSize;
  UINT32 MediaHeaderSize;
  // Leaves out the media header, so a whole frame needs MediaHeaderSize more: on Ethernet 14 +
  // 1500 = 1514 bytes.
  UINT32 MaxPacketSize;
  UINT32 NvRamSize;
  UINT32 NvRamAccessSize;
  UINT32 ReceiveFilterMask;
  // The filters now in force, always a subset of what ReceiveFilterMask says the device supports.
  UINT32 ReceiveFilterSetting;
  UINT32 MaxMCastFilterCount;
  // Entries of MCastFilter in use; those from this index on carry no meaning.
  UINT32 MCastFilterCount;
  EFI_MAC_ADDRESS MCastFilter[MAX_MCAST_FILTER_CNT];
  EFI_MAC_ADDRESS CurrentAddress;
  EFI_MAC_ADDRESS BroadcastAddress;
  EFI_MAC_ADDRESS PermanentAddress;
  UINT8 IfType;
  BOOLEAN MacAddressChangeable;
  BOOLEAN MultipleTxSupported;
  BOOLEAN MediaPresentSupported;
  // Means something only when MediaPresentSupported is TRUE, and is as fresh as the last GetStatus
  // call.
  BOOLEAN MediaPresent;
};
static_assert(sizeof(EFI_SIMPLE_NETWORK_MODE) == 656);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, MCastFilter) == 40);
// 40 + 16 addresses of 32 bytes = 552, which also pins the size of EFI_MAC_ADDRESS.
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, CurrentAddress) == 552);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, PermanentAddress) == 616);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, IfType) == 648);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, MediaPresent) == 652);

// A counter the driver does not keep holds all ones, so test for that before adding or printing
// values.
struct EFI_NETWORK_STATISTICS {
  UINT64 RxTotalFrames;
  UINT64 RxGoodFrames;
  UINT64 RxUndersizeFrames;
  UINT64 RxOversizeFrames;
  UINT64 RxDroppedFrames;
  UINT64 RxUnicastFrames;
  UINT64 RxBroadcastFrames;
  UINT64 RxMulticastFrames;
  UINT64 RxCrcErrorFrames;
  UINT64 RxTotalBytes;
  UINT64 TxTotalFrames;
  UINT64 TxGoodFrames;
  UINT64 TxUndersizeFrames;
  UINT64 TxOversizeFrames;
  UINT64 TxDroppedFrames;
  UINT64 TxUnicastFrames;
  UINT64 TxBroadcastFrames;
  UINT64 TxMulticastFrames;
  UINT64 TxCrcErrorFrames;
  UINT64 TxTotalBytes;
  UINT64 Collisions;
  UINT64 UnsupportedProtocol;
  UINT64 RxDuplicatedFrames;
  UINT64 RxDecryptErrorFrames;
  UINT64 TxErrorFrames;
  UINT64 TxRetryFrames;
};
// 26 counters of 8 bytes. StatisticsSize carries the caller's buffer size in and the table's size
// out, so a size mismatch can be noticed.
static_assert(sizeof(EFI_NETWORK_STATISTICS) == 208);

// The ARP hardware type of Ethernet, for IfType.
inline constexpr UINT8 NET_IFTYPE_ETHERNET = 0x01;

// Declared ahead because the function types below take a pointer to the structure that holds them.
struct EFI_SIMPLE_NETWORK_PROTOCOL;

using EFI_SIMPLE_NETWORK_START = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_NETWORK_PROTOCOL *This);
using EFI_SIMPLE_NETWORK_STOP = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_NETWORK_PROTOCOL *This);
using EFI_SIMPLE_NETWORK_INITIALIZE = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                           UINTN ExtraRxBufferSize,
                                                           UINTN ExtraTxBufferSize);
using EFI_SIMPLE_NETWORK_RESET = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                      BOOLEAN ExtendedVerification);
using EFI_SIMPLE_NETWORK_SHUTDOWN = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_NETWORK_PROTOCOL *This);
using EFI_SIMPLE_NETWORK_RECEIVE_FILTERS = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                                UINT32 Enable, UINT32 Disable,
                                                                BOOLEAN ResetMCastFilter,
                                                                UINTN MCastFilterCnt,
                                                                EFI_MAC_ADDRESS *MCastFilter);
using EFI_SIMPLE_NETWORK_STATION_ADDRESS = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                                BOOLEAN Reset,
                                                                EFI_MAC_ADDRESS *New);
using EFI_SIMPLE_NETWORK_STATISTICS = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                           BOOLEAN Reset, UINTN *StatisticsSize,
                                                           EFI_NETWORK_STATISTICS *StatisticsTable);
using EFI_SIMPLE_NETWORK_MCAST_IP_TO_MAC = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                                BOOLEAN IPv6, EFI_IP_ADDRESS *IP,
                                                                EFI_MAC_ADDRESS *MAC);
using EFI_SIMPLE_NETWORK_NVDATA = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                       BOOLEAN ReadWrite, UINTN Offset,
                                                       UINTN BufferSize, VOID *Buffer);
using EFI_SIMPLE_NETWORK_GET_STATUS = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                           UINT32 *InterruptStatus, VOID **TxBuf);
// With HeaderSize not 0 the driver writes the media header into the first HeaderSize bytes.
using EFI_SIMPLE_NETWORK_TRANSMIT = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                         UINTN HeaderSize, UINTN BufferSize,
                                                         VOID *Buffer, EFI_MAC_ADDRESS *SrcAddr,
                                                         EFI_MAC_ADDRESS *DestAddr,
                                                         UINT16 *Protocol);
using EFI_SIMPLE_NETWORK_RECEIVE = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                        UINTN *HeaderSize, UINTN *BufferSize,
                                                        VOID *Buffer, EFI_MAC_ADDRESS *SrcAddr,
                                                        EFI_MAC_ADDRESS *DestAddr,
                                                        UINT16 *Protocol);

// The order of the members is the interface: callers reach a function by its offset, so a member
// inserted or moved makes them call the wrong one.
struct EFI_SIMPLE_NETWORK_PROTOCOL {
  UINT64 Revision;
  [[nodiscard]] EFI_SIMPLE_NETWORK_START Start;
  [[nodiscard]] EFI_SIMPLE_NETWORK_STOP Stop;
  [[nodiscard]] EFI_SIMPLE_NETWORK_INITIALIZE Initialize;
  [[nodiscard]] EFI_SIMPLE_NETWORK_RESET Reset;
  [[nodiscard]] EFI_SIMPLE_NETWORK_SHUTDOWN Shutdown;
  // Enable bits are added and Disable bits removed, with Disable winning where both name a bit:
  // from 0x05, Enable 0x02 and Disable 0x04 give 0x03.
  [[nodiscard]] EFI_SIMPLE_NETWORK_RECEIVE_FILTERS ReceiveFilters;
  [[nodiscard]] EFI_SIMPLE_NETWORK_STATION_ADDRESS StationAddress;
  [[nodiscard]] EFI_SIMPLE_NETWORK_STATISTICS Statistics;
  [[nodiscard]] EFI_SIMPLE_NETWORK_MCAST_IP_TO_MAC MCastIpToMac;
  [[nodiscard]] EFI_SIMPLE_NETWORK_NVDATA NvData;
  // Reading the interrupt bits clears them, so one reader must handle all the bits it gets. TxBuf
  // yields one finished buffer a call, or NULL when none is waiting.
  [[nodiscard]] EFI_SIMPLE_NETWORK_GET_STATUS GetStatus;
  // Success means queued, not sent: the buffer must stay allocated and unchanged until GetStatus
  // hands back its address.
  [[nodiscard]] EFI_SIMPLE_NETWORK_TRANSMIT Transmit;
  // Does not wait: EFI_NOT_READY means no frame has arrived. BufferSize is the room on entry and
  // the frame's length on return, so set it again before each call.
  [[nodiscard]] EFI_SIMPLE_NETWORK_RECEIVE Receive;
  EFI_EVENT WaitForPacket;
  EFI_SIMPLE_NETWORK_MODE *Mode;
};
static_assert(sizeof(EFI_SIMPLE_NETWORK_PROTOCOL) == 128);
static_assert(offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, GetStatus) == 88);
// Revision and 13 function pointers fill 14 * 8 = 112 bytes, the event the next 8, which puts Mode
// at 120.
static_assert(offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, Mode) == 120);
