// The dependency-expression evaluator: a stack program over PPI GUIDs, PUSH to END.
#include "pei/core/Dependency.h"

#include "Pi/Dependency.h"
#include "pei/core/Ppi.h"

namespace {

const CHAR8 *TruthText(BOOLEAN Value) { return Value ? "TRUE" : "FALSE"; }

// Malformed expressions end here as FALSE, so to the dispatcher such a file looks like one whose
// dependencies are not met yet.
BOOLEAN Fail(const CHAR8 *Why) {
  DEBUG((DEBUG_LEVEL_DEPEX, "  RESULT = FALSE (%a)\n", Why));
  return FALSE;
}

}  // namespace

// An entry without an Operator already holds its value in Result. Otherwise the PPI database is
// asked at this moment, and the answer is not stored in the entry.
BOOLEAN IsDepexPpiInstalled(CONST EFI_PEI_SERVICES **PeiServices,
                            CONST DEPENDENCY_EXPRESSION_OPERAND *Stack) {
  if (Stack->Operator == nullptr) {
    return Stack->Result;
  }
  EFI_GUID Guid;
  // The GUID lies at any byte offset in the expression, so it is copied out rather than read
  // through a cast pointer.
  __builtin_memcpy(&Guid, Stack->Operator, sizeof(Guid));
  return !EFI_ERROR(PeiLocatePpi(PeiServices, &Guid, 0, nullptr, nullptr));
}

BOOLEAN EvaluateDepex(CONST EFI_PEI_SERVICES **PeiServices, CONST VOID *DependencyExpression,
                      UINTN Length) {
  DEPENDENCY_EXPRESSION_OPERAND Stack[MAX_GRAMMAR_SIZE];
  UINTN Depth = 0;
  auto *Iterator = (CONST UINT8 *)DependencyExpression;
  CONST UINT8 *End = Iterator + Length;
  while (Iterator < End) {
    switch (*Iterator) {
      case EFI_DEP_PUSH: {
        if (Depth == MAX_GRAMMAR_SIZE) {
          return Fail("Underflow Error");
        }
        // A PUSH takes 17 bytes, the opcode and a 16-byte GUID, and all must lie before End.
        if ((UINTN)(End - Iterator) < 1 + sizeof(EFI_GUID)) {
          return Fail("Invalid opcode");
        }
        Stack[Depth] = {FALSE, Iterator + 1};
        DEBUG((DEBUG_LEVEL_DEPEX, "  PUSH GUID(%g) = %a\n", Iterator + 1,
               TruthText(IsDepexPpiInstalled(PeiServices, &Stack[Depth]))));
        Depth++;
        Iterator += 1 + sizeof(EFI_GUID);
        // The operand has been stepped over already, so the shared increment below the switch is
        // skipped.
        continue;
      }
      case EFI_DEP_AND:
      case EFI_DEP_OR: {
        bool And = *Iterator == EFI_DEP_AND;
        DEBUG((DEBUG_LEVEL_DEPEX, And ? "  AND\n" : "  OR\n"));
        if (Depth < 2) {
          return Fail("Underflow Error");
        }
        // Only the top operand is looked up. When it does not decide the result, the lower entry
        // stays as it is, even as a GUID not yet looked up, and becomes the result. With A
        // installed and B not, PUSH A, PUSH B, AND turns slot 0 into FALSE, while OR leaves A
        // there, later found TRUE.
        BOOLEAN Top = IsDepexPpiInstalled(PeiServices, &Stack[Depth - 1]);
        if (And && !Top) {
          Stack[Depth - 2] = {FALSE, nullptr};
        } else if (!And && Top) {
          Stack[Depth - 2] = {TRUE, nullptr};
        }
        Depth--;
        break;
      }
      case EFI_DEP_NOT:
        DEBUG((DEBUG_LEVEL_DEPEX, "  NOT\n"));
        if (Depth < 1) {
          return Fail("Underflow Error");
        }
        Stack[Depth - 1] = {(BOOLEAN)!IsDepexPpiInstalled(PeiServices, &Stack[Depth - 1]), nullptr};
        break;
      case EFI_DEP_TRUE:
      case EFI_DEP_FALSE:
        DEBUG((DEBUG_LEVEL_DEPEX, *Iterator == EFI_DEP_TRUE ? "  TRUE\n" : "  FALSE\n"));
        if (Depth == MAX_GRAMMAR_SIZE) {
          return Fail("Underflow Error");
        }
        Stack[Depth++] = {(BOOLEAN)(*Iterator == EFI_DEP_TRUE), nullptr};
        break;
      case EFI_DEP_END: {
        DEBUG((DEBUG_LEVEL_DEPEX, "  END\n"));
        // Exactly one value must remain: a lone END leaves 0 and TRUE, TRUE, END leaves 2, and
        // both fail.
        if (Depth != 1) {
          return Fail("Underflow Error");
        }
        // The last entry may still be a GUID, as in PUSH A, END, so its lookup happens here.
        BOOLEAN Result = IsDepexPpiInstalled(PeiServices, &Stack[0]);
        DEBUG((DEBUG_LEVEL_DEPEX, "  RESULT = %a\n", TruthText(Result)));
        return Result;
      }
      default:
        return Fail("Invalid opcode");
    }
    Iterator++;
  }
  // The section ended before END.
  return Fail("Invalid opcode");
}
