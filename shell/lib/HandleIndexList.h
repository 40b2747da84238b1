// The handle-number list's end, for the handle-parsing library's destructor.
#pragma once

#include "Uefi/BaseType.h"

// Frees every entry; the next use numbers the handles afresh.
VOID HandleIndexListFree();
