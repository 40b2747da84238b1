// The form builder's bytes read back by the browser's checked reader, and damaged forms refused.
#include "host/hii/IfrForms.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "host/hii/IfrEvaluate.h"
#include "support/uefi/IfrBuilder.h"

namespace kest::hii {
namespace {

// Serves as the GUID of the form set and of its variable store alike.
constexpr EFI_GUID kFormSetGuid = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kClassGuid = {
    0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};

using ifr::Question;

// Built at compile time. BuiltFormsReadBack finds statements by position, so an insertion here
// shifts its indexes: in form 1 they are subtitle 0, check box 1, one-of 2, numeric 3 and the two
// labels 4 and 5. Conditions, options, defaults and checks are not statements of their own and
// take no position.
constexpr auto kForms = ifr::FormPackage(ifr::FormSet(
    kFormSetGuid, 2, 3, ifr::Classes(kClassGuid),
    ifr::DefaultStore(4, EFI_HII_DEFAULT_CLASS_STANDARD),
    ifr::VarStore(kFormSetGuid, 1, 16, "Data"),
    ifr::Form(1, 5, ifr::Subtitle(6),
              ifr::CheckBox({.Id = 0x100, .VarStore = 1, .Offset = 0, .Prompt = 7, .Help = 8}, 0),
              ifr::SuppressIf(
                  ifr::EqIdVal(0x100, 0),
                  ifr::OneOf<EFI_IFR_NUMERIC_SIZE_1>(
                      {.Id = 0x101, .VarStore = 1, .Offset = 1, .Prompt = 9, .Help = 8},
                      ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(10, EFI_IFR_OPTION_DEFAULT, 0),
                      ifr::GrayOutIf(ifr::True(), ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(11, 0, 1)))),
              ifr::Numeric<EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC>(
                  {.Id = 0x102, .VarStore = 1, .Offset = 2, .Prompt = 12, .Help = 8}, 1, 100, 1,
                  ifr::Default<EFI_IFR_TYPE_NUM_SIZE_16>(EFI_HII_DEFAULT_CLASS_STANDARD, 7),
                  ifr::InconsistentIf(13, ifr::EqIdVal(0x102, 50))),
              ifr::Label(0x1000), ifr::Label(0xFFFF)),
    ifr::Form(2, 14, ifr::Text(15, 8, 16))));

// Wraps one form package in a package list: a 20 byte header, the package and a 4 byte end
// package. The total length is stored at offset 16, behind the header's GUID, once everything has
// been appended. A 10 byte package gives 20 + 10 + 4 = 34. The remaining header bytes, the GUID,
// stay zero.
std::vector<UINT8> ListOf(const UINT8 *Package, UINTN Size) {
  std::vector<UINT8> List(sizeof(EFI_HII_PACKAGE_LIST_HEADER), 0);
  List.insert(List.end(), Package, Package + Size);
  const UINT8 End[] = {4, 0, 0, EFI_HII_PACKAGE_END};
  List.insert(List.end(), End, End + 4);
  UINT32 Length = UINT32(List.size());
  std::memcpy(List.data() + 16, &Length, 4);
  return List;
}

TEST(IfrForms, BuiltFormsReadBack) {
  std::vector<UINT8> List = ListOf(kForms.Data, kForms.Size);
  std::string Error;
  auto Forms = ReadIfrForms(List.data(), List.size(), &Error);
  ASSERT_NE(Forms, nullptr) << Error;
  // Sizes are checked with ASSERT here and below because the following lines index into the
  // vectors.
  ASSERT_EQ(Forms->FormSets.size(), 1u);
  const IfrFormSet &Set = Forms->FormSets[0];
  EXPECT_EQ(Set.Title, 2);
  ASSERT_EQ(Set.Classes.size(), 1u);
  // EFI_GUID is a plain C structure without a comparison operator, so its 16 bytes are compared
  // directly.
  EXPECT_EQ(std::memcmp(&Set.Classes[0], &kClassGuid, 16), 0);
  ASSERT_EQ(Set.Stores.size(), 1u);
  EXPECT_EQ(Set.Stores[0].Name, u"Data");
  EXPECT_EQ(Set.Stores[0].Size, 16);
  ASSERT_EQ(Set.Forms.size(), 2u);
  const IfrForm &Form = Set.Forms[0];
  ASSERT_EQ(Form.Statements.size(), 6u);
  const IfrStatement &OneOf = Form.Statements[2];
  EXPECT_EQ(OneOf.Op, EFI_IFR_ONE_OF_OP);
  EXPECT_EQ(OneOf.QuestionId, 0x101);
  // A statement holds indexes into the form set's Conditions rather than the conditions
  // themselves, hence the double lookup in the next check.
  ASSERT_EQ(OneOf.Conditions.size(), 1u);
  EXPECT_EQ(Set.Conditions[OneOf.Conditions[0]].Kind, IfrConditionKind::Suppress);
  ASSERT_EQ(OneOf.Options.size(), 2u);
  // The suppress-if around the one-of is recorded on the statement and not repeated on its
  // options. The first option therefore has no condition, and the second has just its own
  // gray-out.
  EXPECT_TRUE(OneOf.Options[0].Conditions.empty());
  ASSERT_EQ(OneOf.Options[1].Conditions.size(), 1u);
  EXPECT_EQ(Set.Conditions[OneOf.Options[1].Conditions[0]].Kind, IfrConditionKind::GrayOut);
  const IfrStatement &Numeric = Form.Statements[3];
  ASSERT_EQ(Numeric.Defaults.size(), 1u);
  // The 16 bit default is little endian, so its low byte, 7, comes first.
  EXPECT_EQ(Numeric.Defaults[0].Value[0], 7);
  ASSERT_EQ(Numeric.Checks.size(), 1u);
  EXPECT_EQ(Numeric.Checks[0].OpCode[0], EFI_IFR_INCONSISTENT_IF_OP);
  // Labels are encoded as GUID opcodes, so the reader reports them as EFI_IFR_GUID_OP.
  EXPECT_EQ(Form.Statements[4].Op, EFI_IFR_GUID_OP);
  EXPECT_EQ(Set.Forms[1].Statements[0].Op, EFI_IFR_TEXT_OP);

  // The suppress-if of the one-of over the check box's value.
  const IfrExpression &Suppress = Set.Conditions[OneOf.Conditions[0]].Expression;
  // The condition compares question 0x100 with 0: it holds, and hides the one-of, while the box is
  // clear, and fails once the box is 1.
  for (uint64_t Box : {0, 1}) {
    // Any other question id gets no value, so an expression that asked for the wrong question
    // would fail the Box == 0 round.
    auto Value = [Box](EFI_QUESTION_ID Id) -> std::optional<uint64_t> {
      return Id == 0x100 ? std::optional<uint64_t>(Box) : std::nullopt;
    };
    EXPECT_EQ(EvaluateCondition(Suppress, Value), Box == 0);
  }
}

// Expressions and what they evaluate to over questions 1 = 5 and 2 = 0 (3 has no value).
TEST(IfrForms, Expressions) {
  constexpr auto kTrue = ifr::True();
  constexpr auto kEq = ifr::EqIdVal(1, 5);
  constexpr auto kNotEq = ifr::Not(ifr::EqIdVal(1, 5));
  constexpr auto kList = ifr::EqIdValList(1, 3, 4, 5);
  constexpr auto kIdId = ifr::EqIdId(1, 2);
  // An operand without a value must not decide the result by itself. The row for "or" is the
  // telling one: a missing value alone counts as false, yet combined with true it has to give
  // true.
  constexpr auto kUndefinedAnd = ifr::And(ifr::EqIdVal(3, 0), ifr::False());
  constexpr auto kUndefinedOr = ifr::Or(ifr::EqIdVal(3, 0), ifr::True());
  constexpr auto kUndefined = ifr::EqIdVal(3, 0);
  // The operands' order matters: question 1 is the left side, so this is 5 > 4, and swapped
  // operands would give false.
  constexpr auto kGreater =
      ifr::Compare(EFI_IFR_GREATER_THAN_OP, ifr::QuestionRef(1), ifr::Uint8(4));
  // Bytes points into the constants above, which live until the test returns.
  struct Case {
    const char *Name;
    const UINT8 *Bytes;
    UINTN Size;
    bool Expected;
  };
  const Case kCases[] = {
      {"true", kTrue.Data, kTrue.Size, true},
      {"eq", kEq.Data, kEq.Size, true},
      {"not eq", kNotEq.Data, kNotEq.Size, false},
      {"list", kList.Data, kList.Size, true},
      {"id id", kIdId.Data, kIdId.Size, false},
      {"undefined and false", kUndefinedAnd.Data, kUndefinedAnd.Size, false},
      {"undefined or true", kUndefinedOr.Data, kUndefinedOr.Size, true},
      {"undefined", kUndefined.Data, kUndefined.Size, false},
      {"greater", kGreater.Data, kGreater.Size, true},
  };
  // Question 2 has the value 0 while question 3 has no value; the optional keeps those two cases
  // apart.
  auto Value = [](EFI_QUESTION_ID Id) -> std::optional<uint64_t> {
    if (Id == 1) return 5;
    if (Id == 2) return 0;
    return std::nullopt;
  };
  for (const Case &Row : kCases) {
    IfrExpression Expression;
    // Splits the built bytes into opcodes as the reader would, since the evaluator takes a list of
    // opcode pointers. The low seven bits of the second byte are the length, and the mask removes
    // the scope bit. The step must not be 0 or the loop would not end, which holds for the
    // builder's opcodes.
    for (UINTN Offset = 0; Offset < Row.Size; Offset += Row.Bytes[Offset + 1] & 0x7F) {
      Expression.OpCodes.push_back(Row.Bytes + Offset);
    }
    EXPECT_EQ(EvaluateCondition(Expression, Value), Row.Expected) << Row.Name;
  }
}

// Damaged packages: each row changes the built bytes and names what the reader must say.
TEST(IfrForms, DamagedFormsAreRefused) {
  // Error is a fragment that the reader's message must contain, not the whole message.
  struct Case {
    const char *Name;
    std::vector<UINT8> Package;
    const char *Error;
  };
  // Puts a package header in front of raw opcodes. The header is one 32 bit value, with the
  // length, header included, in the low 24 bits and the type in the top 8, so it is filled in
  // after the opcodes are in place.
  auto Body = [](std::vector<UINT8> OpCodes) {
    std::vector<UINT8> Package = {0, 0, 0, EFI_HII_PACKAGE_FORMS};
    Package.insert(Package.end(), OpCodes.begin(), OpCodes.end());
    UINT32 Header = UINT32(Package.size()) | UINT32(EFI_HII_PACKAGE_FORMS) << 24;
    std::memcpy(Package.data(), &Header, 4);
    return Package;
  };
  constexpr auto kSetHead = ifr::OpCode(EFI_IFR_FORM_SET_OP, true, ifr::Guid(kFormSetGuid),
                                        ifr::U16(1), ifr::U16(2), ifr::U8(0));
  std::vector<UINT8> Set(kSetHead.Data, kSetHead.Data + kSetHead.Size);
  // Sets the scope bit in the opcode's length byte. The form set then stays open until an end
  // opcode, 0x29 2, closes it, which is why most rows finish with one.
  Set[1] |= 0x80;
  // Works on a copy, so a row's damage does not leak into Set or into another row.
  auto With = [&Set](std::vector<UINT8> Rest) {
    std::vector<UINT8> All = Set;
    All.insert(All.end(), Rest.begin(), Rest.end());
    return All;
  };
  // Some lengths carry the damage. The form with 0x84 is 4 bytes long, but a form needs 6: opcode
  // header, id and title. The store's 23 bytes are 22 fixed ones and a lone 'A', leaving no room
  // for a NUL. In "end without scope" the first end closes the form set and the second has nothing
  // left to close. In the two-value row, two true opcodes precede the subtitle, so the suppress-if
  // has two results where one is needed.
  const Case kCases[] = {
      {"length 0", Body(With({EFI_IFR_FORM_OP, 0})), "length"},
      {"length past the end", Body(With({EFI_IFR_END_OP, 9})), "length"},
      {"form shorter than its fields", Body(With({EFI_IFR_FORM_OP, 0x84, 1, 0, 0x29, 2, 0x29, 2})),
       "shorter"},
      {"scope left open", Body(Set), "still open"},
      {"end without scope", Body(With({0x29, 2, 0x29, 2})), "without a scope"},
      {"statement outside a form", Body(With({EFI_IFR_SUBTITLE_OP, 7, 1, 0, 0, 0, 0, 0x29, 2})),
       "outside a form"},
      {"opcode outside a form set", Body({EFI_IFR_SUBTITLE_OP, 7, 1, 0, 0, 0, 0}),
       "outside a form set"},
      {"condition expression incomplete",
       Body(With({EFI_IFR_FORM_OP, 0x86, 1, 0, 1, 0, EFI_IFR_SUPPRESS_IF_OP, 0x82, EFI_IFR_AND_OP,
                  2, 0x29, 2, 0x29, 2, 0x29, 2})),
       "too few operands"},
      {"condition leaving two values",
       Body(With({EFI_IFR_FORM_OP,
                  0x86,
                  1,
                  0,
                  1,
                  0,
                  EFI_IFR_SUPPRESS_IF_OP,
                  0x82,
                  EFI_IFR_TRUE_OP,
                  2,
                  EFI_IFR_TRUE_OP,
                  2,
                  EFI_IFR_SUBTITLE_OP,
                  7,
                  1,
                  0,
                  0,
                  0,
                  0,
                  0x29,
                  2,
                  0x29,
                  2,
                  0x29,
                  2})),
       "one value"},
      {"option of an unknown type",
       Body(With({EFI_IFR_FORM_OP, 0x86, 1, 0, 1, 0, EFI_IFR_ONE_OF_OPTION_OP, 7, 1, 0, 0, 0x09, 0,
                  0x29, 2, 0x29, 2})),
       "shorter"},
      {"store name without NUL",
       Body(With({EFI_IFR_VARSTORE_OP,
                  23,
                  1,
                  2,
                  3,
                  4,
                  5,
                  6,
                  7,
                  8,
                  9,
                  10,
                  11,
                  12,
                  13,
                  14,
                  15,
                  16,
                  1,
                  0,
                  4,
                  0,
                  'A',
                  0x29,
                  2})),
       "NUL"},
  };
  for (const Case &Row : kCases) {
    std::vector<UINT8> List = ListOf(Row.Package.data(), Row.Package.size());
    std::string Error;
    EXPECT_EQ(ReadIfrForms(List.data(), List.size(), &Error), nullptr) << Row.Name;
    // Checking the reason as well as the refusal makes sure a row fails for its own damage and not
    // for a slip elsewhere in its bytes.
    EXPECT_NE(Error.find(Row.Error), std::string::npos) << Row.Name << ": " << Error;
  }
}

// Scopes nested past the reader's limit are refused, not followed.
TEST(IfrForms, DeepScopesAreRefused) {
  std::vector<UINT8> Package = {0, 0, 0, EFI_HII_PACKAGE_FORMS};
  constexpr auto kSetHead = ifr::OpCode(EFI_IFR_FORM_SET_OP, true, ifr::Guid(kFormSetGuid),
                                        ifr::U16(1), ifr::U16(2), ifr::U8(0));
  Package.insert(Package.end(), kSetHead.Data, kSetHead.Data + kSetHead.Size);
  // The package header takes bytes 0 to 3 and the opcode byte is at 4, so index 5 is the form
  // set's length byte, where the scope bit belongs.
  Package[5] |= 0x80;
  // Each pair is a 2 byte opcode with its scope bit set, so 100 of them inside the form set leave
  // 101 scopes open.
  for (int Depth = 0; Depth < 100; Depth++) {
    Package.insert(Package.end(), {0x70, 0x82});
  }
  // One end for each of the 101 scopes, the form set's included. With the nesting balanced, depth
  // is what remains to be refused, and not an open scope.
  for (int Depth = 0; Depth < 101; Depth++) {
    Package.insert(Package.end(), {0x29, 0x02});
  }
  // Written last because the length covers the opcodes appended above; it replaces the three zero
  // bytes and repeats the type in the top byte.
  UINT32 Header = UINT32(Package.size()) | UINT32(EFI_HII_PACKAGE_FORMS) << 24;
  std::memcpy(Package.data(), &Header, 4);
  std::vector<UINT8> List = ListOf(Package.data(), Package.size());
  std::string Error;
  EXPECT_EQ(ReadIfrForms(List.data(), List.size(), &Error), nullptr);
  // The message must name the depth, which shows that the nesting limit stopped the reader and not
  // some other check.
  EXPECT_NE(Error.find("too deep"), std::string::npos) << Error;
}

}  // namespace
}  // namespace kest::hii
