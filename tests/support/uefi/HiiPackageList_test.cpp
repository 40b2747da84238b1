// Package lists joined from package arrays, registered, removed and listed.
#include "support/uefi/HiiPackageList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/uefi/MemoryAllocation.h"
#include "tests/support/uefi/AssertTexts.h"
#include "tests/support/uefi/FakeHii.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::test::AssertTexts;
using kest::test::FakeHii;
using kest::test::ImagePlatform;
using testing::ElementsAre;
using Bytes = std::vector<UINT8>;

// The first eight bytes come from multi-byte fields and the last eight from an array, so the
// stored form differs from the written one: 0x11223344 lies in memory as 44 33 22 11, while 0x99
// to 0x00 keep their order. LIST_GUID_BYTES spells out that little-endian layout and must change
// together with this value.
constexpr EFI_GUID ListGuid = {
    0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
constexpr EFI_GUID OtherGuid = {
    0xA1B2C3D4, 0x0001, 0x0002, {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}};
#define LIST_GUID_BYTES \
  0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00

// A list holding only the end package.
Bytes EmptyList(const EFI_GUID &Guid) {
  Bytes List(sizeof(EFI_GUID));
  std::memcpy(List.data(), &Guid, sizeof(Guid));
  // The length counts the whole list: 16 bytes of GUID, 4 of length and 4 of end package make 24.
  // In the package header the low 24 bits are the length, here 4, and the top byte is the type,
  // 0xDF for the end package.
  List.insert(List.end(), {24, 0, 0, 0, 0x04, 0x00, 0x00, 0xDF});
  return List;
}

TEST(HiiAddPackageList, JoinsThePackagesOfEachArrayAndAppendsTheEndPackage) {
  ImagePlatform Firmware;
  FakeHii &Hii = FakeHii::Fresh();
  // A string-like package of 6 bytes and a form package of 5, then a second array of one
  // package of 4; the second array starts at an odd address.
  const UINT8 First[] = {15,   0,    0,    0,    0x06, 0x00, 0x00, 0x04,
                         0xAA, 0xBB, 0x05, 0x00, 0x00, 0x02, 0xCC};
  // The leading 0xEE only shifts the array by one byte. The array proper starts at Storage + 1 and
  // gives its length as 8: 4 for the length field itself and 4 for its single package.
  UINT8 Storage[1 + 8] = {0xEE, 8, 0, 0, 0, 0x04, 0x00, 0x00, 0x01};
  EFI_HANDLE Driver = Firmware.NewHandle();

  // The variable arguments are package arrays and end at the first null pointer, so the closing
  // nullptr is required.
  EFI_HII_HANDLE Handle = HiiAddPackageList(&ListGuid, Driver, First, Storage + 1, nullptr);
  ASSERT_NE(Handle, nullptr);
  // The expected length 39 is 16 for the GUID, 4 for the length field, 11 for the packages of
  // First (15 less its own length field), 4 for the second array's package and 4 for the end
  // package. The length fields of the arrays themselves do not appear in the list.
  EXPECT_EQ(Hii.List(Handle).Bytes, (Bytes{LIST_GUID_BYTES,
                                           39,
                                           0,
                                           0,
                                           0,
                                           0x06,
                                           0x00,
                                           0x00,
                                           0x04,
                                           0xAA,
                                           0xBB,
                                           0x05,
                                           0x00,
                                           0x00,
                                           0x02,
                                           0xCC,
                                           0x04,
                                           0x00,
                                           0x00,
                                           0x01,
                                           0x04,
                                           0x00,
                                           0x00,
                                           0xDF}));
  EXPECT_EQ(Hii.List(Handle).DriverHandle, Driver);
  // One request of exactly 39 bytes means the total is known before the list is allocated. The
  // empty live pool then shows that the joined buffer is given back once the database has taken
  // the list.
  EXPECT_THAT(Firmware.PoolRequests, ElementsAre(std::pair{EfiBootServicesData, UINTN{39}}));
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST(HiiAddPackageList, NothingToRegisterOrARefusalGivesNull) {
  ImagePlatform Firmware;
  FakeHii &Hii = FakeHii::Fresh();
  // An array whose length is 4 holds its length field and no package. Two of these, or no array at
  // all, leave nothing to register, and the helper has to notice that before it asks for pool.
  const UINT8 Empty[] = {4, 0, 0, 0};
  EXPECT_EQ(HiiAddPackageList(&ListGuid, nullptr, Empty, Empty, nullptr), nullptr);
  EXPECT_EQ(HiiAddPackageList(&ListGuid, nullptr, nullptr), nullptr);
  EXPECT_TRUE(Firmware.PoolRequests.empty());

  const UINT8 One[] = {8, 0, 0, 0, 0x04, 0x00, 0x00, 0x01};
  // Here the buffer has been built when the database refuses it, so the failure path must free it
  // as well.
  Hii.NewPackageListStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(HiiAddPackageList(&ListGuid, nullptr, One, nullptr), nullptr);
  EXPECT_TRUE(Firmware.LivePool.empty());
  // Zero makes the next allocation fail. The database answer is set back to success so that the
  // null result can only come from the pool.
  Firmware.PoolAllocationsBeforeFailure = 0;
  Hii.NewPackageListStatus = EFI_SUCCESS;
  EXPECT_EQ(HiiAddPackageList(&ListGuid, nullptr, One, nullptr), nullptr);
  EXPECT_EQ(HiiGetAllHandles(), nullptr);
}

TEST(HiiRemovePackageList, RemovesAndAssertsARefusal) {
  ImagePlatform Firmware;
  FakeHii &Hii = FakeHii::Fresh();
  // The list goes straight into the fake database, which keeps this test independent of
  // HiiAddPackageList.
  EFI_HII_HANDLE Handle = Hii.Add(EmptyList(ListGuid));
  HiiRemovePackageList(Handle);
  EXPECT_EQ(HiiGetAllHandles(), nullptr);
  EXPECT_THAT(AssertTexts(), ElementsAre());
  // The handle is stale now, so the database answers Not Found and the status assertion fires. The
  // null handle on the next line is caught by a separate assertion on the argument, and the
  // expected texts follow that order.
  HiiRemovePackageList(Handle);
  HiiRemovePackageList(nullptr);
  EXPECT_THAT(AssertTexts(), ElementsAre("!EFI_ERROR (Status)", "HiiHandle != ((void *) 0)"));
  EXPECT_NE(kest::vm::TheMachine().Debug.Output().find("ASSERT_EFI_ERROR (Status = Not Found)"),
            std::string::npos);
}

TEST(HiiGetAllHandles, ListsInDatabaseOrderClosedByNullAndFiltersByGuid) {
  ImagePlatform Firmware;
  FakeHii &Hii = FakeHii::Fresh();
  // The list with the other GUID sits between the two matching ones, so a filter that merely
  // stopped at the first mismatch would lose C.
  EFI_HII_HANDLE A = Hii.Add(EmptyList(ListGuid));
  EFI_HII_HANDLE B = Hii.Add(EmptyList(OtherGuid));
  EFI_HII_HANDLE C = Hii.Add(EmptyList(ListGuid));

  EFI_HII_HANDLE *All = HiiGetAllHandles();
  ASSERT_NE(All, nullptr);
  // Reading four elements takes in the three handles and the null that closes the array. The array
  // comes from pool and belongs to the caller, hence the FreePool after each successful call.
  EXPECT_THAT(std::vector(All, All + 4), ElementsAre(A, B, C, nullptr));
  FreePool(All);

  EFI_HII_HANDLE *Some = HiiGetAllHandles(&ListGuid);
  ASSERT_NE(Some, nullptr);
  EXPECT_THAT(std::vector(Some, Some + 3), ElementsAre(A, C, nullptr));
  FreePool(Some);

  // No registered list carries this GUID. The result is then a null pointer, not an array that
  // holds only the closing null.
  constexpr EFI_GUID Missing = {};
  EXPECT_EQ(HiiGetAllHandles(&Missing), nullptr);
  // An explicit null filter behaves like the omitted argument: all three lists are returned and
  // the terminator is at index 3.
  EFI_HII_HANDLE *Unfiltered = HiiGetAllHandles(nullptr);
  EXPECT_EQ(Unfiltered[3], nullptr);
  FreePool(Unfiltered);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

}  // namespace
