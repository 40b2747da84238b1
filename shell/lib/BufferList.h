// The node of the shell's and the command library's buffer lists: one pool buffer each.
#pragma once

#include "Base.h"
#include "support/base/list/List.h"

struct BUFFER_LIST_ENTRY {
  LIST_LINK Link;
  VOID *Buffer;
};
