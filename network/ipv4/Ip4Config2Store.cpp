// The stored configuration: one variable per controller holding the items that are neither
// volatile nor empty, behind a ones'-complement checksum. Records are checked against the
// variable before any data is taken from it: the variable is outside input.
#include "network/ipv4/Ip4Config2.h"

#include "support/base/memory/Memory.h"
#include "support/net/NetChecksum.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

#pragma pack(push, 1)
// Saves a controller's configuration items to one UEFI variable and loads them back. The layout is
// a header, a table of records, and then the data, which each record finds by its offset from the
// start of the variable. Writing sizes the buffer in one pass, fills it in a second and adds the
// checksum last. Reading verifies the checksum first, then hands the records in table order to
// TakeRecord, which fills the instance's DataItem array.
struct IP4_CONFIG2_DATA_RECORD {
  UINT16 Offset;
  UINT16 Reserved;
  UINT32 DataSize;
  UINT32 DataType;
};
struct IP4_CONFIG2_VARIABLE {
  UINT16 Checksum;
  UINT16 DataRecordCount;
};
#pragma pack(pop)
static_assert(sizeof(IP4_CONFIG2_DATA_RECORD) == 12 && sizeof(IP4_CONFIG2_VARIABLE) == 4);

constexpr UINT32 kVariableAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// Both passes of the writer use this test, so the size counted and the records written agree.
BOOLEAN IsStored(const IP4_CONFIG2_ITEM &Item) {
  return (Item.Attribute & DATA_ATTRIB_VOLATILE) == 0 && !EFI_ERROR(Item.Status);
}

// SetVariable with a data size of 0 removes the variable.
[[nodiscard]] EFI_STATUS DeleteVariable(const CHAR16 *VarName) {
  return gRT->SetVariable((CHAR16 *)VarName, (EFI_GUID *)&gEfiIp4Config2ProtocolGuid,
                          kVariableAttributes, 0, nullptr);
}

// Takes one record's data into its item; a record that fits no item is passed over.
VOID TakeRecord(IP4_CONFIG2_RECORD *Instance, const UINT8 *Variable, UINTN VarSize,
                UINTN RecordsEnd, const IP4_CONFIG2_DATA_RECORD &Record) {
  if (Record.DataType >= Ip4Config2DataTypeMaximum || (UINTN)Record.Offset < RecordsEnd ||
      Record.DataSize > VarSize - Record.Offset) {
    return;
  }
  IP4_CONFIG2_ITEM *Item = &Instance->DataItem[Record.DataType];
  if ((Item->Attribute & DATA_ATTRIB_VOLATILE) != 0) {
    return;
  }
  const UINT8 *Data = Variable + Record.Offset;
  // A fixed-size item keeps its buffer and is overwritten in place, so a record of another length
  // is passed over.
  if ((Item->Attribute & DATA_ATTRIB_SIZE_FIXED) != 0) {
    if (Item->DataSize != Record.DataSize) {
      return;
    }
    if (Record.DataType == Ip4Config2DataTypePolicy) {
      UINT32 Policy;
      CopyMem(&Policy, Data, sizeof(Policy));
      if (Policy >= Ip4Config2PolicyMax) {
        return;
      }
    }
    CopyMem(Item->Data, Data, Record.DataSize);
  } else {
    if (Record.DataSize == 0) {
      return;
    }
    // The copy is made before the old buffer is freed, so a failed allocation leaves the item as
    // it was.
    VOID *Copy = AllocatePoolCopy(Record.DataSize, Data);
    if (Copy == nullptr) {
      return;
    }
    if (Item->Data != nullptr) {
      FreePool(Item->Data);
    }
    Item->Data = Copy;
    Item->DataSize = Record.DataSize;
  }
  // Only a successful status makes ApplyStoredConfig apply the item and a later write store it
  // again.
  Item->Status = EFI_SUCCESS;
}

}  // namespace

[[nodiscard]] EFI_STATUS Ip4Config2ReadConfigData(const CHAR16 *VarName,
                                                  IP4_CONFIG2_RECORD *Instance) {
  // The first call passes a size of 0 to learn the real size. Any answer but EFI_BUFFER_TOO_SMALL,
  // such as EFI_NOT_FOUND, goes straight to the caller.
  UINTN VarSize = 0;
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)VarName, (EFI_GUID *)&gEfiIp4Config2ProtocolGuid,
                                       nullptr, &VarSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  auto *Variable = (UINT8 *)AllocatePool(VarSize);
  if (Variable == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable((CHAR16 *)VarName, (EFI_GUID *)&gEfiIp4Config2ProtocolGuid, nullptr,
                            &VarSize, Variable);
  IP4_CONFIG2_VARIABLE Header = {};
  if (!EFI_ERROR(Status) && VarSize >= sizeof(Header)) {
    CopyMem(&Header, Variable, sizeof(Header));
  }
  // First byte after the record table: with two records, 4 + 2 * 12 = 28.
  UINTN RecordsEnd =
      sizeof(Header) + (UINTN)Header.DataRecordCount * sizeof(IP4_CONFIG2_DATA_RECORD);
  if (EFI_ERROR(Status) || VarSize < sizeof(Header) ||
      NetBlockOnesSum(Variable, VarSize) != 0xFFFF || RecordsEnd > VarSize) {
    // Unreadable or damaged: it goes, and the defaults are written in its place.
    (void)DeleteVariable(VarName);
    FreePool(Variable);
    return EFI_NOT_FOUND;
  }
  // If two usable records name the same type, the later one wins.
  for (UINTN Index = 0; Index < Header.DataRecordCount; Index++) {
    IP4_CONFIG2_DATA_RECORD Record;
    CopyMem(&Record, Variable + sizeof(Header) + Index * sizeof(Record), sizeof(Record));
    TakeRecord(Instance, Variable, VarSize, RecordsEnd, Record);
  }
  FreePool(Variable);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS Ip4Config2WriteConfigData(const CHAR16 *VarName,
                                                   IP4_CONFIG2_RECORD *Instance) {
  UINTN VarSize = sizeof(IP4_CONFIG2_VARIABLE);
  UINT16 Count = 0;
  for (const IP4_CONFIG2_ITEM &Item : Instance->DataItem) {
    if (IsStored(Item)) {
      VarSize += sizeof(IP4_CONFIG2_DATA_RECORD) + Item.DataSize;
      Count++;
    }
  }
  auto *Variable = (UINT8 *)AllocateZeroedPool(VarSize);
  if (Variable == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  IP4_CONFIG2_VARIABLE Header = {0, Count};
  // Records grow upwards from the header while data grow down from the end, and they meet exactly.
  // Items of 4 and 8 bytes give a size of 4 + 24 + 12 = 40, with data at 36 and 28.
  UINTN Heap = VarSize;
  UINTN Next = sizeof(Header);
  for (UINT32 Type = 0; Type < Ip4Config2DataTypeMaximum; Type++) {
    const IP4_CONFIG2_ITEM &Item = Instance->DataItem[Type];
    if (!IsStored(Item)) {
      continue;
    }
    // Data are packed from the end of the variable backwards.
    Heap -= Item.DataSize;
    CopyMem(Variable + Heap, Item.Data, Item.DataSize);
    IP4_CONFIG2_DATA_RECORD Record = {(UINT16)Heap, 0, (UINT32)Item.DataSize, Type};
    CopyMem(Variable + Next, &Record, sizeof(Record));
    Next += sizeof(Record);
  }
  // The sum is taken with a checksum field of 0, and its complement makes the whole variable add
  // up to 0xFFFF, as the reader expects. With nothing to store, the header alone sums to 0 and the
  // checksum is 0xFFFF.
  CopyMem(Variable, &Header, sizeof(Header));
  Header.Checksum = (UINT16)~NetBlockOnesSum(Variable, VarSize);
  CopyMem(Variable, &Header, sizeof(Header));
  EFI_STATUS Status = gRT->SetVariable((CHAR16 *)VarName, (EFI_GUID *)&gEfiIp4Config2ProtocolGuid,
                                       kVariableAttributes, VarSize, Variable);
  FreePool(Variable);
  return Status;
}
