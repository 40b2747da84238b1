// A shell harness on the scripted console with the console logger installed: keys go in, the
// screen grid comes out, and each key can be watched as it is read.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/console/Consoles.h"
#include "shell/core/ConsoleLogger.h"
#include "shell/core/ShellInfo.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/ShellHarness.h"

namespace kest::shell::test {

// Private-use characters that stand for scan codes in a key script.
constexpr char16_t Scan(UINT16 ScanCode) { return static_cast<char16_t>(0xE000 + ScanCode); }

class ConsoleFixture : public testing::Test {
 protected:
  explicit ConsoleFixture(std::vector<console::ModeSize> Modes = {{80, 25}}, UINTN Mode = 0)
      : Console(Harness.Host(), std::move(Modes)) {
    EXPECT_EQ(
        console::InstallConsole(Harness.Host(), Console.Output(), Console.Input(), &ConsoleHandle),
        EFI_SUCCESS);
    if (Mode != 0) {
      EXPECT_EQ(Console.Output().SetMode(Mode), EFI_SUCCESS);
    }
    // Keys are read through a watcher that sees the screen as each key is taken.
    Self() = this;
    Watcher = *gST->ConIn;
    Watcher.ReadKeyStroke = WatchedRead;
    gST->ConIn = &Watcher;
    EXPECT_EQ(ConsoleLoggerInstall(3, &ShellInfoObject.ConsoleInfo), EFI_SUCCESS);
    gEfiShellProtocol = Harness.Shell();
    gEfiShellParametersProtocol = ShellInfoObject.NewShellParametersProtocol;
  }

  ~ConsoleFixture() override {
    EXPECT_EQ(ConsoleLoggerUninstall(ShellInfoObject.ConsoleInfo), EFI_SUCCESS);
    ShellInfoObject.ConsoleInfo = nullptr;
    ShellCommandFreeBufferList(&ShellInfoObject.HistoryList);
    gEfiShellProtocol = nullptr;
    gEfiShellParametersProtocol = nullptr;
    Self() = nullptr;
  }

  // Each character a key; the private-use ones stand for scan codes.
  void Queue(std::u16string_view Keys) {
    for (char16_t Char : Keys) {
      if (Char >= 0xE000) {
        Console.QueueKey(static_cast<UINT16>(Char - 0xE000), 0);
      } else {
        Console.QueueKey(SCAN_NULL, Char);
      }
    }
  }

  void Print(const std::u16string &Text) {
    ASSERT_EQ(gST->ConOut->OutputString(gST->ConOut, Text.c_str()), EFI_SUCCESS);
  }

  // The row without its trailing blanks.
  std::u16string Row(UINTN Row) const {
    std::u16string Text = Console.Row(Row);
    Text.erase(Text.find_last_not_of(u' ') + 1);
    return Text;
  }
  std::vector<std::u16string> Rows(UINTN First, UINTN Count) const {
    std::vector<std::u16string> Result;
    for (UINTN Index = First; Index < First + Count; Index++) {
      Result.push_back(Row(Index));
    }
    return Result;
  }
  std::pair<INT32, INT32> Cursor() {
    return {Console.Output().Mode().CursorColumn, Console.Output().Mode().CursorRow};
  }

  ShellHarness Harness;
  console::ScriptedConsole Console;
  EFI_HANDLE ConsoleHandle = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Watcher = {};
  // Called with each key before it is handed out: the screen then shows the keys before it.
  std::function<void(const EFI_INPUT_KEY &)> OnKey;

 private:
  static ConsoleFixture *&Self() {
    static ConsoleFixture *Current = nullptr;
    return Current;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI WatchedRead(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *,
                                                     EFI_INPUT_KEY *Key) {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Real = Self()->Console.Input().Protocol();
    EFI_STATUS Status = Real->ReadKeyStroke(Real, Key);
    if (Status == EFI_SUCCESS && Self()->OnKey) {
      Self()->OnKey(*Key);
    }
    return Status;
  }
};

}  // namespace kest::shell::test
