// The page tests' session.
#include "tests/network/ipv4/Ip4Config2PageSession.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Protocol/DevicePath.h"
#include "Protocol/HiiDatabase.h"
#include "Protocol/HiiString.h"

namespace kest::hii::test {

namespace {

// Serves two purposes: Hii() filters the package lists by it, and Header() writes it as the GUID=
// field. Both depend on it matching the page's form set.
constexpr EFI_GUID kFormSetGuid = {
    0x9B942747, 0x154E, 0x4D29, {0xA4, 0x36, 0xBF, 0x71, 0x00, 0xC8, 0xB5, 0x3B}};
// The GUID of the vendor node that the page's device path adds below the NIC's. PageHandle() tells
// the page from other configuration access handles by it.
constexpr EFI_GUID kVendorGuid = {
    0x9FB1A1F3, 0x3B71, 0x4324, {0xB3, 0x9A, 0x74, 0x5C, 0xBB, 0x01, 0x5F, 0xFF}};
constexpr char16_t kStoreName[] = u"IP4_CONFIG2_IFR_NVDATA";

// Copies a whole device path by walking its nodes, the End node included, so callers that compare
// prefixes must leave off the last 4 bytes.
std::vector<UINT8> PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const auto *At = reinterpret_cast<const UINT8 *>(Path);
  size_t Size = 0;
  for (;;) {
    // A node's length is little-endian in its third and fourth bytes and counts the 4-byte header:
    // 0x14 0x00 is a 20-byte node.
    size_t Length = At[Size + 2] | At[Size + 3] << 8;
    bool End = At[Size] == END_DEVICE_PATH_TYPE && At[Size + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    Size += Length;
    // A length below 4 cannot hold a node header, and a length of 0 would keep the walk on the
    // same node forever.
    if (End || Length < 4) break;
  }
  return std::vector<UINT8>(At, At + Size);
}

// Bad text is only reported on stderr; the caller still gets an address and goes on with it.
EFI_IPv4_ADDRESS Parse(const char *Text) {
  EFI_IPv4_ADDRESS Address = {};
  if (inet_pton(AF_INET, Text, Address.Addr) != 1) {
    std::fprintf(stderr, "not an address: %s\n", Text);
  }
  return Address;
}

// Gives nullptr both for a null handle and for a handle without the protocol, so the result of a
// failed PageHandle() can be passed straight in.
template <typename T>
T *Protocol(dxe::Platform &Host, EFI_HANDLE Handle, const EFI_GUID &Guid) {
  VOID *Interface = nullptr;
  if (Handle == nullptr || EFI_ERROR(Host.BootServices()->HandleProtocol(
                               Handle, const_cast<EFI_GUID *>(&Guid), &Interface))) {
    return nullptr;
  }
  return static_cast<T *>(Interface);
}

}  // namespace

std::string DottedText(const UINT8 *Address) {
  char Text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, Address, Text, sizeof(Text));
  return Text;
}

// Members go in reverse order of declaration, so Network_ is destroyed before Session_, which
// holds the host it was built on.
Ip4PageSession::~Ip4PageSession() = default;

// The order matters: Host() comes from the opened session, the network is built on that host, and
// the driver needs the NIC to connect to. The other methods count on this having succeeded.
bool Ip4PageSession::Start(const std::string &Net) {
  if (EFI_ERROR(Session_.Open())) {
    Error = "the browser session did not open";
    return false;
  }
  Network_.emplace(Host());
  Nic_ = Network_->AddNic(Net, &Error);
  if (Nic_ == nullptr) {
    return false;
  }
  if (EFI_ERROR(Host().Images.LoadFile(KEST_IPV4_STACK_DRIVER, dxe::ImageServices::Kind::Driver,
                                       &Driver_, &Error)) ||
      EFI_ERROR(Host().Images.StartImage(Driver_, nullptr, nullptr))) {
    Error = "Ipv4StackDriver did not start: " + Error;
    return false;
  }
  EFI_HANDLE Drivers[] = {Driver_, nullptr};
  // Connecting can succeed without telling which driver bound, so finding the configuration 2
  // protocol on the NIC is the proof that this one did.
  if (EFI_ERROR(Host().Handles.ConnectController(Nic_, Drivers, nullptr, FALSE)) ||
      Config2() == nullptr) {
    Error = "Ipv4StackDriver did not start on the NIC";
    return false;
  }
  return true;
}

// Connects to the current Nic_, which Use() may have changed. Driver_ stays the IPv4 driver, and
// Image is written only on success.
bool Ip4PageSession::StartDriver(const std::string &Path, EFI_HANDLE *Image) {
  EFI_HANDLE Driver = nullptr;
  if (EFI_ERROR(Host().Images.LoadFile(Path, dxe::ImageServices::Kind::Driver, &Driver, &Error)) ||
      EFI_ERROR(Host().Images.StartImage(Driver, nullptr, nullptr))) {
    Error = Path + " did not start: " + Error;
    return false;
  }
  EFI_HANDLE Drivers[] = {Driver, nullptr};
  if (EFI_ERROR(Host().Handles.ConnectController(Nic_, Drivers, nullptr, FALSE))) {
    Error = Path + " did not start on the NIC";
    return false;
  }
  if (Image != nullptr) *Image = Driver;
  return true;
}

bool Ip4PageSession::Restart() {
  EFI_IP4_CONFIG2_PROTOCOL *Config = Config2();
  EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyDhcp;
  if (EFI_ERROR(Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy))) {
    Error = "the DHCP policy was refused";
    return false;
  }
  // The policy change clears the static items.
  Policy = Ip4Config2PolicyStatic;
  if (EFI_ERROR(Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy))) {
    Error = "the static policy was refused";
    return false;
  }
  return true;
}

// Looked up afresh on each call, so that it follows Use() to another NIC.
EFI_IP4_CONFIG2_PROTOCOL *Ip4PageSession::Config2() {
  return Protocol<EFI_IP4_CONFIG2_PROTOCOL>(Host(), Nic_, gEfiIp4Config2ProtocolGuid);
}

void Ip4PageSession::SetStatic(const char *Address, const char *Mask, const char *Gateway) {
  EFI_IP4_CONFIG2_PROTOCOL *Config = Config2();
  // The policy goes first because a manual address and gateway are accepted only under the static
  // policy.
  EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyStatic;
  (void)Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {Parse(Address), Parse(Mask)};
  if (EFI_ERROR(
          Config->SetData(Config, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual))) {
    std::fprintf(stderr, "the address %s was refused\n", Address);
  }
  // Without a gateway the call passes size 0 and no data, which clears the list, so a router left
  // by an earlier SetStatic() does not survive.
  EFI_IPv4_ADDRESS Router = Gateway != nullptr ? Parse(Gateway) : EFI_IPv4_ADDRESS{};
  if (EFI_ERROR(Config->SetData(Config, Ip4Config2DataTypeGateway,
                                Gateway != nullptr ? sizeof(Router) : 0,
                                Gateway != nullptr ? &Router : nullptr))) {
    std::fprintf(stderr, "the gateway was refused\n");
  }
}

// Replaces the whole list in one call, 4 bytes a server: two servers are 8 bytes. The static
// policy must already be set.
void Ip4PageSession::SetDns(const std::vector<std::string> &Servers) {
  std::vector<EFI_IPv4_ADDRESS> List;
  for (const std::string &Server : Servers) List.push_back(Parse(Server.c_str()));
  EFI_IP4_CONFIG2_PROTOCOL *Config = Config2();
  if (EFI_ERROR(Config->SetData(Config, Ip4Config2DataTypeDnsServer,
                                List.size() * sizeof(EFI_IPv4_ADDRESS), List.data()))) {
    std::fprintf(stderr, "the DNS servers were refused\n");
  }
}

void Ip4PageSession::SetDhcp() {
  EFI_IP4_CONFIG2_PROTOCOL *Config = Config2();
  EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyDhcp;
  (void)Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
  // The lease arrives only while the platform's events run, which RunUntil() sees to. After its
  // default limit the failure is printed and the test goes on.
  if (!RunUntil([&] { return Address() != "0.0.0.0"; })) {
    std::fprintf(stderr, "no DHCP lease\n");
  }
}

std::vector<UINT8> Ip4PageSession::Item(EFI_IP4_CONFIG2_DATA_TYPE Type) {
  EFI_IP4_CONFIG2_PROTOCOL *Config = Config2();
  UINTN Size = 0;
  // The call with size 0 only asks for the length. Any answer but "buffer too small" means there
  // is nothing to read, so an unset item comes back empty.
  if (Config->GetData(Config, Type, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return {};
  }
  std::vector<UINT8> Data(Size);
  if (EFI_ERROR(Config->GetData(Config, Type, &Size, Data.data()))) {
    return {};
  }
  return Data;
}

std::string Ip4PageSession::Address() {
  std::vector<UINT8> Info = Item(Ip4Config2DataTypeInterfaceInfo);
  if (Info.size() < sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO)) return "?";
  return DottedText(
      reinterpret_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(Info.data())->StationAddress.Addr);
}

std::vector<std::string> Ip4PageSession::Gateways() {
  std::vector<UINT8> Data = Item(Ip4Config2DataTypeGateway);
  std::vector<std::string> List;
  // The item is a packed array of 4-byte addresses: 8 bytes give entries at 0 and 4, and an
  // incomplete tail would be left out.
  for (size_t At = 0; At + 4 <= Data.size(); At += 4) List.push_back(DottedText(&Data[At]));
  return List;
}

std::vector<std::string> Ip4PageSession::Dns() {
  std::vector<UINT8> Data = Item(Ip4Config2DataTypeDnsServer);
  std::vector<std::string> List;
  for (size_t At = 0; At + 4 <= Data.size(); At += 4) List.push_back(DottedText(&Data[At]));
  return List;
}

// Finds the page by its device path: among the handles with configuration access, the one whose
// path is the current NIC's plus the vendor node. Returns nullptr when there is none.
EFI_HANDLE Ip4PageSession::PageHandle() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_HANDLE Found = nullptr;
  if (EFI_ERROR(Host().BootServices()->LocateHandleBuffer(
          ByProtocol, const_cast<EFI_GUID *>(&gEfiHiiConfigAccessProtocolGuid), nullptr, &Count,
          &Handles))) {
    return nullptr;
  }
  std::vector<UINT8> Nic = NicPath();
  for (UINTN Index = 0; Index < Count; Index++) {
    auto *Path =
        Protocol<EFI_DEVICE_PATH_PROTOCOL>(Host(), Handles[Index], gEfiDevicePathProtocolGuid);
    if (Path == nullptr) continue;
    std::vector<UINT8> Bytes = PathBytes(Path);
    // The vendor node takes 20 bytes, a 4-byte header and a 16-byte GUID, and stands where the
    // NIC's End node was. For a 40-byte NIC path the page's has 60: bytes 0 to 35 are equal, the
    // header is at 36 and the GUID at 40. The size test comes first to keep both comparisons
    // within the buffer.
    if (Bytes.size() == Nic.size() + 20 &&
        std::memcmp(Bytes.data(), Nic.data(), Nic.size() - 4) == 0 &&
        std::memcmp(&Bytes[Nic.size()], &kVendorGuid, sizeof(EFI_GUID)) == 0) {
      Found = Handles[Index];
    }
  }
  (void)Host().BootServices()->FreePool(Handles);
  return Found;
}

EFI_HII_HANDLE Ip4PageSession::Hii() {
  // The page's list is the one registered for its child handle.
  EFI_HANDLE Page = PageHandle();
  EFI_HII_DATABASE_PROTOCOL *Db = nullptr;
  (void)Host().BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&gEfiHiiDatabaseProtocolGuid),
                                              nullptr, (VOID **)&Db);
  // Lists of several NICs' pages can share the form set GUID, so the handle each was registered
  // for decides.
  for (EFI_HII_HANDLE Handle : PackageListsOf(Host(), kFormSetGuid)) {
    EFI_HANDLE Driver = nullptr;
    if (Db != nullptr && !EFI_ERROR(Db->GetPackageListHandle(Db, Handle, &Driver)) &&
        Driver == Page) {
      return Handle;
    }
  }
  return nullptr;
}

EFI_HII_CONFIG_ACCESS_PROTOCOL *Ip4PageSession::Access() {
  return Protocol<EFI_HII_CONFIG_ACCESS_PROTOCOL>(Host(), PageHandle(),
                                                  gEfiHiiConfigAccessProtocolGuid);
}

std::vector<UINT8> Ip4PageSession::PagePath() {
  auto *Path = Protocol<EFI_DEVICE_PATH_PROTOCOL>(Host(), PageHandle(), gEfiDevicePathProtocolGuid);
  return Path == nullptr ? std::vector<UINT8>{} : PathBytes(Path);
}

std::vector<UINT8> Ip4PageSession::NicPath() {
  auto *Path = Protocol<EFI_DEVICE_PATH_PROTOCOL>(Host(), Nic_, gEfiDevicePathProtocolGuid);
  return Path == nullptr ? std::vector<UINT8>{} : PathBytes(Path);
}

// Builds the header that configuration routing matches a store by. The GUID is written in memory
// order, so it starts "4727949b", not "9b942747".
std::u16string Ip4PageSession::Header() {
  char Hex[3];
  std::string Text = "GUID=";
  const auto *Guid = reinterpret_cast<const UINT8 *>(&kFormSetGuid);
  for (size_t Index = 0; Index < sizeof(EFI_GUID); Index++) {
    std::snprintf(Hex, sizeof(Hex), "%02x", Guid[Index]);
    Text += Hex;
  }
  Text += "&NAME=";
  // Each character of the name becomes four hex digits: "IP4" is "004900500034".
  for (const char16_t *C = kStoreName; *C != 0; C++) {
    char Four[5];
    std::snprintf(Four, sizeof(Four), "%04x", unsigned(*C));
    Text += Four;
  }
  Text += "&PATH=";
  for (UINT8 Byte : PagePath()) {
    std::snprintf(Hex, sizeof(Hex), "%02x", Byte);
    Text += Hex;
  }
  return std::u16string(Text.begin(), Text.end());
}

std::u16string Ip4PageSession::String(EFI_STRING_ID Id) {
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  (void)Host().BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&gEfiHiiStringProtocolGuid),
                                              nullptr, (VOID **)&Strings);
  CHAR16 Text[256] = {};
  // The size is in bytes, 512 here; a string of more than 255 characters does not fit with its
  // terminator and yields "?".
  UINTN Size = sizeof(Text);
  if (Strings == nullptr ||
      EFI_ERROR(Strings->GetString(Strings, "en-US", Hii(), Id, Text, &Size, nullptr))) {
    return u"?";
  }
  return Text;
}

EFI_HII_CONFIG_ROUTING_PROTOCOL *Ip4PageSession::Routing() {
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Router = nullptr;
  (void)Host().BootServices()->LocateProtocol(
      const_cast<EFI_GUID *>(&gEfiHiiConfigRoutingProtocolGuid), nullptr, (VOID **)&Router);
  return Router;
}

// For pool buffers the protocols hand to the caller, such as the results of ExtractConfig.
void Ip4PageSession::Free(VOID *Buffer) { (void)Host().BootServices()->FreePool(Buffer); }

// Runs the platform on the calling thread. Done is tested before the limit, so a condition that
// already holds succeeds at once; Limit counts real time, not virtual.
bool Ip4PageSession::RunUntil(const std::function<bool()> &Done, std::chrono::milliseconds Limit) {
  auto Start = std::chrono::steady_clock::now();
  // Targets are computed from this fixed base in 100 ns units, so 1 ms of real time is 10,000
  // units and rounding does not add up.
  uint64_t Base = Host().Time.Now();
  while (!Done()) {
    auto Elapsed = std::chrono::steady_clock::now() - Start;
    if (Elapsed > Limit) {
      return false;
    }
    // The virtual clock keeps up with the real one, so that real peers' time-outs and ours agree.
    uint64_t Target =
        Base +
        uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Elapsed).count() / 100);
    // The virtual clock has caught up, so the thread sleeps briefly instead of spinning while real
    // peers work.
    if (Target <= Host().Time.Now()) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    // At most one tick period per step, so after a delay the clock catches up in small moves and
    // Done is tested between them.
    Host().Events.Advance(
        std::min<uint64_t>(Target - Host().Time.Now(), dxe::EventServices::kTickPeriod));
  }
  return true;
}

// The command needs its own thread: std::system blocks, while a command such as ping waits for
// answers that the platform gives only while RunUntil() runs here.
int Ip4PageSession::RunBeside(const std::string &Command, std::chrono::milliseconds Limit) {
  // Holds -1 until the command ends. It is atomic because one thread writes it while the other
  // polls it.
  std::atomic<int> Result{-1};
  std::thread Peer([&] { Result = std::system(Command.c_str()); });
  RunUntil([&] { return Result.load() != -1; }, Limit);
  // The thread refers to Result and Command by reference, so it must end before this function
  // returns.
  Peer.join();
  return Result.load();
}

}  // namespace kest::hii::test
