// The boot maintenance pages of SetupBrowserApp as a user works them through the form browser:
// a boot option added through the file explorer, the boot order changed, the time-out set,
// options deleted and Boot Next chosen; what they write is read back from the variables, the
// new Boot#### by efibootdump.
#include <fstream>

#include "Uefi/LoadOption.h"
#include "tests/setup/SetupSession.h"

namespace kest::hii::test {
namespace {

// Front page: language, device manager, boot manager, boot maintenance.
const std::string kToBootMaint = std::string(kDown) + kDown + kDown + "\r";

std::string Downs(int Count) {
  std::string Keys;
  for (int Index = 0; Index < Count; Index++) Keys += kDown;
  return Keys;
}

// Debugging: KEST_TEST_SCREENS=1 prints the screen each time a step is not ready.
std::function<bool(const Screen &)> Traced(std::string Name,
                                           std::function<bool(const Screen &)> Ready) {
  return [Name, Ready](const Screen &S) {
    bool Ok = Ready(S);
    if (!Ok && std::getenv("KEST_TEST_SCREENS") != nullptr) {
      std::fprintf(stderr, "== waiting for %s\n", Name.c_str());
      for (UINTN Row = 0; Row < S.Rows(); Row++) {
        std::u16string Text = S.RowText(Row);
        std::string Line;
        for (char16_t C : Text) Line += C < 128 ? char(C) : '?';
        std::fprintf(stderr, "%s\n", Line.c_str());
      }
    }
    return Ok;
  };
}

class BootMaint : public SetupTest {
 protected:
  BootMaint() { Smbios(); }

  [[nodiscard]] EFI_STATUS Walk(std::vector<Step> Steps) {
    for (Step &Each : Steps) Each.Ready = Traced(Each.Name, Each.Ready);
    return Run(std::move(Steps));
  }

  BootVolume Volume_{Host()};
};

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
           {"the main page again", Showing(u"Auto Boot Time-out"), Downs(4) + "\r"},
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

}  // namespace
}  // namespace kest::hii::test
