// The boot maintenance pages of SetupBrowserApp as a user works them through the form browser:
// a boot option added through the file explorer, the boot order changed, the time-out set,
// options deleted and Boot Next chosen; what they write is read back from the variables, the
// new Boot#### by efibootdump.
#include <fstream>

#include "Uefi/LoadOption.h"
#include "tests/setup/boot-maintenance/BootMaintSession.h"

namespace kest::hii::test {
namespace {

class BootMaint : public BootMaintSession {
 protected:
  // The boot options whose description is Description.
  int OptionsNamed(const std::u16string &Description) {
    int Count = 0;
    for (int Number = 0; Number < 16; Number++) {
      char16_t Name[16];
      const char16_t Hex[] = u"0123456789ABCDEF";
      std::u16string Text = u"Boot000";
      Text += Hex[Number];
      std::copy(Text.begin(), Text.end(), Name);
      Name[Text.size()] = 0;
      std::optional<std::vector<UINT8>> Data = Global(Name);
      if (!Data || Data->size() < 8) continue;
      std::u16string Stored;
      for (size_t At = 6; At + 1 < Data->size(); At += 2) {
        char16_t Char = char16_t((*Data)[At] | ((*Data)[At + 1] << 8));
        if (Char == 0) break;
        Stored += Char;
      }
      Count += Stored == Description;
    }
    return Count;
  }
  BootVolume Volume_{Host()};
};

// The description page of a new boot option, reached through the explorer from the main page,
// and committed.
std::vector<Step> AddBootOption(const std::string &Description) {
  return {{"the front page", Showing(u"Boot Maintenance Manager"), kToBootMaint},
          {"the main page", Showing(u"Boot Options"), "\r"},
          {"boot options", Showing(u"Add Boot Option"), std::string(kDown) + "\r"},
          {"the volumes", Showing(u"NO VOLUME LABEL"), "\r"},
          {"the root", Showing(u"app.efi"), std::string(kDown) + kDown + kDown + "\r"},
          {"the description page", Showing(u"Input the description"), "\r"},
          {"the description", Showing(u"Please type in your data"), Description + "\r"}};
}

// What efibootdump, efibootmgr's decoder, reads in a variable's bytes.
std::string Efibootdump(const std::vector<UINT8> &Data) {
  std::filesystem::path File =
      std::filesystem::temp_directory_path() / ("kest-bmm-option-" + std::to_string(getpid()));
  std::ofstream(File, std::ios::binary)
      .write((const char *)Data.data(), std::streamsize(Data.size()));
  std::string Output;
  FILE *Pipe =
      popen((std::string(KEST_EFIBOOTDUMP) + " -f " + File.string() + " 2>&1").c_str(), "r");
  char Line[512];
  while (Pipe != nullptr && fgets(Line, sizeof(Line), Pipe) != nullptr) Output += Line;
  EXPECT_EQ(Pipe != nullptr ? pclose(Pipe) : -1, 0) << Output;
  std::filesystem::remove(File);
  return Output.substr(Output.find(": ") + 2);
}

// As a person would: a boot option added through the explorer, moved first, the time-out set
// and saved.
TEST_F(BootMaint, AnOptionAddedThroughTheExplorerIsOrderedFirstAndTheTimeOutSaved) {
  SetOption(u"Boot0000", LOAD_OPTION_ACTIVE, u"Existing", Volume_.File(u"\\app.efi"));
  SetGlobal(u"BootOrder", Order({0}));
  ASSERT_EQ(
      Walk(
          {{"the front page", Showing(u"Boot Maintenance Manager"), kToBootMaint},
           {"the main page", Showing(u"Boot Options"), "\r"},
           {"boot options", Showing(u"Add Boot Option"), std::string(kDown) + "\r"},
           {"the volumes", Showing(u"NO VOLUME LABEL"), "\r"},
           {"the root", Showing(u"app.efi"), std::string(kDown) + kDown + kDown + "\r"},
           {"the description page", Showing(u"Input the description"), "\r"},
           {"the description", Showing(u"Please type in your data"), "My boot entry\r"},
           {"typed", Showing(u"My boot entry"), std::string(kDown) + kDown + "\r"},
           {"boot options again", Showing(u"Change Boot Order"), std::string(kDown) + kDown + "\r"},
           {"the order page", Showing(u"Change the order"), "\r"},
           // Existing, the volume's option the refresh enumerated, the new one: moved up
           // twice.
           {"the order list", Showing(u"My boot entry"), std::string(kDown) + kDown + "++\r"},
           {"the new order", Showing(u"Commit Changes and Exit"), std::string(kDown) + "\r"},
           {"boot options, ordered", Showing(u"Go Back To Main Page"),
            std::string(kUp) + kUp + kUp + "\r"},
           {"the main page again", Showing(u"Auto Boot Time-out"), Downs(5) + "\r"},
           {"the time-out", [](const Screen &) { return true; }, "7\r"},
           // F10 saves the page's changes.
           {"seven seconds", Showing(u"[7]"), "\x1b[21~"},
           {"the question", Showing(u"Save configuration changes?"), "y"},
           {"saved", [](const Screen &S) { return !Shows(S, u"Configuration changed"); }, kEscape},
           {"back through boot options", Showing(u"Add Boot Option"), kEscape},
           {"back through the main page", Showing(u"Auto Boot Time-out"), kEscape},
           // Back on Boot Maintenance Manager, three below the language list.
           {"the front page again", Showing(u"Select Language"),
            std::string(kUp) + kUp + kUp + kContinue}}),
      EFI_SUCCESS);
  // The new option first, then the others in their old order.
  std::optional<std::vector<UINT8>> Stored = Global(u"BootOrder");
  ASSERT_TRUE(Stored && Stored->size() == 6);
  EXPECT_EQ(*Stored, Order({2, 0, 1}));
  EXPECT_EQ(Global(u"BootNext"), std::nullopt);
  std::optional<std::vector<UINT8>> Added = Global(u"Boot0002");
  ASSERT_TRUE(Added);
  std::string Decoded = Efibootdump(*Added);
  EXPECT_EQ(Decoded.rfind("* My boot entry ", 0), 0u) << Decoded;
  EXPECT_NE(Decoded.find("/File(\\app.efi)"), std::string::npos) << Decoded;
}

// A submit whose later step fails keeps what the earlier steps wrote as written, so that
// submitting again adds no second copy of a new option; and an order variable that cannot be
// written stays as it was instead of being deleted first.
TEST_F(BootMaint, ACommitThatFailsPartWayNeitherDuplicatesNorLoses) {
  SetOption(u"Boot0000", LOAD_OPTION_ACTIVE, u"Existing", Volume_.File(u"\\app.efi"));
  SetGlobal(u"BootOrder", Order({0}));
  SetOption(u"Driver0000", LOAD_OPTION_ACTIVE, u"Driver one", Volume_.File(u"\\app.efi"));
  SetOption(u"Driver0001", LOAD_OPTION_ACTIVE, u"Driver two", Volume_.File(u"\\app.efi"));
  SetGlobal(u"DriverOrder", Order({0, 1}));
  gPlatformSetVariable = Host().RuntimeServices()->SetVariable;
  Host().RuntimeServices()->SetVariable = FailingSetVariable;
  std::vector<Step> Steps = AddBootOption("First entry");
  Steps.push_back({"typed", Showing(u"First entry"), std::string(kDown) + kDown + "\r"});
  Steps.push_back({"boot options again",
                   [this](const Screen &S) {
                     if (!Shows(S, u"Change Boot Order")) return false;
                     std::u16string Header;
                     // A new boot option and a new driver option in one submit, the driver's
                     // failing.
                     std::vector<UINT8> Map = FormMap(&Header);
                     PutText(Map, kBootDescriptionOffset, u"Second entry");
                     PutText(Map, kDriverDescriptionOffset, u"Driver entry");
                     gFailingPrefix = u"Driver";
                     EXPECT_EQ(Submit(Header, Map), EFI_NOT_FOUND);
                     EXPECT_EQ(Submit(Header, Map), EFI_NOT_FOUND);
                     EXPECT_EQ(OptionsNamed(u"Second entry"), 1);
                     // The driver order changed, its write failing.
                     Map = FormMap(&Header);
                     std::swap(Map[kDriverOrderOffset], Map[kDriverOrderOffset + 4]);
                     gFailingPrefix = u"DriverOrder";
                     EXPECT_EQ(Submit(Header, Map), EFI_NOT_FOUND);
                     EXPECT_EQ(Global(u"DriverOrder"), Order({0, 1}));
                     gFailingPrefix.clear();
                     return true;
                   },
                   kEscape});
  Steps.push_back({"back through the main page", Showing(u"Auto Boot Time-out"), kEscape});
  // The submits above changed the map under the browser: what it holds now is not kept.
  Steps.push_back({"the question on leaving", Showing(u"Save Changes and exit?"), "n"});
  Steps.push_back({"the front page again", Showing(u"Select Language"),
                   std::string(kUp) + kUp + kUp + kContinue});
  EFI_STATUS Status = Walk(Steps);
  Host().RuntimeServices()->SetVariable = gPlatformSetVariable;
  ASSERT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(OptionsNamed(u"First entry"), 1);
}

// Boot Next chosen and taken back ("NONE"), then the option it named deleted: the variable
// follows each submit, and goes with the option.
TEST_F(BootMaint, BootNextFollowsTheChoiceAndGoesWithItsOption) {
  SetOption(u"Boot0004", LOAD_OPTION_ACTIVE, u"Fourth", Volume_.File(u"\\app.efi"));
  SetOption(u"Boot0007", LOAD_OPTION_ACTIVE, u"Seventh", Volume_.File(u"\\app.efi"));
  SetGlobal(u"BootOrder", Order({4, 7}));
  auto SetBootNext = [](std::vector<UINT8> &Map, UINT32 Index) {
    for (int Byte = 0; Byte < 4; Byte++) Map[kBootNextOffset + Byte] = UINT8(Index >> (8 * Byte));
  };
  ASSERT_EQ(Walk({{"the front page", Showing(u"Boot Maintenance Manager"), kToBootMaint},
                  {"the main page",
                   [this, SetBootNext](const Screen &S) {
                     if (!Shows(S, u"Boot Next Value")) return false;
                     std::u16string Header;
                     std::vector<UINT8> Map = FormMap(&Header);
                     SetBootNext(Map, 1);
                     EXPECT_EQ(Submit(Header, Map), EFI_SUCCESS);
                     EXPECT_EQ(Global(u"BootNext"), Order({7}));
                     SetBootNext(Map, 0x10000);
                     EXPECT_EQ(Submit(Header, Map), EFI_SUCCESS);
                     EXPECT_EQ(Global(u"BootNext"), std::nullopt);
                     SetBootNext(Map, 1);
                     EXPECT_EQ(Submit(Header, Map), EFI_SUCCESS);
                     Map = FormMap(&Header);
                     Map[kBootDeleteOffset + 1] = 1;
                     EXPECT_EQ(Submit(Header, Map), EFI_SUCCESS);
                     EXPECT_EQ(Global(u"Boot0007"), std::nullopt);
                     EXPECT_EQ(Global(u"BootNext"), std::nullopt);
                     return true;
                   },
                   kEscape},
                  // The user changed nothing through the browser: no question on leaving.
                  {"the front page again", Showing(u"Select Language"),
                   std::string(kUp) + kUp + kUp + kContinue}}),
            EFI_SUCCESS);
  std::optional<std::vector<UINT8>> Stored = Global(u"BootOrder");
  ASSERT_TRUE(Stored && Stored->size() >= 2);
  EXPECT_EQ(std::vector<UINT8>(Stored->begin(), Stored->begin() + 2), Order({4}));
  EXPECT_EQ(std::find(Stored->begin(), Stored->end(), 7), Stored->end());
}

}  // namespace
}  // namespace kest::hii::test
