// Configuration-database access through the DXE service.
#include "support/uefi/PcdAccess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "tests/support/uefi/AssertTexts.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::test::AssertTexts;
using kest::test::ImagePlatform;
using testing::ElementsAre;

// The two slots of the service that the access uses, as the service defines them: a 32-bit
// value per token, a refusal for tokens of another size, set-callbacks before the store.
struct Token {
  UINTN Size;
  UINT32 Value;
};
std::map<UINTN, Token> Database;
std::vector<std::pair<UINTN, UINT32>> CallbacksRun;

UINT32 EFIAPI DxePcdGet32(UINTN TokenNumber) { return Database.at(TokenNumber).Value; }

[[nodiscard]] EFI_STATUS EFIAPI DxePcdSet32(UINTN TokenNumber, UINT32 Value) {
  Token &Entry = Database.at(TokenNumber);
  if (Entry.Size != sizeof(UINT32)) {
    return EFI_INVALID_PARAMETER;
  }
  CallbacksRun.emplace_back(TokenNumber, Entry.Value);
  Entry.Value = Value;
  return EFI_SUCCESS;
}

constexpr PCD_SERVICE_PROTOCOL MakeService() {
  PCD_SERVICE_PROTOCOL Service{};
  Service.Get32 = DxePcdGet32;
  Service.Set32 = DxePcdSet32;
  return Service;
}
// Located once and kept: one service for the whole program.
PCD_SERVICE_PROTOCOL Service = MakeService();

// Runs first: the service is missing, then it is installed and kept.
TEST(LocatePcdService, AMissingServiceIsAssertedAtEveryAccessUntilFound) {
  {
    ImagePlatform Firmware;
    EXPECT_EQ(LocatePcdService(), nullptr);
    EXPECT_EQ(LibPcdGet32(1), 0u);
    EXPECT_EQ(LibPcdSet32(1, 5), EFI_NOT_FOUND);
    const char *Located = "!EFI_ERROR (Status)";
    const char *Kept = "mPcd != ((void *) 0)";
    EXPECT_THAT(AssertTexts(), ElementsAre(Located, Kept, Located, Kept, Located, Kept));
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Firmware.Install(&Handle, gPcdServiceProtocolGuid, &Service), EFI_SUCCESS);
    EXPECT_EQ(LocatePcdService(), &Service);
  }
  ImagePlatform Without;
  EXPECT_EQ(LocatePcdService(), &Service);
}

TEST(LibPcd, ReadsAndWritesThirtyTwoBitTokens) {
  ImagePlatform Firmware;
  Database = {{3, {4, 0x1234}}, {7, {8, 0}}};
  CallbacksRun.clear();
  EXPECT_EQ(LibPcdGet32(3), 0x1234u);
  EXPECT_EQ(LibPcdSet32(3, 0xCAFE), EFI_SUCCESS);
  EXPECT_EQ(LibPcdGet32(3), 0xCAFEu);
  // The service's refusal comes back as it is.
  EXPECT_EQ(LibPcdSet32(7, 1), EFI_INVALID_PARAMETER);
  EXPECT_THAT(CallbacksRun, ElementsAre(std::pair{UINTN{3}, UINT32{0x1234}}));
  EXPECT_THAT(AssertTexts(), ElementsAre());
}

}  // namespace
