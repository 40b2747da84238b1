// DNS4 and DNS6 through the child's name servers or the host's resolver.
#include "host/net/Dns.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Protocol/Dns4.h"
#include "Protocol/Dns6.h"
#include "host/dxe/Fault.h"
#include "host/net/DnsQuery.h"

namespace kest::net {

namespace {

// Longer names are refused, as no DNS name is longer (RFC 1035, 2.3.4).
constexpr size_t kLongestName = 255;
// Used when a child's own servers are asked; a configuration gives only their addresses.
constexpr UINT16 kDnsPort = 53;

}  // namespace

// What differs between the versions: the protocol's types, its GUID, the address family and
// the configuration's server fields.
template <int Version>
struct DnsFacts;

// Both specializations must offer the same names, because the child, the thunks and the service
// are written once against them. A member added to one is needed in the other as soon as shared
// code uses it.
template <>
struct DnsFacts<4> {
  using Protocol = EFI_DNS4_PROTOCOL;
  using Config = EFI_DNS4_CONFIG_DATA;
  using Mode = EFI_DNS4_MODE_DATA;
  using Token = EFI_DNS4_COMPLETION_TOKEN;
  using CacheEntry = EFI_DNS4_CACHE_ENTRY;
  using Address = EFI_IPv4_ADDRESS;
  using HostToAddr = DNS_HOST_TO_ADDR_DATA;
  using AddrToHost = DNS_ADDR_TO_HOST_DATA;
  using Socket = sockaddr_in;
  static constexpr int Family = AF_INET;
  static constexpr const EFI_GUID *Guid = &gEfiDns4ProtocolGuid;
  // The four signatures of the two versions all differ, so a DNS4 record passed to a DNS6 call, or
  // a binding taken for a child, is noticed.
  static constexpr UINT32 BindingSignature = SIGNATURE_32('h', 'd', 'n', 's');
  static constexpr UINT32 ChildSignature = SIGNATURE_32('h', 'd', 'n', 'c');
  static constexpr const char *ChildFault =
      "a DNS4 call on a protocol that is not a host DNS4 child's";
  static constexpr const char *BindingFault = "a DNS4 service binding call on another protocol";
  static UINTN ServerCount(const Config &Given) { return Given.DnsServerListCount; }
  static Address *Servers(const Config &Given) { return Given.DnsServerList; }
  // For the kept copy of a configuration only: it drops the caller's list pointer together with
  // its count, so that the two still agree.
  static void ForgetServers(Config *Kept) {
    Kept->DnsServerList = nullptr;
    Kept->DnsServerListCount = 0;
  }
  // Where the raw address starts in the socket address: 4 bytes here, 16 in the IPv6 version.
  // Callers copy to or from it in network order.
  static void *InAddress(Socket *Into) { return &Into->sin_addr; }
  // The port field is in network order: 53 is stored as the bytes 00 35.
  static void SetPort(Socket *Into, UINT16 Port) { Into->sin_port = htons(Port); }
};

template <>
struct DnsFacts<6> {
  using Protocol = EFI_DNS6_PROTOCOL;
  using Config = EFI_DNS6_CONFIG_DATA;
  using Mode = EFI_DNS6_MODE_DATA;
  using Token = EFI_DNS6_COMPLETION_TOKEN;
  using CacheEntry = EFI_DNS6_CACHE_ENTRY;
  using Address = EFI_IPv6_ADDRESS;
  using HostToAddr = DNS6_HOST_TO_ADDR_DATA;
  using AddrToHost = DNS6_ADDR_TO_HOST_DATA;
  using Socket = sockaddr_in6;
  static constexpr int Family = AF_INET6;
  static constexpr const EFI_GUID *Guid = &gEfiDns6ProtocolGuid;
  static constexpr UINT32 BindingSignature = SIGNATURE_32('h', 'd', '6', 'n');
  static constexpr UINT32 ChildSignature = SIGNATURE_32('h', 'd', '6', 'd');
  static constexpr const char *ChildFault =
      "a DNS6 call on a protocol that is not a host DNS6 child's";
  static constexpr const char *BindingFault = "a DNS6 service binding call on another protocol";
  // The count field has another name here than in the DNS4 configuration, which is why shared code
  // goes through this accessor.
  static UINTN ServerCount(const Config &Given) { return Given.DnsServerCount; }
  static Address *Servers(const Config &Given) { return Given.DnsServerList; }
  static void ForgetServers(Config *Kept) {
    Kept->DnsServerList = nullptr;
    Kept->DnsServerCount = 0;
  }
  static void *InAddress(Socket *Into) { return &Into->sin6_addr; }
  static void SetPort(Socket *Into, UINT16 Port) { Into->sin6_port = htons(Port); }
};

// The state of one installed protocol instance and its two ways to look up a name: AskHost and
// AskServers. Both fill a plain vector; HostNameToIp then moves the result into pool memory for
// the caller.
template <int Version>
struct DnsService<Version>::Child {
  using Facts = DnsFacts<Version>;
  using Address = typename Facts::Address;
  // Must stay the first member, as Of casts the caller's protocol pointer to a Child pointer.
  typename Facts::Protocol Protocol;
  UINT32 Signature;
  DnsService *Owner;
  EFI_HANDLE Handle = nullptr;
  // Gates the lookups and the mode data. Configure sets it last, and a null configuration clears
  // it.
  bool Configured = false;
  // The caller's settings without their server list, which lives in Servers. Its retry values are
  // the fallback for tokens that name none.
  typename Facts::Config Config = {};
  std::vector<Address> Servers;

  // Turns a failed allocation into null, so callers test the pointer. Blocks that reach the caller
  // in a result are the caller's to free.
  VOID *Pool(UINTN Size) {
    VOID *Block = nullptr;
    return EFI_ERROR(Owner->Platform_.Memory.AllocatePool(EfiBootServicesData, Size, &Block))
               ? nullptr
               : Block;
  }
  // The host's resolver.
  [[nodiscard]] EFI_STATUS AskHost(const std::string &Name, std::vector<Address> *Addresses) {
    addrinfo Hints = {};
    Hints.ai_family = Facts::Family;
    // Without a socket type, getaddrinfo lists an address once for each type it supports. The
    // family hint keeps out addresses that would not fit Address.
    Hints.ai_socktype = SOCK_STREAM;
    addrinfo *Found = nullptr;
    if (getaddrinfo(Name.c_str(), nullptr, &Hints, &Found) != 0 || Found == nullptr) {
      return EFI_NOT_FOUND;
    }
    for (const addrinfo *Entry = Found; Entry != nullptr; Entry = Entry->ai_next) {
      Address Each;
      // Copied because InAddress takes a pointer to a writable socket address, while the list is
      // read as const here.
      auto Socket = *reinterpret_cast<const typename Facts::Socket *>(Entry->ai_addr);
      std::memcpy(Each.Addr, Facts::InAddress(&Socket), sizeof(Each.Addr));
      // Keeps the first of equal addresses and with it the resolver's order: A, B, A becomes A, B.
      if (std::none_of(Addresses->begin(), Addresses->end(), [&](const Address &Seen) {
            return std::memcmp(Seen.Addr, Each.Addr, sizeof(Each.Addr)) == 0;
          })) {
        Addresses->push_back(Each);
      }
    }
    // The addresses have been copied by now, so nothing in Addresses refers to the list being
    // freed.
    freeaddrinfo(Found);
    return EFI_SUCCESS;
  }
  // The child's own name servers, asked from the host, with the token's or the
  // configuration's retries.
  [[nodiscard]] EFI_STATUS AskServers(const std::string &Name, const typename Facts::Token *Token,
                                      std::vector<Address> *Addresses) {
    DnsQuestion Question;
    Question.Name = Name;
    Question.Ipv6 = Version == 6;
    for (const Address &Server : Servers) {
      // Large enough for either family and zeroed, so the fields not set here stay zero. The same
      // storage type lets DnsQuestion hold servers of both versions.
      sockaddr_storage Storage = {};
      auto *Socket = reinterpret_cast<typename Facts::Socket *>(&Storage);
      Storage.ss_family = Facts::Family;
      Facts::SetPort(Socket, kDnsPort);
      std::memcpy(Facts::InAddress(Socket), Server.Addr, sizeof(Server.Addr));
      Question.Servers.push_back(Storage);
    }
    // Zero in the token means that it sets no value, so the configuration's applies. A token
    // therefore cannot ask for zero retries if the configuration has some.
    UINT32 Retries = Token->RetryCount != 0 ? Token->RetryCount : Config.RetryCount;
    UINT32 Interval = Token->RetryInterval != 0 ? Token->RetryInterval : Config.RetryInterval;
    // The first attempt is not a retry: a RetryCount of 2 makes three tries.
    Question.Tries = 1 + Retries;
    // If neither gives an interval, WaitSeconds keeps the value DnsQuestion starts with.
    if (Interval != 0) {
      Question.WaitSeconds = Interval;
    }
    std::vector<std::vector<UINT8>> Found;
    EFI_STATUS Status = AskNameServers(Question, &Found);
    // Each answer has to be at least as long as an address of this version, 4 or 16 bytes, because
    // the copy takes that many without looking at the size.
    for (const auto &Bytes : Found) {
      Address Each;
      std::memcpy(Each.Addr, Bytes.data(), sizeof(Each.Addr));
      Addresses->push_back(Each);
    }
    return Status;
  }
  // The status is written before the signal, as the waiter may read the token the moment its event
  // fires. For the same reason callers set RspData before they come here.
  void Complete(typename Facts::Token *Token, EFI_STATUS Status) {
    Token->Status = Status;
    (void)Owner->Platform_.Events.SignalEvent(Token->Event);
  }
};

// The functions behind the protocol's pointers. A lookup checks its arguments, then the child's
// state, does the whole work within the call and finishes the token. Bad arguments, an
// unconfigured child and lack of memory are returned directly with the event unsignalled; a lookup
// that finds nothing is reported through the token, and the call itself returns success.
template <int Version>
struct DnsThunks {
  using Child = typename DnsService<Version>::Child;
  using Facts = DnsFacts<Version>;
  using Protocol = typename Facts::Protocol;
  using Token = typename Facts::Token;
  using Address = typename Facts::Address;

  // Reads the signature through This, so a null pointer has to be refused before the call.
  static Child &Of(Protocol *This) {
    auto *Record = reinterpret_cast<Child *>(This);
    if (Record->Signature != Facts::ChildSignature) {
      dxe::PlatformFault(Facts::ChildFault);
    }
    return *Record;
  }

  static EFI_STATUS EFIAPI GetModeData(Protocol *This, typename Facts::Mode *Mode) {
    if (This == nullptr || Mode == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    if (!Self.Configured) {
      return EFI_NOT_STARTED;
    }
    *Mode = {};
    // The list pointer and count inside this copy are empty, as Configure cleared them. The
    // servers are reported through the Mode fields below.
    Mode->DnsConfigData = Self.Config;
    Mode->DnsServerCount = static_cast<UINT32>(Self.Servers.size());
    if (!Self.Servers.empty()) {
      // The caller gets a list of its own in pool memory, so a later Configure does not change it.
      // With no servers the pointer stays null and the count zero.
      Mode->DnsServerList =
          static_cast<Address *>(Self.Pool(Self.Servers.size() * sizeof(Address)));
      if (Mode->DnsServerList == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      std::copy(Self.Servers.begin(), Self.Servers.end(), Mode->DnsServerList);
    }
    return EFI_SUCCESS;
  }

  // Replaces the whole configuration or, given null, resets the child. Calling it again on a
  // configured child is allowed and simply overwrites the old settings.
  static EFI_STATUS EFIAPI Configure(Protocol *This, typename Facts::Config *Config) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    if (Config == nullptr) {
      // Config keeps its old contents, but they are not read again until a new configuration
      // replaces them.
      Self.Configured = false;
      Self.Servers.clear();
      return EFI_SUCCESS;
    }
    UINTN Count = Facts::ServerCount(*Config);
    Address *List = Facts::Servers(*Config);
    // Accepts 17 (UDP), 6 (TCP) and 0. The checks come before any change, so a refused
    // configuration leaves the earlier one in force.
    if ((Count != 0 && List == nullptr) ||
        (Config->Protocol != 17 && Config->Protocol != 6 && Config->Protocol != 0)) {
      return EFI_INVALID_PARAMETER;
    }
    // The servers are kept for GetModeData, and asked on a TAP link.
    Self.Servers.assign(List, List + Count);
    Self.Config = *Config;
    // The struct copy took over the caller's list pointer. It is cleared because that memory may
    // be gone after the call; Servers has the addresses.
    Facts::ForgetServers(&Self.Config);
    Self.Configured = true;
    return EFI_SUCCESS;
  }

  // The lookup runs to its end before this returns, so the event has already been signalled when
  // the caller sees success.
  [[nodiscard]] static EFI_STATUS EFIAPI HostNameToIp(Protocol *This, CHAR16 *HostName,
                                                      Token *Token) {
    if (This == nullptr || HostName == nullptr || Token == nullptr || Token->Event == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    if (!Self.Configured) {
      return EFI_NOT_STARTED;
    }
    std::string Name;
    // Takes only characters from 0x21 to 0x7F, which the cast to char keeps unchanged. The length
    // is tested before each append, so 255 characters pass and the 256th is refused.
    for (const CHAR16 *Cursor = HostName; *Cursor != u'\0'; Cursor++) {
      if (*Cursor >= 0x80 || *Cursor <= 0x20 || Name.size() >= kLongestName) {
        return EFI_INVALID_PARAMETER;
      }
      Name.push_back(static_cast<char>(*Cursor));
    }
    if (Name.empty()) {
      return EFI_INVALID_PARAMETER;
    }
    std::vector<Address> Addresses;
    // A child without servers falls back to the host's resolver even if the service is set to ask
    // servers. The token's retry values matter only on the other path.
    EFI_STATUS Found = Self.Servers.empty() || Self.Owner->Kind_ == DnsNameServers::HostResolver
                           ? Self.AskHost(Name, &Addresses)
                           : Self.AskServers(Name, Token, &Addresses);
    if (EFI_ERROR(Found)) {
      // Cleared so that a caller looking at the response after a failure does not follow a stale
      // pointer.
      Token->RspData.H2AData = nullptr;
      Self.Complete(Token, Found);
      return EFI_SUCCESS;
    }
    using HostToAddr = typename Facts::HostToAddr;
    // Two separate blocks, the record and the address list it points to. On success both pass to
    // the caller.
    auto *Data = static_cast<HostToAddr *>(Self.Pool(sizeof(HostToAddr)));
    auto *List = static_cast<Address *>(Self.Pool(Addresses.size() * sizeof(Address)));
    if (Data == nullptr || List == nullptr) {
      (void)Self.Owner->Platform_.Memory.FreePool(Data);
      (void)Self.Owner->Platform_.Memory.FreePool(List);
      // The token has not been completed on this path: the caller learns of the failure from the
      // return value and must not wait for the event.
      return EFI_OUT_OF_RESOURCES;
    }
    std::copy(Addresses.begin(), Addresses.end(), List);
    Data->IpCount = static_cast<UINT32>(Addresses.size());
    Data->IpList = List;
    Token->RspData.H2AData = Data;
    Self.Complete(Token, EFI_SUCCESS);
    return EFI_SUCCESS;
  }

  // The reverse lookup goes to the host's resolver whatever the service's kind; the child's
  // servers and the token's retry values play no part.
  [[nodiscard]] static EFI_STATUS EFIAPI IpToHostName(Protocol *This, Address IpAddress,
                                                      Token *Token) {
    if (This == nullptr || Token == nullptr || Token->Event == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of(This);
    if (!Self.Configured) {
      return EFI_NOT_STARTED;
    }
    typename Facts::Socket Socket = {};
    // The family field has a different name in each socket type but is reached through the common
    // sockaddr in both.
    reinterpret_cast<sockaddr *>(&Socket)->sa_family = Facts::Family;
    std::memcpy(Facts::InAddress(&Socket), IpAddress.Addr, sizeof(IpAddress.Addr));
    char Name[NI_MAXHOST] = {};
    // NI_NAMEREQD makes an address without a name an error; otherwise getnameinfo would return the
    // address itself as text and it would pass for a host name.
    if (getnameinfo(reinterpret_cast<sockaddr *>(&Socket), sizeof(Socket), Name, sizeof(Name),
                    nullptr, 0, NI_NAMEREQD) != 0) {
      Token->RspData.A2HData = nullptr;
      Self.Complete(Token, EFI_NOT_FOUND);
      return EFI_SUCCESS;
    }
    size_t Length = std::strlen(Name);
    using AddrToHost = typename Facts::AddrToHost;
    auto *Data = static_cast<AddrToHost *>(Self.Pool(sizeof(AddrToHost)));
    // One more than the length, for the terminator: "ns1" takes 4 characters, 8 bytes.
    auto *Text = static_cast<CHAR16 *>(Self.Pool((Length + 1) * sizeof(CHAR16)));
    if (Data == nullptr || Text == nullptr) {
      (void)Self.Owner->Platform_.Memory.FreePool(Data);
      (void)Self.Owner->Platform_.Memory.FreePool(Text);
      return EFI_OUT_OF_RESOURCES;
    }
    // Runs up to and including Length, so the terminating zero is copied by the loop as well.
    for (size_t Index = 0; Index <= Length; Index++) {
      // A plain char may be signed: the byte 0xE9 would widen to 0xFFE9 without the cast, and
      // gives 0x00E9 with it.
      Text[Index] = static_cast<unsigned char>(Name[Index]);
    }
    Data->HostName = Text;
    Token->RspData.A2HData = Data;
    Self.Complete(Token, EFI_SUCCESS);
    return EFI_SUCCESS;
  }

  [[nodiscard]] static EFI_STATUS EFIAPI GeneralLookUp(Protocol *This, CHAR8 *, UINT16, UINT16,
                                                       Token *) {
    return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI UpdateDnsCache(Protocol *This, BOOLEAN, BOOLEAN,
                                                        typename Facts::CacheEntry) {
    return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
  // No lookup is ever left in progress between calls, so there is nothing to drive on and only the
  // child's state is reported.
  static EFI_STATUS EFIAPI Poll(Protocol *This) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return Of(This).Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
  }
  // Every token has completed by the time its call returned: none is left to cancel.
  static EFI_STATUS EFIAPI Cancel(Protocol *This, Token *) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return Of(This).Configured ? EFI_NOT_FOUND : EFI_NOT_STARTED;
  }
};

// Kind applies to all children of the service. Binding_ keeps this for From, which ties the
// service to its address.
template <int Version>
DnsService<Version>::DnsService(dxe::Platform &Platform, DnsNameServers Kind)
    : Platform_(Platform),
      Kind_(Kind),
      Binding_{{CreateChild, DestroyChild}, DnsFacts<Version>::BindingSignature, this} {}

template <int Version>
DnsService<Version>::~DnsService() {
  // Withdraws the interfaces while the Child objects still exist; Children_ frees them after this
  // body has run.
  for (auto &Instance : Children_) {
    (void)Platform_.Handles.UninstallProtocolInterface(Instance->Handle, DnsFacts<Version>::Guid,
                                                       &Instance->Protocol);
  }
  Binding_.Signature = 0;
}

// Takes the binding protocol back to its service. This must not be null, which both callers check
// first.
template <int Version>
DnsService<Version> &DnsService<Version>::From(EFI_SERVICE_BINDING_PROTOCOL *This) {
  auto *Record = reinterpret_cast<BindingInstance *>(This);
  if (Record->Signature != DnsFacts<Version>::BindingSignature) {
    dxe::PlatformFault(DnsFacts<Version>::BindingFault);
  }
  return *Record->Owner;
}

template <int Version>
EFI_STATUS EFIAPI DnsService<Version>::CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                   EFI_HANDLE *ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  DnsService &Self = From(This);
  auto Instance = std::make_unique<Child>();
  using T = DnsThunks<Version>;
  Instance->Protocol = {T::GetModeData,   T::Configure,      T::HostNameToIp, T::IpToHostName,
                        T::GeneralLookUp, T::UpdateDnsCache, T::Poll,         T::Cancel};
  // Signature and owner must be in place before the install publishes the protocol, because Of and
  // the lookups depend on them.
  Instance->Signature = DnsFacts<Version>::ChildSignature;
  Instance->Owner = &Self;
  EFI_STATUS Status = Self.Platform_.Handles.InstallProtocolInterface(
      ChildHandle, DnsFacts<Version>::Guid, EFI_NATIVE_INTERFACE, &Instance->Protocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Instance->Handle = *ChildHandle;
  // Ownership passes to the service only after a successful install. The child itself does not
  // move, so the installed pointer stays valid.
  Self.Children_.push_back(std::move(Instance));
  return EFI_SUCCESS;
}

template <int Version>
EFI_STATUS EFIAPI DnsService<Version>::DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                    EFI_HANDLE ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  DnsService &Self = From(This);
  // Finds the child by handle among this service's own, so a handle from another service gets
  // EFI_UNSUPPORTED.
  auto Found = std::find_if(Self.Children_.begin(), Self.Children_.end(),
                            [&](const auto &Instance) { return Instance->Handle == ChildHandle; });
  if (Found == Self.Children_.end()) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = Self.Platform_.Handles.UninstallProtocolInterface(
      ChildHandle, DnsFacts<Version>::Guid, &(*Found)->Protocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Frees the child, and so comes after the uninstall; if that fails, the child stays in the list
  // and usable.
  Self.Children_.erase(Found);
  return EFI_SUCCESS;
}

// The member definitions are in this source file, so other files can link only to the versions
// instantiated here. Another version would need its DnsFacts as well as a line here.
template class DnsService<4>;
template class DnsService<6>;

}  // namespace kest::net
