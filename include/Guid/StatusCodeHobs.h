// The HOBs of the PEI status-code modules: the router's listener tables and the handler's ring
// of status-code records, both read again after PEI from the HOB list.
#pragma once

#include "Pi/Hob.h"
#include "Protocol/StatusCode.h"

// One listener table: NumberOfEntries slots in use of 64; a NULL slot is a hole.
inline constexpr EFI_GUID gStatusCodeCallbackGuid = {
    0xE701458C, 0x4900, 0x4CA5, {0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27}};
inline constexpr UINTN STATUS_CODE_LISTENER_TABLE_SLOTS = 64;

struct STATUS_CODE_LISTENER_TABLE_HOB {
  EFI_HOB_GUID_TYPE Header;
  UINT64 NumberOfEntries;
  UINT64 Listener[STATUS_CODE_LISTENER_TABLE_SLOTS];
};
static_assert(sizeof(STATUS_CODE_LISTENER_TABLE_HOB) == 544);
static_assert(offsetof(STATUS_CODE_LISTENER_TABLE_HOB, NumberOfEntries) == 24);
static_assert(offsetof(STATUS_CODE_LISTENER_TABLE_HOB, Listener) == 32);

// The ring of status codes kept in memory during PEI.
inline constexpr EFI_GUID gMemoryStatusCodeRecordGuid = {
    0x060CC026, 0x4C0D, 0x4DDA, {0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02}};
inline constexpr UINT32 MEMORY_STATUS_CODE_RECORDS = 85;

struct MEMORY_STATUSCODE_RECORD {
  EFI_STATUS_CODE_TYPE CodeType;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
};
static_assert(sizeof(MEMORY_STATUSCODE_RECORD) == 12);

struct MEMORY_STATUSCODE_PACKET_HEADER {
  UINT16 PacketIndex;  // times the ring has been filled
  UINT16 RecordIndex;  // where the next record goes
  UINT32 MaxRecordsNumber;
};
static_assert(sizeof(MEMORY_STATUSCODE_PACKET_HEADER) == 8);

struct MEMORY_STATUSCODE_HOB {
  EFI_HOB_GUID_TYPE Header;
  MEMORY_STATUSCODE_PACKET_HEADER Packet;
  MEMORY_STATUSCODE_RECORD Record[MEMORY_STATUS_CODE_RECORDS];
  UINT32 Padding;
};
static_assert(sizeof(MEMORY_STATUSCODE_HOB) == 1056);
static_assert(offsetof(MEMORY_STATUSCODE_HOB, Packet) == 24);
static_assert(offsetof(MEMORY_STATUSCODE_HOB, Record) == 32);
