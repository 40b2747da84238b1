// The shell's one global state record and the small helpers of the shell core around it.
#pragma once

#include "Protocol/DevicePath.h"
#include "Protocol/Shell.h"
#include "Protocol/ShellParameters.h"
#include "Uefi/SystemTable.h"
#include "shell/lib/BufferList.h"
#include "support/base/list/List.h"

// An older shell protocol instance that this shell replaced, restored at exit.
struct OLD_SHELL_ENTRY {
  LIST_LINK Link;
  EFI_SHELL_PROTOCOL *Interface;
  EFI_HANDLE Handle;
};

// The start-up option bits of ShellInitSettings.Bits.
enum : UINT16 {
  SHELL_INIT_STARTUP = 1u << 0,
  SHELL_INIT_NO_STARTUP = 1u << 1,
  SHELL_INIT_NO_CONSOLE_OUT = 1u << 2,
  SHELL_INIT_NO_CONSOLE_IN = 1u << 3,
  SHELL_INIT_NO_INTERRUPT = 1u << 4,
  SHELL_INIT_NO_MAP = 1u << 5,
  SHELL_INIT_NO_VERSION = 1u << 6,
  SHELL_INIT_DELAY = 1u << 7,
  SHELL_INIT_EXIT = 1u << 8,
  SHELL_INIT_NO_NEST = 1u << 9,
};

struct SHELL_INIT_SETTINGS {
  UINT16 Bits;
  UINTN Delay;
  CHAR16 *FileName;
  CHAR16 *FileOptions;
};

struct CONSOLE_LOGGER_PRIVATE_DATA;

struct SHELL_INFO {
  EFI_SHELL_PARAMETERS_PROTOCOL *NewShellParametersProtocol;
  EFI_SHELL_PROTOCOL *NewEfiShellProtocol;
  BOOLEAN PageBreakEnabled;
  BOOLEAN RootShell;
  SHELL_INIT_SETTINGS ShellInitSettings;
  LIST_LINK BufferToFreeList;
  LIST_LINK HistoryList;
  BOOLEAN InsertMode;
  EFI_HANDLE HiiHandle;
  UINTN ScreensToKeep;
  EFI_DEVICE_PATH_PROTOCOL *ImageDevicePath;
  EFI_DEVICE_PATH_PROTOCOL *ImageFilePath;
  CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo;
  EFI_SHELL_PARAMETERS_PROTOCOL *ParentShellParameters;
  LIST_LINK OldShellList;
  LIST_LINK SplitList;
  VOID *BreakKeyNotifyHandles[4];
  VOID *HaltKeyNotifyHandles[4];
  BOOLEAN OutputHalted;
};

extern constinit SHELL_INFO ShellInfoObject;

// Puts Buffer on the free-later list, freed when the current command line has finished.
// NULL when Buffer is NULL or the entry cannot be made (the buffer is then not recorded).
VOID *ShellFreeLater(VOID *Buffer);

// Frees what the current command line put on the free-later list, then puts back the list
// saved before it (a copy of the head taken before the list was emptied).
VOID ShellRestoreBufferList(LIST_LINK *Saved);

// 'A'-'Z' become 'a'-'z' in place; returns String.
CHAR16 *StrLowerInPlace(CHAR16 *String);

// Sets the header's CRC32 to 0 and computes it again over HeaderSize bytes, after a change of
// the system table's console members.
VOID RecomputeTableCrc(EFI_TABLE_HEADER *Header);
