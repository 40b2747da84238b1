// The command library's image-wide lists and its collation protocol, shared by its files.
#pragma once

#include "Protocol/UnicodeCollation.h"
#include "support/base/list/List.h"

// BUFFER_LIST_ENTRY nodes whose Buffer is a SCRIPT_RECORD; the first is the running script.
extern LIST_LINK mScriptList;
// BUFFER_LIST_ENTRY nodes whose Buffer is a {file handle, pool copy of its path} record.
extern LIST_LINK mFileHandleList;
extern EFI_UNICODE_COLLATION_PROTOCOL *gUnicodeCollation;

// Unlinks and frees every ALIAS_REGISTRATION of List with both texts.
VOID ShellCommandFreeAliasList(LIST_LINK *List);

// Frees every remembered handle path.
VOID ShellCommandFreeFileHandleList();
