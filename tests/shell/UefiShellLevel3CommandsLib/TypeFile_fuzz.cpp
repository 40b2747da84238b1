// type's text form over a file's bytes as the volume hands them over, across the 128 KiB read
// chunk: the first byte picks automatic, -a or -u and whether the file starts with the UCS-2
// mark, the second how many of the input's bytes fall before the chunk border; printable filler
// leads up to them. The text must be whole CR LF lines with no control character left, 8-bit
// text within printable ASCII, and no longer than the file allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "shell/UefiShellLevel3CommandsLib/TypeFile.h"
#include "shell/core/FileObjects.h"
#include "shell/core/ShellInfo.h"
#include "shell/core/ShellProtocol.h"
#include "shell/lib/ShellLib.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

constexpr size_t kChunk = 0x20000;

void Check(bool Condition) {
  if (!Condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 2) {
    return 0;
  }
  // One platform for the whole run: making one per input would cost more than the input.
  static kest::test::ImagePlatform *Firmware = new kest::test::ImagePlatform;
  (void)Firmware;
  static EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  gEfiShellProtocol = &ShellProtocolTable;
  gEfiShellParametersProtocol = &Parameters;
  BOOLEAN Ascii = Data[0] % 3 == 1;
  BOOLEAN Ucs2 = Data[0] % 3 == 2;
  BOOLEAN Marked = (Data[0] & 0x80) != 0;
  size_t Before = Data[1] % 64;
  std::vector<uint8_t> Bytes;
  if (Marked) {
    Bytes = {0xFF, 0xFE};
  }
  while (Bytes.size() + Before < kChunk) {
    Bytes.push_back('x');
  }
  Bytes.insert(Bytes.end(), Data + 2, Data + Size);

  EFI_FILE_PROTOCOL *File = MemoryFileCreate(TRUE);
  EFI_FILE_PROTOCOL *Output = MemoryFileCreate(TRUE);
  Check(File != nullptr && Output != nullptr);
  // The file's bytes exactly as given, from its start, over the mark the memory file begins with.
  UINTN Count = Bytes.size();
  Check(File->SetPosition(File, 0) == EFI_SUCCESS);
  Check(File->Write(File, &Count, Bytes.data()) == EFI_SUCCESS);
  Parameters.StdOut = Output;

  BOOLEAN Aborted = FALSE;
  Check(TypeFileByHandle(File, Ascii, Ucs2, &Aborted) == EFI_SUCCESS);
  Check(!Aborted);

  auto *Text = static_cast<const CHAR16 *>(((MEMORY_FILE *)Output)->Buffer);
  UINTN Length = (UINTN)((MEMORY_FILE *)Output)->FileSize / sizeof(CHAR16);
  // A UCS-2 memory file starts with its byte-order mark.
  if (Length > 0 && Text[0] == 0xFEFF) {
    Text++;
    Length--;
  }
  BOOLEAN Narrow = Ascii || (!Ucs2 && !Marked);
  Check(Length >= 2 && Text[Length - 2] == u'\r' && Text[Length - 1] == u'\n');
  Check(Length <= 2 * Bytes.size() + 2);
  for (UINTN Index = 0; Index < Length; Index++) {
    CHAR16 Char = Text[Index];
    Check(Char >= 32 || Char == u'\r' || Char == u'\n');
    Check(Char != u'\n' || (Index > 0 && Text[Index - 1] == u'\r'));
    Check(!Narrow || Char <= 126);
  }
  Check(Output->Close(Output) == EFI_SUCCESS);
  Check(File->Close(File) == EFI_SUCCESS);
  return 0;
}
