// The key=value texts of login and text PDUs: added to a request, split out of a response.
#pragma once

#include "Uefi/BaseType.h"
#include "Uefi/ListLink.h"
#include "support/net/NetBuffer.h"

struct ISCSI_KEY_VALUE_PAIR {
  LIST_LINK List;
  CHAR8 *Key;
  CHAR8 *Value;
};

// Appends "Key=Value\0" to the data segment of the PDU (whose first block holds the 48-byte
// header) and grows the header's DataSegmentLength; EFI_OUT_OF_RESOURCES when it does not fit.
[[nodiscard]] EFI_STATUS IScsiAddKeyValue(NBUF *Pdu, const CHAR8 *Key, const CHAR8 *Value);
// Splits Length bytes of Data (which the caller ends with one zero byte past Length) into
// pairs pointing into Data, the '=' replaced by a zero; NULL when a text has no '=' or memory
// runs out.
LIST_LINK *IScsiParseKeyValues(CHAR8 *Data, UINT32 Length);
// The value of Key, or NULL; the pair leaves the list, so each key is taken once.
CHAR8 *IScsiTakeKeyValue(LIST_LINK *KeyValueList, const CHAR8 *Key);
VOID IScsiFreeKeyValues(LIST_LINK *KeyValueList);
