// SleepResumeModule on an S3 boot: the lock boxes and FACS a previous boot left in RAM, a boot
// script executor stand-in that runs its script and comes back, and the waking vector entered in
// the mode the FACS asks for; the checks of the memory the operating system could reach.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <sanitizer/asan_interface.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IndustryStandard/AcpiFacs.h"
#include "Ppi/EndOfPeiPhase.h"
#include "Ppi/MmCommunication.h"
#include "Ppi/StatusCode.h"
#include "host/vm/Machine.h"
#include "host/vm/WakingVector.h"
#include "pei/core/FwVol.h"
#include "pei/core/Memory.h"
#include "pei/core/Ppi.h"
#include "pei/core/Services.h"
#include "pei/lib/HobLib.h"
#include "pei/s3-resume/SleepResume.h"
#include "support/base/cpu/IoPort.h"
#include "support/base/cpu/Mmio.h"
#include "support/base/cpu/SwitchStack.h"
#include "support/vm/EarlyMemory.h"
#include "support/vm/LockBox.h"
#include "tests/pei/PeiTestMachine.h"
#include "tests/pei/s3-resume/PreviousBoot.h"

namespace kest::test {

void FillServiceTable(EFI_PEI_SERVICES &Table) {
  Table.InstallPpi = PeiInstallPpi;
  Table.LocatePpi = PeiLocatePpi;
  Table.GetHobList = PeiGetHobList;
  Table.CreateHob = PeiCreateHob;
  Table.AllocatePages = PeiAllocatePages;
  Table.AllocatePool = PeiAllocatePool;
  Table.ReportStatusCode = PeiReportStatusCode;
  Table.FfsFindNextVolume = PeiFfsFindNextVolume;
  Table.FfsGetVolumeInfo = PeiFfsGetVolumeInfo;
}

namespace {

using vm::TheMachine;

EFI_STATUS gCommunicateStatus = EFI_SUCCESS;
std::jmp_buf gJump;
vm::WakingVectorEntry gWake;
constexpr uintptr_t kAbandonedFrames = 0x40000;
constexpr uint64_t kTestFacs = ~0ull;  // the FACS the previous boot laid out

enum class End { Returned, DeadLoop, WakingVector, Transfer };

[[nodiscard]] EFI_STATUS EFIAPI Communicate(CONST EFI_PEI_MM_COMMUNICATION_PPI *, VOID *Buffer,
                                            UINTN *Size) {
  auto *Bytes = (const uint8_t *)Buffer;
  gSeen.Messages.emplace_back(Bytes, Bytes + *Size);
  return gCommunicateStatus;
}
EFI_PEI_MM_COMMUNICATION_PPI gCommunication = {Communicate};
EFI_PEI_PPI_DESCRIPTOR gCommunicationDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiPeiMmCommunicationPpiGuid, &gCommunication};

class SleepResume : public testing::Test {
 public:
  void SetUp() override {
    if (!TheMachine().Memory.IsMapped(LOCK_BOX_STORAGE_ADDRESS, LOCK_BOX_STORAGE_SIZE)) {
      GTEST_SKIP() << TheMachine().Memory.Unmapped();
    }
    Prepare();
  }
  void TearDown() override {
    Release();
    vm::OnWakingVector(nullptr);
  }

  // A new machine and PEI phase for each resume; the machine is reset before the PEI phase in
  // miniature loads its IDT into it.
  void Prepare(const vm::MachineDescription &Description = {}, bool RamHob = true) {
    Release();
    vm::ResetMachine(Description);
    Pei_ = std::make_unique<PeiTestMachine>();
    Boot_ = std::make_unique<PreviousBoot>();
    ASAN_UNPOISON_MEMORY_REGION(Place<void>(0), kRamSize);
    gSeen = {};
    gReturnStatus = 0;
    gLeaveTransfer = true;
    gAfterTransfer = [] { std::longjmp(gJump, int(End::Transfer)); };
    gCommunicateStatus = EFI_SUCCESS;
    // RAM: the test's, the PEI phase's own and the lock-box storage.
    if (RamHob) {
      PeiBuildResourceDescriptorHob(0, 0x7, At(0), kRamSize);
    }
    PeiBuildResourceDescriptorHob(0, 0x7, Pei_->HeapBase(), Pei_->HeapSize());
    PeiBuildResourceDescriptorHob(0, 0x7, LOCK_BOX_STORAGE_ADDRESS, LOCK_BOX_STORAGE_SIZE);
    ASSERT_EQ(PeiInstallPpi(Services(), &gCodeDescriptor), EFI_SUCCESS);
  }
  void Release() {
    Boot_.reset();
    Pei_.reset();
  }
  CONST EFI_PEI_SERVICES **Services() { return Pei_->PeiServices(); }
  uint64_t At(uint64_t Offset) const { return Boot_->At(Offset); }
  template <class T>
  T *Place(uint64_t Offset) {
    return Boot_->Place<T>(Offset);
  }
  LOCK_BOX_ENTRY &Entry(size_t Index) { return Boot_->Entry(Index); }
  EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE &Facs() { return Boot_->Facs(); }

  // Starts the module as the foundation would and calls its PPI as the DXE loader would on an
  // S3 boot, up to the first of: its return, an endless loop, the waking vector, the executor's
  // 16-bit transfer routine.
  End Resume(EFI_STATUS *Status = nullptr) {
    TheMachine().Debug.ClearOutput();
    EFI_STATUS EntryStatus = SleepResumeModuleEntry(nullptr, Services());
    EXPECT_EQ(EntryStatus, EFI_SUCCESS);
    EFI_PEI_S3_RESUME2_PPI *Ppi = nullptr;
    EXPECT_EQ(PeiLocatePpi(Services(), &gEfiPeiS3Resume2PpiGuid, 0, nullptr, (VOID **)&Ppi),
              EFI_SUCCESS);
    if (Ppi == nullptr) {
      return End::Returned;
    }
    TheMachine().Cpu.OnDeadLoop([] { std::longjmp(gJump, int(End::DeadLoop)); });
    vm::OnWakingVector([](const vm::WakingVectorEntry &Entry) {
      gWake = Entry;
      std::longjmp(gJump, int(End::WakingVector));
    });
    // The frames the jumps leave behind lie on the executor's stack.
    ASAN_UNPOISON_MEMORY_REGION(Place<void>(kStack), kStackSize);
    End How = End(setjmp(gJump));
    if (How == End::Returned) {
      EFI_STATUS Result = Ppi->S3RestoreConfig2(Ppi);
      if (Status != nullptr) {
        *Status = Result;
      }
    } else {
      // The jump came from the executor's stack, so the sanitizer did not clear the marks of
      // the module's frames abandoned below this one.
      auto Here = uintptr_t(__builtin_frame_address(0));
      ASAN_UNPOISON_MEMORY_REGION((void *)(Here - kAbandonedFrames), kAbandonedFrames);
    }
    TheMachine().Cpu.OnDeadLoop(nullptr);
    return How;
  }

  bool Installed(const EFI_GUID &Guid) {
    VOID *Ppi = nullptr;
    return PeiLocatePpi(Services(), &Guid, 0, nullptr, &Ppi) == EFI_SUCCESS;
  }
  // The debug port ends every line with CR LF; the messages' own ends are compared.
  std::string Log() const {
    std::string Text = TheMachine().Debug.Output();
    std::erase(Text, '\r');
    return Text;
  }

  std::unique_ptr<PeiTestMachine> Pei_;
  std::unique_ptr<PreviousBoot> Boot_;
};

constexpr uint32_t kProgress = 0x00000001;
constexpr uint32_t kMajor = 0x80000002;
constexpr uint32_t kMinor = 0x40000002;

TEST_F(SleepResume, ANormalBootOnlySignsTheStorageAndInstallsThePpi) {
  EXPECT_EQ(SleepResumeModuleEntry(nullptr, Services()), EFI_SUCCESS);
  EXPECT_EQ(*(uint32_t *)LOCK_BOX_STORAGE_ADDRESS, LOCK_BOX_GLOBAL_SIGNATURE);
  EXPECT_TRUE(Installed(gEfiPeiS3Resume2PpiGuid));
  EXPECT_FALSE(Installed(gEfiEndOfPeiSignalPpiGuid));
  EXPECT_EQ(Place<uint8_t>(kContext)[0], 0xEE);
  EXPECT_TRUE(gSeen.Codes.empty());
}

TEST_F(SleepResume, ResumeRunsTheScriptAndEntersA32BitVectorInProtectedMode) {
  uintptr_t Frame = uintptr_t(__builtin_frame_address(0));
  ASSERT_EQ(Resume(), End::WakingVector) << Log();

  // The lock boxes: in place where the attribute says so, the other one left alone.
  EXPECT_EQ(std::memcmp(Place<void>(kContext), Place<void>(kContextCopy), sizeof(ACPI_S3_CONTEXT)),
            0);
  EXPECT_EQ(
      std::memcmp(Place<void>(kExecutorImage), Place<void>(kExecutorImageCopy), kExecutorImageSize),
      0);
  EXPECT_EQ(std::memcmp(Place<void>(kInPlace), "restored in place", 16), 0);
  EXPECT_EQ(std::memcmp(Place<void>(kKeptApart), "left as it stood", 16), 0);

  // The executor: on its own stack, with the context, the module's GDT and data selector.
  ASSERT_TRUE(gSeen.ExecutorRan);
  EXPECT_EQ(gSeen.Context, Place<void>(kContext));
  EXPECT_GT(gSeen.Stack, At(kStack));
  EXPECT_LT(gSeen.Stack, At(kStack + kStackSize));
  EXPECT_EQ(gSeen.DataSelector, S3_DATA32_SELECTOR);
  EXPECT_EQ(gSeen.Gdtr, (vm::TableRegister{0x47, uint64_t(uintptr_t(mGdtEntries))}));
  EXPECT_EQ(TheMachine().Rtc.Get(kCmosScratch), 0x5A);
  EXPECT_EQ(*Place<uint32_t>(kScriptMmio), 0xC0DE5EEDu);

  // The hand-off record, byte for byte.
  PEI_S3_RESUME_STATE State;
  std::memcpy(&State, gSeen.State, sizeof(State));
  uint64_t ReturnStack = State.ReturnStackPointer;
  EXPECT_LT(ReturnStack, Frame);
  EXPECT_GT(ReturnStack, Frame - 0x10000);
  EXPECT_EQ(ReturnStack % 16, 0u);
  vm::TableRegister Idtr = TheMachine().Cpu.Idtr();
  uint8_t Expected[44] = {0x10, 0};
  auto Put = [&](size_t Offset, uint64_t Value, size_t Width) {
    std::memcpy(Expected + Offset, &Value, Width);
  };
  Put(10, uint64_t(uintptr_t(S3ResumeBootOs)), 8);
  Put(18, ReturnStack, 8);
  Put(34, Idtr.Limit, 2);
  Put(36, Idtr.Base, 8);
  EXPECT_EQ(std::memcmp(gSeen.State, Expected, sizeof(Expected)), 0);

  // The end of PEI and of the resume, with their codes, and the OS entered in 32-bit protected
  // mode through the flat 32-bit code descriptor of the GDT in use.
  EXPECT_TRUE(Installed(gEfiEndOfPeiSignalPpiGuid));
  EXPECT_TRUE(Installed(gEndOfS3ResumeGuid));
  EXPECT_EQ(gSeen.Codes, (std::vector<Code>{{kProgress, 0x03031005}, {kProgress, 0x03031006}}));
  EXPECT_EQ(gWake.Bits, 32u);
  EXPECT_EQ(gWake.Vector, 0x9A000u);
  EXPECT_EQ(gWake.CodeSelector, S3_CODE32_SELECTOR);
  EXPECT_EQ(gWake.DataSelector, S3_DATA32_SELECTOR);
  EXPECT_FALSE(gWake.Paging);
  EXPECT_FALSE(gWake.InterruptsEnabled);
  ASSERT_EQ(gWake.GdtBase, uint64_t(uintptr_t(mGdtEntries)));
  EXPECT_EQ(((const uint64_t *)gWake.GdtBase)[gWake.CodeSelector / 8], 0x00CF9B000000FFFFu);
  EXPECT_EQ(((const uint64_t *)gWake.GdtBase)[gWake.DataSelector / 8], 0x00CF93000000FFFFu);
  EXPECT_EQ(gWake.StackTop % 16, 0u);

  std::string Text = Log();
  for (const char *Line :
       {"Enter S3 PEIM\n", "Waking Vector = 9B000\n", "AcpiS3Context->IdtrProfile = 1234\n",
        "AcpiS3Context->BootScriptStackSize = 20000\n", "S3ResumeExecuteBootScript()\n",
        "transfer control to Standalone Boot Script Executor\n", "Signal EndOfS3Resume\n",
        "Locate Smm Communicate Ppi failed (Not Found)!\n",
        "Transfer to 32bit OS waking vector - 9A000\n"}) {
    EXPECT_NE(Text.find(Line), std::string::npos) << Line << "\n" << Text;
  }
}

// Each FACS a sleeping OS may leave, and where the resume ends with it.
TEST_F(SleepResume, TheFacsChoosesTheWakingVector) {
  struct Case {
    const char *Name;
    uint32_t Signature;
    uint8_t Version;
    uint32_t Flags;
    uint32_t OspmFlags;
    uint32_t Vector16;
    uint64_t Vector;
    End Expected;
    unsigned Bits;  // of the waking vector entered
    const char *Line;
    uint64_t FacsAddress = kTestFacs;
  };
  constexpr uint32_t kSig = EFI_ACPI_FACS_SIGNATURE;
  const Case kCases[] = {
      {"64-bit asked for", kSig, 2, 2, 1, 0x9B000, 0x1000000, End::WakingVector, 64,
       "Transfer to 64bit OS waking vector - 1000000\n"},
      {"64-bit offered, not asked", kSig, 2, 2, 0, 0, 0x9A000, End::WakingVector, 32, nullptr},
      {"64-bit asked of version 1", kSig, 1, 2, 1, 0, 0x9A000, End::WakingVector, 32, nullptr},
      {"16-bit only", kSig, 2, 0, 0, 0x9B000, 0, End::Transfer, 0,
       "Transfer to 16bit OS waking vector - 9B000\n"},
      {"no vector", kSig, 2, 0, 0, 0, 0, End::DeadLoop, 0, nullptr},
      {"bad signature", 0x53434147, 2, 0, 0, 0x9B000, 0x9A000, End::DeadLoop, 0, nullptr},
      {"32-bit above 4 GiB", kSig, 2, 0, 0, 0, 0x100000000, End::DeadLoop, 0,
       "32bit OS waking vector 100000000 lies above 4 GiB\n"},
      {"no FACS", kSig, 2, 0, 0, 0x9B000, 0x9A000, End::DeadLoop, 0, "Waking Vector = 0\n", 0},
      {"FACS outside RAM", kSig, 2, 0, 0, 0x9B000, 0x9A000, End::DeadLoop, 0,
       "FACS 0xFED00000+0x40 is not in the machine's RAM", 0xFED00000},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    Prepare();
    Facs().Signature = C.Signature;
    Facs().Version = C.Version;
    Facs().Flags = C.Flags;
    Facs().OspmFlags = C.OspmFlags;
    Facs().FirmwareWakingVector = C.Vector16;
    Facs().XFirmwareWakingVector = C.Vector;
    if (C.FacsAddress != kTestFacs) {
      Place<ACPI_S3_CONTEXT>(kContextCopy)->AcpiFacsTable = C.FacsAddress;
    }
    gWake = {};
    ASSERT_EQ(Resume(), C.Expected) << Log();
    if (C.Expected == End::WakingVector) {
      EXPECT_EQ(gWake.Bits, C.Bits);
      EXPECT_EQ(gWake.Vector, C.Vector);
      EXPECT_EQ(gWake.CodeSelector, C.Bits == 64 ? S3_CODE64_SELECTOR : S3_CODE32_SELECTOR);
      EXPECT_EQ(gWake.Paging, C.Bits == 64);
      EXPECT_FALSE(gWake.InterruptsEnabled);
      uint64_t Descriptor = ((const uint64_t *)gWake.GdtBase)[gWake.CodeSelector / 8];
      EXPECT_EQ(Descriptor, C.Bits == 64 ? 0x00AF9B000000FFFFu : 0x00CF9B000000FFFFu);
    }
    if (C.Expected == End::Transfer) {
      EXPECT_EQ(gSeen.TransferArguments[0], C.Vector16);
      EXPECT_EQ(gSeen.TransferArguments[1], 0u);
    }
    if (C.Expected == End::DeadLoop) {
      ASSERT_FALSE(gSeen.Codes.empty());
      EXPECT_EQ(gSeen.Codes.back(), (Code{kMajor, 0x03031004}));
    }
    if (C.Line != nullptr) {
      EXPECT_NE(Log().find(C.Line), std::string::npos) << Log();
    }
  }
}

TEST_F(SleepResume, AFailedScriptIsReportedAndTheResumeGoesOn) {
  gReturnStatus = 1;
  ASSERT_EQ(Resume(), End::WakingVector) << Log();
  EXPECT_EQ(
      gSeen.Codes,
      (std::vector<Code>{{kProgress, 0x03031005}, {kMinor, 0x03031003}, {kProgress, 0x03031006}}));
}

TEST_F(SleepResume, A16BitWakeWithoutTransferRoutineStops) {
  Facs().XFirmwareWakingVector = 0;
  gLeaveTransfer = false;
  ASSERT_EQ(Resume(), End::DeadLoop) << Log();
  EXPECT_FALSE(gSeen.Transferred);
  EXPECT_EQ(gSeen.Codes.back(), (Code{kMajor, 0x03031004}));
  EXPECT_NE(Log().find("left no 16bit transfer routine"), std::string::npos);
}

TEST_F(SleepResume, TheEndOfResumeGoesToSmmWhenItListens) {
  ASSERT_EQ(PeiInstallPpi(Services(), &gCommunicationDescriptor), EFI_SUCCESS);
  gCommunicateStatus = EFI_DEVICE_ERROR;
  ASSERT_EQ(Resume(), End::WakingVector) << Log();
  ASSERT_EQ(gSeen.Messages.size(), 1u);
  std::vector<uint8_t> Expected(24, 0);
  std::memcpy(Expected.data(), &gEndOfS3ResumeGuid, 16);
  EXPECT_EQ(gSeen.Messages[0], Expected);
  std::string Text = Log();
  EXPECT_NE(Text.find("Signal 88C9D306-0900-4EB5-8260-3E2DBEDA1F89 to SMM - Enter\n"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("SmmCommunicationPpi->Communicate return failure (Device Error)!\n"),
            std::string::npos);
  EXPECT_NE(Text.find("to SMM - Exit (Device Error)\n"), std::string::npos);
}

TEST_F(SleepResume, MissingLockBoxesStopTheResume) {
  struct Case {
    const char *Name;
    size_t Entry;  // emptied by a GUID nobody asks for, or with a null address
    bool NullAddress;
    const char *Assertion;
  };
  const Case kCases[] = {
      {"no context address", 0, false, "!EFI_ERROR (Status)"},
      {"no context", 1, false, "!EFI_ERROR (Status)"},
      {"no executor variable address", 2, false, "!EFI_ERROR (Status)"},
      {"no executor image", 3, false, "!EFI_ERROR (Status)"},
      {"context at 0", 0, true, "AcpiS3Context != ((void *) 0)"},
      {"executor variable at 0", 2, true, "EfiBootScriptExecutorVariable != ((void *) 0)"},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    Prepare();
    if (C.NullAddress) {
      std::memset((uint8_t *)uintptr_t(Entry(C.Entry).CopyAddress), 0, 8);
    } else {
      std::memcpy(&Entry(C.Entry).Guid, &kOtherBox, sizeof(EFI_GUID));
      std::memcpy(&Entry(4).Guid, &kKeptBox, sizeof(EFI_GUID));
    }
    ASSERT_EQ(Resume(), End::DeadLoop) << Log();
    EXPECT_NE(Log().find(std::string(": ") + C.Assertion + "\n"), std::string::npos) << Log();
    EXPECT_FALSE(gSeen.ExecutorRan);
  }
}

// Addresses in the storage the OS could reach are checked before anything is restored: a range
// outside RAM, over the memory this boot runs in, over the storage or wrapping is refused.
TEST_F(SleepResume, StorageTheOsCouldForgeIsRefusedBeforeUse) {
  struct Case {
    const char *Name;
    void (*Forge)(SleepResume &Test);
    const char *Reason;
  };
  const Case kCases[] = {
      {"copy outside RAM", [](SleepResume &T) { T.Entry(4).CopyAddress = 0xFEE00000; },
       "lock box copy 0xFEE00000+0x10 is not in the machine's RAM"},
      {"original over PEI memory",
       [](SleepResume &T) { T.Entry(4).OrigAddress = T.Pei_->HeapBase() + 0x100; },
       "overlaps the memory of this boot's PEI phase"},
      {"original over the storage",
       [](SleepResume &T) { T.Entry(4).OrigAddress = LOCK_BOX_STORAGE_ADDRESS + 0x20; },
       "overlaps the lock-box storage"},
      // RAM in the hypervisor's map, but the earlier stage's live page tables.
      {"original over the earlier stage's page tables",
       [](SleepResume &T) {
         PeiBuildResourceDescriptorHob(0, 0x7, EARLY_STAGE_AREA_BASE, 0x6000);
         T.Entry(4).OrigAddress = EARLY_STAGE_AREA_BASE;
       },
       "lock box original 0x800000+0x10 overlaps the earlier boot stage's area"},
      // A later box would move the executor's stack, checked in the context, into this boot's
      // memory.
      {"a later box over the restored context",
       [](SleepResume &T) {
         *T.Place<uint64_t>(kInPlaceCopy) = T.Pei_->HeapBase();
         T.Entry(4).OrigAddress = T.At(kContext) + offsetof(ACPI_S3_CONTEXT, BootScriptStackBase);
         T.Entry(4).Size = 8;
       },
       "overlaps another lock box restored in place"},
      // The context's address names a place no box of its own restores: a sound context there
      // passes, then a later box rewrites it.
      {"a later box over a context outside its box",
       [](SleepResume &T) {
         constexpr uint64_t kElsewhere = 0x9000;
         constexpr uint64_t kForged = 0x9100;
         ACPI_S3_CONTEXT Sound = *T.Place<ACPI_S3_CONTEXT>(kContextCopy);
         *T.Place<ACPI_S3_CONTEXT>(kElsewhere) = Sound;
         *T.Place<ACPI_S3_CONTEXT>(kForged) = Sound;
         T.Place<ACPI_S3_CONTEXT>(kForged)->BootScriptStackBase = T.Pei_->HeapBase();
         *T.Place<uint64_t>(kAddressCopies) = T.At(kElsewhere);
         T.Entry(4).OrigAddress = T.At(kElsewhere);
         T.Entry(4).CopyAddress = T.At(kForged);
         T.Entry(4).Size = sizeof(ACPI_S3_CONTEXT);
       },
       "boot script stack"},
      {"original wraps", [](SleepResume &T) { T.Entry(4).OrigAddress = ~0ull - 4; },
       "is empty, at 0 or wraps"},
      {"original straddles the end of RAM",
       [](SleepResume &T) { T.Entry(4).OrigAddress = T.At(kRamSize - 8); },
       "is not in the machine's RAM"},
      {"context address outside RAM",
       [](SleepResume &T) { *T.Place<uint64_t>(kAddressCopies) = 0xFED00000; },
       "ACPI S3 context 0xFED00000+0x30 is not in the machine's RAM"},
      {"stack over PEI memory",
       [](SleepResume &T) {
         T.Place<ACPI_S3_CONTEXT>(kContextCopy)->BootScriptStackBase = T.Pei_->HeapBase();
       },
       "boot script stack"},
      {"empty stack",
       [](SleepResume &T) { T.Place<ACPI_S3_CONTEXT>(kContextCopy)->BootScriptStackSize = 0; },
       "boot script stack"},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    Prepare();
    C.Forge(*this);
    EFI_STATUS Status = EFI_SUCCESS;
    ASSERT_EQ(Resume(&Status), End::Returned) << Log();
    EXPECT_EQ(Status, EFI_SECURITY_VIOLATION);
    EXPECT_NE(Log().find("S3 resume refused: "), std::string::npos) << Log();
    EXPECT_NE(Log().find(C.Reason), std::string::npos) << Log();
    EXPECT_EQ(gSeen.Codes, (std::vector<Code>{{kMajor, 0x03031005}}));
    EXPECT_FALSE(gSeen.ExecutorRan);
    // The boxes restored only with all the others did not go back in place.
    EXPECT_NE(std::memcmp(Place<void>(kInPlace), "restored in place", 16), 0);
  }
}

// On an S3 boot the platform describes little RAM in HOBs: the hypervisor's map names the rest.
TEST_F(SleepResume, TheHypervisorsMemoryMapCountsAsRam) {
  struct Case {
    const char *Name;
    uint32_t Type;  // of the etc/e820 entry over the test's RAM
    End Expected;
  };
  const Case kCases[] = {{"RAM", 1, End::WakingVector}, {"reserved", 2, End::Returned}};
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    // The previous boot's RAM lies at its preferred address, which the map names beforehand.
    uint64_t Base = PreviousBoot::kPreferredAddress;
    vm::MachineDescription Description;
    std::vector<uint8_t> E820(20);
    uint64_t Length = kRamSize;
    std::memcpy(E820.data(), &Base, 8);
    std::memcpy(E820.data() + 8, &Length, 8);
    std::memcpy(E820.data() + 16, &C.Type, 4);
    Description.FwCfg.Files.push_back({"etc/e820", E820});
    Prepare(Description, false);
    ASSERT_EQ(At(0), Base) << "the previous boot's RAM is not at its preferred address";
    EFI_STATUS Status = EFI_SUCCESS;
    ASSERT_EQ(Resume(&Status), C.Expected) << Log();
    if (C.Expected == End::Returned) {
      EXPECT_EQ(Status, EFI_SECURITY_VIOLATION);
      EXPECT_NE(Log().find("is not in the machine's RAM"), std::string::npos) << Log();
    }
  }
}

TEST_F(SleepResume, AResumeThroughSmmIsRefused) {
  uint8_t Data[8] = {};
  ASSERT_NE(PeiBuildGuidDataHob(&gS3AcpiVariableGuid, Data, sizeof(Data)), nullptr);
  ASSERT_EQ(Resume(), End::DeadLoop) << Log();
  EXPECT_NE(Log().find(": sizeof (UINTN) == sizeof (UINT32)\n"), std::string::npos) << Log();
  EXPECT_EQ(gSeen.Codes, (std::vector<Code>{{kMajor, 0x03031005}}));
  EXPECT_FALSE(gSeen.ExecutorRan);
}

}  // namespace
}  // namespace kest::test
