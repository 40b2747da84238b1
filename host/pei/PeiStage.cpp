// `kest pei`: the earlier-boot-stage stand-in (hand-off record, temporary RAM with its stack
// pattern, the IDT with the services-pointer slot) and the DXE-loader stand-in that prints the
// debug log and the HOB list it receives.
#include "host/pei/PeiStage.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Pi/BootMode.h"
#include "Pi/FirmwareVolume.h"
#include "Pi/Hob.h"
#include "Ppi/DxeIpl.h"
#include "Ppi/EndOfPeiPhase.h"
#include "Ppi/Pcd.h"
#include "Ppi/S3Resume2.h"
#include "host/io/HostFile.h"
#include "host/pei/DeliverablePeims.h"
#include "host/pei/NativePeims.h"
#include "host/pei/TestPeims.h"
#include "host/vm/Machine.h"
#include "host/vm/SevEsHypervisor.h"
#include "host/vm/WakingVector.h"
#include "pei/s3-resume/SleepResume.h"

namespace kest::pei {
namespace {

constexpr uint64_t kVolumeAddress = 0x820000;  // the PEI volume's place in flash
constexpr uint64_t kTemporaryRamSize = 0x40000;
constexpr uint64_t kStackSize = 0x10000;  // at the bottom of temporary RAM, the heap above
constexpr uint64_t kPermanentMemorySize = 64ULL << 20;
constexpr uint32_t kStackPattern = 0x5AA55AA5;
constexpr size_t kIdtEntries = 256;
constexpr size_t kIdtEntrySize = 16;
constexpr int kStageFailure = 125;
constexpr UINTN kPlatformTokenCount = 18;

using CoreEntry = VOID(EFIAPI *)(CONST EFI_SEC_PEI_HAND_OFF *, CONST EFI_PEI_PPI_DESCRIPTOR *);

struct Stage {
  PeiOptions Options;
  CoreEntry Entry = nullptr;
  EFI_SEC_PEI_HAND_OFF HandOff = {};
};
Stage *gStage = nullptr;

void PrintHobs(std::FILE *Out, const VOID *HobList) {
  std::fprintf(Out, "HOB list at 0x%llx:\n", (unsigned long long)uintptr_t(HobList));
  for (auto *Hob = (const EFI_HOB_GENERIC_HEADER *)HobList;;
       Hob = (const EFI_HOB_GENERIC_HEADER *)((const uint8_t *)Hob + Hob->HobLength)) {
    std::fprintf(Out, "  0x%04X len 0x%04X ", Hob->HobType, Hob->HobLength);
    switch (Hob->HobType) {
      case EFI_HOB_TYPE_HANDOFF: {
        auto *H = (const EFI_HOB_HANDOFF_INFO_TABLE *)Hob;
        std::fprintf(Out,
                     "hand-off: boot mode %u, memory 0x%llx-0x%llx, free 0x%llx"
                     "-0x%llx\n",
                     H->BootMode, H->EfiMemoryBottom, H->EfiMemoryTop, H->EfiFreeMemoryBottom,
                     H->EfiFreeMemoryTop);
        break;
      }
      case EFI_HOB_TYPE_MEMORY_ALLOCATION: {
        auto *H = (const EFI_HOB_MEMORY_ALLOCATION *)Hob;
        std::fprintf(Out, "memory allocation: %s 0x%llx length 0x%llx type %u\n",
                     GuidText(H->AllocDescriptor.Name).c_str(),
                     H->AllocDescriptor.MemoryBaseAddress, H->AllocDescriptor.MemoryLength,
                     unsigned(H->AllocDescriptor.MemoryType));
        break;
      }
      case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: {
        auto *H = (const EFI_HOB_RESOURCE_DESCRIPTOR *)Hob;
        std::fprintf(Out, "resource: type %u attributes 0x%X 0x%llx length 0x%llx\n",
                     H->ResourceType, H->ResourceAttribute, H->PhysicalStart, H->ResourceLength);
        break;
      }
      case EFI_HOB_TYPE_GUID_EXTENSION: {
        auto *H = (const EFI_HOB_GUID_TYPE *)Hob;
        std::fprintf(Out, "GUID extension: %s, %u data bytes\n", GuidText(H->Name).c_str(),
                     unsigned(Hob->HobLength - sizeof(EFI_HOB_GUID_TYPE)));
        break;
      }
      case EFI_HOB_TYPE_FV:
      case EFI_HOB_TYPE_FV2:
      case EFI_HOB_TYPE_FV3: {
        auto *H = (const EFI_HOB_FIRMWARE_VOLUME *)Hob;
        std::fprintf(Out, "firmware volume: 0x%llx length 0x%llx\n", H->BaseAddress, H->Length);
        break;
      }
      case EFI_HOB_TYPE_CPU: {
        auto *Widths = (const uint8_t *)(Hob + 1);
        std::fprintf(Out, "cpu: memory space %u bits, I/O space %u bits\n", Widths[0], Widths[1]);
        break;
      }
      case EFI_HOB_TYPE_MEMORY_POOL:
        std::fprintf(Out, "memory pool\n");
        break;
      case EFI_HOB_TYPE_UNUSED:
        std::fprintf(Out, "unused\n");
        break;
      case EFI_HOB_TYPE_END_OF_HOB_LIST:
        std::fprintf(Out, "end of list\n");
        return;
      default:
        std::fprintf(Out, "\n");
        break;
    }
    if (Hob->HobLength == 0) {
      std::fprintf(Out, "  (a HOB of length 0 ends the walk)\n");
      return;
    }
  }
}

// Ends the process from the PEI phase's stacks. The call goes through a plain pointer: a call
// to a function known not to return makes the address sanitizer look for the Linux stack,
// which is not the one in use.
void EndRun(int Code) {
  std::fflush(nullptr);
  void (*volatile End)(int) = std::_Exit;
  End(Code);
}

// The log streams to the output as it is written; this writes a last line without its end.
void WriteDebugLog(std::FILE *) { vm::TheMachine().Debug.FlushStream(); }

// A module stops in an endless loop after a failed assertion and where it halts on purpose (a
// machine it refuses): the log's last line tells which.
bool EndsInAssertion(const std::string &Log) {
  size_t End = Log.find_last_not_of("\r\n");
  if (End == std::string::npos) {
    return false;
  }
  size_t Start = Log.rfind('\n', End);
  Start = Start == std::string::npos ? 0 : Start + 1;
  return Log.compare(Start, 7, "ASSERT ") == 0;
}

// The DXE-loader stand-in: the PEI phase ends here, with the log and the HOBs it hands over.
// The HOB list up to its end HOB, for `kest --hob-list`; its HOBs hold no pointers into it.
void SaveHobList(const VOID *HobList, const std::string &Path) {
  auto *Start = (const uint8_t *)HobList;
  size_t Size = 0;
  for (;;) {
    auto *Hob = (const EFI_HOB_GENERIC_HEADER *)(Start + Size);
    Size += Hob->HobLength;
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Hob->HobLength == 0) {
      break;
    }
  }
  // A file kest cannot write ends the run as kest's own failure, with the reason.
  errno = 0;
  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  File.write((const char *)Start, std::streamsize(Size));
  File.close();
  if (!File) {
    std::string Reason = errno != 0 ? io::ErrnoText(Path) : Path + ": the write failed";
    WriteDebugLog(gStage->Options.Out);
    std::fprintf(stderr, "kest pei: cannot write the HOB list to %s\n", Reason.c_str());
    EndRun(kStageFailure);
  }
}

// The PEI phase's tokens as the configuration database holds them at the DXE loader.
void PrintTokens(std::FILE *Out, EFI_PEI_SERVICES **PeiServices) {
  PCD_PPI *Pcd = nullptr;
  if ((*PeiServices)
          ->LocatePpi((CONST EFI_PEI_SERVICES **)PeiServices, &gPcdPpiGuid, 0, nullptr,
                      (VOID **)&Pcd) != EFI_SUCCESS) {
    std::fprintf(Out, "(no configuration database)\n");
    return;
  }
  std::fprintf(Out, "PEI tokens:\n");
  for (UINTN Token = 1; Token <= kPlatformTokenCount; Token++) {
    UINTN Size = Pcd->GetSize(Token);
    uint64_t Value = Size == 1   ? Pcd->Get8(Token)
                     : Size == 2 ? Pcd->Get16(Token)
                     : Size == 4 ? Pcd->Get32(Token)
                                 : Pcd->Get64(Token);
    std::fprintf(Out, "  %2u: 0x%llx\n", unsigned(Token), (unsigned long long)Value);
  }
}

// The DXE volume's header, as the earlier boot stage leaves it at 0x900000: an empty FFS2
// volume of 0xC00000 bytes.
void PlaceDxeVolumeHeader() {
  constexpr uint64_t kDxeVolume = 0x900000;
  constexpr uint64_t kDxeVolumeSize = 0xC00000;
  auto &Ram = vm::TheMachine().Ram;
  if (!Ram || Ram->BackedEnd() < kDxeVolume + kDxeVolumeSize) {
    return;
  }
  auto *Header = (uint8_t *)uintptr_t(kDxeVolume);
  std::memset(Header, 0xFF, 0x1000);
  std::memset(Header, 0, 0x48);
  std::memcpy(Header + 16, &gEfiFirmwareFileSystem2Guid, sizeof(EFI_GUID));
  std::memcpy(Header + 32, &kDxeVolumeSize, 8);
  std::memcpy(Header + 40, "_FVH", 4);
  uint32_t Attributes = 0x0004FEFF;  // erase polarity 1, 16-byte alignment
  std::memcpy(Header + 44, &Attributes, 4);
  uint16_t HeaderLength = 0x48;
  std::memcpy(Header + 48, &HeaderLength, 2);
  Header[55] = 2;  // revision
  uint32_t Blocks[4] = {uint32_t(kDxeVolumeSize / 0x1000), 0x1000, 0, 0};
  std::memcpy(Header + 56, Blocks, sizeof(Blocks));
  uint16_t Sum = 0;
  for (size_t Offset = 0; Offset < HeaderLength; Offset += 2) {
    Sum = uint16_t(Sum + (Header[Offset] | (Header[Offset + 1] << 8)));
  }
  uint16_t Checksum = uint16_t(0x10000 - Sum);
  std::memcpy(Header + 50, &Checksum, 2);
}

// What a previous boot left in RAM. Only memory this process backs takes it: a fixed range of
// the earlier stage or RAM from the DXE volume's place up.
bool PlaceLoads(const std::vector<PeiOptions::RamLoad> &Loads) {
  const auto &Ram = vm::TheMachine().Ram;
  for (const PeiOptions::RamLoad &Load : Loads) {
    uint64_t Size = Load.Bytes.size();
    uint64_t End = Load.Address + Size;
    bool Backed = End >= Load.Address &&
                  (vm::TheMachine().Memory.IsMapped(Load.Address, Size) ||
                   (Ram && Load.Address >= vm::GuestRam::kFirstBacked && End <= Ram->BackedEnd()));
    if (!Backed) {
      std::fprintf(stderr,
                   "kest pei: --load 0x%llx=%s: 0x%llx bytes there are not memory this process "
                   "backs\n",
                   (unsigned long long)Load.Address, Load.File.c_str(), (unsigned long long)Size);
      return false;
    }
    std::memcpy((void *)uintptr_t(Load.Address), Load.Bytes.data(), Size);
  }
  return true;
}

// The boot script executor that a previous boot left in RAM cannot run in this process: kest's
// stand-in runs an empty script, leaves success and no 16-bit routine and returns where the
// resume state says, as the executor would.
VOID EFIAPI BootScriptExecutorStandIn(VOID *Context, VOID *State) {
  auto *Resume = (PEI_S3_RESUME_STATE *)State;
  std::fprintf(gStage->Options.Out, "--- boot script executor stand-in: an empty script ---\n");
  Resume->ReturnStatus = 0;
  Resume->AsmTransferControl = 0;
  ((vm::Processor::StackEntry)uintptr_t(Resume->ReturnEntryPoint))(Context, State);
}

EFI_PEI_PPI_DESCRIPTOR gEndOfPeiPpi = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiEndOfPeiSignalPpiGuid, nullptr};

// On an S3 boot the DXE loader wakes the sleeping system through the S3 resume PPI instead;
// the run ends where the operating system's waking vector is entered, or with the failure.
VOID ResumeFromS3(EFI_PEI_SERVICES **PeiServices) {
  auto *Services = (CONST EFI_PEI_SERVICES **)PeiServices;
  EFI_PEI_S3_RESUME2_PPI *S3Resume = nullptr;
  std::FILE *Out = gStage->Options.Out;
  if ((*PeiServices)
          ->LocatePpi(Services, &gEfiPeiS3Resume2PpiGuid, 0, nullptr, (VOID **)&S3Resume) !=
      EFI_SUCCESS) {
    WriteDebugLog(Out);
    std::fprintf(Out, "--- S3 boot without the S3 resume PPI ---\n");
    EndRun(1);
  }
  EFI_STATUS Status = S3Resume->S3RestoreConfig2(S3Resume);
  WriteDebugLog(Out);
  std::fprintf(Out, "--- the S3 resume failed (status 0x%llx) ---\n", (unsigned long long)Status);
  EndRun(1);
}

[[nodiscard]] EFI_STATUS EFIAPI DxeLoaderEntry(CONST EFI_DXE_IPL_PPI *,
                                               EFI_PEI_SERVICES **PeiServices, VOID *HobList) {
  if (((const EFI_HOB_HANDOFF_INFO_TABLE *)HobList)->BootMode == BOOT_ON_S3_RESUME) {
    ResumeFromS3(PeiServices);
  }
  // The end of PEI is signalled first, so that its listeners add their last HOBs.
  (VOID)(*PeiServices)->InstallPpi((CONST EFI_PEI_SERVICES **)PeiServices, &gEndOfPeiPpi);
  std::FILE *Out = gStage->Options.Out;
  if (!gStage->Options.HobListFile.empty()) {
    SaveHobList(HobList, gStage->Options.HobListFile);
  }
  WriteDebugLog(Out);
  if (gStage->Options.AtDxeLoader) {
    gStage->Options.AtDxeLoader();
  }
  std::fprintf(Out, "--- DXE loader reached ---\n");
  PrintHobs(Out, HobList);
  if (gStage->Options.UseMachine) {
    PrintTokens(Out, PeiServices);
  }
  // Nothing returns from the DXE loader, and the stacks of the PEI phase are no place to unwind
  // through: the run ends here.
  EndRun(0);
  return EFI_SUCCESS;
}

EFI_DXE_IPL_PPI gDxeLoader = {DxeLoaderEntry};
EFI_PEI_PPI_DESCRIPTOR gSecPpiList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     (EFI_GUID *)&gEfiDxeIplPpiGuid, &gDxeLoader}};

// The earlier boot stage runs the foundation on the temporary-RAM stack.
VOID EFIAPI EnterFoundation(VOID *Context1, VOID *Context2) {
  gStage->Entry((CONST EFI_SEC_PEI_HAND_OFF *)Context1, (CONST EFI_PEI_PPI_DESCRIPTOR *)Context2);
}

void *MapAt(uint64_t Address, uint64_t Size) {
  void *Memory =
      mmap((void *)Address, Size, PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS | (Address != 0 ? MAP_FIXED_NOREPLACE : 0), -1, 0);
  return Memory == MAP_FAILED ? nullptr : Memory;
}

}  // namespace

int RunPei(const PeiOptions &Options) {
  std::vector<uint8_t> Volume;
  std::string Error;
  if (!io::ReadHostFile(Options.Volume, &Volume, &Error) || Volume.empty()) {
    if (Error.empty()) {
      Error = Options.Volume + ": empty file";
    }
    std::fprintf(stderr, "kest pei: cannot read the volume %s\n", Error.c_str());
    return kStageFailure;
  }
  void *Module = dlopen(Options.Core.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Module == nullptr) {
    std::fprintf(stderr, "kest pei: cannot load %s: %s\n", Options.Core.c_str(), dlerror());
    return kStageFailure;
  }
  if (Options.UseMachine) {
    vm::ResetMachine(vm::DescribeQemuMachine(Options.Machine));
    if (Options.WakeFromS3) {
      constexpr uint8_t kShutdownStatus = 0x0F;
      constexpr uint8_t kS3Wake = 0xFE;
      vm::TheMachine().Rtc.Set(kShutdownStatus, kS3Wake);
    }
    vm::GuestRam::InstallFaultHandler();
    PlaceDxeVolumeHeader();
    if (!PlaceLoads(Options.Loads)) {
      return kStageFailure;
    }
    vm::OnGuestCode([](uint64_t) { return BootScriptExecutorStandIn; });
    if (Options.Machine.SevEs) {
      vm::AnswerGhcbMsrProtocol();
    }
    if (Options.Machine.Sev && !vm::PlaceSevEarlyStage()) {
      std::fprintf(stderr,
                   "kest pei: cannot place the SEV page tables at 0x800000 in this process\n");
      return kStageFailure;
    }
  }
  static Stage TheStage;
  TheStage.Options = Options;
  TheStage.Entry = (CoreEntry)dlsym(Module, "EarlyPhaseCoreEntry");
  if (TheStage.Entry == nullptr) {
    std::fprintf(stderr, "kest pei: %s has no EarlyPhaseCoreEntry\n", Options.Core.c_str());
    return kStageFailure;
  }
  gStage = &TheStage;

  // The volume at its flash address when the process leaves it free; anywhere else its images
  // are relocated where they lie.
  void *Flash = MapAt(kVolumeAddress, Volume.size());
  if (Flash == nullptr) {
    Flash = MapAt(0, Volume.size());
  }
  auto *TemporaryRam = (uint8_t *)MapAt(0, kTemporaryRamSize);
  void *Permanent = MapAt(0, kPermanentMemorySize);
  auto *Idt = (uint8_t *)MapAt(0, sizeof(UINT64) + kIdtEntries * kIdtEntrySize);
  if (Flash == nullptr || TemporaryRam == nullptr || Permanent == nullptr || Idt == nullptr) {
    std::fprintf(stderr, "kest pei: cannot map the machine's memory\n");
    return kStageFailure;
  }
  std::memcpy(Flash, Volume.data(), Volume.size());
  for (uint64_t Offset = 0; Offset < kStackSize; Offset += sizeof(kStackPattern)) {
    std::memcpy(TemporaryRam + Offset, &kStackPattern, sizeof(kStackPattern));
  }
  // The earlier stage's GDT: null, code and data descriptors of long mode.
  static uint64_t Gdt[4] = {0, 0x00AF9B000000FFFF, 0x00CF93000000FFFF, 0};
  vm::TheMachine().Cpu.LoadGdtr({uint16_t(sizeof(Gdt) - 1), uint64_t(uintptr_t(Gdt))});
  // The 8 bytes below the IDT base hold the services pointer; they start empty.
  vm::TheMachine().Cpu.LoadIdtr(
      {uint16_t(kIdtEntries * kIdtEntrySize - 1), uint64_t(uintptr_t(Idt + 8))});

  EFI_SEC_PEI_HAND_OFF &HandOff = TheStage.HandOff;
  HandOff.DataSize = sizeof(HandOff);
  HandOff.BootFirmwareVolumeBase = Flash;
  HandOff.BootFirmwareVolumeSize = Volume.size();
  HandOff.TemporaryRamBase = TemporaryRam;
  HandOff.TemporaryRamSize = kTemporaryRamSize;
  HandOff.PeiTemporaryRamBase = TemporaryRam + kStackSize;
  HandOff.PeiTemporaryRamSize = kTemporaryRamSize - kStackSize;
  HandOff.StackBase = TemporaryRam;
  HandOff.StackSize = kStackSize;

  // A failed assertion stops every PEI module in an endless loop: the run ends there, with
  // the log that says why.
  vm::TheMachine().Cpu.OnDeadLoop([] {
    std::FILE *Out = gStage->Options.Out;
    WriteDebugLog(Out);
    std::fprintf(Out, "%s\n",
                 EndsInAssertion(vm::TheMachine().Debug.Output())
                     ? "--- the PEI phase stopped in a failed assertion ---"
                     : "--- the PEI phase halted (the log's last line says why) ---");
    EndRun(1);
  });
  // An S3 resume ends in the operating system, which is not there: the run ends with the mode
  // it was entered in.
  vm::OnWakingVector([](const vm::WakingVectorEntry &Entry) {
    std::FILE *Out = gStage->Options.Out;
    WriteDebugLog(Out);
    std::fprintf(Out, "--- OS waking vector 0x%llx entered in %u-bit mode (CS 0x%x) ---\n",
                 (unsigned long long)Entry.Vector, Entry.Bits, unsigned(Entry.CodeSelector));
    EndRun(0);
  });
  // A PEIM that kest has no native module for cannot run here: the run ends with what the log
  // says so far and the reason.
  OnMissingNativePeim([](const EFI_GUID &FileName) -> EFI_STATUS {
    std::FILE *Out = gStage->Options.Out;
    std::fprintf(Out, "--- debug log ---\n");
    WriteDebugLog(Out);
    std::fprintf(Out, "--- the PEI phase stopped at a PEIM kest cannot run ---\n");
    std::fflush(Out);
    std::fprintf(stderr, "%s\n", MissingNativePeimMessage(FileName).c_str());
    EndRun(kStageFailure);
    return EFI_ABORTED;
  });
  RegisterTestPeims(uintptr_t(Permanent), kPermanentMemorySize);
  std::fprintf(Options.Out, "--- debug log ---\n");
  vm::TheMachine().Debug.StreamTo(Options.Out);
  std::string MissingImage;
  if (!RegisterDeliverablePeims(std::filesystem::path(Options.Core).parent_path().string(),
                                &MissingImage)) {
    std::fprintf(stderr, "kest pei: %s\n", MissingImage.c_str());
    return kStageFailure;
  }
  vm::TheMachine().Cpu.SwitchStack(EnterFoundation, &HandOff, gSecPpiList,
                                   TemporaryRam + kStackSize);
  // The foundation returned: it stopped short of the DXE loader.
  WriteDebugLog(Options.Out);
  std::fprintf(Options.Out, "--- the PEI phase ended before the DXE loader ---\n");
  return 1;
}

}  // namespace kest::pei
