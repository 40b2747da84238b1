// DNS4 through the host's resolver.
#include "host/net/Dns4.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host/dxe/Fault.h"
#include "host/net/DnsQuery.h"

namespace kest::net {

namespace {

// Turns DNS4 protocol calls into blocking look-ups on the host. The service binding hands out
// Child records whose function table is Dns4Thunks; a thunk casts the protocol pointer back to its
// Child, checks the arguments and the configured state, and then runs the look-up. Answers gather
// in a local vector, are copied to boot-services pool memory for the caller, and are hung on the
// token before its event is signalled. A child has to be configured before it accepts look-ups,
// and a null configuration shuts them off again.
constexpr UINT32 kBindingSignature = SIGNATURE_32('h', 'd', 'n', 's');
constexpr UINT32 kChildSignature = SIGNATURE_32('h', 'd', 'n', 'c');
// Longer names are refused, as no DNS name is longer (RFC 1035, 2.3.4).
constexpr size_t kLongestName = 255;

}  // namespace

// One DNS4 instance as its caller holds it. Protocol has to stay the first member, since
// Dns4Thunks::Of casts the protocol pointer straight to the Child. Children_ holds the record by
// unique_ptr, so its address, which is the installed interface, stays put when the vector grows.
struct Dns4Service::Child {
  EFI_DNS4_PROTOCOL Protocol;
  UINT32 Signature;
  Dns4Service *Owner;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  // A copy of the caller's configuration with its server list pointer and count cleared; the
  // addresses themselves are in Servers.
  EFI_DNS4_CONFIG_DATA Config = {};
  std::vector<EFI_IPv4_ADDRESS> Servers;

  // Gives null on failure instead of a status, so a caller can make two allocations and test both
  // together.
  VOID *Pool(UINTN Size) {
    VOID *Block = nullptr;
    return EFI_ERROR(Owner->Platform_.Memory.AllocatePool(EfiBootServicesData, Size, &Block))
               ? nullptr
               : Block;
  }
  // The host's resolver, for a child given no name servers.
  [[nodiscard]] EFI_STATUS AskHost(const std::string &Name,
                                   std::vector<EFI_IPv4_ADDRESS> *Addresses) {
    // The stream hint keeps getaddrinfo from listing an address once per socket type, and AF_INET
    // keeps IPv6 results out, which is what makes the sockaddr_in cast below valid.
    addrinfo Hints = {};
    Hints.ai_family = AF_INET;
    Hints.ai_socktype = SOCK_STREAM;
    addrinfo *Found = nullptr;
    if (getaddrinfo(Name.c_str(), nullptr, &Hints, &Found) != 0 || Found == nullptr) {
      return EFI_NOT_FOUND;
    }
    for (const addrinfo *Entry = Found; Entry != nullptr; Entry = Entry->ai_next) {
      EFI_IPv4_ADDRESS Address;
      std::memcpy(Address.Addr, &reinterpret_cast<const sockaddr_in *>(Entry->ai_addr)->sin_addr,
                  4);
      // Should the resolver still repeat an address, the first one is kept and its order stands:
      // results A, B, A leave A, B.
      if (std::none_of(Addresses->begin(), Addresses->end(), [&](const EFI_IPv4_ADDRESS &Seen) {
            return std::memcmp(Seen.Addr, Address.Addr, 4) == 0;
          })) {
        Addresses->push_back(Address);
      }
    }
    freeaddrinfo(Found);
    return EFI_SUCCESS;
  }
  // The child's own name servers, asked from the host (port 53), with the token's or the
  // configuration's retries.
  [[nodiscard]] EFI_STATUS AskServers(const std::string &Name,
                                      const EFI_DNS4_COMPLETION_TOKEN *Token,
                                      std::vector<EFI_IPv4_ADDRESS> *Addresses) {
    DnsQuestion Question;
    Question.Name = Name;
    // The port has to be put in network order, while the address bytes are in that order already.
    for (const EFI_IPv4_ADDRESS &Server : Servers) {
      sockaddr_storage Storage = {};
      auto *Address = reinterpret_cast<sockaddr_in *>(&Storage);
      Address->sin_family = AF_INET;
      Address->sin_port = htons(53);
      std::memcpy(&Address->sin_addr, Server.Addr, 4);
      Question.Servers.push_back(Storage);
    }
    // A zero in the token falls back to the configuration's value. The count is of repeats after
    // the first attempt, so a token value of 2 gives 3 tries. When both intervals are zero,
    // WaitSeconds keeps the default of DnsQuestion, 2 seconds.
    UINT32 Retries = Token->RetryCount != 0 ? Token->RetryCount : Config.RetryCount;
    UINT32 Interval = Token->RetryInterval != 0 ? Token->RetryInterval : Config.RetryInterval;
    Question.Tries = 1 + Retries;
    if (Interval != 0) {
      Question.WaitSeconds = Interval;
    }
    std::vector<std::vector<UINT8>> Found;
    EFI_STATUS Status = AskNameServers(Question, &Found);
    // Ipv6 was left false, so the question was for A records and an entry here has exactly 4
    // bytes.
    for (const auto &Bytes : Found) {
      EFI_IPv4_ADDRESS Address;
      std::memcpy(Address.Addr, Bytes.data(), 4);
      Addresses->push_back(Address);
    }
    return Status;
  }
  // The status is stored before the signal because a notify may read it at once; RspData has to be
  // filled in before this call for the same reason.
  void Complete(EFI_DNS4_COMPLETION_TOKEN *Token, EFI_STATUS Status) {
    Token->Status = Status;
    (void)Owner->Platform_.Events.SignalEvent(Token->Event);
  }
};

struct Dns4Thunks {
  using Child = Dns4Service::Child;
  // The cast holds because Protocol is at offset zero of Child. A wrong signature is raised as a
  // platform fault, not returned as a status.
  static Child &Of(EFI_DNS4_PROTOCOL *This) {
    auto *Record = reinterpret_cast<Child *>(This);
    if (Record->Signature != kChildSignature) {
      dxe::PlatformFault("a DNS4 call on a protocol that is not a host DNS4 child's");
    }
    return *Record;
  }

  static EFI_STATUS EFIAPI GetModeData(EFI_DNS4_PROTOCOL *This, EFI_DNS4_MODE_DATA *Mode) {
    if (This == nullptr || Mode == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    if (!Self.Configured) {
      return EFI_NOT_STARTED;
    }
    *Mode = {};
    // The copied configuration has no server list, so the servers are reported through
    // DnsServerCount and DnsServerList instead.
    Mode->DnsConfigData = Self.Config;
    Mode->DnsServerCount = static_cast<UINT32>(Self.Servers.size());
    // The list is a pool block handed to the caller; three servers take 3 * 4 = 12 bytes. With no
    // servers nothing is allocated and the pointer stays null from the clearing above.
    if (!Self.Servers.empty()) {
      Mode->DnsServerList = static_cast<EFI_IPv4_ADDRESS *>(
          Self.Pool(Self.Servers.size() * sizeof(EFI_IPv4_ADDRESS)));
      if (Mode->DnsServerList == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      std::copy(Self.Servers.begin(), Self.Servers.end(), Mode->DnsServerList);
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Configure(EFI_DNS4_PROTOCOL *This, EFI_DNS4_CONFIG_DATA *Config) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    // A null configuration is the reset. Config keeps its old contents, which are not read while
    // Configured is false.
    if (Config == nullptr) {
      Self.Configured = false;
      Self.Servers.clear();
      return EFI_SUCCESS;
    }
    // Protocol is an IP protocol number: 17 is UDP, 6 is TCP, and zero is let through as well. The
    // checks come before any member changes, so a refused call leaves the earlier configuration in
    // force.
    if ((Config->DnsServerListCount != 0 && Config->DnsServerList == nullptr) ||
        (Config->Protocol != 17 && Config->Protocol != 6 && Config->Protocol != 0)) {
      return EFI_INVALID_PARAMETER;
    }
    // The servers are kept for GetModeData, and asked on a TAP link.
    Self.Servers.assign(Config->DnsServerList, Config->DnsServerList + Config->DnsServerListCount);
    Self.Config = *Config;
    // This pointer leads to the caller's array, which may be gone after the call, so it is dropped
    // once the addresses are copied.
    Self.Config.DnsServerList = nullptr;
    Self.Config.DnsServerListCount = 0;
    Self.Configured = true;
    return EFI_SUCCESS;
  }

  // A look-up that fails still returns EFI_SUCCESS, with the error in Token->Status and the event
  // signalled. Bad arguments, an unconfigured child and a failed allocation are returned directly,
  // and the event stays unsignalled.
  [[nodiscard]] static EFI_STATUS EFIAPI HostNameToIp(EFI_DNS4_PROTOCOL *This, CHAR16 *HostName,
                                                      EFI_DNS4_COMPLETION_TOKEN *Token) {
    if (This == nullptr || HostName == nullptr || Token == nullptr || Token->Event == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    if (!Self.Configured) {
      return EFI_NOT_STARTED;
    }
    std::string Name;
    for (const CHAR16 *Cursor = HostName; *Cursor != u'\0'; Cursor++) {
      // Refusing 0x80 and above makes the narrowing to char lossless; refusing 0x20 and below
      // keeps out spaces and control characters. The length is tested before appending, so the
      // 255th character is accepted and the 256th refused.
      if (*Cursor >= 0x80 || *Cursor <= 0x20 || Name.size() >= kLongestName) {
        return EFI_INVALID_PARAMETER;
      }
      Name.push_back(static_cast<char>(*Cursor));
    }
    if (Name.empty()) {
      return EFI_INVALID_PARAMETER;
    }
    std::vector<EFI_IPv4_ADDRESS> Addresses;
    // The list is tested along with the kind because AskNameServers, given no servers, would
    // report a timeout without asking anyone.
    EFI_STATUS Found =
        Self.Servers.empty() || Self.Owner->Kind_ == Dns4Service::NameServers::HostResolver
            ? Self.AskHost(Name, &Addresses)
            : Self.AskServers(Name, Token, &Addresses);
    if (EFI_ERROR(Found)) {
      // Cleared before the signal, so a notify does not pick up a pointer left from an earlier use
      // of the token.
      Token->RspData.H2AData = nullptr;
      Self.Complete(Token, Found);
      return EFI_SUCCESS;
    }
    auto *Data = static_cast<DNS_HOST_TO_ADDR_DATA *>(Self.Pool(sizeof(DNS_HOST_TO_ADDR_DATA)));
    // A successful look-up has found at least one address, so this size is not zero. The record
    // and its list are two separate blocks, and both go to the caller.
    auto *List =
        static_cast<EFI_IPv4_ADDRESS *>(Self.Pool(Addresses.size() * sizeof(EFI_IPv4_ADDRESS)));
    if (Data == nullptr || List == nullptr) {
      (void)Self.Owner->Platform_.Memory.FreePool(Data);
      (void)Self.Owner->Platform_.Memory.FreePool(List);
      return EFI_OUT_OF_RESOURCES;
    }
    std::copy(Addresses.begin(), Addresses.end(), List);
    Data->IpCount = static_cast<UINT32>(Addresses.size());
    Data->IpList = List;
    Token->RspData.H2AData = Data;
    Self.Complete(Token, EFI_SUCCESS);
    return EFI_SUCCESS;
  }

  [[nodiscard]] static EFI_STATUS EFIAPI IpToHostName(EFI_DNS4_PROTOCOL *This,
                                                      EFI_IPv4_ADDRESS IpAddress,
                                                      EFI_DNS4_COMPLETION_TOKEN *Token) {
    if (This == nullptr || Token == nullptr || Token->Event == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    if (!Self.Configured) {
      return EFI_NOT_STARTED;
    }
    sockaddr_in Address = {};
    Address.sin_family = AF_INET;
    std::memcpy(&Address.sin_addr, IpAddress.Addr, 4);
    char Name[NI_MAXHOST] = {};
    // NI_NAMEREQD makes an address without a name fail; otherwise getnameinfo would succeed with
    // the address in digits, and that would be handed out as a host name.
    if (getnameinfo(reinterpret_cast<sockaddr *>(&Address), sizeof(Address), Name, sizeof(Name),
                    nullptr, 0, NI_NAMEREQD) != 0) {
      Token->RspData.A2HData = nullptr;
      Self.Complete(Token, EFI_NOT_FOUND);
      return EFI_SUCCESS;
    }
    size_t Length = std::strlen(Name);
    auto *Data = static_cast<DNS_ADDR_TO_HOST_DATA *>(Self.Pool(sizeof(DNS_ADDR_TO_HOST_DATA)));
    auto *Text = static_cast<CHAR16 *>(Self.Pool((Length + 1) * sizeof(CHAR16)));
    if (Data == nullptr || Text == nullptr) {
      (void)Self.Owner->Platform_.Memory.FreePool(Data);
      (void)Self.Owner->Platform_.Memory.FreePool(Text);
      return EFI_OUT_OF_RESOURCES;
    }
    // Running to Length inclusive copies the terminator, matching the Length + 1 characters
    // allocated. The unsigned char cast prevents sign extension: the byte 0xE9 becomes 0x00E9, not
    // 0xFFE9.
    for (size_t Index = 0; Index <= Length; Index++) {
      Text[Index] = static_cast<unsigned char>(Name[Index]);
    }
    Data->HostName = Text;
    Token->RspData.A2HData = Data;
    Self.Complete(Token, EFI_SUCCESS);
    return EFI_SUCCESS;
  }

  [[nodiscard]] static EFI_STATUS EFIAPI GeneralLookUp(EFI_DNS4_PROTOCOL *This, CHAR8 *, UINT16,
                                                       UINT16, EFI_DNS4_COMPLETION_TOKEN *) {
    return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI UpdateDnsCache(EFI_DNS4_PROTOCOL *This, BOOLEAN, BOOLEAN,
                                                        EFI_DNS4_CACHE_ENTRY) {
    return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Poll(EFI_DNS4_PROTOCOL *This) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return Of(This).Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
  }
  // Every token has completed by the time its call returned: none is left to cancel.
  static EFI_STATUS EFIAPI Cancel(EFI_DNS4_PROTOCOL *This, EFI_DNS4_COMPLETION_TOKEN *) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return Of(This).Configured ? EFI_NOT_FOUND : EFI_NOT_STARTED;
  }
};

// Binding_ stores this, which is how From gets back to the service, so the object has to stay at
// one address.
Dns4Service::Dns4Service(dxe::Platform &Platform, NameServers Kind)
    : Platform_(Platform),
      Kind_(Kind),
      Binding_{{CreateChild, DestroyChild}, kBindingSignature, this} {}

// The protocols are withdrawn while the children still exist, since the interfaces installed on
// the handles lie inside them.
Dns4Service::~Dns4Service() {
  for (auto &Instance : Children_) {
    (void)Platform_.Handles.UninstallProtocolInterface(Instance->Handle, &gEfiDns4ProtocolGuid,
                                                       &Instance->Protocol);
  }
  Binding_.Signature = 0;
}

Dns4Service &Dns4Service::From(EFI_SERVICE_BINDING_PROTOCOL *This) {
  auto *Record = reinterpret_cast<BindingInstance *>(This);
  if (Record->Signature != kBindingSignature) {
    dxe::PlatformFault("a DNS4 service binding call on another protocol");
  }
  return *Record->Owner;
}

EFI_STATUS EFIAPI Dns4Service::CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                           EFI_HANDLE *ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Dns4Service &Self = From(This);
  auto Instance = std::make_unique<Child>();
  using T = Dns4Thunks;
  Instance->Protocol = {T::GetModeData,   T::Configure,      T::HostNameToIp, T::IpToHostName,
                        T::GeneralLookUp, T::UpdateDnsCache, T::Poll,         T::Cancel};
  Instance->Signature = kChildSignature;
  Instance->Owner = &Self;
  // When this fails, the unique_ptr frees the child on return and the service keeps no trace of
  // it.
  EFI_STATUS Status = Self.Platform_.Handles.InstallProtocolInterface(
      ChildHandle, &gEfiDns4ProtocolGuid, EFI_NATIVE_INTERFACE, &Instance->Protocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Instance->Handle = *ChildHandle;
  Self.Children_.push_back(std::move(Instance));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Dns4Service::DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                            EFI_HANDLE ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Dns4Service &Self = From(This);
  auto Found = std::find_if(Self.Children_.begin(), Self.Children_.end(),
                            [&](const auto &Instance) { return Instance->Handle == ChildHandle; });
  if (Found == Self.Children_.end()) {
    return EFI_UNSUPPORTED;
  }
  // The interface is withdrawn first, and the child is erased when that works; the other order
  // would leave the handle with an interface in freed memory. After a failure the child stays in
  // Children_.
  EFI_STATUS Status = Self.Platform_.Handles.UninstallProtocolInterface(
      ChildHandle, &gEfiDns4ProtocolGuid, &(*Found)->Protocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Self.Children_.erase(Found);
  return EFI_SUCCESS;
}

}  // namespace kest::net
