// The conversions of the iSCSI driver: names, LUNs, addresses, ISIDs, MAC strings, numbers.
#include "network/iscsi/IScsiMisc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "network/iscsi/IScsiAttempt.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

// Checks the driver's conversions between text and binary against tables of known pairs, without
// any network. Where a conversion has an inverse, the result is often fed back through it, so that
// both directions must agree. Buffers are filled with a marker byte where a test must prove that
// the code wrote every byte itself. Narrow makes the CHAR16 results comparable with plain literals
// by dropping each high byte, which loses nothing for ASCII text.
std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (; *Text != 0; Text++) {
    Out.push_back(static_cast<char>(*Text));
  }
  return Out;
}

// The name is rewritten in place, so the table also gives the text left after a refusal. The eui
// name is lower-cased to its end and still refused, so its type is rejected, not its characters.
TEST(IScsiName, CanonicalizesAndChecks) {
  struct Case {
    const char *Name;
    EFI_STATUS Status;
    const char *After;
  } const Cases[] = {
      {"IQN.2004-01.Example:Disk", EFI_SUCCESS, "iqn.2004-01.example:disk"},
      {"iqn", EFI_PROTOCOL_ERROR, "iqn"},
      {"eui.02004567A425678D", EFI_PROTOCOL_ERROR, "eui.02004567a425678d"},
      {"iqn.2004-01.example:disk_1", EFI_PROTOCOL_ERROR, "iqn.2004-01.example:disk_1"},
      // Lower-cased in place up to the character that fails.
      {"iqn.A_B", EFI_PROTOCOL_ERROR, "iqn.a_B"},
  };
  for (const auto &Each : Cases) {
    char Name[64];
    std::strcpy(Name, Each.Name);
    EXPECT_EQ(IScsiCanonicalizeName(Name, std::strlen(Name)), Each.Status) << Each.Name;
    EXPECT_STREQ(Name, Each.After);
  }
}

TEST(IScsiLun, TextBothWays) {
  struct Case {
    const char *Text;
    EFI_STATUS Status;
    // Each dash-separated group is up to four hex digits and fills two bytes, high byte first:
    // "4186-9" gives 41 86 00 09, and the groups not given are zero.
    UINT8 Lun[8];
    // Going back, trailing zero groups are dropped but leading ones stay: "0-0-1" keeps its zeros,
    // and an all-zero LUN is "0". Null marks text that must be refused.
    const char *Back;
  } const Cases[] = {
      {"0", EFI_SUCCESS, {}, "0"},
      {"4186-9", EFI_SUCCESS, {0x41, 0x86, 0, 9}, "4186-9"},
      {"4752-3A4F-6b7e-2F99",
       EFI_SUCCESS,
       {0x47, 0x52, 0x3A, 0x4F, 0x6B, 0x7E, 0x2F, 0x99},
       "4752-3A4F-6B7E-2F99"},
      {"4", EFI_SUCCESS, {0, 4}, "4"},
      {"0-0-1", EFI_SUCCESS, {0, 0, 0, 0, 0, 1}, "0-0-1"},
      {"12345", EFI_INVALID_PARAMETER, {}, nullptr},
      {"1-2-3-4-5", EFI_INVALID_PARAMETER, {}, nullptr},
      {"-1", EFI_INVALID_PARAMETER, {}, nullptr},
      {"1--2", EFI_INVALID_PARAMETER, {}, nullptr},
      {"1-", EFI_INVALID_PARAMETER, {}, nullptr},
      {"1g", EFI_INVALID_PARAMETER, {}, nullptr},
  };
  for (const auto &Each : Cases) {
    UINT8 Lun[8];
    // The marker shows that parsing clears the bytes the text does not mention.
    std::memset(Lun, 0xEE, sizeof(Lun));
    EXPECT_EQ(IScsiStringToLun(Each.Text, Lun), Each.Status) << Each.Text;
    if (Each.Back == nullptr) {
      continue;
    }
    EXPECT_EQ(std::memcmp(Lun, Each.Lun, 8), 0) << Each.Text;
    CHAR16 Text[ISCSI_LUN_STR_MAX_LEN];
    IScsiLunToString(Lun, Text);
    EXPECT_EQ(Narrow(Text), Each.Back);
  }
}

TEST(IScsiAddress, Ipv6TextAndMasks) {
  struct Case {
    UINT8 Bytes[16];
    // Of two zero runs of equal length the first is shortened: 2001:db8:0:0:1:0:0:1 becomes
    // 2001:db8::1:0:0:1.
    const char *Text;
  } const Cases[] = {
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, "2001:db8::1:0:0:1"},
      {{}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x05},
       "fe80::211:22ff:fe33:4405"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "2001:db8:5::"},
  };
  for (const auto &Each : Cases) {
    EFI_IP_ADDRESS Ip;
    std::memcpy(Ip.v6.Addr, Each.Bytes, 16);
    CHAR16 Text[ISCSI_IP_TEXT_LENGTH];
    IScsiIpToString(&Ip, TRUE, Text);
    EXPECT_EQ(Narrow(Text), Each.Text);
    EFI_IP_ADDRESS Back;
    ASSERT_EQ(IScsiAsciiToIp(Each.Text, IP_MODE_IP6, &Back), EFI_SUCCESS) << Each.Text;
    EXPECT_EQ(std::memcmp(Back.v6.Addr, Each.Bytes, 16), 0) << Each.Text;
  }
  // The ones are not contiguous, so no prefix length describes this mask and the answer is 0.
  EFI_IPv4_ADDRESS Mask = {{255, 255, 0, 255}};
  EXPECT_EQ(IScsiMaskToPrefixLength(&Mask), 0);
  Mask = {{255, 255, 255, 0}};
  EXPECT_EQ(IScsiMaskToPrefixLength(&Mask), 24);
  Mask = {{255, 255, 255, 255}};
  EXPECT_EQ(IScsiMaskToPrefixLength(&Mask), 32);

  EFI_IP_ADDRESS Ip = {};
  EXPECT_EQ(IScsiAsciiToIp("10.0.0.5", IP_MODE_AUTOCONFIG, &Ip), EFI_SUCCESS);
  EXPECT_EQ(Ip.v4.Addr[3], 5);
  EXPECT_EQ(IScsiAsciiToIp("10.0.0.5", 7, &Ip), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(IScsiIsTargetIpValid(IP_MODE_IP4, &Ip));
  Ip = {};
  EXPECT_FALSE(IScsiIsTargetIpValid(IP_MODE_IP4, &Ip));
  // Only the four IPv4 bytes are set, giving the broadcast address 255.255.255.255.
  std::memset(&Ip, 0xFF, 4);
  EXPECT_FALSE(IScsiIsTargetIpValid(IP_MODE_IP4, &Ip));
  Ip = {};
  // The loopback address ::1 cannot be a target, while ::2 below differs in one byte and can.
  Ip.v6.Addr[15] = 1;
  EXPECT_FALSE(IScsiIsTargetIpValid(IP_MODE_IP6, &Ip));
  Ip.v6.Addr[15] = 2;
  EXPECT_TRUE(IScsiIsTargetIpValid(IP_MODE_IP6, &Ip));
  // A first byte of 0xFF makes the address multicast.
  Ip.v6.Addr[0] = 0xFF;
  EXPECT_FALSE(IScsiIsTargetIpValid(IP_MODE_IP6, &Ip));
}

TEST(IScsiIsId, TextAndParse) {
  UINT8 IsId[6] = {0x00, 0x11, 0x22, 0x03, 0x04, 0xA5};
  CHAR16 Text[ISID_CONFIGURABLE_STORAGE];
  IScsiIsIdToString(IsId, Text);
  EXPECT_EQ(Narrow(Text), "0011220304A5");
  // Six digits replace the last three bytes and leave 00 11 22 in place.
  EXPECT_EQ(IScsiParseIsIdString(u"abcdef", IsId), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(IsId, "\x00\x11\x22\xAB\xCD\xEF", 6), 0);
  // Of twelve characters only the last six count: the first three bytes are never set by text.
  EXPECT_EQ(IScsiParseIsIdString(u"FFFFFF010203", IsId), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(IsId, "\x00\x11\x22\x01\x02\x03", 6), 0);
  for (const char16_t *Bad : {u"12345", u"1234567", u"12345g", u""}) {
    EXPECT_EQ(IScsiParseIsIdString(Bad, IsId), EFI_INVALID_PARAMETER);
  }
  // "12345g" fails only at its last digit, yet the earlier digits have not reached IsId: a refused
  // text changes nothing.
  EXPECT_EQ(std::memcmp(IsId, "\x00\x11\x22\x01\x02\x03", 6), 0);
  EFI_MAC_ADDRESS Mac = {{0xD2, 0x11, 0x22, 0x33, 0x44, 0x55}};
  IScsiIsIdFromMac(&Mac, IsId);
  // The top two bits of the first byte hold the ISID's format type and are cleared: 0xD2 & 0x3F =
  // 0x12.
  EXPECT_EQ(std::memcmp(IsId, "\x12\x11\x22\x33\x44\x55", 6), 0);
}

TEST(IScsiMac, TextWithAndWithoutVlan) {
  EFI_MAC_ADDRESS Mac = {{0x52, 0x54, 0x00, 0xAB, 0x0C, 0xFF}};
  CHAR16 Text[ISCSI_MAX_MAC_STRING_LEN];
  IScsiMacToString(&Mac, 6, 0, Text, ISCSI_MAX_MAC_STRING_LEN);
  EXPECT_EQ(Narrow(Text), "52:54:00:AB:0C:FF");
  // A non-zero VLAN adds a backslash and four lower-case hex digits, so 0x1AB reads 01ab; VLAN 0
  // above adds nothing.
  IScsiMacToString(&Mac, 6, 0x1AB, Text, ISCSI_MAX_MAC_STRING_LEN);
  EXPECT_EQ(Narrow(Text), "52:54:00:AB:0C:FF\\01ab");
}

// Both oversized inputs are 2^64 + 5, which would wrap to 5. Reading stops at the first character
// that is not a digit, so "12ab" is 12.
TEST(IScsiNumber, DecimalHexadecimalAndTooLarge) {
  EXPECT_EQ(IScsiAsciiToNumber("3260"), 3260u);
  EXPECT_EQ(IScsiAsciiToNumber("0x1F"), 31u);
  EXPECT_EQ(IScsiAsciiToNumber("0X1f"), 31u);
  EXPECT_EQ(IScsiAsciiToNumber("12ab"), 12u);
  // A number past 64 bits reads as the largest, never as a small wrapped one that would pass
  // a range check.
  EXPECT_EQ(IScsiAsciiToNumber("18446744073709551621"), ~(UINTN)0);
  EXPECT_EQ(IScsiAsciiToNumber("0x10000000000000005"), ~(UINTN)0);
}

TEST(IScsiAttempt, DefaultRecord) {
  kest::test::ImagePlatform Platform;
  ISCSI_ATTEMPT_RECORD Attempt;
  // With every byte non-zero beforehand, the fields expected to be 0 below must have been written
  // by the call.
  std::memset(&Attempt, 0x5A, sizeof(Attempt));
  IScsiDefaultAttempt(3, &Attempt);
  EXPECT_EQ(Attempt.AttemptConfigIndex, 3);
  EXPECT_EQ(Attempt.TargetPort, 3260);
  EXPECT_EQ(+Attempt.ConnectTimeout, 1000);  // a copy: the field is unaligned
  EXPECT_EQ(Attempt.AuthenticationType, ISCSI_AUTH_TYPE_CHAP);
  EXPECT_EQ(Attempt.AuthConfig.CHAPType, ISCSI_CHAP_UNI);
  EXPECT_STREQ(Attempt.AttemptName, "Attempt 3");
  EXPECT_EQ(Attempt.InUse, 0);
  EXPECT_EQ(Attempt.Enabled, 0);
}

}  // namespace
