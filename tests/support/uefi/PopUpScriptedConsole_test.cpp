// The pop-up on the platform's scripted console: drawn through the system table's ConOut and
// closed by a key queued on its ConIn.
#include <gtest/gtest.h>

#include "host/console/Consoles.h"
#include "support/uefi/PopUpBox.h"
#include "support/uefi/UefiGlobals.h"

namespace {

TEST(PopUpScriptedConsole, TheBoxIsDrawnAndTheQueuedKeyRead) {
  kest::dxe::Platform Host;
  kest::console::ScriptedConsole Console{Host};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(kest::console::InstallConsole(Host, Console.Output(), Console.Input(), &Handle),
            EFI_SUCCESS);
  UefiImageInitialize(Handle, Host.SystemTable());
  Console.QueueKey(SCAN_NULL, CHAR_CARRIAGE_RETURN);

  EFI_INPUT_KEY Key{};
  ASSERT_EQ(DisplayPopUpBox(&Key, u"Configuration changed. Reset to apply it Now.",
                            u"Press ENTER to reset", nullptr),
            EFI_SUCCESS);
  // 45 columns: the frame from column 16, rows 10 to 13, the shorter line centred.
  EXPECT_EQ(Console.Row(10).substr(16, 47), u"┌" + std::u16string(45, u'─') + u"┐");
  EXPECT_EQ(Console.Row(11).substr(16, 47), u"│Configuration changed. Reset to apply it Now.│");
  EXPECT_EQ(Console.Row(12).substr(16, 47), u"│            Press ENTER to reset             │");
  EXPECT_EQ(Console.Row(13).substr(16, 47), u"└" + std::u16string(45, u'─') + u"┘");
  EXPECT_EQ(Console.Output().At(16, 10).Attribute, POPUP_BOX_ATTRIBUTE);
  EXPECT_EQ(Console.Output().At(15, 10).Attribute, 0x07);
  EXPECT_EQ(Key.ScanCode, SCAN_NULL);
  EXPECT_EQ(Key.UnicodeChar, CHAR_CARRIAGE_RETURN);
}

}  // namespace
