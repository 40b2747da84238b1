// Help pages: a title line ".TH name" and ".SH" sections, found in a command's string, a dynamic
// command, a ".man" file along the path or beside the shell, or an image's string package.
#pragma once

#include "Protocol/Shell.h"

// The page of Command in the man file ManFileName (or the other sources), with only the
// sections named in the comma-separated Sections (all when NULL). *HelpText is a pool string
// the caller frees, or NULL.
[[nodiscard]] EFI_STATUS ManPageHelpText(const CHAR16 *ManFileName, const CHAR16 *Command,
                                         const CHAR16 *Sections, CHAR16 **HelpText);
// Reads lines until a title line: EFI_SUCCESS when it names Command (any leading path of
// Command ignored), else EFI_NOT_FOUND; the handle is left after that line.
[[nodiscard]] EFI_STATUS ManFileFindTitle(SHELL_FILE_HANDLE Handle, const CHAR16 *Command,
                                          BOOLEAN *Ascii);
// Appends the lines of the chosen sections to *HelpText (a growing pool string of *HelpSize
// bytes), each followed by CR LF, up to the next title line or the end.
[[nodiscard]] EFI_STATUS ManFileFindSection(SHELL_FILE_HANDLE Handle, const CHAR16 *Sections,
                                            CHAR16 **HelpText, UINTN *HelpSize, BOOLEAN *Ascii);
