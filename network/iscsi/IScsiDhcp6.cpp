// The DHCPv6 information request of an attempt: DNS servers, the DHCP server and the target
// from the boot file URL.
#include "network/iscsi/IScsiDhcp.h"

#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// A first information request that finds no IPv6 address yet is sent again after 10 s.
constexpr UINT64 kAddressWait = 100000000;
constexpr UINT32 kIpv6AddressSize = 16;

UINT16 Be16(const UINT8 *Bytes) { return (UINT16)(Bytes[0] << 8 | Bytes[1]); }
UINT16 Be16(UINT16 Stored) { return Be16((const UINT8 *)&Stored); }

[[nodiscard]] EFI_STATUS Request(EFI_DHCP6_PROTOCOL *Dhcp6, ISCSI_ATTEMPT_RECORD *Attempt) {
  // Option request: DNS servers, boot file URL and its parameters, all big-endian.
  UINT8 OptionRequest[10] = {
      0, ISCSI_DHCP6_OPTION_REQUEST,        0, 6,
      0, ISCSI_DHCP6_OPTION_DNS_SERVERS,    0, ISCSI_DHCP6_OPTION_BOOT_FILE_URL,
      0, ISCSI_DHCP6_OPTION_BOOT_FILE_PARAM};
  EFI_DHCP6_RETRANSMISSION Retransmission = {4, 1, 10, 30};
  return Dhcp6->InfoRequest(Dhcp6, TRUE, (EFI_DHCP6_PACKET_OPTION *)OptionRequest, 0, nullptr,
                            &Retransmission, nullptr, IScsiDhcp6ReplyCallback, Attempt);
}

// The information request, tried once more after a wait while the IPv6 address is not ready.
[[nodiscard]] EFI_STATUS Exchange(VOID *Protocol, ISCSI_ATTEMPT_RECORD *Attempt) {
  auto *Dhcp6 = (EFI_DHCP6_PROTOCOL *)Protocol;
  EFI_STATUS Status = Request(Dhcp6, Attempt);
  if (Status != EFI_NO_MAPPING) {
    return Status;
  }
  EFI_EVENT Timer = nullptr;
  Status = gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer);
  if (!EFI_ERROR(Status)) {
    Status = gBS->SetTimer(Timer, TimerRelative, kAddressWait);
  }
  if (!EFI_ERROR(Status)) {
    while (gBS->CheckEvent(Timer) == EFI_NOT_READY) {
    }
    Status = Request(Dhcp6, Attempt);
  }
  if (Timer != nullptr) {
    (VOID) gBS->CloseEvent(Timer);
  }
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI IScsiDhcp6ReplyCallback(EFI_DHCP6_PROTOCOL *This, VOID *Context,
                                          EFI_DHCP6_PACKET *Packet) {
  auto *Attempt = (ISCSI_ATTEMPT_RECORD *)Context;
  UINT32 Count = 0;
  EFI_STATUS Status = This->Parse(This, Packet, &Count, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_NOT_READY;
  }
  auto **List = (EFI_DHCP6_PACKET_OPTION **)AllocatePool(Count * sizeof(EFI_DHCP6_PACKET_OPTION *));
  if (List == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = This->Parse(This, Packet, &Count, List);
  if (EFI_ERROR(Status)) {
    FreePool(List);
    return EFI_NOT_READY;
  }
  const EFI_DHCP6_PACKET_OPTION *BootFileUrl = nullptr;
  for (UINT32 Index = 0; Index < Count && !EFI_ERROR(Status); Index++) {
    const EFI_DHCP6_PACKET_OPTION *Option = List[Index];
    UINT16 Length = Be16(Option->OpLen);
    switch (Be16(Option->OpCode)) {
      case ISCSI_DHCP6_OPTION_DNS_SERVERS:
        if (Length == 0 || Length % kIpv6AddressSize != 0) {
          Status = EFI_UNSUPPORTED;
          break;
        }
        CopyMem(&Attempt->PrimaryDns, Option->Data, kIpv6AddressSize);
        if (Length > kIpv6AddressSize) {
          CopyMem(&Attempt->SecondaryDns, Option->Data + kIpv6AddressSize, kIpv6AddressSize);
        }
        break;
      case ISCSI_DHCP6_OPTION_BOOT_FILE_URL:
        BootFileUrl = Option;
        break;
      case ISCSI_DHCP6_OPTION_BOOT_FILE_PARAM:
        // Only a first parameter of one IPv6 address is used: the DHCP server.
        if (Length <= kIpv6AddressSize + 1 || Be16(Option->Data) != kIpv6AddressSize) {
          Status = EFI_UNSUPPORTED;
          break;
        }
        CopyMem(&Attempt->DhcpServer, Option->Data + 2, kIpv6AddressSize);
        break;
      default:
        break;
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = BootFileUrl == nullptr ? EFI_UNSUPPORTED
                                    : IScsiApplyRootPath((const CHAR8 *)BootFileUrl->Data,
                                                         Be16(BootFileUrl->OpLen), TRUE, Attempt);
  }
  FreePool(List);
  return Status;
}

EFI_STATUS IScsiRunDhcp6(EFI_HANDLE Image, EFI_HANDLE Controller, ISCSI_ATTEMPT_RECORD *Attempt) {
  EFI_STATUS Status = IScsiDhcpWaitForMedia(Controller);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The IPv6 initiator address is not taken from DHCPv6.
  if (!Attempt->TargetInfoFromDhcp) {
    return EFI_SUCCESS;
  }
  return IScsiDhcpOnChild(Image, Controller, &gEfiDhcp6ServiceBindingProtocolGuid,
                          &gEfiDhcp6ProtocolGuid, Attempt, Exchange);
}
