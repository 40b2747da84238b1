// The dependency-expression evaluator of the dispatcher.
#pragma once

#include "pei/core/PeiMain.h"

inline constexpr UINTN MAX_GRAMMAR_SIZE = 64;

// One entry of the evaluation stack; an Operator other than nullptr is a PPI GUID not yet
// looked up, whose value is whether that PPI is installed.
struct DEPENDENCY_EXPRESSION_OPERAND {
  BOOLEAN Result;
  CONST UINT8 *Operator;
};

BOOLEAN IsDepexPpiInstalled(CONST EFI_PEI_SERVICES **PeiServices,
                            CONST DEPENDENCY_EXPRESSION_OPERAND *Stack);
// Evaluates the expression held in the Length bytes of its section; an expression that runs
// past them is FALSE.
BOOLEAN EvaluateDepex(CONST EFI_PEI_SERVICES **PeiServices, CONST VOID *DependencyExpression,
                      UINTN Length);
