// Load options against the host platform's variable store: names, the well-formedness test
// with one field corrupted at a time, records to variables and back (read by efibootdump as an
// independent decoder), free numbers, adding, deleting and listing.
#include "setup/boot-manager-lib/LoadOption.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Guid/GlobalVariable.h"
#include "host/text/TextServices.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/setup/boot-manager-lib/LoadOptionBytes.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::test::Bytes;
using kest::test::FilePath;
using kest::test::ImagePlatform;
using kest::test::LoadOption;
using kest::test::Order;
using testing::ElementsAre;

// One services object serves the whole run, while the platform it is installed into is built anew
// with each test's fixture.
kest::text::TextServices gServices;

// GoogleTest builds a new fixture for each TEST_F, so variables, injected failures and pool
// records in Firmware start fresh and one test's boot numbers cannot disturb the next. Firmware is
// a member, hence already constructed when the constructor body installs the text services into
// its host.
class LoadOptions : public testing::Test {
 protected:
  LoadOptions() {
    EFI_HANDLE Services = nullptr;
    // EXPECT rather than ASSERT: the fatal form returns from the function, which GoogleTest does
    // not allow in a constructor.
    EXPECT_EQ(gServices.Install(Firmware.Host, &Services), EFI_SUCCESS);
  }

  void Set(const std::u16string &Name, const Bytes &Data) {
    Firmware.SetVariable(Name, gEfiGlobalVariableGuid, Data);
  }
  // The variable's bytes and attributes, or nothing.
  bool Get(const std::u16string &Name, Bytes *Data, UINT32 *Attributes = nullptr) {
    // The first call offers a zero-sized buffer, so a variable that exists answers
    // EFI_BUFFER_TOO_SMALL and stores its length in Size. Any other status gives false, so an
    // injected read error looks the same here as a missing variable.
    UINTN Size = 0;
    EFI_GUID Guid = gEfiGlobalVariableGuid;
    if (gRT->GetVariable(Name.c_str(), &Guid, Attributes, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return false;
    }
    Data->resize(Size);
    return gRT->GetVariable(Name.c_str(), &Guid, Attributes, &Size, Data->data()) == EFI_SUCCESS;
  }
  // A failed read is recorded as a test failure and the test goes on, with whatever Get left in
  // Data. Use Exists where absence is a legitimate outcome.
  Bytes Variable(const std::u16string &Name) {
    Bytes Data;
    EXPECT_TRUE(Get(Name, &Data)) << std::string(Name.begin(), Name.end());
    return Data;
  }
  bool Exists(const std::u16string &Name) {
    Bytes Data;
    return Get(Name, &Data);
  }

  ImagePlatform Firmware;
};

// Covers both directions: names parsed into kind and number, then names built from them. The
// refused names differ from good ones in digit case, digit count, prefix case, a space or an
// unknown prefix; "BootOrder" shares the prefix of an option but has no number after it.
TEST(LoadOptionName, KindAndFourUpperCaseDigits) {
  struct {
    const CHAR16 *Name;
    bool Valid;
    LoadOptionType Kind;
    UINT16 Number;
  } const Cases[] = {
      {u"Boot000A", true, LoadOptionTypeBoot, 10},
      {u"PlatformRecovery0001", true, LoadOptionTypePlatformRecovery, 1},
      {u"Driver FFFF", false, {}, 0},
      {u"DriverFFFF", true, LoadOptionTypeDriver, 0xFFFF},
      {u"SysPrep0100", true, LoadOptionTypeSysPrep, 0x100},
      {u"Boot000a", false, {}, 0},
      {u"Boot00A", false, {}, 0},
      {u"Boot0000A", false, {}, 0},
      {u"Boot", false, {}, 0},
      {u"Bootxyzw", false, {}, 0},
      {u"BootOrder", false, {}, 0},
      {u"Key0001", false, {}, 0},
      {u"boot0001", false, {}, 0},
  };
  for (const auto &Case : Cases) {
    // Both outputs start with values that no valid case expects, so a parser that returned TRUE
    // without storing them would fail the comparisons below.
    LoadOptionType Kind = LoadOptionTypeMax;
    UINT16 Number = 0x1234;
    std::u16string Name = Case.Name;
    EXPECT_EQ(BmParseLoadOptionName(Case.Name, &Kind, &Number) != FALSE, Case.Valid)
        << std::string(Name.begin(), Name.end());
    // Outputs are compared for valid names only; the kind and number in the refused rows are
    // fillers.
    if (Case.Valid) {
      EXPECT_EQ(Kind, Case.Kind);
      EXPECT_EQ(Number, Case.Number);
    }
  }
  CHAR16 Name[BM_OPTION_NAME_LENGTH];
  // The longest kind goes first: 16 letters, 4 digits and the NUL need 21 characters, which
  // BM_OPTION_NAME_LENGTH has to cover.
  BmLoadOptionVariableName(Name, LoadOptionTypePlatformRecovery, 0xBEEF);
  EXPECT_EQ(std::u16string(Name), u"PlatformRecoveryBEEF");
  // Reusing the buffer shows that the shorter name gets its own NUL; without it the tail of
  // "PlatformRecoveryBEEF" would follow "Boot000A". The number 10 also shows zero padding and an
  // upper-case digit.
  BmLoadOptionVariableName(Name, LoadOptionTypeBoot, 10);
  EXPECT_EQ(std::u16string(Name), u"Boot000A");
}

// One field at a time made wrong in a good option, as an operating system could write it.
TEST(LoadOptionParse, RefusesEachMalformedField) {
  // The name has 10 characters, so with its NUL it takes 22 bytes, its node 26, and the path with
  // the 4-byte end node 30.
  const Bytes Path = FilePath(u"\\EFI\\x.efi");
  const Bytes Good = LoadOption(1, u"Disk", Path, {0xAA, 0xBB});
  BM_LOAD_OPTION_VIEW View;
  // Fatal if refused: the rows below prove something only when the option they are damaged from is
  // itself accepted.
  ASSERT_EQ(BmParseLoadOption(Good.data(), Good.size(), &View), EFI_SUCCESS);
  // Four characters and the NUL at two bytes each: the size counts bytes and includes the
  // terminator.
  EXPECT_EQ(View.DescriptionSize, 10u);
  EXPECT_EQ(View.FilePathSize, Path.size());
  EXPECT_EQ(Bytes(View.OptionalData, View.OptionalData + View.OptionalDataSize),
            (Bytes{0xAA, 0xBB}));

  Bytes Multi = Path;
  // The end node is the last four bytes, 7F FF 04 00, so the third from the end is its subtype.
  // With 0x01 there the parser has to walk on to the second instance's end node.
  Multi[Multi.size() - 3] = 0x01;  // end of instance, then a second instance
  Multi.insert(Multi.end(), Path.begin(), Path.end());
  // The head is 4 bytes of attributes and 2 of list length. The description takes 10 more, so the
  // path starts at Desc + 10 = 16 and its first node's length field is at 18 and 19.
  const size_t Desc = 6;
  struct {
    const char *Name;
    Bytes Data;
    bool Valid;
  } const Cases[] = {
      {"no optional data", LoadOption(1, u"Disk", Path), true},
      {"two instances", LoadOption(1, u"Disk", Multi), true},
      {"bytes of the list after its end node are not looked at",
       LoadOption(1, u"Disk",
                  [&] {
                    // The stored list length becomes 32 while the end node finishes at 30; the two
                    // spare bytes lie inside the list, not in the optional data.
                    Bytes P = Path;
                    P.insert(P.end(), {1, 2});
                    return P;
                  }()),
       true},
      {"exactly the head", Bytes(Good.begin(), Good.begin() + 6), false},
      {"shorter than the head", Bytes(Good.begin(), Good.begin() + 3), false},
      {"no NUL in the description", Bytes(Good.begin(), Good.begin() + Desc + 8), false},
      {"NUL cut in half", Bytes(Good.begin(), Good.begin() + Desc + 9), false},
      {"list length 0", LoadOption(1, u"Disk", Path, {}, 0), false},
      {"list longer than the variable", LoadOption(1, u"Disk", Path, {}, int(Path.size()) + 3),
       false},
      {"list length 0xFFFF", LoadOption(1, u"Disk", Path, {}, 0xFFFF), false},
      {"end node past the list", LoadOption(1, u"Disk", Path, {0, 0, 0, 0}, int(Path.size()) - 4),
       false},
      {"node shorter than its header",
       [&] {
         // A length of 2 cannot even cover the 4-byte node header it is stored in.
         Bytes D = Good;
         D[Desc + 10 + 2] = 2;
         D[Desc + 10 + 3] = 0;
         return D;
       }(),
       false},
      {"node of length 0",
       [&] {
         // Length 0 is the case where a walk that advances by the node's length would stay on the
         // same node forever.
         Bytes D = Good;
         D[Desc + 10 + 2] = 0;
         D[Desc + 10 + 3] = 0;
         return D;
       }(),
       false},
      {"node past the list",
       [&] {
         // Only the low byte changes, from 26 to 240, so the node claims far more than the 30
         // bytes of the list.
         Bytes D = Good;
         D[Desc + 10 + 2] = 0xF0;
         return D;
       }(),
       false},
      {"end node longer than its header",
       LoadOption(1, u"Disk",
                  [&] {
                    // The end node says 6 and two bytes are added to match, so the list length of
                    // 32 is consistent and the end node's own length is the only thing wrong.
                    Bytes P = Path;
                    P[P.size() - 2] = 6;
                    P.insert(P.end(), {0, 0});
                    return P;
                  }()),
       false},
      {"no end node at all", LoadOption(1, u"Disk", Bytes(Path.begin(), Path.end() - 4)), false},
      {"header of a node cut by the list end",
       LoadOption(1, u"Disk", Path, {}, int(Path.size()) - 2), false},
  };
  for (const auto &Case : Cases) {
    // An exact copy, so that the sanitizer sees any read past the variable.
    std::vector<uint8_t> Exact(Case.Data);
    // View is shared by the rows and not inspected here; only acceptance or refusal counts.
    EXPECT_EQ(BmParseLoadOption(Exact.data(), Exact.size(), &View) == EFI_SUCCESS, Case.Valid)
        << Case.Name;
  }
}

// Follows one option through the library: built, written, compared with the test's own byte
// builder, decoded by an outside tool, then read back. Needs efibootdump on the search path.
TEST_F(LoadOptions, RecordToVariableAndBackAsEfibootdumpReadsIt) {
  const Bytes Path = FilePath(u"\\EFI\\kest\\x.efi");
  const UINT8 Optional[] = {'o', 'p', 't'};
  BM_LOAD_OPTION Option;
  ASSERT_EQ(
      BootManagerInitLoadOption(&Option, 0x2B, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, u"Kest disk",
                                (const EFI_DEVICE_PATH_PROTOCOL *)Path.data(), Optional, 3),
      EFI_SUCCESS);
  ASSERT_EQ(BootManagerLoadOptionToVariable(&Option), EFI_SUCCESS);
  Bytes Stored;
  UINT32 Attributes = 0;
  ASSERT_TRUE(Get(u"Boot002B", &Stored, &Attributes));
  // 7 is non-volatile (1), boot service access (2) and runtime access (4).
  EXPECT_EQ(Attributes, 7u);
  EXPECT_EQ(Stored, LoadOption(1, u"Kest disk", Path, {'o', 'p', 't'}));

  // efibootmgr's decoder, reading the variable's bytes from a file.
  auto File = std::filesystem::temp_directory_path() / ("kest-boot-" + std::to_string(getpid()));
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the decoder opens it.
  std::ofstream(File, std::ios::binary).write((const char *)Stored.data(), Stored.size());
  // Error output is merged into the pipe, so a complaint from the tool shows up in the failure
  // message and breaks the exact comparison.
  std::string Command = "efibootdump -f " + File.string() + " 2>&1";
  FILE *Pipe = popen(Command.c_str(), "r");
  ASSERT_NE(Pipe, nullptr);
  char Line[512] = {};
  std::string Output;
  while (fgets(Line, sizeof(Line), Pipe) != nullptr) {
    Output += Line;
  }
  // pclose waits for the tool to exit, so the file may be removed only after it.
  EXPECT_EQ(pclose(Pipe), 0) << Output;
  std::filesystem::remove(File);
  // The asterisk marks the active attribute, and the three optional bytes are printed straight
  // after the path with no separator.
  EXPECT_EQ(Output, File.string() + ": * Kest disk File(\\EFI\\kest\\x.efi)opt\n");

  BM_LOAD_OPTION Back;
  ASSERT_EQ(BootManagerVariableToLoadOption(u"Boot002B", &gEfiGlobalVariableGuid, &Back),
            EFI_SUCCESS);
  EXPECT_EQ(Back.OptionNumber, 0x2Bu);
  EXPECT_EQ(Back.OptionType, LoadOptionTypeBoot);
  EXPECT_EQ(Back.Attributes, LOAD_OPTION_ACTIVE);
  EXPECT_EQ(std::u16string(Back.Description), u"Kest disk");
  EXPECT_EQ(Bytes((UINT8 *)Back.FilePath, (UINT8 *)Back.FilePath + Path.size()), Path);
  EXPECT_EQ(Back.OptionalDataSize, 3u);
  // The search returns an index, so 0 is a hit on the first element and -1 means no match.
  // Changing only the attributes is enough to lose the match.
  EXPECT_EQ(BootManagerFindLoadOption(&Option, &Back, 1), 0);
  Back.Attributes = 0;
  EXPECT_EQ(BootManagerFindLoadOption(&Option, &Back, 1), -1);
  EXPECT_EQ(BootManagerFreeLoadOption(&Back), EFI_SUCCESS);
  EXPECT_EQ(BootManagerFreeLoadOption(&Option), EFI_SUCCESS);

  // Without trailing bytes there is no optional data; a broken variable is refused.
  Set(u"Boot0001", LoadOption(1, u"d", Path));
  ASSERT_EQ(BootManagerVariableToLoadOption(u"Boot0001", &gEfiGlobalVariableGuid, &Back),
            EFI_SUCCESS);
  EXPECT_EQ(Back.OptionalData, nullptr);
  EXPECT_EQ(Back.OptionalDataSize, 0u);
  EXPECT_EQ(BootManagerFreeLoadOption(&Back), EFI_SUCCESS);
  // The stored list length is 0, although a complete path follows it.
  Set(u"Boot0002", LoadOption(1, u"d", Path, {}, 0));
  EXPECT_EQ(BootManagerVariableToLoadOption(u"Boot0002", &gEfiGlobalVariableGuid, &Back),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootManagerVariableToLoadOption(u"Boot0003", &gEfiGlobalVariableGuid, &Back),
            EFI_NOT_FOUND);
  // A malformed name is told apart from a missing variable: Boot0003 above gives EFI_NOT_FOUND,
  // the lower-case digit EFI_INVALID_PARAMETER.
  EXPECT_EQ(BootManagerVariableToLoadOption(u"Boot000a", &gEfiGlobalVariableGuid, &Back),
            EFI_INVALID_PARAMETER);
  // Both records were freed, and the refused reads must not have left an allocation behind either.
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST_F(LoadOptions, FreeNumbersSkipTheOrderBootNextAndExistingOptions) {
  UINT16 Number = 0;
  ASSERT_EQ(BmFindUnusedOptionNumber(LoadOptionTypeBoot, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 0);
  // None of these options exists as a variable, yet the numbers count as taken: 0, 1 and 3 by the
  // order and 2 by BootNext, which leaves 4.
  Set(u"BootOrder", Order({0, 1, 3}));
  Set(u"BootNext", Order({2}));
  ASSERT_EQ(BmFindUnusedOptionNumber(LoadOptionTypeBoot, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 4);
  Set(u"BootOrder", Order({1}));
  // Writing zero bytes deletes the variable, as UEFI defines it. With BootNext gone and only 1
  // listed, 0 is free again.
  ASSERT_EQ(gRT->SetVariable(u"BootNext", &gEfiGlobalVariableGuid, 0, 0, nullptr), EFI_SUCCESS);
  ASSERT_EQ(BmFindUnusedOptionNumber(LoadOptionTypeBoot, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 0);
  // An option no order lists is someone's: it is not overwritten. Other kinds and GUIDs do
  // not count.
  Set(u"Boot0000", LoadOption(1, u"kept", FilePath(u"k")));
  // Now 0 is taken by an existing variable and 1 by the order. Driver0002 and the Boot0002 under
  // another GUID must not block 2.
  Set(u"Driver0002", LoadOption(1, u"driver", FilePath(u"d")));
  constexpr EFI_GUID Other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  Firmware.SetVariable(u"Boot0002", Other, {1});
  ASSERT_EQ(BmFindUnusedOptionNumber(LoadOptionTypeBoot, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 2);
  ASSERT_EQ(BmFindUnusedOptionNumber(LoadOptionTypeDriver, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 0);
  // A failed order read is not an empty order.
  Firmware.GetVariableFailures[u"BootOrder"] = EFI_DEVICE_ERROR;
  // Treating the error as an empty order could hand out a number that is already in use.
  EXPECT_EQ(BmFindUnusedOptionNumber(LoadOptionTypeBoot, &Number), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST_F(LoadOptions, AddAppendsToTheOrderAndRollsBackAFailedOptionWrite) {
  const Bytes Path = FilePath(u"x.efi");
  BM_LOAD_OPTION Option;
  ASSERT_EQ(
      BootManagerInitLoadOption(&Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, 1,
                                u"new", (const EFI_DEVICE_PATH_PROTOCOL *)Path.data(), nullptr, 0),
      EFI_SUCCESS);
  // 0 and 1 are listed, so the unassigned record is given 2. The number is stored back into the
  // record, and the new entry goes last without sorting the others.
  Set(u"BootOrder", Order({1, 0}));
  ASSERT_EQ(BootManagerAddLoadOptionVariable(&Option), EFI_SUCCESS);
  EXPECT_EQ(Option.OptionNumber, 2u);
  EXPECT_EQ(Variable(u"BootOrder"), Order({1, 0, 2}));
  EXPECT_EQ(Variable(u"Boot0002"), LoadOption(1, u"new", Path));

  // Already listed: nothing is written.
  EXPECT_EQ(BootManagerAddLoadOptionVariable(&Option), EFI_ALREADY_STARTED);
  EXPECT_EQ(Variable(u"BootOrder"), Order({1, 0, 2}));

  // The option write fails: the order is as it was, no dangling entry.
  Option.OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
  // The failure is set on Boot0003 because 0, 1 and 2 are listed by now, which makes 3 the number
  // the search will pick.
  Firmware.SetVariableFailures[u"Boot0003"] = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(BootManagerAddLoadOptionVariable(&Option), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Variable(u"BootOrder"), Order({1, 0, 2}));
  // The order cannot be read: nothing is written at all.
  Firmware.SetVariableFailures.clear();
  Firmware.GetVariableFailures[u"BootOrder"] = EFI_DEVICE_ERROR;
  // An explicit number is used this time, so no free one has to be found and the error comes from
  // reading the order for the add itself.
  Option.OptionNumber = 7;
  EXPECT_EQ(BootManagerAddLoadOptionVariable(&Option), EFI_DEVICE_ERROR);
  // Cleared first, because Variable below reads BootOrder through the same service.
  Firmware.GetVariableFailures.clear();
  EXPECT_EQ(Variable(u"BootOrder"), Order({1, 0, 2}));
  EXPECT_FALSE(Exists(u"Boot0007"));

  // Kinds without an order cannot be added.
  Option.OptionType = LoadOptionTypePlatformRecovery;
  EXPECT_EQ(BootManagerAddLoadOptionVariable(&Option), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootManagerFreeLoadOption(&Option), EFI_SUCCESS);
}

TEST_F(LoadOptions, DeleteTakesTheFirstListingAndKeepsTheOptionWhenTheOrderCannotChange) {
  const Bytes Option = LoadOption(1, u"d", FilePath(u"x"));
  Set(u"Boot0005", Option);
  // Number 5 is listed twice on purpose: one delete removes only the first listing, leaving 1, 5.
  Set(u"BootOrder", Order({5, 1, 5}));
  EXPECT_EQ(BootManagerDeleteLoadOptionVariable(5, LoadOptionTypeBoot), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"BootOrder"), Order({1, 5}));
  EXPECT_FALSE(Exists(u"Boot0005"));
  // The option variable is already gone, hence EFI_NOT_FOUND, but the remaining listing is still
  // taken out of the order. The status alone does not mean that nothing changed.
  EXPECT_EQ(BootManagerDeleteLoadOptionVariable(5, LoadOptionTypeBoot), EFI_NOT_FOUND);
  EXPECT_EQ(Variable(u"BootOrder"), Order({1}));

  Set(u"Boot0001", Option);
  // The option must outlive a failed order write; deleting it anyway would leave the order naming
  // an option that does not exist.
  Firmware.SetVariableFailures[u"BootOrder"] = EFI_WRITE_PROTECTED;
  EXPECT_EQ(BootManagerDeleteLoadOptionVariable(1, LoadOptionTypeBoot), EFI_WRITE_PROTECTED);
  EXPECT_TRUE(Exists(u"Boot0001")) << "the order still lists it";
  Firmware.SetVariableFailures.clear();
  // Option numbers are 16 bits wide; cut down to that, 0x10000 would turn into option 0.
  EXPECT_EQ(BootManagerDeleteLoadOptionVariable(0x10000, LoadOptionTypeBoot),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootManagerDeleteLoadOptionVariable(1, LoadOptionTypeMax), EFI_INVALID_PARAMETER);
}

TEST_F(LoadOptions, PlatformRecoveryOptionsAreVolatileAndHaveNoOrder) {
  const Bytes Path = FilePath(u"r.efi");
  BM_LOAD_OPTION Option;
  ASSERT_EQ(BootManagerInitLoadOption(&Option, 1, LoadOptionTypePlatformRecovery, 1, u"recovery",
                                      (const EFI_DEVICE_PATH_PROTOCOL *)Path.data(), nullptr, 0),
            EFI_SUCCESS);
  ASSERT_EQ(BootManagerLoadOptionToVariable(&Option), EFI_SUCCESS);
  Bytes Data;
  UINT32 Attributes = 0;
  ASSERT_TRUE(Get(u"PlatformRecovery0001", &Data, &Attributes));
  // 6 is boot service (2) plus runtime access (4); the non-volatile bit (1) is absent.
  EXPECT_EQ(Attributes, 6u);
  // BootOrder lists the same number as the recovery option, so the delete would show here if it
  // touched another kind's order.
  Set(u"BootOrder", Order({1}));
  EXPECT_EQ(BootManagerDeleteLoadOptionVariable(1, LoadOptionTypePlatformRecovery), EFI_SUCCESS);
  EXPECT_FALSE(Exists(u"PlatformRecovery0001"));
  EXPECT_EQ(Variable(u"BootOrder"), Order({1}));
  EXPECT_EQ(BootManagerFreeLoadOption(&Option), EFI_SUCCESS);
  // A record without a number, path or valid kind is not written.
  Option = {};
  Option.OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
  EXPECT_EQ(BootManagerLoadOptionToVariable(&Option), EFI_INVALID_PARAMETER);
}

TEST_F(LoadOptions, ListingHealsAnOrderThatNamesABrokenOption) {
  // Starts non-zero to show that the count is written even when there is no list to return.
  UINTN None = 7;
  EXPECT_EQ(BootManagerGetLoadOptions(&None), nullptr);
  EXPECT_EQ(None, 0u);
  Set(u"Boot0000", LoadOption(1, u"zero", FilePath(u"0")));
  Set(u"Boot0003", LoadOption(1, u"three", FilePath(u"3")));
  Set(u"Boot0004", LoadOption(1, u"four", FilePath(u"4"), {}, 0));  // broken
  // 3 and 0 are good, 5 has no variable and 4 is malformed. The list keeps the order's sequence,
  // not numeric order, so 3 comes before 0.
  Set(u"BootOrder", Order({3, 5, 0, 4}));
  UINTN Count = 0;
  BM_LOAD_OPTION *Options = BootManagerGetLoadOptions(&Count);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Options[0].OptionNumber, 3u);
  EXPECT_EQ(std::u16string(Options[1].Description), u"zero");
  // Listing has side effects: it rewrites the order without 5 and 4, and deletes the malformed
  // Boot0004.
  EXPECT_EQ(Variable(u"BootOrder"), Order({3, 0}));
  EXPECT_FALSE(Exists(u"Boot0004"));
  EXPECT_EQ(BootManagerFreeLoadOptions(Options, Count), EFI_SUCCESS);
  EXPECT_EQ(BootManagerFreeLoadOptions(nullptr, 0), EFI_NOT_FOUND);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

// Each call spoils one thing in otherwise good arguments: description, path, kind, then the
// optional data pointer and its size, which must be both present or both absent.
TEST_F(LoadOptions, InitRefusesDisagreeingArguments) {
  const Bytes Path = FilePath(u"x");
  auto *P = (const EFI_DEVICE_PATH_PROTOCOL *)Path.data();
  BM_LOAD_OPTION Option;
  const UINT8 Data[] = {1};
  EXPECT_EQ(BootManagerInitLoadOption(&Option, 1, LoadOptionTypeBoot, 1, nullptr, P, nullptr, 0),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootManagerInitLoadOption(&Option, 1, LoadOptionTypeBoot, 1, u"d", nullptr, nullptr, 0),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootManagerInitLoadOption(&Option, 1, LoadOptionTypeMax, 1, u"d", P, nullptr, 0),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootManagerInitLoadOption(&Option, 1, LoadOptionTypeBoot, 1, u"d", P, Data, 0),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootManagerInitLoadOption(&Option, 1, LoadOptionTypeBoot, 1, u"d", P, nullptr, 1),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootManagerFreeLoadOption(nullptr), EFI_NOT_FOUND);
  // Refused calls leave nothing allocated, so Option needs no freeing.
  EXPECT_TRUE(Firmware.LivePool.empty());
}

}  // namespace
