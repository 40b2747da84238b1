// openinfo and unload: who has a handle's protocols open, and an image unloaded on request.
#include "Protocol/LoadedImage.h"
#include "shell/UefiShellDriver1CommandsLib/Driver1Command.h"
#include "shell/lib/HandleParsingLib.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Serves two commands that each take exactly one handle word, which OneHandle checks and resolves.
// Openinfo walks the protocols on the handle and prints, under each one that has a name, a line
// for each record of who has it open. Unload can first dump the loaded image protocol, asks for
// confirmation unless -n is given, and then calls UnloadImage. The two share no state beyond the
// constant tables.
constexpr OPTION_TABLE_ENTRY kOpeninfoOptions[] = {{nullptr, OptionEnd}};
constexpr OPTION_TABLE_ENTRY kUnloadOptions[] = {
    {u"-n", OptionFlag}, {u"-v", OptionFlag}, {u"-verbose", OptionFlag}, {nullptr, OptionEnd}};

struct ATTRIBUTE_TEXT {
  UINT32 Attributes;
  const CHAR16 *Text;
};

// The whole value is matched, not single bits, so 0x30 (0x10 with 0x20) needs its own row and a
// mix such as 0x11 comes out as unknown. Each text is padded to nine characters, as is the
// fallback, to keep the columns aligned.
constexpr ATTRIBUTE_TEXT kAttributeTexts[] = {
    {0x01, u"HandProt "}, {0x02, u"GetProt  "}, {0x04, u"TestProt "}, {0x08, u"Child    "},
    {0x10, u"Driver   "}, {0x20, u"Exclusive"}, {0x30, u"DriverEx "},
};

const CHAR16 *AttributeText(UINT32 Attributes) {
  for (const ATTRIBUTE_TEXT &Known : kAttributeTexts) {
    if (Known.Attributes == Attributes) {
      return Known.Text;
    }
  }
  return u"Unknown  ";
}

// The one handle word both commands take; NULL after its message.
EFI_HANDLE OneHandle(const PARSED_OPTION_LIST *Package, const CHAR16 *Command) {
  // The command name counts as a word, so exactly 2 means one handle was given.
  UINTN Words = ShellOptionPositionalCount(Package);
  if (Words > 2) {
    Driver1Say(STR_GEN_TOO_MANY, Command);
    return nullptr;
  }
  if (Words < 2) {
    Driver1Say(STR_GEN_TOO_FEW, Command);
    return nullptr;
  }
  const CHAR16 *Word = ShellOptionPositional(Package, 1);
  EFI_HANDLE Handle = Driver1HandleFromWord(Word);
  if (Handle == nullptr) {
    Driver1Say(STR_GEN_INV_HANDLE, Command, Word);
  }
  return Handle;
}

SHELL_STATUS Openinfo(const PARSED_OPTION_LIST *Package) {
  EFI_HANDLE Handle = OneHandle(Package, u"openinfo");
  if (Handle == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  Driver1Say(STR_OPENINFO_HEADER_LINE, Driver1Number(Handle), Handle);
  EFI_GUID **Protocols = nullptr;
  UINTN ProtocolCount = 0;
  EFI_STATUS Status = gBS->ProtocolsPerHandle(Handle, &Protocols, &ProtocolCount);
  // Every query counts: one protocol whose open records cannot be read fails the command.
  EFI_STATUS Failure = Status;
  // Status does not change inside the loop. Testing it here skips the whole walk when the protocol
  // list could not be read, while Failure already holds that error.
  for (UINTN Index = 0; !EFI_ERROR(Status) && Index < ProtocolCount; Index++) {
    CHAR16 *Name = ProtocolNameFromGuid(Protocols[Index], nullptr);
    if (Name == nullptr) {
      continue;
    }
    (VOID) ShellPrintFormatted(-1, -1, u"%H%s%N\r\n", Name);
    FreePool(Name);
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN EntryCount = 0;
    EFI_STATUS Query =
        gBS->OpenProtocolInformation(Handle, Protocols[Index], &Entries, &EntryCount);
    // The remaining protocols are still listed; the failure is kept for the end.
    if (EFI_ERROR(Query)) {
      Failure = Query;
      continue;
    }
    for (UINTN Entry = 0; Entry < EntryCount; Entry++) {
      const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Record = Entries[Entry];
      UINTN Controller = Driver1Number(Record.ControllerHandle);
      const CHAR16 *Driver = DriverNameFromHandle(Record.AgentHandle, nullptr);
      // A controller number of 0 selects the shorter line, which has no controller column.
      if (Controller != 0) {
        Driver1Say(STR_OPENINFO_LINE, Driver1Number(Record.AgentHandle), Controller,
                   (UINTN)Record.OpenCount, AttributeText(Record.Attributes), Driver);
      } else {
        Driver1Say(STR_OPENINFO_MIN_LINE, Driver1Number(Record.AgentHandle),
                   (UINTN)Record.OpenCount, AttributeText(Record.Attributes), Driver);
      }
    }
    if (Entries != nullptr) {
      FreePool(Entries);
    }
  }
  if (Protocols != nullptr) {
    FreePool(Protocols);
  }
  // Lines already printed stay; the message names the handle word as the user typed it.
  if (EFI_ERROR(Failure)) {
    Driver1Say(STR_GEN_INV_HANDLE, u"openinfo", ShellOptionPositional(Package, 1));
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS Unload(const PARSED_OPTION_LIST *Package) {
  EFI_HANDLE Handle = OneHandle(Package, u"unload");
  if (Handle == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  if (ShellOptionIsPresent(Package, u"-v") || ShellOptionIsPresent(Package, u"-verbose")) {
    // The dump carries colour codes for the printer: printed as a format, not as "%s" text.
    if (CHAR16 *Dump = DumpProtocolOnHandle(Handle, &gEfiLoadedImageProtocolGuid, TRUE);
        Dump != nullptr) {
      (VOID) ShellPrintColouredText(Dump);
      FreePool(Dump);
    }
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (!ShellOptionIsPresent(Package, u"-n")) {
    Driver1Say(STR_UNLOAD_CONF, Driver1Number(Handle));
    VOID *Answer = nullptr;
    Status = ShellPromptUser(PromptYesNo, nullptr, &Answer);
    // The answer is read before its pool block is freed. A failed prompt or a missing answer
    // counts as no.
    BOOLEAN Yes = !EFI_ERROR(Status) && Answer != nullptr && *(PROMPT_ANSWER *)Answer == AnswerYes;
    if (Answer != nullptr) {
      FreePool(Answer);
    }
    // Declining is not an error: after a plain no, Status is still EFI_SUCCESS, while a failed
    // prompt passes its own error on.
    if (!Yes) {
      return Driver1MapStatus(Status);
    }
  }
  // Taken before the unload, because the handle may no longer exist afterwards and the result line
  // still has to name it.
  UINTN Number = Driver1Number(Handle);
  Status = gBS->UnloadImage(Handle);
  Driver1Say(STR_HANDLE_RESULT, u"Unload", Number, Status);
  return Driver1MapStatus(Status);
}

}  // namespace

SHELL_STATUS EFIAPI CmdOpeninfo(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Driver1Run(u"openinfo", kOpeninfoOptions, FALSE, Openinfo);
}

SHELL_STATUS EFIAPI CmdUnload(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Driver1Run(u"unload", kUnloadOptions, FALSE, Unload);
}
