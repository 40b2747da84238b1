// alias: lists, defines and deletes aliases through the shell protocol.
#include "UefiShellLevel3CommandsLibStrings.h"
#include "shell/UefiShellLevel3CommandsLib/Level3Command.h"
#include "shell/UefiShellLevel3CommandsLib/UefiShellLevel3CommandsLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Turns the command line into one call of the shell protocol's alias services. The function Alias
// picks the action from the options and the number of words: -d deletes, two words define, one
// word prints that alias and none prints them all. AliasSetOne serves both defining and deleting
// and translates the protocol's status into a message and a shell status. Printing all aliases
// splits the protocol's name list and passes each name to AliasPrintOne.
constexpr OPTION_TABLE_ENTRY kAliasOptions[] = {
    {u"-v", OptionFlag}, {u"-d", OptionValue}, {nullptr, OptionEnd}};

SHELL_STATUS Message(EFI_STRING_ID Id, SHELL_STATUS Result) {
  (VOID) ShellPrintStringId(-1, -1, nullptr, Id, gShellLevel3HiiHandle, u"alias");
  return Result;
}

// Also asks whether the alias is volatile, which decides the mark in front of it. An unknown name
// is reported as an invalid parameter.
SHELL_STATUS AliasPrintOne(const CHAR16 *Alias) {
  BOOLEAN Volatile = FALSE;
  const CHAR16 *Command = gEfiShellProtocol->GetAlias(Alias, &Volatile);
  if (Command == nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellLevel3HiiHandle, u"alias",
                              Alias);
    return SHELL_INVALID_PARAMETER;
  }
  // Built-in aliases live in volatile variables but are not the user's.
  CHAR16 Mark = Volatile && !ShellCommandIsAlias(Alias) ? u'*' : u' ';
  (VOID) ShellPrintStringId(-1, -1, nullptr, STR_ALIAS_OUTPUT, gShellLevel3HiiHandle, Mark, Alias,
                            Command);
  return SHELL_SUCCESS;
}

SHELL_STATUS AliasPrintAll() {
  const CHAR16 *Names = gEfiShellProtocol->GetAlias(nullptr, nullptr);
  if (Names == nullptr) {
    return SHELL_SUCCESS;
  }
  // The loop below writes NULs over the semicolons, so it needs a copy of its own.
  auto *Copy = static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Names), Names));
  if (Copy == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  for (CHAR16 *Name = Copy; *Name != u'\0';) {
    CHAR16 *End = Name;
    while (*End != u'\0' && *End != u';') {
      End++;
    }
    // Must be noted before the NUL overwrites the separator. For "a;b" the first round ends at the
    // semicolon and moves on to b; the second ends at the NUL, and Name = End stops the loop.
    BOOLEAN Last = *End == u'\0';
    *End = u'\0';
    if (*Name != u'\0') {
      (VOID) AliasPrintOne(Name);
    }
    Name = Last ? End : End + 1;
  }
  FreePool(Copy);
  return SHELL_SUCCESS;
}

// With a NULL Alias, Command is the alias to delete. The protocol answers EFI_ACCESS_DENIED when
// the alias exists already and Replace is FALSE, so a definition does not overwrite one.
SHELL_STATUS AliasSetOne(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace,
                         BOOLEAN Volatile) {
  EFI_STATUS Status = gEfiShellProtocol->SetAlias(Command, Alias, Replace, Volatile);
  if (!EFI_ERROR(Status)) {
    return SHELL_SUCCESS;
  }
  if (Status == EFI_ACCESS_DENIED) {
    return Message(STR_GEN_ACCESS_DENIED, SHELL_ACCESS_DENIED);
  }
  if (Status == EFI_NOT_FOUND) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_NOT_FOUND, gShellLevel3HiiHandle, u"alias",
                              Command);
    return SHELL_NOT_FOUND;
  }
  (VOID)
      ShellPrintStringId(-1, -1, nullptr, STR_GEN_ERR_UK, gShellLevel3HiiHandle, u"alias", Status);
  return SHELL_DEVICE_ERROR;
}

// A copy of the command word without the double quotes around it.
CHAR16 *CommandText(const CHAR16 *Word) {
  auto *Copy = static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Word), Word));
  if (Copy == nullptr) {
    return nullptr;
  }
  UINTN Length = StrLen(Copy);
  if (Length >= 2 && Copy[0] == u'"' && Copy[Length - 1] == u'"') {
    Copy[Length - 1] = u'\0';
    // Moves the text and its new NUL down over the opening quote: "abc" in quotes has Length 5, so
    // 4 characters move. A lone quote has Length 1 and stays as it is.
    CopyMem(Copy, Copy + 1, (Length - 1) * sizeof(CHAR16));
  }
  return Copy;
}

SHELL_STATUS Alias(const PARSED_OPTION_LIST *Package) {
  const CHAR16 *Name = ShellOptionPositional(Package, 1);
  const CHAR16 *CommandWord = ShellOptionPositional(Package, 2);
  BOOLEAN More = ShellOptionPositional(Package, 3) != nullptr;
  BOOLEAN Delete = ShellOptionIsPresent(Package, u"-d");
  BOOLEAN Volatile = ShellOptionIsPresent(Package, u"-v");
  CHAR16 *Command = nullptr;
  // The copy belongs to this function, so the branches below set Result instead of returning, and
  // the single FreePool at the end is reached.
  if (CommandWord != nullptr && (Command = CommandText(CommandWord)) == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Delete) {
    const CHAR16 *Target = ShellOptionValue(Package, u"-d");
    // -d carries its alias name as the option's value, so a separate word or -v is one too many.
    if (Volatile || Name != nullptr) {
      Result = Message(STR_GEN_TOO_MANY, SHELL_INVALID_PARAMETER);
    } else if (Target == nullptr) {
      Result = Message(STR_GEN_TOO_FEW, SHELL_INVALID_PARAMETER);
    } else {
      Result = AliasSetOne(Target, nullptr, TRUE, FALSE);
    }
  } else if (Volatile) {
    if (More) {
      Result = Message(STR_GEN_TOO_MANY, SHELL_INVALID_PARAMETER);
    } else if (Command == nullptr) {
      // -v needs both an alias name and a command; -v with one word does not print that alias.
      Result = Message(STR_GEN_TOO_FEW, SHELL_INVALID_PARAMETER);
    } else {
      Result = AliasSetOne(Command, Name, FALSE, TRUE);
    }
  } else if (More) {
    Result = Message(STR_GEN_TOO_MANY, SHELL_INVALID_PARAMETER);
  } else if (Command != nullptr) {
    Result = AliasSetOne(Command, Name, FALSE, FALSE);
  } else if (Name != nullptr) {
    Result = AliasPrintOne(Name);
  } else {
    Result = AliasPrintAll();
  }
  if (Command != nullptr) {
    FreePool(Command);
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdAlias(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Level3CommandRun(u"alias", kAliasOptions, FALSE, Alias);
}
