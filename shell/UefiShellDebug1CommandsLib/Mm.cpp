// mm: reads and writes one unit of memory, memory-mapped I/O, I/O ports or PCI (Express)
// configuration space; once, or one unit after another while the user answers.
#include "Protocol/CpuIo2.h"
#include "Protocol/PciRootBridgeIo.h"
#include "Protocol/Shell.h"
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/PciRootBridges.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellNumberText.h"
#include "support/base/cpu/IoPort.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Moves one unit of 1, 2, 4 or 8 bytes between the user and an address in memory or in one of four
// device spaces. CmdMm parses the command line and hands it to RunMm, which checks the words and
// fills an MM_TARGET with the access type and the protocols that can serve the address.
// MmAccessUnit then does each transfer from that target, for the single write, the single read and
// the loop in Interact alike. The checks must come first, because MmAccessUnit relies on a valid
// width and, for PCI, on a bridge that is not null.
constexpr const CHAR16 *kCommand = u"mm";

// An access option has to stand both here, for the parser to accept it, and in kAccessTypes, to
// have an effect.
constexpr OPTION_TABLE_ENTRY kOptions[] = {
    {u"-mmio", OptionFlag}, {u"-mem", OptionFlag}, {u"-io", OptionFlag}, {u"-pci", OptionFlag},
    {u"-pcie", OptionFlag}, {u"-n", OptionFlag},   {u"-w", OptionValue}, {nullptr, OptionEnd}};

enum MM_ACCESS_TYPE : UINT32 {
  ShellMmMemory = 0,
  ShellMmMemoryMappedIo = 1,
  ShellMmIo = 2,
  ShellMmPci = 3,
  ShellMmPciExpress = 4,
};

struct ACCESS_TYPE_INFO {
  const CHAR16 *Option;
  MM_ACCESS_TYPE Type;
  EFI_STRING_ID Name;
};

// The first entry is also the default: RunMm starts from it, so a command without an access option
// works on memory.
constexpr ACCESS_TYPE_INFO kAccessTypes[] = {
    {u"-mem", ShellMmMemory, STR_MM_MEM},
    {u"-mmio", ShellMmMemoryMappedIo, STR_MM_MMIO},
    {u"-io", ShellMmIo, STR_MM_IO},
    {u"-pci", ShellMmPci, STR_MM_PCI},
    {u"-pcie", ShellMmPciExpress, STR_MM_PCIE},
};

// The largest value that fits in Width bytes: 2 gives (1 << 16) - 1 = 0xFFFF. Width 8 is handled
// apart, because shifting a 64-bit value by 64 is undefined in C++.
constexpr UINT64 WidthMask(UINTN Width) { return Width == 8 ? ~0ULL : (1ULL << (8 * Width)) - 1; }

// The protocol width code of 1, 2, 4 or 8 bytes.
constexpr UINT32 WidthCode(UINTN Width) {
  // Any width other than 1, 2 and 4 ends up as 3, which fits only because RunMm lets nothing but 8
  // through besides those.
  return Width == 1 ? 0 : Width == 2 ? 1 : Width == 4 ? 2 : 3;
}

struct PCI_LOCATION {
  UINT64 Segment, Bus, Device, Function, Register;
};

// "ssssbbddffrr" for PCI, "ssssbbddffrrr" for PCI Express.
PCI_LOCATION SplitPciAddress(UINT64 Address, BOOLEAN Express) {
  // 0x21F03100 splits into segment 0, bus 2, device 0x1F, function 3 and register 0x100. The
  // register takes 12 bits, so the other fields sit 4 bits higher than in the PCI form.
  if (Express) {
    return {(Address >> 36) & 0xFFFF, (Address >> 28) & 0xFF, (Address >> 20) & 0xFF,
            (Address >> 12) & 0xFF, Address & 0xFFF};
  }
  // 0x021F0310 gives bus 2, device 0x1F, function 3 and register 0x10. Device and function keep 8
  // bits each, so numbers out of range survive the split and RunMm can refuse them.
  return {(Address >> 32) & 0xFFFF, (Address >> 24) & 0xFF, (Address >> 16) & 0xFF,
          (Address >> 8) & 0xFF, Address & 0xFF};
}

// Where an access goes. Either pointer may be null for memory, memory-mapped I/O and ports; a PCI
// type needs Bridge, which MmAccessUnit uses without a test.
struct MM_TARGET {
  MM_ACCESS_TYPE Type;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge;
  EFI_CPU_IO2_PROTOCOL *CpuIo;
};

// Direct access when no protocol serves the address; an 8-byte port access has no direct form.
VOID DirectAccess(MM_ACCESS_TYPE Type, BOOLEAN Read, UINT64 Address, UINTN Width, UINT64 *Value) {
  if (Type == ShellMmIo) {
    auto Port = (UINT16)Address;
    switch (Width) {
      case 1:
        // Both arms are cast to VOID so that the conditional has one type whichever of them runs.
        Read ? (VOID)(*Value = ReadIoPort8(Port)) : (VOID)WriteIoPort8(Port, (UINT8)*Value);
        return;
      case 2:
        Read ? (VOID)(*Value = ReadIoPort16(Port)) : (VOID)WriteIoPort16(Port, (UINT16)*Value);
        return;
      case 4:
        Read ? (VOID)(*Value = ReadIoPort32(Port)) : (VOID)WriteIoPort32(Port, (UINT32)*Value);
        return;
      default:
        // Width 8 lands here: a read reports zero and a write is dropped.
        if (Read) {
          *Value = 0;
        }
        return;
    }
  }
  // A device register: one volatile access of the width, never a byte copy.
  switch (Width) {
    case 1:
      Read ? (VOID)(*Value = *(volatile UINT8 *)(UINTN)Address)
           : (VOID)(*(volatile UINT8 *)(UINTN)Address = (UINT8)*Value);
      return;
    case 2:
      Read ? (VOID)(*Value = *(volatile UINT16 *)(UINTN)Address)
           : (VOID)(*(volatile UINT16 *)(UINTN)Address = (UINT16)*Value);
      return;
    case 4:
      Read ? (VOID)(*Value = *(volatile UINT32 *)(UINTN)Address)
           : (VOID)(*(volatile UINT32 *)(UINTN)Address = (UINT32)*Value);
      return;
    default:
      Read ? (VOID)(*Value = *(volatile UINT64 *)(UINTN)Address)
           : (VOID)(*(volatile UINT64 *)(UINTN)Address = *Value);
      return;
  }
}

// One unit. A memory-mapped or port access goes through the chosen root bridge, else CPU I/O 2,
// else directly: only one of them, so a write reaches its device once even when the path
// chosen fails.
[[nodiscard]] EFI_STATUS MmAccessUnit(const MM_TARGET &Target, BOOLEAN Read, UINT64 Address,
                                      UINTN Width, UINT64 *Value) {
  UINT32 Code = WidthCode(Width);
  switch (Target.Type) {
    case ShellMmMemory:
      if (Read) {
        *Value = 0;
        // Fewer than 8 bytes may be copied. On a little-endian processor they are the low bytes of
        // *Value, so the upper ones had to be cleared for the number to be right.
        CopyMem(Value, (const VOID *)(UINTN)Address, Width);
      } else {
        CopyMem((VOID *)(UINTN)Address, Value, Width);
      }
      return EFI_SUCCESS;
    case ShellMmMemoryMappedIo:
    case ShellMmIo: {
      BOOLEAN Mmio = Target.Type == ShellMmMemoryMappedIo;
      // The protocols fill only Width bytes of the 8, so the rest is cleared beforehand.
      if (Read) {
        *Value = 0;
      }
      if (Target.Bridge != nullptr) {
        const EFI_PCI_ROOT_BRIDGE_IO_ACCESS &Access = Mmio ? Target.Bridge->Mem : Target.Bridge->Io;
        return (Read ? Access.Read : Access.Write)(
            Target.Bridge, (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)Code, Address, 1, Value);
      }
      if (Target.CpuIo != nullptr) {
        const EFI_CPU_IO_PROTOCOL_ACCESS &Access = Mmio ? Target.CpuIo->Mem : Target.CpuIo->Io;
        return (Read ? Access.Read : Access.Write)(Target.CpuIo, (EFI_CPU_IO_PROTOCOL_WIDTH)Code,
                                                   Address, 1, Value);
      }
      // With neither protocol at hand the processor makes the access itself; that gives no status,
      // hence the fixed success.
      DirectAccess(Target.Type, Read, Address, Width, Value);
      return EFI_SUCCESS;
    }
    case ShellMmPci:
    case ShellMmPciExpress: {
      PCI_LOCATION Location = SplitPciAddress(Address, Target.Type == ShellMmPciExpress);
      // The segment is left out of the packed address, because ChooseBridge has already taken a
      // bridge of that segment.
      UINT64 PciAddress =
          EfiPciAddress(Location.Bus, Location.Device, Location.Function, Location.Register);
      if (Read) {
        *Value = 0;
        return Target.Bridge->Pci.Read(Target.Bridge, (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)Code,
                                       PciAddress, 1, Value);
      }
      return Target.Bridge->Pci.Write(Target.Bridge, (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)Code,
                                      PciAddress, 1, Value);
    }
  }
  return EFI_UNSUPPORTED;
}

// The bridge that serves the address, in handle order; NULL when none does.
EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *ChooseBridge(MM_ACCESS_TYPE Type, UINT64 Address,
                                              const EFI_HANDLE *Handles, UINTN Count) {
  // MmAccessUnit copies plain memory without a protocol, so no bridge is looked for.
  if (Type == ShellMmMemory) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge = nullptr;
    const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *Descriptors = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiPciRootBridgeIoProtocolGuid,
                                      (VOID **)&Bridge)) ||
        EFI_ERROR(PciRootBridgeDescriptors(Bridge, &Descriptors))) {
      // A bridge that cannot be queried is passed over; a later one may still serve the address.
      continue;
    }
    BOOLEAN Holds = FALSE;
    if (Type == ShellMmPci || Type == ShellMmPciExpress) {
      PCI_LOCATION Location = SplitPciAddress(Address, Type == ShellMmPciExpress);
      // Bus numbers can repeat between segments, so a PCI address needs both the segment and a bus
      // range to match.
      Holds = Bridge->SegmentNumber == Location.Segment &&
              PciDescriptorsHold(Descriptors, ACPI_ADDRESS_SPACE_TYPE_BUS, Location.Bus, FALSE);
    } else {
      Holds = PciDescriptorsHold(
          Descriptors, Type == ShellMmIo ? ACPI_ADDRESS_SPACE_TYPE_IO : ACPI_ADDRESS_SPACE_TYPE_MEM,
          Address, FALSE);
    }
    if (Holds) {
      return Bridge;
    }
  }
  return nullptr;
}

// A hexadecimal value of the width that stops at a blank; FALSE when it is none.
BOOLEAN ReadValue(const CHAR16 *Text, UINTN Width, UINT64 *Value) {
  // The parse must succeed before *Value is compared. With Width 1, FF passes and 100 fails, since
  // 0x100 is above the mask 0xFF: a value too large is refused, not cut short.
  return !EFI_ERROR(ShellTextToUint64(Text, Value, TRUE, TRUE)) && *Value <= WidthMask(Width);
}

// Each turn reads the unit, shows it, asks, then writes or moves on. Target stays the same
// throughout and only Address changes. Answer belongs to this function, and each way out releases
// it.
SHELL_STATUS Interact(const MM_TARGET &Target, EFI_STRING_ID TypeName, UINT64 Address,
                      UINTN Width) {
  CHAR16 *Answer = nullptr;
  for (BOOLEAN Done = FALSE; !Done;) {
    UINT64 Value = 0;
    if (EFI_ERROR(MmAccessUnit(Target, TRUE, Address, Width, &Value))) {
      Debug1Say(STR_GEN_PCIRBIO_ER, kCommand);
      Debug1FreePool(Answer);
      return SHELL_DEVICE_ERROR;
    }
    Debug1Say(TypeName);
    Debug1Say(STR_MM_ADDRESS, Address);
    Debug1Say(STR_MM_BUF, (UINT64)(2 * Width), Value & WidthMask(Width));
    (VOID) ShellPrintFormatted(-1, -1, u" > ");
    // The last turn's answer is released here and not at the end of the loop, because the continue
    // below skips that end.
    if (Answer != nullptr) {
      Debug1FreePool(Answer);
      Answer = nullptr;
    }
    // An empty line gives no answer at all; a failed read (the input ended) ends the loop.
    if (EFI_ERROR(ShellPromptUser(PromptFreeform, nullptr, (VOID **)&Answer))) {
      break;
    }
    const CHAR16 *Text = Answer == nullptr ? u"" : Answer;
    while (*Text == u' ' || *Text == u'\t') {
      Text++;
    }
    // None of these three characters can begin a hexadecimal number, so no value is mistaken for a
    // wish to stop. Only the first character counts: quit ends the loop just as q does.
    if (*Text == u'q' || *Text == u'Q' || *Text == u'.') {
      Done = TRUE;
    } else if (*Text != u'\0') {
      UINT64 NewValue = 0;
      if (!ReadValue(Text, Width, &NewValue)) {
        Debug1Say(STR_MM_ERROR, kCommand);
        // Skips the step to the next address, so the same unit is read and offered again.
        continue;
      }
      if (EFI_ERROR(MmAccessUnit(Target, FALSE, Address, Width, &NewValue))) {
        Debug1Say(STR_GEN_PCIRBIO_ER, kCommand);
        Debug1FreePool(Answer);
        return SHELL_DEVICE_ERROR;
      }
    }
    // Also reached on an empty line, which leaves the unit unwritten. From 0x1000 with Width 4 the
    // next unit is 0x1004, so the alignment checked in RunMm is kept.
    Address += Width;
    (VOID) ShellPrintFormatted(-1, -1, u"\r\n");
  }
  Debug1FreePool(Answer);
  return SHELL_SUCCESS;
}

SHELL_STATUS RunMm(const PARSED_OPTION_LIST *Package) {
  SHELL_STATUS Result = Debug1CheckWordCount(Package, kCommand, 1, 2);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (ShellOptionIsPresent(Package, u"-w") && ShellOptionValue(Package, u"-w") == nullptr) {
    Debug1Say(STR_GEN_NO_VALUE, kCommand, u"-w");
    return SHELL_INVALID_PARAMETER;
  }
  const ACCESS_TYPE_INFO *Access = &kAccessTypes[0];
  UINTN Given = 0;
  // The loop counts matches instead of stopping at the first, which is how two access options on
  // one line are noticed.
  for (const ACCESS_TYPE_INFO &Candidate : kAccessTypes) {
    if (ShellOptionIsPresent(Package, Candidate.Option)) {
      Access = &Candidate;
      Given++;
    }
  }
  if (Given > 1) {
    Debug1Say(STR_GEN_TOO_MANY, kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  // A script has nobody to answer, so an active batch turns the questions off even without -n.
  BOOLEAN Interactive =
      !gEfiShellProtocol->BatchIsActive() && !ShellOptionIsPresent(Package, u"-n");

  UINTN Width = 1;
  if (const CHAR16 *WidthWord = ShellOptionValue(Package, u"-w"); WidthWord != nullptr) {
    Width = ShellTextToUintn(WidthWord);
    // Refusing all other widths also keeps 0 out of the remainder taken below.
    if (Width != 1 && Width != 2 && Width != 4 && Width != 8) {
      Debug1Say(STR_GEN_PROBLEM_VAL, kCommand, WidthWord, u"-w");
      return SHELL_INVALID_PARAMETER;
    }
  }
  const CHAR16 *AddressWord = ShellOptionPositional(Package, 1);
  UINT64 Address = 0;
  if (EFI_ERROR(ShellTextToUint64(AddressWord, &Address, TRUE, FALSE))) {
    Debug1Say(STR_GEN_PARAM_INV, kCommand, AddressWord);
    return SHELL_INVALID_PARAMETER;
  }
  // 0x1002 with Width 4 leaves 2 and is refused; 0x1004 passes. In a PCI address the register is
  // the lowest field, so this aligns the register.
  if (Address % Width != 0) {
    Debug1Say(STR_MM_NOT_ALIGNED, kCommand, Address);
    return SHELL_INVALID_PARAMETER;
  }
  MM_TARGET Target = {Access->Type, nullptr, nullptr};
  BOOLEAN Pci = Target.Type == ShellMmPci || Target.Type == ShellMmPciExpress;
  if (Pci) {
    // Device and function are whole bytes of the address; only 0-1F and 0-7 name one.
    PCI_LOCATION Location = SplitPciAddress(Address, Target.Type == ShellMmPciExpress);
    if (Location.Device > 0x1F || Location.Function > 7) {
      Debug1Say(STR_MM_PCIE_ADDRESS_RANGE, kCommand, Address);
      return SHELL_INVALID_PARAMETER;
    }
  }
  // This protocol is optional: a null pointer sends MmAccessUnit on to the direct access.
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiCpuIo2ProtocolGuid, nullptr, (VOID **)&Target.CpuIo))) {
    Target.CpuIo = nullptr;
  }
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(PciRootBridgeHandles(&Handles, &Count))) {
    Debug1Say(STR_GEN_OUT_MEM, kCommand);
    return SHELL_OUT_OF_RESOURCES;
  }
  // Only PCI depends on a root bridge; the other types can go on with an empty handle list.
  if (Count == 0 && Pci) {
    Debug1Say(STR_GEN_PCIRBIO_NF, kCommand);
    return SHELL_NOT_FOUND;
  }
  Target.Bridge = ChooseBridge(Target.Type, Address, Handles, Count);
  // Target.Bridge points to the protocol itself and not into the handle array, so it outlives the
  // array.
  Debug1FreePool(Handles);
  if (Pci && Target.Bridge == nullptr) {
    Debug1Say(STR_MM_PCIE_ADDRESS_RANGE, kCommand, Address);
    return SHELL_INVALID_PARAMETER;
  }

  // A given value means one write and no output on success; no question is asked, even at the
  // console.
  if (const CHAR16 *ValueWord = ShellOptionPositional(Package, 2); ValueWord != nullptr) {
    UINT64 Value = 0;
    if (!ReadValue(ValueWord, Width, &Value)) {
      Debug1Say(STR_GEN_PARAM_INV, kCommand, ValueWord);
      return SHELL_INVALID_PARAMETER;
    }
    if (EFI_ERROR(MmAccessUnit(Target, FALSE, Address, Width, &Value))) {
      Debug1Say(STR_GEN_PCIRBIO_ER, kCommand);
      return SHELL_DEVICE_ERROR;
    }
    return SHELL_SUCCESS;
  }
  if (Interactive) {
    return Interact(Target, Access->Name, Address, Width);
  }
  UINT64 Value = 0;
  if (EFI_ERROR(MmAccessUnit(Target, TRUE, Address, Width, &Value))) {
    Debug1Say(STR_GEN_PCIRBIO_ER, kCommand);
    return SHELL_DEVICE_ERROR;
  }
  // With -n at the console the type and the address come before the value; a script gets the bare
  // value.
  BOOLEAN Script = gEfiShellProtocol->BatchIsActive();
  if (!Script) {
    Debug1Say(Access->Name);
    Debug1Say(STR_MM_ADDRESS, Address);
  }
  Debug1Say(STR_MM_BUF, (UINT64)(2 * Width), Value & WidthMask(Width));
  (VOID) ShellPrintFormatted(-1, -1, u"\r\n");
  return SHELL_SUCCESS;
}

}  // namespace

// RunMm returns early in many places, so the option list is released here, once, whatever the
// result.
SHELL_STATUS EFIAPI CmdMm(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // mm needs no collation protocol.
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Debug1CommandStart(kCommand, kOptions, FALSE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  Result = RunMm(Package);
  ShellOptionListFree(Package);
  return Result;
}
