// pci: lists every PCI function below the root bridges, or dumps one function's configuration
// space (and a PCI Express function's extended space), with -i explaining its header.
#include "Protocol/PciRootBridgeIo.h"
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/PciClassNames.h"
#include "shell/UefiShellDebug1CommandsLib/PciExpressExplain.h"
#include "shell/UefiShellDebug1CommandsLib/PciRootBridges.h"
#include "shell/lib/ShellNumberText.h"
#include "support/base/memory/Unaligned.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Shows PCI configuration space through the root bridge I/O protocol and writes nothing to it.
// CmdPci parses the command line and RunPci checks the words. Without any, ListAll walks the bus
// ranges of the root bridges, and ListBus prints a line for each function that answers. With a bus
// and a device, DumpFunction finds their root bridge, dumps the standard space and, when
// FindPciExpressCapability succeeds, the extended space; ExplainHeader and ExplainPciExpress then
// decode those same buffers.
constexpr const CHAR16 *kCommand = u"pci";

constexpr OPTION_TABLE_ENTRY kOptions[] = {
    {u"-s", OptionValue}, {u"-i", OptionFlag}, {u"-ec", OptionValue}, {nullptr, OptionEnd}};

constexpr UINT8 kPciExpressCapabilityId = 0x10;
// A list longer than 256 bytes of 4-byte-aligned entries above 0x40 can hold is a loop.
constexpr UINTN kMaxCapabilities = 48;

// Count is in units of Width, not in bytes: 4 units of EfiPciWidthUint32 fill 16 bytes, and Buffer
// must have room for them.
[[nodiscard]] EFI_STATUS ReadConfig(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge,
                                    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Bus,
                                    UINT64 Device, UINT64 Function, UINT64 Register, UINTN Count,
                                    VOID *Buffer) {
  return Bridge->Pci.Read(Bridge, Width, EfiPciAddress(Bus, Device, Function, Register), Count,
                          Buffer);
}

// ---- The listing ----

SHELL_STATUS ListBus(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge, UINT64 Bus, BOOLEAN *HeaderShown) {
  for (UINT64 Device = 0; Device <= 0x1F; Device++) {
    for (UINT64 Function = 0; Function <= 7; Function++) {
      // Asked before each function, so that a break ends a long scan soon; the status travels up
      // through ListAll.
      if (ShellBreakRequested()) {
        return SHELL_ABORTED;
      }
      // All ones is what a read of an absent function gives, so this start value stands for no
      // device.
      UINT16 Vendor = 0xFFFF;
      if (EFI_ERROR(ReadConfig(Bridge, EfiPciWidthUint16, Bus, Device, Function, 0, 1, &Vendor)) ||
          Vendor == 0xFFFF) {
        // A device must have a function 0, so its absence ends the device. A gap among functions 1
        // to 7 does not, since they need not be numbered without holes.
        if (Function == 0) {
          break;
        }
        continue;
      }
      // ListAll owns the flag and passes it for each bus, so the title comes once, and not at all
      // when no function answers.
      if (!*HeaderShown) {
        Debug1Say(STR_PCI_LINE_TITLE);
        *HeaderShown = TRUE;
      }
      // Sixteen bytes hold the IDs, the class code and the header type. They start as zeros
      // because the status of the read is not looked at.
      UINT32 Header[4] = {};
      (VOID) ReadConfig(Bridge, EfiPciWidthUint32, Bus, Device, Function, 0, 4, Header);
      const auto *Bytes = (const UINT8 *)Header;
      Debug1Say(STR_PCI_LINE_P1, (int)Bridge->SegmentNumber, (int)Bus, (int)Device, (int)Function);
      // The class code is stored with the interface lowest, at 0x09, and the base class highest,
      // hence the falling offsets.
      PrintPciClass(Bytes[0x0B], Bytes[0x0A], Bytes[0x09], FALSE);
      Debug1Say(STR_PCI_LINE_P2, (int)UnalignedRead16(Bytes), (int)UnalignedRead16(Bytes + 2),
                (int)Bytes[0x09]);
      // A single-function device has nothing at its other functions.
      if (Function == 0 && (Bytes[0x0E] & 0x80) == 0) {
        break;
      }
    }
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS ListAll(const EFI_HANDLE *Handles, UINTN Count) {
  BOOLEAN HeaderShown = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge = nullptr;
    const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *Descriptors = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiPciRootBridgeIoProtocolGuid,
                                      (VOID **)&Bridge)) ||
        EFI_ERROR(PciRootBridgeDescriptors(Bridge, &Descriptors))) {
      Debug1Say(STR_PCI_HANDLE_CFG_ERR, kCommand);
      return SHELL_NOT_FOUND;
    }
    const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *Range = nullptr;
    BOOLEAN AnyRange = FALSE;
    // Without descriptors the loop runs exactly once, with Range still null. With them,
    // PciNextDescriptor decides whether another bus range follows.
    while (Descriptors == nullptr
               ? !AnyRange
               : PciNextDescriptor(Descriptors, ACPI_ADDRESS_SPACE_TYPE_BUS, &Range)) {
      AnyRange = TRUE;
      // A bridge that gives no ranges is scanned on every bus.
      UINT64 First = Range == nullptr ? 0 : (Range->AddrRangeMin & 0xFFFF);
      UINT64 Last = Range == nullptr ? 0xFF : (Range->AddrRangeMax & 0xFFFF);
      // The second test caps a range that ends above the highest bus number: an end of 0x1FF still
      // stops after 0xFF.
      for (UINT64 Bus = First; Bus <= Last && Bus <= 0xFF; Bus++) {
        if (SHELL_STATUS Result = ListBus(Bridge, Bus, &HeaderShown); Result != SHELL_SUCCESS) {
          return Result;
        }
      }
    }
  }
  return SHELL_SUCCESS;
}

// ---- One function ----

VOID ExplainHeader(const UINT8 *Config) {
  UINT16 Command = UnalignedRead16(Config + 4);
  UINT16 Status = UnalignedRead16(Config + 6);
  Debug1Say(STR_PCI2_VENDOR_ID, 0, (int)UnalignedRead16(Config), 2,
            (int)UnalignedRead16(Config + 2));
  Debug1Say(STR_PCI2_COMMAND, 4, (int)Command);
  // The position in this array is the bit number, so the order matters. Command 0x0006 prints 1
  // for entries 1 and 2 and 0 for the other eight.
  constexpr EFI_STRING_ID kCommandBits[] = {
      STR_PCI2_SPACE_ACCESS_DENIED,  STR_PCI2_MEMORY_SPACE,
      STR_PCI2_BEHAVE_BUS_MASTER,    STR_PCI2_MONITOR_SPECIAL_CYCLE,
      STR_PCI2_MEM_WRITE_INVALIDATE, STR_PCI2_PALETTE_SNOOPING,
      STR_PCI2_ASSERT_PERR,          STR_PCI2_DO_ADDR_STEPPING,
      STR_PCI2_SERR_DRIVER,          STR_PCI2_FAST_BACK_2};
  for (UINT32 Bit = 0; Bit < sizeof(kCommandBits) / sizeof(kCommandBits[0]); Bit++) {
    Debug1Say(kCommandBits[Bit], (int)((Command >> Bit) & 1));
  }
  Debug1Say(STR_PCI2_STATUS, 6, (int)Status);
  // These status bits do not follow one another, so each entry carries its bit number.
  struct {
    UINT32 Bit;
    EFI_STRING_ID Id;
  } const kStatusBits[] = {{4, STR_PCI2_NEW_CAPABILITIES},
                           {5, STR_PCI2_66_CAPABLE},
                           {7, STR_PCI2_FAST_BACK},
                           {8, STR_PCI2_MASTER_DATA}};
  for (const auto &Entry : kStatusBits) {
    Debug1Say(Entry.Id, (int)((Status >> Entry.Bit) & 1));
  }
  Debug1Say(STR_PCI2_DEVSEL_TIMING);
  constexpr EFI_STRING_ID kTimings[] = {STR_PCI2_FAST, STR_PCI2_MEDIUM, STR_PCI2_SLOW,
                                        STR_PCI2_RESERVED_2};
  // Two bits pick one of four entries, so the index cannot leave the table. Status 0x0210 gives
  // (0x0210 >> 9) & 3 = 1, the medium timing.
  Debug1Say(kTimings[(Status >> 9) & 3]);
  struct {
    UINT32 Bit;
    EFI_STRING_ID Id;
  } const kErrorBits[] = {{11, STR_PCI2_SIGNALED_TARGET},
                          {12, STR_PCI2_RECEIVED_TARGET},
                          {13, STR_PCI2_RECEIVED_MASTER},
                          {14, STR_PCI2_SIGNALED_ERROR},
                          {15, STR_PCI2_DETECTED_ERROR}};
  for (const auto &Entry : kErrorBits) {
    Debug1Say(Entry.Id, (int)((Status >> Entry.Bit) & 1));
  }
  (VOID) ShellPrintFormatted(-1, -1, u"\r\n");
  Debug1Say(STR_PCI2_REVISION_ID, 8, (int)Config[8]);
  Debug1Say(STR_PCI2_BIST, 0x0F);
  // Bit 7 says whether the function can test itself; only then do the low four bits hold a
  // completion code.
  if ((Config[0x0F] & 0x80) != 0) {
    Debug1Say(STR_PCI2_CAPABLE_RETURN, (int)(Config[0x0F] & 0x0F));
  } else {
    Debug1Say(STR_PCI2_INCAPABLE);
  }
  Debug1Say(STR_PCI2_CACHE_LINE_SIZE, 0x0C, (int)Config[0x0C]);
  Debug1Say(STR_PCI2_LATENCY_TIMER, 0x0D, (int)Config[0x0D]);
  Debug1Say(STR_PCI2_HEADER_TYPE, 0x0E, (int)Config[0x0E]);
  Debug1Say((Config[0x0E] & 0x80) != 0 ? STR_PCI2_MULTI_FUNCTION : STR_PCI2_SINGLE_FUNCTION);
  constexpr EFI_STRING_ID kKinds[] = {STR_PCI2_PCI_DEVICE, STR_PCI2_P2P_BRIDGE,
                                      STR_PCI2_CARDBUS_BRIDGE};
  // Bit 7 is the multi-function flag and is masked off: 0x81 leaves kind 1, the PCI-to-PCI bridge.
  // Kinds above 2 have no entry in kKinds and must not index it.
  UINT8 Kind = Config[0x0E] & 0x7F;
  Debug1Say(Kind < 3 ? kKinds[Kind] : STR_PCI2_RESERVED);
  Debug1Say(STR_PCI2_CLASS);
  PrintPciClass(Config[0x0B], Config[0x0A], Config[0x09], TRUE);
  (VOID) ShellPrintFormatted(-1, -1, u"\r\n");
}

// The offset of the PCI Express capability, or 0.
UINT8 FindPciExpressCapability(const UINT8 *Config) {
  // Status bit 4 says that a capability list exists; without it the pointer byte has no meaning.
  if ((UnalignedRead16(Config + 6) & (1u << 4)) == 0) {
    return 0;
  }
  UINT8 Kind = Config[0x0E] & 0x7F;
  // A buffer of all ones passes the status test above, but its kind is 0x7F, so it ends here.
  if (Kind > 2) {
    return 0;
  }
  // A CardBus bridge, kind 2, keeps the list pointer at another offset than the other two kinds.
  UINT8 Pointer = Config[Kind == 2 ? 0x14 : 0x34];
  // Pointer comes from the device, so it is checked at each step. A multiple of 4 in a byte is at
  // most 0xFC, which keeps Pointer + 1 inside the 256 bytes. If 0x34 holds 0x40, the entry at 0x40
  // has another ID and 0x50 as its next, and the byte at 0x50 is 0x10, the result is 0x50.
  for (UINTN Step = 0; Step < kMaxCapabilities && Pointer >= 0x40 && Pointer % 4 == 0; Step++) {
    if (Config[Pointer] == kPciExpressCapabilityId) {
      return Pointer;
    }
    UINT8 Next = Config[Pointer + 1];
    // An entry that names itself ends the walk at once; a longer circle runs until the step limit.
    if (Next == Pointer) {
      break;
    }
    Pointer = Next;
  }
  return 0;
}

// The function the user asked for. RunPci fills it with range-checked numbers, and Filter is
// handed on to ExplainPciExpress.
struct PCI_TARGET {
  UINT64 Segment, Bus, Device, Function;
  UINT16 Filter;
};

// A hexadecimal word no larger than Maximum; the messages of a bad one.
BOOLEAN ReadHexWord(const CHAR16 *Word, UINT64 Maximum, UINT64 *Value) {
  // Text that is no hexadecimal number and a number above the limit get different messages. *Value
  // may have changed even when the result is FALSE.
  if (!ShellTextIsNumber(Word, TRUE) || EFI_ERROR(ShellTextToUint64(Word, Value, TRUE, FALSE))) {
    Debug1Say(STR_GEN_PARAM_INV_HEX, kCommand, Word);
    return FALSE;
  }
  if (*Value > Maximum) {
    Debug1Say(STR_GEN_PARAM_INV, kCommand, Word);
    return FALSE;
  }
  return TRUE;
}

SHELL_STATUS DumpFunction(const PCI_TARGET &Target, BOOLEAN Explain, const EFI_HANDLE *Handles,
                          UINTN Count) {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge = nullptr;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Candidate = nullptr;
    const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *Descriptors = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiPciRootBridgeIoProtocolGuid,
                                      (VOID **)&Candidate)) ||
        EFI_ERROR(PciRootBridgeDescriptors(Candidate, &Descriptors))) {
      break;
    }
    // A bridge without descriptors is taken to serve every bus of its segment, which matches the
    // full scan in ListAll.
    if (Candidate->SegmentNumber == Target.Segment &&
        (Descriptors == nullptr ||
         PciDescriptorsHold(Descriptors, ACPI_ADDRESS_SPACE_TYPE_BUS, Target.Bus, TRUE))) {
      Bridge = Candidate;
      break;
    }
  }
  if (Bridge == nullptr) {
    Debug1Say(STR_PCI_NO_FIND, kCommand, (int)Target.Segment, (int)Target.Bus);
    return SHELL_NOT_FOUND;
  }
  UINT8 Config[PCI_CONFIG_SIZE];
  if (EFI_ERROR(ReadConfig(Bridge, EfiPciWidthUint8, Target.Bus, Target.Device, Target.Function, 0,
                           sizeof(Config), Config))) {
    Debug1Say(STR_PCI_NO_CFG, kCommand);
    return SHELL_ACCESS_DENIED;
  }
  Debug1Say(STR_PCI_INFO, (int)Target.Segment, (int)Target.Bus, (int)Target.Device,
            (int)Target.Function, (int)Target.Segment, (int)Target.Bus, (int)Target.Device,
            (int)Target.Function);
  // The first 0x40 bytes are the header with its fixed layout, so they are dumped as a block of
  // their own.
  PrintHexDump(2, 0, 0x40, Config);
  (VOID) ShellPrintFormatted(-1, -1, u"\r\n");
  PrintHexDump(2, 0x40, PCI_CONFIG_SIZE - 0x40, Config + 0x40);

  UINT8 Capability = FindPciExpressCapability(Config);
  UINT8 *Extended = nullptr;
  // Registers from 0x100 on belong to PCI Express, so the capability decides whether they are read
  // at all.
  if (Capability != 0) {
    Extended = (UINT8 *)AllocateZeroedPool(PCI_EXTENDED_SIZE);
    // When the allocation or the read fails, Extended is null from here on. That skips the
    // extended dump and its explanation, and the command still succeeds with the standard dump.
    if (Extended != nullptr &&
        EFI_ERROR(ReadConfig(Bridge, EfiPciWidthUint32, Target.Bus, Target.Device, Target.Function,
                             0x100, PCI_EXTENDED_SIZE / 4, Extended))) {
      Debug1FreePool(Extended);
      Extended = nullptr;
    }
    if (Extended != nullptr && !ShellBreakRequested()) {
      (VOID) ShellPrintFormatted(
          -1, -1,
          u"\r\n%HStart dumping PCIex extended configuration space (0x100 - 0xFFF).%N\r\n\r\n");
      PrintHexDump(2, 0x100, PCI_EXTENDED_SIZE, Extended);
    }
  }
  if (Explain) {
    (VOID) ShellPrintFormatted(-1, -1, u"\r\n");
    ExplainHeader(Config);
    // A break leaves out the longer explanation, but control still reaches the release of the
    // buffer below.
    if (Extended != nullptr && !ShellBreakRequested()) {
      ExplainPciExpress(Config, Capability, Extended, Target.Filter);
    }
  }
  Debug1FreePool(Extended);
  return SHELL_SUCCESS;
}

SHELL_STATUS RunPci(const PARSED_OPTION_LIST *Package) {
  UINTN Words = ShellOptionPositionalCount(Package);
  // The command's own name is counted too and is taken off. The test for 0 keeps the unsigned
  // count from wrapping around.
  Words = Words == 0 ? 0 : Words - 1;
  // A bus alone names no device. The function may be left out and then stays 0.
  if (Words == 1) {
    Debug1Say(STR_GEN_TOO_FEW, kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  if (Words > 3) {
    Debug1Say(STR_GEN_TOO_MANY, kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *MissingValue =
      ShellOptionIsPresent(Package, u"-ec") && ShellOptionValue(Package, u"-ec") == nullptr ? u"-ec"
      : ShellOptionIsPresent(Package, u"-s") && ShellOptionValue(Package, u"-s") == nullptr
          ? u"-s"
          : nullptr;
  if (MissingValue != nullptr) {
    Debug1Say(STR_GEN_NO_VALUE, kCommand, MissingValue);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(PciRootBridgeHandles(&Handles, &Count))) {
    Debug1Say(STR_GEN_OUT_MEM, kCommand);
    return SHELL_OUT_OF_RESOURCES;
  }
  if (Count == 0) {
    Debug1Say(STR_GEN_PCIRBIO_NF, kCommand);
    return SHELL_NOT_FOUND;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Words == 0) {
    Result = ListAll(Handles, Count);
  } else {
    PCI_TARGET Target = {0, 0, 0, 0, PCI_EXTENDED_ALL};
    // ReadHexWord stores 64 bits, so the filter needs a wide variable first; its limit of 0xFFFF
    // makes the later cast to UINT16 lossless.
    UINT64 Filter = PCI_EXTENDED_ALL;
    const CHAR16 *SegmentWord = ShellOptionValue(Package, u"-s");
    const CHAR16 *FunctionWord = ShellOptionPositional(Package, 3);
    const CHAR16 *FilterWord = ShellOptionValue(Package, u"-ec");
    // The chain stops at the first bad word, so one message appears at most. The segment is read
    // first, although it comes from an option.
    BOOLEAN Valid = (SegmentWord == nullptr || ReadHexWord(SegmentWord, 0xFFFF, &Target.Segment)) &&
                    ReadHexWord(ShellOptionPositional(Package, 1), 0xFF, &Target.Bus) &&
                    ReadHexWord(ShellOptionPositional(Package, 2), 0x1F, &Target.Device) &&
                    (FunctionWord == nullptr || ReadHexWord(FunctionWord, 7, &Target.Function)) &&
                    (FilterWord == nullptr || ReadHexWord(FilterWord, 0xFFFF, &Filter));
    Target.Filter = (UINT16)Filter;
    // A bad word sets the result instead of returning, so that the handles are released below.
    Result = Valid ? DumpFunction(Target, ShellOptionIsPresent(Package, u"-i"), Handles, Count)
                   : SHELL_INVALID_PARAMETER;
  }
  Debug1FreePool(Handles);
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdPci(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Debug1CommandStart(kCommand, kOptions, TRUE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  Result = RunPci(Package);
  ShellOptionListFree(Package);
  return Result;
}
