// What an attempt configured on kest's first NIC leaves in a kest variable file, written there
// before `kest shell` starts the initiator on it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "host/dxe/Platform.h"
#include "network/iscsi/IScsiAttempt.h"
#include "network/iscsi/IScsiMisc.h"

namespace kest::test {

// The MAC address kest gives its first NIC, as an attempt names it.
inline constexpr const char *kFirstNicMac = "52:54:00:12:34:56";

// Writes the initiator name, "AttemptOrder" 1 and "Attempt 1" into Variables: the default
// record in use and enabled on the first NIC (its MAC string and ISID) with IpMode, as
// Configure then leaves it. Returns the record written.
inline ISCSI_ATTEMPT_RECORD StoreFirstAttempt(
    const std::filesystem::path &Variables, UINT8 IpMode,
    const std::function<void(ISCSI_ATTEMPT_RECORD *)> &Configure) {
  constexpr UINT32 kNonVolatile = 3;
  ISCSI_ATTEMPT_RECORD Attempt;
  IScsiDefaultAttempt(1, &Attempt);
  dxe::PlatformOptions Options;
  Options.VariableFile = Variables;
  dxe::Platform Store(Options);
  std::string Error;
  if (!Store.Open(&Error)) {
    ADD_FAILURE() << Error;
    return Attempt;
  }
  EFI_RUNTIME_SERVICES *Runtime = Store.RuntimeServices();
  char Name[] = "iqn.2026-12.org.kest:host";
  EXPECT_EQ(Runtime->SetVariable(u"I_NAME", &gIScsiInitiatorNameVariableGuid, kNonVolatile,
                                 sizeof(Name), Name),
            EFI_SUCCESS);
  UINT8 Order[] = {1};
  EXPECT_EQ(
      Runtime->SetVariable(u"AttemptOrder", &gIScsiConfigGuid, kNonVolatile, sizeof(Order), Order),
      EFI_SUCCESS);
  Attempt.InUse = 1;
  Attempt.Enabled = ISCSI_ENABLED;
  Attempt.IpMode = IpMode;
  std::strcpy(Attempt.MacString, kFirstNicMac);
  std::memcpy(Attempt.IsId, "\x12\x54\x00\x12\x34\x56", 6);
  Configure(&Attempt);
  EXPECT_EQ(Runtime->SetVariable(u"Attempt 1", &gIScsiInitiatorNameVariableGuid, kNonVolatile,
                                 ISCSI_ATTEMPT_RECORD_SIZE, &Attempt),
            EFI_SUCCESS);
  return Attempt;
}

}  // namespace kest::test
