// The fw_cfg device model: items and directory from a description, port reads, DMA.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/vm/Machine.h"

namespace {

using kest::vm::FwCfg;
using kest::vm::FwCfgDescription;
using kest::vm::FwCfgMode;

// Writing the selector to port 0x510 starts the item from its first byte; each read of 0x511 then
// moves on by one. Size may exceed the item, in which case zeros follow.
std::vector<uint8_t> ReadItem(FwCfg &Device, uint16_t Item, size_t Size) {
  Device.Write(0x510, 2, Item);
  std::vector<uint8_t> Bytes;
  for (size_t Index = 0; Index < Size; Index++) {
    Bytes.push_back(uint8_t(Device.Read(0x511, 1)));
  }
  return Bytes;
}

// The numbers in the file directory are big-endian, unlike the revision item, which has its low
// byte first.
uint32_t BigEndian32(const uint8_t *Bytes) {
  return (uint32_t(Bytes[0]) << 24) | (uint32_t(Bytes[1]) << 16) | (uint32_t(Bytes[2]) << 8) |
         Bytes[3];
}

TEST(FwCfgDevice, SignatureRevisionAndGivenItems) {
  FwCfgDescription Description;
  Description.Mode = FwCfgMode::PortsOnly;
  // This item has two bytes, so the third one read below is a zero from past its end.
  Description.Items[5] = {2, 0};
  FwCfg Device(Description);
  EXPECT_EQ(ReadItem(Device, 0, 4), (std::vector<uint8_t>{'Q', 'E', 'M', 'U'}));
  EXPECT_EQ(ReadItem(Device, 1, 4), (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(ReadItem(Device, 5, 3), (std::vector<uint8_t>{2, 0, 0}));
  EXPECT_EQ(ReadItem(Device, 0x4242, 2), (std::vector<uint8_t>{0, 0})) << "no such item";
  // The default description offers DMA, which adds bit 1 to the revision: 3 instead of 1.
  FwCfg Dma{FwCfgDescription{}};
  EXPECT_EQ(ReadItem(Dma, 1, 4), (std::vector<uint8_t>{3, 0, 0, 0})) << "DMA offered";
}

TEST(FwCfgDevice, DirectoryListsTheFilesInOrder) {
  FwCfgDescription Description;
  Description.Files = {{"etc/e820", std::vector<uint8_t>(20)}, {std::string(60, 'n'), {1, 2, 3}}};
  FwCfg Device(Description);
  // A four-byte count comes first, then 64 bytes per file: size 4, selector 2, reserved 2, name
  // 56. The second entry therefore starts at 4 + 64 = 68, and its name at 76.
  auto Directory = ReadItem(Device, 0x19, 4 + 2 * 64);
  EXPECT_EQ(BigEndian32(&Directory[0]), 2u);
  EXPECT_EQ(BigEndian32(&Directory[4]), 20u);
  // Files get their selectors in list order from 0x20 on, so the second one is read through 0x21.
  EXPECT_EQ((Directory[8] << 8) | Directory[9], 0x20);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&Directory[12])), "etc/e820");
  EXPECT_EQ(BigEndian32(&Directory[68]), 3u);
  EXPECT_EQ((Directory[72] << 8) | Directory[73], 0x21);
  // The length is given because the name has no NUL; reading it as a C string would run past the
  // field.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&Directory[76]), 56), std::string(56, 'n'))
      << "a long name fills the field without a NUL";
  EXPECT_EQ(ReadItem(Device, 0x21, 3), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(FwCfgDevice, DmaReadsIntoMemoryAndClearsControl) {
  FwCfgDescription Description;
  Description.Files = {{"opt/kest/x", {'a', 'b', 'c'}}};
  FwCfg Device(Description);
  Device.Write(0x510, 2, 0x20);
  char Buffer[5] = {'#', '#', '#', '#', '#'};
  // The fields are big-endian, and at 4 + 4 + 8 bytes there is no padding. Control 2 asks for a
  // read. The length 4 is one more than the file's three bytes, so the fourth byte becomes zero
  // and the fifth keeps its '#'.
  struct {
    uint32_t Control, Length;
    uint64_t Address;
  } Access = {__builtin_bswap32(2), __builtin_bswap32(4), __builtin_bswap64(uint64_t(Buffer))};
  uint64_t Address = uint64_t(&Access);
  // The high half of the address has to go first, because writing the low half starts the
  // transfer.
  Device.Write(0x514, 4, __builtin_bswap32(uint32_t(Address >> 32)));
  Device.Write(0x518, 4, __builtin_bswap32(uint32_t(Address)));
  EXPECT_EQ(Access.Control, 0u);
  EXPECT_EQ(std::string(Buffer, 5), std::string("abc\0#", 5)) << "past the end: zeros";

  Device.FailDma(true);
  Access.Control = __builtin_bswap32(2);
  // Writes the low half alone, so the device has to have kept the high half from the first
  // transfer.
  Device.Write(0x518, 4, __builtin_bswap32(uint32_t(Address)));
  // Bit 0 of the control field reports the error.
  EXPECT_EQ(__builtin_bswap32(Access.Control), 1u);
  // A failed transfer is counted as well.
  EXPECT_EQ(Device.DmaTransfers(), 2u);
}

TEST(FwCfgDevice, PortsOnlyIgnoresTheDmaRegisters) {
  FwCfgDescription Description;
  Description.Mode = FwCfgMode::PortsOnly;
  FwCfg Device(Description);
  // With DMA offered, this write would start a transfer at that address.
  Device.Write(0x518, 4, 0x12345678);
  EXPECT_EQ(Device.DmaTransfers(), 0u);
}

TEST(FwCfgDevice, AbsentMeansNothingOnTheBus) {
  kest::vm::MachineDescription Description;
  Description.FwCfg.Mode = FwCfgMode::Absent;
  kest::vm::ResetMachine(Description);
  EXPECT_EQ(kest::vm::TheMachine().FirmwareConfig, nullptr);
  // All ones is what a port gives when no device answers it.
  EXPECT_EQ(kest::vm::TheMachine().Ports.In(0x511, 1), 0xFFu);
}

}  // namespace
