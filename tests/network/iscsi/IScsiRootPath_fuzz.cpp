// Root paths from DHCP servers into the initiator. The first byte chooses the way in: a DHCPv4
// root path option (at most 255 bytes, as the offer callback hands it over) or the options of
// a whole DHCPv6 reply through the reply callback (the option walk a DHCP6 driver does is the
// fuzzer's own). A refused text must leave the target of the attempt as it was; a taken one
// must leave NUL-terminated, checked names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "network/iscsi/IScsiDhcp.h"
#include "network/iscsi/IScsiMisc.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

[[nodiscard]] EFI_STATUS EFIAPI WalkOptions(EFI_DHCP6_PROTOCOL *, EFI_DHCP6_PACKET *Packet,
                                            UINT32 *Count, EFI_DHCP6_PACKET_OPTION *List[]) {
  std::vector<EFI_DHCP6_PACKET_OPTION *> Found;
  UINT8 *Options = Packet->Dhcp6.Option;
  UINT32 Size = Packet->Length - 4;
  for (UINT32 At = 0; At < Size;) {
    if (At + 4 > Size || At + 4 + (Options[At + 2] << 8 | Options[At + 3]) > Size) {
      return EFI_INVALID_PARAMETER;
    }
    Found.push_back(reinterpret_cast<EFI_DHCP6_PACKET_OPTION *>(Options + At));
    At += 4 + (Options[At + 2] << 8 | Options[At + 3]);
  }
  UINT32 Given = *Count;
  *Count = static_cast<UINT32>(Found.size());
  if (Given < Found.size()) {
    return EFI_BUFFER_TOO_SMALL;
  }
  std::copy(Found.begin(), Found.end(), List);
  return EFI_SUCCESS;
}

void CheckTaken(const ISCSI_ATTEMPT_RECORD &Attempt) {
  size_t Name = strnlen(Attempt.TargetName, sizeof(Attempt.TargetName));
  size_t Url = strnlen(Attempt.TargetUrl, sizeof(Attempt.TargetUrl));
  char Copy[ISCSI_NAME_MAX_SIZE];
  std::memcpy(Copy, Attempt.TargetName, sizeof(Copy));
  if (Name == sizeof(Attempt.TargetName) || Url > 253 ||
      IScsiCanonicalizeName(Copy, Name) != EFI_SUCCESS || (Attempt.DnsMode && Url == 0)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static kest::test::ImagePlatform *Platform = new kest::test::ImagePlatform();
  (void)Platform;
  if (Size < 1 || Size > 1 + 65535) {
    return 0;
  }
  ISCSI_ATTEMPT_RECORD Attempt;
  IScsiDefaultAttempt(1, &Attempt);
  Attempt.IpMode = (Data[0] >> 1) % 3;
  Attempt.AutoConfigureMode =
      (Data[0] & 0x08) != 0 ? IP_MODE_AUTOCONFIG_IP6 : IP_MODE_AUTOCONFIG_IP4;
  Attempt.TargetInfoFromDhcp = TRUE;
  std::strcpy(Attempt.TargetName, "iqn.2026-12.org.kest:before");
  ISCSI_ATTEMPT_RECORD Before = Attempt;
  EFI_STATUS Status;
  if ((Data[0] & 1) == 0) {
    size_t Length = Size - 1 > 255 ? 255 : Size - 1;
    Status = IScsiApplyRootPath(reinterpret_cast<const CHAR8 *>(Data + 1), Length, FALSE, &Attempt);
  } else {
    std::vector<UINT8> Packet(8 + 4 + (Size - 1));
    UINT32 Whole = static_cast<UINT32>(Packet.size());
    UINT32 Message = static_cast<UINT32>(4 + Size - 1);
    std::memcpy(Packet.data(), &Whole, 4);
    std::memcpy(Packet.data() + 4, &Message, 4);
    Packet[8] = 7;  // a reply
    std::memcpy(Packet.data() + 12, Data + 1, Size - 1);
    EFI_DHCP6_PROTOCOL Dhcp6 = {};
    Dhcp6.Parse = WalkOptions;
    Status = IScsiDhcp6ReplyCallback(&Dhcp6, &Attempt,
                                     reinterpret_cast<EFI_DHCP6_PACKET *>(Packet.data()));
  }
  if (EFI_ERROR(Status)) {
    if (std::memcmp(Attempt.TargetName, Before.TargetName, sizeof(Before.TargetName)) != 0 ||
        Attempt.TargetPort != Before.TargetPort || Attempt.DnsMode != Before.DnsMode) {
      std::abort();
    }
  } else {
    CheckTaken(Attempt);
  }
  return 0;
}
