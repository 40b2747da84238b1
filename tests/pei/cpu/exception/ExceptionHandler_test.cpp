// The exception handlers on the simulated processor: the gates installation writes, the dump
// text on COM1 for each kind of vector, chaining to a former handler, and the image search.
#include "pei/cpu/exception/ExceptionHandler.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IndustryStandard/PeImage.h"
#include "host/vm/Hypervisor.h"
#include "host/vm/Machine.h"
#include "pei/cpu/vc/VmgExit.h"
#include "pei/lib/PeiServicesTablePointer.h"
#include "tests/support/DeadLoop.h"

namespace {

using kest::vm::TheMachine;

// The static vector owns the blocks handed out by TestAllocatePool. Growth moves the owning
// pointers and not the blocks, so a raw pointer given out earlier stays valid until TearDown
// clears the vector.
std::vector<std::unique_ptr<uint8_t[]>> &Pool() {
  static std::vector<std::unique_ptr<uint8_t[]>> Blocks;
  return Blocks;
}

// Stands in for the PEI pool service and matches its signature. make_unique zeroes the block, so
// installation starts from cleared memory, and the call reports success each time.
[[nodiscard]] EFI_STATUS EFIAPI TestAllocatePool(CONST EFI_PEI_SERVICES **, UINTN Size,
                                                 VOID **Buffer) {
  Pool().push_back(std::make_unique<uint8_t[]>(Size));
  *Buffer = Pool().back().get();
  return EFI_SUCCESS;
}

// Its three gate fields all differ: 0x5678 low, 0x1234 high and 0xFFFF8000 upper. A handler
// address reassembled from the wrong fields therefore cannot compare equal by accident.
constexpr uint64_t kFormerHandler = 0xFFFF800012345678;

// Zero memory a whole search limit deep: an address at its top has no image below it within
// reach, and the search reads only mapped pages.
uint64_t NoImageAddress() {
  // The static makes this one mapping serve every call. Anonymous pages read as zero, so no header
  // signature can turn up in them, and the extra 0x10000 bytes keep the returned address, 0x1234
  // past the limit, inside the mapping.
  static void *Region = mmap(nullptr, IMAGE_SEARCH_LIMIT + 0x10000, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return (uint64_t)(uintptr_t)Region + IMAGE_SEARCH_LIMIT + 0x1234;
}

// Each test gets a reset machine, a table of 256 gates filled with a former handler, and an empty
// frame. Tests set fields in Frame_, call Dispatch, and then read Com1() or the changes left in
// the frame.
class ExceptionHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kest::vm::ResetMachine();
    std::memset(&Services_, 0, sizeof(Services_));
    Services_.AllocatePool = TestAllocatePool;
    ServicesPointer_ = &Services_;
    // The gates start 8 bytes into the buffer. On x64 the PEI services table pointer lives
    // directly below the IDT base, so the buffer needs room for it ahead of gate 0.
    Idt_.assign(8 + 256 * sizeof(IA32_IDT_GATE_DESCRIPTOR), 0);
    for (size_t Vector = 0; Vector < 256; Vector++) {
      auto *Gate = Gate_(Vector);
      Gate->OffsetLow = (uint16_t)kFormerHandler;
      Gate->OffsetHigh = (uint16_t)(kFormerHandler >> 16);
      Gate->OffsetUpper = (uint32_t)(kFormerHandler >> 32);
      Gate->Selector = 0x10;
      // 0x8F is a present trap gate, while installation writes 0x8E, an interrupt gate. Together
      // with selector 0x10 against 0x38, this lets a test tell an untouched gate from a rewritten
      // one.
      Gate->GateType = 0x8F;
    }
    // Must come before the services pointer is set, because the place of that pointer is found
    // from the IDT base in the IDTR.
    LoadIdt(256);
    SetPeiServicesTablePointer((CONST EFI_PEI_SERVICES **)&ServicesPointer_);
    // x2APIC mode, APIC ID 3.
    TheMachine().Cpu.SetMsr(0x1B, 0xFEE00C00);
    // MSR 0x802 holds the x2APIC ID. The value shows up as "CPU Apic ID - 00000003" in the first
    // line of a dump.
    TheMachine().Cpu.SetMsr(0x802, 3);
    std::memset(&Frame_, 0, sizeof(Frame_));
  }
  void TearDown() override { Pool().clear(); }

  void LoadIdt(size_t Gates) {
    // The limit is the offset of the last valid byte: 256 gates of 16 bytes give 4095, and 16
    // gates give 255. Installation takes its gate count from this, whatever the size of the buffer
    // behind it.
    TheMachine().Cpu.LoadIdtr({uint16_t(Gates * 16 - 1), (uint64_t)(uintptr_t)(Idt_.data() + 8)});
  }
  IA32_IDT_GATE_DESCRIPTOR *Gate_(size_t Vector) {
    return (IA32_IDT_GATE_DESCRIPTOR *)(Idt_.data() + 8) + Vector;
  }
  uint64_t GateOffset(size_t Vector) {
    auto *Gate = Gate_(Vector);
    return Gate->OffsetLow | ((uint64_t)Gate->OffsetHigh << 16) |
           ((uint64_t)Gate->OffsetUpper << 32);
  }
  // Usable only after a successful install, since before that gate 0 holds the former handler's
  // address. Gate 0 then points at a pool copy of the 15-byte stub, and the pointer to the handler
  // data sits at the next 8-byte boundary, offset 16.
  EXCEPTION_HANDLER_DATA *Data() { return *(EXCEPTION_HANDLER_DATA **)(GateOffset(0) + 16); }

  // Dispatches the vector; TRUE when the dispatcher stopped the processor.
  bool Dispatch(EFI_EXCEPTION_TYPE Vector) {
    TheMachine().Com1.ClearOutput();
    EFI_SYSTEM_CONTEXT Context;
    Context.SystemContextX64 = &Frame_.Context;
    return kest::test::StopsInDeadLoop([&] { ExceptionDispatcher(Vector, Context); });
  }
  std::string Com1() { return TheMachine().Com1.Output(); }

  EFI_PEI_SERVICES Services_;
  EFI_PEI_SERVICES *ServicesPointer_;
  std::vector<uint8_t> Idt_;
  EXCEPTION_FRAME Frame_;
};

TEST_F(ExceptionHandlerTest, InstallPointsEveryGateAtItsStub) {
  ASSERT_EQ(InstallExceptionHandlers(nullptr), EFI_SUCCESS);
  EXCEPTION_HANDLER_TEMPLATE_MAP Map;
  GetExceptionTemplateMap(&Map);
  ASSERT_EQ(Map.ExceptionStubHeaderSize, EXCEPTION_STUB_SIZE);
  // Starts at 1 because gate 0 points into the pool and not into the template.
  for (size_t Vector = 1; Vector < 32; Vector++) {
    SCOPED_TRACE(Vector);
    // Stubs lie back to back, 15 bytes each, so vector 13 enters at ExceptionStart + 195.
    EXPECT_EQ(GateOffset(Vector), Map.ExceptionStart + Vector * 15);
    EXPECT_EQ(Gate_(Vector)->Selector, 0x38);
    EXPECT_EQ(Gate_(Vector)->GateType, 0x8E);
    auto *Stub = (const uint8_t *)GateOffset(Vector);
    // 0x6A is the opcode of a push with a one-byte operand. The operand is the vector number,
    // which is how common code learns which gate was taken.
    EXPECT_EQ(Stub[0], 0x6A);
    EXPECT_EQ(Stub[1], Vector);
  }
  EXPECT_EQ(GateOffset(32), kFormerHandler);
  // Gate 0 runs a copy of stub 0 that carries the handler data.
  EXPECT_EQ(std::memcmp((const void *)GateOffset(0), (const void *)Map.ExceptionStart, 15), 0);
  EXPECT_EQ(Data()->IdtEntryCount, 32u);
  // With no hand-off list, a vector gets the attribute that leaves its exception to this handler
  // alone.
  EXPECT_EQ(Data()->ReservedVectors[5].Attribute, EFI_VECTOR_HANDOFF_OURS_ONLY);

  // An IDT of 16 gates gets only those.
  SetUp();
  LoadIdt(16);
  ASSERT_EQ(InstallExceptionHandlers(nullptr), EFI_SUCCESS);
  EXPECT_EQ(Data()->IdtEntryCount, 16u);
  EXPECT_EQ(GateOffset(16), kFormerHandler);
}

TEST_F(ExceptionHandlerTest, HandOffAttributes) {
  // Vector 200 lies beyond the 32 handled vectors and must not make the install fail. The list
  // ends at the LAST_ENTRY attribute, so the vector 0 in that entry is not a request for gate 0.
  const EFI_VECTOR_HANDOFF_INFO Info[] = {
      {3, EFI_VECTOR_HANDOFF_DO_NOT_HOOK, {}}, {6, EFI_VECTOR_HANDOFF_HOOK_BEFORE, {}},
      {13, EFI_VECTOR_HANDOFF_HOOK_AFTER, {}}, {200, EFI_VECTOR_HANDOFF_HOOK_BEFORE, {}},
      {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}},
  };
  ASSERT_EQ(InstallExceptionHandlers(Info), EFI_SUCCESS);
  EXPECT_EQ(GateOffset(3), kFormerHandler);
  // The old gate type shows that the whole gate was left alone, and not just rewritten with the
  // same offset.
  EXPECT_EQ(Gate_(3)->GateType, 0x8F);
  RESERVED_VECTORS_DATA *Reserved = Data()->ReservedVectors;
  EXPECT_EQ(Reserved[6].ExceptonHandler, kFormerHandler);
  EXPECT_EQ(Reserved[13].ExceptonHandler, kFormerHandler);
  // The record for a HOOK_AFTER vector carries its own copy of the push instruction with its
  // vector number. The former handler later returns into this copy, so it has to identify vector
  // 13 by itself.
  EXPECT_EQ(Reserved[13].HookAfterStubHeaderCode[0], 0x6A);
  EXPECT_EQ(Reserved[13].HookAfterStubHeaderCode[1], 13);
  EXPECT_NE(GateOffset(6), kFormerHandler);

  // Attribute 3 sets the before and after bits together, which is not a valid choice, so the list
  // is refused.
  const EFI_VECTOR_HANDOFF_INFO Bad[] = {{6, 3, {}}, {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}}};
  EXPECT_EQ(InstallExceptionHandlers(Bad), EFI_INVALID_PARAMETER);
}

// Compares the complete COM1 output, so an extra, missing or reordered character fails. The
// registers come from the saved context and not from the processor: the IDTR line expects zeros
// although SetUp loaded a real IDT. Only the APIC ID is read live.
TEST_F(ExceptionHandlerTest, GeneralProtectionDumpText) {
  ASSERT_EQ(InstallExceptionHandlers(nullptr), EFI_SUCCESS);
  EFI_SYSTEM_CONTEXT_X64 &C = Frame_.Context;
  C.ExceptionData = 0x18;
  C.Rip = NoImageAddress();
  C.Cs = 0x38;
  C.Rflags = 0x10002;
  C.Rax = 0xA;
  C.R15 = 0xF15;
  C.Cr0 = 0x80000033;
  C.Gdtr[0] = 0x7F000;
  C.Gdtr[1] = 0x47;
  ASSERT_TRUE(Dispatch(13));
  char Fx[40], Rip[40];
  // The FXSAVE_STATE line prints the address of the save area inside the context, not its
  // contents, so the expected text has to be built at run time.
  std::snprintf(Fx, sizeof(Fx), "%016llX", (unsigned long long)(uintptr_t)&C.FxSaveState);
  std::snprintf(Rip, sizeof(Rip), "%016llX", (unsigned long long)C.Rip);
  std::string Expected =
      "!!!! X64 Exception Type - 0D(#GP - General Protection)  CPU Apic ID - 00000003 !!!!\n"
      "ExceptionData - 0000000000000018\n"
      "RIP  - " +
      std::string(Rip) +
      ", CS  - 0000000000000038, RFLAGS - 0000000000010002\n"
      "RAX  - 000000000000000A, RCX - 0000000000000000, RDX - 0000000000000000\n"
      "RBX  - 0000000000000000, RSP - 0000000000000000, RBP - 0000000000000000\n"
      "RSI  - 0000000000000000, RDI - 0000000000000000\n"
      "R8   - 0000000000000000, R9  - 0000000000000000, R10 - 0000000000000000\n"
      "R11  - 0000000000000000, R12 - 0000000000000000, R13 - 0000000000000000\n"
      "R14  - 0000000000000000, R15 - 0000000000000F15\n"
      "DS   - 0000000000000000, ES  - 0000000000000000, FS  - 0000000000000000\n"
      "GS   - 0000000000000000, SS  - 0000000000000000\n"
      "CR0  - 0000000080000033, CR2 - 0000000000000000, CR3 - 0000000000000000\n"
      "CR4  - 0000000000000000, CR8 - 0000000000000000\n"
      "DR0  - 0000000000000000, DR1 - 0000000000000000, DR2 - 0000000000000000\n"
      "DR3  - 0000000000000000, DR6 - 0000000000000000, DR7 - 0000000000000000\n"
      "GDTR - 000000000007F000 0000000000000047, LDTR - 0000000000000000\n"
      "IDTR - 0000000000000000 0000000000000000,   TR - 0000000000000000\n"
      "FXSAVE_STATE - " +
      std::string(Fx) +
      "\n"
      "!!!! Can't find image information. !!!!\n";
  // The serial text ends its lines as a terminal wants them.
  std::string Crlf;
  for (char Character : Expected)
    Crlf += Character == '\n' ? std::string("\r\n") : std::string(1, Character);
  EXPECT_EQ(Com1(), Crlf);
}

TEST_F(ExceptionHandlerTest, VectorNamesAndErrorCodes) {
  ASSERT_EQ(InstallExceptionHandlers(nullptr), EFI_SUCCESS);
  // ErrorLine says whether the processor pushes an error code for the vector. The dump has an
  // ExceptionData line only in that case.
  struct Case {
    EFI_EXCEPTION_TYPE Vector;
    const char *Head;
    bool ErrorLine;
  };
  const Case Cases[] = {
      {6, "!!!! X64 Exception Type - 06(#UD - Invalid Opcode)", false},
      {21, "!!!! X64 Exception Type - 15(#CP - Control Protection)", true},
      {28, "!!!! X64 Exception Type - 1C(Reserved)", false},
      {8, "!!!! X64 Exception Type - 08(#DF - Double Fault)", true},
  };
  for (const Case &Test : Cases) {
    SCOPED_TRACE(Test.Vector);
    Frame_.Context.Rip = NoImageAddress();
    ASSERT_TRUE(Dispatch(Test.Vector));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(Com1().rfind(Test.Head, 0), 0u) << Com1().substr(0, 80);
    EXPECT_EQ(Com1().find("ExceptionData - ") != std::string::npos, Test.ErrorLine);
  }
  // A #VC its handler cannot resolve is dumped as the #GP it reports.
  alignas(4096) static uint8_t GhcbPages[2][4096];
  TheMachine().Cpu.SetMsr(0xC0010130, (uint64_t)(uintptr_t)GhcbPages);
  // The simulated hypervisor answers the exit with 0, meaning it raises no exception of its own.
  // The #GP in the dump is thus decided by the guest's handler.
  kest::vm::OnVmgExit([] { ((GHCB *)GhcbPages)->SwExitInfo1 = 0; });
  std::memset(&Frame_, 0, sizeof(Frame_));
  Frame_.Context.Rip = NoImageAddress();
  Frame_.Context.ExceptionData = 0x1234;  // an exit code no handler takes
  ASSERT_TRUE(Dispatch(29));
  kest::vm::OnVmgExit(nullptr);
  EXPECT_EQ(Com1().rfind("!!!! X64 Exception Type - 0D(#GP - General Protection)", 0), 0u);
  // The exit code 0x1234 arrived in ExceptionData. The dump shows 0 instead, the error code of the
  // #GP that replaced the #VC.
  EXPECT_NE(Com1().find("ExceptionData - 0000000000000000"), std::string::npos);

  // A vector above 31 is not ours: no output, no stop.
  EXPECT_FALSE(Dispatch(40));
  EXPECT_EQ(Com1(), "");
}

// A #PF on an instruction fetch names the image of the return address; its detail line splits
// the error code.
TEST_F(ExceptionHandlerTest, PageFaultOnFetchLooksAtTheReturnAddress) {
  ASSERT_EQ(InstallExceptionHandlers(nullptr), EFI_SUCCESS);
  alignas(16) uint8_t Image[0x3000] = {};
  auto *Dos = (EFI_IMAGE_DOS_HEADER *)Image;
  Dos->e_magic = EFI_IMAGE_DOS_SIGNATURE;
  Dos->e_lfanew = 0x80;
  auto *Nt = (EFI_IMAGE_NT_HEADERS64 *)(Image + 0x80);
  Nt->Signature = EFI_IMAGE_NT_SIGNATURE;
  Nt->FileHeader.Machine = IMAGE_FILE_MACHINE_X64;
  Nt->OptionalHeader.Magic = EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  // An offset from the image base. The dump prints the sum, Image + 0x1000, as EntryPoint.
  Nt->OptionalHeader.AddressOfEntryPoint = 0x1000;
  Nt->OptionalHeader.SizeOfImage = sizeof(Image);
  // Says that all 16 data directories are present, so the debug directory filled in next counts as
  // existing.
  Nt->OptionalHeader.NumberOfRvaAndSizes = 16;
  // 28 bytes is exactly one debug directory entry, placed at offset 0x400.
  Nt->OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG] = {0x400, 28};
  auto *Debug = (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY *)(Image + 0x400);
  Debug->Type = EFI_IMAGE_DEBUG_TYPE_CODEVIEW;
  Debug->SizeOfData = 40;
  Debug->RVA = 0x440;
  std::memcpy(Image + 0x440, "RSDS", 4);
  // An RSDS record has a 4-byte signature, a 16-byte GUID and a 4-byte age, so the file name
  // begins at offset 24.
  std::strcpy((char *)Image + 0x440 + 24, "ProcessorStartup.pdb");

  uint64_t ReturnAddress = (uint64_t)(uintptr_t)(Image + 0x1800);
  // This is the stack after a call to a bad target: RIP holds the unusable address and the top of
  // the stack holds the return address. RIP has no image in reach, so the image can be named only
  // through RSP.
  Frame_.Context.Rsp = (uint64_t)(uintptr_t)&ReturnAddress;
  Frame_.Context.Rip = NoImageAddress();
  // 0x11 sets bit 4, instruction fetch, and bit 0, page present. These are the I:1 and P:1 of the
  // detail line.
  Frame_.Context.ExceptionData = 0x11;
  ASSERT_TRUE(Dispatch(14));
  EXPECT_NE(
      Com1().find("ExceptionData - 0000000000000011  I:1 R:0 U:0 W:0 P:1 PK:0 SS:0 SGX:0\r\n"),
      std::string::npos);
  char Line[200];
  std::snprintf(Line, sizeof(Line),
                "!!!! Find image based on IP(0x%llx) ProcessorStartup.pdb (ImageBase=%016llx, "
                "EntryPoint=%016llx) !!!!\r\n",
                (unsigned long long)ReturnAddress, (unsigned long long)(uintptr_t)Image,
                (unsigned long long)(uintptr_t)(Image + 0x1000));
  std::string Expected = Line;
  std::string Dump = Com1();
  // Takes everything from the last "!!!! Find" to the end, so the check also proves that nothing
  // follows the image line. If there is no such line, substr throws and the test fails.
  std::string Tail = Dump.substr(Dump.rfind("!!!! Find"));
  // Both sides are upper-cased because the case of the hex digits is not part of what this test
  // fixes.
  auto Upper = [](std::string Text) {
    for (char &Character : Text) Character = (char)std::toupper((unsigned char)Character);
    return Text;
  };
  EXPECT_EQ(Upper(Tail), Upper(Expected));
}

// The image search goes no farther than its limit below the address; a TE header counts too.
TEST_F(ExceptionHandlerTest, ImageSearchIsBounded) {
  size_t Size = IMAGE_SEARCH_LIMIT + 0x10000;
  void *Region = mmap(nullptr, Size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(Region, MAP_FAILED);
  auto *Base = (uint8_t *)Region;
  auto *Te = (EFI_TE_IMAGE_HEADER *)Base;
  Te->Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
  Te->Machine = IMAGE_FILE_MACHINE_X64;
  // A TE image has had StrippedSize bytes of headers replaced by the 40-byte TE header, so its
  // addresses shift by 40 - 0x1C0. The entry point 0x1000 is thus expected at Base + 0xE68.
  Te->StrippedSize = 0x1C0;
  Te->AddressOfEntryPoint = 0x1000;

  TheMachine().Com1.ClearOutput();
  DumpImageOfAddress((UINTN)(Base + 0x2000));
  char Line[200];
  std::snprintf(Line, sizeof(Line), "(No PDB)  (ImageBase=%016llX, EntryPoint=%016llX) !!!!\r\n",
                (unsigned long long)(uintptr_t)Base,
                (unsigned long long)(uintptr_t)(Base + 0x1000 + 40 - 0x1C0));
  EXPECT_NE(Com1().find(Line), std::string::npos) << Com1();

  TheMachine().Com1.ClearOutput();
  // The header at Base now lies 0x100 bytes beyond the limit and must not be found, although the
  // memory down to it is readable.
  DumpImageOfAddress((UINTN)(Base + IMAGE_SEARCH_LIMIT + 0x100));
  EXPECT_EQ(Com1(), "!!!! Can't find image information. !!!!\r\n");

  // A TE signature with an unknown machine is no image.
  auto *Unknown = (EFI_TE_IMAGE_HEADER *)(Base + IMAGE_SEARCH_LIMIT);
  Unknown->Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
  Unknown->Machine = 0x1234;
  TheMachine().Com1.ClearOutput();
  DumpImageOfAddress((UINTN)(Base + IMAGE_SEARCH_LIMIT + 0x2000));
  EXPECT_EQ(Com1(), "!!!! Can't find image information. !!!!\r\n");
  munmap(Region, Size);
}

// Chaining: HOOK_BEFORE dumps and returns to run the former handler; HOOK_AFTER sends the
// first entry to the former handler and dumps when it comes back on the same processor.
TEST_F(ExceptionHandlerTest, ChainingToFormerHandlers) {
  const EFI_VECTOR_HANDOFF_INFO Info[] = {
      {6, EFI_VECTOR_HANDOFF_HOOK_BEFORE, {}},
      {13, EFI_VECTOR_HANDOFF_HOOK_AFTER, {}},
      {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}},
  };
  ASSERT_EQ(InstallExceptionHandlers(Info), EFI_SUCCESS);
  Frame_.Context.Rip = NoImageAddress();
  EXPECT_FALSE(Dispatch(6));
  EXPECT_EQ(Com1().rfind("!!!! X64 Exception Type - 06", 0), 0u);
  // The dispatcher leaves the former handler's address in the frame for the entry code to continue
  // at.
  EXPECT_EQ(Frame_.OldIdtHandler, kFormerHandler);
  // Vector 6 pushes no error code and vector 13 does. The flag records this, as the former handler
  // expects the stack the processor would have given it.
  EXPECT_EQ(Frame_.ExceptionDataFlag, 0u);

  std::memset(&Frame_, 0, sizeof(Frame_));
  Frame_.Context.Rip = NoImageAddress();
  Frame_.Context.Rsp = 0x8000;
  Frame_.Context.Rflags = 0x202;
  Frame_.Context.ExceptionData = 0x10;
  RESERVED_VECTORS_DATA *Record = &Data()->ReservedVectors[13];
  EXPECT_FALSE(Dispatch(13));
  EXPECT_EQ(Com1(), "");
  // The return address is redirected to the record's stub copy, so when the former handler
  // returns, control comes back to the dispatcher and not to the faulting code.
  EXPECT_EQ(Frame_.Context.Rip, (uint64_t)(uintptr_t)Record->HookAfterStubHeaderCode);
  // 0x202 loses bit 9, the interrupt flag, so the return into the stub copy runs with interrupts
  // off.
  EXPECT_EQ(Frame_.Context.Rflags, 0x2u);
  EXPECT_EQ(Frame_.OldIdtHandler, kFormerHandler);
  EXPECT_EQ(Frame_.ExceptionDataFlag, 1u);

  // Back through the template: the saved frame returns and the fault is dumped.
  EXCEPTION_FRAME Back{};
  // The second entry starts from an all-zero frame. The RIP, RSP and error code checked below can
  // therefore come only from what the first pass saved in the record.
  Frame_ = Back;
  ASSERT_TRUE(Dispatch(13));
  EXPECT_EQ(Frame_.Context.Rip, NoImageAddress());
  EXPECT_EQ(Frame_.Context.Rsp, 0x8000u);
  EXPECT_EQ(Frame_.Context.ExceptionData, 0x10u);
  EXPECT_NE(Com1().find("ExceptionData - 0000000000000010"), std::string::npos);
  // The lock must be free after the second pass, or the next exception on this vector could not
  // take the record.
  EXPECT_EQ(Record->SpinLock, SPIN_LOCK_RELEASED);
}

}  // namespace
