// The start, messages and small conversions every driver1 handler shares.
#include "shell/UefiShellDriver1CommandsLib/Driver1Command.h"

#include "Protocol/Shell.h"
#include "shell/lib/HandleParsingLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellNumberText.h"
#include "support/base/debug/Debug.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/StrCatPrint.h"
#include "support/uefi/UefiGlobals.h"

// Starts a driver1 command, passes its parsed words to a handler and supplies small conversions
// for handlers to use. Driver1Run goes through Driver1Start, which binds the shell library and
// collation before it parses, then calls Work and frees the option list. Driver1RunListing puts
// the same path between the begin and end of the handle relations cache. When the start fails, its
// SHELL_STATUS is returned and Work is not called.
SHELL_STATUS Driver1Parse(const CHAR16 *CommandName, const OPTION_TABLE_ENTRY *Options,
                          BOOLEAN AlwaysAllowNumbers, BOOLEAN Report,
                          PARSED_OPTION_LIST **Package) {
  *Package = nullptr;
  CHAR16 *Problem = nullptr;
  EFI_STATUS Status = ShellOptionParse(Options, Package, &Problem, AlwaysAllowNumbers);
  if (!EFI_ERROR(Status)) {
    return SHELL_SUCCESS;
  }
  *Package = nullptr;
  // Only EFI_VOLUME_CORRUPTED with a problem word prints a message; other parse failures are told
  // by the result alone.
  if (Status == EFI_VOLUME_CORRUPTED && Problem != nullptr && Report) {
    Driver1Say(STR_GEN_PROBLEM, CommandName, Problem);
  }
  // The word is released even when Report is FALSE, and only after the message has used it.
  if (Problem != nullptr) {
    FreePool(Problem);
  }
  // A parse that failed for any reason never ends the command with success.
  return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
}

SHELL_STATUS Driver1Bind() {
  EFI_STATUS Status = ShellLibraryInit();
  ASSERT_EFI_ERROR(Status);
  // Tested again after the assertion because assertions can be compiled out, and the command must
  // still stop then.
  if (EFI_ERROR(Status)) {
    return SHELL_NOT_FOUND;
  }
  Status = ShellCommandLocateCollation();
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return SHELL_UNSUPPORTED;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS Driver1Start(const CHAR16 *CommandName, const OPTION_TABLE_ENTRY *Options,
                          BOOLEAN AlwaysAllowNumbers, PARSED_OPTION_LIST **Package) {
  *Package = nullptr;
  SHELL_STATUS Result = Driver1Bind();
  return Result != SHELL_SUCCESS
             ? Result
             : Driver1Parse(CommandName, Options, AlwaysAllowNumbers, TRUE, Package);
}

EFI_HANDLE Driver1HandleFromWord(const CHAR16 *Word, BOOLEAN *IsNumber) {
  UINT64 Number = 0;
  // The null test comes first, so a missing word is never converted. The word 1F gives 31, which
  // is then looked up as a handle index.
  BOOLEAN Converted = Word != nullptr && !EFI_ERROR(ShellTextToUint64(Word, &Number, TRUE, FALSE));
  if (IsNumber != nullptr) {
    *IsNumber = Converted;
  }
  return Converted ? IndexToHandle((UINTN)Number) : nullptr;
}

UINTN Driver1Number(EFI_HANDLE Handle) { return Handle == nullptr ? 0 : HandleToIndex(Handle); }

CHAR8 *Driver1Language(const CHAR16 *Value) {
  if (Value == nullptr) {
    return nullptr;
  }
  // StrSize counts bytes of the CHAR16 text with its terminator, so "en" gives 6 where the ASCII
  // copy needs 3.
  UINTN Size = StrSize(Value);
  auto *Language = (CHAR8 *)AllocateZeroedPool(Size);
  if (Language != nullptr) {
    (VOID) AsciiBufferPrint(Language, Size, "%S", Value);
  }
  return Language;
}

// The test attribute asks only whether the protocol is present, so no interface pointer is
// returned and nothing has to be closed.
BOOLEAN Driver1HasProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol) {
  return Handle != nullptr &&
         !EFI_ERROR(gBS->OpenProtocol(Handle, Protocol, nullptr, gImageHandle, nullptr,
                                      EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

SHELL_STATUS Driver1MapStatus(EFI_STATUS Status) {
  if (Status == EFI_SECURITY_VIOLATION) {
    return SHELL_SECURITY_VIOLATION;
  }
  if (Status == EFI_INVALID_PARAMETER) {
    return SHELL_INVALID_PARAMETER;
  }
  // EFI_ERROR is false for warning codes, so a warning maps to SHELL_SUCCESS.
  return EFI_ERROR(Status) ? SHELL_NOT_FOUND : SHELL_SUCCESS;
}

CHAR16 *EFIAPI Driver1Append(CHAR16 *Text, const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  CHAR16 *Result = StrCatVPrint(Text, Format, Marker);
  VA_END(Marker);
  // Freed only after the new string has been built from it, and also when that failed, so the
  // caller must drop its old pointer either way.
  if (Text != nullptr) {
    FreePool(Text);
  }
  return Result;
}

CHAR16 *Driver1DeviceName(EFI_HANDLE Handle, UINT32 Flags, const CHAR8 *Language) {
  CHAR16 *Name = nullptr;
  if (gEfiShellProtocol == nullptr ||
      EFI_ERROR(gEfiShellProtocol->GetDeviceName(Handle, Flags, (CHAR8 *)Language, &Name))) {
    return nullptr;
  }
  return Name;
}

SHELL_STATUS Driver1Run(const CHAR16 *CommandName, const OPTION_TABLE_ENTRY *Options,
                        BOOLEAN AlwaysAllowNumbers,
                        SHELL_STATUS (*Work)(const PARSED_OPTION_LIST *)) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Driver1Start(CommandName, Options, AlwaysAllowNumbers, &Package);
  // Nothing to free here, since a failed start leaves Package null.
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  // Work only borrows the list, so values it took from the list must not be used after it returns.
  Result = Work(Package);
  ShellOptionListFree(Package);
  return Result;
}

SHELL_STATUS Driver1RunListing(const CHAR16 *CommandName, const OPTION_TABLE_ENTRY *Options,
                               BOOLEAN AlwaysAllowNumbers,
                               SHELL_STATUS (*Work)(const PARSED_OPTION_LIST *)) {
  HandleRelationsCacheBegin();
  SHELL_STATUS Result = Driver1Run(CommandName, Options, AlwaysAllowNumbers, Work);
  // Reached on every result, including a failed start, so begin and end stay paired.
  HandleRelationsCacheEnd();
  return Result;
}

SHELL_STATUS Driver1CheckWords(const PARSED_OPTION_LIST *Package, const CHAR16 *Command,
                               UINTN MaxWords) {
  // With MaxWords 1 the command name alone passes, while one more positional word makes the count
  // 2 and is refused.
  if (ShellOptionPositionalCount(Package) > MaxWords) {
    Driver1Say(STR_GEN_TOO_MANY, Command);
    return SHELL_INVALID_PARAMETER;
  }
  if (ShellOptionIsPresent(Package, u"-l") && ShellOptionValue(Package, u"-l") == nullptr) {
    Driver1Say(STR_GEN_NO_VALUE, Command, u"-l");
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}
