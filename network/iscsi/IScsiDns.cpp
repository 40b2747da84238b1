// Target host names through DNSv4, with the name servers of the IPv4 configuration.
#include "network/iscsi/IScsiDns.h"

#include "Protocol/Dns4.h"
#include "Protocol/Ip4Config2.h"
#include "support/base/memory/Memory.h"
#include "support/net/NetServiceChild.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

VOID EFIAPI IScsiDoneNotify(EFI_EVENT, VOID *Context) { *(volatile BOOLEAN *)Context = TRUE; }

BOOLEAN IsZero(const EFI_IPv4_ADDRESS &Address) {
  return Address.Addr[0] == 0 && Address.Addr[1] == 0 && Address.Addr[2] == 0 &&
         Address.Addr[3] == 0;
}

// The name servers of the IPv4 configuration, in new pool (NULL and 0 when it has none);
// without them, the ones DHCP gave the attempt.
EFI_IPv4_ADDRESS *NameServers(EFI_HANDLE Controller, const ISCSI_ATTEMPT_RECORD *Attempt,
                              UINTN *Count) {
  *Count = 0;
  EFI_IP4_CONFIG2_PROTOCOL *Config2 = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiIp4Config2ProtocolGuid, (VOID **)&Config2))) {
    UINTN Size = 0;
    if (Config2->GetData(Config2, Ip4Config2DataTypeDnsServer, &Size, nullptr) ==
            EFI_BUFFER_TOO_SMALL &&
        Size >= sizeof(EFI_IPv4_ADDRESS)) {
      auto *List = (EFI_IPv4_ADDRESS *)AllocatePool(Size);
      if (List != nullptr &&
          !EFI_ERROR(Config2->GetData(Config2, Ip4Config2DataTypeDnsServer, &Size, List))) {
        *Count = Size / sizeof(EFI_IPv4_ADDRESS);
        return List;
      }
      if (List != nullptr) {
        FreePool(List);
      }
    }
  }
  // A static IPv4 policy (which our own DHCP sets) holds no servers: the lease's are used.
  auto *List = (EFI_IPv4_ADDRESS *)AllocateZeroedPool(2 * sizeof(EFI_IPv4_ADDRESS));
  if (List == nullptr) {
    return nullptr;
  }
  const EFI_IPv4_ADDRESS Leased[] = {Attempt->PrimaryDns.v4, Attempt->SecondaryDns.v4};
  for (const EFI_IPv4_ADDRESS &Server : Leased) {
    if (!IsZero(Server)) {
      List[(*Count)++] = Server;
    }
  }
  if (*Count == 0) {
    FreePool(List);
    return nullptr;
  }
  return List;
}

[[nodiscard]] EFI_STATUS Resolve(EFI_DNS4_PROTOCOL *Dns4, EFI_HANDLE Controller,
                                 ISCSI_ATTEMPT_RECORD *Attempt) {
  UINTN Count = 0;
  EFI_IPv4_ADDRESS *Servers = NameServers(Controller, Attempt, &Count);
  EFI_DNS4_CONFIG_DATA Config = {};
  Config.DnsServerListCount = Count;
  Config.DnsServerList = Servers;
  Config.EnableDnsCache = TRUE;
  Config.Protocol = 17;  // UDP
  Config.StationIp = Attempt->LocalIp.v4;
  Config.SubnetMask = Attempt->SubnetMask;
  EFI_STATUS Status = Dns4->Configure(Dns4, &Config);
  if (Servers != nullptr) {
    FreePool(Servers);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Every name a DNS reply can carry fits: TargetUrl's 254 characters and the NUL.
  CHAR16 HostName[ISCSI_TARGET_URI_MAX_SIZE];
  UINTN Index = 0;
  for (; Index + 1 < ISCSI_TARGET_URI_MAX_SIZE && Attempt->TargetUrl[Index] != 0; Index++) {
    HostName[Index] = (UINT8)Attempt->TargetUrl[Index];
  }
  HostName[Index] = 0;
  volatile BOOLEAN Done = FALSE;
  EFI_DNS4_COMPLETION_TOKEN Token = {};
  Status =
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, IScsiDoneNotify, (VOID *)&Done, &Token.Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Dns4->HostNameToIp(Dns4, HostName, &Token);
  if (!EFI_ERROR(Status)) {
    while (!Done) {
      (VOID) Dns4->Poll(Dns4);
    }
    Status = Token.Status;
  }
  DNS_HOST_TO_ADDR_DATA *Reply = EFI_ERROR(Status) ? nullptr : Token.RspData.H2AData;
  if (!EFI_ERROR(Status)) {
    if (Reply == nullptr || Reply->IpCount == 0 || Reply->IpList == nullptr) {
      Status = EFI_DEVICE_ERROR;
    } else {
      ZeroMem(&Attempt->TargetIp, sizeof(Attempt->TargetIp));
      Attempt->TargetIp.v4 = Reply->IpList[0];
    }
  }
  if (Reply != nullptr) {
    if (Reply->IpList != nullptr) {
      FreePool(Reply->IpList);
    }
    FreePool(Reply);
  }
  (VOID) gBS->CloseEvent(Token.Event);
  return Status;
}

}  // namespace

EFI_STATUS IScsiDnsLookup(EFI_HANDLE Image, EFI_HANDLE Controller, ISCSI_ATTEMPT_RECORD *Attempt,
                          BOOLEAN Ipv6) {
  if (Ipv6) {
    return EFI_UNSUPPORTED;
  }
  EFI_HANDLE Child = nullptr;
  EFI_STATUS Status =
      NetLibAddServiceChild(Controller, Image, &gEfiDns4ServiceBindingProtocolGuid, &Child);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DNS4_PROTOCOL *Dns4 = nullptr;
  Status = gBS->OpenProtocol(Child, &gEfiDns4ProtocolGuid, (VOID **)&Dns4, Image, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(Status)) {
    Status = Resolve(Dns4, Controller, Attempt);
    (VOID) Dns4->Configure(Dns4, nullptr);
    (VOID) gBS->CloseProtocol(Child, &gEfiDns4ProtocolGuid, Image, Controller);
  }
  (VOID) NetLibRemoveServiceChild(Controller, Image, &gEfiDns4ServiceBindingProtocolGuid, Child);
  return Status;
}
