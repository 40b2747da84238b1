// bcfg -opt: new optional data for an option, from quoted text or a file, or a hot key that
// starts a boot option.
#include "Guid/GlobalVariable.h"
#include "Protocol/SimpleFileSystem.h"
#include "UefiShellBcfgCommandLibStrings.h"
#include "shell/UefiShellBcfgCommandLib/BcfgRequest.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellNumberText.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

constexpr CHAR16 kName[] = u"bcfg";
// "Key" and four digits, with the NUL.
constexpr UINTN kKeyNameLength = 8;

const CHAR16 *SkipBlanks(const CHAR16 *Text) {
  while (*Text == u' ') {
    Text++;
  }
  return Text;
}

// The next word: past the first space and the blanks after it; NULL when there is no space.
const CHAR16 *NextWord(const CHAR16 *Text) {
  const CHAR16 *Space = StrStr(Text, u" ");
  return Space != nullptr ? SkipBlanks(Space) : nullptr;
}

// Longer words are no number of 32 bits in any form.
constexpr UINTN kNumberWordLength = 24;

// The number in the word at Text, of at most Maximum; with NeedSpace a space must follow it.
// The word is converted on its own: read in place up to the space, a lone "0" before it would
// count as an empty "0x" prefix and fail.
BOOLEAN ReadNumber(const CHAR16 *Text, BOOLEAN ForceHex, UINT64 Maximum, BOOLEAN NeedSpace,
                   UINT64 *Value) {
  CHAR16 Word[kNumberWordLength + 1];
  UINTN Length = 0;
  while (Text[Length] != 0 && Text[Length] != u' ') {
    if (Length == kNumberWordLength) {
      return FALSE;
    }
    Word[Length] = Text[Length];
    Length++;
  }
  Word[Length] = 0;
  if (EFI_ERROR(ShellTextToUint64(Word, Value, ForceHex, FALSE)) || *Value > Maximum) {
    return FALSE;
  }
  return !NeedSpace || Text[Length] == u' ';
}

SHELL_STATUS HotKey(const BCFG_REQUEST *Request, UINT16 OptionIndex, const CHAR16 *Walker) {
  UINT64 KeyData = 0;
  // A hot key with no keys would never start its option.
  if (!ReadNumber(Walker, FALSE, 0xFFFFFFFF, TRUE, &KeyData) ||
      (KeyData >> EFI_KEY_OPTION_INPUT_KEY_COUNT_SHIFT) == 0) {
    BcfgPrint(STR_GEN_PARAM_INV, kName, Walker);
    return SHELL_INVALID_PARAMETER;
  }
  UINTN Keys = (UINTN)(KeyData >> EFI_KEY_OPTION_INPUT_KEY_COUNT_SHIFT);
  UINTN Size = sizeof(EFI_KEY_OPTION) + Keys * sizeof(EFI_INPUT_KEY);
  auto *KeyOption = (UINT8 *)AllocateZeroedPool(Size);
  if (KeyOption == nullptr) {
    BcfgPrint(STR_GEN_OUT_MEM, kName);
    return SHELL_OUT_OF_RESOURCES;
  }
  EFI_KEY_OPTION Head = {(UINT32)KeyData, 0, Request->OrderList[OptionIndex]};
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (UINTN Index = 0; Index < Keys && Result == SHELL_SUCCESS; Index++) {
    UINT64 ScanCode = 0;
    UINT64 UnicodeChar = 0;
    Walker = NextWord(Walker);
    if (Walker == nullptr || !ReadNumber(Walker, FALSE, 0xFFFF, TRUE, &ScanCode)) {
      BcfgPrint(STR_GEN_PARAM_INV, kName, Walker != nullptr ? Walker : u"");
      Result = SHELL_INVALID_PARAMETER;
      break;
    }
    Walker = NextWord(Walker);
    if (Walker == nullptr || !ReadNumber(Walker, FALSE, 0xFFFF, FALSE, &UnicodeChar)) {
      BcfgPrint(STR_GEN_PARAM_INV, kName, Walker != nullptr ? Walker : u"");
      Result = SHELL_INVALID_PARAMETER;
      break;
    }
    EFI_INPUT_KEY Key = {(UINT16)ScanCode, (CHAR16)UnicodeChar};
    CopyMem(KeyOption + sizeof(EFI_KEY_OPTION) + Index * sizeof(EFI_INPUT_KEY), &Key, sizeof(Key));
  }

  // The key starts the option whose variable it checks: without that variable there is no
  // CRC to record, and a key with a CRC of 0 would never match.
  CHAR16 OptionName[BM_OPTION_NAME_LENGTH];
  BmLoadOptionVariableName(OptionName, LoadOptionTypeBoot, Head.BootOption);
  if (Result == SHELL_SUCCESS) {
    UINT8 *Option = nullptr;
    UINTN OptionSize = 0;
    UINT32 Crc = 0;
    if (EFI_ERROR(BcfgReadVariable(OptionName, &Option, &OptionSize)) ||
        EFI_ERROR(gBS->CalculateCrc32(Option, OptionSize, &Crc))) {
      BcfgPrint(STR_BCFG_READ_FAIL, kName, OptionName);
      Result = SHELL_INVALID_PARAMETER;
    }
    Head.BootOptionCrc = Crc;
    if (Option != nullptr) {
      FreePool(Option);
    }
  }
  CHAR16 KeyName[kKeyNameLength];
  if (Result == SHELL_SUCCESS) {
    Result = SHELL_INVALID_PARAMETER;
    for (UINTN Number = 0; Number <= 0xFFFF; Number++) {
      (VOID) UnicodeBufferPrint(KeyName, sizeof(KeyName), u"Key%04x", Number);
      UINT8 *Existing = nullptr;
      UINTN ExistingSize = 0;
      EFI_STATUS Status = BcfgReadVariable(KeyName, &Existing, &ExistingSize);
      if (Existing != nullptr) {
        FreePool(Existing);
      }
      if (Status == EFI_NOT_FOUND) {
        Result = SHELL_SUCCESS;
        break;
      }
    }
    if (Result != SHELL_SUCCESS) {
      BcfgPrint(STR_BCFG_KEY_OPTIONS_FULL, kName);
    }
  }
  if (Result == SHELL_SUCCESS) {
    CopyMem(KeyOption, &Head, sizeof(Head));
    if (EFI_ERROR(BcfgWriteVariable(KeyName, Size, KeyOption))) {
      BcfgPrint(STR_BCFG_SET_VAR_FAILED, kName, KeyName);
      Result = SHELL_INVALID_PARAMETER;
    }
  }
  FreePool(KeyOption);
  return Result;
}

// The data of a file: its bytes in new pool memory.
SHELL_STATUS FileData(const CHAR16 *FileName, const CHAR16 *OptionName, UINT8 **Data, UINTN *Size) {
  SHELL_FILE_HANDLE File = nullptr;
  UINT64 FileSize = 0;
  if (EFI_ERROR(ShellFileOpenByName(FileName, &File, EFI_FILE_MODE_READ, 0))) {
    BcfgPrint(STR_BCFG_SET_VAR_FAILED, kName, OptionName);
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (EFI_ERROR(ShellFileGetSize(File, &FileSize)) || FileSize > ~(UINTN)0) {
    BcfgPrint(STR_BCFG_SET_VAR_FAILED, kName, OptionName);
    Result = SHELL_INVALID_PARAMETER;
  } else if ((*Data = (UINT8 *)AllocateZeroedPool(FileSize == 0 ? 1 : (UINTN)FileSize)) ==
             nullptr) {
    BcfgPrint(STR_GEN_OUT_MEM, kName);
    Result = SHELL_OUT_OF_RESOURCES;
  } else {
    *Size = (UINTN)FileSize;
    if (EFI_ERROR(ShellFileRead(File, Size, *Data))) {
      BcfgPrint(STR_BCFG_SET_VAR_FAILED, kName, OptionName);
      FreePool(*Data);
      *Data = nullptr;
      Result = SHELL_INVALID_PARAMETER;
    }
  }
  (VOID) ShellFileClose(&File);
  return Result;
}

// The option's head (attributes, lengths, description, path) followed by Data in place of its
// optional data. The head's lengths are checked against the variable before they are used.
SHELL_STATUS ReplaceOptionalData(const CHAR16 *OptionName, const UINT8 *Data, UINTN DataSize) {
  UINT8 *Option = nullptr;
  UINTN OptionSize = 0;
  if (EFI_ERROR(BcfgReadVariable(OptionName, &Option, &OptionSize))) {
    BcfgPrint(STR_BCFG_SET_VAR_FAILED, kName, OptionName);
    return SHELL_INVALID_PARAMETER;
  }
  UINTN DescriptionSize = 0;
  UINTN HeadSize = 0;
  if (!BmLoadOptionHeadSize(Option, OptionSize, &DescriptionSize, &HeadSize)) {
    BcfgPrint(STR_BCFG_VAR_CORRUPT, kName, OptionName);
    FreePool(Option);
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  auto *NewOption = (UINT8 *)AllocatePool(HeadSize + DataSize);
  if (NewOption == nullptr) {
    BcfgPrint(STR_BCFG_SET_VAR_FAILED, kName, OptionName);
    Result = SHELL_INVALID_PARAMETER;
  } else {
    CopyMem(NewOption, Option, HeadSize);
    CopyMem(NewOption + HeadSize, Data, DataSize);
    if (EFI_ERROR(BcfgWriteVariable(OptionName, HeadSize + DataSize, NewOption))) {
      BcfgPrint(STR_BCFG_SET_VAR_FAILED, kName, OptionName);
      Result = SHELL_INVALID_PARAMETER;
    }
    FreePool(NewOption);
  }
  FreePool(Option);
  return Result;
}

}  // namespace

SHELL_STATUS BcfgOptionData(const BCFG_REQUEST *Request, UINTN OrderCount) {
  const CHAR16 *Text = SkipBlanks(Request->OptionText);
  UINT64 Index = 0;
  if (!ReadNumber(Text, TRUE, 0xFFFF, TRUE, &Index) || Index >= OrderCount) {
    BcfgPrint(STR_GEN_PARAM_INV, kName, u"Option Index");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Part = NextWord(Text);
  CHAR16 OptionName[BM_OPTION_NAME_LENGTH];
  BmLoadOptionVariableName(OptionName, BcfgOptionType(Request), Request->OrderList[Index]);

  UINT8 *Data = nullptr;
  UINTN DataSize = 0;
  if (*Part == u'"' || Request->QuotedData != nullptr) {
    // Quotes still in the text enclose the data; a quoted word of the line is the data whole.
    const CHAR16 *First = *Part == u'"' ? nullptr : Request->QuotedData;
    UINTN Characters = First != nullptr ? StrLen(First) : 0;
    if (First == nullptr) {
      const CHAR16 *Close = StrStr(Part + 1, u"\"");
      if (Close == nullptr || Close[1] != 0) {
        BcfgPrint(STR_GEN_PARAM_INV, kName, Part);
        return SHELL_INVALID_PARAMETER;
      }
      First = Part + 1;
      Characters = (UINTN)(Close - Part - 1);
    }
    DataSize = (Characters + 1) * sizeof(CHAR16);
    auto *Copy = (CHAR16 *)AllocateZeroedPool(DataSize);
    if (Copy == nullptr) {
      BcfgPrint(STR_GEN_NO_MEM, kName);
      return SHELL_OUT_OF_RESOURCES;
    }
    CopyMem(Copy, First, Characters * sizeof(CHAR16));
    Data = (UINT8 *)Copy;
  } else if (StrStr(Part, u" ") == nullptr) {
    if (EFI_ERROR(ShellFileIsPresent(Part))) {
      BcfgPrint(STR_GEN_FIND_FAIL, kName, Part);
      return SHELL_INVALID_PARAMETER;
    }
    SHELL_STATUS Status = FileData(Part, OptionName, &Data, &DataSize);
    if (Status != SHELL_SUCCESS) {
      return Status;
    }
  } else {
    if (Request->ListKind != BcfgTargetBootOrder) {
      BcfgPrint(STR_BCFG_NO_HOTKEY_DRIVER, kName);
      return SHELL_INVALID_PARAMETER;
    }
    return HotKey(Request, (UINT16)Index, Part);
  }
  SHELL_STATUS Result = ReplaceOptionalData(OptionName, Data, DataSize);
  FreePool(Data);
  return Result;
}
