// IPv4 and IPv6 address text, against glibc inet_pton. Where the two differ on purpose (a
// prefix length, a "0x" before a group, leading zeros in a byte, an IPv4 tail in IPv6) the row
// says so and the difference itself is checked.
#include "support/base/string/IpAddressText.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "host/vm/Machine.h"

namespace {

using kest::vm::TheMachine;

// Every test here must leave the machine quiet. A parse that returned the right status but also
// printed or hit a breakpoint on the way would still fail its test.
class IpAddressTextTest : public testing::Test {
 protected:
  // GoogleTest calls this even after an ASSERT_ has left the test body early, so the two checks
  // cover aborted tests as well.
  void TearDown() override {
    EXPECT_EQ(TheMachine().Debug.Output(), "");
    EXPECT_EQ(TheMachine().Cpu.Breakpoints(), 0u);
  }
};

// The value picks the branch in CheckRow, and with it the source of the expected address: glibc on
// the full text, glibc on the text before the "/", the row's own bytes, or none at all.
enum class Glibc {
  Agrees,         // same verdict, same address
  WithoutPrefix,  // refuses the "/" prefix length; gives our address for the text before it
  Refuses,        // refuses what we accept: Expected holds our address
  Accepts,        // accepts what we refuse
};

// Size is the length of the address in bytes, 4 or 16. Valid is our own verdict and is checked
// apart from glibc's, so an "Agrees" row also fails if both sides change their answer together.
template <UINTN Size>
struct Row {
  const char *Text;
  bool Valid;
  Glibc Reference;
  // A short list is filled up with zero bytes: {0, 1} in the "0x1::" row stands for 00 01 and
  // fourteen zeros. Rows of another kind leave it empty, and CheckRow does not read it for them.
  std::array<UINT8, Size> Expected;  // for Glibc::Refuses
};

using Ipv4Row = Row<4>;
using Ipv6Row = Row<16>;

const Ipv4Row Ipv4Rows[] = {
    {"192.168.0.1", true, Glibc::Agrees, {}},
    {"0.0.0.0", true, Glibc::Agrees, {}},
    {"255.255.255.255", true, Glibc::Agrees, {}},
    {"10.20.30.40", true, Glibc::Agrees, {}},
    {"0.1.2.3", true, Glibc::Agrees, {}},
    {"192.168.0", false, Glibc::Agrees, {}},
    {"1.2.3", false, Glibc::Agrees, {}},
    {"256.1.1.1", false, Glibc::Agrees, {}},
    {"1.2.3.256", false, Glibc::Agrees, {}},
    {"1.2.3.4 ", false, Glibc::Agrees, {}},
    {" 1.2.3.4", false, Glibc::Agrees, {}},
    {"1.2.3. 4", false, Glibc::Agrees, {}},
    {"1.2.3.4.5", false, Glibc::Agrees, {}},
    {"1..2.3", false, Glibc::Agrees, {}},
    {"1.2.3.", false, Glibc::Agrees, {}},
    {".1.2.3", false, Glibc::Agrees, {}},
    {"", false, Glibc::Agrees, {}},
    {"a.b.c.d", false, Glibc::Agrees, {}},
    {"1.2.3.-1", false, Glibc::Agrees, {}},
    {"1,2,3,4", false, Glibc::Agrees, {}},
    {"1.2.3.4x", false, Glibc::Agrees, {}},
    {"1.2.3.4:80", false, Glibc::Agrees, {}},
    {"0x1.2.3.4", false, Glibc::Agrees, {}},
    {"99999999999999999999.1.1.1", false, Glibc::Agrees, {}},
    // Prefix lengths: at most 32, digits only, each "/" followed by a new one.
    {"192.168.0.1/24", true, Glibc::WithoutPrefix, {}},
    {"10.0.0.1/0", true, Glibc::WithoutPrefix, {}},
    {"10.0.0.1/32", true, Glibc::WithoutPrefix, {}},
    {"10.0.0.1/032", true, Glibc::WithoutPrefix, {}},
    {"1.2.3.4/24/16", true, Glibc::WithoutPrefix, {}},
    {"1.2.3.4/", true, Glibc::WithoutPrefix, {}},
    {"1.2.3.4/33", false, Glibc::Agrees, {}},
    {"1.2.3.4/24x", false, Glibc::Agrees, {}},
    {"1.2.3.4//24", false, Glibc::Agrees, {}},
    {"1.2.3.4/ 24", false, Glibc::Agrees, {}},
    {"1.2.3.4/24/33", false, Glibc::Agrees, {}},
    // Leading zeros are decimal here (inet_aton would read them as octal).
    {"001.002.003.004", true, Glibc::Refuses, {1, 2, 3, 4}},
    {"1.2.3.010", true, Glibc::Refuses, {1, 2, 3, 10}},
    {"00000000000000000000000001.0.0.0", true, Glibc::Refuses, {1, 0, 0, 0}},
};

// The rows around eight groups fix what "::" may stand for. In "1:2:3:4:5:6:7::" it replaces one
// group and is accepted; in "1:2:3:4:5:6:7::8" all eight groups are present, nothing is left for
// it to replace, and the text is refused. "0x123::" fails because its first group has five
// characters, while "0x1" has three.
const Ipv6Row Ipv6Rows[] = {
    {"::", true, Glibc::Agrees, {}},
    {"::1", true, Glibc::Agrees, {}},
    {"1::", true, Glibc::Agrees, {}},
    {"fe80::1", true, Glibc::Agrees, {}},
    {"1:2:3:4:5:6:7:8", true, Glibc::Agrees, {}},
    {"2001:db8::ff00:42:8329", true, Glibc::Agrees, {}},
    {"FFFF:ffff:0:0:0:0:0:0", true, Glibc::Agrees, {}},
    {"abcd:ef01:2345:6789:abcd:ef01:2345:6789", true, Glibc::Agrees, {}},
    {"1:2:3:4:5:6:7::", true, Glibc::Agrees, {}},
    {"::2:3:4:5:6:7:8", true, Glibc::Agrees, {}},
    {"1::2:3:4:5:6:7", true, Glibc::Agrees, {}},
    {"0001:0002::0003", true, Glibc::Agrees, {}},
    {"1:0::0:8", true, Glibc::Agrees, {}},
    {"", false, Glibc::Agrees, {}},
    {":", false, Glibc::Agrees, {}},
    {":1", false, Glibc::Agrees, {}},
    {":1:2:3:4:5:6:7", false, Glibc::Agrees, {}},
    {"1:", false, Glibc::Agrees, {}},
    {"1::2::3", false, Glibc::Agrees, {}},
    {":::", false, Glibc::Agrees, {}},
    {":::1", false, Glibc::Agrees, {}},
    {"1:::2", false, Glibc::Agrees, {}},
    {"::1::", false, Glibc::Agrees, {}},
    {"1:2:3:4:5:6:7:8::", false, Glibc::Agrees, {}},
    {"1:2:3:4:5:6:7:8:", false, Glibc::Agrees, {}},
    {"1:2:3:4:5:6:7:8:9", false, Glibc::Agrees, {}},
    {"1:2:3:4:5:6:7", false, Glibc::Agrees, {}},
    {"::1:2:3:4:5:6:7:8", false, Glibc::Agrees, {}},
    {"1:2:3:4:5:6:7::8", false, Glibc::Agrees, {}},
    {"1:2:3:4:5:6::7:8", false, Glibc::Agrees, {}},
    {"12345::", false, Glibc::Agrees, {}},
    {"::12345", false, Glibc::Agrees, {}},
    {"00001::", false, Glibc::Agrees, {}},
    {"g::", false, Glibc::Agrees, {}},
    {"::g", false, Glibc::Agrees, {}},
    {" ::", false, Glibc::Agrees, {}},
    {":: ", false, Glibc::Agrees, {}},
    {"::-1", false, Glibc::Agrees, {}},
    {"1.2.3.4", false, Glibc::Agrees, {}},
    {"fe80::1%eth0", false, Glibc::Agrees, {}},
    {"0x123::", false, Glibc::Agrees, {}},
    // Prefix lengths: at most 128, decimal digits only, one only, never empty.
    {"::/64", true, Glibc::WithoutPrefix, {}},
    {"::/0", true, Glibc::WithoutPrefix, {}},
    {"1::/064", true, Glibc::WithoutPrefix, {}},
    {"fe80::1/64", true, Glibc::WithoutPrefix, {}},
    {"1:2:3:4:5:6:7:8/128", true, Glibc::WithoutPrefix, {}},
    {"::/129", false, Glibc::Agrees, {}},
    {"1:2:3:4:5:6:7:8/129", false, Glibc::Agrees, {}},
    {"::/", false, Glibc::Agrees, {}},
    {"fe80::1/", false, Glibc::Agrees, {}},
    {"/64", false, Glibc::Agrees, {}},
    {"::1/64/64", false, Glibc::Agrees, {}},
    {"::1/0x10", false, Glibc::Agrees, {}},
    {"::1/a", false, Glibc::Agrees, {}},
    {"::1/64:", false, Glibc::Agrees, {}},
    {"::1/:", false, Glibc::Agrees, {}},
    // A group is read as a hexadecimal number, so "0x" may open it within its four characters.
    {"0x1::", true, Glibc::Refuses, {0, 1}},
    {"::0Xab", true, Glibc::Refuses, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB}},
    // An IPv4 tail is not taken.
    {"::ffff:1.2.3.4", false, Glibc::Accepts, {}},
    {"::1.2.3.4", false, Glibc::Accepts, {}},
};

// Bytes are in network order, as they lie in memory. After a refusal they are no address:
// Reference leaves them to inet_pton, and Ours returns whatever the UCS-2 form's address then
// holds, normally the 0xA5 fill.
template <UINTN Size>
struct Parsed {
  bool Valid;
  std::array<UINT8, Size> Bytes;
};

// Size has to match Family, 4 with AF_INET and 16 with AF_INET6, because inet_pton writes as many
// bytes as the family needs and knows nothing of the array's length.
template <UINTN Size>
Parsed<Size> Reference(int Family, const std::string &Text) {
  Parsed<Size> Result{};
  // inet_pton returns 1 for success, 0 for bad text and -1 for an unknown family, so only 1 may
  // count as valid; a plain truth test would accept -1.
  Result.Valid = inet_pton(Family, Text.c_str(), Result.Bytes.data()) == 1;
  return Result;
}

// What the address holds before each call: a failed call must leave it so.
constexpr UINT8 kUntouched = 0xA5;

// Both forms of a routine must give the same verdict; the address is kept from the first.
template <class Address, UINTN Size, class WideRoutine, class AsciiRoutine>
Parsed<Size> Ours(const std::string &Text, WideRoutine Wide, AsciiRoutine Ascii) {
  // Each byte becomes one 16-bit character. This is enough for the tables, whose texts are plain
  // ASCII.
  std::u16string WideText(Text.begin(), Text.end());
  // Each form gets its own address, so a write by one cannot hide a missing or stray write by the
  // other.
  Address WideAddress;
  Address AsciiAddress;
  std::memset(&WideAddress, kUntouched, sizeof(WideAddress));
  std::memset(&AsciiAddress, kUntouched, sizeof(AsciiAddress));
  RETURN_STATUS WideStatus = Wide(WideText.c_str(), &WideAddress);
  RETURN_STATUS AsciiStatus = Ascii(Text.c_str(), &AsciiAddress);
  EXPECT_EQ(WideStatus, AsciiStatus) << "UCS-2 and ASCII forms differ";
  // With only these two statuses allowed, Valid == false below means RETURN_INVALID_PARAMETER and
  // not some other error.
  EXPECT_TRUE(WideStatus == RETURN_SUCCESS || WideStatus == RETURN_INVALID_PARAMETER);
  Parsed<Size> Result{};
  Result.Valid = WideStatus == RETURN_SUCCESS;
  // The bytes are taken whatever the verdict, because the failure branch inspects them through
  // Result.Bytes.
  std::memcpy(Result.Bytes.data(), WideAddress.Addr, Size);
  if (Result.Valid) {
    // CheckRow sees the UCS-2 form's bytes only. This comparison is what carries its result over
    // to the ASCII form.
    EXPECT_EQ(std::memcmp(WideAddress.Addr, AsciiAddress.Addr, Size), 0);
  } else {
    std::array<UINT8, Size> Untouched;
    Untouched.fill(kUntouched);
    EXPECT_EQ(Result.Bytes, Untouched) << "a failed parse wrote the UCS-2 form's address";
    EXPECT_EQ(std::memcmp(AsciiAddress.Addr, Untouched.data(), Size), 0)
        << "a failed parse wrote the ASCII form's address";
  }
  return Result;
}

template <UINTN Size>
void CheckRow(const Row<Size> &R, int Family, const Parsed<Size> &Got) {
  SCOPED_TRACE(std::string("text \"") + R.Text + "\"");
  EXPECT_EQ(Got.Valid, R.Valid);
  // glibc gets the whole text here, with any prefix length still on it.
  Parsed<Size> Whole = Reference<Size>(Family, R.Text);
  switch (R.Reference) {
    case Glibc::Agrees:
      EXPECT_EQ(Whole.Valid, Got.Valid);
      // If the verdicts differ, the line above has already failed, and comparing a real address
      // with leftover bytes would only add noise.
      if (Whole.Valid && Got.Valid) {
        EXPECT_EQ(Got.Bytes, Whole.Bytes);
      }
      break;
    case Glibc::WithoutPrefix: {
      EXPECT_FALSE(Whole.Valid);
      std::string Text = R.Text;
      Parsed<Size> Stripped = Reference<Size>(Family, Text.substr(0, Text.find('/')));
      // ASSERT_TRUE returns from CheckRow alone; the loop in the calling test goes on to the next
      // row.
      ASSERT_TRUE(Stripped.Valid);
      EXPECT_EQ(Got.Bytes, Stripped.Bytes);
      break;
    }
    case Glibc::Refuses:
      EXPECT_FALSE(Whole.Valid);
      // If we refused the text by mistake, Got.Bytes holds the 0xA5 fill and this fails along with
      // the verdict.
      EXPECT_EQ(Got.Bytes, R.Expected);
      break;
    case Glibc::Accepts:
      // There is no address to compare: we refused the text, and Ours has already checked that
      // nothing was written.
      EXPECT_TRUE(Whole.Valid);
      break;
  }
}

TEST_F(IpAddressTextTest, Ipv4AgainstInetPton) {
  for (const Ipv4Row &R : Ipv4Rows) {
    CheckRow(R, AF_INET, Ours<IPv4_ADDRESS, 4>(R.Text, StrToIpv4Address, AsciiStrToIpv4Address));
  }
}

TEST_F(IpAddressTextTest, Ipv6AgainstInetPton) {
  for (const Ipv6Row &R : Ipv6Rows) {
    CheckRow(R, AF_INET6, Ours<IPv6_ADDRESS, 16>(R.Text, StrToIpv6Address, AsciiStrToIpv6Address));
  }
}

// Where "::" stands decides which groups move to the end.
TEST_F(IpAddressTextTest, Ipv6CompressionPlacesGroups) {
  // The address starts uninitialised and is reused by the second parse, so each call has to write
  // the zero bytes of the gap itself and not rely on what was there.
  IPv6_ADDRESS Address;
  ASSERT_EQ(StrToIpv6Address(u"fe80::1", &Address), RETURN_SUCCESS);
  const UINT8 LinkLocal[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01};
  EXPECT_EQ(std::memcmp(Address.Addr, LinkLocal, 16), 0);
  ASSERT_EQ(AsciiStrToIpv6Address("1:2::3:4:5", &Address), RETURN_SUCCESS);
  // Two groups before "::" fill bytes 0 to 3. The three after it take the last six bytes, 10 to
  // 15, which leaves 4 to 9 as the zero gap.
  const UINT8 Split[16] = {0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 4, 0, 5};
  EXPECT_EQ(std::memcmp(Address.Addr, Split, 16), 0);
  // The previous address already had zeros in its gap. Filling with 0xFF makes sure that all
  // sixteen zeros come from parsing "::".
  std::memset(Address.Addr, 0xFF, 16);
  ASSERT_EQ(StrToIpv6Address(u"::", &Address), RETURN_SUCCESS);
  const UINT8 Zero[16] = {};
  EXPECT_EQ(std::memcmp(Address.Addr, Zero, 16), 0);
}

// A null text or (mended for the UCS-2 forms) a null address is refused.
TEST_F(IpAddressTextTest, NullArgumentsAreRefused) {
  // The nines are markers: the calls with a null text get a usable address and must still leave it
  // alone, which the last two lines check on the first byte.
  IPv4_ADDRESS V4 = {{9, 9, 9, 9}};
  IPv6_ADDRESS V6 = {{9}};
  EXPECT_EQ(StrToIpv4Address(nullptr, &V4), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrToIpv4Address(nullptr, &V4), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(StrToIpv4Address(u"1.2.3.4", nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrToIpv4Address("1.2.3.4", nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(StrToIpv6Address(nullptr, &V6), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrToIpv6Address(nullptr, &V6), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(StrToIpv6Address(u"::", nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrToIpv6Address("::", nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(V4.Addr[0], 9);
  EXPECT_EQ(V6.Addr[0], 9);
}

}  // namespace
