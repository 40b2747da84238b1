// Microcode patches crafted in a region: checksums, sizes, the extended signature table, the
// newest-wins search, and the load on the simulated processor.
#include "pei/cpu/microcode/Microcode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/vm/Machine.h"

namespace {

using kest::vm::TheMachine;

// Crafts microcode patches in memory and checks which one the search picks and what the load does
// with it. Patch builds a single image whose checksums hold, Join lays images and padding end to
// end as a region, and the table of cases runs FindMicrocodePatch over each region for one
// signature and platform mask 0x2. The load tests reset the simulated machine first, then pass the
// result of the BSP's load to an AP's load and read the trigger MSR to see what reached the
// processor.
constexpr uint32_t kSignature = 0x000906EA;
constexpr uint32_t kOther = 0x000506E3;

// One entry to place in a patch's extended table. It has no checksum because Patch derives that
// from the finished header.
struct Extended {
  uint32_t Signature, Flags;
};

// A patch with a right checksum (unless Corrupt), optionally with an extended table whose entry
// checksums are consistent.
std::vector<uint8_t> Patch(uint32_t Signature, uint32_t Flags, uint32_t Revision,
                           uint32_t DataSize = 464, std::vector<Extended> Entries = {},
                           bool Corrupt = false) {
  // A data size of 0 stands for the default of 2000 bytes, so the image is 48 + 2000 = 2048 bytes
  // while both size fields in the header stay 0.
  uint32_t Data = DataSize == 0 ? 2000 : DataSize;
  size_t Table = Entries.empty() ? 0 : 20 + 12 * Entries.size();
  std::vector<uint8_t> Bytes(48 + Data + Table, 0);
  CPU_MICROCODE_HEADER Header{};
  Header.HeaderVersion = 1;
  Header.UpdateRevision = Revision;
  Header.ProcessorSignature = Signature;
  Header.ProcessorFlags = Flags;
  Header.DataSize = DataSize;
  Header.TotalSize = DataSize == 0 ? 0 : (uint32_t)Bytes.size();
  // Non-zero data makes the checksum depend on more than the header. One byte in each 32-bit word
  // is set, wrapping at 256: offset 4 gives 52, offset 20 gives 260, stored as 4.
  for (uint32_t Index = 0; Index < Data; Index += 4) Bytes[48 + Index] = (uint8_t)(Index * 13);
  std::memcpy(Bytes.data(), &Header, sizeof(Header));
  // Adds 32-bit words modulo 2^32 and reads the current content of Bytes, so a header must be
  // copied in before it is summed. Length must be a multiple of 4, which holds for 48 + 464 and
  // for 20 + 12 per entry.
  auto Sum = [&](size_t Offset, size_t Length) {
    uint32_t Total = 0;
    for (size_t Index = 0; Index < Length; Index += 4) {
      uint32_t Word;
      std::memcpy(&Word, Bytes.data() + Offset + Index, 4);
      Total += Word;
    }
    return Total;
  };
  // The checksum field is still 0 in the summed copy, so storing the negated sum makes all words
  // add up to 0. Corrupt leaves a total of 1 instead.
  Header.Checksum = 0u - Sum(0, 48 + Data) + (Corrupt ? 1 : 0);
  std::memcpy(Bytes.data(), &Header, sizeof(Header));
  if (Table != 0) {
    size_t At = 48 + Data;
    uint32_t Count = (uint32_t)Entries.size();
    std::memcpy(Bytes.data() + At, &Count, 4);
    for (size_t Index = 0; Index < Entries.size(); Index++) {
      // With the header's signature but flags 0x2 in place of 0x1, the entry's checksum comes out
      // one lower than the header's, which keeps the patch's total at 0 after the swap.
      CPU_MICROCODE_EXTENDED_TABLE Entry{Entries[Index].Signature, Entries[Index].Flags, 0};
      // The entry's checksum is the one the patch would carry with this signature and flags.
      Entry.Checksum = Header.Checksum + Header.ProcessorSignature + Header.ProcessorFlags -
                       Entry.ProcessorSignature - Entry.ProcessorFlag;
      std::memcpy(Bytes.data() + At + 20 + 12 * Index, &Entry, 12);
    }
    // The table's own checksum sits at offset 4, after the count, and is still 0 here. It has to
    // come after the entries are written, since it covers them too.
    uint32_t TableSum = Sum(At, Table);
    uint32_t Fix = 0u - TableSum;
    std::memcpy(Bytes.data() + At + 4, &Fix, 4);
  }
  return Bytes;
}

std::vector<uint8_t> Join(std::vector<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> Region;
  for (auto &Part : Parts) Region.insert(Region.end(), Part.begin(), Part.end());
  return Region;
}

// The default patch is 48 + 464 = 512 bytes, so in a joined pair the second one starts at offset
// 512.
TEST(MicrocodeTest, SearchFindsTheNewestFittingPatch) {
  auto Good10 = Patch(kSignature, 0x2, 0x10);
  auto Good20 = Patch(kSignature, 0x2, 0x20);
  auto TotalZero = Patch(kSignature, 0x2, 0x30);
  uint32_t Zero = 0;
  // Offset 32 is the header's total size. Revisions 0x30 and 0x40 are higher than those of the
  // good patches, so accepting either altered patch would show in the result.
  std::memcpy(TotalZero.data() + 32, &Zero, 4);
  auto TooLong = Patch(kSignature, 0x2, 0x40);
  uint32_t Long = 0x100000;
  std::memcpy(TooLong.data() + 32, &Long, 4);
  // Flags 0x1 do not cover platform mask 0x2, so the header alone cannot match and the search has
  // to turn to the extended table.
  auto HugeCount = Patch(kSignature, 0x1, 0x50, 464, {{kOther, 0x2}});
  uint32_t Count = 0x10000000;
  std::memcpy(HugeCount.data() + 48 + 464, &Count, 4);
  uint32_t TableFix;  // keep the table's own sum right
  std::memcpy(&TableFix, HugeCount.data() + 48 + 464 + 4, 4);
  // The count went from 1 to 0x10000000, so the table checksum drops by the difference and the sum
  // stays 0. The count itself is then what must rule the table out, not a bad checksum.
  TableFix -= Count - 1;
  std::memcpy(HugeCount.data() + 48 + 464 + 4, &TableFix, 4);
  struct Case {
    const char *Name;
    std::vector<uint8_t> Region;
    size_t Offset;  // of the expected patch; SIZE_MAX: none
    uint32_t Revision;
  };
  // Offsets follow from the image sizes. After the patch with total size 0, 512 bytes of zeros
  // fill up to 1024, where the good patch begins, which is what (512 + 1023) / 1024 * 1024 yields.
  const Case Cases[] = {
      {"one patch", Good10, 0, 0x10},
      {"bad checksum", Patch(kSignature, 0x2, 0x10, 464, {}, true), SIZE_MAX, 0},
      {"other signature", Patch(kOther, 0x2, 0x10), SIZE_MAX, 0},
      {"platform not in flags", Patch(kSignature, 0x4, 0x10), SIZE_MAX, 0},
      {"1 KiB of padding first", Join({std::vector<uint8_t>(1024, 0xFF), Good10}), 1024, 0x10},
      {"0x10 then 0x20", Join({Good10, Good20}), Good10.size(), 0x20},
      {"0x20 then 0x10", Join({Good20, Good10}), 0, 0x20},
      {"data size 0 is 2048 bytes", Join({Patch(kSignature, 0x2, 0x10, 0), Good20}), 2048, 0x20},
      {"extended entry with the platform",
       Patch(kSignature, 0x1, 0x10, 464, {{kOther, 0x2}, {kSignature, 0x2}}), 0, 0x10},
      {"extended entry with another signature", Patch(kSignature, 0x1, 0x10, 464, {{kOther, 0x2}}),
       SIZE_MAX, 0},
      {"total size 0 does not stop the scan",
       Join({TotalZero, std::vector<uint8_t>(1024 - TotalZero.size() % 1024, 0), Good10}),
       (TotalZero.size() + 1023) / 1024 * 1024, 0x10},
      {"total size past the region", TooLong, SIZE_MAX, 0},
      {"extended count past the table", HugeCount, SIZE_MAX, 0},
      {"region shorter than a header", std::vector<uint8_t>(40, 0), SIZE_MAX, 0},
  };
  for (const Case &Test : Cases) {
    SCOPED_TRACE(Test.Name);
    // An exact-size copy, so that a read past the region shows under the sanitizer.
    std::vector<uint8_t> Region = Test.Region;
    // Starts at a value no case expects, so the cases without a match also prove that the search
    // writes 0 to the revision.
    uint32_t Revision = 99;
    UINTN Found =
        FindMicrocodePatch((UINTN)Region.data(), Region.size(), kSignature, 0x2, &Revision);
    if (Test.Offset == SIZE_MAX) {
      EXPECT_EQ(Found, 0u);
    } else {
      EXPECT_EQ(Found, (UINTN)Region.data() + Test.Offset);
    }
    EXPECT_EQ(Revision, Test.Revision);
  }
}

// Gives each load test a freshly reset machine and an initialised lock, so no MSR value or debug
// output carries over from another test.
class MicrocodeLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kest::vm::MachineDescription Description;
    Description.Cpuid[{1, 0}] = {kSignature, 0, 0, 0};
    Description.Msrs[MSR_IA32_PLATFORM_ID] = 1ull << 50;  // platform 1: mask 0x2
    kest::vm::ResetMachine(Description);
    SpinLockInit(&Lock_);
  }
  SPIN_LOCK_WORD Lock_;
};

TEST_F(MicrocodeLoadTest, LoadsThroughTheTriggerAndApsTakeTheBspChoice) {
  auto Region = Join({Patch(kSignature, 0x2, 0x10), Patch(kSignature, 0x2, 0x20)});
  MICROCODE_CPU Bsp{kSignature, 1, 0};
  LoadMicrocodeOnCpu((UINTN)Region.data(), Region.size(), &Bsp, nullptr, &Lock_);
  // Both patches have the same size, so the middle of the region is the start of the second, newer
  // one.
  UINTN Second = (UINTN)Region.data() + Region.size() / 2;
  EXPECT_EQ(Bsp.MicrocodePatch, Second);
  // The trigger takes the address of the update data, which begins right after the 48-byte header.
  EXPECT_EQ(TheMachine().Cpu.ReadMsr(MSR_IA32_BIOS_UPDT_TRIG), Second + 48);
  // The simulated processor keeps its revision, so the load is reported as not taken.
  EXPECT_NE(TheMachine().Debug.Output().find(
                "Updated microcode signature [0x00000000] does not match                 loaded "
                "microcode signature [0x00000020]"),
            std::string::npos);

  // An AP of the same kind takes the BSP's patch without a search of the (empty) region.
  std::vector<uint8_t> Empty(4096, 0);
  MICROCODE_CPU Ap{kSignature, 1, 0};
  // The zeroed region holds no patch, so Second can only have come from Bsp.
  LoadMicrocodeOnCpu((UINTN)Empty.data(), Empty.size(), &Ap, &Bsp, &Lock_);
  EXPECT_EQ(Ap.MicrocodePatch, Second);

  // No region: nothing is chosen or loaded.
  TheMachine().Cpu.WriteMsr(MSR_IA32_BIOS_UPDT_TRIG, 0);
  // The trigger was cleared just before, so the 0 read back below is not left over from the
  // earlier loads.
  MICROCODE_CPU None{kSignature, 1, 0};
  LoadMicrocodeOnCpu(0, 0, &None, nullptr, &Lock_);
  EXPECT_EQ(None.MicrocodePatch, 0u);
  EXPECT_EQ(TheMachine().Cpu.ReadMsr(MSR_IA32_BIOS_UPDT_TRIG), 0u);
  // Every load above shared this lock, including the one without a region, so each path has to
  // have released it.
  EXPECT_EQ(Lock_, SPIN_LOCK_RELEASED);
}

}  // namespace
