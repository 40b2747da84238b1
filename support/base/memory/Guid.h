// GUID comparison, copy and search; GUIDs may sit at any address.
#pragma once

#include "Base.h"

BOOLEAN CompareGuid(const GUID *Guid1, const GUID *Guid2);
GUID *CopyGuid(GUID *Destination, const GUID *Source);
// The first 16-byte slot of Buffer equal to Guid, or nullptr.
VOID *FindGuidInBuffer(const VOID *Buffer, UINTN Length, const GUID *Guid);
