// What eficompress and efidecompress share: their two words checked (the input found, neither
// a directory), the whole input read, and the result put down as the output's new content.
#pragma once

#include "Uefi/HiiPackages.h"
#include "Uefi/ShellStatus.h"
#include "shell/lib/ShellOptionParse.h"

struct COMPRESSION_FILES {
  const CHAR16 *InputWord;
  const CHAR16 *OutputWord;
  CHAR16 *InputName;  // as found, pool
  UINT8 *Input;       // pool; NULL for an empty input
  UINT32 InputSize;
};

// Parses the command's words, finds and reads the input. Every failure is reported; Files is
// to be freed with CompressionFilesFree either way.
[[nodiscard]] SHELL_STATUS CompressionFilesStart(const CHAR16 *CommandName,
                                                 const PARSED_OPTION_LIST *Package,
                                                 COMPRESSION_FILES *Files);

// Opens the output, made when missing, to learn that it can be written. OpenFailure is the
// message for one that cannot: "Cannot open file" (command, word) or the one with the word
// and the status.
[[nodiscard]] SHELL_STATUS CompressionFilesOpenOutput(const CHAR16 *CommandName,
                                                      const COMPRESSION_FILES *Files,
                                                      EFI_STRING_ID OpenFailure);

// Replaces the output's content with Size bytes; "Write file error" on failure.
[[nodiscard]] SHELL_STATUS CompressionFilesWrite(const CHAR16 *CommandName,
                                                 const COMPRESSION_FILES *Files, const VOID *Data,
                                                 UINTN Size);

VOID CompressionFilesFree(COMPRESSION_FILES *Files);
