// The -guid value and the duplicate-flag test of the variable commands.
#include "shell/UefiShellDebug1CommandsLib/VariableGuidOption.h"

#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "support/base/string/HexBytesText.h"
#include "support/base/string/String.h"

namespace {

// Reads the optional GUID argument and looks for repeated flags in a parsed option list. Both
// functions only read the list, and the name they hand back still belongs to it.
constexpr UINTN kGuidTextLength = 36;

// Only A to Z change: 'G' is 0x47, and setting bit 0x20 gives 0x67, 'g'.
CHAR16 Lower(CHAR16 Char) { return Char >= u'A' && Char <= u'Z' ? (CHAR16)(Char | 0x20) : Char; }

BOOLEAN SameNameNoCase(const CHAR16 *First, const CHAR16 *Second) {
  for (; *First != u'\0' && Lower(*First) == Lower(*Second); First++, Second++) {
  }
  // Both names must have ended, so a name that is only the start of the other does not match.
  return *First == u'\0' && *Second == u'\0';
}

}  // namespace

BOOLEAN Debug1GuidOption(const PARSED_OPTION_LIST *Package, const CHAR16 *CommandName,
                         EFI_GUID *Guid) {
  if (!ShellOptionIsPresent(Package, u"-guid")) {
    return TRUE;
  }
  const CHAR16 *Value = ShellOptionValue(Package, u"-guid");
  if (Value == nullptr) {
    Debug1Say(STR_GEN_NO_VALUE, CommandName, u"-guid");
    return FALSE;
  }
  // Parsing into a local keeps the caller's *Guid unchanged when the text is refused.
  EFI_GUID Parsed;
  if (StrLen(Value) != kGuidTextLength || RETURN_ERROR(StrToGuid(Value, &Parsed))) {
    Debug1Say(STR_GEN_PARAM_INV, CommandName, Value);
    return FALSE;
  }
  *Guid = Parsed;
  return TRUE;
}

const CHAR16 *Debug1DuplicateOption(const PARSED_OPTION_LIST *Package) {
  for (const LIST_LINK *Node = Package->ForwardLink; Node != Package; Node = Node->ForwardLink) {
    const auto *Option = (const PARSED_OPTION *)Node;
    // Entries without a name are words that belong to no option and cannot be duplicates.
    if (Option->Name == nullptr) {
      continue;
    }
    // Starting behind Node compares each pair once and never an option with itself.
    for (const LIST_LINK *Other = Node->ForwardLink; Other != Package; Other = Other->ForwardLink) {
      const auto *Later = (const PARSED_OPTION *)Other;
      // The list holds the latest word first: the one found later was typed first.
      if (Later->Name != nullptr && SameNameNoCase(Option->Name, Later->Name)) {
        return Later->Name;
      }
    }
  }
  return nullptr;
}
