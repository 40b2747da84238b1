// The MTRR library on the simulated processor: the requests' checks, fixed-range bytes, the
// variable set for known maps, and random maps checked address by address against the type the
// processor would see.
#include "pei/cpu/mtrr/MtrrLib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "host/vm/Machine.h"
#include "tests/support/AssertRecords.h"

namespace {

using kest::vm::TheMachine;

// Eight type bytes of 6 (CacheWriteBack), one for each of the eight equal units a fixed-range
// register covers.
constexpr uint64_t kFixedWriteBack = 0x0606060606060606ull;
constexpr uint64_t k4Gb = 1ull << 32;

// Replaces the whole machine, so a test or table row starts from known registers: the given
// default type with both enable bits set, every fixed register at FixedValue, every variable pair
// zero. PhysBits has to match what the caller later passes to EffectiveType, because both derive
// the address mask from it.
void BootProcessor(uint32_t VariableCount, uint32_t PhysBits = 36,
                   MTRR_MEMORY_CACHE_TYPE DefaultType = CacheUncacheable, uint64_t FixedValue = 0) {
  kest::vm::MachineDescription Description;
  // CPUID leaf 1, EDX bit 12 announces MTRRs; IsUnsupportedWithoutMtrrs takes this bit away again.
  Description.Cpuid[{1, 0}] = {0, 0, 0, 1u << 12};
  // Leaf 0x80000000 names 0x80000008 as the highest extended leaf, which makes the address width
  // in that leaf's EAX valid to read.
  Description.Cpuid[{0x80000000, 0}] = {0x80000008, 0, 0, 0};
  Description.Cpuid[{0x80000008, 0}] = {PhysBits, 0, 0, 0};
  // The low byte is the number of variable MTRRs, 0x100 announces the fixed ranges and 0x400
  // write-combining.
  Description.Msrs[MSR_IA32_MTRRCAP] = VariableCount | 0x100 | 0x400;
  Description.Msrs[MSR_IA32_MTRR_DEF_TYPE] =
      DefaultType | MTRR_DEF_TYPE_ENABLE | MTRR_DEF_TYPE_FIXED_ENABLE;
  for (const FIXED_MTRR &Fixed : mMtrrLibFixedMtrrTable) {
    Description.Msrs[Fixed.Msr] = FixedValue;
  }
  // A variable MTRR is two neighbouring MSRs, base then mask, hence twice the count. A zero mask
  // has its valid bit clear, so no variable MTRR is in use after the reset.
  for (uint32_t Index = 0; Index < 2 * VariableCount; Index++) {
    Description.Msrs[MSR_IA32_MTRR_PHYSBASE0 + Index] = 0;
  }
  kest::vm::ResetMachine(Description);
}

uint64_t Msr(uint32_t Index) { return TheMachine().Cpu.ReadMsr(Index); }

// Every MSR of the MTRR set, to see which a call changed.
std::map<uint32_t, uint64_t> MtrrMsrs(uint32_t VariableCount) {
  std::map<uint32_t, uint64_t> Values;
  for (const FIXED_MTRR &Fixed : mMtrrLibFixedMtrrTable) {
    Values[Fixed.Msr] = Msr(Fixed.Msr);
  }
  for (uint32_t Index = 0; Index < 2 * VariableCount; Index++) {
    Values[MSR_IA32_MTRR_PHYSBASE0 + Index] = Msr(MSR_IA32_MTRR_PHYSBASE0 + Index);
  }
  Values[MSR_IA32_MTRR_DEF_TYPE] = Msr(MSR_IA32_MTRR_DEF_TYPE);
  return Values;
}

// Both maps must come from MtrrMsrs with the same count: at() throws for a register that Before
// lacks.
std::set<uint32_t> Changed(const std::map<uint32_t, uint64_t> &Before,
                           const std::map<uint32_t, uint64_t> &After) {
  std::set<uint32_t> Registers;
  for (auto [Index, Value] : After) {
    if (Before.at(Index) != Value) {
      Registers.insert(Index);
    }
  }
  return Registers;
}

// The type the processor gives Address, from its registers; nullopt where the variable MTRRs
// overlap in a way the architecture leaves undefined.
std::optional<uint32_t> EffectiveType(uint64_t Address, uint32_t VariableCount, uint32_t PhysBits) {
  // The checks follow the processor's precedence: MTRRs switched off make everything uncacheable,
  // fixed ranges decide below 1 MiB, then the variable MTRRs, and last the default type.
  uint64_t DefType = Msr(MSR_IA32_MTRR_DEF_TYPE);
  if ((DefType & MTRR_DEF_TYPE_ENABLE) == 0) {
    return CacheUncacheable;
  }
  if (Address < 0x100000 && (DefType & MTRR_DEF_TYPE_FIXED_ENABLE) != 0) {
    for (const FIXED_MTRR &Fixed : mMtrrLibFixedMtrrTable) {
      if (Address >= Fixed.BaseAddress && Address < Fixed.BaseAddress + 8ull * Fixed.Length) {
        // Picks the byte of the address's unit. For 0xC1000 in the register based at 0xC0000 with
        // 4 KiB units, 0x1000 / 0x1000 * 8 shifts by 8 bits and leaves byte 1.
        return uint32_t(Msr(Fixed.Msr) >> ((Address - Fixed.BaseAddress) / Fixed.Length * 8)) &
               0xFF;
      }
    }
  }
  // With 36 address bits this is 0xFFFFFF000. It keeps the type in the base's low byte and the
  // valid bit of the mask out of the comparison.
  uint64_t AddressMask = ((1ull << PhysBits) - 1) & ~0xFFFull;
  std::set<uint32_t> Types;
  for (uint32_t Index = 0; Index < VariableCount; Index++) {
    uint64_t Base = Msr(MSR_IA32_MTRR_PHYSBASE0 + 2 * Index);
    uint64_t Mask = Msr(MSR_IA32_MTRR_PHYSMASK0 + 2 * Index);
    // An address matches when it agrees with the base in every bit set in the mask. With base
    // 0xC0000000 and mask 0xFC0000800, 0xD0000000 reduces to 0xC0000000 and matches, while
    // 0x80000000 stays as it is and does not.
    if ((Mask & MTRR_PHYSMASK_VALID) != 0 &&
        (Address & Mask & AddressMask) == (Base & Mask & AddressMask)) {
      Types.insert(uint32_t(Base & 0xFF));
    }
  }
  if (Types.empty()) {
    return uint32_t(DefType & 7);
  }
  // Uncacheable wins over whatever else overlaps. This must come before the test for a single
  // type, since a set such as uncacheable and write-back has two members and still has a defined
  // result.
  if (Types.count(CacheUncacheable) != 0) {
    return CacheUncacheable;
  }
  if (Types.size() == 1) {
    return *Types.begin();
  }
  // Write-through over write-back is the other mix with a defined result. Anything left, such as
  // write-combining over write-back, has none and ends as nullopt.
  if (Types == std::set<uint32_t>{CacheWriteThrough, CacheWriteBack}) {
    return CacheWriteThrough;
  }
  return std::nullopt;
}

// Counts the pairs in use, which lets a test pin how many registers a map costs and not just the
// types it gives.
uint32_t ValidVariableMtrrs(uint32_t VariableCount) {
  uint32_t Count = 0;
  for (uint32_t Index = 0; Index < VariableCount; Index++) {
    Count += (Msr(MSR_IA32_MTRR_PHYSMASK0 + 2 * Index) & MTRR_PHYSMASK_VALID) != 0;
  }
  return Count;
}

TEST(MtrrSetRangeAttribute, RefusesBadRequestsBeforeTouchingAnything) {
  struct Case {
    uint64_t Base;
    uint64_t Length;
    MTRR_MEMORY_CACHE_TYPE Type;
    RETURN_STATUS Expected;
  };
  // A zero length or a type that cannot be set is an invalid parameter; a range the registers
  // cannot express is unsupported. 1 << 36 is the first address beyond the 36 bits BootProcessor
  // reports. In the last two rows, 0xC0800 starts halfway into a 4 KiB unit, and 0x8000 bytes from
  // 0 fill half of a 64 KiB unit.
  constexpr Case kCases[] = {
      {0x100000, 0, CacheWriteBack, RETURN_INVALID_PARAMETER},
      {0x100000, 0x100000, CacheWriteProtected, RETURN_INVALID_PARAMETER},
      {0x100000, 0x100000, MTRR_MEMORY_CACHE_TYPE(2), RETURN_INVALID_PARAMETER},
      {0x1234, 0x1000, CacheWriteBack, RETURN_UNSUPPORTED},
      {0x100000, 0x1234, CacheWriteBack, RETURN_UNSUPPORTED},
      {1ull << 36, 0x1000, CacheWriteBack, RETURN_UNSUPPORTED},
      // A fixed-range request must lie on the units of its register.
      {0xC0800, 0x800, CacheUncacheable, RETURN_UNSUPPORTED},
      {0x0, 0x8000, CacheUncacheable, RETURN_UNSUPPORTED},
  };
  for (const Case &Row : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << Row.Base << "+" << Row.Length);
    BootProcessor(8);
    auto Before = MtrrMsrs(8);
    EXPECT_EQ(MtrrSetRangeAttribute(nullptr, Row.Base, Row.Length, Row.Type), Row.Expected);
    EXPECT_EQ(MtrrMsrs(8), Before);
  }
}

TEST(MtrrSetRangeAttribute, IsUnsupportedWithoutMtrrs) {
  BootProcessor(8);
  // The MTRR registers stay in place and only the feature bit goes, so the refusal has to come
  // from CPUID.
  TheMachine().Cpu.SetCpuid(1, 0, {0, 0, 0, 0});
  EXPECT_FALSE(IsMtrrSupported());
  EXPECT_EQ(MtrrSetRangeAttribute(nullptr, 0, k4Gb, CacheWriteBack), RETURN_UNSUPPORTED);
}

// Every fixed byte starts as write-back, so each byte set to uncacheable shows up as 00. Comparing
// the set of changed registers also catches a write to a register outside the range.
TEST(MtrrSetRangeAttribute, WritesOnlyTheFixedBytesOfTheRange) {
  struct Case {
    uint64_t Base;
    uint64_t Length;
    std::map<uint32_t, uint64_t> Expected;
  };
  // The first range runs from 0xA0000 to 1 MiB and clears nine whole registers. The others change
  // part of one: 0xC1000+0x2000 covers the second and third 4 KiB units of 0x268, so bytes 1 and 2
  // become 00, and 0x80000+0x8000 covers two 16 KiB units of 0x258, bytes 0 and 1.
  const Case kCases[] = {
      {0xA0000,
       0x60000,
       {{0x259, 0},
        {0x268, 0},
        {0x269, 0},
        {0x26A, 0},
        {0x26B, 0},
        {0x26C, 0},
        {0x26D, 0},
        {0x26E, 0},
        {0x26F, 0}}},
      {0xC0000, 0x1000, {{0x268, 0x0606060606060600ull}}},
      {0xC1000, 0x2000, {{0x268, 0x0606060606000006ull}}},
      {0x80000, 0x8000, {{0x258, 0x0606060606060000ull}}},
  };
  for (const Case &Row : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << Row.Base);
    BootProcessor(8, 36, CacheUncacheable, kFixedWriteBack);
    auto Before = MtrrMsrs(8);
    ASSERT_EQ(MtrrSetRangeAttribute(nullptr, Row.Base, Row.Length, CacheUncacheable),
              RETURN_SUCCESS);
    auto After = MtrrMsrs(8);
    std::set<uint32_t> Expected;
    for (auto [Index, Value] : Row.Expected) {
      Expected.insert(Index);
      EXPECT_EQ(After[Index], Value) << std::hex << Index;
    }
    EXPECT_EQ(Changed(Before, After), Expected);
  }
}

TEST(MtrrSetRangeAttribute, OneMtrrForTheTopGigabyteAndNothingWrittenTheSecondTime) {
  BootProcessor(8, 36, CacheWriteBack);
  ASSERT_EQ(MtrrSetRangeAttribute(nullptr, 0xC0000000, 0x40000000, CacheUncacheable),
            RETURN_SUCCESS);
  // The base's low byte is 0, uncacheable. The mask for 1 GiB in 36 bits is 0xFFFFFFFFF without
  // the low 30 bits, 0xFC0000000, plus the valid bit 0x800.
  EXPECT_EQ(Msr(0x200), 0xC0000000ull);
  EXPECT_EQ(Msr(0x201), 0xFC0000800ull);
  EXPECT_EQ(ValidVariableMtrrs(8), 1u);

  auto Before = MtrrMsrs(8);
  // Drops the events of the first call, so the check below sees those of the repeated request
  // alone.
  TheMachine().Cpu.ClearEvents();
  ASSERT_EQ(MtrrSetRangeAttribute(nullptr, 0xC0000000, 0x40000000, CacheUncacheable),
            RETURN_SUCCESS);
  EXPECT_EQ(MtrrMsrs(8), Before);
  EXPECT_TRUE(TheMachine().Cpu.Events().empty()) << "caches were disabled for no change";
}

TEST(MtrrSetRangeAttribute, NeighbouringRequestsMergeIntoOneMtrr) {
  BootProcessor(8, 36, CacheWriteBack);
  ASSERT_EQ(MtrrSetRangeAttribute(nullptr, 0x80000000, 0x40000000, CacheUncacheable),
            RETURN_SUCCESS);
  ASSERT_EQ(MtrrSetRangeAttribute(nullptr, 0xC0000000, 0x40000000, CacheUncacheable),
            RETURN_SUCCESS);
  // Two 1 GiB ranges side by side from 2 GiB form one aligned 2 GiB block, so the second request
  // has to rewrite the first one's register instead of taking another. The mask loses one more
  // bit: 0xF80000000 plus 0x800.
  EXPECT_EQ(ValidVariableMtrrs(8), 1u);
  EXPECT_EQ(Msr(0x200), 0x80000000ull);
  EXPECT_EQ(Msr(0x201), 0xF80000800ull);
  // If an update left either bit clear, all memory would turn uncacheable or the fixed ranges
  // would stop counting.
  EXPECT_NE(Msr(MSR_IA32_MTRR_DEF_TYPE) & MTRR_DEF_TYPE_ENABLE, 0u);
  EXPECT_NE(Msr(MSR_IA32_MTRR_DEF_TYPE) & MTRR_DEF_TYPE_FIXED_ENABLE, 0u);
}

TEST(MtrrSetRangeAttribute, KeepsTwoRegistersForTheOperatingSystem) {
  BootProcessor(2, 36, CacheWriteBack);
  auto Before = MtrrMsrs(2);
  // Both registers of this processor are the reserved ones, so a request that needs even one
  // cannot be met and must leave the set as it was.
  EXPECT_EQ(MtrrSetRangeAttribute(nullptr, 0xC0000000, 0x40000000, CacheUncacheable),
            RETURN_OUT_OF_RESOURCES);
  EXPECT_EQ(MtrrMsrs(2), Before);
  // Write-back over a write-back default needs no register, so it succeeds even with none to
  // spare.
  EXPECT_EQ(MtrrSetRangeAttribute(nullptr, 0x100000, 0x1000000, CacheWriteBack), RETURN_SUCCESS);
}

TEST(MtrrSetRangeAttribute, TheUsualPlatformMapTakesFewRegisters) {
  // RAM below 2 GiB and from 4 GiB to 6 GiB write-back over an uncacheable default.
  BootProcessor(8, 36, CacheUncacheable);
  ASSERT_EQ(MtrrSetRangeAttribute(nullptr, 0, 0x80000000, CacheWriteBack), RETURN_SUCCESS);
  ASSERT_EQ(MtrrSetRangeAttribute(nullptr, k4Gb, 0x80000000, CacheWriteBack), RETURN_SUCCESS);
  EXPECT_EQ(ValidVariableMtrrs(8), 2u);
  // The probes are the last page inside and the first page after each RAM range, where a mask of
  // the wrong size would show.
  EXPECT_EQ(*EffectiveType(0x7FFFF000, 8, 36), CacheWriteBack);
  EXPECT_EQ(*EffectiveType(0x80000000, 8, 36), CacheUncacheable);
  EXPECT_EQ(*EffectiveType(0x17FFFF000, 8, 36), CacheWriteBack);
  EXPECT_EQ(*EffectiveType(0x180000000, 8, 36), CacheUncacheable);
}

TEST(MtrrSetRangeAttribute, HolesInDefaultTypedMemoryNeedOnlyTheHoles) {
  BootProcessor(8, 36, CacheWriteBack);
  ASSERT_EQ(MtrrSetRangeAttribute(nullptr, 0x10000000, 0x1000000, CacheUncacheable),
            RETURN_SUCCESS);
  ASSERT_EQ(MtrrSetRangeAttribute(nullptr, 0x12000000, 0x1000000, CacheUncacheable),
            RETURN_SUCCESS);
  // Each hole is 16 MiB and aligned to its size, so one register covers it. The 16 MiB between
  // them stays write-back, which rules out merging the two.
  EXPECT_EQ(ValidVariableMtrrs(8), 2u);
}

TEST(MtrrSetRangeAttribute, ThreeTypesInOneSpanEndTheirPath) {
  // Write-through then write-back inside one power-of-two span over an uncacheable default:
  // the span's inner path once rewrote the links the outer walk still had to follow.
  BootProcessor(10, 36, CacheUncacheable);
  ASSERT_EQ(MtrrSetRangeAttribute(nullptr, 0x3B000000, 0xB000000, CacheWriteThrough),
            RETURN_SUCCESS);
  ASSERT_EQ(MtrrSetRangeAttribute(nullptr, 0x46000000, 0x8000000, CacheWriteBack), RETURN_SUCCESS);
  struct Probe {
    uint64_t Address;
    uint32_t Type;
  };
  // The probes come in pairs, the last page before and the first page after each of the three
  // borders: 0x3B000000, 0x46000000 and 0x4E000000.
  constexpr Probe kProbes[] = {{0x3AFFF000, CacheUncacheable},  {0x3B000000, CacheWriteThrough},
                               {0x45FFF000, CacheWriteThrough}, {0x46000000, CacheWriteBack},
                               {0x4DFFF000, CacheWriteBack},    {0x4E000000, CacheUncacheable}};
  for (const Probe &Row : kProbes) {
    EXPECT_EQ(*EffectiveType(Row.Address, 10, 36), Row.Type) << std::hex << Row.Address;
  }
}

// A request sequence on random aligned ranges; after each call the registers must give every
// address the type of the model, or (out of registers) be left as they were.
TEST(MtrrSetRangeAttribute, RandomMapsAgreeWithTheProcessorAddressByAddress) {
  constexpr uint32_t kPhysBits = 36;
  constexpr uint32_t kVariableCount = 10;
  constexpr MTRR_MEMORY_CACHE_TYPE kTypes[] = {CacheUncacheable, CacheWriteBack, CacheWriteThrough,
                                               CacheWriteCombining};
  // The fixed seed gives the same maps on every run, so the map and request numbers in a failure's
  // trace are enough to find it again.
  std::mt19937_64 Random(20261227);
  unsigned Successes = 0;
  for (int Map = 0; Map < 200; Map++) {
    auto Default = Map % 2 == 0 ? CacheUncacheable : CacheWriteBack;
    BootProcessor(kVariableCount, kPhysBits, Default);
    // The model: the type of each 1 MiB above 1 MiB up to 16 GiB, granules of 1 MiB.
    constexpr uint64_t kGranule = 1ull << 20;
    constexpr uint64_t kTop = 16ull << 30;
    // A key is the start of a span and its value the type up to the next key. Key 0 is never
    // erased, because requests start at 1 MiB or above, so ModelType has an entry to step back to
    // for any address.
    std::map<uint64_t, uint32_t> Model = {{0, Default}};
    auto ModelType = [&](uint64_t Address) {
      return std::prev(Model.upper_bound(Address))->second;
    };
    for (int Request = 0; Request < 6; Request++) {
      // Granule 1 to 16382 of 16384: above the first MiB, where the fixed ranges would decide, and
      // at least 2 MiB below the top. The length is 1 MiB to 2 GiB, cut off at the top.
      uint64_t Base = (1 + Random() % (kTop / kGranule - 2)) * kGranule;
      uint64_t Length = (1 + Random() % 2048) * kGranule;
      if (Base + Length > kTop) {
        Length = kTop - Base;
      }
      // Write-combining comes up once in eight draws, and the other three types share the rest.
      MTRR_MEMORY_CACHE_TYPE Type = kTypes[Random() % 8 == 0 ? 3 : Random() % 3];
      auto Before = MtrrMsrs(kVariableCount);
      RETURN_STATUS Status = MtrrSetRangeAttribute(nullptr, Base, Length, Type);
      SCOPED_TRACE(testing::Message() << "map " << Map << " request " << Request << std::hex << " ["
                                      << Base << "+" << Length << ") type " << Type);
      // A refused request must not enter the model either; the next one starts from the map both
      // still agree on.
      if (Status == RETURN_OUT_OF_RESOURCES) {
        EXPECT_EQ(MtrrMsrs(kVariableCount), Before);
        continue;
      }
      ASSERT_EQ(Status, RETURN_SUCCESS);
      Successes++;
      // Read before the erase, which may remove the span that reaches past the end. With
      // write-back from 1 to 3 GiB, a request for 512 MiB to 2 GiB erases the key at 1 GiB, and
      // the key added at 2 GiB must say write-back. Reading afterwards would give the type in
      // force below 512 MiB.
      uint32_t EndType = ModelType(Base + Length);
      Model.erase(Model.lower_bound(Base), Model.lower_bound(Base + Length));
      Model[Base] = Type;
      if (Model.count(Base + Length) == 0) {
        Model[Base + Length] = EndType;
      }
      for (auto [Start, Expected] : Model) {
        // Types change only at span starts, so the pages on both sides of each start are probed.
        // For the span at 0, Start - 0x1000 wraps to a huge address, which the bound at kTop
        // drops.
        for (uint64_t Address : {Start, Start + 0x1000, Start - 0x1000}) {
          if (Address < kGranule || Address >= kTop) {
            continue;
          }
          std::optional<uint32_t> Seen = EffectiveType(Address, kVariableCount, kPhysBits);
          ASSERT_TRUE(Seen.has_value()) << std::hex << Address << " has an undefined overlap";
          ASSERT_EQ(*Seen, ModelType(Address)) << std::hex << Address;
        }
      }
      // No request reaches past 16 GiB, so a type other than the default here means a register
      // covers too much.
      EXPECT_EQ(*EffectiveType(kTop + 0x1000, kVariableCount, kPhysBits), Default);
    }
  }
  // Of the 1200 requests more than 500 must succeed; otherwise a library that kept answering out
  // of resources would pass.
  EXPECT_GT(Successes, 500u);
  EXPECT_TRUE(kest::test::AssertRecords().empty());
}

TEST(WriteAllMtrrs, CopiesWhatReadAllMtrrsRead) {
  BootProcessor(8, 36, CacheWriteBack, kFixedWriteBack);
  ASSERT_EQ(MtrrSetRangeAttribute(nullptr, 0x80000000, 0x80000000, CacheUncacheable),
            RETURN_SUCCESS);
  MTRR_SNAPSHOT Snapshot;
  ReadAllMtrrs(&Snapshot);
  auto Expected = MtrrMsrs(8);

  // The second boot differs in default type, fixed bytes and variable pairs, so the comparison
  // holds only if WriteAllMtrrs restores all three. The variable count is the same, as the two
  // maps must list the same registers.
  BootProcessor(8);
  WriteAllMtrrs(&Snapshot);
  EXPECT_EQ(MtrrMsrs(8), Expected);
  // Interrupts and CR4 come back as they were.
  EXPECT_FALSE(TheMachine().Cpu.InterruptsEnabled());
}

}  // namespace
