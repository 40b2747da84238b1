// The shell's command line and its start-up options.
#include "shell/core/ShellOptions.h"

#include "Guid/ShellVariable.h"
#include "shell/core/CommandLineExpand.h"
#include "shell/core/ShellCoreText.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellNumberText.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Finds the shell's command line and turns it into start-up settings. ShellReadCommandLine takes
// the text from the image's load options or the ShellOpt variable and splits it into Argv;
// ShellParseOptions later goes through those words and fills SHELL_INIT_SETTINGS. The scan needs
// both views of the line: the split words to compare with option names, and the text as written to
// see quotes and to pass the file and its arguments on unchanged. The raw positions point into a
// trimmed copy that lives only during the scan, so whatever is kept is copied out of it.
struct SHELL_OPTION {
  const CHAR16 *Name;
  UINT16 Bit;
};

constexpr SHELL_OPTION kOptions[] = {
    {u"-startup", SHELL_INIT_STARTUP},
    {u"-nostartup", SHELL_INIT_NO_STARTUP},
    {u"-noconsoleout", SHELL_INIT_NO_CONSOLE_OUT},
    {u"-noconsolein", SHELL_INIT_NO_CONSOLE_IN},
    {u"-nointerrupt", SHELL_INIT_NO_INTERRUPT},
    {u"-nomap", SHELL_INIT_NO_MAP},
    {u"-noversion", SHELL_INIT_NO_VERSION},
    {u"-nonest", SHELL_INIT_NO_NEST},
    {u"-delay", SHELL_INIT_DELAY},
    {u"-exit", SHELL_INIT_EXIT},
};

// The lowest ten bits, one for each entry of kOptions. A new option needs a wider mask, or its bit
// would survive from one parse to the next.
constexpr UINT16 kAllOptionBits = 0x3FF;

// The text as written of each word of Line, in the order ShellSplitArguments finds them; room
// for as many as the line was split into, however many that is.
struct RAW_WORDS {
  // Pointers into the line, not copies: they are valid only as long as the line is.
  const CHAR16 **Start;
  UINTN Capacity;
  UINTN Count;
};

// Notes where each word begins, and stops at the end of the line, at a word that cannot be read or
// when Raw is full. Word is only scratch space for ShellNextArgument.
VOID FindRawWords(const CHAR16 *Line, CHAR16 *Word, UINTN Size, RAW_WORDS *Raw) {
  Raw->Count = 0;
  const CHAR16 *Walker = Line;
  while (Walker != nullptr && Raw->Count < Raw->Capacity) {
    while (*Walker == u' ') {
      Walker++;
    }
    if (*Walker == u'\0') {
      break;
    }
    // Taken before the call, which moves Walker past the word.
    const CHAR16 *Start = Walker;
    if (EFI_ERROR(ShellNextArgument(&Walker, Word, Size, TRUE))) {
      break;
    }
    Raw->Start[Raw->Count++] = Start;
  }
}

// The raw word at Start, up to its end (the next blank outside quotes).
CHAR16 *CopyRawWord(const CHAR16 *Start, CHAR16 *Word, UINTN Size) {
  // Runs ShellNextArgument only to learn where the word ends; the text in Word is ignored, so
  // quotes and carets stay in the copy. The caller frees the result and takes null as out of
  // memory.
  const CHAR16 *Walker = Start;
  if (EFI_ERROR(ShellNextArgument(&Walker, Word, Size, FALSE))) {
    return nullptr;
  }
  UINTN Length = static_cast<UINTN>(Walker - Start);
  auto *Copy = static_cast<CHAR16 *>(AllocateZeroedPool((Length + 1) * sizeof(CHAR16)));
  if (Copy != nullptr) {
    CopyMem(Copy, Start, Length * sizeof(CHAR16));
  }
  return Copy;
}

// Copies from Start to the end of the line, so the remaining words keep their quotes and the
// blanks between them.
CHAR16 *CopyRest(const CHAR16 *Start) {
  auto *Copy = static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Start), Start));
  if (Copy != nullptr) {
    TrimBlanks(Copy);
  }
  return Copy;
}

[[nodiscard]] EFI_STATUS ScanRawWords(CHAR16 *const *Argv, UINTN Argc,
                                      SHELL_INIT_SETTINGS *Settings, CHAR16 *Word, UINTN Size,
                                      const RAW_WORDS &Raw);

[[nodiscard]] EFI_STATUS ScanWords(const CHAR16 *Line, CHAR16 *const *Argv, UINTN Argc,
                                   SHELL_INIT_SETTINGS *Settings, CHAR16 *Word, UINTN Size) {
  RAW_WORDS Raw = {};
  // One slot for each split word. Argc is not zero here, as ShellParseOptions has returned by
  // then.
  Raw.Start = static_cast<const CHAR16 **>(AllocatePool(Argc * sizeof(const CHAR16 *)));
  if (Raw.Start == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Raw.Capacity = Argc;
  FindRawWords(Line, Word, Size, &Raw);
  EFI_STATUS Status = ScanRawWords(Argv, Argc, Settings, Word, Size, Raw);
  FreePool(Raw.Start);
  return Status;
}

// Reads options up to the first word that is neither an option nor the leading word; that word is
// the file, and the rest are its arguments. In "Shell.efi -delay 3 a.nsh x y", word 0 is passed
// over, "-delay" takes the 3, FileName becomes "a.nsh" and FileOptions "x y".
[[nodiscard]] EFI_STATUS ScanRawWords(CHAR16 *const *Argv, UINTN Argc,
                                      SHELL_INIT_SETTINGS *Settings, CHAR16 *Word, UINTN Size,
                                      const RAW_WORDS &Raw) {
  for (UINTN Index = 0; Index < Argc; Index++) {
    const CHAR16 *Arg = Argv[Index];
    const CHAR16 *Written = Index < Raw.Count ? Raw.Start[Index] : Arg;
    // A word written with a leading quote or caret is not an option: "-exit" in quotes is taken as
    // a file name.
    BOOLEAN Plain = Written[0] != u'"' && Written[0] != u'^';
    const SHELL_OPTION *Option = nullptr;
    for (const SHELL_OPTION &Candidate : kOptions) {
      if (Plain && ShellCommandCompareNames(Arg, Candidate.Name) == 0) {
        Option = &Candidate;
        break;
      }
    }
    if (Option != nullptr) {
      Settings->Bits |= Option->Bit;
      // The number is optional. If the next word is not one, Delay keeps its value and that word
      // is scanned in its own right in the next round.
      if (Option->Bit == SHELL_INIT_DELAY && Index + 1 < Argc) {
        const CHAR16 *Next = Argv[Index + 1];
        // Accepts ":3" as well as "3".
        if (*Next == u':') {
          Next++;
        }
        UINT64 Value = 0;
        if (!EFI_ERROR(ShellTextToUint64(Next, &Value, FALSE, FALSE))) {
          Settings->Delay = static_cast<UINTN>(Value);
          Index++;
        }
      }
      continue;
    }
    if (Plain && Arg[0] == u'-') {
      (VOID) ShellPrintCoreString(STR_SHELL_INVALID_PARAM, Arg);
      return EFI_INVALID_PARAMETER;
    }
    // The first word may be the name the shell was started by. The test comes after the option
    // check, so an option in first place still counts.
    if (Index == 0) {
      continue;
    }
    // The file and everything after it, as written.
    if (Index >= Raw.Count) {
      return EFI_INVALID_PARAMETER;
    }
    Settings->FileName = CopyRawWord(Raw.Start[Index], Word, Size);
    if (Settings->FileName == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    // A named file takes the place of startup.nsh.
    Settings->Bits |= SHELL_INIT_NO_STARTUP;
    if (Index + 1 < Raw.Count) {
      Settings->FileOptions = CopyRest(Raw.Start[Index + 1]);
      if (Settings->FileOptions == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
    }
    break;
  }
  return EFI_SUCCESS;
}

}  // namespace

// Load options win over the ShellOpt variable. With neither, the result is success with a null
// Line and no words. Otherwise the caller owns Line as well as Argv and its words.
[[nodiscard]] EFI_STATUS ShellReadCommandLine(const EFI_LOADED_IMAGE_PROTOCOL *Loaded,
                                              EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                                              CHAR16 **Line) {
  *Line = nullptr;
  Parameters->Argv = nullptr;
  Parameters->Argc = 0;
  EFI_GUID Guid = gShellVariableGuid;
  UINTN VariableSize = 0;
  // Asks only for the size: a variable that exists answers EFI_BUFFER_TOO_SMALL and sets
  // VariableSize.
  EFI_STATUS Status =
      gRT->GetVariable(const_cast<CHAR16 *>(u"ShellOpt"), &Guid, nullptr, &VariableSize, nullptr);
  ASSERT(Status == EFI_BUFFER_TOO_SMALL || Status == EFI_NOT_FOUND);
  UINTN Options = Loaded->LoadOptions == nullptr ? 0 : Loaded->LoadOptionsSize;
  CHAR16 *Buffer = nullptr;
  // Room for a final NUL whatever the variable or the load options end with, even at an odd
  // size.
  if (Options != 0) {
    // With 5 bytes of options, 9 are allocated: the third character gets a zero upper byte, and
    // the fourth is the NUL.
    Buffer = static_cast<CHAR16 *>(AllocateZeroedPool(Options + 2 * sizeof(CHAR16)));
    if (Buffer == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    CopyMem(Buffer, Loaded->LoadOptions, Options);
  } else if (Status == EFI_BUFFER_TOO_SMALL) {
    Buffer = static_cast<CHAR16 *>(AllocateZeroedPool(VariableSize + 2 * sizeof(CHAR16)));
    if (Buffer == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(u"ShellOpt"), &Guid, nullptr, &VariableSize,
                                   Buffer))) {
      // A variable that cannot be read after all counts as no options.
      FreePool(Buffer);
      return EFI_SUCCESS;
    }
  } else {
    return EFI_SUCCESS;
  }
  Status = ShellSplitArguments(Buffer, TRUE, &Parameters->Argv, &Parameters->Argc);
  ASSERT_EFI_ERROR(Status);
  *Line = Buffer;
  return Status;
}

// Only the option bits are reset; Delay keeps the default set before the call unless "-delay"
// changes it.
[[nodiscard]] EFI_STATUS ShellParseOptions(const CHAR16 *Line, CHAR16 *const *Argv, UINTN Argc,
                                           SHELL_INIT_SETTINGS *Settings) {
  Settings->Bits = static_cast<UINT16>(Settings->Bits & ~kAllOptionBits);
  if (Argc == 0 || Line == nullptr) {
    return EFI_SUCCESS;
  }
  auto *Copy = static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Line), Line));
  UINTN Size = StrSize(Line);
  // As large as the whole line, so whichever word is read into it fits.
  auto *Word = static_cast<CHAR16 *>(AllocatePool(Size));
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (Copy != nullptr && Word != nullptr) {
    TrimBlanks(Copy);
    Status = ScanWords(Copy, Argv, Argc, Settings, Word, Size);
  }
  if (Copy != nullptr) {
    FreePool(Copy);
  }
  if (Word != nullptr) {
    FreePool(Word);
  }
  return Status;
}
