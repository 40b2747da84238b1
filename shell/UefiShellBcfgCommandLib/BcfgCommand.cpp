// The bcfg handler: the command line read into a request, then dump, add, addp, addh, rm and
// mv; -opt and the mod family are in their own files.
#include "Guid/GlobalVariable.h"
#include "UefiShellBcfgCommandLibStrings.h"
#include "shell/UefiShellBcfgCommandLib/BcfgRequest.h"
#include "shell/UefiShellBcfgCommandLib/UefiShellBcfgCommandLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellNumberText.h"
#include "shell/lib/ShellOptionParse.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/ConsolePrint.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

constexpr CHAR16 kName[] = u"bcfg";
// A new option takes a number from 0 to 0xFFFE.
constexpr UINTN kLastNewOptionNumber = 0xFFFE;

// -v stands alone, while -opt takes the words behind it as its value, up to the next word of this
// table.
constexpr OPTION_TABLE_ENTRY kParamList[] = {
    {u"-v", OptionFlag},
    {u"-opt", OptionRest},
    {nullptr, OptionEnd},
};

BOOLEAN IsWord(const CHAR16 *Word, const CHAR16 *Expected) {
  return ShellCommandCompareNames(Word, Expected) == 0;
}

// The words of the line after the option parser, with the request being filled.
struct Parser {
  // Indexes count the words left after the options are taken out: word 1 is the list, driver or
  // boot, and sub-commands start at word 2.
  const PARSED_OPTION_LIST *Package;
  UINTN Count;
  BCFG_REQUEST *Request;
  // Entries in the order as read from the variable; Index measures positions against it.
  UINTN OrderCount;

  const CHAR16 *Word(UINTN Index) const { return ShellOptionPositional(Package, Index); }

  // k more words must follow the sub-command word at Index.
  BOOLEAN Needs(UINTN Index, UINTN Words) const {
    // For "bcfg boot mv 1 2" Count is 5 and mv is word 2: 2 + 2 < 5 holds. Without the last word,
    // 4 < 4 fails.
    if (Index + Words < Count) {
      return TRUE;
    }
    BcfgPrint(STR_GEN_TOO_FEW, kName);
    return FALSE;
  }

  // A hexadecimal number of any size.
  BOOLEAN AnyNumber(UINTN Index, UINT64 *Value) const {
    const CHAR16 *Text = Word(Index);
    if (!ShellTextIsNumber(Text, TRUE) || EFI_ERROR(ShellTextToUint64(Text, Value, TRUE, FALSE))) {
      BcfgPrint(STR_GEN_PARAM_INV, kName, Text);
      return FALSE;
    }
    return TRUE;
  }

  // A position or handle number of 16 bits. A larger one is refused: cut to its low bits it
  // would name another option or handle (0x10000 would be 0).
  BOOLEAN Number(UINTN Index, UINT16 *Value) const {
    UINT64 Number64 = 0;
    if (!AnyNumber(Index, &Number64)) {
      return FALSE;
    }
    if (Number64 > 0xFFFF) {
      BcfgPrint(STR_GEN_PARAM_INV, kName, Word(Index));
      return FALSE;
    }
    *Value = (UINT16)Number64;
    return TRUE;
  }

  // A position that must exist in the current order, for rm, mv and the mod family. With an empty
  // order every number is refused.
  BOOLEAN Index(UINTN At, UINT16 *Value) const {
    UINT64 Number64 = 0;
    if (!AnyNumber(At, &Number64)) {
      return FALSE;
    }
    // Compared at full width before the cast, so that a large number cannot turn into a valid
    // position.
    if (Number64 >= OrderCount) {
      BcfgPrint(STR_BCFG_NUMB_RANGE, kName, OrderCount);
      return FALSE;
    }
    *Value = (UINT16)Number64;
    return TRUE;
  }

  // Two sub-commands that both set the same text are refused rather than one forgotten.
  BOOLEAN Text(UINTN At, CHAR16 **Field, const CHAR16 *SubCommand) const {
    // In "mod 0 A mod 1 B" the second mod finds Description set and is refused.
    if (*Field != nullptr) {
      BcfgPrint(STR_GEN_PARAM_INV, kName, SubCommand);
      return FALSE;
    }
    *Field = (CHAR16 *)AllocatePoolCopy(StrSize(Word(At)), Word(At));
    // CmdBcfg frees both texts on its way out, so an error return here or later needs no cleanup.
    if (*Field == nullptr) {
      BcfgPrint(STR_GEN_NO_MEM, kName);
      return FALSE;
    }
    return TRUE;
  }

  // The sub-command words from word 2 on; the last one decides the operation.
  SHELL_STATUS SubCommands() {
    // Each branch moves At over its own arguments and the loop steps over the sub-command word:
    // add at word 2 continues at word 6. With -opt and no further words the loop does not run, and
    // the operation set by Run stays.
    for (UINTN At = 2; At < Count; At++) {
      const CHAR16 *SubCommand = Word(At);
      if (IsWord(SubCommand, u"dump")) {
        Request->Operation = BcfgTypeDump;
        // Dump has to be the only sub-command: command, list and dump make exactly 3 words.
        if (Count > 3) {
          BcfgPrint(STR_GEN_TOO_MANY, kName);
          return SHELL_INVALID_PARAMETER;
        }
        continue;
      }
      // Tested after dump has been dealt with, so -v is refused with each of the other
      // sub-commands.
      if (ShellOptionIsPresent(Package, u"-v")) {
        BcfgPrint(STR_GEN_PARAM_INV, kName, u"-v (without dump)");
        return SHELL_INVALID_PARAMETER;
      }
      UINT16 Value = 0;
      if (IsWord(SubCommand, u"add") || IsWord(SubCommand, u"addp") ||
          IsWord(SubCommand, u"addh")) {
        BOOLEAN ByHandle = IsWord(SubCommand, u"addh");
        Request->Operation = ByHandle                     ? BcfgTypeAddh
                             : IsWord(SubCommand, u"add") ? BcfgTypeAdd
                                                          : BcfgTypeAddp;
        // The position is read with Number and not Index: it may lie beyond the end of the order,
        // where Add appends, and an empty order must accept it.
        if (!Needs(At, 3) || !Number(At + 1, &Value)) {
          return SHELL_INVALID_PARAMETER;
        }
        Request->FirstNumber = Value;
        if (ByHandle) {
          if (!Number(At + 2, &Value)) {
            return SHELL_INVALID_PARAMETER;
          }
          Request->HandleNumber = Value;
        } else if (!Text(At + 2, &Request->FileName, SubCommand)) {
          return SHELL_INVALID_PARAMETER;
        }
        if (!Text(At + 3, &Request->Description, SubCommand)) {
          return SHELL_INVALID_PARAMETER;
        }
        At += 3;
      } else if (IsWord(SubCommand, u"rm")) {
        Request->Operation = BcfgTypeRm;
        if (!Needs(At, 1) || !Index(At + 1, &Request->FirstNumber)) {
          return SHELL_INVALID_PARAMETER;
        }
        At += 1;
      } else if (IsWord(SubCommand, u"mv")) {
        Request->Operation = BcfgTypeMv;
        if (!Needs(At, 2) || !Index(At + 1, &Request->FirstNumber) ||
            !Index(At + 2, &Request->SecondNumber)) {
          return SHELL_INVALID_PARAMETER;
        }
        // Moving an entry onto itself is refused with the range message.
        if (Request->SecondNumber == Request->FirstNumber) {
          BcfgPrint(STR_BCFG_NUMB_RANGE, kName, OrderCount);
          return SHELL_INVALID_PARAMETER;
        }
        At += 2;
      } else if (IsWord(SubCommand, u"mod") || IsWord(SubCommand, u"modf") ||
                 IsWord(SubCommand, u"modp") || IsWord(SubCommand, u"modh")) {
        Request->Operation = IsWord(SubCommand, u"mod")    ? BcfgTypeMod
                             : IsWord(SubCommand, u"modf") ? BcfgTypeModf
                             : IsWord(SubCommand, u"modp") ? BcfgTypeModp
                                                           : BcfgTypeModh;
        if (!Needs(At, 2) || !Index(At + 1, &Request->FirstNumber)) {
          return SHELL_INVALID_PARAMETER;
        }
        // The second argument depends on the sub-command: mod takes a description, modh a handle
        // number, modf and modp a file name.
        BOOLEAN Ok =
            Request->Operation == BcfgTypeMod    ? Text(At + 2, &Request->Description, SubCommand)
            : Request->Operation == BcfgTypeModh ? Number(At + 2, &Value)
                                                 : Text(At + 2, &Request->FileName, SubCommand);
        if (!Ok) {
          return SHELL_INVALID_PARAMETER;
        }
        // Value holds a handle number only for modh; for the others HandleNumber keeps its value.
        if (Request->Operation == BcfgTypeModh) {
          Request->HandleNumber = Value;
        }
        At += 2;
      } else {
        BcfgPrint(STR_GEN_PARAM_INV, kName, SubCommand);
        return SHELL_INVALID_PARAMETER;
      }
    }
    return SHELL_SUCCESS;
  }
};

// The line's quotes are gone when the command runs, but a word that holds a blank was quoted:
// -opt followed by the index and one such word gives that word as data, never a hot key.
const CHAR16 *QuotedOptionData() {
  // Works on the shell's raw argument list, where the value of -opt is still separate words. The
  // result points into that list and must not be freed.
  CHAR16 *const *Argv = gEfiShellParametersProtocol->Argv;
  UINTN Argc = gEfiShellParametersProtocol->Argc;
  for (UINTN At = 1; Argv != nullptr && At < Argc; At++) {
    if (!IsWord(Argv[At], u"-opt")) {
      continue;
    }
    // Two words must follow: the index and the data. For -opt 1 "a b" the data is "a b"; for -opt
    // 1 ab there is no blank, so the word does not count as quoted.
    if (At + 2 >= Argc || StrStr(Argv[At + 2], u" ") == nullptr) {
      return nullptr;
    }
    // The value ends at the next word of the table.
    BOOLEAN Alone = At + 3 == Argc || IsWord(Argv[At + 3], u"-v") || IsWord(Argv[At + 3], u"-opt");
    // With another word behind it, as in -opt 1 "a b" c, the quoted word is not the whole of the
    // data, and null is returned.
    return Alone ? Argv[At + 2] : nullptr;
  }
  return nullptr;
}

// One bad option does not stop the listing: it is reported and counted, the rest are still shown,
// and the command fails at the end.
SHELL_STATUS Dump(const BCFG_REQUEST *Request, UINTN OrderCount, BOOLEAN Verbose) {
  if (OrderCount == 0) {
    BcfgPrint(STR_BCFG_NONE);
    return SHELL_SUCCESS;
  }
  UINTN Errors = 0;
  for (UINTN Position = 0; Position < OrderCount; Position++) {
    CHAR16 Name[BM_OPTION_NAME_LENGTH];
    // The order holds numbers only; the variable name is made from the list's type and the number,
    // such as Boot0003 for 3 in the boot list.
    BmLoadOptionVariableName(Name, BcfgOptionType(Request), Request->OrderList[Position]);
    UINT8 *Data = nullptr;
    UINTN Size = 0;
    if (EFI_ERROR(BcfgReadVariable(Name, &Data, &Size))) {
      BcfgPrint(STR_BCFG_READ_FAIL, kName, Name);
      Errors++;
      continue;
    }
    // An operating system may have written the option: nothing is read past what the variable
    // holds, whatever its lengths claim.
    UINTN DescriptionSize = 0;
    UINTN HeadSize = 0;
    // The size test comes first, so that the header and at least one character of description are
    // there before the lengths are looked at.
    if (Size <= EFI_LOAD_OPTION_HEADER_SIZE + 1 ||
        !BmLoadOptionHeadSize(Data, Size, &DescriptionSize, &HeadSize)) {
      BcfgPrint(STR_BCFG_VAR_CORRUPT, kName, Name);
      FreePool(Data);
      Errors++;
      continue;
    }
    CHAR16 *PathText = nullptr;
    BM_LOAD_OPTION_VIEW View;
    // If the option does not parse, PathText stays null and the line is printed without a path.
    if (!EFI_ERROR(BmParseLoadOption(Data, Size, &View))) {
      PathText =
          ConvertDevicePathToText((const EFI_DEVICE_PATH_PROTOCOL *)View.FilePath, TRUE, FALSE);
    }
    BcfgPrint(STR_BCFG_LOAD_OPTIONS, Position, Name,
              (const CHAR16 *)(Data + EFI_LOAD_OPTION_HEADER_SIZE), PathText,
              (UINTN)(HeadSize < Size ? u'Y' : u'N'));
    // Bytes beyond HeadSize are the option's own data: with a size of 120 and a head of 100 the
    // line shows Y, and -v dumps 20 bytes.
    if (Verbose && HeadSize < Size) {
      PrintHexDump(2, 0, Size - HeadSize, Data + HeadSize);
    }
    if (PathText != nullptr) {
      FreePool(PathText);
    }
    // Freed only now, because the description is printed from inside this buffer.
    FreePool(Data);
  }
  return Errors != 0 ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
}

// Works in steps: build the device path, find a free option number, write the option variable,
// then write the order that lists it. Path belongs to this function once it is built and is freed
// on each way out.
SHELL_STATUS Add(const BCFG_REQUEST *Request, UINTN OrderCount) {
  const CHAR16 *Description = Request->Description != nullptr ? Request->Description : u"";
  // Handle number 0 and a missing file name are refused before anything is allocated or written.
  if ((Request->Operation == BcfgTypeAddh && Request->HandleNumber == 0) ||
      (Request->Operation != BcfgTypeAddh && Request->FileName == nullptr)) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  SHELL_STATUS Status =
      Request->Operation == BcfgTypeAddh
          ? BcfgHandlePath(Request, FALSE, &Path)
          : BcfgFilePath(Request->FileName, Request->Operation == BcfgTypeAddp, &Path);
  if (Status != SHELL_SUCCESS) {
    return Status;
  }

  // The lowest number that no order entry, "BootNext" or existing option variable holds: an
  // option that the order does not list is still someone's and is not overwritten.
  auto *Used = (UINT8 *)AllocateZeroedPool(BM_OPTION_BITMAP_SIZE);
  if (Used == nullptr) {
    FreePool(Path);
    return SHELL_OUT_OF_RESOURCES;
  }
  // Starts one above the last allowed number, which stands for "none found". A failed marking
  // leaves it so, and no number is then taken from an incomplete bitmap.
  UINTN Number = kLastNewOptionNumber + 1;
  if (!EFI_ERROR(
          BmMarkUsedOptionNumbers(BcfgOptionType(Request), Request->OrderList, OrderCount, Used))) {
    for (UINTN Candidate = 0; Candidate <= kLastNewOptionNumber; Candidate++) {
      // One bit per number: 10 is bit 2 of byte 1.
      if ((Used[Candidate / 8] & (1u << (Candidate % 8))) == 0) {
        Number = Candidate;
        break;
      }
    }
  }
  FreePool(Used);
  if (Number > kLastNewOptionNumber) {
    BcfgPrint(STR_BCFG_TARGET_NOT_FOUND, kName);
    FreePool(Path);
    return SHELL_INVALID_PARAMETER;
  }
  BcfgPrint(STR_BCFG_TARGET, Number);

  CHAR16 Name[BM_OPTION_NAME_LENGTH];
  BmLoadOptionVariableName(Name, BcfgOptionType(Request), Number);
  BM_LOAD_OPTION Option;
  EFI_STATUS Written = BootManagerInitLoadOption(&Option, Number, BcfgOptionType(Request),
                                                 LOAD_OPTION_ACTIVE, Description, Path, nullptr, 0);
  FreePool(Path);
  // Option may be freed only after it was initialised, but then whether or not the write
  // succeeded.
  if (!EFI_ERROR(Written)) {
    Written = BootManagerLoadOptionToVariable(&Option);
    (VOID) BootManagerFreeLoadOption(&Option);
  }
  if (EFI_ERROR(Written)) {
    BcfgPrint(STR_BCFG_SET_VAR_FAILED, kName, Name);
    return SHELL_INVALID_PARAMETER;
  }

  // A position beyond the end means append: with 3 entries, 9 becomes 3.
  UINTN Position = MIN((UINTN)Request->FirstNumber, OrderCount);
  auto *NewOrder = (UINT16 *)AllocateZeroedPool((OrderCount + 1) * sizeof(UINT16));
  EFI_STATUS OrderStatus = EFI_OUT_OF_RESOURCES;
  if (NewOrder != nullptr) {
    // The old order is copied around a gap of one entry: {1, 2, 3} with number 4 at position 1
    // becomes {1, 4, 2, 3}.
    if (Position != 0) {
      CopyMem(NewOrder, Request->OrderList, Position * sizeof(UINT16));
    }
    NewOrder[Position] = (UINT16)Number;
    if (OrderCount > Position) {
      CopyMem(NewOrder + Position + 1, Request->OrderList + Position,
              (OrderCount - Position) * sizeof(UINT16));
    }
    OrderStatus =
        BcfgWriteVariable(BcfgOrderName(Request), (OrderCount + 1) * sizeof(UINT16), NewOrder);
    FreePool(NewOrder);
  }
  if (EFI_ERROR(OrderStatus)) {
    // No order lists the new option: take it away again rather than leave an orphan.
    (VOID) BcfgWriteVariable(Name, 0, nullptr);
    if (NewOrder == nullptr) {
      return SHELL_OUT_OF_RESOURCES;
    }
    BcfgPrint(STR_BCFG_WRITE_FAIL, kName, BcfgOrderName(Request));
    return SHELL_INVALID_PARAMETER;
  }
  (VOID) ConsolePrint(u"bcfg: Add %s as %x\n", Name, Position);
  return SHELL_SUCCESS;
}

// Index has checked FirstNumber against the order, so the order has at least one entry here and
// the lookup is in range.
SHELL_STATUS Remove(const BCFG_REQUEST *Request, UINTN OrderCount) {
  CHAR16 Name[BM_OPTION_NAME_LENGTH];
  BmLoadOptionVariableName(Name, BcfgOptionType(Request), Request->OrderList[Request->FirstNumber]);
  auto *NewOrder = (UINT16 *)AllocateZeroedPool(OrderCount * sizeof(UINT16));
  if (NewOrder == nullptr) {
    BcfgPrint(STR_BCFG_WRITE_FAIL, kName, BcfgOrderName(Request));
    return SHELL_INVALID_PARAMETER;
  }
  // Every entry of the option's number goes: one listed twice would be left naming nothing.
  UINT16 Number = Request->OrderList[Request->FirstNumber];
  UINTN Kept = 0;
  for (UINTN Position = 0; Position < OrderCount; Position++) {
    // With the order {3, 1, 3, 2} and position 0, both entries of 3 go and {1, 2} is kept.
    if (Request->OrderList[Position] != Number) {
      NewOrder[Kept++] = Request->OrderList[Position];
    }
  }
  // The order first: when it cannot change, the option stays with it; when the option cannot
  // go, the order gets it back. Neither an orphan nor a dangling entry is left.
  EFI_STATUS Status = BcfgWriteVariable(BcfgOrderName(Request), Kept * sizeof(UINT16), NewOrder);
  // Request->OrderList is still the order as first read, which is what the restore below writes
  // back.
  FreePool(NewOrder);
  if (EFI_ERROR(Status)) {
    BcfgPrint(STR_BCFG_WRITE_FAIL, kName, BcfgOrderName(Request));
    return SHELL_INVALID_PARAMETER;
  }
  // Size 0 deletes the variable.
  Status = BcfgWriteVariable(Name, 0, nullptr);
  // An entry whose option is already gone is simply dropped.
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    (VOID)
        BcfgWriteVariable(BcfgOrderName(Request), OrderCount * sizeof(UINT16), Request->OrderList);
    BcfgPrint(STR_BCFG_WRITE_FAIL, kName, Name);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// SecondNumber is the place the entry has in the finished order. With {5, 6, 7, 8}, "mv 0 2" gives
// {6, 7, 5, 8} and "mv 3 0" gives {8, 5, 6, 7}.
SHELL_STATUS Move(const BCFG_REQUEST *Request, UINTN OrderCount) {
  auto *NewOrder = (UINT16 *)AllocatePoolCopy(OrderCount * sizeof(UINT16), Request->OrderList);
  if (NewOrder == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  UINT16 Moved = NewOrder[Request->FirstNumber];
  // Closes the gap: {5, 6, 7, 8} without position 0 becomes {6, 7, 8, 8}, the last entry being
  // spare. The ranges overlap, which CopyMem handles.
  CopyMem(NewOrder + Request->FirstNumber, NewOrder + Request->FirstNumber + 1,
          (OrderCount - Request->FirstNumber - 1) * sizeof(UINT16));
  // Opens a gap at the target by shifting the later entries up by one; the spare last entry is the
  // one overwritten.
  CopyMem(NewOrder + Request->SecondNumber + 1, NewOrder + Request->SecondNumber,
          (OrderCount - Request->SecondNumber - 1) * sizeof(UINT16));
  NewOrder[Request->SecondNumber] = Moved;
  EFI_STATUS Status =
      BcfgWriteVariable(BcfgOrderName(Request), OrderCount * sizeof(UINT16), NewOrder);
  FreePool(NewOrder);
  if (EFI_ERROR(Status)) {
    BcfgPrint(STR_BCFG_WRITE_FAIL, kName, BcfgOrderName(Request));
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// Checks go from the words to the list name to the stored order, and only then are the
// sub-commands read, since their positions are tested against that order. What is allocated into
// Request is left for CmdBcfg to free, on errors too.
SHELL_STATUS Run(BCFG_REQUEST *Request, const PARSED_OPTION_LIST *Package) {
  UINTN Count = ShellOptionPositionalCount(Package);
  BOOLEAN WithOpt = ShellOptionIsPresent(Package, u"-opt");
  BOOLEAN MissingOptValue = FALSE;
  if (WithOpt) {
    // Stays the operation unless a sub-command word sets another one.
    Request->Operation = BcfgTypeOpt;
    Request->OptionText = ShellOptionValue(Package, u"-opt");
    Request->QuotedData = QuotedOptionData();
    if (Request->OptionText == nullptr) {
      BcfgPrint(STR_GEN_NO_VALUE, kName, u"-opt");
      // Only noted here, so that too few words or a wrong list name is reported as well before the
      // command gives up.
      MissingOptValue = TRUE;
    }
  }
  // With -opt the command and the list are enough; otherwise a sub-command is needed too.
  if (Count < (WithOpt ? 2u : 3u)) {
    BcfgPrint(STR_GEN_TOO_FEW, kName);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *List = ShellOptionPositional(Package, 1);
  if (IsWord(List, u"driver")) {
    // Has to be set before the order is read, as the option type is asked of Request.
    Request->ListKind = BcfgTargetDriverOrder;
  } else if (IsWord(List, u"boot")) {
    Request->ListKind = BcfgTargetBootOrder;
  } else {
    BcfgPrint(STR_BCFG_NO_TYPE, kName);
    return SHELL_INVALID_PARAMETER;
  }
  if (MissingOptValue) {
    return SHELL_INVALID_PARAMETER;
  }

  // A failed read is not an empty order: used as one, add would write an order of one entry
  // over the real one.
  UINTN OrderCount = 0;
  EFI_STATUS Status = BmReadOrder(BcfgOptionType(Request), &Request->OrderList, &OrderCount);
  if (Status == EFI_OUT_OF_RESOURCES) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // A missing order variable counts as an empty order, so that add can create the first entry.
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    BcfgPrint(STR_BCFG_READ_FAIL, kName, BcfgOrderName(Request));
    return SHELL_INVALID_PARAMETER;
  }

  Parser Words = {Package, Count, Request, OrderCount};
  SHELL_STATUS Result = Words.SubCommands();
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  switch (Request->Operation) {
    case BcfgTypeDump:
      return Dump(Request, OrderCount, ShellOptionIsPresent(Package, u"-v"));
    case BcfgTypeAdd:
    case BcfgTypeAddp:
    case BcfgTypeAddh:
      return Add(Request, OrderCount);
    case BcfgTypeRm:
      return Remove(Request, OrderCount);
    case BcfgTypeMv:
      return Move(Request, OrderCount);
    case BcfgTypeOpt:
      return BcfgOptionData(Request, OrderCount);
    case BcfgTypeMod:
    case BcfgTypeModf:
    case BcfgTypeModp:
    case BcfgTypeModh:
      return BcfgModifyOption(Request, OrderCount);
    default:
      return SHELL_INVALID_PARAMETER;
  }
}

}  // namespace

// Owns all that the command allocates: the parsed words and the texts and order in Request. Run
// can therefore return at any point without freeing them.
SHELL_STATUS EFIAPI CmdBcfg(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellLibraryInit();
  ASSERT_EFI_ERROR(Status);
  Status = ShellCommandLocateCollation();
  ASSERT_EFI_ERROR(Status);

  PARSED_OPTION_LIST *Package = nullptr;
  CHAR16 *ProblemParam = nullptr;
  Status = ShellOptionParse(kParamList, &Package, &ProblemParam, TRUE);
  if (EFI_ERROR(Status)) {
    // This status comes with the word that the parser could not accept, which is printed and has
    // to be freed here.
    if (Status == EFI_VOLUME_CORRUPTED && ProblemParam != nullptr) {
      BcfgPrint(STR_GEN_PROBLEM, kName, ProblemParam);
      FreePool(ProblemParam);
      return SHELL_INVALID_PARAMETER;
    }
    ASSERT(FALSE);
    // Nothing was done: that is no success.
    return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
  }
  // The Max values stand for "not chosen yet", and Run refuses an operation left that way. The
  // null pointers matter as well: Text takes a non-null field for one already set, and the cleanup
  // below frees only what is not null.
  BCFG_REQUEST Request = {BcfgTargetMax, BcfgTypeMax, 0,       0,       0,
                          nullptr,       nullptr,     nullptr, nullptr, nullptr};
  SHELL_STATUS Result = Run(&Request, Package);
  if (Request.FileName != nullptr) {
    FreePool(Request.FileName);
  }
  if (Request.Description != nullptr) {
    FreePool(Request.Description);
  }
  if (Request.OrderList != nullptr) {
    FreePool(Request.OrderList);
  }
  // OptionText and QuotedData are not freed on their own: the first was obtained from Package, the
  // second points into the shell's arguments. Package must therefore outlive Run.
  ShellOptionListFree(Package);
  return Result;
}
