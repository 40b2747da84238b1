// comp: compares two files byte by byte and shows each difference in hexadecimal and as
// characters. A file that ends where the other goes on differs there: a size difference is a
// difference, also when the longer file goes on with zero bytes.
#include "Protocol/SimpleFileSystem.h"
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellNumberText.h"
#include "shell/lib/ShellPath.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"

namespace {

constexpr const CHAR16 *kCommand = u"comp";
// Each reader owns a buffer of this size, so one comparison holds 256 KiB of pool for reading
// besides its chunks.
constexpr UINTN kReadAheadSize = 0x20000;
constexpr UINT64 kDefaultCount = 10;
// The bytes of each file shown for a difference; RunComp lowers the number when both files are
// shorter than it.
constexpr UINT64 kDefaultChunk = 4;

constexpr OPTION_TABLE_ENTRY kOptions[] = {
    {u"-n", OptionValue}, {u"-s", OptionValue}, {nullptr, OptionEnd}};

// Hands out one byte at a time, refilling its whole buffer with one read when it is empty.
struct READ_AHEAD {
  SHELL_FILE_HANDLE File;
  UINT8 *Buffer;
  UINTN Size;
  // The bytes from Position up to Size are still to be handed out. A zeroed reader has both at 0,
  // so its first TakeByte reads from the file.
  UINTN Position;
  // Stays set once a read has failed. TakeByte returns FALSE for a failure and for the end of the
  // file alike, and this flag is how CompareFiles tells them apart.
  BOOLEAN Failed;
};

// On FALSE, *Byte keeps the value the caller gave it. At the end of the file the read delivers
// zero bytes and Position equals Size again, so a further call tries the read once more.
// CompareFiles depends on this, since it goes on calling for the shorter file while the longer one
// still has bytes.
BOOLEAN TakeByte(READ_AHEAD *Reader, UINT8 *Byte) {
  if (Reader->Position == Reader->Size) {
    UINTN Size = kReadAheadSize;
    if (Reader->Failed || EFI_ERROR(ShellFileRead(Reader->File, &Size, Reader->Buffer))) {
      Reader->Failed = TRUE;
      return FALSE;
    }
    Reader->Size = Size;
    Reader->Position = 0;
    if (Size == 0) {
      return FALSE;
    }
  }
  *Byte = Reader->Buffer[Reader->Position++];
  return TRUE;
}

// Word is the name as typed and is used in messages. Name, the open handle, the read buffer and
// Chunk are released by RunComp at its end. The first Filled bytes of Chunk are valid.
struct COMPARED_FILE {
  const CHAR16 *Word;
  CHAR16 *Name;
  READ_AHEAD Reader;
  UINT8 *Chunk;
  UINTN Filled;
};

VOID ShowChunk(const CHAR16 *Label, const COMPARED_FILE &File, UINT64 Start, UINTN ChunkSize) {
  (VOID) ShellPrintFormatted(-1, -1, u"%s: %s\r\n  %08x:", Label, File.Name, (int)Start);
  for (UINTN Index = 0; Index < File.Filled; Index++) {
    (VOID) ShellPrintFormatted(-1, -1, u" %02x", (int)File.Chunk[Index]);
  }
  // Both chunks gain bytes in step until one file ends, and they are shown when one is full or
  // both files have ended. A chunk that is not full therefore belongs to a file with no more
  // bytes.
  if (File.Filled < ChunkSize) {
    Debug1Say(STR_COMP_END_OF_FILE);
  }
  (VOID) ShellPrintFormatted(-1, -1, u"    *");
  for (UINTN Index = 0; Index < File.Filled; Index++) {
    // Bytes outside printable ASCII become dots, so control characters from a file do not reach
    // the screen.
    UINT8 Byte = File.Chunk[Index];
    (VOID) ShellPrintFormatted(-1, -1, u"%c", (int)(Byte >= 0x20 && Byte <= 0x7E ? Byte : '.'));
  }
  (VOID) ShellPrintFormatted(-1, -1, u"*\r\n");
}

// Drops the first Count bytes of a chunk (all of one that holds fewer).
VOID DropFront(COMPARED_FILE *File, UINTN Count, UINTN ChunkSize) {
  // The kept bytes move to the front over a range that may overlap their old place, which CopyMem
  // allows.
  UINTN Dropped = Count < File->Filled ? Count : File->Filled;
  CopyMem(File->Chunk, File->Chunk + Dropped, File->Filled - Dropped);
  File->Filled -= Dropped;
  SetMem(File->Chunk + File->Filled, ChunkSize - File->Filled, 0);
}

// Out means the files agree at this point, Inside that a difference is being collected into the
// chunks, and Skipping that a difference longer than its chunk was already shown and its remaining
// bytes are passed over until two bytes match.
enum class COMP_STATE { Out, Inside, Skipping };

// The number of differences shown, or SHELL_DEVICE_ERROR through *Result for a read failure.
UINT64 CompareFiles(COMPARED_FILE *First, COMPARED_FILE *Second, UINT64 Limit, UINTN ChunkSize,
                    SHELL_STATUS *Result) {
  COMP_STATE State = COMP_STATE::Out;
  UINT64 Differences = 0;
  UINT64 Position = 0;
  UINT64 Start = 0;
  while (Differences < Limit) {
    // A file that has ended leaves its byte at 0, which could equal a real zero byte of the other
    // file. The comparison below therefore looks at Got1 and Got2 as well as at the bytes.
    UINT8 Byte1 = 0;
    UINT8 Byte2 = 0;
    BOOLEAN Got1 = TakeByte(&First->Reader, &Byte1);
    BOOLEAN Got2 = TakeByte(&Second->Reader, &Byte2);
    if (First->Reader.Failed || Second->Reader.Failed) {
      Debug1Say(STR_GEN_READ_FAIL, kCommand, First->Reader.Failed ? First->Word : Second->Word);
      *Result = SHELL_DEVICE_ERROR;
      return Differences;
    }
    Position++;
    BOOLEAN Ended = !Got1 && !Got2;
    // When both files end inside a difference, the partly filled chunks must still be shown, so
    // the loop goes on in that state.
    if (Ended && State != COMP_STATE::Inside) {
      break;
    }
    if (State == COMP_STATE::Skipping) {
      if (!Got1 || !Got2) {
        break;
      }
      if (Byte1 == Byte2) {
        State = COMP_STATE::Out;
      }
      continue;
    }
    if (State == COMP_STATE::Out) {
      if (Got1 == Got2 && Byte1 == Byte2) {
        continue;
      }
      First->Filled = 0;
      Second->Filled = 0;
      State = COMP_STATE::Inside;
      // Position was already advanced for this byte, so offsets count from 1: a difference in the
      // first byte is shown at 00000001.
      Start = Position;
    }
    if (Got1) {
      First->Chunk[First->Filled++] = Byte1;
    }
    if (Got2) {
      Second->Chunk[Second->Filled++] = Byte2;
    }
    // One full chunk is enough to show the difference. If the other file has ended its chunk can
    // no longer grow, and waiting for both would not finish.
    if (First->Filled < ChunkSize && Second->Filled < ChunkSize && !Ended) {
      continue;
    }
    Differences++;
    Debug1Say(STR_COMP_DIFFERENCE, (int)Differences);
    ShowChunk(u"File1", *First, Start, ChunkSize);
    ShowChunk(u"File2", *Second, Start, ChunkSize);
    // One file ended before this difference began, so the rest of the other file is a single
    // difference and is not reported chunk by chunk.
    if (First->Filled == 0 || Second->Filled == 0) {
      break;
    }
    // Where the two chunks agree again the difference ends; where they part after that a new
    // one starts. Past the shorter chunk they do not agree.
    UINTN Shorter = First->Filled < Second->Filled ? First->Filled : Second->Filled;
    UINTN Longer = First->Filled + Second->Filled - Shorter;
    // Index 0 is known to differ, both for a new difference and for one that resumed at Parted, so
    // the search for agreement starts at 1. This also makes each pass drop at least one byte.
    UINTN Resume = 1;
    while (Resume < Shorter && First->Chunk[Resume] != Second->Chunk[Resume]) {
      Resume++;
    }
    if (Resume >= Shorter) {
      State = COMP_STATE::Skipping;
      Resume = Shorter;
    } else {
      // With the chunks 41 58 42 59 and 43 58 42 5A, Resume is 1 and Parted becomes 3. Three bytes
      // are dropped, Start grows by 3, and 59 against 5A opens the next difference, filled up with
      // bytes still to be read.
      UINTN Parted = Resume;
      while (Parted < Longer && Parted < Shorter && First->Chunk[Parted] == Second->Chunk[Parted]) {
        Parted++;
      }
      // This needs chunks of equal length that agree up to their end. The leftover bytes do not
      // matter then, because the next difference sets Filled back to 0.
      if (Parted == Longer) {
        State = COMP_STATE::Out;
      } else {
        State = COMP_STATE::Inside;
        Start += Parted;
        Resume = Parted;
      }
    }
    DropFront(First, Resume, ChunkSize);
    DropFront(Second, Resume, ChunkSize);
  }
  return Differences;
}

// The value of -n or -s: 0 for "all" (with AllowAll), the number, or 0 after "Bad value".
BOOLEAN OptionNumber(const PARSED_OPTION_LIST *Package, const CHAR16 *Option, BOOLEAN AllowAll,
                     UINT64 *Value) {
  // An absent option leaves *Value alone, so the caller's default stands.
  if (!ShellOptionIsPresent(Package, Option)) {
    return TRUE;
  }
  const CHAR16 *Text = ShellOptionValue(Package, Option);
  if (Text == nullptr) {
    Debug1Say(STR_GEN_NO_VALUE, kCommand, Option);
    return FALSE;
  }
  const CHAR16 *All = u"all";
  // Setting bit 0x20 turns an upper case letter into lower case, so "ALL" and "All" match too.
  BOOLEAN IsAll = StrLen(Text) == 3;
  for (UINTN Index = 0; IsAll && Index < 3; Index++) {
    IsAll = (Text[Index] | 0x20) == All[Index];
  }
  if (AllowAll && IsAll) {
    *Value = ~0ULL;
    return TRUE;
  }
  BOOLEAN Hex = Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X');
  // Zero is refused: a limit of 0 would compare nothing and report the files as equal, and a chunk
  // of 0 bytes could hold no difference.
  if (EFI_ERROR(ShellTextToUint64(Text, Value, Hex, FALSE)) || *Value == 0) {
    Debug1Say(STR_GEN_PROBLEM_VAL, kCommand, Text, Option);
    return FALSE;
  }
  return TRUE;
}

SHELL_STATUS OpenCompared(COMPARED_FILE *File) {
  File->Name = ShellFileFindInPath(File->Word);
  if (File->Name == nullptr) {
    Debug1Say(STR_GEN_FILE_NF, kCommand, File->Word);
    return SHELL_NOT_FOUND;
  }
  if (EFI_ERROR(ShellFileOpenByName(File->Name, &File->Reader.File, EFI_FILE_MODE_READ, 0))) {
    // The cleanup in RunComp closes a handle that is not null, so a failed open must leave null
    // here. Name stays set and is freed there as well.
    File->Reader.File = nullptr;
    Debug1Say(STR_GEN_FILE_OPEN_FAIL, kCommand, File->Word);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunComp(const PARSED_OPTION_LIST *Package) {
  SHELL_STATUS Result = Debug1CheckWordCount(Package, kCommand, 2, 2);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  COMPARED_FILE Files[2] = {};
  Files[0].Word = ShellOptionPositional(Package, 1);
  Files[1].Word = ShellOptionPositional(Package, 2);
  // The second file is tried even when the first is missing, so one run reports both names.
  for (COMPARED_FILE &File : Files) {
    if (SHELL_STATUS Opened = OpenCompared(&File); Opened != SHELL_SUCCESS) {
      Result = Opened;
    }
  }
  UINT64 Sizes[2] = {};
  for (UINTN Index = 0; Result == SHELL_SUCCESS && Index < 2; Index++) {
    if (EFI_ERROR(ShellFileGetSize(Files[Index].Reader.File, &Sizes[Index]))) {
      Debug1Say(STR_GEN_READ_FAIL, kCommand, Files[Index].Word);
      Result = SHELL_DEVICE_ERROR;
    }
  }
  UINT64 Limit = kDefaultCount;
  UINT64 ChunkSize = kDefaultChunk;
  if (Result == SHELL_SUCCESS) {
    // Both options are read before either result is tested, so two bad values give two messages.
    BOOLEAN CountGood = OptionNumber(Package, u"-n", TRUE, &Limit);
    BOOLEAN ChunkGood = OptionNumber(Package, u"-s", FALSE, &ChunkSize);
    if (!CountGood || !ChunkGood) {
      Result = SHELL_INVALID_PARAMETER;
    }
  }
  if (Result == SHELL_SUCCESS) {
    UINT64 Larger = Sizes[0] > Sizes[1] ? Sizes[0] : Sizes[1];
    // No chunk needs more room than the larger file has bytes, which also bounds the allocation
    // for a huge -s value. Two empty files still get a chunk of one byte.
    if (ChunkSize > Larger) {
      ChunkSize = Larger == 0 ? 1 : Larger;
    }
    for (COMPARED_FILE &File : Files) {
      File.Chunk = (UINT8 *)AllocateZeroedPool((UINTN)ChunkSize);
      File.Reader.Buffer = (UINT8 *)AllocateZeroedPool(kReadAheadSize);
      if (File.Chunk == nullptr || File.Reader.Buffer == nullptr) {
        Result = SHELL_OUT_OF_RESOURCES;
      }
    }
  }
  if (Result == SHELL_SUCCESS) {
    UINT64 Differences = CompareFiles(&Files[0], &Files[1], Limit, (UINTN)ChunkSize, &Result);
    if (Result == SHELL_SUCCESS) {
      Debug1Say(Differences == 0 ? STR_COMP_FOOTER_PASS : STR_COMP_FOOTER_FAIL);
      Result = Differences == 0 ? SHELL_SUCCESS : SHELL_NOT_EQUAL;
    }
  }
  // Failures after the files were set up also end here. Files starts zeroed, so whatever was not
  // reached is still null.
  for (COMPARED_FILE &File : Files) {
    if (File.Reader.File != nullptr) {
      (VOID) ShellFileClose(&File.Reader.File);
    }
    Debug1FreePool(File.Reader.Buffer);
    Debug1FreePool(File.Chunk);
    Debug1FreePool(File.Name);
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdComp(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Debug1CommandStart(kCommand, kOptions, TRUE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  // The words in Files come from Package, so the list is freed after RunComp has finished with
  // them.
  Result = RunComp(Package);
  ShellOptionListFree(Package);
  return Result;
}
