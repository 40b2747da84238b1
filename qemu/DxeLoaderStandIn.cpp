// The DXE-loader stand-in of the QEMU boot: a PEIM that installs the DXE loader PPI. Its entry
// signals the end of PEI, writes the HOB list and the platform's tokens to the debug port in the
// form `kest pei --machine` prints them, and stops QEMU through isa-debug-exit with the code
// that says the DXE loader was reached.
#include "qemu/DxeLoaderStandIn.h"
#include "Pi/Hob.h"
#include "Ppi/DxeIpl.h"
#include "Ppi/EndOfPeiPhase.h"
#include "Ppi/MpServices.h"
#include "Ppi/Pcd.h"
#include "pei/lib/PeiServicesLib.h"
#include "support/base/cpu/IoPort.h"
#include "support/base/debug/Debug.h"

namespace {

constexpr UINT16 kExitPort = 0xF4;

// Under QEMU's -icount shift=0 the counter advances one per instruction: qemu/run --icount
// reads the cost of the boot from these lines.
UINT64 TimeStamp() {
  UINT32 Low, High;
  __asm__ volatile("rdtsc" : "=a"(Low), "=d"(High));
  return (UINT64)High << 32 | Low;
}

VOID Line(const CHAR8 *Format, auto... Arguments) {
  DebugLog(DEBUG_LEVEL_INFO, Format, Arguments...);
}

// The tokens of the platform module, as `kest pei --machine` prints them.
constexpr UINTN kPlatformTokenCount = 18;

// Numbers in lower-case hex, as `kest pei` writes them; the log's engine writes upper case.
// Each call has its own of four buffers, so that one line can hold four numbers.
const CHAR8 *Hex(UINT64 Value) {
  static CHAR8 Buffers[4][20];
  static UINTN Next = 0;
  CHAR8 *Text = Buffers[Next++ % 4];
  CHAR8 Digits[16];
  UINTN Count = 0;
  do {
    Digits[Count++] = "0123456789abcdef"[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  Text[0] = '0';
  Text[1] = 'x';
  for (UINTN Index = 0; Index < Count; Index++) {
    Text[2 + Index] = Digits[Count - 1 - Index];
  }
  Text[2 + Count] = '\0';
  return Text;
}

VOID PrintGuid(const EFI_GUID &Guid) {
  Line("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2, Guid.Data3,
       Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
       Guid.Data4[6], Guid.Data4[7]);
}

VOID PrintHobs(CONST VOID *HobList) {
  Line("HOB list at %a:\n", Hex((UINTN)HobList));
  for (auto *Hob = (const EFI_HOB_GENERIC_HEADER *)HobList;;
       Hob = (const EFI_HOB_GENERIC_HEADER *)((const UINT8 *)Hob + Hob->HobLength)) {
    Line("  0x%04X len 0x%04X ", Hob->HobType, Hob->HobLength);
    switch (Hob->HobType) {
      case EFI_HOB_TYPE_HANDOFF: {
        auto *H = (const EFI_HOB_HANDOFF_INFO_TABLE *)Hob;
        Line("hand-off: boot mode %u, memory %a-%a, ", H->BootMode, Hex(H->EfiMemoryBottom),
             Hex(H->EfiMemoryTop));
        Line("free %a-%a\n", Hex(H->EfiFreeMemoryBottom), Hex(H->EfiFreeMemoryTop));
        break;
      }
      case EFI_HOB_TYPE_MEMORY_ALLOCATION: {
        auto *H = (const EFI_HOB_MEMORY_ALLOCATION *)Hob;
        Line("memory allocation: ");
        PrintGuid(H->AllocDescriptor.Name);
        Line(" %a length %a type %u\n", Hex(H->AllocDescriptor.MemoryBaseAddress),
             Hex(H->AllocDescriptor.MemoryLength), (UINT32)H->AllocDescriptor.MemoryType);
        break;
      }
      case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: {
        auto *H = (const EFI_HOB_RESOURCE_DESCRIPTOR *)Hob;
        Line("resource: type %u attributes 0x%X %a length %a\n", H->ResourceType,
             H->ResourceAttribute, Hex(H->PhysicalStart), Hex(H->ResourceLength));
        break;
      }
      case EFI_HOB_TYPE_GUID_EXTENSION: {
        auto *H = (const EFI_HOB_GUID_TYPE *)Hob;
        Line("GUID extension: ");
        PrintGuid(H->Name);
        Line(", %u data bytes\n", (UINT32)(Hob->HobLength - sizeof(EFI_HOB_GUID_TYPE)));
        break;
      }
      case EFI_HOB_TYPE_FV:
      case EFI_HOB_TYPE_FV2:
      case EFI_HOB_TYPE_FV3: {
        auto *H = (const EFI_HOB_FIRMWARE_VOLUME *)Hob;
        Line("firmware volume: %a length %a\n", Hex(H->BaseAddress), Hex(H->Length));
        break;
      }
      case EFI_HOB_TYPE_CPU: {
        auto *Widths = (const UINT8 *)(Hob + 1);
        Line("cpu: memory space %u bits, I/O space %u bits\n", Widths[0], Widths[1]);
        break;
      }
      case EFI_HOB_TYPE_MEMORY_POOL:
        Line("memory pool\n");
        break;
      case EFI_HOB_TYPE_UNUSED:
        Line("unused\n");
        break;
      case EFI_HOB_TYPE_END_OF_HOB_LIST:
        Line("end of list\n");
        return;
      default:
        Line("\n");
        break;
    }
    if (Hob->HobLength == 0) {
      Line("  (a HOB of length 0 ends the walk)\n");
      return;
    }
  }
}

VOID PrintTokens() {
  PCD_PPI *Pcd = nullptr;
  if (EFI_ERROR(PeiServicesLocatePpi(&gPcdPpiGuid, 0, nullptr, (VOID **)&Pcd))) {
    Line("(no configuration database)\n");
    return;
  }
  Line("PEI tokens:\n");
  for (UINTN Token = 1; Token <= kPlatformTokenCount; Token++) {
    UINTN Size = Pcd->GetSize(Token);
    UINT64 Value = Size == 1   ? Pcd->Get8(Token)
                   : Size == 2 ? Pcd->Get16(Token)
                   : Size == 4 ? Pcd->Get32(Token)
                               : Pcd->Get64(Token);
    Line("  %2u: %a\n", (UINT32)Token, Hex(Value));
  }
}

UINT32 InitialApicId() {
  UINT32 Eax, Ebx, Ecx, Edx;
  __asm__ volatile("cpuid" : "=a"(Eax), "=b"(Ebx), "=c"(Ecx), "=d"(Edx) : "a"(1), "c"(0));
  return Ebx >> 24;
}

// Every AP that runs the procedure adds one: it shows the APs started, not only counted.
volatile UINT32 mApsThatRan;

VOID EFIAPI CountAp(VOID *) { __atomic_add_fetch(&mApsThatRan, 1u, __ATOMIC_SEQ_CST); }

// The processors the MP services PPI reports, how many APs run a procedure through it (with the
// cost of that call in time stamps), and the BSP role moved to another processor.
VOID PrintProcessors(CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_MP_SERVICES_PPI *Mp = nullptr;
  if (EFI_ERROR(PeiServicesLocatePpi(&gEfiPeiMpServicesPpiGuid, 0, nullptr, (VOID **)&Mp))) {
    Line("DXE loader stand-in: no MP services\n");
    return;
  }
  UINTN Count = 0, Enabled = 0;
  EFI_STATUS Status = Mp->GetNumberOfProcessors(PeiServices, Mp, &Count, &Enabled);
  Line("DXE loader stand-in: MP services: %u processors, %u enabled (%r)\n", (UINT32)Count,
       (UINT32)Enabled, Status);
  constexpr UINTN kOneSecond = 1000000;
  UINT64 Start = TimeStamp();
  Status = Mp->StartupAllAPs(PeiServices, Mp, CountAp, FALSE, kOneSecond, nullptr);
  UINT64 End = TimeStamp();
  Line("DXE loader stand-in: %u APs ran a procedure (%r) in %lu time stamps\n", (UINT32)mApsThatRan,
       Status, End - Start);
  // Last, the BSP role goes to the last processor, which then runs the rest of the boot.
  if (Count > 1) {
    UINT32 Before = InitialApicId();
    Status = Mp->SwitchBSP(PeiServices, Mp, Count - 1, TRUE);
    Line("DXE loader stand-in: SwitchBSP to processor %u (%r): APIC ID %u before, %u after\n",
         (UINT32)(Count - 1), Status, Before, InitialApicId());
  }
}

EFI_PEI_PPI_DESCRIPTOR gEndOfPei = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiEndOfPeiSignalPpiGuid, nullptr};

[[nodiscard]] EFI_STATUS EFIAPI DxeLoaderEntry(CONST EFI_DXE_IPL_PPI *,
                                               EFI_PEI_SERVICES **PeiServices, VOID *HobList) {
  // The end of PEI first, so that its listeners add their last HOBs.
  EFI_STATUS Status =
      (*PeiServices)->InstallPpi((CONST EFI_PEI_SERVICES **)PeiServices, &gEndOfPei);
  ASSERT_EFI_ERROR(Status);
  Line("DXE loader stand-in: time stamp %lu at the DXE loader\n", TimeStamp());
  PrintProcessors((CONST EFI_PEI_SERVICES **)PeiServices);
  Line("--- DXE loader reached ---\n");
  PrintHobs(HobList);
  PrintTokens();
  (VOID) WriteIoPort8(kExitPort, QEMU_EXIT_DXE_LOADER);
  SpinForever();
  return EFI_SUCCESS;
}

EFI_DXE_IPL_PPI gDxeLoader = {DxeLoaderEntry};
EFI_PEI_PPI_DESCRIPTOR gDxeLoaderDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiDxeIplPpiGuid, &gDxeLoader};

}  // namespace

IMAGE_ENTRY EFI_STATUS EFIAPI DxeLoaderStandInEntry(EFI_PEI_FILE_HANDLE,
                                                    CONST EFI_PEI_SERVICES **) {
  Line("DXE loader stand-in: time stamp %lu at its entry\n", TimeStamp());
  return PeiServicesInstallPpi(&gDxeLoaderDescriptor);
}
