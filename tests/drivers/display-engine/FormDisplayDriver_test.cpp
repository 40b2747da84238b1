// FormDisplayDriver's entry and unload: the two interfaces, F10 and F9 registered through the
// browser extension when there is one, the strings in the platform's language, and nothing left
// installed after unload.
#include <gtest/gtest.h>

#include <vector>

#include "Guid/GlobalVariable.h"
#include "Protocol/FormBrowserExtension.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/drivers/display-engine/EngineFixture.h"

namespace kest::test {
namespace {

// Stops the driver, changes what its entry will find, starts it again and checks the outcome. A
// local browser extension whose RecordHotKey appends to gRegistered shows which hot keys were
// asked for, and the PlatformLang variable steers the language of the help texts. The changes must
// fall between Stop and Start, as both are taken up at entry. The machine is shared by the whole
// program, so each test ends with the driver running again.
struct Registered {
  UINT16 ScanCode;
  UINT32 Action;
  UINT16 DefaultId;
  std::u16string Help;
};
std::vector<Registered> gRegistered;

[[nodiscard]] EFI_STATUS EFIAPI RecordHotKey(EFI_INPUT_KEY *KeyData, UINT32 Action,
                                             UINT16 DefaultId, CHAR16 *HelpString) {
  // The scan code and help text are copied, so the checks do not depend on the driver's pointers
  // staying valid.
  gRegistered.push_back({KeyData->ScanCode, Action, DefaultId, HelpString});
  return EFI_SUCCESS;
}

TEST(FormDisplayDriver, F10AndF9AreRegisteredThroughTheBrowserExtension) {
  EngineMachine &M = EngineMachine::Get();
  M.Stop();
  FORM_BROWSER_EXTENSION_PROTOCOL Extension{};
  Extension.RegisterHotKey = RecordHotKey;
  // A null handle asks for a new one; the same handle and interface pointer are needed to
  // uninstall below.
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gFormBrowserExtensionProtocolGuid,
                                          EFI_NATIVE_INTERFACE, &Extension),
            EFI_SUCCESS);
  gRegistered.clear();
  M.Start();
  // Fatal on a mismatch, because the lines below index both entries; F10 is expected before F9.
  ASSERT_EQ(gRegistered.size(), 2u);
  EXPECT_EQ(gRegistered[0].ScanCode, SCAN_F10);
  EXPECT_EQ(gRegistered[0].Action, FormActionSubmit);
  EXPECT_EQ(gRegistered[0].Help, u"F10=Save");
  EXPECT_EQ(gRegistered[1].ScanCode, SCAN_F9);
  EXPECT_EQ(gRegistered[1].Action, FormActionDefault);
  EXPECT_EQ(gRegistered[1].DefaultId, 0);
  EXPECT_EQ(gRegistered[1].Help, u"F9=Reset to Defaults");

  // Without the extension the driver starts all the same, and registers nothing.
  M.Stop();
  // Extension is a local, so it has to be uninstalled before the test returns.
  ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &gFormBrowserExtensionProtocolGuid, &Extension),
            EFI_SUCCESS);
  gRegistered.clear();
  M.Start();
  EXPECT_TRUE(gRegistered.empty());
  EXPECT_NE(M.Display, nullptr);
  EXPECT_NE(M.Popup, nullptr);
  EXPECT_EQ(M.Popup->Revision, 1u);
}

TEST(FormDisplayDriver, UnloadLeavesNoInterfaceBehind) {
  EngineMachine &M = EngineMachine::Get();
  ASSERT_NE(M.LoadedImage.Unload, nullptr);
  M.Stop();
  VOID *Interface = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&gFormDisplayProtocolGuid, nullptr, &Interface), EFI_NOT_FOUND);
  EXPECT_EQ(gBS->LocateProtocol(&gEfiHiiPopupProtocolGuid, nullptr, &Interface), EFI_NOT_FOUND);
  M.Start();
  EXPECT_NE(M.Display, nullptr);
}

TEST(FormDisplayDriver, TheStringsFollowThePlatformLanguageChosenAtEntry) {
  EngineMachine &M = EngineMachine::Get();
  M.Stop();
  const char Language[] = "fr-FR";
  // The size includes the terminating null: six bytes for "fr-FR".
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformLang"), &gEfiGlobalVariableGuid,
                             EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                             sizeof(Language), (VOID *)Language),
            EFI_SUCCESS);
  M.Start();
  Page P(M.AddPage({{1, u"Page"}, {2, u"Item"}}));
  P.Action(1, 2);
  // Queued ahead of Show so that the form closes and the call returns.
  M.Key(SCAN_ESC);
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  EXPECT_GE(M.FindRow(u"<Enter>=Choisir l'Entrée"), 0);
  EXPECT_GE(M.FindRow(u"Esc=Sortir"), 0);

  // The language is taken at entry: back to English only after a restart.
  M.Stop();
  // Zero attributes and zero size delete the variable, so the next entry finds no language set.
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformLang"), &gEfiGlobalVariableGuid, 0, 0,
                             nullptr),
            EFI_SUCCESS);
  M.Start();
  // Clears the French screen, so the English text found below must come from the second Show.
  EngineMachine::Get();
  M.Key(SCAN_ESC);
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  EXPECT_GE(M.FindRow(u"<Enter>=Select Entry"), 0);
}

}  // namespace
}  // namespace kest::test
