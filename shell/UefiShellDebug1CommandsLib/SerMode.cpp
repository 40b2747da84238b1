// sermode: shows the attributes of the serial ports, or sets those of one.
#include "Protocol/SerialIo.h"
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/lib/HandleParsingLib.h"
#include "shell/lib/ShellNumberText.h"
#include "support/base/string/String.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Runs the sermode command in one of two ways, chosen by the number of words. With no word or one,
// Show prints the mode of the serial handles or of the one named. With five, Set has ReadSettings
// turn the words into a SERIAL_SETTINGS and only then looks for the handle, so a rejected word
// leaves the port untouched. Both take the handle list from SerialHandles and must free it, and
// CmdSermode frees the parsed options after either.
constexpr const CHAR16 *kCommand = u"sermode";
// Indexed by EFI_PARITY_TYPE, from DefaultParity at 0 to SpaceParity at 5, so the order must
// follow that enum. Show reads a letter by its value, and ReadSettings turns the index back into
// the type.
constexpr CHAR16 kParityLetters[] = u"DNEOMS";

// Indexed by EFI_STOP_BITS_TYPE, where 1.5 is value 2 and two stop bits is value 3; a larger value
// gives Unknown.
const CHAR16 *StopBitsText(UINT32 StopBits) {
  constexpr const CHAR16 *kTexts[] = {u"Default", u"1", u"1.5", u"2"};
  return StopBits < 4 ? kTexts[StopBits] : u"Unknown";
}

// The serial handles, NULL and 0 without any.
[[nodiscard]] EFI_STATUS SerialHandles(EFI_HANDLE **Handles, UINTN *Count) {
  *Handles = nullptr;
  *Count = 0;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, &gEfiSerialIoProtocolGuid, nullptr, Count, Handles);
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

SHELL_STATUS Show(const CHAR16 *HandleWord) {
  // Stays null when the word is no number, so the loop matches no handle and the command ends with
  // the not-found message.
  EFI_HANDLE Wanted = nullptr;
  if (HandleWord != nullptr) {
    UINT64 Number = 0;
    if (!EFI_ERROR(ShellTextToUint64(HandleWord, &Number, TRUE, FALSE))) {
      Wanted = IndexToHandle((UINTN)Number);
    }
  }
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(SerialHandles(&Handles, &Count)) || Count == 0) {
    Debug1FreePool(Handles);
    Debug1Say(STR_SERMODE_NO_FOUND, kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Shown = FALSE;
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (HandleWord != nullptr && Handles[Index] != Wanted) {
      continue;
    }
    EFI_SERIAL_IO_PROTOCOL *Serial = nullptr;
    if (EFI_ERROR(
            gBS->HandleProtocol(Handles[Index], &gEfiSerialIoProtocolGuid, (VOID **)&Serial))) {
      // A handle that fails is reported and skipped; the rest are still tried, but the command
      // then returns SHELL_NOT_FOUND.
      Debug1Say(STR_SERMODE_NO_FOUND, kCommand);
      Result = SHELL_NOT_FOUND;
      continue;
    }
    const EFI_SERIAL_IO_MODE *Mode = Serial->Mode;
    Debug1Say(STR_SERMODE_DISPLAY, (int)HandleToIndex(Handles[Index]), (int)(UINTN)Handles[Index],
              Mode->BaudRate,
              (int)(Mode->Parity <= SpaceParity ? kParityLetters[Mode->Parity] : u'U'),
              (int)Mode->DataBits, StopBitsText(Mode->StopBits));
    Shown = TRUE;
  }
  Debug1FreePool(Handles);
  // True only when no handle matched the word; a protocol failure has already given its own
  // message and result.
  if (!Shown && Result == SHELL_SUCCESS) {
    Debug1Say(STR_SERMODE_NOT_FOUND, kCommand);
    return SHELL_NOT_FOUND;
  }
  return Result;
}

struct SERIAL_SETTINGS {
  UINT64 BaudRate;
  EFI_PARITY_TYPE Parity;
  UINT8 DataBits;
  EFI_STOP_BITS_TYPE StopBits;
};

BOOLEAN ReadSettings(const PARSED_OPTION_LIST *Package, SERIAL_SETTINGS *Settings) {
  Settings->BaudRate = ShellTextToUintn(ShellOptionPositional(Package, 2));
  const CHAR16 *ParityWord = ShellOptionPositional(Package, 3);
  constexpr CHAR16 kLower[] = u"dneoms";
  BOOLEAN Found = FALSE;
  // Only a one-letter word can match, in either case: "e" or "E" is found at index 2, which is
  // EvenParity, while "even" never enters the loop body.
  for (UINT32 Index = 0; StrLen(ParityWord) == 1 && Index < 6; Index++) {
    if (ParityWord[0] == kLower[Index] || ParityWord[0] == kParityLetters[Index]) {
      Settings->Parity = (EFI_PARITY_TYPE)Index;
      Found = TRUE;
    }
  }
  if (!Found) {
    Debug1Say(STR_GEN_PARAM_INV, kCommand, ParityWord);
    return FALSE;
  }
  // Serial ports carry 5 to 8 data bits (UART character sizes); 4 is none of them.
  const CHAR16 *DataWord = ShellOptionPositional(Package, 4);
  // A word that is no number becomes 0, which the range test below rejects.
  UINTN DataBits = ShellTextIsNumber(DataWord, FALSE) ? ShellTextToUintn(DataWord) : 0;
  if (DataBits < 5 || DataBits > 8) {
    Debug1Say(STR_GEN_PARAM_INV, kCommand, DataWord);
    return FALSE;
  }
  Settings->DataBits = (UINT8)DataBits;
  const CHAR16 *StopWord = ShellOptionPositional(Package, 5);
  // Here 0 is a valid choice, so a word that is no number becomes the largest UINTN instead and
  // falls to the default case.
  UINTN Stop = ShellTextIsNumber(StopWord, FALSE) ? ShellTextToUintn(StopWord) : ~(UINTN)0;
  switch (Stop) {
    case 0:
      Settings->StopBits = DefaultStopBits;
      return TRUE;
    case 1:
      Settings->StopBits = OneStopBit;
      return TRUE;
    case 2:
      Settings->StopBits = TwoStopBits;
      return TRUE;
    // One and a half stop bits is typed as 15, since the word is read as a whole number.
    case 15:
      Settings->StopBits = OneFiveStopBits;
      return TRUE;
    default:
      Debug1Say(STR_GEN_PARAM_INV, kCommand, StopWord);
      return FALSE;
  }
}

SHELL_STATUS Set(const PARSED_OPTION_LIST *Package) {
  SERIAL_SETTINGS Settings = {};
  if (!ReadSettings(Package, &Settings)) {
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 Number = 0;
  EFI_HANDLE Wanted =
      EFI_ERROR(ShellTextToUint64(ShellOptionPositional(Package, 1), &Number, TRUE, FALSE))
          ? nullptr
          : IndexToHandle((UINTN)Number);
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(SerialHandles(&Handles, &Count)) || Count == 0) {
    Debug1FreePool(Handles);
    Debug1Say(STR_SERMODE_NO_FOUND, kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Result = SHELL_INVALID_PARAMETER;
  BOOLEAN Matched = FALSE;
  for (UINTN Index = 0; Index < Count && !Matched; Index++) {
    EFI_SERIAL_IO_PROTOCOL *Serial = nullptr;
    if (Handles[Index] != Wanted ||
        EFI_ERROR(
            gBS->HandleProtocol(Handles[Index], &gEfiSerialIoProtocolGuid, (VOID **)&Serial))) {
      continue;
    }
    Matched = TRUE;
    // Hands the current FIFO depth and timeout back, since SetAttributes takes all the attributes
    // at once and the command changes only the other four.
    EFI_STATUS Status = Serial->SetAttributes(
        Serial, Settings.BaudRate, Serial->Mode->ReceiveFifoDepth, Serial->Mode->Timeout,
        Settings.Parity, Settings.DataBits, Settings.StopBits);
    int Shown = (int)Number;
    if (!EFI_ERROR(Status)) {
      Debug1Say(STR_SERMODE_SET_SUCCESS, Shown);
      Result = SHELL_SUCCESS;
    } else if (Status == EFI_INVALID_PARAMETER) {
      Debug1Say(STR_SERMODE_SET_UNSUPPORTED, kCommand, Shown);
      Result = SHELL_UNSUPPORTED;
    } else if (Status == EFI_DEVICE_ERROR) {
      Debug1Say(STR_SERMODE_SET_DEV_ERROR, kCommand, Shown);
      Result = SHELL_ACCESS_DENIED;
    } else {
      Debug1Say(STR_SERMODE_SET_FAIL, kCommand, Shown);
      Result = SHELL_ACCESS_DENIED;
    }
  }
  Debug1FreePool(Handles);
  if (!Matched) {
    Debug1Say(STR_SERMODE_NOT_FOUND, kCommand);
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdSermode(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Debug1CommandStart(kCommand, gDebug1NoOptions, FALSE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  UINTN Words = ShellOptionPositionalCount(Package);
  // The count includes the command name, so "sermode 7 9600 n 8 1" counts 6 and gives 5 words. The
  // test for 0 keeps the unsigned subtraction from wrapping.
  Words = Words == 0 ? 0 : Words - 1;
  if (Words >= 2 && Words <= 4) {
    Debug1Say(STR_GEN_TOO_FEW, kCommand);
    Result = SHELL_INVALID_PARAMETER;
  } else if (Words > 5) {
    Debug1Say(STR_GEN_TOO_MANY, kCommand);
    Result = SHELL_INVALID_PARAMETER;
  } else if (Words == 5) {
    Result = Set(Package);
  } else {
    Result = Show(ShellOptionPositional(Package, 1));
  }
  ShellOptionListFree(Package);
  return Result;
}
