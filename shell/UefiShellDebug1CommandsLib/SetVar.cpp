// setvar: shows one UEFI variable, or writes it from typed data items ("=0x..", "=H..", "=S..",
// "=L..", "=P.." or "=--..", hexadecimal bytes or text).
#include "Guid/GlobalVariable.h"
#include "Protocol/DevicePathFromText.h"
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/VariableGuidOption.h"
#include "shell/lib/ShellNumberText.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Shows a variable when only a name is given, and writes it when data items follow. RunSetvar
// settles the name and GUID and picks ShowVariable or WriteVariable. Writing goes over the items
// twice: ParseSetvarDataItem is first called without a buffer to check the items and add up their
// sizes, then again to put the bytes one after another into a single buffer for SetVariable. An
// invalid item therefore stops the command before anything is stored.
constexpr const CHAR16 *kCommand = u"setvar";

constexpr OPTION_TABLE_ENTRY kOptions[] = {{u"-guid", OptionValue},
                                           {u"-bs", OptionFlag},
                                           {u"-rt", OptionFlag},
                                           {u"-nv", OptionFlag},
                                           {nullptr, OptionEnd}};

// Located at the first device-path item and kept.
constinit EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *mPathFromText = nullptr;

// Zero characters count as all hex, so "=H" and "=" alone are valid items of no bytes.
BOOLEAN AllHex(const CHAR16 *Text, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (!IsHexDigitChar(Text[Index])) {
      return FALSE;
    }
  }
  return TRUE;
}

// Takes only characters that passed IsHexDigitChar. Setting bit 0x20 folds the case: 'A' is 0x41,
// becomes 0x61 and gives 10.
UINT8 HexValue(CHAR16 Char) {
  return (UINT8)(Char <= u'9' ? Char - u'0' : (Char | 0x20) - u'a' + 10);
}

// Writes the bytes of Length hex digits in written order.
VOID HexBytes(const CHAR16 *Text, UINTN Length, UINT8 *Out) {
  // Length must be even for every digit to count: "1A2B" gives 0x1A, 0x2B.
  for (UINTN Index = 0; Index < Length / 2; Index++) {
    Out[Index] = (UINT8)(HexValue(Text[2 * Index]) << 4 | HexValue(Text[2 * Index + 1]));
  }
}

// Gives in *Size what the item needs; with Buffer room of *Size bytes writes it.
[[nodiscard]] EFI_STATUS ParseSetvarDataItem(const CHAR16 *Item, UINT8 *Buffer, UINTN *Size) {
  // Without a buffer the incoming *Size is ignored and the room is 0, so an item with bytes ends
  // in EFI_BUFFER_TOO_SMALL and an empty one in EFI_SUCCESS.
  UINTN Room = Buffer == nullptr ? 0 : *Size;
  UINTN Length = StrLen(Item);
  UINTN Needed = 0;
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  enum class ITEM { Integer, Bytes, Ascii, Wide, DevicePath, Text } Kind;
  const CHAR16 *Body = Item;

  if (Length >= 2 && Item[0] == u'0' && (Item[1] == u'x' || Item[1] == u'X')) {
    Body = Item + 2;
    UINTN Digits = Length - 2;
    // Sixteen digits are what the 64-bit Value below can hold.
    if (Digits > 16 || !AllHex(Body, Digits)) {
      return EFI_INVALID_PARAMETER;
    }
    Kind = ITEM::Integer;
    // The digits typed, not the value, choose the width: 0x1 takes one byte, 0x0001 two and
    // 0x00001 four.
    Needed = Digits == 0 ? 0 : Digits <= 2 ? 1 : Digits <= 4 ? 2 : Digits <= 8 ? 4 : 8;
  } else if (Item[0] == u'H') {
    Body = Item + 1;
    if ((Length - 1) % 2 != 0 || !AllHex(Body, Length - 1)) {
      return EFI_INVALID_PARAMETER;
    }
    Kind = ITEM::Bytes;
    Needed = (Length - 1) / 2;
  } else if (Item[0] == u'S') {
    Body = Item + 1;
    Kind = ITEM::Ascii;
    Needed = Length - 1;
  } else if (Item[0] == u'L') {
    Body = Item + 1;
    Kind = ITEM::Wide;
    Needed = (Length - 1) * sizeof(CHAR16);
  } else if (Item[0] == u'P' || (Item[0] == u'-' && Item[1] == u'-')) {
    Body = Item + (Item[0] == u'P' ? 1 : 2);
    if (mPathFromText == nullptr &&
        EFI_ERROR(gBS->LocateProtocol(&gEfiDevicePathFromTextProtocolGuid, nullptr,
                                      (VOID **)&mPathFromText))) {
      // Keeps the pointer null after a failed search, so the next device-path item searches again.
      mPathFromText = nullptr;
    }
    Path = mPathFromText == nullptr ? nullptr : mPathFromText->ConvertTextToDevicePath(Body);
    if (Path == nullptr) {
      Debug1Say(STR_SETVAR_ERROR_DPFT, kCommand);
      return EFI_INVALID_PARAMETER;
    }
    Kind = ITEM::DevicePath;
    Needed = GetDevicePathSize(Path);
  } else if (Length % 2 == 0 && AllHex(Item, Length)) {
    // None of the prefix letters is a hex digit, so they cannot clash with this form. "ABCD" gives
    // the bytes 0xAB 0xCD, but "ABC" has an odd length and is stored as three characters.
    Kind = ITEM::Bytes;
    Needed = Length / 2;
  } else {
    Kind = ITEM::Text;
    Needed = Length;
  }

  *Size = Needed;
  if (Room < Needed) {
    // The sizing call ends here; the writing call converts the text afresh, so this path must be
    // freed now.
    if (Path != nullptr) {
      Debug1FreePool(Path);
    }
    return EFI_BUFFER_TOO_SMALL;
  }
  // A null Buffer gets this far only when Needed is 0.
  switch (Kind) {
    case ITEM::Integer: {
      UINT64 Value = 0;
      for (const CHAR16 *Digit = Body; *Digit != u'\0'; Digit++) {
        Value = Value << 4 | HexValue(*Digit);
      }
      // Little-endian on every build.
      for (UINTN Index = 0; Index < Needed; Index++) {
        // The low byte goes first: 0x123 takes two bytes, 0x23 then 0x01.
        Buffer[Index] = (UINT8)(Value >> (8 * Index));
      }
      break;
    }
    case ITEM::Bytes:
      HexBytes(Body, 2 * Needed, Buffer);
      break;
    case ITEM::Ascii:
    case ITEM::Text:
      for (UINTN Index = 0; Index < Needed; Index++) {
        Buffer[Index] = (UINT8)Body[Index];
      }
      break;
    case ITEM::Wide:
      CopyMem(Buffer, Body, Needed);
      break;
    case ITEM::DevicePath:
      CopyMem(Buffer, Path, Needed);
      Debug1FreePool(Path);
      break;
  }
  return EFI_SUCCESS;
}

SHELL_STATUS ShowVariable(const CHAR16 *Name, const EFI_GUID *Guid) {
  UINTN Size = 0;
  // With Size 0, a variable that holds data answers EFI_BUFFER_TOO_SMALL and sets Size for the
  // second call.
  EFI_STATUS Status = gRT->GetVariable(Name, Guid, nullptr, &Size, nullptr);
  UINT8 *Data = nullptr;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Data = (UINT8 *)AllocateZeroedPool(Size);
    Status =
        Data == nullptr ? EFI_OUT_OF_RESOURCES : gRT->GetVariable(Name, Guid, nullptr, &Size, Data);
  }
  if (EFI_ERROR(Status)) {
    Debug1FreePool(Data);
    Debug1Say(STR_SETVAR_ERROR_GET, kCommand, Guid, Name);
    return SHELL_ACCESS_DENIED;
  }
  Debug1Say(STR_SETVAR_PRINT, Guid, Name, (int)Size);
  for (UINTN Index = 0; Index < Size; Index++) {
    (VOID) ShellPrintFormatted(-1, -1, u"%02x ", (int)Data[Index]);
  }
  (VOID) ShellPrintFormatted(-1, -1, u"\r\n");
  Debug1FreePool(Data);
  return SHELL_SUCCESS;
}

// The data items: every positional word after the name.
SHELL_STATUS WriteVariable(const PARSED_OPTION_LIST *Package, const CHAR16 *Name,
                           const EFI_GUID *Guid) {
  UINT32 Attributes = 0;
  UINTN Existing = 0;
  // EFI_BUFFER_TOO_SMALL means the variable exists; its attributes are then kept and -bs, -rt and
  // -nv are not looked at.
  if (gRT->GetVariable(Name, Guid, &Attributes, &Existing, nullptr) != EFI_BUFFER_TOO_SMALL) {
    Attributes = 0;
    if (ShellOptionIsPresent(Package, u"-bs")) {
      Attributes |= EFI_VARIABLE_BOOTSERVICE_ACCESS;
    }
    if (ShellOptionIsPresent(Package, u"-rt")) {
      // UEFI allows runtime access only together with boot-service access.
      Attributes |= EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    }
    if (ShellOptionIsPresent(Package, u"-nv")) {
      Attributes |= EFI_VARIABLE_NON_VOLATILE;
    }
  }
  UINTN Total = 0;
  for (UINTN Position = 2;; Position++) {
    const CHAR16 *Word = ShellOptionPositional(Package, Position);
    if (Word == nullptr) {
      break;
    }
    UINTN Size = 0;
    if (Word[0] != u'=') {
      Debug1Say(STR_GEN_PARAM_INV, kCommand, Word);
    } else if (EFI_STATUS Status = ParseSetvarDataItem(Word + 1, nullptr, &Size);
               Status == EFI_BUFFER_TOO_SMALL || Status == EFI_SUCCESS) {
      // An item of no bytes answers EFI_SUCCESS, so both results count as valid.
      Total += Size;
      continue;
    } else if (Status == EFI_INVALID_PARAMETER) {
      Debug1Say(STR_GEN_PARAM_INV, kCommand, Word + 1);
    }
    Debug1Say(STR_SETVAR_ERROR_SET, kCommand, Guid, Name);
    return SHELL_ACCESS_DENIED;
  }
  // A total of 0 still allocates one byte, so null means only a lack of memory. SetVariable with a
  // size of 0 deletes the variable.
  auto *Data = (UINT8 *)AllocateZeroedPool(Total == 0 ? 1 : Total);
  EFI_STATUS Status = Data == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  for (UINTN Position = 2, Offset = 0; !EFI_ERROR(Status); Position++) {
    const CHAR16 *Word = ShellOptionPositional(Package, Position);
    if (Word == nullptr) {
      break;
    }
    // Size goes in as the room left and comes back as the bytes used. For "=0x1234 =SAB" Total is
    // 4: the first item writes 0x34 0x12, then Offset 2 leaves room for 0x41 0x42.
    UINTN Size = Total - Offset;
    Status = ParseSetvarDataItem(Word + 1, Data + Offset, &Size);
    Offset += Size;
  }
  if (!EFI_ERROR(Status)) {
    Status = gRT->SetVariable(Name, Guid, Attributes, Total, Data);
  }
  Debug1FreePool(Data);
  if (EFI_ERROR(Status)) {
    Debug1Say(STR_SETVAR_ERROR_SET, kCommand, Guid, Name);
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunSetvar(const PARSED_OPTION_LIST *Package) {
  if (const CHAR16 *Duplicate = Debug1DuplicateOption(Package); Duplicate != nullptr) {
    Debug1Say(STR_GEN_DUPLICATE, kCommand, Duplicate);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Name = ShellOptionPositional(Package, 1);
  if (Name == nullptr) {
    Debug1Say(STR_GEN_TOO_FEW, kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  // The namespace used unless Debug1GuidOption puts another one here.
  EFI_GUID Guid = gEfiGlobalVariableGuid;
  if (!Debug1GuidOption(Package, kCommand, &Guid)) {
    return SHELL_INVALID_PARAMETER;
  }
  if (ShellOptionPositional(Package, 2) == nullptr) {
    return ShowVariable(Name, &Guid);
  }
  return WriteVariable(Package, Name, &Guid);
}

}  // namespace

SHELL_STATUS EFIAPI CmdSetvar(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Debug1CommandStart(kCommand, kOptions, TRUE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  // Success and failure both come back here, so the package is freed in one place.
  Result = RunSetvar(Package);
  ShellOptionListFree(Package);
  return Result;
}
