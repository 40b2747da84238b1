// The local APIC library against the simulated processor's local APIC: the register paths of
// both modes and their assertions, the ICR sequence of an IPI and its bounded polls, processors
// without the base MSR, APIC IDs above 255, and the topology split over a table of CPUID layouts.
#include "pei/cpu/local-apic/LocalApic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/vm/Machine.h"
#include "tests/support/AssertRecords.h"

namespace {

using kest::test::AssertRecord;
using kest::test::AssertRecords;
using kest::vm::CpuEventKind;
using kest::vm::MmioAccess;
using kest::vm::MmioAccessKind;
using kest::vm::Processor;
using kest::vm::TheMachine;

constexpr uint64_t kBase = 0xFEE00000;
// Bit 11 enables the APIC and bit 8 marks the boot processor. The x2APIC value below adds bit 10,
// so the two differ in the mode bit alone.
constexpr uint64_t kXApic = kBase | 0x900;
constexpr uint64_t kX2Apic = kBase | 0xD00;

class LocalApicTest : public ::testing::Test {
 protected:
  void SetUp() override { kest::vm::ResetMachine(); }
  Processor &Cpu() { return TheMachine().Cpu; }
  // Searches the whole log since the last reset. It tells whether the register was read at all,
  // not which call read it.
  bool ReadMsrLogged(uint32_t Index) {
    const auto &Log = Cpu().MsrReadLog();
    return std::find(Log.begin(), Log.end(), Index) != Log.end();
  }
  // Joins file and condition into one string, so a test can compare the full list and catch an
  // unexpected extra assertion as well as a missing one.
  std::vector<std::string> Asserts() {
    std::vector<std::string> Texts;
    for (const AssertRecord &Record : AssertRecords()) {
      Texts.push_back(Record.File + ": " + Record.Text);
    }
    return Texts;
  }
};

TEST_F(LocalApicTest, X2ApicRegistersAreMsrsAtOffsetBySixteenAndTheIcrIsNotOneOfThem) {
  Cpu().SetMsr(MSR_IA32_APIC_BASE, kX2Apic);
  // The MSR number is 0x800 plus the offset divided by 16: the ID register at 0x20 becomes 0x802,
  // and the timer's initial count at 0x380 becomes 0x838. The ID comes back unshifted, as it fills
  // the whole register in this mode.
  Cpu().SetMsr(0x802, 0x1234);
  EXPECT_EQ(GetApicMode(), LOCAL_APIC_MODE_X2APIC);
  EXPECT_EQ(ReadLocalApicReg(XAPIC_ID_OFFSET), 0x1234u);
  EXPECT_TRUE(ReadMsrLogged(0x802));
  WriteLocalApicReg(XAPIC_TIMER_INIT_COUNT_OFFSET, 0xABCD);
  EXPECT_EQ(Cpu().ReadMsr(0x838), 0xABCDu);
  EXPECT_TRUE(TheMachine().Mmio.Trace().empty()) << "x2APIC mode touched the xAPIC page";
  EXPECT_TRUE(AssertRecords().empty());

  // The destination format register and the two ICR halves are not reached this way.
  struct {
    bool Write;
    UINTN Offset;
    const char *Text;
  } const Rows[] = {
      {false, 0x0E0, "LocalApic.cpp: MmioOffset != 0x0e0"},
      {false, 0x310, "LocalApic.cpp: MmioOffset != 0x310"},
      {true, 0x310, "LocalApic.cpp: MmioOffset != 0x310"},
      {true, 0x300, "LocalApic.cpp: MmioOffset != 0x300"},
  };
  for (const auto &Row : Rows) {
    // Drops the assertion of the row before, so the comparison with a one-element list holds for
    // this row alone.
    TheMachine().Debug.ClearOutput();
    if (Row.Write) {
      WriteLocalApicReg(Row.Offset, 0);
    } else {
      (void)ReadLocalApicReg(Row.Offset);
    }
    EXPECT_EQ(Asserts(), std::vector<std::string>{Row.Text}) << Row.Offset;
  }
}

TEST_F(LocalApicTest, XApicIpiWritesTheDestinationThenTheCommandAndRestoresTheFormerHigh) {
  // An 8-bit destination sits in bits 24 to 31, so this is APIC ID 7. It stands for a value some
  // interrupted code had left there, which the send must put back.
  Cpu().Apic.WriteRegister(0x310, 0x07000000);
  Cpu().Apic.SetIcrPendingReads(2);
  // Interrupts have to be on beforehand, or the closing Sti and the restored state could not be
  // seen. The log and trace are cleared next to keep this setup out of the counts.
  Cpu().SetInterrupts(true);
  Cpu().ClearEvents();
  TheMachine().Mmio.ClearTrace();
  // Bits 18 and 19 select all processors but the sender, and 0x4500 is an INIT with level assert.
  // The destination field is unused with that shorthand, so 0 is passed.
  SendIpi(0xC4500, 0);

  std::vector<MmioAccess> Writes;
  unsigned IcrLowReads = 0;
  for (const MmioAccess &Access : TheMachine().Mmio.Trace()) {
    if (Access.Kind == MmioAccessKind::Write) {
      Writes.push_back(Access);
    } else if (Access.Address == kBase + 0x300) {
      IcrLowReads++;
    }
  }
  // The order matters: writing the low half is what sends the IPI, so the destination must already
  // be in the high half. The last write restores the former value.
  EXPECT_EQ(Writes,
            (std::vector<MmioAccess>{{MmioAccessKind::Write, kBase + 0x310, 4, 0},
                                     {MmioAccessKind::Write, kBase + 0x300, 4, 0xC4500},
                                     {MmioAccessKind::Write, kBase + 0x310, 4, 0x07000000}}));
  // One read before the send, then the two pending reads and the one that finds it delivered.
  EXPECT_EQ(IcrLowReads, 4u);
  ASSERT_EQ(Cpu().Apic.Sent().size(), 1u);
  EXPECT_EQ(Cpu().Apic.Sent()[0].Destination, 0u);
  // Interrupts off around the two halves and back on afterwards.
  ASSERT_GE(Cpu().Events().size(), 2u);
  EXPECT_EQ(Cpu().Events().front().Kind, CpuEventKind::Cli);
  EXPECT_EQ(Cpu().Events().back().Kind, CpuEventKind::Sti);
  EXPECT_TRUE(Cpu().InterruptsEnabled());
  EXPECT_TRUE(AssertRecords().empty());
}

TEST_F(LocalApicTest, AnIcrThatStaysPendingEndsTheWaitWithAnErrorInsteadOfHangingTheBoot) {
  // Pending before the send: the new IPI would overwrite it, so it is not sent.
  Cpu().Apic.SetIcrPendingReads(kest::vm::LocalApic::kPendingForever);
  // The simulated APIC reports pending only once a command has been written, so this write puts an
  // earlier IPI in flight. It counts as sent, hence Before is taken after it.
  Cpu().Apic.WriteRegister(0x300, 0x4500);
  size_t Before = Cpu().Apic.Sent().size();
  TheMachine().Debug.ClearOutput();
  SendIpi(0x4600 | 0x9F, 3);
  EXPECT_EQ(Cpu().Apic.Sent().size(), Before);
  EXPECT_NE(TheMachine().Debug.Output().find(
                "SendIpi: earlier IPI still pending, ICR 0x469F to APIC ID 0x3 not sent"),
            std::string::npos)
      << TheMachine().Debug.Output();
  EXPECT_EQ(Cpu().Apic.ReadRegister(0x310), 0u) << "ICR high not restored";
  // Shows that the wait used up its full poll budget before giving up, with a pause in the loop.
  EXPECT_GE(Cpu().Pauses(), LOCAL_APIC_ICR_POLL_LIMIT);

  // Pending after the send: sent, and the second wait gives up as well.
  kest::vm::ResetMachine();
  // The first wait passes because nothing has been sent yet. Five reads more than the limit then
  // keep the second wait from ever seeing the delivery.
  Cpu().Apic.SetIcrPendingReads(LOCAL_APIC_ICR_POLL_LIMIT + 5);
  SendIpi(0x4500, 3);
  EXPECT_EQ(Cpu().Apic.Sent().size(), 1u);
  EXPECT_NE(TheMachine().Debug.Output().find("SendIpi: ICR 0x4500 to APIC ID 0x3 still pending"),
            std::string::npos)
      << TheMachine().Debug.Output();
}

TEST_F(LocalApicTest, X2ApicIpiIsOneIcrWriteAndXApicRefusesAWideDestination) {
  Cpu().SetMsr(MSR_IA32_APIC_BASE, kX2Apic);
  TheMachine().Mmio.ClearTrace();
  SendIpi(0x4600 | 0x10, 300);
  ASSERT_EQ(Cpu().Apic.Sent().size(), 1u);
  EXPECT_EQ(Cpu().Apic.Sent()[0], (kest::vm::IcrCommand{0x4610, 300, true}));
  // In x2APIC mode the ICR is one 64-bit MSR with the destination in the upper 32 bits. ID 300
  // fits there, and a single write both addresses and sends.
  EXPECT_EQ(Cpu().ReadMsr(0x830), (300ull << 32) | 0x4610);
  EXPECT_TRUE(TheMachine().Mmio.Trace().empty());

  Cpu().SetMsr(MSR_IA32_APIC_BASE, kXApic);
  // 0x100 is the first ID that does not fit the 8-bit xAPIC destination field.
  SendIpi(0x4500, 0x100);
  EXPECT_EQ(Asserts(), std::vector<std::string>{"LocalApic.cpp: ApicId <= 0xff"});
}

TEST_F(LocalApicTest, FamilyFourOrFiveHasNoBaseMsrSoTheDefaultBaseAndXApicModeHold) {
  // The family is in bits 8 to 11 of the signature: 0x543 is family 5, 0x480 family 4, 0x663
  // family 6 and 0xF43 family 15. The last row has extended model bits above that field, which
  // must not disturb the result.
  struct {
    uint32_t Signature;
    bool Supported;
  } const Rows[] = {{0x543, false}, {0x480, false}, {0x663, true}, {0xF43, true}, {0x306C3, true}};
  for (const auto &Row : Rows) {
    kest::vm::ResetMachine();
    Cpu().SetCpuid(1, 0, {Row.Signature, 0, 0, 0});
    // A base MSR that would move the page and say x2APIC if it were read.
    Cpu().SetMsr(MSR_IA32_APIC_BASE, 0x12345000 | 0xD00);
    EXPECT_EQ(LocalApicBaseMsrSupported(), Row.Supported) << std::hex << Row.Signature;
    EXPECT_EQ(GetLocalApicBaseAddress(), Row.Supported ? 0x12345000u : kBase) << Row.Signature;
    EXPECT_EQ(GetApicMode(), Row.Supported ? LOCAL_APIC_MODE_X2APIC : LOCAL_APIC_MODE_XAPIC);
    // The value alone is not enough: on a processor without this MSR, reading it would fault, so
    // the log must show no read at all.
    EXPECT_EQ(ReadMsrLogged(MSR_IA32_APIC_BASE), Row.Supported) << Row.Signature;
    SwitchApicMode(LOCAL_APIC_MODE_X2APIC);
    // Unchanged in every row, for two reasons: without the MSR the switch must not write it, and
    // with it the mode is already x2APIC.
    EXPECT_EQ(Cpu().Apic.BaseMsr(), 0x12345000u | 0xD00) << Row.Signature;
  }
}

TEST_F(LocalApicTest, BaseAddressTakesTheHighHalfAndADisabledApicIsAnAssertion) {
  // The base starts at bit 12 and goes on past bit 31. The flags 0x900 drop out, and the 0xF in
  // the upper half must survive.
  Cpu().SetMsr(MSR_IA32_APIC_BASE, 0x0000000FFEC01900ull);
  EXPECT_EQ(GetLocalApicBaseAddress(), 0x0000000FFEC01000ull);
  // The plain base has no enable bit. After the assertion the call still returns, and reports
  // xAPIC mode.
  Cpu().SetMsr(MSR_IA32_APIC_BASE, kBase);
  EXPECT_EQ(GetApicMode(), LOCAL_APIC_MODE_XAPIC);
  EXPECT_EQ(Asserts(), std::vector<std::string>{"LocalApic.cpp: ApicBaseMsr.Bits.EN != 0"});
}

TEST_F(LocalApicTest, SwitchToX2ApicSetsExtdOnceAndTheIdComesFromTheMsrAfterwards) {
  Cpu().Apic.SetId(7);
  EXPECT_EQ(GetApicId(), 7u);
  SwitchApicMode(LOCAL_APIC_MODE_X2APIC);
  EXPECT_EQ(Cpu().Apic.BaseMsr(), kX2Apic);
  EXPECT_EQ(GetApicMode(), LOCAL_APIC_MODE_X2APIC);
  EXPECT_EQ(GetApicId(), 7u);
  EXPECT_EQ(GetInitialApicId(), 7u);
  // A second switch to the current mode must leave the base register as it is, with enable and
  // boot processor bits intact.
  SwitchApicMode(LOCAL_APIC_MODE_X2APIC);
  EXPECT_EQ(Cpu().Apic.BaseMsr(), kX2Apic);
}

TEST_F(LocalApicTest, ApicIdsAboveTwoHundredFiftyFiveComeFromTheTopologyLeafInXApicMode) {
  // Initial is the ID from CPUID and Apic is the one GetApicId returns. They differ in the second
  // row, where the register holds 9 and CPUID says 5: a small ID is taken from the register.
  struct {
    const char *Name;
    uint32_t MaxLeaf;
    uint32_t Leaf0bEbx;
    uint32_t X2ApicId;
    uint32_t Leaf1Id;
    uint32_t Register;
    uint32_t Initial, Apic;
  } const Rows[] = {
      {"x2APIC ID 300 beats the 8-bit register", 0xB, 1, 300, 44, 44, 300, 300},
      {"a small ID keeps the register's value", 0xB, 1, 5, 5, 9, 5, 9},
      {"leaf 0xB absent: leaf 1's ID", 0xA, 1, 300, 44, 44, 44, 44},
      {"leaf 0xB empty: leaf 1's ID", 0xB, 0, 300, 44, 44, 44, 44},
  };
  for (const auto &Row : Rows) {
    kest::vm::ResetMachine();
    Cpu().SetCpuid(0, 0, {Row.MaxLeaf, 0, 0, 0});
    // Leaf 1 has the ID in the top byte of EBX, 8 bits wide. This is why ID 300 appears there and
    // in the register as 44, which is 300 - 256.
    Cpu().SetCpuid(1, 0, {0x663, Row.Leaf1Id << 24, 0, 0});
    // A zero EBX marks the leaf as empty even when the highest leaf number includes it, so its ID
    // in EDX must then be ignored.
    Cpu().SetCpuid(0xB, 0, {1, Row.Leaf0bEbx, 0x100, Row.X2ApicId});
    Cpu().Apic.SetId(Row.Register);
    EXPECT_EQ(GetInitialApicId(), Row.Initial) << Row.Name;
    EXPECT_EQ(GetApicId(), Row.Apic) << Row.Name;
  }
}

TEST_F(LocalApicTest, VirtualWireAndMasksTouchOnlyTheirBitsInBothModes) {
  for (uint64_t Base : {kXApic, kX2Apic}) {
    kest::vm::ResetMachine();
    Cpu().SetMsr(MSR_IA32_APIC_BASE, Base);
    // The starting values set bits on purpose that the calls should keep or clear. They are
    // written straight to the simulated APIC, not through the library under test.
    Cpu().Apic.WriteRegister(0xF0, 0x12345);
    Cpu().Apic.WriteRegister(0x350, 0x1FFFF);
    Cpu().Apic.WriteRegister(0x360, 0x1FFFF);
    Cpu().Apic.WriteRegister(0x320, 0x200EF);
    SetVirtualWireMode();
    // Only the low byte, the spurious vector, changes from 0x45 to 0x0F. The enable bit 8 and the
    // bits above it stay.
    EXPECT_EQ(Cpu().Apic.ReadRegister(0xF0), 0x1230Fu) << Base;
    // The mask (bit 16), trigger mode (15) and polarity (13) are cleared. Delivery mode 7 in bits
    // 8 to 10 remains, which is ExtINT.
    EXPECT_EQ(Cpu().Apic.ReadRegister(0x350), 0x05FFFu) << Base;
    // As for the entry before, but the delivery mode becomes 4, NMI, which also clears bits 8 and
    // 9.
    EXPECT_EQ(Cpu().Apic.ReadRegister(0x360), 0x05CFFu) << Base;
    MaskLintEntries();
    MaskApicTimer();
    // Masking adds bit 16 and leaves the mode just programmed in place. For the timer, 0x200EF
    // becomes 0x300EF, keeping the periodic bit 17 and the vector.
    EXPECT_EQ(Cpu().Apic.ReadRegister(0x350), 0x15FFFu) << Base;
    EXPECT_EQ(Cpu().Apic.ReadRegister(0x360), 0x15CFFu) << Base;
    EXPECT_EQ(Cpu().Apic.ReadRegister(0x320), 0x300EFu) << Base;
    EXPECT_TRUE(AssertRecords().empty()) << Base;
  }
}

TEST_F(LocalApicTest, OnlyTheAmdVendorStringIsAmd) {
  // The columns follow the order in which the vendor string is read, EBX, EDX, ECX, while SetCpuid
  // takes ECX before EDX. The third row is one off in ECX, and the fourth has the right words with
  // ECX and EDX exchanged, so all three registers must be compared.
  struct {
    uint32_t Ebx, Edx, Ecx;
    bool Amd;
  } const Rows[] = {{0x68747541, 0x69746E65, 0x444D4163, true},
                    {0x756E6547, 0x49656E69, 0x6C65746E, false},
                    {0x68747541, 0x69746E65, 0x444D4164, false},
                    {0x68747541, 0x444D4163, 0x69746E65, false}};
  for (const auto &Row : Rows) {
    Cpu().SetCpuid(0, 0, {0xD, Row.Ebx, Row.Ecx, Row.Edx});
    EXPECT_EQ(IsAmdProcessor() != FALSE, Row.Amd) << std::hex << Row.Ecx;
  }
}

// CPUID layouts: leaf -> (sub-leaf -> EAX, EBX, ECX, EDX).
struct Leaf {
  uint32_t Index, SubLeaf;
  Processor::Registers Value;
};
// Bit 28 of leaf 1's EDX says the package may hold more than one logical processor. Without it the
// location is 0 throughout, whatever the APIC ID.
constexpr uint32_t kHtt = 1u << 28;
// EAX is 0, so no basic leaf above 0 is announced and the topology has to come from leaf 1 and the
// extended leaves.
constexpr Processor::Registers kAmdVendor = {0, 0x68747541, 0x444D4163, 0x69746E65};

struct LocationRow {
  const char *Name;
  std::vector<Leaf> Leaves;
  uint32_t ApicId;
  uint32_t Package, Core, Thread;
};

TEST_F(LocalApicTest, LocationSplitsTheApicIdByEachKindOfTopologyLeaf) {
  // The ID is 0x13, binary 10011, in each row. With thread shift 1 and core shift 4 it splits into
  // thread 1, core (0x13 >> 1) & 7 = 1 and package 0x13 >> 4 = 1. With one thread bit and no core
  // bits the package is 0x13 >> 1 = 9. In leaf 1, bits 16 to 23 of EBX give the count of logical
  // processors, so 0x40000 means four: two thread bits, thread 3 and package 4.
  const std::vector<LocationRow> Rows = {
      {"one logical processor: everything 0",
       {{0, 0, {0xB}}, {1, 0, {0, 0x10000, 0, 0}}},
       0x13,
       0,
       0,
       0},
      {"leaf 0xB, thread shift 1, core shift 4",
       {{0, 0, {0xB}},
        {1, 0, {0, 0x100000, 0, kHtt}},
        {0xB, 0, {1, 2, 0x100, 0}},
        {0xB, 1, {4, 16, 0x201, 0}}},
       0x13,
       1,
       1,
       1},
      {"leaf 0xB, a module level before the core level",
       {{0, 0, {0xB}},
        {1, 0, {0, 0x100000, 0, kHtt}},
        {0xB, 0, {1, 2, 0x100, 0}},
        {0xB, 1, {2, 4, 0x301, 0}},
        {0xB, 2, {4, 16, 0x202, 0}}},
       0x13,
       1,
       1,
       1},
      {"leaf 0xB, no core level",
       {{0, 0, {0xB}}, {1, 0, {0, 0x20000, 0, kHtt}}, {0xB, 0, {1, 2, 0x100, 0}}},
       0x13,
       9,
       0,
       1},
      {"leaf 4 counts eight cores (bits 26-31), two threads share the cache",
       {{0, 0, {4}}, {1, 0, {0, 0x100000, 0, kHtt}}, {4, 0, {(7u << 26) | (1u << 14) | 0x21}}},
       0x13,
       1,
       1,
       1},
      {"no leaf 4: one core", {{0, 0, {3}}, {1, 0, {0, 0x40000, 0, kHtt}}}, 0x13, 4, 0, 3},
      {"AMD with topology extensions",
       {{0, 0, kAmdVendor},
        {1, 0, {0, 0x20000, 0, kHtt}},
        {0x80000000, 0, {0x8000001E}},
        {0x80000001, 0, {0, 0, 1u << 22, 0}},
        {0x80000008, 0, {0, 0, 4u << 12, 0}},
        {0x8000001E, 0, {0, 1u << 8, 0, 0}}},
       0x13,
       1,
       1,
       1},
      {"AMD without them: leaf 1's count, one core",
       {{0, 0, kAmdVendor}, {1, 0, {0, 0x20000, 0, kHtt}}, {0x80000000, 0, {0x8000001D}}},
       0x13,
       9,
       0,
       1},
      {"a leaf 1 count of 0 splits nothing",
       {{0, 0, {1}}, {1, 0, {0, 0, 0, kHtt}}},
       0x13,
       0x13,
       0,
       0},
  };
  for (const auto &Row : Rows) {
    kest::vm::ResetMachine();
    for (const Leaf &Each : Row.Leaves) {
      Cpu().SetCpuid(Each.Index, Each.SubLeaf, Each.Value);
    }
    // No row expects 99, so an output the call forgot to write would show, even where the right
    // answer is 0.
    UINT32 Package = 99, Core = 99, Thread = 99;
    GetProcessorLocation(Row.ApicId, &Package, &Core, &Thread);
    EXPECT_EQ(Package, Row.Package) << Row.Name;
    EXPECT_EQ(Core, Row.Core) << Row.Name;
    EXPECT_EQ(Thread, Row.Thread) << Row.Name;
    // The package and core pointers may be null, and leaving them out must not change the thread
    // number.
    GetProcessorLocation(Row.ApicId, nullptr, nullptr, &Thread);
    EXPECT_EQ(Thread, Row.Thread) << Row.Name;
    EXPECT_TRUE(AssertRecords().empty()) << Row.Name;
  }
}

TEST_F(LocalApicTest, LocationAssertsWhenTheFirstTopologyLevelIsNotTheThreadLevel) {
  Cpu().SetCpuid(0, 0, {0xB});
  Cpu().SetCpuid(1, 0, {0, 0x100000, 0, kHtt});
  // Bits 8 to 15 of ECX hold the level type. Type 2, a core, in sub-leaf 0 breaks the rule that
  // the thread level comes first.
  Cpu().SetCpuid(0xB, 0, {4, 16, 0x200, 0});
  UINT32 Thread;
  GetProcessorLocation(0x13, nullptr, nullptr, &Thread);
  EXPECT_EQ(Asserts(), std::vector<std::string>{"LocalApic.cpp: LevelType == 0x01"});
}

TEST_F(LocalApicTest, TopologyScansEndOnALeafThatNeverReportsItsEnd) {
  // Every sub-leaf a module level, never the core or the end: the scans stop by themselves.
  Cpu().SetCpuid(0, 0, {0xB});
  Cpu().SetCpuid(1, 0, {0, 0x100000, 0, kHtt});
  Cpu().SetCpuid(0xB, 0, {1, 2, 0x100, 0});
  Cpu().SetCpuid(0x1F, 0, {1, 2, 0x100, 0});
  // Or-ing the sub-leaf number into 0x300 keeps the level type at 3 for the whole loop: numbers up
  // to 999 reach only bits 8 and 9, which are already set.
  for (uint32_t SubLeaf = 1; SubLeaf < 1000; SubLeaf++) {
    Cpu().SetCpuid(0xB, SubLeaf, {3, 8, 0x300 | SubLeaf, 0});
    Cpu().SetCpuid(0x1F, SubLeaf, {3, 8, 0x300 | SubLeaf, 0});
  }
  UINT32 Package, Core, Thread;
  GetProcessorLocation(0x13, &Package, &Core, &Thread);
  // No core level is ever found, so only the thread shift of 1 applies: package 0x13 >> 1 = 9,
  // core 0, thread 1.
  EXPECT_EQ((std::vector<UINT32>{Package, Core, Thread}), (std::vector<UINT32>{9, 0, 1}));
  UINT32 Module;
  GetProcessorLocationExtended(0x13, &Package, nullptr, nullptr, &Module, &Core, &Thread);
  // Here the module level's shift of 3 counts. The package is 0x13 >> 3 = 2 and the module (0x13
  // >> 1) & 3 = 1, while the missing core level takes the thread's shift and is 0 bits wide.
  EXPECT_EQ((std::vector<UINT32>{Package, Module, Core, Thread}),
            (std::vector<UINT32>{2, 1, 0, 1}));
  EXPECT_TRUE(AssertRecords().empty());
}

TEST_F(LocalApicTest, ExtendedLocationFillsMissingLevelsFromTheLevelBelow) {
  // Thread shift 1, core 4, die 6: module and tile take the core's width and so are empty.
  Cpu().SetCpuid(0x1F, 0, {1, 2, 0x100, 0});
  Cpu().SetCpuid(0x1F, 1, {4, 16, 0x201, 0});
  Cpu().SetCpuid(0x1F, 2, {6, 64, 0x502, 0});
  UINT32 Package, Die, Tile, Module, Core, Thread;
  // 0xD7 is binary 11010111: thread 1, core (0xD7 >> 1) & 7 = 3, die (0xD7 >> 4) & 3 = 1 and
  // package 0xD7 >> 6 = 3.
  GetProcessorLocationExtended(0xD7, &Package, &Die, &Tile, &Module, &Core, &Thread);
  EXPECT_EQ((std::vector<UINT32>{Package, Die, Tile, Module, Core, Thread}),
            (std::vector<UINT32>{3, 1, 0, 0, 3, 1}));
  // Only the thread level: everything above it is the package.
  kest::vm::ResetMachine();
  Cpu().SetCpuid(0x1F, 0, {1, 2, 0x100, 0});
  GetProcessorLocationExtended(0xD7, &Package, nullptr, nullptr, nullptr, &Core, &Thread);
  // With nothing above the thread bit, the package is 0xD7 >> 1 = 0x6B.
  EXPECT_EQ((std::vector<UINT32>{Package, Core, Thread}), (std::vector<UINT32>{0x6B, 0, 1}));
  EXPECT_TRUE(AssertRecords().empty());
}

TEST_F(LocalApicTest, ExtendedLocationAssertsOnABadFirstLevelAndOnALevelPastTheTable) {
  Cpu().SetCpuid(0x1F, 0, {1, 2, 0x200, 0});
  UINT32 Thread;
  GetProcessorLocationExtended(1, nullptr, nullptr, nullptr, nullptr, nullptr, &Thread);
  EXPECT_EQ(Asserts(),
            std::vector<std::string>{"LocalApic.cpp: (Index != 0) || (LevelType == 0x01)"});

  // Level type 9 would be written past the shift table; it is left out after the assertion.
  kest::vm::ResetMachine();
  Cpu().SetCpuid(0x1F, 0, {1, 2, 0x100, 0});
  Cpu().SetCpuid(0x1F, 1, {5, 32, 0x901, 0});
  UINT32 Package, Core;
  GetProcessorLocationExtended(0x13, &Package, nullptr, nullptr, nullptr, &Core, &Thread);
  EXPECT_EQ(Asserts(), std::vector<std::string>{
                           "LocalApic.cpp: LevelType < (sizeof (Bits) / sizeof ((Bits)[0]))"});
  // A package of 9 is 0x13 >> 1, from the thread level alone. Had the shift of 5 from the unknown
  // level been used, the package would be 0.
  EXPECT_EQ((std::vector<UINT32>{Package, Core, Thread}), (std::vector<UINT32>{9, 0, 1}));
}

}  // namespace
