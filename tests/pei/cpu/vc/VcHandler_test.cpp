// The #VC handler against a stand-in hypervisor: instruction encodings through the decoder, the
// port, MMIO and register exits, the hypervisor's verdicts and a nested event.
#include "pei/cpu/vc/VcHandler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/vm/Hypervisor.h"
#include "host/vm/Machine.h"
#include "tests/support/DeadLoop.h"

namespace {

using kest::vm::TheMachine;

// Feeds hand-assembled instruction bytes to the #VC handler and compares what it sent to the
// hypervisor and what it left in the saved registers. SetUp builds the GHCB, the per-processor
// variables and a small set of page tables in ordinary memory, then hooks VMGEXIT to Answer. Run
// plants the bytes at RIP and the exit code in ExceptionData, and Answer records each exit in
// Exits_ before writing its reply over the same GHCB. Context_ and Exits_ live through a whole
// test, so a test that runs several instructions must reset whatever the next check depends on.
constexpr uint64_t kMask = 1ull << 47;
constexpr uint64_t kPlain = 0xFED00000;      // four plain 4 KiB pages
constexpr uint64_t kEncrypted = 0xFED04000;  // one encrypted page after them
// This page directly follows the encrypted one. BuildPageTables leaves its entry zero, so a walk
// finds it not present.
constexpr uint64_t kUnmapped = 0xFED05000;

// Values are copied out because Answer overwrites the GHCB with its reply before the test can look
// at it.
struct Exit {
  uint64_t Code, Info1, Info2;
  std::vector<uint8_t> Shared;  // the first bytes of the shared buffer as sent
  uint64_t Rax, Rcx, Rdx, Xcr0;
  // Taken from the GHCB's valid bitmap, so that a register sent as zero can be told from one that
  // was not offered at all.
  bool RaxValid, Xcr0Valid;
};

// The alignment keeps the low 12 address bits clear, which the page-table entries and CR3 need for
// their flags.
struct Page {
  alignas(4096) uint8_t Bytes[4096];
};

// Pages_ is laid out as page 0 the GHCB, 1 the per-processor variables, 2 the backup GHCB and 4 to
// 7 the four page-table levels. The other pages stay zero.
class VcHandlerTest : public ::testing::Test {
 protected:
  // The machine is reset first, since the MSRs, CR3 and the exit hook set afterwards belong to the
  // state the tests rely on.
  void SetUp() override {
    kest::vm::ResetMachine();
    // The mask lives at a fixed address that the host may be unable to map. Skipping here returns
    // from SetUp and keeps the test body from running with null GHCB pointers; TearDown still
    // runs.
    if (!TheMachine().Memory.IsMapped(SEV_ENCRYPTION_MASK_ADDRESS, 8)) {
      GTEST_SKIP() << TheMachine().Memory.Unmapped();
    }
    *(volatile uint64_t *)SEV_ENCRYPTION_MASK_ADDRESS = kMask;
    // Zeroed pages give not-present page-table entries, an empty valid bitmap and a nesting depth
    // of 0.
    Pages_.assign(16, Page{});
    Ghcb_ = (GHCB *)Pages_[0].Bytes;
    // The variables take the page right after the GHCB. No register set here carries their
    // address, so this placement matters.
    Variables_ = (GHCB_CPU_VARIABLES *)Pages_[1].Bytes;
    Variables_->BackupGhcbPages = (uint64_t)(uintptr_t)Pages_[2].Bytes;
    TheMachine().Cpu.SetMsr(MSR_SEV_ES_GHCB, (uint64_t)(uintptr_t)Ghcb_);
    // MSR 0x1B is the APIC base register. The value places the local APIC at 0xFEE00000, with bit
    // 11 for enabled and bit 8 for the boot processor.
    TheMachine().Cpu.SetMsr(0x1B, 0xFEE00900);
    BuildPageTables();
    kest::vm::OnVmgExit([this] { Answer(); });
    std::memset(&Context_, 0, sizeof(Context_));
  }
  // The hook captures this fixture, so it must be gone before the fixture is destroyed.
  void TearDown() override { kest::vm::OnVmgExit(nullptr); }

  // PML4 -> PDPT -> PD -> PT for 0xFED00000: four plain pages, one encrypted; a 2 MiB plain page
  // at 0xFEE00000 (the local APIC's) and nothing else.
  void BuildPageTables() {
    auto Table = [this](int Index) { return (uint64_t *)Pages_[Index].Bytes; };
    auto Address = [this](int Index) { return (uint64_t)(uintptr_t)Pages_[Index].Bytes; };
    // For 0xFED00000 the four indexes are 0, 3, 502 and 256. The value 3 sets present and
    // writable. The mask on this entry and on the PD entry must not make the plain pages below
    // count as encrypted, because the leaf entry decides that.
    Table(4)[(kPlain >> 39) & 0x1FF] = Address(5) | kMask | 3;
    // This entry leaves the mask out while its neighbours carry it, so the walk has to find the
    // next table in both cases.
    Table(5)[(kPlain >> 30) & 0x1FF] = Address(6) | 3;
    Table(6)[(kPlain >> 21) & 0x1FF] = Address(7) | kMask | 3;
    // Bit 7 in 0x83 makes this PD entry, index 503, a 2 MiB leaf, so the walk must stop here and
    // not take the address for a page table.
    Table(6)[(0xFEE00000 >> 21) & 0x1FF] = 0xFEE00000 | 0x83;
    for (uint64_t Index = 0; Index < 4; Index++) {
      Table(7)[((kPlain >> 12) & 0x1FF) + Index] = (kPlain + Index * 4096) | 3;
    }
    Table(7)[(kEncrypted >> 12) & 0x1FF] = kEncrypted | kMask | 3;
    // CR3 carries the mask and the two cache-control bits (0x18) besides the table's address, so a
    // walk has to strip both before it follows the address.
    TheMachine().Cpu.SetCr(3, Address(4) | kMask | 0x18);
  }

  // The stand-in hypervisor: records the exit, then answers as Respond says (by default it
  // succeeds with every result register valid and fills reads with 0xA0, 0xA1, ...).
  void Answer() {
    // The snapshot comes first because everything below it destroys what the handler sent.
    Exit Seen{Ghcb_->SwExitCode,
              Ghcb_->SwExitInfo1,
              Ghcb_->SwExitInfo2,
              std::vector<uint8_t>(Ghcb_->SharedBuffer, Ghcb_->SharedBuffer + 64),
              Ghcb_->Rax,
              Ghcb_->Rcx,
              Ghcb_->Rdx,
              Ghcb_->XCr0,
              GhcbIsValid(Ghcb_, offsetof(GHCB, Rax)) != 0,
              GhcbIsValid(Ghcb_, offsetof(GHCB, XCr0)) != 0};
    // String output can send more than the 64 bytes copied above. Bits 4 to 6 of Info1 hold the
    // element size in bytes and Info2 the element count, so one OUTSD gives 1 * 4 = 4 bytes.
    // String input is left out because its buffer carries nothing outward.
    if (Seen.Code == SVM_EXIT_IOIO_PROT && (Seen.Info1 & IOIO_TYPE_STR) != 0 &&
        (Seen.Info1 & IOIO_TYPE_IN) == 0) {
      size_t Bytes = Seen.Info2 * ((Seen.Info1 >> 4) & 7);
      Seen.Shared.assign(Ghcb_->SharedBuffer, Ghcb_->SharedBuffer + Bytes);
    }
    Exits_.push_back(Seen);
    // Zero is the reply that lets the instruction complete; HypervisorVerdicts puts other values
    // here through Respond_.
    Ghcb_->SwExitInfo1 = 0;
    // Each byte differs from its neighbours, so misplaced data shows up. The pattern wraps to 0x00
    // at index 96.
    for (size_t Index = 0; Index < GHCB_SHARED_BUFFER_SIZE; Index++) {
      Ghcb_->SharedBuffer[Index] = (uint8_t)(0xA0 + Index);
    }
    Ghcb_->Rax = RaxAnswer_;
    Ghcb_->Rbx = 0xB0B0;
    Ghcb_->Rcx = 0xC0C0;
    Ghcb_->Rdx = 0xD0D0;
    // The handler takes a result register only if its valid bit is set, so the default reply marks
    // all four.
    for (UINTN Offset :
         {offsetof(GHCB, Rax), offsetof(GHCB, Rbx), offsetof(GHCB, Rcx), offsetof(GHCB, Rdx)}) {
      GhcbSetValid(Ghcb_, Offset);
    }
    // Runs last, so that a test can undo or replace any part of the default reply.
    if (Respond_) Respond_();
  }

  // Runs the bytes as the faulting instruction with the exit code; returns the event.
  uint64_t Run(std::vector<uint8_t> Bytes, uint64_t ExitCode) {
    // The bytes are kept in the fixture, not in a local, because RIP and Length() refer to them
    // after Run returns.
    Code_ = Bytes;
    // The padding keeps a decoder that looks past a short instruction inside the vector.
    Code_.resize(Code_.size() + 16, 0xCC);
    Context_.Rip = (uint64_t)(uintptr_t)Code_.data();
    // Only RIP and ExceptionData are set. The other registers keep what the test or the previous
    // Run left in them.
    Context_.ExceptionData = ExitCode;
    return ResolveVcEvent(&Context_);
  }
  // Gives the bytes RIP moved by: the instruction's length once it is emulated, and 0 when an
  // event is to be raised, since the fault must point at the instruction itself.
  uint64_t Length() const { return Context_.Rip - (uint64_t)(uintptr_t)Code_.data(); }

  // Ghcb_, Variables_, the MSR and the page tables all hold raw addresses into this vector, so it
  // must not be resized after SetUp.
  std::vector<Page> Pages_;
  GHCB *Ghcb_ = nullptr;
  GHCB_CPU_VARIABLES *Variables_ = nullptr;
  EFI_SYSTEM_CONTEXT_X64 Context_;
  std::vector<uint8_t> Code_;
  std::vector<Exit> Exits_;
  // The bytes are chosen so that each width shows: AL reads 0x11, AX 0x7711 and EAX 0x55667711.
  uint64_t RaxAnswer_ = 0x1122334455667711;
  std::function<void()> Respond_;
};

// Encodings through the decoder alone: length, the register field and the memory address.
TEST_F(VcHandlerTest, DecoderReadsEveryAddressingForm) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Bytes;
    uint64_t Length;
    uint8_t Reg;
    VC_INSTRUCTION_SIZE DataSize;
    uint64_t Address;  // RIP-relative cases: offset from the instruction's address
    bool RipRelative;
    // Bytes that follow the memory operand. A RIP-relative address counts from the end of the
    // whole instruction, so a 6-byte encoding with an imm32 and displacement 0x20 gives 10 + 0x20,
    // while the decoded length stays 6.
    uint64_t ImmediateBytes;
  };
  // In 45 8B 55 00 the REX byte adds 8 to both the register field (2 becomes 10) and the base (5
  // becomes R13). In the R12 row, REX.X turns index 4, which otherwise means no index, into R12:
  // 0xC000 * 4 + 0x1000 = 0x31000.
  const Case Cases[] = {
      {"mov eax,[rbx]", {0x8B, 0x03}, 2, 0, Size32Bits, 0x3000, false, 0},
      {"mov rcx,[rsp+8]", {0x48, 0x8B, 0x4C, 0x24, 0x08}, 5, 1, Size64Bits, 0x4008, false, 0},
      {"mov r10d,[r13+0]", {0x45, 0x8B, 0x55, 0x00}, 4, 10, Size32Bits, 0xD000, false, 0},
      {"mov eax,[r12*4+0x1000]",
       {0x42, 0x8B, 0x04, 0xA5, 0x00, 0x10, 0x00, 0x00},
       8,
       0,
       Size32Bits,
       0xC000 * 4 + 0x1000,
       false,
       0},
      {"mov eax,[rbx+rsp*1] (no index)", {0x8B, 0x04, 0x23}, 3, 0, Size32Bits, 0x3000, false, 0},
      {"[disp32] through SIB: base 5 with REX.B is no base",
       {0x41, 0x8B, 0x04, 0x25, 0x10, 0, 0, 0},
       8,
       0,
       Size32Bits,
       0x10,
       false,
       0},
      {"mov edx,[rsi-0x10]", {0x8B, 0x56, 0xF0}, 3, 2, Size32Bits, 0x6000 - 0x10, false, 0},
      {"mov ebx,[rdi+0x12345678]",
       {0x8B, 0x9F, 0x78, 0x56, 0x34, 0x12},
       6,
       3,
       Size32Bits,
       0x7000 + 0x12345678,
       false,
       0},
      {"mov eax,[rip+0x20]", {0x8B, 0x05, 0x20, 0, 0, 0}, 6, 0, Size32Bits, 6 + 0x20, true, 0},
      {"mov dword [rip+0x20],imm32",
       {0xC7, 0x05, 0x20, 0, 0, 0},
       6,
       0,
       Size32Bits,
       10 + 0x20,
       true,
       4},
      {"mov ax,[rbx]", {0x66, 0x8B, 0x03}, 3, 0, Size16Bits, 0x3000, false, 0},
      {"REX.W then 0x66: the REX is not last, 16 bits",
       {0x48, 0x66, 0x8B, 0x03},
       4,
       0,
       Size16Bits,
       0x3000,
       false,
       0},
      {"0x66 then REX.W: 64 bits", {0x66, 0x48, 0x8B, 0x03}, 4, 0, Size64Bits, 0x3000, false, 0},
      {"segment and lock prefixes skipped",
       {0x64, 0xF0, 0x8B, 0x03},
       4,
       0,
       Size32Bits,
       0x3000,
       false,
       0},
      {"0x67: 32-bit address wraps",
       {0x67, 0x8B, 0x43, 0x10},
       4,
       0,
       Size32Bits,
       0x0000000F,
       false,
       0},
      {"movzx eax,byte [rbx]", {0x0F, 0xB6, 0x03}, 3, 0, Size32Bits, 0x3000, false, 0},
  };
  for (const Case &Test : Cases) {
    SCOPED_TRACE(Test.Name);
    std::memset(&Context_, 0, sizeof(Context_));
    Context_.Rbx = 0x3000;
    Context_.Rsp = 0x4000;
    Context_.Rsi = 0x6000;
    Context_.Rdi = 0x7000;
    Context_.R12 = 0xC000;
    Context_.R13 = 0xD000;
    // The row is picked by the start of its name, so renaming it breaks the case. 0xFFFFFFFF +
    // 0x10 is 0x10000000F, which 32-bit addressing cuts to 0xF.
    if (std::string(Test.Name).rfind("0x67", 0) == 0) Context_.Rbx = 0xFFFFFFFF;
    Code_ = Test.Bytes;
    // The zeros also stand for the immediate that the imm32 row leaves out of its bytes.
    Code_.resize(Code_.size() + 8, 0);
    Context_.Rip = (uint64_t)(uintptr_t)Code_.data();
    VC_DECODED_INSTRUCTION Instruction;
    // Instruction starts uninitialised, so the prefixes have to be decoded before the operands,
    // whose width and register numbers depend on them.
    DecodePrefixes(&Context_, &Instruction);
    ReadModRmOperands(&Context_, &Instruction, Test.ImmediateBytes);
    EXPECT_EQ((uint64_t)(Instruction.End - Instruction.Begin), Test.Length);
    EXPECT_EQ(Instruction.Reg, Test.Reg);
    EXPECT_EQ(Instruction.DataSize, Test.DataSize);
    uint64_t Expected = Test.RipRelative ? Context_.Rip + Test.Address : Test.Address;
    EXPECT_EQ(Instruction.RmValue, Expected);
  }
}

// MMIO reads and writes: the exit, the bytes moved and the register as the processor leaves it.
TEST_F(VcHandlerTest, MmioMovesHaveArchitecturalWidths) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Bytes;
    uint64_t Rax, Rbx;
    uint64_t ExitCode, Size;
    std::vector<uint8_t> Written;  // writes: the shared buffer's first bytes
    uint64_t RaxAfter, RbxAfter;
  };
  // Every byte is distinct and none is zero, so a byte that was wrongly kept, cleared or swapped
  // is visible.
  constexpr uint64_t R = 0xFFEEDDCCBBAA9988;
  // The loads differ in what they do to the rest of RAX: 32-bit results clear the upper half,
  // 8-bit and 16-bit ones leave the other bytes alone. Register number 4 means AH without a REX
  // prefix and SPL with one, so the REX row expects RAX unchanged. In the BH row the address
  // doubles as data: 0xFED01200 has 0x12 in bits 8 to 15.
  const Case Cases[] = {
      {"mov eax,[rbx]: upper half cleared",
       {0x8B, 0x03},
       R,
       kPlain,
       SVM_EXIT_MMIO_READ,
       4,
       {},
       0xA3A2A1A0,
       kPlain},
      {"mov ax,[rbx]: bytes 2-7 kept",
       {0x66, 0x8B, 0x03},
       R,
       kPlain,
       SVM_EXIT_MMIO_READ,
       2,
       {},
       0xFFEEDDCCBBAAA1A0,
       kPlain},
      {"mov rax,[rbx]",
       {0x48, 0x8B, 0x03},
       R,
       kPlain,
       SVM_EXIT_MMIO_READ,
       8,
       {},
       0xA7A6A5A4A3A2A1A0,
       kPlain},
      {"mov al,[rbx]",
       {0x8A, 0x03},
       R,
       kPlain,
       SVM_EXIT_MMIO_READ,
       1,
       {},
       0xFFEEDDCCBBAA99A0,
       kPlain},
      {"mov ah,[rbx]",
       {0x8A, 0x23},
       R,
       kPlain,
       SVM_EXIT_MMIO_READ,
       1,
       {},
       0xFFEEDDCCBBAAA088,
       kPlain},
      {"mov spl,[rbx] with REX is not AH",
       {0x40, 0x8A, 0x23},
       R,
       kPlain,
       SVM_EXIT_MMIO_READ,
       1,
       {},
       R,
       kPlain},
      {"movzx eax,byte [rbx]",
       {0x0F, 0xB6, 0x03},
       R,
       kPlain,
       SVM_EXIT_MMIO_READ,
       1,
       {},
       0xA0,
       kPlain},
      {"movzx rax,word [rbx]",
       {0x48, 0x0F, 0xB7, 0x03},
       R,
       kPlain,
       SVM_EXIT_MMIO_READ,
       2,
       {},
       0xA1A0,
       kPlain},
      {"movsx ax,byte [rbx] of 0xA0",
       {0x66, 0x0F, 0xBE, 0x03},
       R,
       kPlain,
       SVM_EXIT_MMIO_READ,
       1,
       {},
       0xFFEEDDCCBBAAFFA0,
       kPlain},
      {"movsx eax,word [rbx]",
       {0x0F, 0xBF, 0x03},
       R,
       kPlain,
       SVM_EXIT_MMIO_READ,
       2,
       {},
       0xFFFFA1A0,
       kPlain},
      {"mov [rbx],eax",
       {0x89, 0x03},
       R,
       kPlain,
       SVM_EXIT_MMIO_WRITE,
       4,
       {0x88, 0x99, 0xAA, 0xBB},
       R,
       kPlain},
      {"mov [rbx],bh",
       {0x88, 0x3B},
       R,
       kPlain + 0x1200,
       SVM_EXIT_MMIO_WRITE,
       1,
       {0x12},
       R,
       kPlain + 0x1200},
      {"mov byte [rbx+1],0x5A",
       {0xC6, 0x43, 0x01, 0x5A},
       R,
       kPlain,
       SVM_EXIT_MMIO_WRITE,
       1,
       {0x5A},
       R,
       kPlain},
      {"mov word [rbx],0x1234",
       {0x66, 0xC7, 0x03, 0x34, 0x12},
       R,
       kPlain,
       SVM_EXIT_MMIO_WRITE,
       2,
       {0x34, 0x12},
       R,
       kPlain},
      {"mov qword [rbx],-2: the imm32 sign-extended",
       {0x48, 0xC7, 0x03, 0xFE, 0xFF, 0xFF, 0xFF},
       R,
       kPlain,
       SVM_EXIT_MMIO_WRITE,
       8,
       {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       R,
       kPlain},
      {"local APIC page is exempt",
       {0x89, 0x03},
       R,
       0xFEE00300,
       SVM_EXIT_MMIO_WRITE,
       4,
       {0x88, 0x99, 0xAA, 0xBB},
       R,
       0xFEE00300},
  };
  for (const Case &Test : Cases) {
    SCOPED_TRACE(Test.Name);
    Exits_.clear();
    std::memset(&Context_, 0, sizeof(Context_));
    Context_.Rax = Test.Rax;
    Context_.Rbx = Test.Rbx;
    ASSERT_EQ(Run(Test.Bytes, SVM_EXIT_NPF), 0u);
    EXPECT_EQ(Length(), Test.Bytes.size());
    ASSERT_EQ(Exits_.size(), 1u);
    EXPECT_EQ(Exits_[0].Code, Test.ExitCode);
    EXPECT_EQ(Exits_[0].Info2, Test.Size);
    // The row that starts with 0xC6 is the one with a displacement, and it is 1. The others
    // address RBX directly.
    uint64_t Address = Test.Rbx + (Test.Bytes[0] == 0xC6 ? 1 : 0);
    EXPECT_EQ(Exits_[0].Info1, Address);
    // Just the bytes the store covers are compared; the remainder of the buffer is not part of the
    // access.
    if (!Test.Written.empty()) {
      EXPECT_EQ(std::vector<uint8_t>(Exits_[0].Shared.begin(),
                                     Exits_[0].Shared.begin() + Test.Written.size()),
                Test.Written);
    }
    EXPECT_EQ(Context_.Rax, Test.RaxAfter);
    EXPECT_EQ(Context_.Rbx, Test.RbxAfter);
  }
}

// Ranges the hypervisor must not see are refused with #GP before any exit.
TEST_F(VcHandlerTest, MmioRangeMustBeMappedPlain) {
  struct Case {
    const char *Name;
    uint64_t Address;
    uint64_t Bytes;
    uint64_t Event;
  };
  // The two-page range runs from 0xFED00FFE to 0xFED01001, and the mixed one from 0xFED03FFE to
  // 0xFED04001, so checking the first page alone would accept it. A length of 0 proves nothing
  // about any page and is refused. In the last row, start plus length overflows to 2.
  const Case Cases[] = {
      {"plain page", kPlain + 0x10, 4, 0},
      {"plain range over two pages", kPlain + 0xFFE, 4, 0},
      {"encrypted page", kEncrypted, 4, GP_EXCEPTION},
      {"plain into encrypted", kEncrypted - 2, 4, GP_EXCEPTION},
      {"unmapped", kUnmapped, 1, GP_EXCEPTION},
      {"nothing visited", kPlain, 0, GP_EXCEPTION},
      {"wraps the address space", ~0ull - 1, 4, GP_EXCEPTION},
  };
  for (const Case &Test : Cases) {
    SCOPED_TRACE(Test.Name);
    EXPECT_EQ(CheckMmioRange(Test.Address, Test.Bytes), Test.Event);
  }

  // The same mixed range is now reached through a real store, mov [rbx],eax.
  Context_.Rbx = kEncrypted - 2;
  EXPECT_EQ(Run({0x89, 0x03}, SVM_EXIT_NPF), GP_EXCEPTION);
  // Other #GP cases report an unsupported exit first; a refused range leaves no exit whatever.
  EXPECT_TRUE(Exits_.empty());
  EXPECT_EQ(Length(), 0u);
  // Run put the exit code here. It must become the error code of the injected #GP, which is 0.
  EXPECT_EQ(Context_.ExceptionData, 0u);
}

TEST_F(VcHandlerTest, MergeEncryptionStateTable) {
  struct Case {
    uint8_t State;
    bool Encrypted;
    uint8_t After;
  };
  // State 3 means no page seen yet, 0 plain, 1 encrypted and 2 mixed. A plain page followed by an
  // encrypted one goes 3, 0, 2, and mixed stays mixed whatever comes next.
  const Case Cases[] = {{3, true, 1},  {3, false, 0}, {1, true, 1},  {1, false, 2},
                        {0, false, 0}, {0, true, 2},  {2, false, 2}, {2, true, 2}};
  for (const Case &Test : Cases) {
    EXPECT_EQ(MergeEncryptionState(Test.State, Test.Encrypted ? kMask : 0, kMask), Test.After)
        << int(Test.State) << " " << Test.Encrypted;
  }
}

// Instructions no exit emulates go to the hypervisor as unsupported and end in #GP.
TEST_F(VcHandlerTest, UnemulatedInstructionsRaiseGp) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Bytes;
    uint64_t ExitCode;
  };
  // 8B C3 has mod 3 in its ModRM byte and so names no memory. C7 0B has 1 in the register field,
  // where the MOV form needs 0.
  const Case Cases[] = {
      {"add [rbx],eax through MMIO", {0x01, 0x03}, SVM_EXIT_NPF},
      {"mov eax,ebx through MMIO (register operands)", {0x8B, 0xC3}, SVM_EXIT_NPF},
      {"C7 /1 is no MOV", {0xC7, 0x0B, 1, 2, 3, 4}, SVM_EXIT_NPF},
      {"0F 31 as an MSR exit", {0x0F, 0x31}, SVM_EXIT_MSR},
      {"no port instruction", {0x90}, SVM_EXIT_IOIO_PROT},
      {"unknown exit code", {0x90}, 0x1234},
  };
  for (const Case &Test : Cases) {
    SCOPED_TRACE(Test.Name);
    Exits_.clear();
    std::memset(&Context_, 0, sizeof(Context_));
    Context_.Rbx = kPlain;
    EXPECT_EQ(Run(Test.Bytes, Test.ExitCode), GP_EXCEPTION);
    ASSERT_EQ(Exits_.size(), 1u);
    EXPECT_EQ(Exits_[0].Code, SVM_EXIT_UNSUPPORTED);
    // The original exit code travels in Info1, so the hypervisor can tell what was not handled.
    EXPECT_EQ(Exits_[0].Info1, Test.ExitCode);
    EXPECT_EQ(Length(), 0u);
  }
}

// Port I/O: the intercept information, the instruction's length and the registers after it.
TEST_F(VcHandlerTest, PortIoRegisterForms) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Bytes;
    uint64_t Info1;
    // An output sends just the operand's width, with the higher bits zero: for AL, 0x88 out of the
    // whole of RAX. An input sends 0.
    uint64_t SentRax;
    uint64_t RaxAfter;
  };
  constexpr uint64_t R = 0xFFEEDDCCBBAA9988;
  // The port sits in bits 16 and up of Info1.
  constexpr uint64_t Dx = 0x3F8ull << 16;
  constexpr uint64_t A64 = IOIO_ADDR_64;
  const Case Cases[] = {
      {"in al,0x71",
       {0xE4, 0x71},
       (0x71ull << 16) | IOIO_TYPE_IN | IOIO_DATA_8 | A64,
       0,
       0xFFEEDDCCBBAA9911},
      {"in ax,dx", {0x66, 0xED}, Dx | IOIO_TYPE_IN | IOIO_DATA_16 | A64, 0, 0xFFEEDDCCBBAA7711},
      {"in eax,dx", {0xED}, Dx | IOIO_TYPE_IN | IOIO_DATA_32 | A64, 0, 0x55667711},
      {"out dx,al", {0xEE}, Dx | IOIO_DATA_8 | A64, 0x88, R},
      {"out 0x80,eax", {0xE7, 0x80}, (0x80ull << 16) | IOIO_DATA_32 | A64, 0xBBAA9988, R},
      {"out dx,ax", {0x66, 0xEF}, Dx | IOIO_DATA_16 | A64, 0x9988, R},
  };
  for (const Case &Test : Cases) {
    SCOPED_TRACE(Test.Name);
    Exits_.clear();
    std::memset(&Context_, 0, sizeof(Context_));
    Context_.Rax = R;
    // The bits above DX are set on purpose: the port must come out as 0x3F8, not 0xFFFF03F8.
    Context_.Rdx = 0xFFFF03F8;
    ASSERT_EQ(Run(Test.Bytes, SVM_EXIT_IOIO_PROT), 0u);
    EXPECT_EQ(Length(), Test.Bytes.size());
    ASSERT_EQ(Exits_.size(), 1u);
    EXPECT_EQ(Exits_[0].Info1, Test.Info1);
    EXPECT_EQ(Exits_[0].Info2, 0u);
    EXPECT_TRUE(Exits_[0].RaxValid);
    EXPECT_EQ(Exits_[0].Rax, Test.SentRax);
    EXPECT_EQ(Context_.Rax, Test.RaxAfter);
  }
}

// REP OUTSB of 5000 bytes fills the shared buffer three times; RSI moves past the whole string.
TEST_F(VcHandlerTest, RepeatedStringOutputRunsThroughTheSharedBuffer) {
  std::vector<uint8_t> Data(5000);
  // The pattern repeats every 256 bytes, and 2032 is no multiple of 256, so a chunk sent twice or
  // out of place changes the comparison.
  for (size_t Index = 0; Index < Data.size(); Index++) Data[Index] = (uint8_t)(Index * 7);
  Context_.Rsi = (uint64_t)(uintptr_t)Data.data();
  Context_.Rcx = 5000;
  Context_.Rdx = 0x402;
  ASSERT_EQ(Run({0xF3, 0x6E}, SVM_EXIT_IOIO_PROT), 0u);
  EXPECT_EQ(Length(), 2u);
  ASSERT_EQ(Exits_.size(), 3u);
  std::vector<uint8_t> Sent;
  const uint64_t Counts[] = {2032, 2032, 936};
  for (size_t Index = 0; Index < 3; Index++) {
    EXPECT_EQ(Exits_[Index].Info2, Counts[Index]);
    EXPECT_EQ(Exits_[Index].Info1, (0x402ull << 16) | IOIO_TYPE_STR | IOIO_SEG_DS | IOIO_REP |
                                       IOIO_DATA_8 | IOIO_ADDR_64);
    Sent.insert(Sent.end(), Exits_[Index].Shared.begin(), Exits_[Index].Shared.end());
  }
  EXPECT_EQ(Sent, Data);
  EXPECT_EQ(Context_.Rcx, 0u);
  EXPECT_EQ(Context_.Rsi, (uint64_t)(uintptr_t)Data.data() + 5000);
}

// String forms in both directions, with the direction flag and with a 32-bit address size.
TEST_F(VcHandlerTest, StringIoFollowsDirectionFlagAndAddressSize) {
  // REP INSW of 3 words with DF set: stored at RDI, RDI-2, RDI-4.
  std::vector<uint16_t> In(8, 0);
  Context_.Rflags = RFLAGS_DF;
  // The buffer is filled in ascending order but stored downwards: 0xA1A0 goes to In[5], 0xA3A2 to
  // In[4] and 0xA5A4 to In[3], leaving RDI at In[2].
  Context_.Rdi = (uint64_t)(uintptr_t)&In[5];
  Context_.Rcx = 3;
  ASSERT_EQ(Run({0xF3, 0x66, 0x6D}, SVM_EXIT_IOIO_PROT), 0u);
  EXPECT_EQ(In, (std::vector<uint16_t>{0, 0, 0, 0xA5A4, 0xA3A2, 0xA1A0, 0, 0}));
  EXPECT_EQ(Context_.Rdi, (uint64_t)(uintptr_t)&In[2]);
  EXPECT_EQ(Context_.Rcx, 0u);
  ASSERT_EQ(Exits_.size(), 1u);
  EXPECT_EQ(Exits_[0].Info1 & (IOIO_TYPE_IN | IOIO_TYPE_STR | IOIO_DATA_16),
            IOIO_TYPE_IN | IOIO_TYPE_STR | IOIO_DATA_16);

  // OUTSD with DF set, not repeated: one element, RSI down by 4.
  Exits_.clear();
  uint32_t Out[2] = {0x11223344, 0x55667788};
  Context_.Rsi = (uint64_t)(uintptr_t)&Out[1];
  // Without a REP prefix RCX is no counter, so it must come back as 99.
  Context_.Rcx = 99;
  ASSERT_EQ(Run({0x6F}, SVM_EXIT_IOIO_PROT), 0u);
  ASSERT_EQ(Exits_.size(), 1u);
  EXPECT_EQ(Exits_[0].Info2, 1u);
  EXPECT_EQ(Exits_[0].Shared, (std::vector<uint8_t>{0x88, 0x77, 0x66, 0x55}));
  EXPECT_EQ(Context_.Rsi, (uint64_t)(uintptr_t)&Out[0]);
  EXPECT_EQ(Context_.Rcx, 99u);

  // 0x67 REP INSB counts ECX only and reports a 32-bit address.
  Exits_.clear();
  // DF is still set from the steps above.
  Context_.Rflags = 0;
  Context_.Rdi = 0;
  // An empty repeat makes no exit and touches no memory, which is why RDI can be 0, yet RIP still
  // passes the three bytes.
  Context_.Rcx = 0x100000000ull;  // ECX 0: nothing moves
  ASSERT_EQ(Run({0x67, 0xF3, 0x6C}, SVM_EXIT_IOIO_PROT), 0u);
  EXPECT_TRUE(Exits_.empty());
  EXPECT_EQ(Length(), 3u);
}

// Register exits: inputs marked valid, results copied, lengths.
TEST_F(VcHandlerTest, RegisterExits) {
  // CPUID leaf 0xD with CR4.OSXSAVE clear sends XCR0 = 1; another leaf sends none.
  Context_.Rax = 0xD;
  ASSERT_EQ(Run({0x0F, 0xA2}, SVM_EXIT_CPUID), 0u);
  EXPECT_EQ(Length(), 2u);
  ASSERT_EQ(Exits_.size(), 1u);
  EXPECT_TRUE(Exits_[0].Xcr0Valid);
  EXPECT_EQ(Exits_[0].Xcr0, 1u);
  EXPECT_EQ(Context_.Rbx, 0xB0B0u);
  EXPECT_EQ(Context_.Rcx, 0xC0C0u);
  // The context is not cleared between runs, and the first CPUID has overwritten RAX. The check
  // below also shows that the XCR0 valid bit does not linger from one exit to the next.
  Context_.Rax = 1;
  ASSERT_EQ(Run({0x0F, 0xA2}, SVM_EXIT_CPUID), 0u);
  EXPECT_FALSE(Exits_.back().Xcr0Valid);

  // RDMSR and WRMSR.
  Context_.Rcx = 0x1B;
  ASSERT_EQ(Run({0x0F, 0x32}, SVM_EXIT_MSR), 0u);
  EXPECT_EQ(Exits_.back().Info1, 0u);
  EXPECT_EQ(Exits_.back().Rcx, 0x1Bu);
  EXPECT_EQ(Context_.Rax, RaxAnswer_);
  EXPECT_EQ(Context_.Rdx, 0xD0D0u);
  Context_.Rax = 5;
  Context_.Rdx = 6;
  ASSERT_EQ(Run({0x0F, 0x30}, SVM_EXIT_MSR), 0u);
  EXPECT_EQ(Exits_.back().Info1, 1u);
  EXPECT_EQ(Exits_.back().Rax, 5u);
  EXPECT_EQ(Exits_.back().Rdx, 6u);

  // RDTSCP and VMMCALL count their ModRM byte.
  ASSERT_EQ(Run({0x0F, 0x01, 0xF9}, SVM_EXIT_RDTSCP), 0u);
  EXPECT_EQ(Length(), 3u);
  ASSERT_EQ(Run({0x0F, 0x01, 0xD9}, SVM_EXIT_VMMCALL), 0u);
  EXPECT_EQ(Length(), 3u);

  // A result register the hypervisor left invalid makes the instruction unsupported.
  Exits_.clear();
  // One bitmap byte covers 64 bytes of the GHCB, eight fields of 8 bytes, so this clears RDX's bit
  // together with any others in that stretch.
  Respond_ = [this] { Ghcb_->ValidBitmap[offsetof(GHCB, Rdx) / 64] = 0; };
  EXPECT_EQ(Run({0x0F, 0x31}, SVM_EXIT_RDTSC), GP_EXCEPTION);
  // The first exit is the RDTSC itself; the second reports it as unsupported.
  ASSERT_EQ(Exits_.size(), 2u);
  EXPECT_EQ(Exits_[1].Code, SVM_EXIT_UNSUPPORTED);
}

// DR7 reads come from the cache: 0x400 before any write, then the value written, with no exit.
TEST_F(VcHandlerTest, Dr7IsCachedPerProcessor) {
  // ModRM F8 has 7 in the register field, for DR7, and 0 in the other, for RAX. REX.B below turns
  // 1 into R9.
  ASSERT_EQ(Run({0x0F, 0x21, 0xF8}, SVM_EXIT_DR7_READ), 0u);  // mov rax,dr7
  EXPECT_EQ(Context_.Rax, 0x400u);
  EXPECT_EQ(Length(), 3u);
  EXPECT_TRUE(Exits_.empty());
  Context_.Rbx = 0x155;
  ASSERT_EQ(Run({0x0F, 0x23, 0xFB}, SVM_EXIT_DR7_WRITE), 0u);  // mov dr7,rbx
  ASSERT_EQ(Exits_.size(), 1u);
  // The value travels in the GHCB's RAX although the instruction's source is RBX.
  EXPECT_EQ(Exits_[0].Rax, 0x155u);
  ASSERT_EQ(Run({0x41, 0x0F, 0x21, 0xF9}, SVM_EXIT_DR7_READ), 0u);  // mov r9,dr7
  EXPECT_EQ(Context_.R9, 0x155u);
  EXPECT_EQ(Exits_.size(), 1u);
}

// The hypervisor may ask to inject #UD or #GP; any other event becomes #GP.
TEST_F(VcHandlerTest, HypervisorVerdicts) {
  struct Case {
    uint64_t Verdict, Event, Result;
  };
  // An event holds the vector in bits 0 to 7, the type in bits 8 to 10, a valid flag in bit 31 and
  // the error code in the upper half. 0x8000030E is a valid exception with vector 14, and
  // 0x0000030D is vector 13 without the flag.
  const Case Cases[] = {
      {1, UD_EXCEPTION, UD_EXCEPTION},
      {1, GP_EXCEPTION | VC_EVENT_ERROR_VALID | (0x18ull << 32),
       GP_EXCEPTION | VC_EVENT_ERROR_VALID | (0x18ull << 32)},
      {1, 0x8000030E, GP_EXCEPTION},  // #PF
      {1, 0x0000030D, GP_EXCEPTION},  // not marked valid
      {1, 0, GP_EXCEPTION},
      {7, 0, GP_EXCEPTION},  // no verdict we know
  };
  for (const Case &Test : Cases) {
    SCOPED_TRACE(Test.Event);
    // The lambda captures this iteration's Test by reference, so it is assigned anew on each pass.
    Respond_ = [&] {
      Ghcb_->SwExitInfo1 = Test.Verdict;
      Ghcb_->SwExitInfo2 = Test.Event;
    };
    std::memset(&Context_, 0, sizeof(Context_));
    EXPECT_EQ(Run({0x0F, 0x09}, SVM_EXIT_WBINVD), Test.Result);
    EXPECT_EQ(Length(), 0u);
    EXPECT_EQ(Context_.ExceptionData, (Test.Result & VC_EVENT_ERROR_VALID) ? 0x18u : 0u);
  }
}

// A #VC raised inside a #VC's exit (a debug message's port output) is handled one level deep,
// and the outer GHCB comes back whole; a third level, or a second without a backup page, stops.
TEST_F(VcHandlerTest, NestedEventKeepsTheOuterGhcb) {
  EFI_SYSTEM_CONTEXT_X64 Inner{};
  std::vector<uint8_t> InnerCode = {0xEE, 0xCC};
  Inner.Rip = (uint64_t)(uintptr_t)InnerCode.data();
  Inner.ExceptionData = SVM_EXIT_IOIO_PROT;
  bool Nested = false;
  Respond_ = [&] {
    // The inner event exits through Answer as well and calls this lambda again; without the flag
    // it would nest once more.
    if (Nested) return;
    Nested = true;
    // Written before the inner event reuses the GHCB, so it survives only if the page is saved and
    // restored.
    Ghcb_->SwScratch = 0x5555;
    EXPECT_EQ(ResolveVcEvent(&Inner), 0u);
    EXPECT_EQ(Variables_->NestingDepth, 1u);
  };
  Context_.Rax = 1;
  ASSERT_EQ(Run({0x0F, 0xA2}, SVM_EXIT_CPUID), 0u);
  EXPECT_EQ(Inner.Rip, (uint64_t)(uintptr_t)InnerCode.data() + 1);
  EXPECT_EQ(Ghcb_->SwScratch, 0x5555u);  // the outer page as the hypervisor left it
  EXPECT_EQ(Variables_->NestingDepth, 0u);
  EXPECT_EQ(Context_.Rbx, 0xB0B0u);

  // A second level without a backup page, and a third level, stop in the dead loop.
  for (uint64_t Depth : {1, 2}) {
    SCOPED_TRACE(Depth);
    // The depth is planted directly instead of nesting for real. At depth 1 the missing backup
    // page is the reason to stop; at depth 2 the backup is present and the depth alone is.
    Variables_->NestingDepth = Depth;
    Variables_->BackupGhcbPages = Depth == 1 ? 0 : (uint64_t)(uintptr_t)Pages_[2].Bytes;
    EXPECT_TRUE(kest::test::StopsInDeadLoop([&] { (void)ResolveVcEvent(&Inner); }));
    EXPECT_EQ(Variables_->NestingDepth, 0u);
  }
}

}  // namespace
