// Shell environment variables and aliases as UEFI variables, and the cached variable list.
#pragma once

#include "Guid/ShellAlias.h"
#include "Guid/ShellVariable.h"
#include "support/base/list/List.h"

// One cached environment variable.
struct ENV_VAR_NODE {
  LIST_LINK Link;
  CHAR16 *Key;
  CHAR16 *Val;
  UINT32 Atts;
};

inline constexpr UINT32 ENV_VOLATILE_ATTRIBUTES = 2;      // boot-service access
inline constexpr UINT32 ENV_NON_VOLATILE_ATTRIBUTES = 3;  // and non-volatile

// The shell's cache of its environment variables.
extern constinit LIST_LINK gShellEnvVarList;

// Members of the shell protocol.
const CHAR16 *EFIAPI EfiShellGetEnv(const CHAR16 *Name);
const CHAR16 *EFIAPI EfiShellGetEnvEx(const CHAR16 *Name, UINT32 *Attributes);
[[nodiscard]] EFI_STATUS EFIAPI EfiShellSetEnv(const CHAR16 *Name, const CHAR16 *Value,
                                               BOOLEAN Volatile);
const CHAR16 *EFIAPI EfiShellGetAlias(const CHAR16 *Alias, BOOLEAN *Volatile);
[[nodiscard]] EFI_STATUS EFIAPI EfiShellSetAlias(const CHAR16 *Command, const CHAR16 *Alias,
                                                 BOOLEAN Replace, BOOLEAN Volatile);

// TRUE for the names SetEnv refuses ("nonesting" only when the shell runs without "-nonest").
BOOLEAN ShellEnvIsReadOnly(const CHAR16 *Name);

// The setter the shell uses for its own variables: no read-only check.
[[nodiscard]] EFI_STATUS ShellEnvSetInternal(const CHAR16 *Name, const CHAR16 *Value,
                                             BOOLEAN Volatile);
// Alias NULL deletes the alias named Command.
[[nodiscard]] EFI_STATUS AliasSetInternal(const CHAR16 *Command, const CHAR16 *Alias,
                                          BOOLEAN Volatile);

// Every shell variable in UEFI storage, appended to List.
[[nodiscard]] EFI_STATUS EnvVarListLoad(LIST_LINK *List);
// Puts List back into UEFI storage as the set of shell variables, then frees List.
[[nodiscard]] EFI_STATUS EnvVarListStore(LIST_LINK *List);
// Environment: strings "name=value", ended by NULL.
[[nodiscard]] EFI_STATUS EnvVarReplaceAll(CHAR16 **Environment);
VOID EnvVarListFree(LIST_LINK *List);
// The shell's cache read again from UEFI storage, after the whole set was replaced there.
[[nodiscard]] EFI_STATUS EnvVarCacheReload();
// On the shell's cache.
[[nodiscard]] EFI_STATUS EnvVarListSet(const CHAR16 *Key, const CHAR16 *Value, UINTN Size,
                                       UINT32 Atts);
[[nodiscard]] EFI_STATUS EnvVarListRemove(const CHAR16 *Key);
// A missing variable counts as volatile.
[[nodiscard]] EFI_STATUS EnvVarIsVolatile(const CHAR16 *Name, BOOLEAN *Volatile);
