// The test platform of the iSCSI login.
#include "tests/network/iscsi/IScsiLoginMachine.h"

#include <gtest/gtest.h>

#include <cstring>

#include "network/iscsi/IScsiExtScsiPassThru.h"
#include "network/iscsi/IScsiLogin.h"
#include "network/iscsi/IScsiMisc.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/HiiProtocols.h"
#include "support/uefi/UefiGlobals.h"

namespace kest::test {

namespace {

// A protocol that exists only to be installed on a null handle, which yields a fresh handle to
// serve as the driver's image handle.
constexpr EFI_GUID kImageMark = {0x69534353, 0x4D41, 0x4348, {1, 2, 3, 4, 5, 6, 7, 8}};
int gImageMark;

// Returned by value because Host takes its options in the initializer list, before the constructor
// body runs.
dxe::PlatformOptions RealClock() {
  dxe::PlatformOptions Options;
  Options.ClockKind = dxe::Clock::Kind::Real;
  return Options;
}

}  // namespace

// Setup failures are reported through EXPECT checks, which do not stop the constructor, so a test
// continues and may show later failures caused by the first one.
IScsiLoginMachine::IScsiLoginMachine(const std::string &NicSpec) : Host(RealClock()) {
  std::string Error;
  EXPECT_TRUE(Host.Open(&Error)) << Error;
  EFI_HANDLE TextHandle = nullptr;
  EXPECT_EQ(Text.Install(Host, &TextHandle), EFI_SUCCESS);
  EXPECT_EQ(hii::InstallHii(Host, Hii, nullptr), EFI_SUCCESS);
  EXPECT_EQ(
      Host.Handles.InstallProtocolInterface(&Image, &kImageMark, EFI_NATIVE_INTERFACE, &gImageMark),
      EFI_SUCCESS);
  // Needs the image handle made just above, and must precede the two initializers below, which
  // look up protocols through these globals.
  UefiImageInitialize(Image, Host.SystemTable());
  // The library keeps the protocols it found: these are this platform's.
  HiiProtocolsInitialize();
  DevicePathUtilitiesInitialize();
  Nic = Network.AddNic(NicSpec, &Error);
  EXPECT_NE(Nic, nullptr) << Error;
  EXPECT_EQ(Rng.Install(), EFI_SUCCESS);
  Controller.Signature = ISCSI_CONTROLLER_DATA_SIGNATURE;
  Controller.Image = Image;
  Controller.Controller = Nic;
}

// Logs out while the UEFI globals still refer to this host; clearing them first would leave the
// abort without a system table.
IScsiLoginMachine::~IScsiLoginMachine() {
  Logout();
  UefiImageInitialize(nullptr, nullptr);
}

// Starts over with a default attempt and an empty session, so credentials go in after this call.
// The session points at Attempt rather than copying it, which is why Chap and MutualChap still
// take effect at Login. Log out before aiming again, since the old session is overwritten without
// an abort.
void IScsiLoginMachine::Aim(unsigned short Port, const char *TargetName, UINT8 AuthType) {
  IScsiDefaultAttempt(1, &Attempt);
  Attempt.Enabled = ISCSI_ENABLED;
  Attempt.IpMode = IP_MODE_IP4;
  Attempt.TargetIp.v4 = {{127, 0, 0, 1}};
  Attempt.TargetPort = Port;
  Attempt.ConnectTimeout = 2000;
  std::strcpy(Attempt.TargetName, TargetName);
  // Binary bytes, not a string: the count of 6 leaves out the literal's seventh byte, its
  // terminating zero.
  std::memcpy(Attempt.IsId, "\x12\x34\x56\x78\x9A\xBC", 6);
  Attempt.AuthenticationType = AuthType;
  Session = {};
  IScsiSessionInit(&Session, FALSE);
  Session.ControllerData = &Controller;
  Session.Attempt = &Attempt;
  Session.AuthType = AuthType;
  Session.AuthData.AuthConfig = &Attempt.AuthConfig;
  Session.InitiatorName = InitiatorName.c_str();
}

void IScsiLoginMachine::Chap(const char *Name, const char *Secret) {
  Attempt.AuthConfig.CHAPType = ISCSI_CHAP_UNI;
  std::strcpy(Attempt.AuthConfig.CHAPName, Name);
  std::strcpy(Attempt.AuthConfig.CHAPSecret, Secret);
}

void IScsiLoginMachine::MutualChap(const char *Name, const char *Secret, const char *ReverseName,
                                   const char *ReverseSecret) {
  // Chap sets the type to one-way, so the mutual type has to be assigned after it.
  Chap(Name, Secret);
  Attempt.AuthConfig.CHAPType = ISCSI_CHAP_MUTUAL;
  std::strcpy(Attempt.AuthConfig.ReverseCHAPName, ReverseName);
  std::strcpy(Attempt.AuthConfig.ReverseCHAPSecret, ReverseSecret);
}

EFI_STATUS IScsiLoginMachine::Login() { return IScsiLoginSession(&Session); }

EFI_STATUS IScsiLoginMachine::LoginWithPassThru(unsigned short Port, const char *TargetName) {
  Aim(Port, TargetName, ISCSI_AUTH_TYPE_NONE);
  // Follows Aim, which resets the attempt. If parsing fails, no login is tried and that status is
  // returned.
  EFI_STATUS Status = IScsiStringToLun("1", Attempt.BootLun);
  if (!EFI_ERROR(Status)) {
    Status = Login();
  }
  if (!EFI_ERROR(Status)) {
    // The controller gets its pass-through and session only after a successful login.
    IScsiInitPassThru(&Controller);
    Controller.Session = &Session;
  }
  return Status;
}

void IScsiLoginMachine::Logout() {
  // The signature decides whether there is a session to abort, so the destructor can call this
  // without tracking whether a login took place.
  if (Session.Signature == ISCSI_SESSION_SIGNATURE) {
    IScsiAbortSession(&Session);
  }
}

}  // namespace kest::test
