// Key=value texts of login PDUs.
#include "network/iscsi/IScsiKeyValue.h"

#include "network/iscsi/IScsiPdu.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

// Writes and splits the zero-ended key=value texts in the data segment of a login PDU. Adding a
// pair extends the buffer, writes the text and raises the header's segment length by key + value +
// 2, so "A" with "xyz" adds 6. Parsing cuts the data in place and the pairs only point into it, so
// the data has to outlive the list and each value taken from it. Freeing the list releases the
// nodes, not the text.
EFI_STATUS IScsiAddKeyValue(NBUF *Pdu, const CHAR8 *Key, const CHAR8 *Value) {
  UINT8 *Bhs = NbufBytePointer(Pdu, 0, nullptr);
  if (Bhs == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 KeyLength = (UINT32)AsciiStrLen(Key);
  UINT32 ValueLength = (UINT32)AsciiStrLen(Value);
  UINT32 Length = KeyLength + 1 + ValueLength + 1;
  auto *Text = (CHAR8 *)NbufExtend(Pdu, Length, FALSE);
  if (Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Text, Key, KeyLength);
  Text[KeyLength] = '=';
  CopyMem(Text + KeyLength + 1, Value, ValueLength);
  Text[Length - 1] = 0;
  IScsiSetDataSegmentLength(Bhs, IScsiDataSegmentLength(Bhs) + Length);
  return EFI_SUCCESS;
}

LIST_LINK *IScsiParseKeyValues(CHAR8 *Data, UINT32 Length) {
  auto *List = (LIST_LINK *)AllocatePool(sizeof(LIST_LINK));
  if (List == nullptr) {
    return nullptr;
  }
  InitListHead(List);
  UINT32 Position = 0;
  while (Position < Length) {
    // The key runs to '=' within this text; a text without one spoils the list.
    UINT32 Equal = Position;
    while (Equal < Length && Data[Equal] != '=' && Data[Equal] != 0) {
      Equal++;
    }
    // The scan also stops at a zero byte, so the '=' of a later text is not taken for this one's.
    if (Equal >= Length || Data[Equal] != '=') {
      IScsiFreeKeyValues(List);
      return nullptr;
    }
    auto *Pair = (ISCSI_KEY_VALUE_PAIR *)AllocatePool(sizeof(ISCSI_KEY_VALUE_PAIR));
    if (Pair == nullptr) {
      IScsiFreeKeyValues(List);
      return nullptr;
    }
    // Only the first '=' splits a text: "a=b=c" gives the key "a" and the value "b=c".
    Data[Equal] = 0;
    Pair->Key = Data + Position;
    Pair->Value = Data + Equal + 1;
    InsertNodeAtTail(List, &Pair->List);
    // The value ends at its zero byte; the caller's byte past Length ends the last one.
    Position = Equal + 1;
    while (Position < Length && Data[Position] != 0) {
      Position++;
    }
    Position++;
  }
  return List;
}

CHAR8 *IScsiTakeKeyValue(LIST_LINK *KeyValueList, const CHAR8 *Key) {
  for (LIST_LINK *Entry = KeyValueList->ForwardLink; Entry != KeyValueList;
       Entry = Entry->ForwardLink) {
    auto *Pair = (ISCSI_KEY_VALUE_PAIR *)Entry;
    if (AsciiStrCompare(Pair->Key, Key) == 0) {
      CHAR8 *Value = Pair->Value;
      RemoveListNode(Entry);
      FreePool(Pair);
      return Value;
    }
  }
  return nullptr;
}

VOID IScsiFreeKeyValues(LIST_LINK *KeyValueList) {
  while (!IsListEmpty(KeyValueList)) {
    LIST_LINK *Entry = KeyValueList->ForwardLink;
    RemoveListNode(Entry);
    // The link is the pair's first member, so this is the address AllocatePool returned.
    FreePool(Entry);
  }
  FreePool(KeyValueList);
}
