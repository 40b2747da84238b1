// The assertion that always fails, for a path that must never be reached; its text is FALSE as
// the firmware's C heritage spells it.
#pragma once

#include "support/base/debug/Debug.h"

// clang-format off
#define ASSERT_FALSE() ASSERT(((BOOLEAN)(0==1)))
// clang-format on
