// reset: the reset types with their reset text, the firmware-UI request through OsIndications
// and the refusals that must leave OsIndications alone.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Guid/GlobalVariable.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/UefiShellLevel2CommandsLib/Level2Fixture.h"

namespace kest::shell::test {
namespace {

// Runs reset command lines against a host that reports each reset to a callback, so the type and
// data can be examined after the command returns. The fixture counts those calls and keeps the
// last type and text, while two helpers write and read 64-bit global variables through gRT. A test
// stores the variables it needs first, runs the command, then compares the counters and what is
// left in OsIndications.
constexpr UINT32 kAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class ResetTest : public Level2Test {
 protected:
  ResetTest() {
    Harness.Host().Runtime.OnReset(
        [this](EFI_RESET_TYPE Type, EFI_STATUS, UINTN Size, const VOID *Data) {
          ++Resets;
          LastType = Type;
          // Size is in bytes, so it is halved to get characters. The terminating null is kept if
          // it was passed: "bye" arrives as 8 bytes and becomes 4 characters.
          LastData =
              Data == nullptr ? std::u16string() : std::u16string((const char16_t *)Data, Size / 2);
        });
  }

  void WriteUint64(const char16_t *Name, UINT64 Value) {
    EFI_GUID Vendor = gEfiGlobalVariableGuid;
    ASSERT_EQ(gRT->SetVariable((CHAR16 *)Name, &Vendor, kAttributes, sizeof(Value), &Value),
              EFI_SUCCESS);
  }
  std::optional<UINT64> ReadUint64(const char16_t *Name) {
    EFI_GUID Vendor = gEfiGlobalVariableGuid;
    UINT64 Value = 0;
    UINTN Size = sizeof(Value);
    UINT32 Attributes = 0;
    // A failed read of whatever kind becomes nullopt, which the tests compare with to show that
    // the variable was not created.
    if (EFI_ERROR(gRT->GetVariable((CHAR16 *)Name, &Vendor, &Attributes, &Size, &Value))) {
      return std::nullopt;
    }
    EXPECT_EQ(Attributes, kAttributes);
    return Value;
  }

  int Resets = 0;
  EFI_RESET_TYPE LastType = EfiResetPlatformSpecific;
  std::u16string LastData;
};

TEST_F(ResetTest, TypesAndTheirText) {
  const struct {
    const char16_t *Line;
    EFI_RESET_TYPE Type;
    // The explicit lengths, 4 and 6, count the terminating null that a plain literal would drop.
    std::u16string Data;
  } Cases[] = {
      {u"reset", EfiResetCold, u""},
      {u"reset -c", EfiResetCold, u""},
      {u"reset -w", EfiResetWarm, u""},
      {u"reset -s bye", EfiResetShutdown, std::u16string(u"bye", 4)},
      {u"reset -c again", EfiResetCold, std::u16string(u"again", 6)},
  };
  for (const auto &Case : Cases) {
    // The counter runs on across the rows, so each row is measured from its own start.
    int Before = Resets;
    EXPECT_EQ(Run(Case.Line), SHELL_SUCCESS);
    EXPECT_EQ(Resets, Before + 1);
    EXPECT_EQ(LastType, Case.Type);
    EXPECT_EQ(LastData, Case.Data);
  }
}

TEST_F(ResetTest, FirmwareUiSetsItsBitWhereSupported) {
  WriteUint64(u"OsIndicationsSupported", 1);
  // Another bit is already set and must survive: 0x4 | 0x1 gives 0x5, while a plain overwrite
  // would read back as 0x1.
  WriteUint64(u"OsIndications", 0x4);
  EXPECT_EQ(Run(u"reset -fwui -w"), SHELL_SUCCESS);
  EXPECT_EQ(ReadUint64(u"OsIndications"), 0x5u);
  EXPECT_EQ(LastType, EfiResetWarm);

  // Not offered: nothing written, the reset still happens.
  WriteUint64(u"OsIndicationsSupported", 2);
  // Clears the 0x5 left by the first half, so that a wrong write would show.
  WriteUint64(u"OsIndications", 0);
  EXPECT_EQ(Run(u"reset -fwui"), SHELL_SUCCESS);
  EXPECT_EQ(ReadUint64(u"OsIndications"), 0u);
  EXPECT_EQ(Resets, 2);
}

TEST_F(ResetTest, FirmwareUiWithoutTheSupportVariableDoesNotReset) {
  EXPECT_EQ(Run(u"reset -fwui"), SHELL_UNSUPPORTED);
  EXPECT_EQ(Resets, 0);
  EXPECT_EQ(ReadUint64(u"OsIndications"), std::nullopt);
}

TEST_F(ResetTest, RefusedOptionsLeaveOsIndicationsAlone) {
  // Support is present here, so only the argument checks can keep OsIndications from being
  // written.
  WriteUint64(u"OsIndicationsSupported", 1);
  const struct {
    const char16_t *Line;
    const char16_t *Output;
  } Cases[] = {
      {u"reset -fwui -w -c", u"reset: Too many arguments.\r\n"},
      {u"reset -fwui -s x -w", u"reset: Too many arguments.\r\n"},
      {u"reset -fwui now", u"reset: Too many arguments.\r\n"},
      {u"reset -fwui -x", u"reset: Unknown flag - '-x'\r\n"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(Case.Line), SHELL_INVALID_PARAMETER);
    EXPECT_EQ(TakeOutput(), Case.Output);
  }
  EXPECT_EQ(ReadUint64(u"OsIndications"), std::nullopt);
  EXPECT_EQ(Resets, 0);
}

}  // namespace
}  // namespace kest::shell::test
