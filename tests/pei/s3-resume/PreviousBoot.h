// What a previous boot leaves for an S3 resume, laid out in RAM of the test's: the lock boxes
// (the ACPI S3 context and the executor image to restore in place, their addresses, one more box
// to restore in place and one not), a FACS, the executor's stack; and the stand-ins of the boot
// script executor and of its 16-bit transfer routine, which record what they are handed.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "IndustryStandard/AcpiFacs.h"
#include "Ppi/StatusCode.h"
#include "host/vm/Machine.h"
#include "host/vm/WakingVector.h"
#include "pei/s3-resume/SleepResume.h"
#include "support/base/cpu/IoPort.h"
#include "support/base/cpu/Mmio.h"
#include "support/base/cpu/SwitchStack.h"
#include "support/vm/LockBox.h"

namespace kest::test {

// Where the previous boot put things, as offsets into the RAM the test lays out.
inline constexpr uint64_t kContext = 0x0000;
inline constexpr uint64_t kContextCopy = 0x1000;
inline constexpr uint64_t kExecutorImage = 0x3000;  // the executor variable at its start
inline constexpr uint64_t kExecutorImageCopy = 0x4000;
inline constexpr uint32_t kExecutorImageSize = 0x100;
inline constexpr uint64_t kFacs = 0x5000;
inline constexpr uint64_t kInPlace = 0x6000;
inline constexpr uint64_t kInPlaceCopy = 0x6100;
inline constexpr uint64_t kKeptApart = 0x6200;
inline constexpr uint64_t kKeptApartCopy = 0x6300;
inline constexpr uint64_t kAddressCopies = 0x7000;  // the two 8-byte lock boxes
inline constexpr uint64_t kScriptMmio = 0x8000;
inline constexpr uint64_t kStack = 0x10000;
inline constexpr uint64_t kStackSize = 0x20000;
inline constexpr uint64_t kRamSize = 0x40000;

inline constexpr uint8_t kCmosScratch = 0x0E;

inline constexpr EFI_GUID kOtherBox = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
inline constexpr EFI_GUID kKeptBox = {0x1, 0x2, 0x4, {4, 5, 6, 7, 8, 9, 10, 11}};

struct Code {
  uint32_t Type;
  uint32_t Value;
  bool operator==(const Code &) const = default;
};

// What the executor stand-in and the 16-bit transfer routine saw.
struct Observed {
  bool ExecutorRan = false;
  uint8_t State[sizeof(PEI_S3_RESUME_STATE)] = {};
  void *Context = nullptr;
  uintptr_t Stack = 0;
  uint16_t DataSelector = 0;
  vm::TableRegister Gdtr = {};
  bool Transferred = false;
  uint64_t TransferArguments[2] = {};
  std::vector<Code> Codes;
  std::vector<std::vector<uint8_t>> Messages;
};
inline Observed gSeen;
// What the executor leaves for the module: its status and whether it gives a transfer routine.
inline uint64_t gReturnStatus = 0;
inline bool gLeaveTransfer = true;
// Where the transfer routine goes once it has recorded its call; it does not return.
inline void (*gAfterTransfer)() = nullptr;

inline VOID EFIAPI TransferStandIn(UINT64 Vector, UINT64 Zero) {
  gSeen.Transferred = true;
  gSeen.TransferArguments[0] = Vector;
  gSeen.TransferArguments[1] = Zero;
  gAfterTransfer();
}

// The boot script executor: its script writes a CMOS register and a word of RAM, then it leaves
// its status and transfer routine and enters the module's return point.
inline VOID EFIAPI ExecutorStandIn(VOID *Context, VOID *State) {
  volatile uint8_t Probe = 0;
  gSeen.ExecutorRan = true;
  gSeen.Stack = uintptr_t(&Probe);
  gSeen.Context = Context;
  std::memcpy(gSeen.State, State, sizeof(gSeen.State));
  gSeen.DataSelector = vm::DataSegmentSelector();
  gSeen.Gdtr = vm::TheMachine().Cpu.Gdtr();
  (VOID) WriteIoPort8(0x70, kCmosScratch);
  (VOID) WriteIoPort8(0x71, 0x5A);
  auto *Resume = (PEI_S3_RESUME_STATE *)State;
  (VOID) WriteMmio32(UINTN(((ACPI_S3_CONTEXT *)Context)->S3DebugBufferAddress), 0xC0DE5EED);
  Resume->ReturnStatus = gReturnStatus;
  Resume->AsmTransferControl = gLeaveTransfer ? uint64_t(uintptr_t(TransferStandIn)) : 0;
  ((SWITCH_STACK_ENTRY_POINT)uintptr_t(Resume->ReturnEntryPoint))(Context, State);
}

[[nodiscard]] inline EFI_STATUS EFIAPI RecordCode(CONST EFI_PEI_SERVICES **,
                                                  EFI_STATUS_CODE_TYPE Type,
                                                  EFI_STATUS_CODE_VALUE Value, UINT32,
                                                  CONST EFI_GUID *, CONST EFI_STATUS_CODE_DATA *) {
  gSeen.Codes.push_back({Type, Value});
  return EFI_SUCCESS;
}
inline EFI_PEI_PROGRESS_CODE_PPI gCodePpi = {RecordCode};
inline EFI_PEI_PPI_DESCRIPTOR gCodeDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiPeiStatusCodePpiGuid, &gCodePpi};

class PreviousBoot {
 public:
  static constexpr uintptr_t kPreferredAddress = 0x500000000000;

  PreviousBoot() {
    // At one address each time when it is free, so that a machine's memory map can name the RAM
    // before it is mapped.
    Ram_ = (uint8_t *)mmap((void *)kPreferredAddress, kRamSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (Ram_ == MAP_FAILED) {
      Ram_ = (uint8_t *)mmap(nullptr, kRamSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                             -1, 0);
    }
    if (Ram_ == MAP_FAILED) {
      std::abort();
    }
    std::memset((void *)LOCK_BOX_STORAGE_ADDRESS, 0, LOCK_BOX_STORAGE_SIZE);
    LayOut();
  }
  ~PreviousBoot() { munmap(Ram_, kRamSize); }
  PreviousBoot(const PreviousBoot &) = delete;
  PreviousBoot &operator=(const PreviousBoot &) = delete;

  uint64_t At(uint64_t Offset) const { return uint64_t(uintptr_t(Ram_)) + Offset; }
  template <class T>
  T *Place(uint64_t Offset) {
    return (T *)(Ram_ + Offset);
  }

  void Save(size_t Index, const EFI_GUID &Guid, uint64_t Original, uint64_t Copy, uint32_t Size,
            bool InPlace) {
    LOCK_BOX_ENTRY Entry = {};
    std::memcpy(&Entry.Guid, &Guid, sizeof(Guid));
    Entry.OrigAddress = Original;
    Entry.CopyAddress = Copy;
    Entry.Size = Size;
    Entry.Attributes = InPlace ? LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE : 0;
    std::memcpy((uint8_t *)LOCK_BOX_FIRST_ENTRY_ADDRESS + Index * sizeof(Entry), &Entry,
                sizeof(Entry));
  }
  LOCK_BOX_ENTRY &Entry(size_t Index) {
    return ((LOCK_BOX_ENTRY *)LOCK_BOX_FIRST_ENTRY_ADDRESS)[Index];
  }

  // The previous boot: the context and the executor image saved for an in-place restore (their
  // originals scribbled over by the sleeping OS), their addresses in 8-byte boxes, a FACS with
  // a 32-bit waking vector, and two more boxes, one to restore in place and one not.
  void LayOut() {
    ACPI_S3_CONTEXT Context = {};
    Context.AcpiFacsTable = At(kFacs);
    Context.IdtrProfile = 0x1234;
    Context.S3NvsPageTableAddress = 0x5678;
    Context.BootScriptStackBase = At(kStack);
    Context.BootScriptStackSize = kStackSize;
    Context.S3DebugBufferAddress = At(kScriptMmio);
    std::memcpy(Place<void>(kContextCopy), &Context, sizeof(Context));
    std::memset(Place<void>(kContext), 0xEE, sizeof(Context));
    BOOT_SCRIPT_EXECUTOR_VARIABLE Variable = {uint64_t(uintptr_t(ExecutorStandIn))};
    std::memset(Place<void>(kExecutorImageCopy), 0x90, kExecutorImageSize);
    std::memcpy(Place<void>(kExecutorImageCopy), &Variable, sizeof(Variable));
    std::memset(Place<void>(kExecutorImage), 0xEE, kExecutorImageSize);
    uint64_t Addresses[2] = {At(kContext), At(kExecutorImage)};
    std::memcpy(Place<void>(kAddressCopies), Addresses, sizeof(Addresses));
    std::memcpy(Place<void>(kInPlaceCopy), "restored in place", 16);
    std::memcpy(Place<void>(kKeptApartCopy), "only into buffer", 16);
    std::memcpy(Place<void>(kKeptApart), "left as it stood", 16);
    Facs() = {};
    Facs().Signature = EFI_ACPI_FACS_SIGNATURE;
    Facs().Length = 64;
    Facs().XFirmwareWakingVector = 0x9A000;
    Facs().FirmwareWakingVector = 0x9B000;
    Facs().Version = 2;

    Save(0, gS3AcpiVariableGuid, At(kAddressCopies + 0x100), At(kAddressCopies), 8, false);
    Save(1, gAcpiS3ContextGuid, At(kContext), At(kContextCopy), sizeof(Context), true);
    Save(2, gBootScriptExecutorVariableGuid, At(kAddressCopies + 0x108), At(kAddressCopies + 8), 8,
         false);
    Save(3, gBootScriptExecutorContextGuid, At(kExecutorImage), At(kExecutorImageCopy),
         kExecutorImageSize, true);
    Save(4, kOtherBox, At(kInPlace), At(kInPlaceCopy), 16, true);
    Save(5, kKeptBox, At(kKeptApart), At(kKeptApartCopy), 16, false);
  }
  EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE &Facs() {
    return *Place<EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE>(kFacs);
  }

 private:
  uint8_t *Ram_ = nullptr;
};

}  // namespace kest::test
