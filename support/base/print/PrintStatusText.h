// The names that %r prints for the statuses it knows.
#pragma once

#include "Base.h"

// The text of Status, or nullptr when %r prints it as eight hexadecimal digits.
const CHAR8 *InternalPrintStatusText(RETURN_STATUS Status);
