// The edit command on the test shell, drawing on the scripted console: keys are queued before
// the command runs, and a marker key among them takes a picture of the screen as it is when the
// editor reads that far. The input ends after the last key.
#pragma once

#include <string>
#include <vector>

#include "Protocol/SimpleTextInEx.h"
#include "tests/shell/UefiShellDebug1CommandsLib/Debug1Fixture.h"

namespace kest::shell::test {

class EditTest : public Debug1Test {
 public:
  // Keys: each character one key; the helpers below for the others.
  void Type(std::u16string_view Text);
  void Key(UINT16 ScanCode, UINT32 Shift = 0);
  void Press(CHAR16 Char, UINT32 Shift);
  void Ctrl(char Letter);
  // The screen as the editor shows it when it reads this far; the editor's pass that reads it
  // ends without a key.
  void Shot();

 protected:
  EditTest();
  ~EditTest() override;

  // Runs the line with the queued keys and the end of the input after them; gives the
  // command's status. Keys it left are dropped.
  SHELL_STATUS Edit(const std::u16string &Line);

  // The pictures taken, each the screen's rows without trailing blanks.
  std::vector<std::vector<std::u16string>> Shots;
  // Rows of picture Index (row 1 is the title bar).
  std::u16string ShotRow(size_t Index, size_t Row1) const;

 private:
  [[nodiscard]] static EFI_STATUS EFIAPI WatchedRead(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                     EFI_KEY_DATA *KeyData);
  static EditTest *&Self();
  EFI_INPUT_READ_KEY_EX Read_ = nullptr;
};

// Trailing blanks off.
std::u16string Trimmed(std::u16string Text);

}  // namespace kest::shell::test
