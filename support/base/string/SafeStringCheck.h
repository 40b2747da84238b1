// The run-time argument check of the bounded string routines: report the broken constraint and
// return its status.
#pragma once

#include "Base.h"
#include "support/base/debug/Debug.h"

// The report names the routine and the constraint's text; the status is returned before anything
// is written, so a failed call leaves every output as it was.
#define SAFE_STRING_CONSTRAINT_CHECK(Expression, ConstraintText, Status)                       \
  do {                                                                                         \
    if (!(Expression)) {                                                                       \
      if (IsDebugLogOn()) {                                                                    \
        DebugLog(DEBUG_LEVEL_VERBOSE,                                                          \
                 "%a(%d) %a: SAFE_STRING_CONSTRAINT_CHECK(%a) failed.  Return %r\n", __FILE__, \
                 __LINE__, __func__, ConstraintText, (RETURN_STATUS)(Status));                 \
      }                                                                                        \
      return (Status);                                                                         \
    }                                                                                          \
  } while (FALSE)
