// The opcode buffer and the opcode creators: exact bytes, growth, and the guard on lengths.
#include "support/uefi/HiiOpCodeCreators.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Guid/IfrExtension.h"
#include "tests/support/uefi/AssertTexts.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::test::AssertTexts;
using kest::test::ImagePlatform;
using testing::ElementsAre;
using Bytes = std::vector<UINT8>;

// The first three fields are stored low byte first and the last eight bytes as written, so
// 0x01234567 becomes 67 45 23 01 while 0x10, 0x32 keep their order.
constexpr EFI_GUID FormSet = {
    0x01234567, 0x89AB, 0xCDEF, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}};
// FormSet in memory order.
#define FORM_SET_BYTES \
  0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE

// Copies the used bytes only, so the result stays valid after the buffer grows or is deleted.
Bytes Used(VOID *Handle) {
  auto *Buffer = (HII_OPCODE_BUFFER *)Handle;
  return Bytes(Buffer->Buffer, Buffer->Buffer + Buffer->UsedSize);
}

// One option of type 0 (8-bit) for the one-of rows.
VOID *OneOption() {
  // The caller has to delete this handle. Its content is 7 bytes: 09 07 33 00 10 00 07.
  VOID *Options = HiiNewOpCodeHandle();
  HiiCreateOneOfOptionOpCode(Options, 0x0033, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8, 7);
  return Options;
}

struct CreatorCase {
  const char *Name;
  // Gets a fresh, empty handle and returns what the creator returned. A case that makes further
  // handles must delete them itself, since the test expects an empty pool afterwards.
  std::function<UINT8 *(VOID *)> Create;
  Bytes Expected;
};

// Prompt 0x0011 and help 0x0022 throughout.
const std::vector<CreatorCase> &CreatorCases() {
  // In the expected bytes the second one holds the length in its low 7 bits and the open scope in
  // its top bit: 0x87 is a 7-byte opcode that opens a scope. Values of more than one byte are
  // stored low byte first.
  static const std::vector<CreatorCase> Cases = {
      {"End", [](VOID *H) { return HiiCreateEndOpCode(H); }, {0x29, 0x02}},
      {"OneOfOption 8-bit",
       [](VOID *H) { return HiiCreateOneOfOptionOpCode(H, 0x1234, 0x10, 0, 0x1122334455667788); },
       {0x09, 0x07, 0x34, 0x12, 0x10, 0x00, 0x88}},
      {"OneOfOption 64-bit",
       [](VOID *H) { return HiiCreateOneOfOptionOpCode(H, 0x1234, 0, 3, 0x1122334455667788); },
       {0x09, 0x0E, 0x34, 0x12, 0x00, 0x03, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
      {"OneOfOption time",
       [](VOID *H) { return HiiCreateOneOfOptionOpCode(H, 0x0001, 0, 5, 0x332211); },
       {0x09, 0x09, 0x01, 0x00, 0x00, 0x05, 0x11, 0x22, 0x33}},
      {"Ref",
       [](VOID *H) { return HiiCreateRefOpCode(H, 0x1001, 0x0011, 0x0022, 0x04, 0x3344); },
       {0x0F, 0x0F, 0x11, 0x00, 0x22, 0x00, 0x44, 0x33, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01, 0x10}},
      {"RefEx to a form set",
       [](VOID *H) { return HiiCreateRefExOpCode(H, 0x0011, 0x0022, 0x3344, &FormSet, 0); },
       {0x0F, 0x21, 0x11, 0x00, 0x22, 0x00, 0x44, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, FORM_SET_BYTES}},
      {"RefEx with a device path",
       [](VOID *H) { return HiiCreateRefExOpCode(H, 0x0011, 0x0022, 0x3344, &FormSet, 0x0055); },
       {0x0F, 0x23, 0x11, 0x00, 0x22, 0x00, 0x44, 0x33,           0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, FORM_SET_BYTES, 0x55, 0x00}},
      {"RefEx general, question only",
       [](VOID *H) {
         // The opcode stops after the last part that is referenced. The form id alone takes 15
         // bytes (0x0F), and the question id 0x0066 adds 2, giving 0x11.
         return HiiCreateRefExOpCode(H, 0x0002, 0x0011, 0x0022, 0x04, 0x3344, 0x0066, nullptr, 0);
       },
       {0x0F, 0x11, 0x11, 0x00, 0x22, 0x00, 0x44, 0x33, 0x00, 0x00, 0x00, 0x00, 0x04, 0x02, 0x00,
        0x66, 0x00}},
      {"RefEx general, nothing referenced",
       [](VOID *H) {
         return HiiCreateRefExOpCode(H, 0x0002, 0x0011, 0x0022, 0, 0x3344, 0, nullptr, 0);
       },
       {0x0F, 0x0F, 0x11, 0x00, 0x22, 0x00, 0x44, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}},
      {"Label",
       [](VOID *H) {
         // 2 header bytes, 16 of GUID, 1 for the extended opcode and 2 for the number make 21, or
         // 0x15.
         EFI_IFR_GUID_LABEL Label{};
         Label.ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
         Label.Number = 0x1000;
         return HiiCreateGuidOpCode(H, &gIfrExtensionGuid, &Label, sizeof(Label));
       },
       {0x5F, 0x15, 0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41, 0xB2,
        0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE, 0x00, 0x00, 0x10}},
      {"Label without template",
       [](VOID *H) { return HiiCreateGuidOpCode(H, &gIfrExtensionGuid, nullptr, 21); },
       {0x5F, 0x15, 0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41, 0xB2,
        0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE, 0x00, 0x00, 0x00}},
      {"OneOf 16-bit",
       [](VOID *H) {
         VOID *Options = OneOption();
         // The fixed part is 14 bytes, and minimum, maximum and step take 2 bytes each at this
         // width: 20, or 0x14, and 0x94 with the scope bit. The 7-byte option and the closing End
         // follow it.
         UINT8 *OpCode =
             HiiCreateOneOfOpCode(H, 0x0100, 0x1000, 0x0008, 0x0011, 0x0022, 0x04, 0x01, Options);
         // The options were copied into the target buffer, so OpCode stays valid when their own
         // buffer goes.
         HiiDeleteOpCodeHandle(Options);
         return OpCode;
       },
       {0x05, 0x94, 0x11, 0x00, 0x22, 0x00, 0x00, 0x01, 0x00, 0x10, 0x08, 0x00, 0x04, 0x01, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x07, 0x33, 0x00, 0x10, 0x00, 0x07, 0x29, 0x02}},
      {"OneOf 8-bit with defaults",
       [](VOID *H) {
         VOID *Options = OneOption();
         VOID *Defaults = HiiNewOpCodeHandle();
         // The zero length byte is filled in by the emitter, hence 0x5B, 0x03, 0xAA in the result.
         // The row shows that defaults come after the options and before the End.
         UINT8 Default[] = {0x5B, 0x00, 0xAA};
         HiiEmitOpCode(Defaults, Default, 0x5B, sizeof(Default));
         UINT8 *OpCode = HiiCreateOneOfOpCode(H, 0x0100, 0x0001, 0x0002, 0x0011, 0x0022, 0, 0,
                                              Options, Defaults);
         HiiDeleteOpCodeHandle(Options);
         HiiDeleteOpCodeHandle(Defaults);
         return OpCode;
       },
       {0x05, 0x91, 0x11, 0x00, 0x22, 0x00, 0x00, 0x01, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x09, 0x07, 0x33, 0x00, 0x10, 0x00, 0x07, 0x5B, 0x03, 0xAA, 0x29, 0x02}},
      {"Subtitle with scope",
       [](VOID *H) { return HiiCreateSubtitleOpCode(H, 0x0011, 1); },
       {0x02, 0x87, 0x11, 0x00, 0x00, 0x00, 0x00}},
      {"Subtitle with help and flags",
       [](VOID *H) {
         return HiiCreateSubtitleOpCode(H, 0x0011, 0x0022, EFI_IFR_FLAGS_HORIZONTAL, 0);
       },
       {0x02, 0x07, 0x11, 0x00, 0x22, 0x00, 0x01}},
      {"Action",
       [](VOID *H) { return HiiCreateActionOpCode(H, 0x0102, 0x0011, 0x0022); },
       {0x0C, 0x0F, 0x11, 0x00, 0x22, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
      {"Action with flags and config",
       [](VOID *H) { return HiiCreateActionOpCode(H, 0x0102, 0x0011, 0x0022, 0x10, 0x0044); },
       {0x0C, 0x0F, 0x11, 0x00, 0x22, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x10, 0x44, 0x00}},
      {"CheckBox",
       [](VOID *H) {
         // This short form takes no store id and writes 0x1000. The longer form in the next row
         // takes the store as its second id.
         return HiiCreateCheckBoxOpCode(H, 0x0103, 0x0005, 0x0011, 0x0022, 0x10, 0x01);
       },
       {0x06, 0x0E, 0x11, 0x00, 0x22, 0x00, 0x03, 0x01, 0x00, 0x10, 0x05, 0x00, 0x10, 0x01}},
      {"CheckBox in another store",
       [](VOID *H) {
         // Null defaults mean that no scope is opened and no End is added, so the length byte
         // stays 0x0E.
         return HiiCreateCheckBoxOpCode(H, 0x0003, 0x0001, 0x0003, 0x0011, 0x000E, 0, 0, nullptr);
       },
       {0x06, 0x0E, 0x11, 0x00, 0x0E, 0x00, 0x03, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00}},
      {"Numeric 8-bit",
       [](VOID *H) {
         // The short form writes store id 0x6666. At 8 bits the minimum, maximum and step add 3
         // bytes to the 14 fixed ones: 17, or 0x11.
         return HiiCreateNumericOpCode(H, 0x0104, 0x0006, 0x0011, 0x0022, 0x00, 1, 0xFF);
       },
       {0x07, 0x11, 0x11, 0x00, 0x22, 0x00, 0x04, 0x01, 0x66, 0x66, 0x06, 0x00, 0x00, 0x00, 0x01,
        0xFF, 0x00}},
      {"Numeric 16-bit",
       [](VOID *H) {
         return HiiCreateNumericOpCode(H, 0x0104, 0x0006, 0x0011, 0x0022, 0x01, 0x0100, 0x0FFF);
       },
       {0x07, 0x14, 0x11, 0x00, 0x22, 0x00, 0x04, 0x01, 0x66, 0x66,
        0x06, 0x00, 0x00, 0x01, 0x00, 0x01, 0xFF, 0x0F, 0x00, 0x00}},
      // The width follows the size bits whatever the display bits say.
      {"Numeric 16-bit shown in hexadecimal",
       [](VOID *H) {
         return HiiCreateNumericOpCode(H, 0x0104, 0x0006, 0x0011, 0x0022, 0x21, 2, 3);
       },
       {0x07, 0x14, 0x11, 0x00, 0x22, 0x00, 0x04, 0x01, 0x66, 0x66,
        0x06, 0x00, 0x00, 0x21, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00}},
      {"Numeric 32-bit, general form",
       [](VOID *H) {
         // Numeric flags 0x02 select 4-byte values, so the length is 14 + 3 * 4 = 26, or 0x1A. The
         // 0x04 before it belongs to the question flags.
         return HiiCreateNumericOpCode(H, 0x0104, 0x0007, 0x0006, 0x0011, 0x0022, 0x04, 0x02, 5,
                                       0x01020304, 1, nullptr);
       },
       {0x07, 0x1A, 0x11, 0x00, 0x22, 0x00, 0x04, 0x01, 0x07, 0x00, 0x06, 0x00, 0x04,
        0x02, 0x05, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00}},
      {"String",
       [](VOID *H) {
         // Minimum and maximum take one byte each, so 223 is written as 0xDF. The last byte holds
         // the string flags, which are zero here.
         return HiiCreateStringOpCode(H, 0x0105, 0x0010, 0x0011, 0x0022, 0x04, 4, 223);
       },
       {0x1C, 0x10, 0x11, 0x00, 0x22, 0x00, 0x05, 0x01, 0x66, 0x66, 0x10, 0x00, 0x04, 0x04, 0xDF,
        0x00}},
      {"String, general form",
       [](VOID *H) {
         // The string flags (1) are passed before the minimum and maximum but are stored after
         // them, as the last byte.
         return HiiCreateStringOpCode(H, 0x0105, 0x0002, 0x0010, 0x0011, 0x0022, 0, 1, 0, 10);
       },
       {0x1C, 0x10, 0x11, 0x00, 0x22, 0x00, 0x05, 0x01, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x0A,
        0x01}},
  };
  return Cases;
}

TEST(HiiOpCodeCreators, EmitTheExactBytesOfEachOpcode) {
  for (const CreatorCase &Case : CreatorCases()) {
    // A new platform for each row, so a block left over by one creator is not charged to the next.
    ImagePlatform Firmware;
    VOID *Handle = HiiNewOpCodeHandle();
    ASSERT_NE(Handle, nullptr);
    UINT8 *OpCode = Case.Create(Handle);
    // The creator must return the start of the question, not that of the options or the End it
    // appended afterwards.
    EXPECT_EQ(OpCode, ((HII_OPCODE_BUFFER *)Handle)->Buffer) << Case.Name;
    EXPECT_EQ(Used(Handle), Case.Expected) << Case.Name;
    HiiDeleteOpCodeHandle(Handle);
    EXPECT_TRUE(Firmware.LivePool.empty()) << Case.Name;
    EXPECT_THAT(AssertTexts(), ElementsAre()) << Case.Name;
  }
}

// The value width of each option type: the opcode is 6 bytes and the value.
TEST(HiiOpCodeCreators, OptionSizesFollowTheValueType) {
  // The index is the option type. Types 0 to 3 are numbers of 1, 2, 4 and 8 bytes, followed by a
  // boolean (1), a time (3), a date (4) and a string id (2).
  constexpr UINT8 Sizes[] = {7, 8, 10, 14, 7, 9, 10, 8};
  ImagePlatform Firmware;
  for (UINT8 Type = 0; Type < ARRAY_SIZE(Sizes); Type++) {
    VOID *Handle = HiiNewOpCodeHandle();
    UINT8 *OpCode = HiiCreateOneOfOptionOpCode(Handle, 1, 0, Type, ~0ULL);
    ASSERT_NE(OpCode, nullptr);
    EXPECT_EQ(OpCode[1], Sizes[Type]) << "type " << int(Type);
    EXPECT_EQ(((HII_OPCODE_BUFFER *)Handle)->UsedSize, Sizes[Type]) << "type " << int(Type);
    HiiDeleteOpCodeHandle(Handle);
  }
  // A type without a fixed width has no place in a 64-bit argument.
  VOID *Handle = HiiNewOpCodeHandle();
  EXPECT_EQ(HiiCreateOneOfOptionOpCode(Handle, 1, 0, EFI_IFR_TYPE_OTHER, 0), nullptr);
  // The refusal comes before anything is written.
  EXPECT_EQ(((HII_OPCODE_BUFFER *)Handle)->UsedSize, 0u);
  HiiDeleteOpCodeHandle(Handle);
  EXPECT_THAT(AssertTexts(), ElementsAre("Type <= EFI_IFR_TYPE_STRING"));
}

TEST(HiiOpCodeBuffer, GrowsByTheNeedAndHalfAKilobyteKeepingTheBytes) {
  ImagePlatform Firmware;
  VOID *Handle = HiiNewOpCodeHandle();
  auto *Buffer = (HII_OPCODE_BUFFER *)Handle;
  EXPECT_EQ(Buffer->BufferSize, 512u);
  Bytes Expected;
  // 255 End opcodes of 2 bytes fill 510 of the 512 bytes, so the buffer has not grown yet and the
  // next larger opcode must make it grow.
  for (int Index = 0; Index < 255; Index++) {
    HiiCreateEndOpCode(Handle);
    Expected.insert(Expected.end(), {0x29, 0x02});
  }
  UINT8 *Old = Buffer->Buffer;
  EXPECT_EQ(Buffer->BufferSize, 512u);
  // Forgets the requests made so far, so that only the one for the growth is left to compare.
  Firmware.PoolRequests.clear();

  // 510 used and 14 more wanted: 512 + 14 + 512.
  UINT8 *OpCode = HiiCreateCheckBoxOpCode(Handle, 1, 2, 3, 4, 5, 6);
  Expected.insert(Expected.end(), {0x06, 0x0E, 0x03, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x10, 0x02,
                                   0x00, 0x05, 0x06});
  EXPECT_THAT(Firmware.PoolRequests, ElementsAre(std::pair{EfiBootServicesData, UINTN{1038}}));
  EXPECT_EQ(Buffer->BufferSize, 1038u);
  // Old is used only as an address to compare. Its memory is gone by now and must not be read.
  EXPECT_NE(Buffer->Buffer, Old);
  EXPECT_EQ(Firmware.LivePool.count(Old), 0u)
      << "the old buffer is freed: earlier addresses are stale";
  // The returned address lies in the new buffer, right after the 510 bytes that were carried over.
  EXPECT_EQ(OpCode, Buffer->Buffer + 510);
  EXPECT_EQ(Used(Handle), Expected);

  // A buffer appended to itself: the copy comes from where the bytes are after growing.
  HiiAppendRawOpCodes(Handle, Handle);
  // 524 bytes are in use, and twice that is 1048, more than the 1038 available. This append
  // therefore moves the buffer it is reading from, and a source address taken before the growth
  // would be stale.
  Bytes Twice = Expected;
  Twice.insert(Twice.end(), Expected.begin(), Expected.end());
  EXPECT_EQ(Used(Handle), Twice);
  HiiDeleteOpCodeHandle(Handle);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

// A one-of whose options make the buffer grow is found where it now is.
TEST(HiiOpCodeBuffer, AOneOfIsReturnedAtItsAddressAfterItsOptionsMovedTheBuffer) {
  ImagePlatform Firmware;
  VOID *Options = HiiNewOpCodeHandle();
  // 80 options of 7 bytes are 560, more than a new buffer holds, so appending them to the target
  // is certain to move it.
  for (int Index = 0; Index < 80; Index++) {
    HiiCreateOneOfOptionOpCode(Options, (UINT16)Index, 0, EFI_IFR_TYPE_NUM_SIZE_8, (UINT64)Index);
  }
  VOID *Handle = HiiNewOpCodeHandle();
  // Puts 7 bytes in front, so that the one-of does not start at offset 0 and its offset has to
  // survive the move.
  HiiCreateSubtitleOpCode(Handle, 9, 0);
  UINT8 *OneOf = HiiCreateOneOfOpCode(Handle, 1, 2, 3, 4, 5, 0, 0, Options);
  auto *Buffer = (HII_OPCODE_BUFFER *)Handle;
  ASSERT_GT(Buffer->BufferSize, 512u);
  EXPECT_EQ(OneOf, Buffer->Buffer + 7);
  EXPECT_EQ(OneOf[0], EFI_IFR_ONE_OF_OP);
  // Subtitle, one-of with 8-bit values, its options and the End: 586 bytes.
  EXPECT_EQ(Buffer->UsedSize, 7u + 17 + 80 * 7 + 2);
  HiiDeleteOpCodeHandle(Handle);
  HiiDeleteOpCodeHandle(Options);
}

// The length shares its byte with the scope bit and has 7 bits, so 0x7F is the largest total. A
// length of 0x80 would read as an open scope with length 0.
TEST(HiiOpCodeBuffer, AnOpcodeLongerThanItsLengthFieldIsRefused) {
  ImagePlatform Firmware;
  VOID *Handle = HiiNewOpCodeHandle();
  UINT8 Template[0x80] = {};
  EXPECT_NE(HiiEmitOpCodeEx(Handle, Template, EFI_IFR_GUID_OP, 0x70, 0x0F, 0), nullptr);
  // The emitter writes the header into the caller's template, and the length there includes the
  // extension: 0x70 + 0x0F.
  EXPECT_EQ(Template[1], 0x7F);
  EXPECT_EQ(HiiEmitOpCodeEx(Handle, Template, EFI_IFR_GUID_OP, 0x70, 0x10, 0), nullptr);
  // The extension bytes count as used although the template supplies only the first 0x70. The
  // refused opcode added nothing.
  EXPECT_EQ(((HII_OPCODE_BUFFER *)Handle)->UsedSize, 0x7Fu);
  EXPECT_THAT(AssertTexts(), ElementsAre("(OpCodeSize + ExtensionSize) <= 0x7F"));
  HiiDeleteOpCodeHandle(Handle);
}

TEST(HiiOpCodeBuffer, ExhaustedPoolGivesNullAndKeepsWhatWasThere) {
  ImagePlatform Firmware;
  // The one allocation goes to the first of the two blocks a handle needs. When the second fails,
  // the first has to be given back, as the empty pool shows.
  Firmware.PoolAllocationsBeforeFailure = 1;
  EXPECT_EQ(HiiNewOpCodeHandle(), nullptr);
  EXPECT_TRUE(Firmware.LivePool.empty());

  // Enough for a complete handle and nothing more, so the first growth fails.
  Firmware.PoolAllocationsBeforeFailure = 2;
  VOID *Handle = HiiNewOpCodeHandle();
  ASSERT_NE(Handle, nullptr);
  UINT8 Big[0x7F] = {};
  // Four opcodes of 127 bytes take 508 of the 512 bytes. The fifth would need 635.
  for (int Index = 0; Index < 4; Index++) {
    ASSERT_NE(HiiEmitOpCode(Handle, Big, EFI_IFR_GUID_OP, sizeof(Big)), nullptr);
  }
  Bytes Before = Used(Handle);
  EXPECT_EQ(HiiEmitOpCode(Handle, Big, EFI_IFR_GUID_OP, sizeof(Big)), nullptr);
  EXPECT_EQ(Used(Handle), Before);
  // A null handle is reported by an assertion, the last text below, and the call returns without
  // freeing anything.
  HiiDeleteOpCodeHandle(nullptr);
  EXPECT_THAT(AssertTexts(), ElementsAre("Buffer != ((void *) 0)", "OpCodeHandle != ((void *) 0)"));
  HiiDeleteOpCodeHandle(Handle);
}

// A scoped creator appends its question, then options or defaults, then End: a growth that fails
// at any of these steps must not leave a question with an open scope behind. Filling the buffer
// to every even size near its end makes each step in turn the one that needs to grow.
TEST(HiiOpCodeCreators, AFailedScopedCreatorLeavesTheBufferAsItWas) {
  struct {
    const char *Name;
    // Options and defaults are passed in because every allocation is set to fail during the call,
    // so a case could not build them itself.
    UINT8 *(*Create)(VOID *Handle, VOID *Options, VOID *Defaults);
  } const Cases[] = {
      {"OneOf",
       [](VOID *H, VOID *O, VOID *) { return HiiCreateOneOfOpCode(H, 1, 2, 3, 4, 5, 0, 0, O); }},
      {"OneOf with defaults",
       [](VOID *H, VOID *O, VOID *D) {
         return HiiCreateOneOfOpCode(H, 1, 2, 3, 4, 5, 0, 1, O, D);
       }},
      {"CheckBox with defaults",
       [](VOID *H, VOID *, VOID *D) { return HiiCreateCheckBoxOpCode(H, 1, 2, 3, 4, 5, 0, 0, D); }},
      {"Numeric with defaults",
       [](VOID *H, VOID *, VOID *D) {
         return HiiCreateNumericOpCode(H, 1, 2, 3, 4, 5, 0, 1, 0, 9, 1, D);
       }},
  };
  ImagePlatform Firmware;
  VOID *Options = HiiNewOpCodeHandle();
  VOID *Defaults = HiiNewOpCodeHandle();
  // The options come to 3 * 8 = 24 bytes and the defaults to 3 * 7 = 21. Option opcodes serve as
  // defaults here because only their length matters to this test.
  for (int Index = 0; Index < 3; Index++) {
    HiiCreateOneOfOptionOpCode(Options, (UINT16)Index, 0, EFI_IFR_TYPE_NUM_SIZE_16, (UINT64)Index);
    HiiCreateOneOfOptionOpCode(Defaults, (UINT16)Index, 0, EFI_IFR_TYPE_NUM_SIZE_8, (UINT64)Index);
  }
  for (const auto &Case : Cases) {
    unsigned Failures = 0;
    // For the plain one-of (17 bytes, options 24, End 2), a fill of 496 fails at the question, 472
    // at the options and 470 only at the End, which would finish at byte 513. The longest case
    // takes 20 + 24 + 21 + 2 = 67 bytes and still fits at 440.
    for (UINTN Fill = 440; Fill <= 512; Fill += 2) {
      SCOPED_TRACE(std::string(Case.Name) + ", " + std::to_string(Fill) + " bytes used");
      VOID *Handle = HiiNewOpCodeHandle();
      // End opcodes are 2 bytes long, which is why the fill is even. The counter hides the
      // function Used inside this loop only, and the call after it reaches the function again.
      for (UINTN Used = 0; Used < Fill; Used += 2) {
        HiiCreateEndOpCode(Handle);
      }
      Bytes Before = Used(Handle);
      // Set only after the handle exists and is filled. From here any growth fails.
      Firmware.PoolAllocationsBeforeFailure = 0;
      UINT8 *OpCode = Case.Create(Handle, Options, Defaults);
      // Lifts the limit before the checks, because the End opcode added below needs to grow the
      // buffer itself when the fill is 512.
      Firmware.PoolAllocationsBeforeFailure = -1;
      if (OpCode == nullptr) {
        Failures++;
        // Neither the question nor options that had already fitted may remain, or whatever is
        // emitted next would land inside an unclosed scope.
        EXPECT_EQ(Used(Handle), Before);
        // The buffer goes on working where it was.
        EXPECT_NE(HiiCreateEndOpCode(Handle), nullptr);
        EXPECT_EQ(((HII_OPCODE_BUFFER *)Handle)->UsedSize, Fill + 2);
      } else {
        Bytes After = Used(Handle);
        EXPECT_EQ(OpCode, ((HII_OPCODE_BUFFER *)Handle)->Buffer + Fill);
        EXPECT_TRUE(OpCode[1] & 0x80) << "opens a scope";
        // An opened scope has to be closed by the creator itself, so the last two bytes are an
        // End.
        EXPECT_EQ(Bytes(After.end() - 2, After.end()), (Bytes{EFI_IFR_END_OP, 0x02}));
      }
      HiiDeleteOpCodeHandle(Handle);
    }
    // Some fills fit whole; the others fail at each step that grows.
    EXPECT_GT(Failures, 3u) << Case.Name;
    // The loop tries 37 fills, so fewer failures than that means at least one fitted whole, and
    // both outcomes above were checked for this creator.
    EXPECT_LT(Failures, 37u) << Case.Name;
  }
  HiiDeleteOpCodeHandle(Options);
  HiiDeleteOpCodeHandle(Defaults);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

}  // namespace
