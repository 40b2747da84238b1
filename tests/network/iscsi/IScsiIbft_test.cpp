// The iBFT as the operating system meets it: after logins to tgt on loopback the host's ACPI
// store holds one table, iasl accepts it and shows its fields, and its layout holds together
// (checksum, offsets, control entries, strings that never meet the structures); stops and
// further NICs republish it.
#include "network/iscsi/IScsiIbft.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/devices/AcpiTables.h"
#include "network/iscsi/IScsiAttempts.h"
#include "network/iscsi/IScsiDriver.h"
#include "network/iscsi/IScsiMisc.h"
#include "support/net/NetNic.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/network/iscsi/IScsiLoginMachine.h"
#include "tests/network/iscsi/TgtTarget.h"

namespace {

using Bytes = std::vector<UINT8>;
using kest::devices::AcpiTables;
using kest::test::IScsiLoginMachine;
using kest::test::TgtTarget;

constexpr UINT32 kAttributes = 3;
constexpr char kInitiator[] = "iqn.2026-12.org.kest:host";

std::string Text(const Bytes &Table, UINT16 Offset, UINT16 Length) {
  return std::string(reinterpret_cast<const char *>(Table.data()) + Offset, Length);
}

// One NIC/target pair as the table holds it, with its strings.
struct Pair {
  ISCSI_IBFT_NIC Nic;
  ISCSI_IBFT_TARGET Target;
  std::string TargetName, ChapName, ChapSecret, ReverseName, ReverseSecret;
};

// Reads a table back, failing the test where its layout does not hold together.
struct Layout {
  ISCSI_IBFT_CONTROL Control;
  ISCSI_IBFT_INITIATOR Initiator;
  std::string InitiatorName;
  std::vector<Pair> Pairs;
  std::vector<UINTN> ControlEntries;  // NIC and target offsets, in order
};

// The MAC address a NIC structure publishes, as Mac() gives a NIC's.
std::string PublishedMac(const ISCSI_IBFT_NIC &Nic) {
  return std::string(reinterpret_cast<const char *>(Nic.Mac), 6);
}

void ReadLayout(const Bytes &Table, Layout *Out) {
  ASSERT_EQ(Table.size(), ISCSI_IBFT_TABLE_SIZE);
  UINT8 Sum = 0;
  for (UINT8 Byte : Table) {
    Sum = static_cast<UINT8>(Sum + Byte);
  }
  EXPECT_EQ(Sum, 0) << "checksum";
  ISCSI_IBFT_HEADER Header;
  std::memcpy(&Header, Table.data(), sizeof(Header));
  EXPECT_EQ(std::memcmp(&Header.Header.Signature, "iBFT", 4), 0);
  EXPECT_EQ(Header.Header.Length, ISCSI_IBFT_TABLE_SIZE);
  EXPECT_EQ(Header.Header.Revision, 1);
  EXPECT_EQ(std::memcmp(Header.Header.OemId, AcpiTables::kOemId, 6), 0);
  EXPECT_EQ(std::memcmp(&Header.Header.OemTableId, AcpiTables::kOemTableId, 8), 0);

  std::memcpy(&Out->Control, Table.data() + 48, sizeof(Out->Control));
  const ISCSI_IBFT_CONTROL &Control = Out->Control;
  EXPECT_EQ(Control.Header.StructureId, 1);
  EXPECT_EQ(Control.Header.Version, 1);
  UINTN ControlLength = Control.Header.Length;
  ASSERT_GE(ControlLength, 18u);
  ASSERT_EQ((ControlLength - 10) % 4, 0u);
  EXPECT_EQ(Control.InitiatorOffset, 48 + (ControlLength + 7) / 8 * 8);
  // Structures and strings: [start, end) ranges that must not overlap.
  std::vector<std::pair<UINTN, UINTN>> Ranges = {{0, 48}, {48, 48 + ControlLength}};
  UINTN StructureEnd = 0;
  auto Structure = [&](UINTN Offset, UINTN Size, void *Into) {
    EXPECT_LE(Offset + Size, Table.size());
    Ranges.push_back({Offset, Offset + Size});
    StructureEnd = std::max(StructureEnd, Offset + Size);
    std::memcpy(Into, Table.data() + Offset, std::min<UINTN>(Size, Table.size() - Offset));
  };
  UINTN LowestString = Table.size();
  auto String = [&](UINT16 Offset, UINT16 Length) {
    if (Offset == 0) {
      EXPECT_EQ(Length, 0);
      return std::string();
    }
    EXPECT_LT(Offset + Length, Table.size());
    EXPECT_EQ(Table[Offset + Length], 0) << "NUL after the string at " << Offset;
    Ranges.push_back({Offset, Offset + Length + 1u});
    LowestString = std::min<UINTN>(LowestString, Offset);
    return Text(Table, Offset, Length);
  };
  Structure(Control.InitiatorOffset, sizeof(ISCSI_IBFT_INITIATOR), &Out->Initiator);
  EXPECT_EQ(Out->Initiator.Header.StructureId, 2);
  EXPECT_EQ(Out->Initiator.Header.Length, 74);
  EXPECT_EQ(Out->Initiator.Header.Flags, 3);
  Out->InitiatorName = String(Out->Initiator.IScsiNameOffset, Out->Initiator.IScsiNameLength);

  // Every entry of the control structure names a pair; the pairs follow one another.
  UINTN Entries = (ControlLength - 10) / 2;
  for (UINTN Entry = 0; Entry < Entries; Entry++) {
    UINT16 Offset;
    std::memcpy(&Offset, Table.data() + 48 + 10 + 2 * Entry, sizeof(Offset));
    Out->ControlEntries.push_back(Offset);
  }
  for (UINTN Index = 0; 2 * Index + 1 < Entries && Out->ControlEntries[2 * Index] != 0; Index++) {
    Pair Each;
    UINTN NicOffset = Out->ControlEntries[2 * Index];
    UINTN TargetOffset = Out->ControlEntries[2 * Index + 1];
    EXPECT_EQ(NicOffset, Index == 0 ? Control.InitiatorOffset + 80 : StructureEnd + 2);
    EXPECT_EQ(TargetOffset, NicOffset + 104);
    Structure(NicOffset, sizeof(Each.Nic), &Each.Nic);
    Structure(TargetOffset, sizeof(Each.Target), &Each.Target);
    EXPECT_EQ(Each.Nic.Header.StructureId, 3);
    EXPECT_EQ(Each.Nic.Header.Length, 102);
    EXPECT_EQ(Each.Nic.Header.Index, Index);
    EXPECT_EQ(Each.Nic.Header.Flags, Index == 0 ? 7 : 5);
    EXPECT_EQ(Each.Target.Header.StructureId, 4);
    EXPECT_EQ(Each.Target.Header.Length, 54);
    EXPECT_EQ(Each.Target.Header.Index, Index);
    EXPECT_EQ(Each.Target.Header.Flags, Index == 0 ? 3 : 1);
    EXPECT_EQ(Each.Target.NicIndex, Index);
    const ISCSI_IBFT_TARGET &T = Each.Target;
    Each.TargetName = String(T.IScsiNameOffset, T.IScsiNameLength);
    Each.ChapName = String(T.CHAPNameOffset, T.CHAPNameLength);
    Each.ChapSecret = String(T.CHAPSecretOffset, T.CHAPSecretLength);
    Each.ReverseName = String(T.ReverseCHAPNameOffset, T.ReverseCHAPNameLength);
    Each.ReverseSecret = String(T.ReverseCHAPSecretOffset, T.ReverseCHAPSecretLength);
    Out->Pairs.push_back(Each);
  }
  // The control structure counts exactly the pairs written.
  UINTN Count = Out->Pairs.size();
  EXPECT_EQ(ControlLength, Count > 2 ? 10 + 4 * Count : 18u) << Count << " pairs written";
  for (UINTN Entry = 2 * Count; Entry < Entries; Entry++) {
    EXPECT_EQ(Out->ControlEntries[Entry], 0u) << "entry " << Entry;
  }
  EXPECT_LE(StructureEnd, LowestString) << "structures and strings meet";
  std::sort(Ranges.begin(), Ranges.end());
  for (UINTN Index = 1; Index < Ranges.size(); Index++) {
    EXPECT_LE(Ranges[Index - 1].second, Ranges[Index].first)
        << "overlap at " << Ranges[Index].first;
  }
}

std::string Ipv4Mapped(const char *Dotted) {
  unsigned A, B, C, D;
  EXPECT_EQ(std::sscanf(Dotted, "%u.%u.%u.%u", &A, &B, &C, &D), 4);
  std::string Address(10, '\0');
  Address += "\xFF\xFF";
  for (unsigned Part : {A, B, C, D}) {
    Address += static_cast<char>(Part);
  }
  return Address;
}
std::string Field(const EFI_IPv6_ADDRESS &Address) {
  return std::string(reinterpret_cast<const char *>(Address.Addr), 16);
}

class IbftMachine : public testing::Test {
 protected:
  void SetUp() override {
    Scratch_ = "/tmp/kest-ibft-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(std::system(("rm -rf '" + Scratch_ + "' && mkdir -p '" + Scratch_ + "'").c_str()), 0);
    ASSERT_EQ(Acpi.Install(), EFI_SUCCESS);
    ASSERT_EQ(IScsiDriverEntry(Machine.Image, Machine.Host.SystemTable()), EFI_SUCCESS);
    UINTN Size = sizeof(kInitiator);
    ASSERT_EQ(gIScsiInitiatorName.Set(&gIScsiInitiatorName, &Size, const_cast<char *>(kInitiator)),
              EFI_SUCCESS);
  }
  void TearDown() override { (void)std::system(("rm -rf '" + Scratch_ + "'").c_str()); }

  // Slot Index aimed at tgt through Nic, with manual addressing and no authentication.
  ISCSI_ATTEMPT_RECORD Aimed(UINT8 Index, EFI_HANDLE Nic, const TgtTarget &Target) {
    ISCSI_ATTEMPT_RECORD Attempt;
    IScsiDefaultAttempt(Index, &Attempt);
    Attempt.InUse = 1;
    Attempt.Enabled = ISCSI_ENABLED;
    Attempt.IpMode = IP_MODE_IP4;
    Attempt.AuthenticationType = ISCSI_AUTH_TYPE_NONE;
    CHAR16 Mac[ISCSI_MAX_MAC_STRING_LEN];
    EXPECT_EQ(IScsiNicMacString(Nic, Mac), EFI_SUCCESS);
    for (UINTN Char = 0; Mac[Char] != 0; Char++) {
      Attempt.MacString[Char] = static_cast<CHAR8>(Mac[Char]);
    }
    Attempt.LocalIp.v4 = {{10, 0, 0, 2}};
    Attempt.SubnetMask = {{255, 255, 255, 0}};
    Attempt.Gateway.v4 = {{10, 0, 0, 1}};
    Attempt.PrimaryDns.v4 = {{10, 0, 0, 53}};
    Attempt.SecondaryDns.v4 = {{10, 0, 0, 54}};
    Attempt.TargetIp.v4 = {{127, 0, 0, 1}};
    Attempt.TargetPort = Target.Port();
    std::strcpy(Attempt.TargetName, TgtTarget::kTargetName);
    EXPECT_EQ(IScsiStringToLun("1", Attempt.BootLun), EFI_SUCCESS);
    std::memcpy(Attempt.IsId, "\x02\x54\x00\x12\x34", 5);
    Attempt.IsId[5] = Index;
    return Attempt;
  }
  void Store(const ISCSI_ATTEMPT_RECORD &Attempt) {
    CHAR16 Name[ISCSI_VARIABLE_NAME_CHARS];
    IScsiAttemptVariableName(Attempt.AttemptConfigIndex, Name);
    ASSERT_EQ(
        gRT->SetVariable(Name, &gIScsiInitiatorNameVariableGuid, kAttributes,
                         ISCSI_ATTEMPT_RECORD_SIZE, const_cast<ISCSI_ATTEMPT_RECORD *>(&Attempt)),
        EFI_SUCCESS);
  }
  void Order(const Bytes &Indexes) {
    ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"AttemptOrder"), &gIScsiConfigGuid,
                               kAttributes, Indexes.size(), const_cast<UINT8 *>(Indexes.data())),
              EFI_SUCCESS);
  }
  [[nodiscard]] EFI_STATUS Start(EFI_HANDLE Nic) {
    return gIScsiIp4DriverBinding.Start(&gIScsiIp4DriverBinding, Nic, nullptr);
  }
  [[nodiscard]] EFI_STATUS Stop(EFI_HANDLE Nic) {
    ISCSI_CONTROLLER_DATA *Data = IScsiControllerDataOf(Nic, 4);
    EXPECT_NE(Data, nullptr);
    return gIScsiIp4DriverBinding.Stop(&gIScsiIp4DriverBinding, Data->TcpChildHandle, 0, nullptr);
  }

  // The installed iBFTs (at most one is ever wanted).
  std::vector<Bytes> Tables() {
    std::vector<Bytes> Found;
    for (const auto &Table : Acpi.Tables()) {
      if (std::memcmp(Table.Bytes.data(), "iBFT", 4) == 0) {
        Found.push_back(Table.Bytes);
      }
    }
    return Found;
  }
  // The one iBFT, read back.
  void Installed(Layout *Out) {
    std::vector<Bytes> Found = Tables();
    ASSERT_EQ(Found.size(), 1u);
    Table_ = Found[0];
    ReadLayout(Table_, Out);
  }
  std::string Mac(EFI_HANDLE Nic) {
    EFI_MAC_ADDRESS Address;
    UINTN Size = 0;
    EXPECT_EQ(NetLibReadMacAddress(Nic, &Address, &Size), EFI_SUCCESS);
    return std::string(reinterpret_cast<const char *>(Address.Addr), 6);
  }
  // iasl's reading of the last table read: it must accept it, find its checksum right and dump
  // the same bytes. iasl takes upper-case signatures only (its name for the table is "IBFT";
  // operating systems look for either), so it is handed a copy under that name.
  std::string Disassembly() {
    Bytes Copy = Table_;
    Copy[0] = 'I';
    Copy[9] = static_cast<UINT8>(Copy[9] + ('i' - 'I'));
    std::string Path = Scratch_ + "/ibft";
    std::ofstream(Path + ".dat", std::ios::binary)
        .write(reinterpret_cast<const char *>(Copy.data()), static_cast<long>(Copy.size()));
    EXPECT_EQ(std::system(("cd '" + Scratch_ + "' && iasl -d ibft.dat >iasl.log 2>&1").c_str()), 0)
        << Slurp(Scratch_ + "/iasl.log");
    std::string Dsl = Slurp(Path + ".dsl");
    for (const char *Line : {"Signature : \"IBFT\"", "Table Length : 00000800", "Revision : 01",
                             "Oem ID : \"KEST  \"", "Oem Table ID : \"KESTVM  \""}) {
      EXPECT_NE(Dsl.find(Line), std::string::npos) << Line << " in\n" << Dsl;
    }
    EXPECT_EQ(Dsl.find("Incorrect checksum"), std::string::npos) << Dsl;
    EXPECT_EQ(DumpedBytes(Dsl), Copy);
    return Dsl;
  }
  // The bytes of the dump's "    0030: 01 01 12 00 ...  // ..." lines.
  static Bytes DumpedBytes(const std::string &Dsl) {
    Bytes Dumped;
    std::istringstream Lines(Dsl.substr(std::min(Dsl.size(), Dsl.find("Raw Table Data"))));
    std::string Line;
    while (std::getline(Lines, Line)) {
      size_t Colon = Line.find(": ");
      if (Line.rfind("    ", 0) != 0 || Colon == std::string::npos ||
          std::stoul(Line.substr(0, Colon), nullptr, 16) != Dumped.size()) {
        continue;
      }
      std::istringstream Hex(Line.substr(Colon + 2, Line.find("//") - Colon - 2));
      std::string Byte;
      while (Hex >> Byte) {
        Dumped.push_back(static_cast<UINT8>(std::stoul(Byte, nullptr, 16)));
      }
    }
    return Dumped;
  }
  static std::string Slurp(const std::string &Path) {
    std::ifstream File(Path, std::ios::binary);
    std::stringstream Text;
    Text << File.rdbuf();
    return Text.str();
  }

  IScsiLoginMachine Machine;
  AcpiTables Acpi{Machine.Host};
  Bytes Table_;
  std::string Scratch_;
};

TEST_F(IbftMachine, ALoginPublishesATableIaslReads) {
  TgtTarget Target;
  ASSERT_TRUE(Target.Ready()) << "tgtd did not start (scripts/setup installs tgt)";
  ASSERT_TRUE(Target.RequireChap("kestuser", "kestsecret12"));
  ISCSI_ATTEMPT_RECORD Attempt = Aimed(2, Machine.Nic, Target);
  Attempt.AuthenticationType = ISCSI_AUTH_TYPE_CHAP;
  std::strcpy(Attempt.AuthConfig.CHAPName, "kestuser");
  std::strcpy(Attempt.AuthConfig.CHAPSecret, "kestsecret12");
  Store(Attempt);
  Order({2});
  ASSERT_EQ(Start(Machine.Nic), EFI_SUCCESS);

  Layout Read;
  ASSERT_NO_FATAL_FAILURE(Installed(&Read));
  EXPECT_EQ(Read.Control.Header.Length, 18);
  EXPECT_EQ(Read.Control.InitiatorOffset, 72);
  ASSERT_EQ(Read.Pairs.size(), 1u);
  EXPECT_EQ(Read.ControlEntries[0], 152u);
  EXPECT_EQ(Read.ControlEntries[1], 256u);
  EXPECT_EQ(Read.InitiatorName, kInitiator);
  const Pair &First = Read.Pairs[0];
  EXPECT_EQ(Field(First.Nic.Ip), Ipv4Mapped("10.0.0.2"));
  EXPECT_EQ(First.Nic.SubnetMaskPrefix, 24);
  EXPECT_EQ(First.Nic.Origin, 1);
  EXPECT_EQ(Field(First.Nic.Gateway), Ipv4Mapped("10.0.0.1"));
  EXPECT_EQ(Field(First.Nic.PrimaryDns), Ipv4Mapped("10.0.0.53"));
  EXPECT_EQ(Field(First.Nic.SecondaryDns), Ipv4Mapped("10.0.0.54"));
  EXPECT_EQ(PublishedMac(First.Nic), Mac(Machine.Nic));
  EXPECT_EQ(Field(First.Target.Ip), Ipv4Mapped("127.0.0.1"));
  EXPECT_EQ(First.Target.Port, Target.Port());
  EXPECT_EQ(std::memcmp(First.Target.BootLun, "\0\x01\0\0\0\0\0\0", 8), 0);
  EXPECT_EQ(First.Target.CHAPType, 1);
  EXPECT_EQ(First.TargetName, TgtTarget::kTargetName);
  EXPECT_EQ(First.ChapName, "kestuser");
  // The format carries the secret: the operating system logs in again with it.
  EXPECT_EQ(First.ChapSecret, "kestsecret12");
  EXPECT_EQ(First.ReverseName, "");

  // As iasl reads it: the control structure at 48 (length 18, initiator at 72, NIC 0 at 152,
  // target 0 at 256) and the target's port and CHAP type.
  Bytes Dumped = DumpedBytes(Disassembly());
  ASSERT_EQ(Dumped.size(), ISCSI_IBFT_TABLE_SIZE);
  EXPECT_EQ(Bytes(Dumped.begin() + 48, Dumped.begin() + 62),
            (Bytes{1, 1, 18, 0, 0, 0, 0, 0, 72, 0, 152, 0, 0, 1}));
  EXPECT_EQ(Dumped[152], 3);
  EXPECT_EQ(Dumped[256 + 22] | Dumped[256 + 23] << 8, Target.Port());
  EXPECT_EQ(Dumped[256 + 32], 1);
}

TEST_F(IbftMachine, NoLoggedInAttemptPublishesNoTable) {
  TgtTarget Target;
  ASSERT_TRUE(Target.Ready());
  ISCSI_ATTEMPT_RECORD Attempt = Aimed(1, Machine.Nic, Target);
  std::strcpy(Attempt.TargetName, "iqn.2026-12.org.kest:nowhere");
  Store(Attempt);
  Order({1});
  EXPECT_EQ(Start(Machine.Nic), EFI_NOT_FOUND);
  EXPECT_TRUE(Tables().empty());
}

// Each kind of authentication gives its CHAP type and exactly its strings; the stop of the
// only NIC takes the table away.
TEST_F(IbftMachine, ChapFieldsFollowTheAuthentication) {
  struct Case {
    const char *Name;
    UINT8 Auth;
    UINT8 ChapType;
    UINT8 TableChapType;
  } const Cases[] = {
      {"none", ISCSI_AUTH_TYPE_NONE, ISCSI_CHAP_UNI, 0},
      {"one way", ISCSI_AUTH_TYPE_CHAP, ISCSI_CHAP_UNI, 1},
      {"mutual", ISCSI_AUTH_TYPE_CHAP, ISCSI_CHAP_MUTUAL, 2},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    TgtTarget Target;
    ASSERT_TRUE(Target.Ready());
    ISCSI_ATTEMPT_RECORD Attempt = Aimed(1, Machine.Nic, Target);
    Attempt.AuthenticationType = Each.Auth;
    Attempt.AuthConfig.CHAPType = Each.ChapType;
    if (Each.Auth == ISCSI_AUTH_TYPE_CHAP) {
      ASSERT_TRUE(Target.RequireChap("kestuser", "kestsecret12"));
      std::strcpy(Attempt.AuthConfig.CHAPName, "kestuser");
      std::strcpy(Attempt.AuthConfig.CHAPSecret, "kestsecret12");
    }
    if (Each.ChapType == ISCSI_CHAP_MUTUAL) {
      ASSERT_TRUE(Target.AnswerAs("kesttarget", "targetsecret34"));
      std::strcpy(Attempt.AuthConfig.ReverseCHAPName, "kesttarget");
      std::strcpy(Attempt.AuthConfig.ReverseCHAPSecret, "targetsecret34");
    } else {
      // Left from an earlier edit: not the table's business.
      std::strcpy(Attempt.AuthConfig.ReverseCHAPName, "stale");
    }
    Store(Attempt);
    Order({1});
    ASSERT_EQ(Start(Machine.Nic), EFI_SUCCESS);
    Layout Read;
    ASSERT_NO_FATAL_FAILURE(Installed(&Read));
    ASSERT_EQ(Read.Pairs.size(), 1u);
    const Pair &First = Read.Pairs[0];
    EXPECT_EQ(First.Target.CHAPType, Each.TableChapType);
    EXPECT_EQ(First.TargetName, TgtTarget::kTargetName);
    bool Chap = Each.Auth == ISCSI_AUTH_TYPE_CHAP;
    bool Mutual = Chap && Each.ChapType == ISCSI_CHAP_MUTUAL;
    EXPECT_EQ(First.ChapName, Chap ? "kestuser" : "");
    EXPECT_EQ(First.ChapSecret, Chap ? "kestsecret12" : "");
    EXPECT_EQ(First.ReverseName, Mutual ? "kesttarget" : "");
    EXPECT_EQ(First.ReverseSecret, Mutual ? "targetsecret34" : "");
    // Strings go down from the end in the order written: initiator, target, CHAP, reverse.
    EXPECT_EQ(Read.Initiator.IScsiNameOffset, 2048 - sizeof(kInitiator));
    EXPECT_EQ(First.Target.IScsiNameOffset + First.TargetName.size() + 1,
              Read.Initiator.IScsiNameOffset);
    (void)Disassembly();
    ASSERT_EQ(Stop(Machine.Nic), EFI_SUCCESS);
    EXPECT_TRUE(Tables().empty());
  }
}

// With two NICs the published attempt (first in "AttemptOrder") is pair 0 and the other NIC's
// pair 1; a stop of the published NIC republishes the other alone, the last stop nothing.
TEST_F(IbftMachine, TwoNicsAndTheirStops) {
  TgtTarget Target;
  ASSERT_TRUE(Target.Ready());
  std::string Error;
  EFI_HANDLE Second = Machine.Network.AddNic("user", &Error);
  ASSERT_NE(Second, nullptr) << Error;
  ASSERT_NE(Mac(Second), Mac(Machine.Nic));
  Store(Aimed(1, Machine.Nic, Target));
  Store(Aimed(2, Second, Target));
  struct Case {
    Bytes Order;
    EFI_HANDLE Published;
    EFI_HANDLE Other;
  } const Cases[] = {{{1, 2}, Machine.Nic, Second}, {{2, 1}, Second, Machine.Nic}};
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Order[0]);
    Order(Each.Order);
    ASSERT_EQ(Start(Machine.Nic), EFI_SUCCESS);
    Layout Read;
    ASSERT_NO_FATAL_FAILURE(Installed(&Read));
    ASSERT_EQ(Read.Pairs.size(), 1u);
    EXPECT_EQ(PublishedMac(Read.Pairs[0].Nic), Mac(Machine.Nic));
    ASSERT_EQ(Start(Second), EFI_SUCCESS);
    EXPECT_EQ(mPrivate->BootSelectedIndex, Each.Order[0]);
    Read = {};
    ASSERT_NO_FATAL_FAILURE(Installed(&Read));
    ASSERT_EQ(Read.Pairs.size(), 2u);
    EXPECT_EQ(PublishedMac(Read.Pairs[0].Nic), Mac(Each.Published));
    EXPECT_EQ(PublishedMac(Read.Pairs[1].Nic), Mac(Each.Other));
    (void)Disassembly();

    ASSERT_EQ(Stop(Each.Published), EFI_SUCCESS);
    EXPECT_EQ(mPrivate->BootSelectedIndex, Each.Order[1]);
    Read = {};
    ASSERT_NO_FATAL_FAILURE(Installed(&Read));
    ASSERT_EQ(Read.Pairs.size(), 1u);
    EXPECT_EQ(PublishedMac(Read.Pairs[0].Nic), Mac(Each.Other));
    ASSERT_EQ(Stop(Each.Other), EFI_SUCCESS);
    EXPECT_TRUE(Tables().empty());
  }
}

// Multipath over two NICs: the second NIC's start keeps the published attempt 1, yet the table
// gains that NIC's paths, whether the start ends at its first check (1 is the first multipath
// attempt in "AttemptOrder") or after its own logins (3 fails, 2 logs in but comes after 1).
TEST_F(IbftMachine, AStartThatKeepsThePublishedSessionStillRepublishes) {
  TgtTarget Target;
  ASSERT_TRUE(Target.Ready());
  std::string Error;
  EFI_HANDLE Second = Machine.Network.AddNic("user", &Error);
  ASSERT_NE(Second, nullptr) << Error;
  const char *Nowhere = "iqn.2026-12.org.kest:nowhere";
  const struct {
    UINT8 Index;
    EFI_HANDLE Nic;
    const char *TargetName;
  } Attempts[] = {{1, Machine.Nic, TgtTarget::kTargetName},
                  {2, Second, TgtTarget::kTargetName},
                  {3, Second, Nowhere}};
  for (const auto &Each : Attempts) {
    ISCSI_ATTEMPT_RECORD Attempt = Aimed(Each.Index, Each.Nic, Target);
    Attempt.Enabled = ISCSI_ENABLED_FOR_MPIO;
    std::strcpy(Attempt.TargetName, Each.TargetName);
    Store(Attempt);
  }
  struct Case {
    Bytes Order;
    std::vector<const char *> Names;  // of the pairs after the second start
    std::vector<EFI_HANDLE> Nics;
  } const Cases[] = {
      {{1, 2}, {TgtTarget::kTargetName, TgtTarget::kTargetName}, {Machine.Nic, Second}},
      {{3, 1, 2},
       {TgtTarget::kTargetName, Nowhere, TgtTarget::kTargetName},
       {Machine.Nic, Second, Second}},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Order.size());
    Order(Each.Order);
    ASSERT_EQ(Start(Machine.Nic), EFI_SUCCESS);
    Layout Read;
    ASSERT_NO_FATAL_FAILURE(Installed(&Read));
    EXPECT_EQ(Read.Pairs.size(), 1u);
    ASSERT_EQ(Start(Second), EFI_SUCCESS);
    EXPECT_EQ(mPrivate->BootSelectedIndex, 1);
    Read = {};
    ASSERT_NO_FATAL_FAILURE(Installed(&Read));
    ASSERT_EQ(Read.Pairs.size(), Each.Names.size());
    for (size_t Index = 0; Index < Each.Names.size(); Index++) {
      EXPECT_EQ(Read.Pairs[Index].TargetName, Each.Names[Index]) << Index;
      EXPECT_EQ(PublishedMac(Read.Pairs[Index].Nic), Mac(Each.Nics[Index])) << Index;
    }
    (void)Disassembly();
    ASSERT_EQ(Stop(Second), EFI_SUCCESS);
    ASSERT_EQ(Stop(Machine.Nic), EFI_SUCCESS);
    EXPECT_TRUE(Tables().empty());
  }
}

// Three single-path attempts on one NIC: the first logs in and ends the loop, so one pair is
// written while three were counted; the control structure lists the one.
TEST_F(IbftMachine, TheControlStructureCountsThePairsWritten) {
  TgtTarget Target;
  ASSERT_TRUE(Target.Ready());
  for (UINT8 Index = 1; Index <= 3; Index++) {
    Store(Aimed(Index, Machine.Nic, Target));
  }
  Order({1, 2, 3});
  ASSERT_EQ(Start(Machine.Nic), EFI_SUCCESS);
  Layout Read;
  ASSERT_NO_FATAL_FAILURE(Installed(&Read));
  EXPECT_EQ(Read.Pairs.size(), 1u);
  EXPECT_EQ(Read.Control.Header.Length, 18);
  (void)Disassembly();
}

// Eight multipath attempts with the longest names and mutual CHAP do not fit in 2048 bytes:
// the pairs that fit whole are written, the published one first, and no string meets a
// structure.
TEST_F(IbftMachine, LongNamesStayWithinTheTable) {
  TgtTarget Target;
  ASSERT_TRUE(Target.Ready());
  std::string LongTarget = "iqn.2026-12.org.kest:";
  LongTarget += std::string(ISCSI_NAME_MAX_SIZE - 1 - LongTarget.size(), 'x');
  std::string LongName(ISCSI_CHAP_NAME_STORAGE - 1, 'n');
  std::string LongSecret(ISCSI_CHAP_SECRET_MAX_LEN, 's');
  Bytes Indexes;
  for (UINT8 Index = 1; Index <= ISCSI_MAX_ATTEMPTS_NUM; Index++) {
    ISCSI_ATTEMPT_RECORD Attempt = Aimed(Index, Machine.Nic, Target);
    Attempt.Enabled = ISCSI_ENABLED_FOR_MPIO;
    if (Index > 1) {
      // tgt knows no such target: the login fails, the path is still described.
      LongTarget.back() = static_cast<char>('0' + Index);
      std::strcpy(Attempt.TargetName, LongTarget.c_str());
      Attempt.AuthenticationType = ISCSI_AUTH_TYPE_CHAP;
      Attempt.AuthConfig.CHAPType = ISCSI_CHAP_MUTUAL;
      std::strcpy(Attempt.AuthConfig.CHAPName, LongName.c_str());
      std::strcpy(Attempt.AuthConfig.CHAPSecret, LongSecret.c_str());
      std::strcpy(Attempt.AuthConfig.ReverseCHAPName, LongName.c_str());
      std::strcpy(Attempt.AuthConfig.ReverseCHAPSecret, LongSecret.c_str());
    }
    Store(Attempt);
    Indexes.push_back(Index);
  }
  Order(Indexes);
  ASSERT_EQ(Start(Machine.Nic), EFI_SUCCESS);
  EXPECT_EQ(mPrivate->BootSelectedIndex, 1);
  Layout Read;
  ASSERT_NO_FATAL_FAILURE(Installed(&Read));
  ASSERT_GE(Read.Pairs.size(), 1u);
  EXPECT_LT(Read.Pairs.size(), ISCSI_MAX_ATTEMPTS_NUM);
  EXPECT_EQ(Read.Pairs[0].TargetName, TgtTarget::kTargetName);
  for (size_t Index = 1; Index < Read.Pairs.size(); Index++) {
    const Pair &Each = Read.Pairs[Index];
    EXPECT_EQ(Each.TargetName.size(), ISCSI_NAME_MAX_SIZE - 1);
    EXPECT_EQ(Each.TargetName.back(), static_cast<char>('0' + Index + 1));
    EXPECT_EQ(Each.ChapName, LongName);
    EXPECT_EQ(Each.ReverseSecret, LongSecret);
  }
  (void)Disassembly();
}

// The 16-byte address fields: IPv6 addresses as stored for an attempt that ran over IPv6,
// IPv4 addresses mapped otherwise; the prefix and the origin follow.
TEST_F(IbftMachine, AddressFieldsFollowTheIpVersionUsed) {
  TgtTarget Target;
  ASSERT_TRUE(Target.Ready());
  Store(Aimed(1, Machine.Nic, Target));
  Order({1});
  ASSERT_EQ(Start(Machine.Nic), EFI_SUCCESS);
  ISCSI_ATTEMPT_RECORD *Attempt = IScsiFindAttempt(1);
  ASSERT_NE(Attempt, nullptr);
  const std::string Local6("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x02", 16);
  const std::string Target6("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x09", 16);
  struct Case {
    const char *Name;
    UINT8 IpMode;
    UINT8 AutoConfigureMode;
    BOOLEAN FromDhcp;
    bool Ipv6;
  } const Cases[] = {
      {"IPv4", IP_MODE_IP4, 0, FALSE, false},
      {"IPv4 from DHCP", IP_MODE_IP4, 0, TRUE, false},
      {"IPv6", IP_MODE_IP6, 0, FALSE, true},
      {"autoconfigured over IPv4", IP_MODE_AUTOCONFIG, IP_MODE_AUTOCONFIG_IP4, TRUE, false},
      {"autoconfigured over IPv6", IP_MODE_AUTOCONFIG, IP_MODE_AUTOCONFIG_IP6, TRUE, true},
      // Only a hand-written variable holds this; it logs in over IPv4.
      {"unknown mode", 7, 0, FALSE, false},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Attempt->IpMode = Each.IpMode;
    Attempt->AutoConfigureMode = Each.AutoConfigureMode;
    Attempt->InitiatorInfoFromDhcp = Each.FromDhcp;
    if (Each.Ipv6) {
      std::memcpy(&Attempt->LocalIp, Local6.data(), 16);
      std::memcpy(&Attempt->TargetIp, Target6.data(), 16);
      Attempt->PrefixLength = 64;
    } else {
      Attempt->LocalIp = {};
      Attempt->LocalIp.v4 = {{10, 0, 0, 2}};
      Attempt->TargetIp = {};
      Attempt->TargetIp.v4 = {{127, 0, 0, 1}};
    }
    ASSERT_EQ(IScsiInstallIbft(), EFI_SUCCESS);
    Layout Read;
    ASSERT_NO_FATAL_FAILURE(Installed(&Read));
    ASSERT_EQ(Read.Pairs.size(), 1u);
    const Pair &First = Read.Pairs[0];
    EXPECT_EQ(Field(First.Nic.Ip), Each.Ipv6 ? Local6 : Ipv4Mapped("10.0.0.2"));
    EXPECT_EQ(Field(First.Target.Ip), Each.Ipv6 ? Target6 : Ipv4Mapped("127.0.0.1"));
    EXPECT_EQ(First.Nic.SubnetMaskPrefix, Each.Ipv6 ? 64 : 24);
    EXPECT_EQ(First.Nic.Origin, Each.FromDhcp ? 3 : 1);
  }
}

// A table that someone else removed is gone already: the next publication installs a new one.
TEST_F(IbftMachine, ATableRemovedByAnotherIsReplaced) {
  TgtTarget Target;
  ASSERT_TRUE(Target.Ready());
  Store(Aimed(1, Machine.Nic, Target));
  Order({1});
  ASSERT_EQ(Start(Machine.Nic), EFI_SUCCESS);
  ASSERT_EQ(Acpi.Tables().size(), 1u);
  EFI_ACPI_TABLE_PROTOCOL *Protocol = Acpi.TableProtocol();
  ASSERT_EQ(Protocol->UninstallAcpiTable(Protocol, Acpi.Tables()[0].Key), EFI_SUCCESS);
  EXPECT_EQ(IScsiInstallIbft(), EFI_SUCCESS);
  Layout Read;
  ASSERT_NO_FATAL_FAILURE(Installed(&Read));
  EXPECT_EQ(Read.Pairs.size(), 1u);
}

// The OEM ids come from the XSDT when the RSDP has one, else from the RSDT (whose 32-bit address
// needs low memory here); an ACPI 1.0 RSDP is read for its 20 bytes only. With neither table
// nothing is done and the previous table stays.
TEST_F(IbftMachine, OemIdsComeFromTheXsdtElseTheRsdt) {
  TgtTarget Target;
  ASSERT_TRUE(Target.Ready());
  Store(Aimed(1, Machine.Nic, Target));
  Order({1});
  ASSERT_EQ(Start(Machine.Nic), EFI_SUCCESS);
  void *Low =
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  ASSERT_NE(Low, MAP_FAILED);
  auto *Rsdt = static_cast<EFI_ACPI_DESCRIPTION_HEADER *>(Low);
  *Rsdt = {};
  std::memcpy(Rsdt->OemId, "RSDTOE", 6);
  std::memcpy(&Rsdt->OemTableId, "RSDTTBL ", 8);
  EFI_ACPI_DESCRIPTION_HEADER Xsdt = {};
  std::memcpy(Xsdt.OemId, "XSDTOE", 6);
  std::memcpy(&Xsdt.OemTableId, "XSDTTBL ", 8);
  const UINT32 RsdtAddress = static_cast<UINT32>(reinterpret_cast<uintptr_t>(Low));
  const UINT64 XsdtAddress = reinterpret_cast<uintptr_t>(&Xsdt);
  struct Case {
    const char *Name;
    const EFI_GUID *Guid;
    UINT8 Revision;
    UINT32 Rsdt;
    UINT64 Xsdt;
    const char *Oem;  // nullptr: nothing is done
  } const Cases[] = {
      {"XSDT and RSDT", &gEfiAcpi20TableGuid, 2, RsdtAddress, XsdtAddress, "XSDTOEXSDTTBL "},
      {"revision 2 without an XSDT", &gEfiAcpi20TableGuid, 2, RsdtAddress, 0, "RSDTOERSDTTBL "},
      {"ACPI 1.0", &gEfiAcpi10TableGuid, 0, RsdtAddress, 0, "RSDTOERSDTTBL "},
      {"neither", &gEfiAcpi20TableGuid, 2, 0, 0, nullptr},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // An ACPI 1.0 RSDP is 20 bytes: the sanitizer sees any read past them.
    EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER Full = {};
    Full.Revision = Each.Revision;
    Full.RsdtAddress = Each.Rsdt;
    Full.XsdtAddress = Each.Xsdt;
    std::vector<UINT8> Rsdp(Each.Revision >= 2 ? sizeof(Full) : EFI_ACPI_RSDP_V1_LENGTH);
    std::memcpy(Rsdp.data(), &Full, Rsdp.size());
    // The store's own RSDP (first round) or none.
    (void)Machine.Host.InstallConfigurationTable(&gEfiAcpi20TableGuid, nullptr);
    ASSERT_EQ(Machine.Host.InstallConfigurationTable(Each.Guid, Rsdp.data()), EFI_SUCCESS);
    std::vector<Bytes> Before = Tables();
    EFI_STATUS Status = IScsiInstallIbft();
    std::vector<Bytes> After = Tables();
    ASSERT_EQ(After.size(), 1u);
    if (Each.Oem == nullptr) {
      EXPECT_EQ(Status, EFI_NOT_FOUND);
      EXPECT_EQ(After, Before);
    } else {
      EXPECT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(After[0].data()) + 10, 14), Each.Oem);
    }
    ASSERT_EQ(Machine.Host.InstallConfigurationTable(Each.Guid, nullptr), EFI_SUCCESS);
  }
  munmap(Low, 4096);
}

}  // namespace
