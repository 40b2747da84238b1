// The text editor of string and password questions in the input box, and the password
// dialogue that the browser's password check drives. A password is handed to the browser in
// InputValue.Buffer only: it is never stored as an HII string, and every copy the engine made is
// zeroed before it is freed.
#include "DisplayEngineStrings.h"
#include "drivers/display-engine/FormDisplay.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/String.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Edits text in place in an input box and turns the result into the question's new value in
// gUserInput. ReadStringInput is the shared key loop; it works on a caller's buffer and limits,
// redrawing through DrawField. ReadStringValue wraps it for string questions and also stores the
// text as an HII string. ReadPasswordInput runs it up to three times, for the old password, the
// new one and its confirmation, with PasswordCheck deciding which steps are needed.
struct TextSizes {
  UINTN Min;
  UINTN Max;
};

// Reads the length limits, in characters, straight from the opcode. One too short to hold both
// fields gives {0, 0}, and with a maximum of 0 the editor accepts no typed characters.
TextSizes SizesOf(const DISPLAY_STATEMENT *Statement) {
  const auto *OpCode = (const UINT8 *)Statement->OpCode;
  UINTN Length = Statement->OpCode->Length;
  if (Statement->OpCode->OpCode == EFI_IFR_PASSWORD_OP) {
    if (Length < sizeof(EFI_IFR_PASSWORD)) {
      return {0, 0};
    }
    UINT16 Min;
    UINT16 Max;
    // The two 16-bit limits are copied bytewise, so the code does not depend on their alignment
    // within the opcode.
    CopyMem(&Min, OpCode + offsetof(EFI_IFR_PASSWORD, MinSize), sizeof(Min));
    CopyMem(&Max, OpCode + offsetof(EFI_IFR_PASSWORD, MaxSize), sizeof(Max));
    return {Min, Max};
  }
  if (Length < offsetof(EFI_IFR_STRING, Flags)) {
    return {0, 0};
  }
  return {OpCode[offsetof(EFI_IFR_STRING, MinSize)], OpCode[offsetof(EFI_IFR_STRING, MaxSize)]};
}

// Characters must cover the whole allocation, or part of the text would outlive the buffer. Null
// is accepted because ReadPasswordInput may end before it has allocated the confirmation.
VOID FreeSecret(CHAR16 *Buffer, UINTN Characters) {
  if (Buffer != nullptr) {
    ZeroMem(Buffer, Characters * sizeof(CHAR16));
    FreePool(Buffer);
  }
}

// Redraws the field: the text's tail when it is longer than the field, '*' for a password.
VOID DrawField(const CHAR16 *Text, BOOLEAN Password, UINTN Column, UINTN Row, UINTN FieldWidth,
               UINTN Index, CHAR16 *Shown) {
  UINTN Length = StrLen(Text);
  // With a field of 10 and 14 characters, First is 4 and characters 4 to 13 are shown. Count thus
  // never exceeds FieldWidth, and Shown needs FieldWidth + 1 characters.
  UINTN First = Length > FieldWidth ? Length - FieldWidth : 0;
  UINTN Count = Length - First;
  for (UINTN At = 0; At < Count; At++) {
    Shown[At] = Password ? u'*' : Text[First + At];
  }
  Shown[Count] = 0;
  SetAttribute(ATTR_HIGHLIGHT);
  DrawFormattedAt(FieldWidth, Column, Row, u"");
  DrawTextAt(Column, Row, Shown);
  // The scratch buffer is wiped after each draw, so it holds no text between keys.
  ZeroMem(Shown, (FieldWidth + 1) * sizeof(CHAR16));
  // A cursor left of the visible tail stays at the field's first column: with First 4, Index 12
  // lands on column 8 and Index 2 on column 0.
  UINTN Cursor = Index > First ? Index - First : 0;
  SetCursor(Column + Cursor, Row);
}

}  // namespace

EFI_STATUS ReadStringInput(DISPLAY_MENU_OPTION *MenuOption, const CHAR16 *Prompt, CHAR16 *Text,
                           UINTN TextSize) {
  DISPLAY_STATEMENT *Statement = MenuOption->Statement;
  BOOLEAN Password = Statement->OpCode->OpCode == EFI_IFR_PASSWORD_OP;
  TextSizes Sizes = SizesOf(Statement);
  // The text never outgrows the caller's buffer.
  if (TextSize == 0) {
    return EFI_DEVICE_ERROR;
  }
  // One character of the buffer is kept for the terminator: a TextSize of 21 allows at most 20
  // characters.
  if (Sizes.Max > TextSize - 1) {
    Sizes.Max = TextSize - 1;
  }
  UINTN MaxLen = Sizes.Max + 1;
  UINTN AreaWidth = StatementArea.RightColumn - StatementArea.LeftColumn;
  UINTN Width = GetDisplayWidth(Prompt) / 2;
  // MaxLen counts one cell more than the text and the field is one narrower than Width, so a
  // maximum of 20 gives a field of at least 20 unless the area is too narrow; then DrawField shows
  // the tail.
  Width = MaxLen > Width ? MaxLen : Width;
  if (Width > AreaWidth - 2) {
    Width = AreaWidth - 2;
  }
  UINTN Start = StatementArea.LeftColumn + (AreaWidth - 2 - Width) / 2;
  UINTN Top = StatementArea.TopRow + (StatementArea.BottomRow - 6 - StatementArea.TopRow) / 2;
  UINTN FieldColumn = Start + 2;
  UINTN FieldRow = Top + 2;
  UINTN FieldWidth = Width > 1 ? Width - 1 : 1;

  ShowInputBox(Width, EngineText(STR_EMPTY), Prompt, u" ", EngineText(STR_EMPTY));
  SetAttribute(ATTR_MENU);
  BOOLEAN CursorWasVisible = gST->ConOut->Mode->CursorVisible;
  ShowCursor(TRUE);

  auto *Shown = (CHAR16 *)AllocateZeroedPool((FieldWidth + 1) * sizeof(CHAR16));
  ASSERT(Shown != nullptr);
  if (Shown == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  UINTN Index = StrnLenS(Text, TextSize);
  // A buffer without a terminator gives up its last character for one, so that the StrLen calls in
  // the loop stop inside it.
  Text[Index < TextSize ? Index : TextSize - 1] = 0;
  if (Index > 0) {
    DrawField(Text, Password, FieldColumn, FieldRow, FieldWidth, Index, Shown);
  } else {
    SetCursor(FieldColumn, FieldRow);
  }

  EFI_STATUS Status;
  for (;;) {
    EFI_INPUT_KEY Key;
    WaitForKey(&Key);
    SetAttribute(ATTR_MENU);
    UINTN Length = StrLen(Text);
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      // The minimum is checked only on Enter. A text that is too short ends the input with an
      // error after the message, instead of going back to editing.
      if (Length < Sizes.Min) {
        ShowMessageUntilEnter(EngineText(STR_TOO_FEW_CHARACTERS));
        Status = EFI_DEVICE_ERROR;
      } else {
        Status = EFI_SUCCESS;
      }
      break;
    }
    if (Key.ScanCode == SCAN_ESC) {
      Status = EFI_DEVICE_ERROR;
      break;
    }
    if (Key.ScanCode == SCAN_RIGHT) {
      Index = Index < Length ? Index + 1 : Length;
    } else if (Key.ScanCode == SCAN_LEFT) {
      Index = Index > 0 ? Index - 1 : 0;
    } else if (Key.ScanCode == SCAN_DELETE) {
      if (Index < Length) {
        // Moves the tail and its terminator one place left: in "abcd" with Index 1, three
        // characters move and "acd" remains. The ranges overlap, here and in the two moves below,
        // so CopyMem has to handle that.
        CopyMem(Text + Index, Text + Index + 1, (Length - Index) * sizeof(CHAR16));
      }
    } else if (Key.ScanCode != SCAN_NULL) {
      continue;
    } else if (Key.UnicodeChar == CHAR_BACKSPACE) {
      if (Length > 0 && Index > 0) {
        // The character before the cursor goes, so the tail starts at Index itself and the cursor
        // follows it: "abcd" with Index 2 becomes "acd" with Index 1.
        CopyMem(Text + Index - 1, Text + Index, (Length - Index + 1) * sizeof(CHAR16));
        Index--;
      }
    } else if (Key.UnicodeChar >= u' ') {
      // This limit also protects the buffer, as the tail and its terminator move one place right.
      // With a TextSize of 21, the 20th character puts the terminator into the last slot.
      if (Length < Sizes.Max) {
        CopyMem(Text + Index + 1, Text + Index, (Length - Index + 1) * sizeof(CHAR16));
        Text[Index++] = Key.UnicodeChar;
      }
    } else {
      continue;
    }
    DrawField(Text, Password, FieldColumn, FieldRow, FieldWidth, Index, Shown);
  }
  SetAttribute(ATTR_HIGHLIGHT);
  ShowCursor(CursorWasVisible);
  FreeSecret(Shown, FieldWidth + 1);
  return Status;
}

EFI_STATUS ReadStringValue(DISPLAY_MENU_OPTION *MenuOption) {
  DISPLAY_STATEMENT *Statement = MenuOption->Statement;
  TextSizes Sizes = SizesOf(Statement);
  UINTN BufferLen = Statement->CurrentValue.BufferLen;
  // Room for MaxSize characters, whatever the browser's BufferLen says.
  UINTN Bytes = (Sizes.Max + 1) * sizeof(CHAR16);
  // The extra character leaves a zero terminator after a stored value that fills its buffer. A
  // maximum of 20 needs 42 bytes, but a BufferLen of 60 raises that to 62.
  Bytes = BufferLen + sizeof(CHAR16) > Bytes ? BufferLen + sizeof(CHAR16) : Bytes;
  auto *Text = (CHAR16 *)AllocateZeroedPool(Bytes);
  ASSERT(Text != nullptr);
  if (Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Statement->CurrentValue.Buffer != nullptr) {
    CopyMem(Text, Statement->CurrentValue.Buffer, BufferLen);
  }
  EFI_STATUS Status =
      ReadStringInput(MenuOption, EngineText(STR_TYPE_DATA), Text, Bytes / sizeof(CHAR16));
  if (!EFI_ERROR(Status)) {
    QUESTION_VALUE &Input = gUserInput->InputValue;
    // The new value keeps the size of the current buffer, zero-filled behind the text; only a
    // statement without a length gets one that fits the text.
    UINTN CopyBytes = BufferLen > 0 ? BufferLen : StrSize(Text);
    auto *Copy = (UINT8 *)AllocateZeroedPool(CopyBytes);
    ASSERT(Copy != nullptr);
    if (Copy == nullptr) {
      FreePool(Text);
      return EFI_OUT_OF_RESOURCES;
    }
    UINTN TextBytes = StrSize(Text);
    CopyMem(Copy, Text, TextBytes < CopyBytes ? TextBytes : CopyBytes);
    // The copy passes to gUserInput, while Text remains this function's to free.
    Input.Buffer = Copy;
    Input.BufferLen = (UINT16)CopyBytes;
    Input.Type = Statement->CurrentValue.Type;
    // An identifier already in InputValue is reused before the statement's own one.
    EFI_STRING_ID Id =
        Input.Value.string != 0 ? Input.Value.string : Statement->CurrentValue.Value.string;
    Input.Value.string = HiiSetStringById(gFormData->HiiHandle, Id, Text);
  }
  FreePool(Text);
  return Status;
}

EFI_STATUS ReadPasswordInput(DISPLAY_MENU_OPTION *MenuOption) {
  DISPLAY_STATEMENT *Statement = MenuOption->Statement;
  TextSizes Sizes = SizesOf(Statement);
  UINTN Characters = Sizes.Max + 1;
  CHAR16 *Password = (CHAR16 *)AllocateZeroedPool(Characters * sizeof(CHAR16));
  ASSERT(Password != nullptr);
  if (Password == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Confirmation = nullptr;
  // A statement without a PasswordCheck keeps this status and leaves at the unsupported message,
  // so the later calls need no null test.
  EFI_STATUS Status = EFI_UNSUPPORTED;
  if (Statement->PasswordCheck != nullptr) {
    // The first call passes the still empty buffer to learn the state: success goes straight to
    // the new password, while an error not handled below asks for the old one.
    Status = Statement->PasswordCheck(gFormData, Statement, Password);
  }
  if (Status == EFI_NOT_AVAILABLE_YET) {
    // The browser asks for the password itself.
    FreeSecret(Password, Characters);
    return EFI_SUCCESS;
  }
  if (Status == EFI_UNSUPPORTED) {
    ShowMessageUntilEnter(EngineText(STR_PASSWORD_UNSUPPORTED));
    FreeSecret(Password, Characters);
    return EFI_UNSUPPORTED;
  }
  if (EFI_ERROR(Status)) {
    // A password is set: the old one first.
    Status = ReadStringInput(MenuOption, EngineText(STR_TYPE_PASSWORD), Password, Characters);
    if (!EFI_ERROR(Status)) {
      Status = Statement->PasswordCheck(gFormData, Statement, Password);
      // Only this status brings up the message; other failures of the check return without one.
      if (Status == EFI_NOT_READY) {
        ShowMessageUntilEnter(EngineText(STR_INCORRECT_PASSWORD));
      }
    }
    if (EFI_ERROR(Status)) {
      FreeSecret(Password, Characters);
      return Status;
    }
  }

  // ReadStringInput starts from what the buffer holds, so the old password must be gone before the
  // new one is asked for.
  ZeroMem(Password, Characters * sizeof(CHAR16));
  Status = ReadStringInput(MenuOption, EngineText(STR_TYPE_NEW_PASSWORD), Password, Characters);
  if (!EFI_ERROR(Status)) {
    Confirmation = (CHAR16 *)AllocateZeroedPool(Characters * sizeof(CHAR16));
    ASSERT(Confirmation != nullptr);
    Status = Confirmation == nullptr ? EFI_OUT_OF_RESOURCES
                                     : ReadStringInput(MenuOption, EngineText(STR_CONFIRM_PASSWORD),
                                                       Confirmation, Characters);
  }
  // Once the new password is abandoned, fails or differs from its confirmation, PasswordCheck is
  // called with nullptr instead of a password. Confirmation can still be null here, so the
  // comparison comes only after this test.
  if (EFI_ERROR(Status)) {
    (VOID) Statement->PasswordCheck(gFormData, Statement, nullptr);
  } else if (StrCompare(Password, Confirmation) != 0) {
    (VOID) Statement->PasswordCheck(gFormData, Statement, nullptr);
    ShowMessageUntilEnter(EngineText(STR_PASSWORDS_DIFFER));
    Status = EFI_INVALID_PARAMETER;
  } else {
    QUESTION_VALUE &Input = gUserInput->InputValue;
    UINTN BufferLen = Statement->CurrentValue.BufferLen;
    UINTN Bytes = StrSize(Password);
    // The larger size leaves room for the whole password and zeroes the rest: 8 characters take 18
    // bytes, and a BufferLen of 42 gives a 42-byte buffer.
    auto *Copy = (UINT8 *)AllocateZeroedPool(BufferLen > Bytes ? BufferLen : Bytes);
    ASSERT(Copy != nullptr);
    if (Copy == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      CopyMem(Copy, Password, Bytes);
      Input.Buffer = Copy;
      Input.BufferLen = (UINT16)(BufferLen > 0 ? BufferLen : Bytes);
      Input.Type = Statement->CurrentValue.Type;
    }
  }
  // Both work buffers are wiped on success and failure alike; what remains is the copy in
  // InputValue.
  FreeSecret(Password, Characters);
  FreeSecret(Confirmation, Characters);
  return Status;
}
