// The Internet checksum against a plain reference, and packets whose checksums we computed,
// written to a pcap and read back by tshark with its checksum validation on.
#include "support/net/NetChecksum.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::test::ImagePlatform;

// Checks the one's complement sum routines at three levels: a flat block against a slow model, a
// packet made of fragments, and whole frames judged by tshark. The frame builders lay out headers
// with zeroed checksum fields, sum them, then patch the complement in; the frames go to a capture
// file and the verdicts come back as text. Packets are wrapped around bytes the caller owns, so
// those bytes must stay put until the packet is released, and the release callback frees nothing.
VOID EFIAPI KeepStorage(VOID *) {}

// Adds little-endian 16-bit words into a 64-bit total and folds the carries only at the end. The
// result is not complemented. Bytes 12 34 56 give 0x3412 + 0x0056 = 0x3468.
UINT16 ReferenceSum(const UINT8 *Bytes, size_t Size) {
  UINT64 Sum = 0;
  for (size_t Index = 0; Index + 1 < Size; Index += 2) {
    Sum += Bytes[Index] | (Bytes[Index + 1] << 8);
  }
  if (Size % 2 != 0) {
    Sum += Bytes[Size - 1];
  }
  // One fold can carry again: 0x1FFFF becomes 0xFFFF + 1 = 0x10000, and only the second pass gives
  // 0x0001.
  while (Sum >> 16) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return (UINT16)Sum;
}

TEST(NetChecksum, BlockSumMatchesTheReferenceAtEveryLengthAndAlignment) {
  std::vector<UINT8> Bytes(300 + 16);
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 Random(3);
  for (auto &Byte : Bytes) {
    Byte = (UINT8)Random();
  }
  for (size_t Misalignment = 0; Misalignment < 16; Misalignment++) {
    for (size_t Length = 0; Length <= 300; Length++) {
      // A block of its own, so that a read past its end is an AddressSanitizer report.
      std::vector<UINT8> Block(Bytes.begin() + Misalignment, Bytes.begin() + Misalignment + Length);
      ASSERT_EQ(NetBlockOnesSum(Block.data(), Length), ReferenceSum(Block.data(), Length))
          << Length << " bytes at +" << Misalignment;
    }
  }
}

// All ones in large blocks drive every lane to its limit before the sum is folded.
TEST(NetChecksum, LargeBlocksOfOnesDoNotOverflowTheLanes) {
  // The odd lengths add a tail byte after the large run of whole words.
  for (size_t Length : {size_t{65536}, size_t{65537}, size_t{1} << 20, (size_t{3} << 19) + 3}) {
    std::vector<UINT8> Block(Length, 0xFF);
    EXPECT_EQ(NetBlockOnesSum(Block.data(), Length), ReferenceSum(Block.data(), Length)) << Length;
    // Words of 0xFFFF sum to 0xFFFF however many are added, so a skipped word would go unnoticed.
    // With 0x01 the count matters: 65536 bytes are 32768 words of 0x0101, 0x808000 in total, which
    // folds to 0x8080.
    Block.assign(Length, 0x01);
    EXPECT_EQ(NetBlockOnesSum(Block.data(), Length), ReferenceSum(Block.data(), Length)) << Length;
  }
}

TEST(NetChecksum, PacketSumSwapsBlocksAtOddOffsets) {
  ImagePlatform Firmware;
  const UINT8 Bytes[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  // The second fragment starts at offset 3, in the middle of a word, so its own sum has its bytes
  // the wrong way round for the packet. The parts sum to 0x3468 and 0x9B34; swapping the second
  // gives 0x349B, and the total 0x6903 equals the sum over all six bytes.
  NBUF_FRAGMENT Fragments[2] = {{3, (UINT8 *)Bytes}, {3, (UINT8 *)Bytes + 3}};
  NBUF *Nbuf = NbufWrapFragments(Fragments, 2, 0, 0, KeepStorage, nullptr);
  EXPECT_EQ(NbufOnesSum(Nbuf), NetBlockOnesSum(Bytes, 6));
  NbufRelease(Nbuf);
  // Both additions reach 0x10000, and the carry comes back in at the bottom as 1.
  EXPECT_EQ(NetAddChecksum(0xFFFF, 0x0001), 0x0001);
  EXPECT_EQ(NetAddChecksum(0x8000, 0x8000), 0x0001);
}

// Builds frames byte by byte and checksums them through our routines over split packets.
class FrameBuilder {
 public:
  void Bytes(std::initializer_list<UINT8> Values) { Frame.insert(Frame.end(), Values); }
  void Bytes(const std::vector<UINT8> &Values) {
    Frame.insert(Frame.end(), Values.begin(), Values.end());
  }
  void Be16(UINT16 Value) { Bytes({(UINT8)(Value >> 8), (UINT8)Value}); }
  // The checksum field holds the complement as it lies in memory.
  void PutChecksum(size_t At, UINT16 Sum) {
    // The sum was taken over words as they lie in memory, so it is copied back without a byte
    // swap. The two bytes at At must already be in the frame, since this overwrites and does not
    // append.
    UINT16 Field = (UINT16)~Sum;
    std::memcpy(&Frame[At], &Field, 2);
  }
  std::vector<UINT8> Frame;
};

// The sum of Bytes[Offset, End) as a packet of windows cut at Cuts.
UINT16 SplitSum(const std::vector<UINT8> &Bytes, size_t Offset, std::vector<UINT32> Cuts) {
  // Cuts are fragment lengths, not positions. They must add up to less than the bytes after
  // Offset, because what remains becomes the last fragment.
  std::vector<NBUF_FRAGMENT> Fragments;
  size_t At = Offset;
  for (UINT32 Cut : Cuts) {
    Fragments.push_back({Cut, (UINT8 *)&Bytes[At]});
    At += Cut;
  }
  Fragments.push_back({(UINT32)(Bytes.size() - At), (UINT8 *)&Bytes[At]});
  NBUF *Nbuf =
      NbufWrapFragments(Fragments.data(), (UINT32)Fragments.size(), 0, 0, KeepStorage, nullptr);
  UINT16 Sum = NbufOnesSum(Nbuf);
  NbufRelease(Nbuf);
  return Sum;
}

std::vector<UINT8> Udp4Frame(bool Corrupt) {
  FrameBuilder B;
  B.Bytes({0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1});
  B.Be16(0x0800);
  // The odd payload makes a 45-byte datagram, which SplitSum cuts into 3, 9, 1 and 32 bytes, with
  // two of the fragments starting at odd offsets.
  std::vector<UINT8> Payload(37);
  for (size_t Index = 0; Index < Payload.size(); Index++) {
    Payload[Index] = (UINT8)(Index * 7 + 1);
  }
  UINT16 UdpLength = (UINT16)(8 + Payload.size());
  size_t Ip = B.Frame.size();
  B.Bytes({0x45, 0});
  B.Be16((UINT16)(20 + UdpLength));
  B.Bytes({0x12, 0x34, 0, 0, 64, 17, 0, 0, 192, 168, 7, 1, 10, 1, 2, 3});
  // The checksum field, at offset 10 of the header, is still zero here, as it has to be while the
  // header is summed.
  B.PutChecksum(Ip + 10, NetBlockOnesSum(&B.Frame[Ip], 20));
  size_t Udp = B.Frame.size();
  B.Be16(40000);
  B.Be16(53);
  B.Be16(UdpLength);
  B.Be16(0);
  B.Bytes(Payload);
  UINT32 Source;
  UINT32 Destination;
  std::memcpy(&Source, &B.Frame[Ip + 12], 4);
  std::memcpy(&Destination, &B.Frame[Ip + 16], 4);
  UINT16 Sum = NetAddChecksum(NetPseudoHeadChecksum(Source, Destination, 17, UdpLength),
                              SplitSum(B.Frame, Udp, {3, 9, 1}));
  // Flipping one bit spoils the UDP checksum alone; the IPv4 header checksum stays right.
  B.PutChecksum(Udp + 6, Corrupt ? (UINT16)(Sum ^ 1) : Sum);
  return B.Frame;
}

std::vector<UINT8> Tcp6Frame() {
  FrameBuilder B;
  B.Bytes({0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1});
  B.Be16(0x86DD);
  std::vector<UINT8> Payload(101, 0xA5);
  UINT16 SegmentLength = (UINT16)(20 + Payload.size());
  size_t Ip = B.Frame.size();
  B.Bytes({0x60, 0, 0, 0});
  B.Be16(SegmentLength);
  B.Bytes({6, 64});
  B.Bytes({0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFE, 0, 0, 1});
  B.Bytes({0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2});
  size_t Tcp = B.Frame.size();
  B.Be16(3260);
  B.Be16(51000);
  B.Bytes({0, 0, 0, 1, 0, 0, 0, 0, 0x50, 0x18});
  B.Be16(512);
  // This is the checksum field, at offset 16 of the TCP header, kept zero until the sum is known.
  // The next one is the urgent pointer.
  B.Be16(0);
  B.Be16(0);
  B.Bytes(Payload);
  EFI_IPv6_ADDRESS Source;
  EFI_IPv6_ADDRESS Destination;
  std::memcpy(&Source, &B.Frame[Ip + 8], 16);
  std::memcpy(&Destination, &B.Frame[Ip + 24], 16);
  UINT16 Sum = NetAddChecksum(NetIp6PseudoHeadChecksum(&Source, &Destination, 6, SegmentLength),
                              SplitSum(B.Frame, Tcp, {1, 20, 33}));
  B.PutChecksum(Tcp + 16, Sum);
  return B.Frame;
}

void WritePcap(const std::string &Path, const std::vector<std::vector<UINT8>> &Frames) {
  std::ofstream File(Path, std::ios::binary);
  // Values are written in the host's byte order; a pcap reader learns that order from the magic
  // number at the start.
  auto Le32 = [&](UINT32 Value) { File.write((const char *)&Value, 4); };
  auto Le16 = [&](UINT16 Value) { File.write((const char *)&Value, 2); };
  Le32(0xA1B2C3D4);
  Le16(2);
  Le16(4);
  Le32(0);
  Le32(0);
  Le32(65535);
  Le32(1);  // Ethernet
  UINT32 Second = 1;
  for (const auto &Frame : Frames) {
    Le32(Second++);
    Le32(0);
    Le32((UINT32)Frame.size());
    Le32((UINT32)Frame.size());
    File.write((const char *)Frame.data(), (std::streamsize)Frame.size());
  }
}

std::string RunCommand(const std::string &Command) {
  std::string Output;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) {
    return Output;
  }
  char Buffer[256];
  while (fgets(Buffer, sizeof(Buffer), Pipe) != nullptr) {
    Output += Buffer;
  }
  pclose(Pipe);
  return Output;
}

TEST(NetChecksum, TsharkAcceptsOurChecksumsAndRefusesAWrongOne) {
  if (system("command -v tshark >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
  }
  ImagePlatform Firmware;
  char Directory[] = "/tmp/kest-checksum-XXXXXX";
  // mkdtemp writes the chosen name over the X's, which is why Directory is an array and not a
  // pointer to a literal.
  ASSERT_NE(mkdtemp(Directory), nullptr);
  std::string Path = std::string(Directory) + "/frames.pcap";
  WritePcap(Path, {Udp4Frame(false), Tcp6Frame(), Udp4Frame(true)});
  // Per frame: the IPv4 header, UDP and TCP checksum verdicts (1 good, 0 bad).
  std::string Output = RunCommand(
      "tshark -n -r " + Path +
      " -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE"
      " -o tcp.check_checksum:TRUE -T fields"
      " -e ip.checksum.status -e udp.checksum.status -e tcp.checksum.status 2>/dev/null");
  // A field the frame does not have is left empty between its tabs: the UDP frames have no TCP
  // verdict, and the IPv6 frame has only that one.
  EXPECT_EQ(Output, "1\t1\t\n\t\t1\n1\t0\t\n");
  unlink(Path.c_str());
  rmdir(Directory);
}

}  // namespace
