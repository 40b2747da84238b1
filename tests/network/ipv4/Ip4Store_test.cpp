// The stored configuration: it survives a restart of the platform (two runs over one variable
// file), and a damaged or hostile variable is refused record by record or as a whole, never
// read past its end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "host/net/Link.h"
#include "support/net/NetChecksum.h"
#include "tests/network/ipv4/Ip4Machine.h"

namespace kest::test {
namespace {

// The stored variable is named after the NIC's MAC address, twelve hex digits without separators.
// It has to match the address AddNic gives the NIC, or the damaged bytes would land in a variable
// the driver does not read.
const char16_t kVariableName[] = u"525400123456";

struct Record {
  uint32_t Type;
  Bytes Data;
};

// The variable's layout: checksum, record count, 12-byte records, data packed from the end.
Bytes MakeVariable(const std::vector<Record> &Records) {
  // Four bytes come first: a 16-bit checksum, left zero here for Seal to fill, and a 16-bit record
  // count of which only the low byte is set.
  size_t Size = 4;
  for (const Record &R : Records) {
    Size += 12 + R.Data.size();
  }
  Bytes Out(Size);
  Out[2] = static_cast<uint8_t>(Records.size());
  size_t Heap = Size;
  for (size_t Index = 0; Index < Records.size(); Index++) {
    // The first record's data ends up last. The three records used below (4, 8 and 4 bytes) make 4
    // + 36 + 16 = 56 bytes, with the policy data at 52, the address at 44 and the gateway at 40,
    // right behind the record table.
    Heap -= Records[Index].Data.size();
    std::copy(Records[Index].Data.begin(), Records[Index].Data.end(),
              Out.begin() + static_cast<long>(Heap));
    uint8_t *At = &Out[4 + 12 * Index];
    At[0] = static_cast<uint8_t>(Heap);
    At[1] = static_cast<uint8_t>(Heap >> 8);
    uint32_t DataSize = static_cast<uint32_t>(Records[Index].Data.size());
    std::memcpy(At + 4, &DataSize, 4);
    std::memcpy(At + 8, &Records[Index].Type, 4);
  }
  return Out;
}

void Seal(Bytes &Variable) {
  // The checksum field counts as zero while summing. Storing the complement then makes the whole
  // variable sum to 0xFFFF, which the test checks on what it reads back.
  Variable[0] = Variable[1] = 0;
  uint16_t Sum = static_cast<uint16_t>(~NetBlockOnesSum(Variable.data(), Variable.size()));
  std::memcpy(Variable.data(), &Sum, 2);
}

const Bytes kStatic = {0, 0, 0, 0};
// The address, then its subnet mask, in one 8-byte record.
const Bytes kAddress = {192, 168, 7, 9, 255, 255, 255, 0};
const Bytes kGateway = {192, 168, 7, 1};

// Damage receives a variable that is already sealed. A case aimed at anything but the checksum
// must seal again, or the checksum alone would get the variable refused and the intended check
// would not be reached.
struct StoreCase {
  const char *Name;
  void (*Damage)(Bytes &Variable);
  const char *Address;  // the default address after start
  bool Rewritten;       // the defaults took its place
};

// In the 56-byte variable the address record is the second table entry, at bytes 16 to 27: offset
// at 16, data size at 20, type at 24. A bad record costs only itself, so those cases expect no
// rewrite.
const StoreCase kStoreCases[] = {
    {"well formed", [](Bytes &) {}, "192.168.7.9", false},
    {"a wrong checksum", [](Bytes &V) { V[0] ^= 1; }, "0.0.0.0", true},
    {"cut to 3 bytes", [](Bytes &V) { V.resize(3); }, "0.0.0.0", true},
    {"more records than it holds",
     [](Bytes &V) {
       // A table of 200 records would need 4 + 200 * 12 = 2404 bytes, far more than the 56 there
       // are.
       V[2] = 200;
       Seal(V);
     },
     "0.0.0.0", true},
    {"an address record past the end",
     [](Bytes &V) {
       // The offset becomes 52, inside the variable, but the 8 bytes of data would run to 60.
       V[16] = static_cast<uint8_t>(V.size() - 4);
       V[17] = 0;
       Seal(V);
     },
     "0.0.0.0", false},
    {"an address record of a huge size",
     [](Bytes &V) {
       // The size becomes 0x7FFFFFFF while the offset stays a good 44, so checking the offset
       // alone would not catch it.
       V[20] = V[21] = V[22] = 0xFF;
       V[23] = 0x7F;
       Seal(V);
     },
     "0.0.0.0", false},
    {"an address record over the record table",
     [](Bytes &V) {
       // Offset 0 plus 8 bytes fits inside the variable; only a comparison with the table's end at
       // 40 rejects it.
       V[16] = 0;
       V[17] = 0;
       Seal(V);
     },
     "0.0.0.0", false},
    {"an address record of an unknown type",
     [](Bytes &V) {
       V[24] = 7;
       Seal(V);
     },
     "0.0.0.0", false},
    {"an address record of the interface information type",
     [](Bytes &V) {
       V[24] = 0;
       Seal(V);
     },
     "0.0.0.0", false},
    {"an unknown policy",
     [](Bytes &V) {
       // This is byte 52, the policy's value. The address record is intact and still takes effect.
       V[V.size() - 4] = 5;
       Seal(V);
     },
     "192.168.7.9", false},
};

// The process id in the folder name keeps test processes running at the same time off each other's
// variable file.
class Store : public testing::Test {
 protected:
  void SetUp() override {
    Folder =
        std::filesystem::temp_directory_path() / ("kest-ipv4-store-" + std::to_string(getpid()));
    std::filesystem::create_directories(Folder);
    Options.VariableFile = Folder / "variables";
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }

  std::filesystem::path Folder;
  dxe::PlatformOptions Options;
};

TEST_F(Store, TheConfigurationSurvivesARestart) {
  {
    net::InProcessCable Cable;
    Ip4Machine Machine(Options);
    EFI_HANDLE Nic = Machine.AddNic(Cable.EndA());
    Machine.SetStatic(Nic, "192.168.7.2", "255.255.255.0", "192.168.7.1");
    EFI_IP4_CONFIG2_PROTOCOL *Config = Machine.Config2(Nic);
    EFI_IPv4_ADDRESS Dns[] = {ParseIp("192.168.7.53"), ParseIp("9.9.9.9")};
    ASSERT_EQ(Config->SetData(Config, Ip4Config2DataTypeDnsServer, sizeof(Dns), Dns), EFI_SUCCESS);
  }
  // The first machine and its cable are gone by now, so whatever this one knows came from the
  // variable file.
  net::InProcessCable Cable;
  Ip4Machine Machine(Options);
  EFI_HANDLE Nic = Machine.AddNic(Cable.EndA());
  EXPECT_EQ(Machine.Address(Nic), "192.168.7.2");
  EFI_IP4_CONFIG2_PROTOCOL *Config = Machine.Config2(Nic);
  EFI_IPv4_ADDRESS Held[4];
  UINTN Size = sizeof(Held);
  ASSERT_EQ(Config->GetData(Config, Ip4Config2DataTypeGateway, &Size, Held), EFI_SUCCESS);
  ASSERT_EQ(Size, 4u);
  EXPECT_EQ(IpText(Held[0].Addr), "192.168.7.1");
  // GetData replaced Size with the 4 bytes of the gateway, too little for two name servers.
  Size = sizeof(Held);
  ASSERT_EQ(Config->GetData(Config, Ip4Config2DataTypeDnsServer, &Size, Held), EFI_SUCCESS);
  ASSERT_EQ(Size, 8u);
  EXPECT_EQ(IpText(Held[1].Addr), "9.9.9.9");
}

TEST_F(Store, ADamagedVariableIsRefusedSafely) {
  for (const StoreCase &Case : kStoreCases) {
    SCOPED_TRACE(Case.Name);
    // Each case starts without the variable the previous one left; on the first pass there is no
    // file and nothing happens.
    std::filesystem::remove(*Options.VariableFile);
    net::InProcessCable Cable;
    Ip4Machine Machine(Options);
    Bytes Variable = MakeVariable({{Ip4Config2DataTypePolicy, kStatic},
                                   {Ip4Config2DataTypeManualAddress, kAddress},
                                   {Ip4Config2DataTypeGateway, kGateway}});
    Seal(Variable);
    Case.Damage(Variable);
    EFI_RUNTIME_SERVICES *Runtime = Machine.Host.RuntimeServices();
    // The variable must be in place before AddNic, since the address is checked as soon as the NIC
    // has been added.
    ASSERT_EQ(Runtime->SetVariable(const_cast<CHAR16 *>(kVariableName),
                                   const_cast<EFI_GUID *>(&gEfiIp4Config2ProtocolGuid), 3,
                                   Variable.size(), Variable.data()),
              EFI_SUCCESS);
    EFI_HANDLE Nic = Machine.AddNic(Cable.EndA());
    EXPECT_EQ(Machine.Address(Nic), Case.Address);
    Bytes After(256);
    UINTN Size = After.size();
    ASSERT_EQ(Runtime->GetVariable(const_cast<CHAR16 *>(kVariableName),
                                   const_cast<EFI_GUID *>(&gEfiIp4Config2ProtocolGuid), nullptr,
                                   &Size, After.data()),
              EFI_SUCCESS);
    After.resize(Size);
    // This holds for every case: a variable left alone was sealed by the test, and one that was
    // replaced must carry a valid checksum of its own.
    EXPECT_EQ(NetBlockOnesSum(After.data(), After.size()), 0xFFFF);
    if (Case.Rewritten) {
      EXPECT_EQ(After, [] {
        // The defaults are a single static policy record, 4 + 12 + 4 = 20 bytes.
        Bytes Defaults = MakeVariable({{Ip4Config2DataTypePolicy, kStatic}});
        Seal(Defaults);
        return Defaults;
      }());
    }
  }
}

}  // namespace
}  // namespace kest::test
