// Target host names through DNSv4 or DNSv6, with the name servers of the IP configuration.
#include "network/iscsi/IScsiDns.h"

#include "Protocol/Dns4.h"
#include "Protocol/Dns6.h"
#include "Protocol/Ip4Config2.h"
#include "Protocol/Ip6Config.h"
#include "support/base/memory/Memory.h"
#include "support/net/NetServiceChild.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Runs as the notify function of the token's event at TPL_NOTIFY and sets the flag that Resolve
// waits on. The write goes through a volatile pointer because Resolve tests the same flag between
// polls and must see it change.
VOID EFIAPI IScsiDoneNotify(EFI_EVENT, VOID *Context) { *(volatile BOOLEAN *)Context = TRUE; }

// What differs between the two versions: protocols, addresses and where name servers are kept.
struct Dns4Facts {
  using Protocol = EFI_DNS4_PROTOCOL;
  using Token = EFI_DNS4_COMPLETION_TOKEN;
  using Address = EFI_IPv4_ADDRESS;
  static constexpr const EFI_GUID *ServiceBinding = &gEfiDns4ServiceBindingProtocolGuid;
  static constexpr const EFI_GUID *Guid = &gEfiDns4ProtocolGuid;

  // The name servers of the IPv4 configuration, in new pool (NULL when it has none).
  static Address *Configured(EFI_HANDLE Controller, UINTN *Size) {
    EFI_IP4_CONFIG2_PROTOCOL *Config2 = nullptr;
    *Size = 0;
    // The first GetData passes a size of 0 and no buffer, so EFI_BUFFER_TOO_SMALL is the one
    // answer that means a list exists, with its byte count now in Size. Any other status, success
    // included, counts as no servers.
    if (EFI_ERROR(
            gBS->HandleProtocol(Controller, &gEfiIp4Config2ProtocolGuid, (VOID **)&Config2)) ||
        Config2->GetData(Config2, Ip4Config2DataTypeDnsServer, Size, nullptr) !=
            EFI_BUFFER_TOO_SMALL) {
      return nullptr;
    }
    auto *List = (Address *)AllocatePool(*Size);
    // A failed allocation or a failed second read ends in NULL while Size can still be nonzero, so
    // the caller must test the pointer as well as the size.
    if (List != nullptr &&
        EFI_ERROR(Config2->GetData(Config2, Ip4Config2DataTypeDnsServer, Size, List))) {
      FreePool(List);
      List = nullptr;
    }
    return List;
  }
  static Address Leased(EFI_IP_ADDRESS Server) { return Server.v4; }
  [[nodiscard]] static EFI_STATUS Configure(Protocol *Dns, Address *Servers, UINTN Count,
                                            const ISCSI_ATTEMPT_RECORD *Attempt) {
    EFI_DNS4_CONFIG_DATA Config = {};
    Config.DnsServerListCount = Count;
    Config.DnsServerList = Servers;
    Config.EnableDnsCache = TRUE;
    Config.Protocol = 17;  // UDP
    // The look-up uses the attempt's own address and mask, not a default setting, so these fields
    // have to be filled before IScsiDnsLookup is called.
    Config.StationIp = Attempt->LocalIp.v4;
    Config.SubnetMask = Attempt->SubnetMask;
    return Dns->Configure(Dns, &Config);
  }
};

struct Dns6Facts {
  using Protocol = EFI_DNS6_PROTOCOL;
  using Token = EFI_DNS6_COMPLETION_TOKEN;
  using Address = EFI_IPv6_ADDRESS;
  static constexpr const EFI_GUID *ServiceBinding = &gEfiDns6ServiceBindingProtocolGuid;
  static constexpr const EFI_GUID *Guid = &gEfiDns6ProtocolGuid;

  // The same two-step read as in Dns4Facts, on the IPv6 configuration. The list is pool that the
  // caller frees.
  static Address *Configured(EFI_HANDLE Controller, UINTN *Size) {
    EFI_IP6_CONFIG_PROTOCOL *Config = nullptr;
    *Size = 0;
    if (EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiIp6ConfigProtocolGuid, (VOID **)&Config)) ||
        Config->GetData(Config, Ip6ConfigDataTypeDnsServer, Size, nullptr) !=
            EFI_BUFFER_TOO_SMALL) {
      return nullptr;
    }
    auto *List = (Address *)AllocatePool(*Size);
    if (List != nullptr &&
        EFI_ERROR(Config->GetData(Config, Ip6ConfigDataTypeDnsServer, Size, List))) {
      FreePool(List);
      List = nullptr;
    }
    return List;
  }
  static Address Leased(EFI_IP_ADDRESS Server) { return Server.v6; }
  // The attempt goes unused here: the station address stays zero from the cleared Config, which
  // leaves the choice of source address to the IPv6 stack.
  [[nodiscard]] static EFI_STATUS Configure(Protocol *Dns, Address *Servers, UINTN Count,
                                            const ISCSI_ATTEMPT_RECORD *) {
    EFI_DNS6_CONFIG_DATA Config = {};
    Config.EnableDnsCache = TRUE;
    Config.Protocol = 17;  // UDP
    Config.DnsServerCount = (UINT32)Count;
    Config.DnsServerList = Servers;
    return Dns->Configure(Dns, &Config);
  }
};

template <class Address>
BOOLEAN IsZero(const Address &Value) {
  for (UINT8 Byte : Value.Addr) {
    if (Byte != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

// The configuration's name servers, in new pool; without them the ones DHCP gave the attempt
// (a static IPv4 policy, which our own DHCP sets, holds none).
template <class Facts>
typename Facts::Address *NameServers(EFI_HANDLE Controller, const ISCSI_ATTEMPT_RECORD *Attempt,
                                     UINTN *Count) {
  using Address = typename Facts::Address;
  UINTN Size = 0;
  Address *List = Facts::Configured(Controller, &Size);
  *Count = Size / sizeof(Address);
  // Both tests are needed: a list shorter than one address gives a count of 0, and a failed read
  // gives a count without a list. Either way the attempt's own servers are tried next.
  if (List != nullptr && *Count != 0) {
    return List;
  }
  if (List != nullptr) {
    FreePool(List);
  }
  *Count = 0;
  List = (Address *)AllocateZeroedPool(2 * sizeof(Address));
  if (List == nullptr) {
    return nullptr;
  }
  const Address Leased[] = {Facts::Leased(Attempt->PrimaryDns),
                            Facts::Leased(Attempt->SecondaryDns)};
  for (const Address &Server : Leased) {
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

template <class Facts>
[[nodiscard]] EFI_STATUS Resolve(typename Facts::Protocol *Dns, EFI_HANDLE Controller,
                                 ISCSI_ATTEMPT_RECORD *Attempt) {
  UINTN Count = 0;
  typename Facts::Address *Servers = NameServers<Facts>(Controller, Attempt, &Count);
  EFI_STATUS Status = Facts::Configure(Dns, Servers, Count, Attempt);
  if (Servers != nullptr) {
    FreePool(Servers);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Every name a DNS reply can carry fits: TargetUrl's 254 characters and the NUL.
  CHAR16 HostName[ISCSI_TARGET_URI_MAX_SIZE];
  UINTN Index = 0;
  // TargetUrl is widened one character at a time. The cast to UINT8 keeps a character above 0x7F
  // from being sign-extended, and the bound leaves room for the NUL written after the loop.
  for (; Index + 1 < ISCSI_TARGET_URI_MAX_SIZE && Attempt->TargetUrl[Index] != 0; Index++) {
    HostName[Index] = (UINT8)Attempt->TargetUrl[Index];
  }
  HostName[Index] = 0;
  volatile BOOLEAN Done = FALSE;
  typename Facts::Token Token = {};
  Status =
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, IScsiDoneNotify, (VOID *)&Done, &Token.Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Dns->HostNameToIp(Dns, HostName, &Token);
  if (!EFI_ERROR(Status)) {
    // Poll drives the DNS child while this code waits. Done and Token live on this stack frame, so
    // the function must not return while the request is still pending.
    while (!Done) {
      (VOID) Dns->Poll(Dns);
    }
    Status = Token.Status;
  }
  auto *Reply = EFI_ERROR(Status) ? nullptr : Token.RspData.H2AData;
  if (!EFI_ERROR(Status)) {
    if (Reply == nullptr || Reply->IpCount == 0 || Reply->IpList == nullptr) {
      Status = EFI_DEVICE_ERROR;
    } else {
      // An IPv4 result fills only 4 of the 16 bytes of TargetIp. Clearing the whole union first
      // keeps bytes of an earlier address from staying behind it. Only the first address of the
      // reply is used.
      ZeroMem(&Attempt->TargetIp, sizeof(Attempt->TargetIp));
      CopyMem(&Attempt->TargetIp, &Reply->IpList[0], sizeof(Reply->IpList[0]));
    }
  }
  if (Reply != nullptr) {
    // The reply and its address list are separate pool blocks that this caller has to free. The
    // list goes first because its pointer is read from the reply.
    if (Reply->IpList != nullptr) {
      FreePool(Reply->IpList);
    }
    FreePool(Reply);
  }
  (VOID) gBS->CloseEvent(Token.Event);
  return Status;
}

template <class Facts>
[[nodiscard]] EFI_STATUS Lookup(EFI_HANDLE Image, EFI_HANDLE Controller,
                                ISCSI_ATTEMPT_RECORD *Attempt) {
  EFI_HANDLE Child = nullptr;
  EFI_STATUS Status = NetLibAddServiceChild(Controller, Image, Facts::ServiceBinding, &Child);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  typename Facts::Protocol *Dns = nullptr;
  Status = gBS->OpenProtocol(Child, Facts::Guid, (VOID **)&Dns, Image, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER);
  // The teardown mirrors the setup: the child is reset with a null configuration, its protocol is
  // closed, and then the child is destroyed. The status returned is that of Resolve, not of the
  // cleanup.
  if (!EFI_ERROR(Status)) {
    Status = Resolve<Facts>(Dns, Controller, Attempt);
    (VOID) Dns->Configure(Dns, nullptr);
    (VOID) gBS->CloseProtocol(Child, Facts::Guid, Image, Controller);
  }
  (VOID) NetLibRemoveServiceChild(Controller, Image, Facts::ServiceBinding, Child);
  return Status;
}

}  // namespace

EFI_STATUS IScsiDnsLookup(EFI_HANDLE Image, EFI_HANDLE Controller, ISCSI_ATTEMPT_RECORD *Attempt,
                          BOOLEAN Ipv6) {
  return Ipv6 ? Lookup<Dns6Facts>(Image, Controller, Attempt)
              : Lookup<Dns4Facts>(Image, Controller, Attempt);
}
