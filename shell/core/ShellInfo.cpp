// The shell's one global state record and the small helpers of the shell core around it.
#include "shell/core/ShellInfo.h"

#include "shell/lib/ShellCommandLib.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

constinit SHELL_INFO ShellInfoObject = {};

VOID *ShellFreeLater(VOID *Buffer) {
  if (Buffer == nullptr) {
    return nullptr;
  }
  auto *Entry = static_cast<BUFFER_LIST_ENTRY *>(AllocateZeroedPool(sizeof(BUFFER_LIST_ENTRY)));
  if (Entry == nullptr) {
    return nullptr;
  }
  Entry->Buffer = Buffer;
  InsertNodeAtTail(&ShellInfoObject.BufferToFreeList, &Entry->Link);
  return Buffer;
}

VOID ShellRestoreBufferList(LIST_LINK *Saved) {
  ShellCommandFreeBufferList(&ShellInfoObject.BufferToFreeList);
  // The saved first and last entries still point at the head in the record, so the copy makes
  // the list whole again.
  ShellInfoObject.BufferToFreeList = *Saved;
}

CHAR16 *StrLowerInPlace(CHAR16 *String) {
  for (CHAR16 *Next = String; *Next != u'\0'; Next++) {
    if (*Next >= u'A' && *Next <= u'Z') {
      *Next = static_cast<CHAR16>(*Next - u'A' + u'a');
    }
  }
  return String;
}

VOID RecomputeTableCrc(EFI_TABLE_HEADER *Header) {
  Header->CRC32 = 0;
  UINT32 Crc = 0;
  if (!EFI_ERROR(gBS->CalculateCrc32(Header, Header->HeaderSize, &Crc))) {
    Header->CRC32 = Crc;
  }
}
