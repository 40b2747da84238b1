// libFuzzer target for the browser's IFR reader: any bytes are refused with a reason or read
// into form sets whose every kept opcode lies inside the bytes and inside its own length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/hii/IfrEvaluate.h"
#include "host/hii/IfrForms.h"

namespace {

void Inside(const kest::hii::IfrForms &Forms, const void *OpCode) {
  auto *At = static_cast<const UINT8 *>(OpCode);
  const UINT8 *Start = Forms.Bytes.data();
  if (At < Start || At + 2 > Start + Forms.Bytes.size() ||
      At + (At[1] & 0x7F) > Start + Forms.Bytes.size()) {
    std::abort();
  }
}

void Read(const uint8_t *Data, size_t Size) {
  std::string Error;
  auto Forms = kest::hii::ReadIfrForms(Data, Size, &Error);
  if (Forms == nullptr) {
    if (Error.empty()) std::abort();
    return;
  }
  auto Any = [](EFI_QUESTION_ID Id) -> std::optional<uint64_t> { return Id & 1; };
  for (const kest::hii::IfrFormSet &Set : Forms->FormSets) {
    for (const kest::hii::IfrCondition &Condition : Set.Conditions) {
      for (const UINT8 *Op : Condition.Expression.OpCodes) Inside(*Forms, Op);
      (void)kest::hii::EvaluateCondition(Condition.Expression, Any);
    }
    for (const kest::hii::IfrForm &Form : Set.Forms) {
      for (const kest::hii::IfrStatement &Statement : Form.Statements) {
        Inside(*Forms, Statement.OpCode);
        for (const kest::hii::IfrOption &Option : Statement.Options) Inside(*Forms, Option.OpCode);
        for (const kest::hii::IfrCheck &Check : Statement.Checks) {
          (void)kest::hii::EvaluateCondition(Check.Expression, Any);
        }
        for (size_t Condition : Statement.Conditions) {
          if (Condition >= Set.Conditions.size()) std::abort();
        }
        if (Statement.IsNested && Statement.Parent >= Form.Statements.size()) std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Read(Data, Size);
  // The same bytes as the opcodes of one form package in a well-formed list, so that the
  // fuzzer's time goes into the opcodes.
  std::vector<uint8_t> List(sizeof(EFI_HII_PACKAGE_LIST_HEADER) + 4 + Size + 4, 0);
  UINT32 ListLength = UINT32(List.size());
  UINT32 Package = UINT32(4 + Size) | UINT32(EFI_HII_PACKAGE_FORMS) << 24;
  UINT32 End = 4 | UINT32(EFI_HII_PACKAGE_END) << 24;
  std::memcpy(List.data() + 16, &ListLength, 4);
  std::memcpy(List.data() + 20, &Package, 4);
  if (Size != 0) std::memcpy(List.data() + 24, Data, Size);
  std::memcpy(List.data() + 24 + Size, &End, 4);
  if (Size < 0x1000000 - 4) Read(List.data(), List.size());
  return 0;
}
