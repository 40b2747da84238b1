// Help pages as a file hands them over: the bytes of a ".man" file, read through the shell
// protocol by the line reader, then its title looked for and sections copied, for a few command
// names and section lists chosen by the first byte. The copied text must be whole lines, each
// ending in CR LF, inside the size the walk reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "shell/core/FileObjects.h"
#include "shell/core/HelpText.h"
#include "shell/core/ShellInfo.h"
#include "shell/core/ShellProtocol.h"
#include "shell/lib/ShellLib.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

void Check(bool Condition) {
  if (!Condition) {
    std::abort();
  }
}

constexpr const CHAR16 *kCommands[] = {u"ls", u"FS0:\\efi\\ls", u"l", u"lsx"};
constexpr const CHAR16 *kSections[] = {nullptr, u"NAME", u"SYNOPSIS,NAME", u""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) {
    return 0;
  }
  // One platform for the whole run: making one per input would cost more than the input.
  static kest::test::ImagePlatform *Firmware = new kest::test::ImagePlatform;
  (void)Firmware;
  gEfiShellProtocol = &ShellProtocolTable;
  ShellInfoObject.NewEfiShellProtocol = &ShellProtocolTable;
  const CHAR16 *Command = kCommands[Data[0] % 4];
  const CHAR16 *Sections = kSections[(Data[0] / 4) % 4];

  // The file's bytes exactly as given, from its start: no mark is added.
  EFI_FILE_PROTOCOL *File = MemoryFileCreate(TRUE);
  Check(File != nullptr);
  UINTN Count = Size - 1;
  Check(File->SetPosition(File, 0) == EFI_SUCCESS);
  Check(File->Write(File, &Count, const_cast<uint8_t *>(Data + 1)) == EFI_SUCCESS);
  Check(File->SetPosition(File, 0) == EFI_SUCCESS);

  BOOLEAN Ascii = FALSE;
  if (ManFileFindTitle(File, Command, &Ascii) == EFI_SUCCESS) {
    CHAR16 *Text = nullptr;
    UINTN HelpSize = 0;
    EFI_STATUS Status = ManFileFindSection(File, Sections, &Text, &HelpSize, &Ascii);
    Check((Status == EFI_SUCCESS) == (Text != nullptr));
    if (Text != nullptr) {
      UINTN Length = StrLen(Text);
      Check((Length + 1) * sizeof(CHAR16) <= HelpSize);
      Check(Length >= 2 && Text[Length - 2] == u'\r' && Text[Length - 1] == u'\n');
      FreePool(Text);
    }
  }
  Check(File->Close(File) == EFI_SUCCESS);
  return 0;
}
