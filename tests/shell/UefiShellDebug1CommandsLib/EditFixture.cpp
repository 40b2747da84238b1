// The edit command on the scripted console with pictures of the screen.
#include "tests/shell/UefiShellDebug1CommandsLib/EditFixture.h"

#include "Protocol/SimpleTextOut.h"
#include "shell/core/FileObjects.h"
#include "support/uefi/UefiGlobals.h"

namespace kest::shell::test {
namespace {

// A scan code no key has: the picture marker.
constexpr UINT16 kShotMarker = 0x7FFE;

}  // namespace

std::u16string Trimmed(std::u16string Text) {
  while (!Text.empty() && Text.back() == u' ') {
    Text.pop_back();
  }
  return Text;
}

EditTest::EditTest() {
  Parameters.StdOut = &FileInterfaceStdOut;
  EXPECT_EQ(gST->ConOut->SetAttribute(gST->ConOut, 0x07), EFI_SUCCESS);
  Self() = this;
  Read_ = Console.Input().ProtocolEx()->ReadKeyStrokeEx;
  Console.Input().ProtocolEx()->ReadKeyStrokeEx = WatchedRead;
}

EditTest::~EditTest() {
  Console.Input().ProtocolEx()->ReadKeyStrokeEx = Read_;
  Self() = nullptr;
}

EditTest *&EditTest::Self() {
  static EditTest *Current = nullptr;
  return Current;
}

EFI_STATUS EFIAPI EditTest::WatchedRead(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                        EFI_KEY_DATA *KeyData) {
  EditTest *Test = Self();
  EFI_STATUS Status = Test->Read_(This, KeyData);
  if (EFI_ERROR(Status) || KeyData->Key.ScanCode != kShotMarker) {
    return Status;
  }
  std::vector<std::u16string> Rows;
  for (UINTN Row = 0; Row < Test->Console.Output().Rows(); Row++) {
    Rows.push_back(Trimmed(Test->Console.Row(Row)));
  }
  Test->Shots.push_back(std::move(Rows));
  // The marker is no key: the editor's pass ends as after a failed read.
  return EFI_NOT_READY;
}

void EditTest::Type(std::u16string_view Text) { Console.QueueText(Text); }

void EditTest::Key(UINT16 ScanCode, UINT32 Shift) { Console.QueueKey(ScanCode, 0, Shift); }

void EditTest::Press(CHAR16 Char, UINT32 Shift) { Console.QueueKey(SCAN_NULL, Char, Shift); }

void EditTest::Ctrl(char Letter) {
  Console.QueueKey(SCAN_NULL, static_cast<CHAR16>(Letter), EFI_LEFT_CONTROL_PRESSED);
}

void EditTest::Shot() { Console.QueueKey(kShotMarker, 0); }

SHELL_STATUS EditTest::Edit(const std::u16string &Line) {
  Console.Input().EndOfInput();
  SHELL_STATUS Status = Run(Line);
  // Keys the editor did not take are not the next run's.
  EFI_KEY_DATA Key;
  while (Console.Input().Queued() > 0) {
    (VOID) Read_(Console.Input().ProtocolEx(), &Key);
  }
  return Status;
}

std::u16string EditTest::ShotRow(size_t Index, size_t Row1) const {
  if (Index >= Shots.size()) {
    return u"(no picture " + Wide(std::to_string(Index)) + u")";
  }
  return Shots[Index].at(Row1 - 1);
}

}  // namespace kest::shell::test
