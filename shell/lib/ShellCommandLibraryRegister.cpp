// A command library's package list and registrations, taken from its table.
#include "shell/lib/ShellCommandLibraryRegister.h"

#include "support/base/debug/Debug.h"
#include "support/uefi/HiiPackageList.h"

EFI_HII_HANDLE ShellCommandLibraryRegister(const SHELL_COMMAND_LIBRARY *Library,
                                           EFI_HANDLE ImageHandle) {
  EFI_HII_HANDLE Handle =
      HiiAddPackageList(Library->PackageListGuid, ImageHandle, Library->Strings, nullptr);
  // clang-format off
  ASSERT(Handle != ((void *) 0));
  // clang-format on
  if (Handle == nullptr) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < Library->CommandCount; Index++) {
    const SHELL_COMMAND_ENTRY &Command = Library->Commands[Index];
    // A name some other library or a dynamic command already took keeps its first owner.
    (VOID)
        ShellCommandRegister(Command.Name, Command.Handler, Library->GetManFileName, Command.Level,
                             Command.Profile, Command.LastError, Handle, Command.HelpId);
  }
  for (UINTN Index = 0; Index < Library->AliasCount; Index++) {
    EFI_STATUS Status =
        ShellCommandAddAlias(Library->Aliases[Index].Command, Library->Aliases[Index].Alias);
    ASSERT_EFI_ERROR(Status);
  }
  return Handle;
}

VOID ShellCommandLibraryUnregister(EFI_HII_HANDLE *HiiHandle) {
  if (*HiiHandle != nullptr) {
    HiiRemovePackageList(*HiiHandle);
    *HiiHandle = nullptr;
  }
}
