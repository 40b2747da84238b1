// The expression opcodes the pages use, over a stack of numbers and booleans.
#include "host/hii/IfrEvaluate.h"

#include <vector>

namespace kest::hii {

namespace {

// Runs a condition's postfix opcodes over a stack of operands, each a 64-bit number or undefined.
// Constants and question values push one operand, operators pop theirs and push the result, and
// the condition holds when the one operand left is defined and not zero. Nothing here checks
// opcode lengths or stack depth: that is the work of the reader in IfrForms.cpp, whose
// ExpressionOperands must agree with the pops made here.
struct Operand {
  bool Defined;
  uint64_t Number;
};

// Little-endian and byte by byte, since operands lie unaligned in the opcode. It starts at the
// highest byte: 34 12 with Width 2 gives 0x12, then 0x1234. Width may be at most 8.
uint64_t Read(const UINT8 *At, UINTN Width) {
  uint64_t Number = 0;
  for (UINTN Index = Width; Index-- > 0;) {
    Number = Number << 8 | At[Index];
  }
  return Number;
}

// An undefined side makes the result undefined, not false, so that a NOT above it cannot turn it
// into true. Numbers compare as unsigned.
Operand Compare(UINT8 Op, const Operand &Left, const Operand &Right) {
  if (!Left.Defined || !Right.Defined) {
    return {false, 0};
  }
  switch (Op) {
    case EFI_IFR_EQUAL_OP:
      return {true, Left.Number == Right.Number};
    case EFI_IFR_NOT_EQUAL_OP:
      return {true, Left.Number != Right.Number};
    case EFI_IFR_GREATER_THAN_OP:
      return {true, Left.Number > Right.Number};
    case EFI_IFR_GREATER_EQUAL_OP:
      return {true, Left.Number >= Right.Number};
    case EFI_IFR_LESS_THAN_OP:
      return {true, Left.Number < Right.Number};
    // Only EFI_IFR_LESS_EQUAL_OP is left here.
    default:
      return {true, Left.Number <= Right.Number};
  }
}

}  // namespace

bool EvaluateCondition(const IfrExpression &Expression, const QuestionNumber &Value) {
  std::vector<Operand> Stack;
  auto Question = [&Value](UINT16 Id) {
    std::optional<uint64_t> Number = Value(Id);
    return Operand{Number.has_value(), Number.value_or(0)};
  };
  for (const UINT8 *Op : Expression.OpCodes) {
    Operand Result{true, 0};
    switch (Op[0]) {
      case EFI_IFR_TRUE_OP:
      case EFI_IFR_ONE_OP:
        Result.Number = 1;
        break;
      case EFI_IFR_FALSE_OP:
      case EFI_IFR_ZERO_OP:
        break;
      case EFI_IFR_UINT8_OP:
        Result.Number = Read(Op + 2, 1);
        break;
      case EFI_IFR_UINT16_OP:
        Result.Number = Read(Op + 2, 2);
        break;
      case EFI_IFR_UINT32_OP:
        Result.Number = Read(Op + 2, 4);
        break;
      case EFI_IFR_UINT64_OP:
        Result.Number = Read(Op + 2, 8);
        break;
      case EFI_IFR_QUESTION_REF1_OP:
        Result = Question(UINT16(Read(Op + 2, 2)));
        break;
      case EFI_IFR_EQ_ID_VAL_OP:
        Result =
            Compare(EFI_IFR_EQUAL_OP, Question(UINT16(Read(Op + 2, 2))), {true, Read(Op + 4, 2)});
        break;
      case EFI_IFR_EQ_ID_ID_OP:
        Result = Compare(EFI_IFR_EQUAL_OP, Question(UINT16(Read(Op + 2, 2))),
                         Question(UINT16(Read(Op + 4, 2))));
        break;
      case EFI_IFR_EQ_ID_VAL_LIST_OP: {
        Operand Subject = Question(UINT16(Read(Op + 2, 2)));
        Result = {Subject.Defined, 0};
        // One match is enough. An empty list gives a defined FALSE, while a subject without a
        // number leaves the result undefined.
        for (UINTN Index = 0, Count = Read(Op + 4, 2); Subject.Defined && Index < Count; Index++) {
          Result.Number |= Subject.Number == Read(Op + 6 + 2 * Index, 2);
        }
        break;
      }
      case EFI_IFR_NOT_OP:
        Result = {Stack.back().Defined, Stack.back().Number == 0};
        Stack.pop_back();
        break;
      default: {
        // The two-operand opcodes; the reader let no other opcode into an expression.
        Operand Right = Stack.back();
        // The right operand was pushed last and so comes off first. For 5, 3, GREATER_THAN this
        // gives Left 5 and Right 3, hence TRUE; the other order would turn the comparison round.
        Stack.pop_back();
        Operand Left = Stack.back();
        Stack.pop_back();
        if (Op[0] == EFI_IFR_AND_OP) {
          // FALSE AND anything is FALSE, TRUE OR anything is TRUE, whatever is undefined.
          bool False = (Left.Defined && Left.Number == 0) || (Right.Defined && Right.Number == 0);
          Result = False ? Operand{true, 0} : Operand{Left.Defined && Right.Defined, 1};
        } else if (Op[0] == EFI_IFR_OR_OP) {
          bool True = (Left.Defined && Left.Number != 0) || (Right.Defined && Right.Number != 0);
          Result = True ? Operand{true, 1} : Operand{Left.Defined && Right.Defined, 0};
        } else {
          Result = Compare(Op[0], Left, Right);
        }
        break;
      }
    }
    Stack.push_back(Result);
  }
  return Stack.size() == 1 && Stack.back().Defined && Stack.back().Number != 0;
}

}  // namespace kest::hii
