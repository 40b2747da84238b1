// The browser's results string read in two calls, and handed back.
#include "support/uefi/HiiBrowserResults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Guid/BootMaintenanceFormSet.h"
#include "Protocol/FormBrowser2.h"
#include "support/uefi/MemoryAllocation.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::test::ImagePlatform;
using testing::ElementsAre;

// Tests HiiGetOrSetBrowserResults against a fake form browser. BrowserCallback logs each call in
// Calls, then gives the status in Answer, stores the string it was sent in Results, or serves
// Results in a size call and a data call. This state lives outside the fixture because the
// callback is a plain function with no test object, so the fixture's constructor resets it for
// each test.
struct Call {
  UINTN Size;
  bool Retrieve;
  const EFI_GUID *Guid;
  std::u16string Name;
  std::u16string Data;
};

// The browser's side: its current results, or an answer that replaces them.
std::u16string Results;
EFI_STATUS Answer = EFI_SUCCESS;
std::vector<Call> Calls;

[[nodiscard]] EFI_STATUS EFIAPI BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL *,
                                                UINTN *ResultsDataSize, EFI_STRING ResultsData,
                                                BOOLEAN RetrieveData, const EFI_GUID *VariableGuid,
                                                const CHAR16 *VariableName) {
  // Logged before Answer is consulted, so refused calls show too. ResultsData is read only when
  // sending; when retrieving it is the caller's output buffer and holds nothing to copy yet.
  Calls.push_back({*ResultsDataSize, RetrieveData != 0, VariableGuid,
                   VariableName != nullptr ? VariableName : u"", RetrieveData ? u"" : ResultsData});
  if (Answer != EFI_SUCCESS) {
    return Answer;
  }
  if (!RetrieveData) {
    Results = ResultsData;
    return EFI_SUCCESS;
  }
  // Success with the size left as given: a caller that asked with zero still has zero, and takes
  // that as no results.
  if (Results.empty()) {
    return EFI_SUCCESS;
  }
  UINTN Size = (Results.size() + 1) * sizeof(CHAR16);
  if (*ResultsDataSize < Size) {
    *ResultsDataSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(ResultsData, Results.c_str(), Size);
  return EFI_SUCCESS;
}

EFI_FORM_BROWSER2_PROTOCOL Browser = {nullptr, BrowserCallback};

class BrowserResults : public testing::Test {
 protected:
  BrowserResults() {
    EFI_HANDLE Handle = nullptr;
    (void)Firmware.Install(&Handle, gEfiFormBrowser2ProtocolGuid, &Browser);
    Results.clear();
    Answer = EFI_SUCCESS;
    Calls.clear();
  }
  ImagePlatform Firmware;
};

TEST_F(BrowserResults, ReadsWithASizeQueryFirst) {
  Results = u"&OFFSET=0&WIDTH=1&VALUE=05";
  EFI_STRING Read = HiiGetOrSetBrowserResults(&gBootMaintFormSetGuid, u"BmmData", nullptr);
  ASSERT_NE(Read, nullptr);
  EXPECT_EQ(std::u16string(Read), Results);
  FreePool(Read);
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0].Size, 0u);
  // 26 characters and a terminator: 27 * 2 = 54 bytes, the size the first call answered.
  EXPECT_EQ(Calls[1].Size, (Results.size() + 1) * sizeof(CHAR16));
  EXPECT_TRUE(Calls[0].Retrieve && Calls[1].Retrieve);
  // Compares addresses, so the GUID pointer itself must be passed through, not a copy.
  EXPECT_EQ(Calls[1].Guid, &gBootMaintFormSetGuid);
  EXPECT_EQ(Calls[1].Name, u"BmmData");
  EXPECT_TRUE(Firmware.LivePool.empty());
}

// Separates two outcomes: an allocated empty string, which the caller frees, and null for a
// refusal.
TEST_F(BrowserResults, NoResultsGiveAnEmptyStringAndRefusalsNull) {
  EFI_STRING Read = HiiGetOrSetBrowserResults(nullptr);
  ASSERT_NE(Read, nullptr);
  EXPECT_EQ(Read[0], u'\0');
  FreePool(Read);
  EXPECT_EQ(Calls[0].Guid, nullptr);
  EXPECT_EQ(Calls[0].Name, u"");

  Answer = EFI_NOT_FOUND;
  EXPECT_EQ(HiiGetOrSetBrowserResults(nullptr), nullptr);
  EXPECT_EQ(HiiGetOrSetBrowserResults(u"&OFFSET=0"), nullptr);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST_F(BrowserResults, SendsResultsBackAndReturnsThem) {
  const CHAR16 *Sent = u"&OFFSET=2&WIDTH=1&VALUE=01";
  // Compares pointers: the caller gets its own string back, so there is nothing to free.
  EXPECT_EQ(HiiGetOrSetBrowserResults(&gBootMaintFormSetGuid, u"BmmData", Sent), Sent);
  EXPECT_EQ(Results, Sent);
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_FALSE(Calls[0].Retrieve);
  EXPECT_EQ(Calls[0].Size, 27 * sizeof(CHAR16));
  EXPECT_EQ(Calls[0].Data, Sent);
}

}  // namespace
