// The link of an intrusive doubly linked circular list; its operations are support/base's.
#pragma once

#include "Base.h"

struct LIST_LINK {
  LIST_LINK *ForwardLink;
  LIST_LINK *BackLink;
};
// Embedded in records that cross interfaces (shell file lists), so the layout is fixed.
static_assert(sizeof(LIST_LINK) == 16);
static_assert(offsetof(LIST_LINK, ForwardLink) == 0 && offsetof(LIST_LINK, BackLink) == 8);
