// File names as both editors take them from the user or invent them for a new file.
#pragma once

#include "Uefi/BaseType.h"

// TRUE when the last component (after the last '\' or ':') is 1 to 255 characters and no
// character of the name is a control character or one of " * / < > ? |.
BOOLEAN IsValidEditorFileName(const CHAR16 *Name);

// The first "NewFile<n>.<Extension>" (n = 0, 1, ...) that names no file, in new pool memory;
// NULL when the counter wraps, the presence test fails otherwise, or memory runs out.
CHAR16 *MakeNewFileName(const CHAR16 *Extension);
