// The value of a form's condition: its postfix expression run over the questions' values.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "host/hii/IfrForms.h"

namespace kest::hii {

// A question's value as a number (booleans 0 or 1), or nothing for a question that has none
// (unknown, or a string or buffer).
using QuestionNumber = std::function<std::optional<uint64_t>(EFI_QUESTION_ID)>;

// TRUE or FALSE; an expression whose value is undefined (a question without a number in it) is
// FALSE, so that what it guards is shown.
bool EvaluateCondition(const IfrExpression &Expression, const QuestionNumber &Value);

}  // namespace kest::hii
