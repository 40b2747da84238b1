// IscsiInitiatorDriver as the platform meets it: its entry makes the attempt slots, the
// initiator-name protocol checks names, and connecting a NIC whose stored attempt points at
// tgt on loopback publishes a pass-thru child with the TCP connection's device path; stopping
// the NIC takes it away.
#include "network/iscsi/IScsiDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "network/iscsi/IScsiAttempts.h"
#include "network/iscsi/IScsiMisc.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/network/iscsi/IScsiLoginMachine.h"
#include "tests/network/iscsi/TgtTarget.h"

namespace {

using Bytes = std::vector<UINT8>;
using kest::test::IScsiLoginMachine;
using kest::test::TgtTarget;

// The UEFI attribute bits for non-volatile (1) and boot-service access (2).
constexpr UINT32 kAttributes = 3;

// Gives each test a fresh machine and helpers to write and read the driver's variables directly,
// so a test can prepare stored state before Entry runs and inspect what it left behind.
class DriverMachine : public testing::Test {
 protected:
  [[nodiscard]] EFI_STATUS Set(const char16_t *Name, const EFI_GUID &Guid, const void *Data,
                               UINTN Size) {
    return gRT->SetVariable(Name, &Guid, kAttributes, Size, const_cast<void *>(Data));
  }
  // Reads in one call with a 4096-byte buffer. Any error, a larger variable included, gives an
  // empty result; a caller that must tell this from an empty variable passes Status.
  Bytes Get(const char16_t *Name, const EFI_GUID &Guid, EFI_STATUS *Status = nullptr) {
    Bytes Data(4096);
    UINTN Size = Data.size();
    EFI_STATUS Got = gRT->GetVariable(Name, &Guid, nullptr, &Size, Data.data());
    if (Status != nullptr) {
      *Status = Got;
    }
    Data.resize(EFI_ERROR(Got) ? 0 : Size);
    return Data;
  }
  // Reads back the record of one attempt slot. A missing variable gives an all-zero record, and
  // the copy is bounded by both sizes.
  ISCSI_ATTEMPT_RECORD Slot(UINT8 Index) {
    ISCSI_ATTEMPT_RECORD Attempt = {};
    char16_t Name[16];
    IScsiAttemptVariableName(Index, reinterpret_cast<CHAR16 *>(Name));
    Bytes Data = Get(Name, gIScsiInitiatorNameVariableGuid);
    std::memcpy(&Attempt, Data.data(), std::min(Data.size(), sizeof(Attempt)));
    return Attempt;
  }
  // Takes the variable's name from the record's own index, so it can only write records that agree
  // with their slot. A failed write ends this helper, not the calling test.
  void Store(const ISCSI_ATTEMPT_RECORD &Attempt) {
    char16_t Name[16];
    IScsiAttemptVariableName(Attempt.AttemptConfigIndex, reinterpret_cast<CHAR16 *>(Name));
    ASSERT_EQ(Set(Name, gIScsiInitiatorNameVariableGuid, &Attempt, ISCSI_ATTEMPT_RECORD_SIZE),
              EFI_SUCCESS);
  }
  [[nodiscard]] EFI_STATUS Entry() {
    return IScsiDriverEntry(Machine.Image, Machine.Host.SystemTable());
  }

  IScsiLoginMachine Machine;
};

// Entry must carry on from the slots already listed: add the missing ones, and leave the existing
// records alone.
TEST_F(DriverMachine, EntryCreatesSlotsOnceAndContinuesAnInterruptedStart) {
  // An earlier start stopped after three slots, and the user changed slot 2 since.
  const UINT8 Three[] = {1, 2, 3};
  // This variable lists the slots created so far; it is where Entry can see that the earlier run
  // got to 3.
  ASSERT_EQ(Set(u"InitialAttemptOrder", gIScsiConfigGuid, Three, sizeof(Three)), EFI_SUCCESS);
  for (UINT8 Index = 1; Index <= 3; Index++) {
    ISCSI_ATTEMPT_RECORD Attempt;
    IScsiDefaultAttempt(Index, &Attempt);
    if (Index == 2) {
      Attempt.InUse = 1;
      std::strcpy(Attempt.TargetName, "iqn.2026-12.org.kest:kept");
    }
    Store(Attempt);
  }
  ASSERT_EQ(Entry(), EFI_SUCCESS);
  // The list grows from three entries to all eight, in order.
  EXPECT_EQ(Get(u"InitialAttemptOrder", gIScsiConfigGuid), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  // Had Entry written the defaults again, this name and the InUse mark would be gone.
  EXPECT_STREQ(Slot(2).TargetName, "iqn.2026-12.org.kest:kept");
  EXPECT_EQ(Slot(2).InUse, 1);
  for (UINT8 Index = 1; Index <= 8; Index++) {
    ISCSI_ATTEMPT_RECORD Attempt = Slot(Index);
    EXPECT_EQ(Attempt.AttemptConfigIndex, Index);
    EXPECT_EQ(+Attempt.ConnectTimeout, 1000);
  }
  // One instance per system.
  EXPECT_EQ(Entry(), EFI_ACCESS_DENIED);
}

TEST_F(DriverMachine, InitiatorNameChecks) {
  ASSERT_EQ(Entry(), EFI_SUCCESS);
  EFI_ISCSI_INITIATOR_NAME_PROTOCOL *Name = &gIScsiInitiatorName;
  char Buffer[300];
  // One more than the 224 bytes a name may take with its NUL. The refusal also writes the limit
  // back into Size, so that a caller can learn it.
  UINTN Size = 225;
  EXPECT_EQ(Name->Set(Name, &Size, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Size, 224u);
  // Size is what the caller claims, NUL included: the first name has 25 characters and passes with
  // 26, while the same length given as 25 is refused.
  struct Case {
    std::string Text;
    UINTN Size;
    EFI_STATUS Status;
  } const Cases[] = {
      {"IQN.2026-12.Org.Kest:Host", 26, EFI_SUCCESS},
      {"", 0, EFI_INVALID_PARAMETER},
      // Without its NUL, or with one in the middle, the name is not a name.
      {"iqn.2026-12.org.kest:host", 25, EFI_INVALID_PARAMETER},
      {std::string("iqn.a\0bcdef", 11), 11, EFI_INVALID_PARAMETER},
      {"eui.1234", 9, EFI_PROTOCOL_ERROR},
  };
  for (const auto &Each : Cases) {
    // Clearing the buffer supplies the NUL after each text, since only the characters are copied.
    // It also removes what a longer earlier case left.
    std::memset(Buffer, 0, sizeof(Buffer));
    std::memcpy(Buffer, Each.Text.data(), Each.Text.size());
    // Size is both input and output, so it is set anew for every call.
    Size = Each.Size;
    EXPECT_EQ(Name->Set(Name, &Size, Buffer), Each.Status) << Each.Text;
  }
  // The caller's buffer is left as given; the stored name is lower case.
  std::strcpy(Buffer, "IQN.2026-12.Org.Kest:Host");
  Size = 26;
  ASSERT_EQ(Name->Set(Name, &Size, Buffer), EFI_SUCCESS);
  EXPECT_STREQ(Buffer, "IQN.2026-12.Org.Kest:Host");
  char Read[224];
  // Goes in as the buffer's capacity and comes back as the name's length with its NUL, 25 + 1 =
  // 26.
  Size = sizeof(Read);
  ASSERT_EQ(Name->Get(Name, &Size, Read), EFI_SUCCESS);
  EXPECT_EQ(Size, 26u);
  EXPECT_STREQ(Read, "iqn.2026-12.org.kest:host");
  EXPECT_EQ(Name->Get(Name, nullptr, Read), EFI_INVALID_PARAMETER);
}

// Walks the whole path in the order it depends on: target up, entry run, initiator name set,
// attempts and their order stored, then connect, use and stop. Start reads the stored variables,
// so they must be complete before ConnectController.
TEST_F(DriverMachine, ConnectLogsInAndPublishesThePassThru) {
  TgtTarget Target;
  ASSERT_TRUE(Target.Ready()) << "tgtd did not start (scripts/setup installs tgt)";
  ASSERT_EQ(Entry(), EFI_SUCCESS);
  const char Initiator[] = "iqn.2026-12.org.kest:host";
  UINTN Size = sizeof(Initiator);
  ASSERT_EQ(gIScsiInitiatorName.Set(&gIScsiInitiatorName, &Size, const_cast<char *>(Initiator)),
            EFI_SUCCESS);
  CHAR16 Mac[ISCSI_MAX_MAC_STRING_LEN];
  ASSERT_EQ(IScsiNicMacString(Machine.Nic, Mac), EFI_SUCCESS);
  // Slot 3 points at tgt; slot 1, listed first, belongs to another NIC.
  ISCSI_ATTEMPT_RECORD Attempt = Slot(3);
  Attempt.InUse = 1;
  Attempt.Enabled = ISCSI_ENABLED;
  Attempt.IpMode = IP_MODE_IP4;
  Attempt.AuthenticationType = ISCSI_AUTH_TYPE_NONE;
  // Narrows the NIC's MAC text into the record, which is how an attempt is tied to one NIC. The
  // loop copies no terminator and relies on the zeros already in the slot.
  for (UINTN Index = 0; Mac[Index] != 0; Index++) {
    Attempt.MacString[Index] = static_cast<CHAR8>(Mac[Index]);
  }
  Attempt.TargetIp.v4 = {{127, 0, 0, 1}};
  // The session id contains a zero byte, so it is copied by length and not as a string.
  std::memcpy(Attempt.IsId, "\x02\x54\x00\x12\x34\x56", 6);
  Attempt.TargetPort = Target.Port();
  std::strcpy(Attempt.TargetName, TgtTarget::kTargetName);
  ASSERT_EQ(IScsiStringToLun("1", Attempt.BootLun), EFI_SUCCESS);
  Store(Attempt);
  // Enabled and in use like slot 3, so only its foreign MAC address can keep the driver from
  // choosing it.
  ISCSI_ATTEMPT_RECORD Other = Slot(1);
  Other.InUse = 1;
  Other.Enabled = ISCSI_ENABLED;
  std::strcpy(Other.MacString, "00:11:22:33:44:55");
  Store(Other);
  // Slot 1 comes first to show that the order alone does not decide.
  const UINT8 Order[] = {1, 3};
  ASSERT_EQ(Set(u"AttemptOrder", gIScsiConfigGuid, Order, sizeof(Order)), EFI_SUCCESS);

  ASSERT_EQ(gIScsiIp4DriverBinding.Supported(&gIScsiIp4DriverBinding, Machine.Nic, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->ConnectController(Machine.Nic, nullptr, nullptr, TRUE), EFI_SUCCESS);
  // The 4 selects the IPv4 side of the NIC's controller data; null would mean that the driver is
  // not running there.
  ISCSI_CONTROLLER_DATA *Data = IScsiControllerDataOf(Machine.Nic, 4);
  ASSERT_NE(Data, nullptr);
  ASSERT_NE(Data->Session, nullptr);
  EXPECT_EQ(Data->Session->Attempt->AttemptConfigIndex, 3);
  // The slot chosen for booting is kept in the driver's global state as well as in the session.
  EXPECT_EQ(mPrivate->BootSelectedIndex, 3);
  EXPECT_TRUE(Data->Session->Attempt->ValidPath);
  // Started twice: nothing changes.
  EXPECT_EQ(gIScsiIp4DriverBinding.Start(&gIScsiIp4DriverBinding, Machine.Nic, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(gIScsiIp4DriverBinding.Supported(&gIScsiIp4DriverBinding, Machine.Nic, nullptr),
            EFI_ALREADY_STARTED);

  // Saved now because Stop releases the controller data, and the handle is needed afterwards to
  // show that its protocol is gone.
  EFI_HANDLE Child = Data->ExtScsiPassThruHandle;
  ASSERT_NE(Child, nullptr);
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  ASSERT_EQ(
      gBS->HandleProtocol(Child, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path)),
      EFI_SUCCESS);
  const UINT8 *Node = reinterpret_cast<const UINT8 *>(Path);
  bool SawMac = false, SawIp = false;
  // Every node starts with type, subtype and a two-byte length; the walk ends at the end node.
  while (Node[0] != END_DEVICE_PATH_TYPE) {
    if (Node[0] == MESSAGING_DEVICE_PATH && Node[1] == MSG_MAC_ADDR_DP) {
      SawMac = true;
    }
    if (Node[0] == MESSAGING_DEVICE_PATH && Node[1] == MSG_IPv4_DP) {
      const auto *Ip = reinterpret_cast<const IPv4_DEVICE_PATH *>(Node);
      SawIp = true;
      // The local port is published as 0, not as the port the connection happened to get.
      EXPECT_EQ(+Ip->LocalPort, 0);
      EXPECT_EQ(+Ip->RemotePort, Target.Port());
      EXPECT_EQ(std::memcmp(Ip->RemoteIpAddress.Addr, "\x7F\x00\x00\x01", 4), 0);
      EXPECT_TRUE(+Ip->StaticIpAddress);
    }
    // The length is little-endian and includes the node's header: 1B 00 moves on by 27 bytes. The
    // shift binds tighter than the OR.
    Node += Node[2] | Node[3] << 8;
  }
  EXPECT_TRUE(SawMac && SawIp);

  EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Child, &gEfiExtScsiPassThruProtocolGuid,
                                reinterpret_cast<VOID **>(&PassThru)),
            EFI_SUCCESS);
  UINT8 TargetId[TARGET_MAX_BYTES];
  // A target id of all 0xFF bytes asks GetNextTargetLun for the first target.
  std::memset(TargetId, 0xFF, sizeof(TargetId));
  UINT8 *Pointer = TargetId;
  UINT64 Lun = 0;
  ASSERT_EQ(PassThru->GetNextTargetLun(PassThru, &Pointer, &Lun), EFI_SUCCESS);
  // READ CAPACITY (10), answered with 8 bytes: the last block address, then the block length, both
  // big-endian.
  UINT8 Cdb[10] = {0x25};
  UINT8 Capacity[8];
  UINT8 Sense[32];
  // The first command of a new session may be answered with a unit attention instead of data, so
  // one more try is allowed.
  for (int Try = 0; Try < 2; Try++) {
    // Built anew for each try, because PassThru writes status and transferred lengths back into
    // the packet.
    EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet = {};
    Packet.Cdb = Cdb;
    Packet.CdbLength = sizeof(Cdb);
    Packet.InDataBuffer = Capacity;
    Packet.InTransferLength = sizeof(Capacity);
    Packet.SenseData = Sense;
    Packet.SenseDataLength = sizeof(Sense);
    ASSERT_EQ(PassThru->PassThru(PassThru, TargetId, Lun, &Packet, nullptr), EFI_SUCCESS);
    if (Packet.TargetStatus == EFI_EXT_SCSI_STATUS_TARGET_GOOD) {
      break;
    }
  }
  // The low half of the block length: 02 00 gives 512.
  EXPECT_EQ(Capacity[6] << 8 | Capacity[7], 512);

  const CHAR16 *Name = nullptr;
  ASSERT_EQ(gIScsiComponentName2.GetControllerName(&gIScsiComponentName2, Machine.Nic, Child, "en",
                                                   &Name),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"iSCSI (IPv4, NicIndex=1)");

  // The platform stops the driver through the TCP child it holds (as TCP's own teardown does).
  ASSERT_EQ(gIScsiIp4DriverBinding.Stop(&gIScsiIp4DriverBinding, Data->TcpChildHandle, 0, nullptr),
            EFI_SUCCESS);
  // Stop must undo all of the start: the controller data, the chosen boot slot, the loaded
  // attempts and the protocol on the child handle.
  EXPECT_EQ(IScsiControllerDataOf(Machine.Nic, 4), nullptr);
  EXPECT_EQ(mPrivate->BootSelectedIndex, 0);
  EXPECT_EQ(mPrivate->AttemptCount, 0);
  VOID *Gone = nullptr;
  EXPECT_NE(gBS->HandleProtocol(Child, &gEfiExtScsiPassThruProtocolGuid, &Gone), EFI_SUCCESS);
}

// Start must report EFI_NOT_FOUND both when no attempt order has been stored and when the only
// listed slot is unusable.
TEST_F(DriverMachine, NoUsableAttemptIsNotFound) {
  ASSERT_EQ(Entry(), EFI_SUCCESS);
  const char Initiator[] = "iqn.2026-12.org.kest:host";
  UINTN Size = sizeof(Initiator);
  ASSERT_EQ(gIScsiInitiatorName.Set(&gIScsiInitiatorName, &Size, const_cast<char *>(Initiator)),
            EFI_SUCCESS);
  EXPECT_EQ(gIScsiIp4DriverBinding.Start(&gIScsiIp4DriverBinding, Machine.Nic, nullptr),
            EFI_NOT_FOUND);
  // A failed start leaves the NIC unmarked, so that it can be started once configured.
  EXPECT_EQ(IScsiControllerDataOf(Machine.Nic, 4), nullptr);
  EXPECT_EQ(gIScsiIp4DriverBinding.Supported(&gIScsiIp4DriverBinding, Machine.Nic, nullptr),
            EFI_SUCCESS);
  // A slot whose record names another slot is skipped, not trusted.
  CHAR16 Mac[ISCSI_MAX_MAC_STRING_LEN];
  ASSERT_EQ(IScsiNicMacString(Machine.Nic, Mac), EFI_SUCCESS);
  ISCSI_ATTEMPT_RECORD Attempt = Slot(5);
  // The record claims slot 6 but is written under slot 5's name. In use, enabled and with the
  // right MAC address, it is not passed over for any of those.
  Attempt.AttemptConfigIndex = 6;
  Attempt.InUse = 1;
  Attempt.Enabled = ISCSI_ENABLED;
  for (UINTN Index = 0; Mac[Index] != 0; Index++) {
    Attempt.MacString[Index] = static_cast<CHAR8>(Mac[Index]);
  }
  // Written directly, since Store would derive the name "Attempt 6" from the record and the
  // mismatch would vanish.
  ASSERT_EQ(Set(u"Attempt 5", gIScsiInitiatorNameVariableGuid, &Attempt, ISCSI_ATTEMPT_RECORD_SIZE),
            EFI_SUCCESS);
  const UINT8 Order[] = {5};
  ASSERT_EQ(Set(u"AttemptOrder", gIScsiConfigGuid, Order, sizeof(Order)), EFI_SUCCESS);
  EXPECT_EQ(gIScsiIp4DriverBinding.Start(&gIScsiIp4DriverBinding, Machine.Nic, nullptr),
            EFI_NOT_FOUND);
  // The mismatched record must not stay behind in the driver's list of loaded attempts.
  EXPECT_EQ(mPrivate->AttemptCount, 0);
}

}  // namespace
