// Status code reporting: kinds, the protocol found late, and the extended data buffer.
#include "support/uefi/StatusCode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/uefi/UefiGlobals.h"
#include "tests/support/uefi/AssertTexts.h"
#include "tests/support/uefi/ImagePlatform.h"

// This program's own file GUID, as an image defines it (the setup application's).
extern const EFI_GUID gEfiCallerIdGuid = {
    0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};

namespace {

using kest::test::AssertTexts;
using kest::test::ImagePlatform;
using testing::ElementsAre;

// One recorded call. Header and payload are copied so that they can be checked after the reporter
// has released its buffer, while CallerId stays a pointer so that tests can compare addresses.
// HasData tells a null data pointer from a header with an empty payload.
struct Report {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  const EFI_GUID *CallerId;
  bool HasData;
  EFI_STATUS_CODE_DATA Header;
  std::vector<UINT8> Data;
};

std::vector<Report> Reports;
// The status the recorder returns, which a test changes to see whether the reporter passes it
// back.
EFI_STATUS ReportAnswer = EFI_SUCCESS;

[[nodiscard]] EFI_STATUS EFIAPI RecordStatusCode(EFI_STATUS_CODE_TYPE Type,
                                                 EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                 const EFI_GUID *CallerId,
                                                 const EFI_STATUS_CODE_DATA *Data) {
  Report Entry{Type, Value, Instance, CallerId, Data != nullptr, {}, {}};
  if (Data != nullptr) {
    Entry.Header = *Data;
    // The payload starts directly behind the header, and the header's Size counts the payload
    // alone.
    auto *Bytes = (const UINT8 *)(Data + 1);
    Entry.Data.assign(Bytes, Bytes + Data->Size);
  }
  Reports.push_back(Entry);
  return ReportAnswer;
}

// Found once and kept by the image for its life, so one record serves every test.
EFI_STATUS_CODE_PROTOCOL StatusCodeProtocol = {RecordStatusCode};

// Each test gets a new platform with the recording protocol installed, an empty record list and a
// recorder that answers success.
class StatusCodeTest : public testing::Test {
 protected:
  void SetUp() override {
    Reports.clear();
    ReportAnswer = EFI_SUCCESS;
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Firmware.Install(&Handle, gEfiStatusCodeRuntimeProtocolGuid, &StatusCodeProtocol),
              EFI_SUCCESS);
  }
  ImagePlatform Firmware;
};

// A data type of the test's own, to tell a type given by the caller from the default one.
constexpr EFI_GUID OwnData = {
    0x0C3E57A2, 0x9D0B, 0x4E33, {0xB4, 0x19, 0x5F, 0x82, 0x60, 0x1A, 0xC7, 0x44}};
constexpr EFI_GUID OtherCaller = {
    0x28A03FF4, 0x12B3, 0x4305, {0xA4, 0x17, 0xBB, 0x1A, 0x4F, 0x94, 0x08, 0x1E}};

// Runs first: no boot services yet, then no protocol, then the protocol arrives.
TEST(StatusCodeProtocol, MissingUntilFoundAndThenKept) {
  // No platform has been set up in this process yet, so the report must be refused without a call
  // through the null table. Running another test first would break this precondition.
  ASSERT_EQ(gBS, nullptr);
  EXPECT_EQ(ReportPlainStatusCode(EFI_PROGRESS_CODE, 0x01000000), EFI_UNSUPPORTED);
  {
    ImagePlatform Firmware;
    // Boot services exist now, but the protocol does not. This miss must not be remembered, since
    // the same call succeeds after the installation below.
    EXPECT_EQ(ReportPlainStatusCode(EFI_PROGRESS_CODE, 0x01000000), EFI_UNSUPPORTED);
    EXPECT_EQ(ReportExtendedStatusCode(EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr, "x", 1),
              EFI_UNSUPPORTED);
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Firmware.Install(&Handle, gEfiStatusCodeRuntimeProtocolGuid, &StatusCodeProtocol),
              EFI_SUCCESS);
    EXPECT_EQ(ReportPlainStatusCode(EFI_PROGRESS_CODE, 0x01000001), EFI_SUCCESS);
  }
  // This platform has no status code protocol, so success here shows that the pointer found
  // earlier is still in use.
  ImagePlatform Without;
  EXPECT_EQ(ReportPlainStatusCode(EFI_PROGRESS_CODE, 0x01000002), EFI_SUCCESS);
  // The refused reports left no record; only the two successful ones did.
  ASSERT_EQ(Reports.size(), 2u);
  EXPECT_EQ(Reports[1].Value, 0x01000002u);
}

TEST_F(StatusCodeTest, OnlyProgressErrorAndDebugKindsAreDelivered) {
  struct Case {
    EFI_STATUS_CODE_TYPE Type;
    bool Delivered;
  };
  // The low byte selects the kind and the higher bits do not affect the choice: 0x103 ends in 3
  // and passes as debug, while 0x80000104 ends in 4 and is refused in spite of its severity bits.
  constexpr Case Cases[] = {
      {EFI_PROGRESS_CODE, true},
      {EFI_ERROR_CODE, true},
      {EFI_ERROR_CODE | EFI_ERROR_MAJOR, true},
      {EFI_DEBUG_CODE, true},
      {0x103, true},
      {4, false},
      {0x80000104, false},
      {0, false},
      {0xFF, false},
  };
  EXPECT_TRUE(IsErrorCodeReportingEnabled());
  EXPECT_TRUE(IsDebugCodeReportingEnabled());
  for (const Case &Row : Cases) {
    // SetUp clears the records once per test, not per row, and the count below is for this row
    // alone.
    Reports.clear();
    EXPECT_EQ(ReportPlainStatusCode(Row.Type, 0x00011004),
              Row.Delivered ? EFI_SUCCESS : EFI_UNSUPPORTED)
        << "type 0x" << std::hex << Row.Type;
    ASSERT_EQ(Reports.size(), Row.Delivered ? 1u : 0u) << "type 0x" << std::hex << Row.Type;
    if (Row.Delivered) {
      // Severity bits go through untouched.
      EXPECT_EQ(Reports[0].Type, Row.Type);
    }
  }
}

TEST_F(StatusCodeTest, APlainCodeComesFromThisImageWithoutData) {
  // The recorder's error must come back unchanged, although the report was delivered.
  ReportAnswer = EFI_DEVICE_ERROR;
  EXPECT_EQ(ReportPlainStatusCode(EFI_PROGRESS_CODE, 0x03051001), EFI_DEVICE_ERROR);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Value, 0x03051001u);
  EXPECT_EQ(Reports[0].Instance, 0u);
  EXPECT_EQ(Reports[0].CallerId, &gEfiCallerIdGuid);
  EXPECT_FALSE(Reports[0].HasData);
}

TEST_F(StatusCodeTest, ExtendedDataUpTo492BytesStaysOnTheStack) {
  struct Case {
    UINTN Size;
    const EFI_GUID *Guid;
    std::vector<std::pair<EFI_MEMORY_TYPE, UINTN>> Pool;
  };
  // A 20-byte header goes in front of the data. 492 + 20 = 512 bytes still needs no pool, 493 + 20
  // = 513 is the first size that does, and 4000 asks for 4020.
  const Case Cases[] = {
      {1, nullptr, {}},
      {492, &OwnData, {}},
      {493, nullptr, {{EfiBootServicesData, 513}}},
      {4000, &OwnData, {{EfiBootServicesData, 4020}}},
  };
  for (const Case &Row : Cases) {
    Reports.clear();
    Firmware.PoolRequests.clear();
    std::vector<UINT8> Data(Row.Size);
    for (UINTN Index = 0; Index < Row.Size; Index++) {
      // Multiplying by 7 gives each of 256 successive bytes a different value, so a shifted or
      // truncated copy is noticed.
      Data[Index] = (UINT8)(Index * 7);
    }
    EXPECT_EQ(ReportExtendedStatusCode(EFI_ERROR_CODE, 0x00011004, 3, &OtherCaller, Row.Guid,
                                       Data.data(), Row.Size),
              EFI_SUCCESS)
        << Row.Size;
    EXPECT_EQ(Firmware.PoolRequests, Row.Pool) << Row.Size;
    EXPECT_TRUE(Firmware.LivePool.empty()) << Row.Size;
    ASSERT_EQ(Reports.size(), 1u) << Row.Size;
    const Report &Sent = Reports[0];
    EXPECT_EQ(Sent.Instance, 3u) << Row.Size;
    EXPECT_EQ(Sent.CallerId, &OtherCaller) << Row.Size;
    EXPECT_EQ(Sent.Header.HeaderSize, 20) << Row.Size;
    EXPECT_EQ(Sent.Header.Size, Row.Size) << Row.Size;
    // Without a type from the caller, the header carries the general type for specific data.
    const EFI_GUID &Type = Row.Guid != nullptr ? *Row.Guid : gEfiStatusCodeSpecificDataGuid;
    EXPECT_EQ(std::memcmp(&Sent.Header.Type, &Type, sizeof(EFI_GUID)), 0) << Row.Size;
    EXPECT_EQ(Sent.Data, Data) << Row.Size;
  }
}

TEST_F(StatusCodeTest, LargeDataNeedsPoolMemoryAtOrBelowTplNotify) {
  // 600 + 20 = 620 bytes exceeds the 512 that fit without the pool.
  std::vector<UINT8> Data(600, 0x5A);
  Firmware.SetTpl(TPL_NOTIFY);
  EXPECT_EQ(
      ReportExtendedStatusCode(EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr, Data.data(), Data.size()),
      EFI_SUCCESS);
  // Above TPL_NOTIFY the pool may not be used, so large data is refused. The records are cleared
  // to leave only the raise and restore made by the next call.
  Firmware.SetTpl(TPL_HIGH_LEVEL);
  Firmware.Raises.clear();
  Firmware.Restores.clear();
  EXPECT_EQ(
      ReportExtendedStatusCode(EFI_PROGRESS_CODE, 2, 0, nullptr, nullptr, Data.data(), Data.size()),
      EFI_OUT_OF_RESOURCES);
  // The level is read by raising and restoring at once.
  EXPECT_THAT(Firmware.Raises, ElementsAre(TPL_HIGH_LEVEL));
  EXPECT_THAT(Firmware.Restores, ElementsAre(TPL_HIGH_LEVEL));
  // Back at a permitted level, the failing allocation is the only reason left for the refusal.
  Firmware.SetTpl(TPL_APPLICATION);
  Firmware.PoolAllocationsBeforeFailure = 0;
  EXPECT_EQ(
      ReportExtendedStatusCode(EFI_PROGRESS_CODE, 3, 0, nullptr, nullptr, Data.data(), Data.size()),
      EFI_OUT_OF_RESOURCES);
  // A missing allocation service gives a different status from an exhausted pool.
  Firmware.BootServices.AllocatePool = nullptr;
  EXPECT_EQ(
      ReportExtendedStatusCode(EFI_PROGRESS_CODE, 4, 0, nullptr, nullptr, Data.data(), Data.size()),
      EFI_UNSUPPORTED);
  // Small data does not need the pool at all.
  EXPECT_EQ(ReportExtendedStatusCode(EFI_PROGRESS_CODE, 5, 0, nullptr, nullptr, Data.data(), 16),
            EFI_SUCCESS);
  // Only the first large report and the small one were delivered.
  ASSERT_EQ(Reports.size(), 2u);
  EXPECT_EQ(Reports[0].Value, 1u);
  EXPECT_EQ(Reports[1].Value, 5u);
}

TEST_F(StatusCodeTest, DataPointerAndSizeMustAgree) {
  // A null pointer with size 0 is consistent: the report still carries a header, with an empty
  // payload.
  EXPECT_EQ(ReportExtendedStatusCode(EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr, nullptr, 0),
            EFI_SUCCESS);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_TRUE(Reports[0].HasData);
  EXPECT_EQ(Reports[0].Header.Size, 0);
  EXPECT_THAT(AssertTexts(), ElementsAre());

  // The two mismatches differ in outcome. Null data with a size is asserted and refused, while a
  // pointer with size 0 is asserted but still delivered without payload.
  EXPECT_EQ(ReportExtendedStatusCode(EFI_PROGRESS_CODE, 2, 0, nullptr, nullptr, nullptr, 8),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReportExtendedStatusCode(EFI_PROGRESS_CODE, 3, 0, nullptr, nullptr, "data", 0),
            EFI_SUCCESS);
  EXPECT_THAT(AssertTexts(),
              ElementsAre("!((ExtendedData == ((void *) 0)) && (ExtendedDataSize != 0))",
                          "!((ExtendedData != ((void *) 0)) && (ExtendedDataSize == 0))"));
  // Beyond what the header's 16-bit size can say.
  std::vector<UINT8> Huge(0x10000);
  EXPECT_EQ(
      ReportExtendedStatusCode(EFI_PROGRESS_CODE, 4, 0, nullptr, nullptr, Huge.data(), Huge.size()),
      EFI_INVALID_PARAMETER);
  // Size 0x10000 is one more than 16 bits can hold, so that report was refused and the records are
  // those with values 1 and 3.
  ASSERT_EQ(Reports.size(), 2u);
  EXPECT_EQ(Reports[1].Value, 3u);
  EXPECT_EQ(Reports[1].Header.Size, 0);
}

}  // namespace
