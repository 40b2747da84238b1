// The root paths of DHCP offers and DHCPv6 replies as the driver's callbacks read them: what
// reaches the attempt, what refuses the offer, and that a refused one leaves the attempt alone.
// DHCPv4 packets are parsed by the platform's DHCP4 child; the DHCPv6 replies by a small parser
// of the test's own (the platform has no DHCPv6).
#include "network/iscsi/IScsiDhcp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "network/iscsi/IScsiMisc.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/network/iscsi/IScsiLoginMachine.h"

namespace {

using Bytes = std::vector<UINT8>;
using kest::test::IScsiLoginMachine;

// Earlier() puts this name into the record before the callback runs, so Check can tell from it
// whether a refused offer left the record untouched.
constexpr const char *kEarlierName = "iqn.2026-12.org.kest:earlier";

// What the record must hold after an accepted root path. Ip and Url exclude each other: Check
// takes an empty Ip to mean that the server is a host name and compares Url instead.
struct Expected {
  std::string Ip;  // dotted or IPv6 text; empty for a host name
  std::string Url;
  UINT16 Port;
  // Initializers shorter than eight bytes leave the rest zero, so {0, 4} stands for 00 04 00 00 00
  // 00 00 00, and {} for LUN 0.
  UINT8 Lun[8];
  std::string Name;
};

// One root path with its outcome. Target is read only when Status is a success, so refused cases
// leave it as {}.
struct Case {
  std::string RootPath;
  EFI_STATUS Status;
  Expected Target;
};

// Formats an address with the driver's own printer and narrows each CHAR16 to a char, which loses
// nothing because address text is ASCII. Ipv6 must match the way the address was stored, since the
// union itself does not tell.
std::string Text(EFI_IP_ADDRESS Ip, bool Ipv6) {
  CHAR16 Wide[ISCSI_IP_TEXT_LENGTH];
  IScsiIpToString(&Ip, Ipv6, Wide);
  std::string Out;
  for (const CHAR16 *Cursor = Wide; *Cursor != 0; Cursor++) {
    Out.push_back(static_cast<char>(*Cursor));
  }
  return Out;
}

// A record as it stands before DHCP answers: the defaults of slot 1, both DHCP flags set, and a
// target name and port that no case expects as its result. Check also counts on DnsMode being
// false here.
ISCSI_ATTEMPT_RECORD Earlier(UINT8 IpMode) {
  ISCSI_ATTEMPT_RECORD Attempt;
  IScsiDefaultAttempt(1, &Attempt);
  Attempt.IpMode = IpMode;
  Attempt.TargetInfoFromDhcp = TRUE;
  Attempt.InitiatorInfoFromDhcp = TRUE;
  std::strcpy(Attempt.TargetName, kEarlierName);
  // Differs from 3260, the port expected when a root path names none, so an untouched port cannot
  // pass for a filled-in default.
  Attempt.TargetPort = 1234;
  return Attempt;
}

// Compares the status first, then either the untouched fields or the filled ones. A wrong status
// ends only this call, because ASSERT_EQ returns from Check; the caller's loop goes on with its
// next case, and the trace names the root path that failed.
void Check(const Case &Each, const ISCSI_ATTEMPT_RECORD &Attempt, EFI_STATUS Status, bool Ipv6) {
  SCOPED_TRACE(Each.RootPath);
  ASSERT_EQ(Status, Each.Status);
  if (EFI_ERROR(Status)) {
    // A refused root path changes nothing of the attempt.
    EXPECT_STREQ(Attempt.TargetName, kEarlierName);
    // The unary plus makes a temporary of the value, so the assertion binds its reference to that
    // and not to the record's field.
    EXPECT_EQ(+Attempt.TargetPort, 1234);
    EXPECT_FALSE(Attempt.DnsMode);
    return;
  }
  // A literal address must leave DnsMode off and the URL empty; a host name must set DnsMode and
  // appear in TargetUrl, to be resolved later.
  if (!Each.Target.Ip.empty()) {
    EXPECT_FALSE(Attempt.DnsMode);
    EXPECT_EQ(Text(Attempt.TargetIp, Ipv6), Each.Target.Ip);
    EXPECT_STREQ(Attempt.TargetUrl, "");
  } else {
    EXPECT_TRUE(Attempt.DnsMode);
    EXPECT_EQ(std::string(Attempt.TargetUrl), Each.Target.Url);
  }
  EXPECT_EQ(+Attempt.TargetPort, Each.Target.Port);
  // All eight bytes are compared, so a short LUN must also leave the bytes after it zero.
  EXPECT_EQ(std::memcmp(Attempt.BootLun, Each.Target.Lun, 8), 0);
  EXPECT_EQ(std::string(Attempt.TargetName), Each.Target.Name);
}

// The cases both kinds of root path share once the server name is read.
std::vector<Case> CommonCases(const std::string &Server, const char *ServerText) {
  // The prefix has 20 characters, and 20 + 203 = 223, the longest name accepted. The refused case
  // below appends one more 'd' to reach 224.
  const std::string Name223 = "iqn.2004-01.example:" + std::string(203, 'd');
  // The fields after "iscsi:" are server, protocol, port, LUN and target name, parted by colons.
  // Empty protocol, port and LUN fields are allowed and give port 3260 and LUN 0, but server and
  // name must be there. "4752-3A4F" fills the LUN as 47 52 3A 4F and "4" as 00 04, while the five
  // digits of "12345" are too many for one group. A path that is not iSCSI, or has nothing after
  // the prefix, is EFI_NOT_FOUND rather than malformed.
  return {
      {"iscsi:" + Server + "::::iqn.2004-01.example:storage.disk1",
       EFI_SUCCESS,
       {ServerText, "", 3260, {}, "iqn.2004-01.example:storage.disk1"}},
      {"iscsi:" + Server + ":6:3261:4752-3A4F:iqn.2004-01.example:disk",
       EFI_SUCCESS,
       {ServerText, "", 3261, {0x47, 0x52, 0x3A, 0x4F}, "iqn.2004-01.example:disk"}},
      {"iscsi:storage.example::::iqn.2004-01.example:disk",
       EFI_SUCCESS,
       {"", "storage.example", 3260, {}, "iqn.2004-01.example:disk"}},
      // Names are lower-cased; the longest target name fits.
      {"iscsi:storage.example:::4:IQN.2004-01.Example:Disk",
       EFI_SUCCESS,
       {"", "storage.example", 3260, {0, 4}, "iqn.2004-01.example:disk"}},
      {"iscsi:" + Server + "::65535::" + Name223,
       EFI_SUCCESS,
       {ServerText, "", 65535, {}, Name223}},
      // Only TCP carries iSCSI.
      {"iscsi:" + Server + ":17:::iqn.2004-01.example:disk", EFI_INVALID_PARAMETER, {}},
      {"iscsi:" + Server + ":7:::iqn.2004-01.example:disk", EFI_INVALID_PARAMETER, {}},
      // A port must fit 16 bits and be a number.
      {"iscsi:" + Server + "::65536::iqn.2004-01.example:disk", EFI_INVALID_PARAMETER, {}},
      {"iscsi:" + Server + "::99999999999999999999::iqn.2004-01.example:disk",
       EFI_INVALID_PARAMETER,
       {}},
      {"iscsi:" + Server + "::32a0::iqn.2004-01.example:disk", EFI_INVALID_PARAMETER, {}},
      {"iscsi:" + Server + "::::" + Name223 + "d", EFI_INVALID_PARAMETER, {}},
      {"iscsi:" + Server + ":::12345:iqn.2004-01.example:disk", EFI_INVALID_PARAMETER, {}},
      {"iscsi:" + Server + "::::eui.02004567A425678D", EFI_PROTOCOL_ERROR, {}},
      {"iscsi:" + Server + "::::", EFI_INVALID_PARAMETER, {}},
      {"iscsi:" + Server + ":::iqn.2004-01.example", EFI_INVALID_PARAMETER, {}},
      {"iscsi:::::iqn.2004-01.example:disk", EFI_INVALID_PARAMETER, {}},
      {"iscsi:", EFI_NOT_FOUND, {}},
      {"nfs:" + Server + ":/export", EFI_NOT_FOUND, {}},
  };
}

// Runs the DHCPv4 callback against a real DHCP4 instance, because the callback is handed the
// protocol along with the raw packet to read. Offer builds the packet and Callback delivers it.
class Dhcp4Offers : public testing::Test {
 protected:
  void SetUp() override {
    EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
    ASSERT_EQ(
        gBS->HandleProtocol(Machine.Nic, &gEfiDhcp4ServiceBindingProtocolGuid, (VOID **)&Binding),
        EFI_SUCCESS);
    // Child is still null here, which asks the service binding to create a new handle; the DHCP4
    // protocol is then looked up on that handle.
    ASSERT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
    ASSERT_EQ(gBS->HandleProtocol(Child, &gEfiDhcp4ProtocolGuid, (VOID **)&Dhcp4), EFI_SUCCESS);
  }

  // An offer with the given options (code, data) after its message type.
  static Bytes Offer(const std::vector<std::pair<UINT8, std::string>> &Options) {
    // The fixed part of a DHCPv4 message is 236 bytes long; apart from the operation code set
    // next, zeros will do.
    Bytes Message(236, 0);
    Message[0] = 2;
    // The four-byte magic cookie must come before the options. Option 53 with length 1 and value 2
    // then marks the message as an offer.
    Message.insert(Message.end(), {0x63, 0x82, 0x53, 0x63, 53, 1, 2});
    for (const auto &[Code, Data] : Options) {
      // The length field is a single byte, so longer data would be announced with a wrapped
      // length. EXPECT is used because ASSERT cannot return from a function that yields a value.
      EXPECT_LE(Data.size(), 255u) << "longer than a DHCPv4 option";
      Message.push_back(Code);
      Message.push_back(static_cast<UINT8>(Data.size()));
      Message.insert(Message.end(), Data.begin(), Data.end());
    }
    Message.push_back(255);
    // EFI_DHCP4_PACKET begins with two 32-bit counts: Size covers the whole buffer, Length only
    // the message. Offer({}) has 236 + 7 + 1 = 244 message bytes, so Length is 244 and Size 252.
    Bytes Packet(8 + Message.size());
    UINT32 Size = static_cast<UINT32>(Packet.size());
    UINT32 Length = static_cast<UINT32>(Message.size());
    std::memcpy(Packet.data(), &Size, 4);
    std::memcpy(Packet.data() + 4, &Length, 4);
    std::copy(Message.begin(), Message.end(), Packet.begin() + 8);
    return Packet;
  }

  // Takes the packet by value, so the bytes behind the cast pointer live until the callback has
  // returned. The state is Dhcp4Selecting whatever the event, and the replacement packet the
  // callback may hand back is not looked at.
  EFI_STATUS Callback(ISCSI_ATTEMPT_RECORD *Attempt, Bytes Packet,
                      EFI_DHCP4_EVENT Event = Dhcp4RcvdOffer) {
    EFI_DHCP4_PACKET *NewPacket = nullptr;
    return IScsiDhcp4RootPathCallback(Dhcp4, Attempt, Dhcp4Selecting, Event,
                                      reinterpret_cast<EFI_DHCP4_PACKET *>(Packet.data()),
                                      &NewPacket);
  }

  IScsiLoginMachine Machine;
  EFI_HANDLE Child = nullptr;
  EFI_DHCP4_PROTOCOL *Dhcp4 = nullptr;
};

// Each case runs once for a received offer and once for the selected one, since both events must
// read the root path with the same result.
TEST_F(Dhcp4Offers, RootPathsFillTheTargetOrRefuseTheOffer) {
  std::vector<Case> Cases = CommonCases("192.168.1.10", "192.168.1.10");
  // A server name that begins with a digit is an address; the attempt's IP mode reads it.
  Cases.push_back({"iscsi:192.168.1.300::::iqn.2004-01.example:disk", EFI_INVALID_PARAMETER, {}});
  // A bracketed IPv6 address is refused here because the attempt runs over IPv4; the DHCPv6 test
  // accepts the same text.
  Cases.push_back({"iscsi:[2001:db8::5]::::iqn.2004-01.example:disk", EFI_INVALID_PARAMETER, {}});
  for (const Case &Each : Cases) {
    for (EFI_DHCP4_EVENT Event : {Dhcp4RcvdOffer, Dhcp4SelectOffer}) {
      // A fresh record for every round: after an accepted case the earlier name and port are gone,
      // and the next refusal could not be checked.
      ISCSI_ATTEMPT_RECORD Attempt = Earlier(IP_MODE_IP4);
      EFI_STATUS Status = Callback(&Attempt, Offer({{17, Each.RootPath}}), Event);
      Check(Each, Attempt, Status, false);
    }
  }
}

TEST_F(Dhcp4Offers, AnOfferWithoutARootPathIsNotTaken) {
  // One record serves the whole test. Autoconfiguration leaves the IP version to
  // AutoConfigureMode, which is set to IPv4 as if that protocol were the one running.
  ISCSI_ATTEMPT_RECORD Attempt = Earlier(IP_MODE_AUTOCONFIG);
  Attempt.AutoConfigureMode = IP_MODE_AUTOCONFIG_IP4;
  // The path text is only the trace label here; the packet below carries option 3 and no option
  // 17.
  Case NoRootPath = {"(none)", EFI_NOT_READY, {}};
  // Check takes the record by reference, so it sees what the callback left there even though both
  // appear in the same argument list.
  Check(NoRootPath, Attempt, Callback(&Attempt, Offer({{3, "\x0A\x00\x00\x01"}})), false);
  // Other events of the exchange are not the callback's business.
  for (EFI_DHCP4_EVENT Event : {Dhcp4SendDiscover, Dhcp4SendRequest, Dhcp4RcvdAck}) {
    EXPECT_EQ(Callback(&Attempt, Offer({}), Event), EFI_SUCCESS);
  }
  // Autoconfiguration over IPv4 reads the address as IPv4.
  Case Good = {"iscsi:10.0.0.7::::iqn.2004-01.example:disk",
               EFI_SUCCESS,
               {"10.0.0.7", "", 3260, {}, "iqn.2004-01.example:disk"}};
  // Uses the record that the refused offer and the ignored events have passed through, so those
  // must not have spoiled it for a good offer.
  Check(Good, Attempt, Callback(&Attempt, Offer({{17, Good.RootPath}})), false);
}

// DHCPv6 options as the platform's DHCP6 would hand them over: code and length big-endian.
Bytes Dhcp6Reply(const std::vector<std::pair<UINT16, std::string>> &Options) {
  Bytes Message = {7, 0x12, 0x34, 0x56};  // a reply
  for (const auto &[Code, Data] : Options) {
    // DHCPv6 codes and lengths take two bytes each, high byte first: 300 bytes of option 59 start
    // with 00 3B 01 2C. This is why the 253-character host names can be tested here.
    Message.insert(Message.end(),
                   {static_cast<UINT8>(Code >> 8), static_cast<UINT8>(Code),
                    static_cast<UINT8>(Data.size() >> 8), static_cast<UINT8>(Data.size())});
    Message.insert(Message.end(), Data.begin(), Data.end());
  }
  // The same framing as in Offer: Size counts the 8 leading bytes, Length does not. ParseDhcp6
  // finds the end of the options from Length.
  Bytes Packet(8 + Message.size());
  UINT32 Size = static_cast<UINT32>(Packet.size());
  UINT32 Length = static_cast<UINT32>(Message.size());
  std::memcpy(Packet.data(), &Size, 4);
  std::memcpy(Packet.data() + 4, &Length, 4);
  std::copy(Message.begin(), Message.end(), Packet.begin() + 8);
  return Packet;
}

// Stands in for the protocol's Parse with its two-call habit: a caller first learns the count from
// EFI_BUFFER_TOO_SMALL, then calls again with a list of that size. The entries point into the
// packet and are valid only as long as it is.
[[nodiscard]] EFI_STATUS EFIAPI ParseDhcp6(EFI_DHCP6_PROTOCOL *, EFI_DHCP6_PACKET *Packet,
                                           UINT32 *Count, EFI_DHCP6_PACKET_OPTION *List[]) {
  std::vector<EFI_DHCP6_PACKET_OPTION *> Found;
  UINT8 *Options = Packet->Dhcp6.Option;
  // Length covers the message type and transaction id, which take 4 bytes ahead of the first
  // option.
  UINT32 Size = Packet->Length - 4;
  for (UINT32 At = 0; At + 4 <= Size;) {
    Found.push_back(reinterpret_cast<EFI_DHCP6_PACKET_OPTION *>(Options + At));
    // Steps over the 4-byte option header and the big-endian data length: two name servers, 32
    // bytes of data, move At by 36.
    At += 4 + (Options[At + 2] << 8 | Options[At + 3]);
  }
  // The caller's capacity has to be saved before the number found overwrites it.
  UINT32 Given = *Count;
  *Count = static_cast<UINT32>(Found.size());
  if (Given < Found.size() || List == nullptr) {
    return EFI_BUFFER_TOO_SMALL;
  }
  std::copy(Found.begin(), Found.end(), List);
  return EFI_SUCCESS;
}

// Gives the 16 address bytes as option data. The explicit length keeps the zero bytes, at which a
// plain C string would end.
std::string Address16(const char *Text) {
  EFI_IP_ADDRESS Ip = {};
  EXPECT_EQ(IScsiAsciiToIp(Text, IP_MODE_IP6, &Ip), EFI_SUCCESS) << Text;
  return std::string(reinterpret_cast<const char *>(Ip.Addr), 16);
}

// Hands the DHCPv6 callback a protocol table built by hand, with no child or service binding
// behind it.
class Dhcp6Replies : public testing::Test {
 protected:
  EFI_STATUS Callback(ISCSI_ATTEMPT_RECORD *Attempt, Bytes Packet) {
    return IScsiDhcp6ReplyCallback(&Dhcp6, Attempt,
                                   reinterpret_cast<EFI_DHCP6_PACKET *>(Packet.data()));
  }
  IScsiLoginMachine Machine;  // pool memory for the callback
  // Initialized by position: eight null members, then Parse. The callback can use nothing else of
  // this protocol, since a call through another member would jump to null.
  EFI_DHCP6_PROTOCOL Dhcp6 = {nullptr, nullptr, nullptr, nullptr,   nullptr,
                              nullptr, nullptr, nullptr, ParseDhcp6};
};

TEST_F(Dhcp6Replies, BootFileUrlsFillTheTargetOrRefuseTheReply) {
  // The brackets belong to the URL syntax only; the address is expected back without them.
  std::vector<Case> Cases = CommonCases("[2001:db8::5]", "2001:db8::5");
  // Only a bracketed server is an address: digits make a host name here.
  Cases.push_back({"iscsi:192.168.1.10::::iqn.2004-01.example:disk",
                   EFI_SUCCESS,
                   {"", "192.168.1.10", 3260, {}, "iqn.2004-01.example:disk"}});
  // The closing bracket is missing, so the server name has no end. The next case closes it around
  // text that is not hexadecimal.
  Cases.push_back({"iscsi:[2001:db8::5::::iqn.2004-01.example:disk", EFI_INVALID_PARAMETER, {}});
  Cases.push_back({"iscsi:[2001:db8::zz]::::iqn.2004-01.example:disk", EFI_INVALID_PARAMETER, {}});
  // Host names of up to 253 characters (DHCPv4's options are too short for them).
  const std::string Long253(253, 'h');
  Cases.push_back({"iscsi:" + Long253 + "::::iqn.2004-01.example:disk",
                   EFI_SUCCESS,
                   {"", Long253, 3260, {}, "iqn.2004-01.example:disk"}});
  // One character more, 254, is refused.
  Cases.push_back(
      {"iscsi:" + Long253 + "h::::iqn.2004-01.example:disk", EFI_INVALID_PARAMETER, {}});
  for (const Case &Each : Cases) {
    ISCSI_ATTEMPT_RECORD Attempt = Earlier(IP_MODE_IP6);
    // Option 59 is the DHCPv6 boot file URL, which takes the place of DHCPv4's root path option
    // 17.
    EFI_STATUS Status = Callback(&Attempt, Dhcp6Reply({{59, Each.RootPath}}));
    Check(Each, Attempt, Status, true);
  }
}

// Covers the other options read from a reply: 23 with the name servers and 60 with the boot file
// parameters, whose first one gives the DHCP server.
TEST_F(Dhcp6Replies, NameServersAndTheDhcpServer) {
  const std::string Dns1 = Address16("2001:db8::53");
  const std::string Dns2 = Address16("2001:db8::54");
  const std::string Server = Address16("2001:db8::1");
  const std::string Url = "iscsi:[2001:db8::5]::::iqn.2004-01.example:disk";
  ISCSI_ATTEMPT_RECORD Attempt = Earlier(IP_MODE_IP6);
  // The 32 bytes of option 23 split into primary and secondary server. Option 60 holds a two-byte
  // length, 00 10 for 16, then the address; the trailing "x" shows that bytes after the first
  // parameter do no harm. The length prefix is built with an explicit size because it begins with
  // a NUL.
  ASSERT_EQ(Callback(&Attempt, Dhcp6Reply({{23, Dns1 + Dns2},
                                           {60, std::string("\x00\x10", 2) + Server + "x"},
                                           {59, Url}})),
            EFI_SUCCESS);
  EXPECT_EQ(Text(Attempt.PrimaryDns, true), "2001:db8::53");
  EXPECT_EQ(Text(Attempt.SecondaryDns, true), "2001:db8::54");
  EXPECT_EQ(Text(Attempt.DhcpServer, true), "2001:db8::1");
  // Each entry has one defect and is otherwise usable: all but the first include the good URL, so
  // the refusal must come from the other option. "Dns1 + x" is 17 bytes, not a multiple of 16, and
  // the last entry has 15 address bytes where its length says 16.
  struct Bad {
    const char *What;
    std::vector<std::pair<UINT16, std::string>> Options;
  } const Refused[] = {
      {"no boot file URL", {{23, Dns1}}},
      {"a name server list that is not whole addresses", {{23, Dns1 + "x"}, {59, Url}}},
      {"an empty name server list", {{23, ""}, {59, Url}}},
      {"a first parameter that is not an address",
       {{60, std::string("\x00\x04", 2) + "abcd" + Server}, {59, Url}}},
      {"parameters too short for an address",
       {{60, std::string("\x00\x10", 2) + Server.substr(0, 15)}, {59, Url}}},
  };
  for (const auto &Each : Refused) {
    ISCSI_ATTEMPT_RECORD Other = Earlier(IP_MODE_IP6);
    EXPECT_EQ(Callback(&Other, Dhcp6Reply(Each.Options)), EFI_UNSUPPORTED) << Each.What;
  }
}

// What DHCP gave a start is never stored: the record written keeps the configured fields.
TEST(IScsiStoredAttempt, KeepsWhatTheUserConfigured) {
  // Three records take part: Stored is what the variable holds, Loaded is the working copy with
  // DHCP's answer in it, and Record is what is about to be written.
  ISCSI_ATTEMPT_RECORD Stored = Earlier(IP_MODE_IP4);
  Stored.LocalIp.v4 = {{192, 168, 7, 7}};
  ISCSI_ATTEMPT_RECORD Loaded = Stored;
  Loaded.DnsMode = TRUE;
  std::strcpy(Loaded.TargetUrl, "storage.example");
  std::strcpy(Loaded.TargetName, "iqn.2004-01.example:disk");
  Loaded.TargetPort = 3260;
  Loaded.TargetIp.v4 = {{10, 0, 0, 1}};
  Loaded.BootLun[1] = 5;
  Loaded.LocalIp.v4 = {{10, 0, 0, 9}};
  Loaded.PrimaryDns.v4 = {{10, 0, 0, 53}};
  Loaded.DhcpSuccess = TRUE;
  Loaded.ValidPath = TRUE;
  ISCSI_ATTEMPT_RECORD Record = Loaded;
  // Fields of Record that still equal Loaded must go back to their Stored values.
  IScsiKeepConfiguredAddresses(&Record, &Stored, &Loaded);
  // DhcpSuccess and ValidPath are results of the start, not configuration, so they are expected to
  // survive.
  ISCSI_ATTEMPT_RECORD Want = Stored;
  Want.DhcpSuccess = TRUE;
  Want.ValidPath = TRUE;
  EXPECT_EQ(std::memcmp(&Record, &Want, ISCSI_ATTEMPT_RECORD_SIZE), 0);

  // Saved from the page: what the user took is theirs, the rest of DHCP's answer is not stored.
  struct Case {
    const char *What;
    // Edit plays the user's change on the page; Expect applies to the wanted record the effect
    // that change should have on what is stored.
    void (*Edit)(ISCSI_ATTEMPT_RECORD *);
    void (*Expect)(ISCSI_ATTEMPT_RECORD *Want, const ISCSI_ATTEMPT_RECORD &Loaded);
  };
  const Case Cases[] = {
      {"nothing changed", [](ISCSI_ATTEMPT_RECORD *) {},
       [](ISCSI_ATTEMPT_RECORD *, const ISCSI_ATTEMPT_RECORD &) {}},
      {"the target name typed",
       [](ISCSI_ATTEMPT_RECORD *R) { std::strcpy(R->TargetName, "iqn.2026-12.org.kest:typed"); },
       [](ISCSI_ATTEMPT_RECORD *W, const ISCSI_ATTEMPT_RECORD &) {
         std::strcpy(W->TargetName, "iqn.2026-12.org.kest:typed");
       }},
      {"Enable DHCP cleared: the shown addresses as shown, not the name servers",
       [](ISCSI_ATTEMPT_RECORD *R) {
         R->InitiatorInfoFromDhcp = FALSE;
         R->TargetInfoFromDhcp = FALSE;
       },
       [](ISCSI_ATTEMPT_RECORD *W, const ISCSI_ATTEMPT_RECORD &L) {
         W->InitiatorInfoFromDhcp = FALSE;
         W->TargetInfoFromDhcp = FALSE;
         // The local address goes with the initiator flag and the fields below with the target
         // flag. PrimaryDns is not copied, so the stored one is expected.
         W->LocalIp = L.LocalIp;
         W->DnsMode = L.DnsMode;
         std::memcpy(W->TargetUrl, L.TargetUrl, sizeof(W->TargetUrl));
         std::memcpy(W->TargetName, L.TargetName, sizeof(W->TargetName));
         W->TargetPort = L.TargetPort;
         W->TargetIp = L.TargetIp;
         std::memcpy(W->BootLun, L.BootLun, sizeof(W->BootLun));
       }},
      {"only the target flag cleared",
       [](ISCSI_ATTEMPT_RECORD *R) { R->TargetInfoFromDhcp = FALSE; },
       [](ISCSI_ATTEMPT_RECORD *W, const ISCSI_ATTEMPT_RECORD &L) {
         // InitiatorInfoFromDhcp is still set, so LocalIp stays as stored although the target
         // fields are taken from Loaded.
         W->TargetInfoFromDhcp = FALSE;
         W->DnsMode = L.DnsMode;
         std::memcpy(W->TargetUrl, L.TargetUrl, sizeof(W->TargetUrl));
         std::memcpy(W->TargetName, L.TargetName, sizeof(W->TargetName));
         W->TargetPort = L.TargetPort;
         W->TargetIp = L.TargetIp;
         std::memcpy(W->BootLun, L.BootLun, sizeof(W->BootLun));
       }},
  };
  for (const Case &Each : Cases) {
    Record = Loaded;
    Each.Edit(&Record);
    IScsiKeepConfiguredAddresses(&Record, &Stored, &Loaded);
    ISCSI_ATTEMPT_RECORD Expected = Want;
    Each.Expect(&Expected, Loaded);
    // Compares byte by byte so that a failure names the offset, and thus the field, that differs.
    for (size_t Offset = 0; Offset < ISCSI_ATTEMPT_RECORD_SIZE; Offset++) {
      ASSERT_EQ(reinterpret_cast<const UINT8 *>(&Record)[Offset],
                reinterpret_cast<const UINT8 *>(&Expected)[Offset])
          << Each.What << ": byte " << Offset;
    }
  }

  // Without the DHCP flags the record is the user's own and is stored as it is.
  Loaded.InitiatorInfoFromDhcp = FALSE;
  // The flags are now clear in Loaded itself, not just in an edited Record, so the same values
  // count as typed by hand and none may be put back from Stored.
  Loaded.TargetInfoFromDhcp = FALSE;
  Record = Loaded;
  IScsiKeepConfiguredAddresses(&Record, &Stored, &Loaded);
  EXPECT_EQ(std::memcmp(&Record, &Loaded, ISCSI_ATTEMPT_RECORD_SIZE), 0);
}

}  // namespace
