// Checking and inventing editor file names.
#include "shell/UefiShellDebug1CommandsLib/EditorBars/EditorFileName.h"

#include "shell/lib/ShellLib.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

constexpr UINTN kLongestComponent = 255;

BOOLEAN IsRefusedChar(CHAR16 Char) {
  switch (Char) {
    case u'"':
    case u'*':
    case u'/':
    case u'<':
    case u'>':
    case u'?':
    case u'|':
      return TRUE;
    default:
      return Char < 0x20;
  }
}

}  // namespace

BOOLEAN IsValidEditorFileName(const CHAR16 *Name) {
  if (Name == nullptr) {
    return FALSE;
  }
  UINTN ComponentLength = 0;
  for (const CHAR16 *Char = Name; *Char != u'\0'; Char++) {
    if (IsRefusedChar(*Char)) {
      return FALSE;
    }
    ComponentLength = (*Char == u'\\' || *Char == u':') ? 0 : ComponentLength + 1;
  }
  return ComponentLength >= 1 && ComponentLength <= kLongestComponent;
}

CHAR16 *MakeNewFileName(const CHAR16 *Extension) {
  // "NewFile" + ten digits of a 32-bit counter + '.' + the extension + NUL.
  UINTN Size = (7 + 10 + 1 + StrLen(Extension) + 1) * sizeof(CHAR16);
  auto *Name = (CHAR16 *)AllocateZeroedPool(Size);
  if (Name == nullptr) {
    return nullptr;
  }
  UINT32 Counter = 0;
  do {
    (VOID) UnicodeBufferPrint(Name, Size, u"NewFile%u.%s", Counter, Extension);
    EFI_STATUS Presence = ShellFileIsPresent(Name);
    if (Presence == EFI_NOT_FOUND) {
      return Name;
    }
    // A test that cannot answer would answer so for every counter: four billion tries.
    if (Presence != EFI_SUCCESS) {
      break;
    }
    Counter++;
  } while (Counter != 0);
  FreePool(Name);
  return nullptr;
}
