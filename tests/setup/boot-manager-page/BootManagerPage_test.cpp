// The boot manager page of SetupBrowserApp through the form browser: the list of boot options
// (hidden ones left out, legacy ones grouped by device type) and the option chosen booted, an
// image of the uefi build on a host volume, run as its native build.
#include "Uefi/LoadOption.h"
#include "tests/setup/SetupSession.h"

namespace kest::hii::test {
namespace {

// What the boot test image wrote down when it ran: the "BootCurrent" it saw first.
constexpr EFI_GUID kBootTestGuid = {
    0x3F1C9A42, 0x6E0B, 0x4D85, {0xA1, 0x37, 0x5C, 0x2E, 0x98, 0x0F, 0x41, 0x6B}};

std::vector<UINT8> BbsNode(UINT16 DeviceType, const char *Text) {
  std::vector<UINT8> Node = {BBS_DEVICE_PATH,        BBS_BBS_DP, 0, 0, UINT8(DeviceType),
                             UINT8(DeviceType >> 8), 0,          0};
  Node.insert(Node.end(), Text, Text + std::strlen(Text) + 1);
  Node[2] = UINT8(Node.size());
  return Node;
}
// The image's load options ask it to fail.
std::vector<UINT8> Fail() {
  std::vector<UINT8> Data;
  PutText(Data, u"fail");
  return Data;
}

class BootManagerPage : public SetupTest {
 protected:
  BootManagerPage() { Smbios(); }

  std::optional<UINT16> BootedAs() {
    std::optional<std::vector<UINT8>> Seen = Global(u"KestBootTestImage", kBootTestGuid);
    if (!Seen || Seen->size() < 2) return std::nullopt;
    return UINT16((*Seen)[0] | ((*Seen)[1] << 8));
  }

  BootVolume Volume_{Host()};
};

// Front page: the boot manager is the entry after the device manager.
const std::string kToBootManager = std::string(kDown) + kDown + "\r";

// The order changes while the page shows it (as an application started from the page may
// change it): the option chosen is the one shown, found by its number, not the one now at its
// place in the order.
TEST_F(BootManagerPage, TheChosenOptionIsBootedByItsNumberAndHiddenOnesAreNotListed) {
  SetOption(u"Boot0001", LOAD_OPTION_ACTIVE, u"Failing entry", Volume_.File(u"\\app.efi"), Fail());
  SetOption(u"Boot0002", LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN, u"Hidden entry",
            Volume_.File(u"\\app.efi"));
  SetOption(u"Boot0003", LOAD_OPTION_ACTIVE, u"Good entry", Volume_.File(u"\\app.efi"));
  SetGlobal(u"BootOrder", Order({1, 2, 3}));
  ASSERT_EQ(Run({{"the front page", Showing(u"Boot Manager"), kToBootManager},
                 {"the list",
                  [this](const Screen &S) {
                    bool Ready = Shows(S, u"Failing entry") && Shows(S, u"Good entry") &&
                                 !Shows(S, u"Hidden entry");
                    if (Ready) SetGlobal(u"BootOrder", Order({3, 1, 2}));
                    return Ready;
                  },
                  "\r"},
                 {"the failed boot", Showing(u"Press any key to continue..."), " "},
                 {"the list again", Showing(u"Good entry"), kEscape},
                 {"the front page again", Showing(u"Select Language"),
                  std::string(kUp) + kUp + kContinue}}),
            EFI_SUCCESS);
  EXPECT_EQ(BootedAs(), UINT16(1));
}

TEST_F(BootManagerPage, LegacyOptionsAreGroupedByDeviceTypeAnUnknownTypeLast) {
  SetOption(u"Boot0000", LOAD_OPTION_ACTIVE, u"Disk one", PathOf({BbsNode(2, "disk one")}));
  SetOption(u"Boot0001", LOAD_OPTION_ACTIVE, u"The CD", PathOf({BbsNode(3, "cd")}));
  SetOption(u"Boot0002", LOAD_OPTION_ACTIVE, u"Disk two", PathOf({BbsNode(2, "disk two")}));
  // Low bits 0xF: outside the seven named types.
  SetOption(u"Boot0003", LOAD_OPTION_ACTIVE, u"Odd device", PathOf({BbsNode(0xFF, "odd")}));
  SetGlobal(u"BootOrder", Order({0, 1, 2, 3}));
  ASSERT_EQ(
      Run({{"the front page", Showing(u"Boot Manager"), kToBootManager},
           {"the groups", AllOf({u"Legacy Hard Drive", u"Legacy CD ROM", u"Legacy Unknown Device"}),
            kEscape},
           {"the front page again", Showing(u"Select Language"),
            std::string(kUp) + kUp + kContinue}}),
      EFI_SUCCESS);
  // The refresh may add an option for the volume behind them.
  std::optional<std::vector<UINT8>> Stored = Global(u"BootOrder");
  ASSERT_TRUE(Stored && Stored->size() >= 8);
  EXPECT_EQ(std::vector<UINT8>(Stored->begin(), Stored->begin() + 8), Order({0, 2, 1, 3}));
  const std::vector<std::u16string> &Rows = Session().Seen[1];
  auto RowWith = [&Rows](std::u16string_view Text) {
    for (size_t Row = 0; Row < Rows.size(); Row++) {
      if (Rows[Row].find(Text) != std::u16string::npos) return int(Row);
    }
    return -1;
  };
  EXPECT_LT(RowWith(u"Legacy Hard Drive"), RowWith(u"Disk one"));
  EXPECT_LT(RowWith(u"Disk one"), RowWith(u"Disk two"));
  EXPECT_LT(RowWith(u"Disk two"), RowWith(u"Legacy CD ROM"));
  EXPECT_LT(RowWith(u"The CD"), RowWith(u"Legacy Unknown Device"));
  EXPECT_LT(RowWith(u"Legacy Unknown Device"), RowWith(u"Odd device"));
}

}  // namespace
}  // namespace kest::hii::test
