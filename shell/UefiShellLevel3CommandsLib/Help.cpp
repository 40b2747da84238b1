// help: the command list with one line each, the pages of the commands a name or pattern
// selects, or the characters with a meaning of their own on the command line.
#include "Protocol/ShellDynamicCommand.h"
#include "UefiShellLevel3CommandsLibStrings.h"
#include "shell/UefiShellLevel3CommandsLib/Level3Command.h"
#include "shell/UefiShellLevel3CommandsLib/UefiShellLevel3CommandsLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Collects the names of the registered and the dynamic commands in one sorted NameList, then
// prints help for those the word selects. The function Help first settles the word and the page
// sections, and answers "special" without building the list. Each selected name goes to
// PrintHelpOf, which tries the general help lookup and then the dynamic commands. If no page was
// printed, the word itself is looked up once more before the command reports failure.
constexpr OPTION_TABLE_ENTRY kHelpOptions[] = {
    {u"-usage", OptionFlag}, {u"-section", OptionRest}, {u"-verbose", OptionFlag},
    {u"-v", OptionFlag},     {nullptr, OptionEnd},
};

constexpr CHAR16 kBriefSections[] = u"NAME";
constexpr CHAR16 kUsageSections[] = u"NAME,SYNOPSIS";
// Used when a word is given without an option; -verbose passes NULL instead of a section list.
constexpr CHAR16 kDefaultSections[] = u"NAME,SYNOPSIS,OPTIONS,DESCRIPTION,EXAMPLES";

// Names in collation order; a name goes before the first one that sorts after it.
class NameList {
 public:
  // Frees the array only. The names stay with the command registrations and protocols they came
  // from, which must outlive the list.
  ~NameList() {
    if (Names_ != nullptr) {
      FreePool(Names_);
    }
  }

  BOOLEAN Insert(const CHAR16 *Name) {
    if (Count_ == Capacity_) {
      // Room starts at 64 names and doubles: 64, 128, 256. On failure the old array and count stay
      // in place for the destructor.
      UINTN Grown = Capacity_ == 0 ? 64 : Capacity_ * 2;
      auto *Names = static_cast<const CHAR16 **>(
          ResizePool(Capacity_ * sizeof(Names_[0]), Grown * sizeof(Names_[0]), Names_));
      if (Names == nullptr) {
        return FALSE;
      }
      Names_ = Names;
      Capacity_ = Grown;
    }
    UINTN Place = 0;
    // Passing equal names too puts a duplicate behind the earlier one, so a registered command
    // comes before a dynamic one of the same name.
    while (Place < Count_ && ShellCommandCompareNames(Names_[Place], Name) <= 0) {
      Place++;
    }
    // Opens a gap by moving the tail up one place; the ranges overlap, which CopyMem allows.
    CopyMem(&Names_[Place + 1], &Names_[Place], (Count_ - Place) * sizeof(Names_[0]));
    Names_[Place] = Name;
    Count_++;
    return TRUE;
  }

  UINTN Count() const { return Count_; }
  const CHAR16 *At(UINTN Index) const { return Names_[Index]; }

 private:
  const CHAR16 **Names_ = nullptr;
  UINTN Count_ = 0;
  UINTN Capacity_ = 0;
};

// The handles of the dynamic commands, or NULL.
EFI_HANDLE *DynamicCommands(UINTN *Count) {
  EFI_HANDLE *Handles = nullptr;
  *Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiShellDynamicCommandProtocolGuid, nullptr,
                                        Count, &Handles))) {
    *Count = 0;
    return nullptr;
  }
  return Handles;
}

// The string belongs to the protocol and must not be freed.
const CHAR16 *DynamicCommandName(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiShellDynamicCommandProtocolGuid, &Interface)) ||
      Interface == nullptr) {
    return nullptr;
  }
  return static_cast<EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *>(Interface)->CommandName;
}

// MetaiMatch ignores case and understands wildcards such as *. Without a collation protocol
// nothing matches.
BOOLEAN Matches(const CHAR16 *Name, const CHAR16 *Pattern) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = ShellCommandUnicodeCollation();
  return Collation != nullptr && Collation->MetaiMatch(Collation, const_cast<CHAR16 *>(Name),
                                                       const_cast<CHAR16 *>(Pattern));
}

// The name itself or, when it is an alias, the command it stands for, matches Pattern.
BOOLEAN Selected(const CHAR16 *Name, const CHAR16 *Pattern, const CHAR16 *PatternAlias) {
  return Matches(Name, Pattern) || (PatternAlias != nullptr && Matches(Name, PatternAlias));
}

VOID NoHelp(EFI_STATUS Status, const CHAR16 *Name) {
  (VOID)
      ShellPrintStringId(-1, -1, nullptr, Status == EFI_DEVICE_ERROR ? STR_HELP_INV : STR_HELP_NF,
                         gShellLevel3HiiHandle, Name);
}

// The page of Name from the registry and the help sources; when that fails, the pages of the
// dynamic commands of that name. TRUE when a page was printed.
BOOLEAN PrintHelpOf(const CHAR16 *Name, const CHAR16 *Sections, BOOLEAN OneLine) {
  EFI_STATUS Status = ShellPrintCommandHelp(Name, Sections, OneLine);
  if (!EFI_ERROR(Status)) {
    return TRUE;
  }
  const CHAR16 *NameAlias = gEfiShellProtocol->GetAlias(Name, nullptr);
  UINTN Count = 0;
  EFI_HANDLE *Handles = DynamicCommands(&Count);
  BOOLEAN Printed = FALSE;
  // Ends at the first page printed. A matching command whose page fails gets its own message, and
  // the search goes on.
  for (UINTN Index = 0; Index < Count && !Printed; Index++) {
    const CHAR16 *Dynamic = DynamicCommandName(Handles[Index]);
    if (Dynamic == nullptr ||
        (ShellCommandCompareNames(Dynamic, Name) != 0 &&
         (NameAlias == nullptr || ShellCommandCompareNames(Dynamic, NameAlias) != 0))) {
      continue;
    }
    Status = ShellPrintCommandHelp(Dynamic, Sections, OneLine);
    if (EFI_ERROR(Status)) {
      NoHelp(Status, Dynamic);
    } else {
      Printed = TRUE;
    }
  }
  if (Handles != nullptr) {
    FreePool(Handles);
  }
  if (!Printed) {
    // Status is that of the latest attempt, so a failed dynamic command can decide which message
    // appears.
    NoHelp(Status, Name);
  }
  return Printed;
}

SHELL_STATUS PrintSpecial() {
  (VOID) ShellPrintStringId(-1, -1, nullptr, STR_HELP_SC_HEADER, gShellLevel3HiiHandle);
  CHAR16 *Text = HiiGetStringById(gShellLevel3HiiHandle, STR_HELP_SC_DATA);
  if (Text == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  (VOID) ShellPrintColouredText(Text);
  FreePool(Text);
  return SHELL_SUCCESS;
}

SHELL_STATUS Help(const PARSED_OPTION_LIST *Package) {
  BOOLEAN Usage = ShellOptionIsPresent(Package, u"-usage");
  BOOLEAN Section = ShellOptionIsPresent(Package, u"-section");
  BOOLEAN Verbose =
      ShellOptionIsPresent(Package, u"-verbose") || ShellOptionIsPresent(Package, u"-v");
  // Only all three together are refused. With two, the order of the tests below decides: -section,
  // then -usage, then -verbose.
  if (Usage && Section && Verbose) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_PARAM_CON, gShellLevel3HiiHandle, u"help");
    return SHELL_INVALID_PARAMETER;
  }
  if (ShellOptionPositional(Package, 2) != nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"help");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Word = ShellOptionPositional(Package, 1);
  // Has to come before the test for a missing word, or "help -?" would list all commands instead
  // of showing help's own page.
  if (Word == nullptr && ShellOptionIsPresent(Package, u"-?")) {
    Word = u"help";
  }
  const CHAR16 *Sections = nullptr;
  BOOLEAN OneLine = FALSE;
  // Without a word the options for sections have no effect: the result is one line for each
  // command.
  if (Word == nullptr) {
    Word = u"*";
    Sections = kBriefSections;
    OneLine = TRUE;
  } else if (Section) {
    Sections = ShellOptionValue(Package, u"-section");
  } else if (Usage) {
    Sections = kUsageSections;
  } else if (!Verbose) {
    Sections = kDefaultSections;
  }
  if (ShellCommandCompareNames(Word, u"special") == 0) {
    return PrintSpecial();
  }

  NameList Names;
  for (LIST_LINK *Node = GetFirstNode(&gShellCommandList);
       !IsListHeadNode(&gShellCommandList, Node); Node = GetNodeAfter(&gShellCommandList, Node)) {
    // The cast relies on the list link being the first member of COMMAND_REGISTRATION.
    if (!Names.Insert(((COMMAND_REGISTRATION *)Node)->CommandString)) {
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  UINTN DynamicCount = 0;
  EFI_HANDLE *Dynamic = DynamicCommands(&DynamicCount);
  for (UINTN Index = 0; Index < DynamicCount; Index++) {
    const CHAR16 *Name = DynamicCommandName(Dynamic[Index]);
    if (Name != nullptr && !Names.Insert(Name)) {
      // Names frees its array by itself on the way out, but the handle buffer has to be freed by
      // hand.
      FreePool(Dynamic);
      return SHELL_OUT_OF_RESOURCES;
    }
  }

  const CHAR16 *WordAlias = gEfiShellProtocol->GetAlias(Word, nullptr);
  BOOLEAN Found = FALSE;
  // A break request is looked at between pages.
  for (UINTN Index = 0; Index < Names.Count() && !ShellBreakRequested(); Index++) {
    if (Selected(Names.At(Index), Word, WordAlias) &&
        PrintHelpOf(Names.At(Index), Sections, OneLine)) {
      Found = TRUE;
    }
  }
  if (Dynamic != nullptr) {
    FreePool(Dynamic);
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Found) {
    // An application's or a page file's help.
    EFI_STATUS Status = ShellPrintCommandHelp(Word, Sections, FALSE);
    if (EFI_ERROR(Status)) {
      NoHelp(Status, Word);
      Result = SHELL_NOT_FOUND;
    }
  }
  // Typing "help *" gets the footer too, not only the call without a word.
  if (StrCompare(Word, u"*") == 0) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_HELP_FOOTER, gShellLevel3HiiHandle);
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdHelp(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Level3CommandRun(u"help", kHelpOptions, TRUE, Help);
}
