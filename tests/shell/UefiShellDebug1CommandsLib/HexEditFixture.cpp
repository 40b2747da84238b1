// The hex editor's state on the test shell.
#include "tests/shell/UefiShellDebug1CommandsLib/HexEditFixture.h"

#include <vector>

#include "shell/UefiShellDebug1CommandsLib/EditorBars/StatusBar.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexBufferImage.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexMainEditor.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexSources.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"

namespace kest::shell::test {

// Builds the editor's global state for each test, takes it down afterwards, and converts between
// flat strings and the image's lines. CPU I/O is installed before MemImage receives its protocol.
// LoadBytes frees the old lines before it adds new ones, and MoveTo and ImageText then work on
// that same global image.
HexEditTest::HexEditTest() {
  EXPECT_EQ(CpuIo.Install(), EFI_SUCCESS);
  EXPECT_EQ(ShellLibraryInit(), EFI_SUCCESS);
  EXPECT_EQ(ShellCommandLocateCollation(), EFI_SUCCESS);
  EXPECT_EQ(BufferImageInit(), EFI_SUCCESS);
  MainHexEditor = {};
  MainHexEditor.BufferImage = &BufferImage;
  MainHexEditor.ScreenRows = 25;
  MainHexEditor.ScreenColumns = 80;
  MainHexEditor.ColorAttributes = 0x07;
  MemImage.CpuIo = CpuIo.Protocol();
  EXPECT_EQ(StatusBarInit(), EFI_SUCCESS);
}

HexEditTest::~HexEditTest() {
  EXPECT_EQ(BufferImageCleanup(), EFI_SUCCESS);
  StatusBarDestroy();
}

std::string HexEditTest::Pattern(size_t Size) {
  std::string Bytes(Size, '\0');
  for (size_t Index = 0; Index < Size; Index++) {
    // 13 is odd, so the values repeat only after 256 bytes.
    Bytes[Index] = char(Index * 13 + 1);
  }
  return Bytes;
}

void HexEditTest::LoadBytes(const std::string &Bytes) {
  ASSERT_EQ(BufferImageFreeLines(), EFI_SUCCESS);
  ASSERT_EQ(BufferImageFromBytes((const UINT8 *)Bytes.data(), Bytes.size()), EFI_SUCCESS);
  ASSERT_EQ(BufferImageLoadDone(HexSourceFile, FALSE), EFI_SUCCESS);
}

std::string HexEditTest::ImageText() {
  // The spare byte keeps the vector from being empty when the image is; it is dropped again on
  // return.
  std::vector<UINT8> Bytes(BufferImageTotalSize() + 1);
  BufferImageToBytes(Bytes.data(), Bytes.size() - 1);
  return std::string(Bytes.begin(), Bytes.end() - 1);
}

void HexEditTest::MoveTo(size_t Offset) {
  // Rows and columns count from 1: offset 20 is row 2, column 5.
  BufferImageMoveCursor(Offset / 16 + 1, Offset % 16 + 1, TRUE);
}

std::u16string HexEditTest::StatusText() { return StatusBarGetText(); }

}  // namespace kest::shell::test
