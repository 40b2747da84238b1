// Variables read whole into new pool memory.
#include "support/uefi/VariableAlloc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "Guid/GlobalVariable.h"
#include "support/uefi/MemoryAllocation.h"
#include "tests/support/uefi/AssertTexts.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::test::AssertTexts;
using kest::test::ImagePlatform;
using testing::ElementsAre;

// Checks that a variable is read in two firmware calls, a size query with no room and then a read
// into a pool buffer of exactly that size, and that a failure hands back no buffer. Each test
// builds its own ImagePlatform, stores variables in it, calls the function and compares the
// results with what the platform recorded. A buffer returned on success belongs to the caller, who
// frees it with FreePool.
constexpr EFI_GUID Vendor = {
    0x6E2A41D1, 0x0B3F, 0x4E80, {0xA3, 0x5C, 0x92, 0x1F, 0x44, 0x70, 0x0D, 0x5E}};

TEST(GetVariableAlloc, ReadsTheWholeVariableAfterASizeQuery) {
  ImagePlatform Firmware;
  Firmware.SetVariable(u"Answer", Vendor, {4, 2, 0, 0, 9});
  VOID *Value = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(GetVariableAlloc(u"Answer", &Vendor, &Value, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 5u);
  // The value contains zero bytes, so it is compared by length; a string comparison would stop
  // after two bytes.
  EXPECT_EQ(std::memcmp(Value, "\x04\x02\x00\x00\x09", 5), 0);
  EXPECT_THAT(Firmware.GetVariableSizes, ElementsAre(0u, 5u));
  EXPECT_THAT(Firmware.PoolRequests, ElementsAre(std::pair{EfiBootServicesData, UINTN{5}}));
  FreePool(Value);

  // The size is optional.
  ASSERT_EQ(GetVariableAlloc(u"Answer", &Vendor, &Value, nullptr), EFI_SUCCESS);
  FreePool(Value);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST(GetVariableAlloc, AMissingVariableGivesNullAndZero) {
  ImagePlatform Firmware;
  // Neither output starts as null or zero, so the checks below hold only if the failing call
  // clears both.
  VOID *Value = &Firmware;
  UINTN Size = 77;
  EXPECT_EQ(GetVariableAlloc(u"Missing", &Vendor, &Value, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Value, nullptr);
  EXPECT_EQ(Size, 0u);
  EXPECT_TRUE(Firmware.PoolRequests.empty());
}

TEST(GetVariableAlloc, AFailedReadFreesTheBufferAndGivesTheNewSize) {
  ImagePlatform Firmware;
  Firmware.SetVariable(u"Growing", Vendor, {1, 2, 3});
  // Between the size query and the read, another writer makes the variable longer.
  Firmware.OnGetVariable = [&](unsigned Call) {
    // Call 1 reported 3 bytes and the buffer was made for 3, so call 2 fails against the 10 bytes
    // now stored. The caller learns 10, not the outdated 3.
    if (Call == 2) {
      Firmware.SetVariable(u"Growing", Vendor, std::vector<UINT8>(10, 7));
    }
  };
  VOID *Value = nullptr;
  UINTN Size = 0;
  EXPECT_EQ(GetVariableAlloc(u"Growing", &Vendor, &Value, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Value, nullptr);
  EXPECT_EQ(Size, 10u);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST(GetVariableAlloc, ExhaustedPoolAndMissingArgumentsAreAsserted) {
  ImagePlatform Firmware;
  Firmware.SetVariable(u"Answer", Vendor, {1});
  // The size query still succeeds; the very first pool request is the one that fails.
  Firmware.PoolAllocationsBeforeFailure = 0;
  VOID *Value = nullptr;
  UINTN Size = 5;
  EXPECT_EQ(GetVariableAlloc(u"Answer", &Vendor, &Value, &Size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Value, nullptr);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(GetVariableAlloc(u"Answer", nullptr, &Value, &Size), EFI_INVALID_PARAMETER);
  EXPECT_THAT(AssertTexts(),
              ElementsAre("*Value != ((void *) 0)",
                          "Name != ((void *) 0) && Guid != ((void *) 0) && Value != ((void *) 0)"));
}

TEST(GetGlobalVariableAlloc, ReadsUnderTheGlobalVariableGuid) {
  ImagePlatform Firmware;
  Firmware.SetVariable(u"Timeout", gEfiGlobalVariableGuid, {5, 0});
  // Same name, other GUID and other length: a lookup by name alone could give 3 bytes instead of
  // 2.
  Firmware.SetVariable(u"Timeout", Vendor, {9, 9, 9});
  VOID *Value = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(GetGlobalVariableAlloc(u"Timeout", &Value, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 2u);
  EXPECT_EQ(*(UINT16 *)Value, 5);
  FreePool(Value);
}

}  // namespace
