// CHAP of the iSCSI security stage: MD5 through OpenSSL, the encodings, and each step's answer
// checks over a connection whose response queue the test fills.
#include "network/iscsi/IScsiChap.h"

#include <gtest/gtest.h>
#include <openssl/md5.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/devices/HostRng.h"
#include "network/iscsi/IScsiKeyValue.h"
#include "network/iscsi/IScsiPdu.h"
#include "support/crypto/Md5.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using Bytes = std::vector<UINT8>;

// Takes bare digits without a "0x" prefix, two per byte; an odd last digit is dropped, and
// std::stoi throws on a pair that does not start with a hex digit.
Bytes FromHex(const std::string &Hex) {
  Bytes Out;
  for (size_t Index = 0; Index + 1 < Hex.size(); Index += 2) {
    Out.push_back(static_cast<UINT8>(std::stoi(Hex.substr(Index, 2), nullptr, 16)));
  }
  return Out;
}

// Writes the form the driver sends, "0x" and uppercase digits, without using the driver's own
// encoder, so the expected strings do not depend on the code under test.
std::string ToHex(const UINT8 *Bytes, size_t Length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string Out = "0x";
  for (size_t Index = 0; Index < Length; Index++) {
    Out.push_back(kDigits[Bytes[Index] >> 4]);
    Out.push_back(kDigits[Bytes[Index] & 0xF]);
  }
  return Out;
}

TEST(IScsiMd5, MatchesOpenSslAndKnownDigests) {
  kest::test::ImagePlatform Platform;
  // Callers allocate the context by this size and OpenSSL works in it, so a smaller value would
  // let it write past the buffer.
  EXPECT_EQ(Md5GetContextSize(), sizeof(MD5_CTX));
  UINT8 Response[16];
  const Bytes Challenge = FromHex("0102030405060708090a0b0c0d0e0f10");
  // A CHAP response is the MD5 of the identifier byte, the secret and the challenge, in that
  // order. ChapStep uses the same three inputs and expects the same digest.
  ASSERT_EQ(IScsiChapResponse(7, "secretsecret12", 14, Challenge.data(), 16, Response),
            EFI_SUCCESS);
  EXPECT_EQ(ToHex(Response, 16), "0x930ACB1BB0B2E8445D41F99453ED21B1");
  // MD5 of "abc" through the same three calls.
  std::vector<UINT8> Context(Md5GetContextSize());
  ASSERT_TRUE(Md5Init(Context.data()));
  // The message is split across two updates to show that the context carries a partial block from
  // one call to the next.
  ASSERT_TRUE(Md5Update(Context.data(), "a", 1));
  ASSERT_TRUE(Md5Update(Context.data(), "bc", 2));
  ASSERT_TRUE(Md5Final(Context.data(), Response));
  EXPECT_EQ(ToHex(Response, 16), "0x900150983CD24FB0D6963F7D28E17F72");
}

TEST(IScsiHex, BothWaysAndBounds) {
  UINT8 Bytes16[16];
  for (int Index = 0; Index < 16; Index++) {
    Bytes16[Index] = static_cast<UINT8>(Index * 17);
  }
  CHAR8 Text[ISCSI_CHAP_RSP_HEX_SIZE];
  // Ten characters are too few, and the call reports the room it needs through the same variable:
  // 2 for "0x", 32 digits and the closing zero make 35. The second call then passes that size back
  // in.
  UINT32 Size = 10;
  EXPECT_EQ(IScsiBytesToHexText(Bytes16, Text, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 35u);
  ASSERT_EQ(IScsiBytesToHexText(Bytes16, Text, &Size), EFI_SUCCESS);
  EXPECT_STREQ(Text, "0x00112233445566778899AABBCCDDEEFF");

  // Room is the output capacity in bytes. The prefix is optional in either case, and decoding
  // stops at the first character that is not a hex digit, so "1234zz" gives two bytes. With an odd
  // count the last digit becomes a byte of its own: "0xABC" gives AB and 0C. A bare "0x" is an
  // empty success, while five bytes into a room of four is an error.
  struct Case {
    const char *Text;
    UINT32 Room;
    EFI_STATUS Status;
    Bytes Expected;
  } const Cases[] = {
      {"0xABC", 4, EFI_SUCCESS, {0xAB, 0x0C}},       {"0Xabcd", 4, EFI_SUCCESS, {0xAB, 0xCD}},
      {"1234zz", 4, EFI_SUCCESS, {0x12, 0x34}},      {"0x", 4, EFI_SUCCESS, {}},
      {"0x0102030405", 4, EFI_BUFFER_TOO_SMALL, {}},
  };
  for (const auto &Each : Cases) {
    UINT8 Out[8] = {};
    // Length goes in as the capacity and comes back as the number of bytes decoded. Out is larger
    // than any Room used, so the limit tested is the one passed in.
    UINT32 Length = Each.Room;
    EXPECT_EQ(IScsiHexTextToBytes(Out, &Length, Each.Text), Each.Status) << Each.Text;
    if (Each.Status == EFI_SUCCESS) {
      EXPECT_EQ(Bytes(Out, Out + Length), Each.Expected) << Each.Text;
    }
  }
}

// A session in its security stage with a CHAP configuration, and a connection whose response
// queue holds what the test says the target answered.
class ChapStep : public testing::Test {
 protected:
  ChapStep() {
    // Attempt has no initializer of its own, so the defaults must be filled in before the names
    // and secrets are set on top.
    IScsiDefaultAttempt(1, &Attempt);
    std::strcpy(Attempt.AuthConfig.CHAPName, "initiator-user");
    std::strcpy(Attempt.AuthConfig.CHAPSecret, "secretsecret12");
    std::strcpy(Attempt.AuthConfig.ReverseCHAPName, "target-user");
    std::strcpy(Attempt.AuthConfig.ReverseCHAPSecret, "targetsecret34");
    std::strcpy(Attempt.TargetName, "iqn.2026-12.org.kest:disk");
    Session.Attempt = &Attempt;
    Session.AuthType = ISCSI_AUTH_TYPE_CHAP;
    // The session points at the attempt's configuration rather than holding a copy, so a test can
    // change Attempt.AuthConfig between steps and the next step sees it.
    Session.AuthData.AuthConfig = &Attempt.AuthConfig;
    Session.InitiatorName = "iqn.2026-12.org.kest:initiator";
    Conn.Session = &Session;
    NbufQueInitialize(&Conn.RspQue);
  }
  // The queue is emptied here, in the destructor's body, while the Platform member still exists.
  ~ChapStep() override { NbufQueDiscardAll(&Conn.RspQue); }

  // Plays one answer of the target: the pairs, each closed by a zero byte, go into a single buffer
  // that replaces whatever was queued before. Setting AuthStep directly lets a test repeat a step
  // as often as it likes, wherever the previous answer left the connection.
  [[nodiscard]] EFI_STATUS Answer(UINT8 Step, const std::vector<std::string> &Pairs) {
    NbufQueDiscardAll(&Conn.RspQue);
    std::string Data;
    for (const auto &Pair : Pairs) {
      Data += Pair;
      Data.push_back('\0');
    }
    NBUF *Nbuf = NbufCreate(static_cast<UINT32>(Data.size()));
    std::memcpy(NbufExtend(Nbuf, static_cast<UINT32>(Data.size()), FALSE), Data.data(),
                Data.size());
    // From here the queue holds the buffer, and discarding the queue releases it.
    NbufQueAppend(&Conn.RspQue, Nbuf);
    Conn.AuthStep = Step;
    return IScsiChapOnResponse(&Conn);
  }

  // The keys of the connection's request, in order.
  std::vector<std::string> Request(EFI_STATUS *Status, BOOLEAN *Transit) {
    // Room for the 48-byte header and 8192 bytes of keys.
    NBUF *Pdu = NbufCreate(8240);
    // The header is cleared first because its data segment length is read back below and must
    // count only the keys added.
    ZeroMemory(NbufExtend(Pdu, 48, FALSE));
    *Status = IScsiChapAddRequestKeys(&Conn, Pdu, Transit);
    std::vector<std::string> Keys;
    std::vector<UINT8> Bytes(Pdu->TotalSize);
    NbufCopyOut(Pdu, 0, Pdu->TotalSize, Bytes.data());
    // The length in the header must match the bytes that really follow it.
    EXPECT_EQ(IScsiDataSegmentLength(Bytes.data()), Bytes.size() - 48);
    for (size_t At = 48; At < Bytes.size();) {
      std::string Key(reinterpret_cast<const char *>(&Bytes[At]));
      Keys.push_back(Key);
      // Skips the key and its zero: "CHAP_A=5" has 8 characters, so the next key starts 9 bytes
      // on.
      At += Key.size() + 1;
    }
    NbufRelease(Pdu);
    return Keys;
  }
  static void ZeroMemory(UINT8 *Header) { std::memset(Header, 0, 48); }

  // Declared first, so it is built before the other members and destroyed after them.
  kest::test::ImagePlatform Platform;
  ISCSI_ATTEMPT_RECORD Attempt;
  ISCSI_SESSION_RECORD Session = {};
  ISCSI_CONNECTION_RECORD Conn = {};
};

TEST_F(ChapStep, FirstRequestAndAuthMethodAnswer) {
  EFI_STATUS Status;
  BOOLEAN Transit;
  EXPECT_EQ(Request(&Status, &Transit),
            (std::vector<std::string>{"InitiatorName=iqn.2026-12.org.kest:initiator",
                                      "SessionType=Normal", "TargetName=iqn.2026-12.org.kest:disk",
                                      "AuthMethod=CHAP"}));
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_FALSE(Transit);
  // The session is set up for CHAP, so a target that chooses no authentication is refused rather
  // than followed.
  EXPECT_EQ(Answer(ISCSI_AUTH_INITIAL, {"TargetPortalGroupTag=1", "AuthMethod=None"}),
            EFI_PROTOCOL_ERROR);
  // The portal group tag is required in the first answer.
  EXPECT_EQ(Answer(ISCSI_AUTH_INITIAL, {"AuthMethod=CHAP"}), EFI_PROTOCOL_ERROR);
  // One more than a 16-bit tag can hold.
  EXPECT_EQ(Answer(ISCSI_AUTH_INITIAL, {"TargetPortalGroupTag=65536", "AuthMethod=CHAP"}),
            EFI_PROTOCOL_ERROR);
  // Numbers may be written in hex as well: 0x10 is read as 16.
  ASSERT_EQ(Answer(ISCSI_AUTH_INITIAL, {"TargetPortalGroupTag=0x10", "AuthMethod=CHAP"}),
            EFI_SUCCESS);
  EXPECT_EQ(Session.TargetPortalGroupTag, 16);
  EXPECT_EQ(Conn.AuthStep, ISCSI_CHAP_STEP_ONE);
  // Building the request moves the step too: the answer led to step one, and offering algorithm 5,
  // which is MD5, leads to step two, where the challenge is expected.
  EXPECT_EQ(Request(&Status, &Transit), (std::vector<std::string>{"CHAP_A=5"}));
  EXPECT_EQ(Conn.AuthStep, ISCSI_CHAP_STEP_TWO);
}

TEST_F(ChapStep, ChallengeAnswerRules) {
  const std::string Challenge = "CHAP_C=0x0102030405060708090a0b0c0d0e0f10";
  // The good answer comes first; the others break one rule each, except the last, which sits
  // exactly on the size limit: 2048 digits are 1024 bytes, 2050 digits are 1025.
  struct Case {
    std::vector<std::string> Pairs;
    EFI_STATUS Status;
  } const Cases[] = {
      {{"CHAP_A=5", "CHAP_I=7", Challenge}, EFI_SUCCESS},
      {{"CHAP_A=7", "CHAP_I=7", Challenge}, EFI_PROTOCOL_ERROR},
      {{"CHAP_A=5", "CHAP_I=256", Challenge}, EFI_PROTOCOL_ERROR},
      {{"CHAP_A=5", Challenge}, EFI_PROTOCOL_ERROR},
      {{"CHAP_A=5", "CHAP_I=7"}, EFI_PROTOCOL_ERROR},
      // A challenge longer than its 1024-byte buffer is refused, not cut.
      {{"CHAP_A=5", "CHAP_I=7", "CHAP_C=0x" + std::string(2050, 'A')}, EFI_PROTOCOL_ERROR},
      {{"CHAP_A=5", "CHAP_I=7", "CHAP_C=0x" + std::string(2048, 'A')}, EFI_SUCCESS},
  };
  for (const auto &Each : Cases) {
    EXPECT_EQ(Answer(ISCSI_CHAP_STEP_TWO, Each.Pairs), Each.Status) << Each.Pairs.back();
    // The step moves on even when the answer is refused, so only the returned status tells whether
    // the login may continue.
    EXPECT_EQ(Conn.AuthStep, ISCSI_CHAP_STEP_THREE);
  }
  // The last case left the response to its long challenge in the session, so the good answer is
  // given again before the digest is compared.
  ASSERT_EQ(Answer(ISCSI_CHAP_STEP_TWO, {"CHAP_A=5", "CHAP_I=7", Challenge}), EFI_SUCCESS);
  EXPECT_EQ(ToHex(Session.AuthData.ChapResponse, 16), "0x930ACB1BB0B2E8445D41F99453ED21B1");
  EFI_STATUS Status;
  BOOLEAN Transit;
  EXPECT_EQ(Request(&Status, &Transit),
            (std::vector<std::string>{"CHAP_N=initiator-user",
                                      "CHAP_R=0x930ACB1BB0B2E8445D41F99453ED21B1"}));
  // One-way CHAP has nothing more to ask the target, so this request offers to leave the security
  // stage.
  EXPECT_TRUE(Transit);
  // A secret shorter than twelve characters is never used.
  std::strcpy(Attempt.AuthConfig.CHAPSecret, "short");
  EXPECT_EQ(Answer(ISCSI_CHAP_STEP_TWO, {"CHAP_A=5", "CHAP_I=7", Challenge}), EFI_PROTOCOL_ERROR);
}

TEST_F(ChapStep, MutualNeedsARandomSourceAndChecksTheTarget) {
  Attempt.AuthConfig.CHAPType = ISCSI_CHAP_MUTUAL;
  // Starts at the request that carries our response, without playing the challenge first; the
  // checks below concern only the target's half.
  Conn.AuthStep = ISCSI_CHAP_STEP_THREE;
  EFI_STATUS Status;
  BOOLEAN Transit;
  // Without a random number generator there is no challenge, and no login.
  (void)Request(&Status, &Transit);
  EXPECT_EQ(Status, EFI_DEVICE_ERROR);

  kest::devices::HostRng Rng(Platform.Host);
  ASSERT_EQ(Rng.Install(), EFI_SUCCESS);
  // Set again so that the request is built for step three, wherever the failed attempt left the
  // connection.
  Conn.AuthStep = ISCSI_CHAP_STEP_THREE;
  std::vector<std::string> Keys = Request(&Status, &Transit);
  ASSERT_EQ(Status, EFI_SUCCESS);
  // The name and response of one-way CHAP, followed by our own identifier and challenge for the
  // target.
  ASSERT_EQ(Keys.size(), 4u);
  EXPECT_EQ(Keys[2], "CHAP_I=" + std::to_string(Session.AuthData.OutIdentifier));
  EXPECT_EQ(Keys[3], "CHAP_C=" + ToHex(Session.AuthData.OutChallenge, 16));
  EXPECT_EQ(Conn.AuthStep, ISCSI_CHAP_STEP_FOUR);

  UINT8 Right[16];
  // What an honest target would answer: the reverse secret hashed with the identifier and
  // challenge just sent.
  ASSERT_EQ(IScsiChapResponse(Session.AuthData.OutIdentifier, "targetsecret34", 14,
                              Session.AuthData.OutChallenge, 16, Right),
            EFI_SUCCESS);
  UINT8 Wrong[16];
  std::memcpy(Wrong, Right, 16);
  Wrong[15] ^= 1;
  // The status separates two kinds of failure. A well-formed answer with the wrong digest or name
  // is a security violation; a missing key or a response that is not exactly 16 bytes, here 17 and
  // 2, is a protocol error.
  struct Case {
    std::vector<std::string> Pairs;
    EFI_STATUS Status;
  } const Cases[] = {
      {{"CHAP_N=target-user", "CHAP_R=" + ToHex(Right, 16)}, EFI_SUCCESS},
      {{"CHAP_N=target-user", "CHAP_R=" + ToHex(Wrong, 16)}, EFI_SECURITY_VIOLATION},
      // The right digest under another name is not the target this attempt trusts.
      {{"CHAP_N=someone-else", "CHAP_R=" + ToHex(Right, 16)}, EFI_SECURITY_VIOLATION},
      {{"CHAP_N=target-user", "CHAP_R=" + ToHex(Right, 16) + "00"}, EFI_PROTOCOL_ERROR},
      {{"CHAP_N=target-user", "CHAP_R=0x0102"}, EFI_PROTOCOL_ERROR},
      {{"CHAP_R=" + ToHex(Right, 16)}, EFI_PROTOCOL_ERROR},
  };
  for (const auto &Each : Cases) {
    EXPECT_EQ(Answer(ISCSI_CHAP_STEP_FOUR, Each.Pairs), Each.Status) << Each.Pairs.back();
  }
  // Two challenges in a row are not the same.
  Bytes First(Session.AuthData.OutChallenge, Session.AuthData.OutChallenge + 16);
  // Going back to step three makes the next request draw a new challenge; a repeated one would let
  // an old answer be used again.
  Conn.AuthStep = ISCSI_CHAP_STEP_THREE;
  (void)Request(&Status, &Transit);
  EXPECT_NE(First, Bytes(Session.AuthData.OutChallenge, Session.AuthData.OutChallenge + 16));
}

TEST(IScsiKeyValues, SplitTakeAndRefuse) {
  kest::test::ImagePlatform Platform;
  char Data[] = "A=1\0B=two\0A=3\0C=\0";
  // The size leaves out the terminator the compiler adds but keeps the zero written after "C=".
  LIST_LINK *List = IScsiParseKeyValues(Data, sizeof(Data) - 1);
  ASSERT_NE(List, nullptr);
  // Taking a value uses it up, so a repeated key yields its values in order, 1 and then 3, and
  // then null. An empty value comes back as an empty string, which is not the same as a missing
  // key.
  EXPECT_STREQ(IScsiTakeKeyValue(List, "A"), "1");
  EXPECT_STREQ(IScsiTakeKeyValue(List, "A"), "3");
  EXPECT_EQ(IScsiTakeKeyValue(List, "A"), nullptr);
  EXPECT_STREQ(IScsiTakeKeyValue(List, "C"), "");
  EXPECT_STREQ(IScsiTakeKeyValue(List, "B"), "two");
  EXPECT_EQ(IScsiTakeKeyValue(List, "D"), nullptr);
  IScsiFreeKeyValues(List);
  // The lengths are given because the strings contain zeros. One piece without "=" refuses the
  // whole list, whether it is "B" in the middle, an empty piece at the start or the only one.
  for (std::string Bad :
       {std::string("A=1\0B\0C=2", 9), std::string("\0A=1", 4), std::string("NoEqual", 7)}) {
    std::vector<char> Copy(Bad.begin(), Bad.end());
    // This zero lies just past the size passed in, the byte the parser may use to end a last
    // value.
    Copy.push_back('\0');
    EXPECT_EQ(IScsiParseKeyValues(Copy.data(), static_cast<UINT32>(Bad.size())), nullptr);
  }
  // A last value without its zero ends at the caller's byte past the data.
  char Open[] = "K=value";
  List = IScsiParseKeyValues(Open, sizeof(Open) - 1);
  ASSERT_NE(List, nullptr);
  EXPECT_STREQ(IScsiTakeKeyValue(List, "K"), "value");
  IScsiFreeKeyValues(List);
}

}  // namespace
