// ConfigDatabaseDriver: the DXE configuration database, the PEI database from its HOB and the
// driver's own joined into one numbering, published through the four configuration-database
// interfaces.
#pragma once

#include "Guid/PcdDataBase.h"
#include "Protocol/Pcd.h"
#include "Protocol/PcdInfo.h"
#include "Protocol/PiPcd.h"
#include "Protocol/VariableLock.h"
#include "Uefi/SystemTable.h"
#include "support/base/list/List.h"

// The driver's own file, whose raw section is the DXE database image.
inline constexpr EFI_GUID gConfigDatabaseDriverFileGuid = {
    0x80CF7257, 0x87AB, 0x47F9, {0xA3, 0xFE, 0xD5, 0x0B, 0x76, 0xD8, 0x95, 0x41}};

IMAGE_ENTRY EFI_STATUS EFIAPI ConfigDatabaseDriverEntry(EFI_HANDLE ImageHandle,
                                                        EFI_SYSTEM_TABLE *SystemTable);

struct PCD_DATABASE {
  PCD_DB_IMAGE *PeiDb;
  PCD_DB_IMAGE *DxeDb;
};

struct PCD_CALLBACK_ENTRY {
  LIST_LINK Link;
  PCD_PROTOCOL_CALLBACK CallbackFn;
};

// The joined numbering, as the entry derived it.
struct PCD_TOKEN_COUNTS {
  UINTN Pei;       // P: local tokens of the PEI database
  UINTN Dxe;       // D
  UINTN PeiPlain;  // P less the PEI Ex map entries
  UINTN DxePlain;
  UINTN Total;  // mPcdTotalTokenCount
};

extern PCD_DATABASE mPcdDatabase;
extern PCD_TOKEN_COUNTS mPcdTokenCounts;
inline const PCD_TOKEN_COUNTS &PcdTokenCounts() { return mPcdTokenCounts; }

// Workers.
UINT32 ReadLocalToken(BOOLEAN IsPeiDb, UINTN TokenNumber);
UINTN EFIAPI ExTokenToLocalNumber(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINTN PcdServiceGetSize(UINTN TokenNumber);
UINTN GetPtrCurrentSize(UINTN LocalTokenNumberTableIdx, UINTN *MaxSize);
BOOLEAN SetPtrCurrentSize(UINTN LocalTokenNumberTableIdx, UINTN *CurrentSize);
// EFIAPI like the members that call them: in the host build a call across the two conventions
// saves ten vector registers on every get.
VOID *EFIAPI TokenValueAddress(UINTN TokenNumber, UINTN GetSize);
VOID *EFIAPI ExTokenValueAddress(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINTN GetSize);
[[nodiscard]] EFI_STATUS SetTokenValue(UINTN TokenNumber, VOID *Data, UINTN *Size,
                                       BOOLEAN IsBuffer);
[[nodiscard]] EFI_STATUS SetExTokenValue(UINTN ExTokenNumber, CONST EFI_GUID *Guid, VOID *Data,
                                         UINTN *Size, BOOLEAN IsBuffer);
VOID BuildHiiVariableDefaults(CONST EFI_GUID *VariableGuid, CONST CHAR16 *VariableName,
                              UINTN *VariableSize, VOID *VariableData);
VOID RunTokenSetCallbacks(UINTN ExTokenNumber, CONST EFI_GUID *Guid, UINTN TokenNumber, VOID *Data,
                          UINTN Size);
[[nodiscard]] EFI_STATUS ApplySkuDeltas(UINT64 SkuId, BOOLEAN IsPeiDb);
VOID LockHiiTokenVariables(BOOLEAN IsPeiDb, VARIABLE_LOCK_PROTOCOL *VariableLock);
VOID EFIAPI OnVariableLockInstalled(EFI_EVENT Event, VOID *Context);
EFI_PCD_TYPE DatumTypeToPcdType(UINT32 LocalTokenNumber);

// The database of a token and its index in that database's token table.
PCD_DB_IMAGE *DatabaseOfToken(UINTN TokenNumber, UINTN *TableIndex);

// The interfaces' members that are more than a call of a worker.
VOID EFIAPI DxePcdSetSku(UINTN SkuId);
[[nodiscard]] EFI_STATUS EFIAPI DxePcdCallbackOnSet(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                    PCD_PROTOCOL_CALLBACK CallBackFunction);
[[nodiscard]] EFI_STATUS EFIAPI DxePcdCancelCallback(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                     PCD_PROTOCOL_CALLBACK CallBackFunction);
[[nodiscard]] EFI_STATUS EFIAPI DxePcdGetNextToken(CONST EFI_GUID *Guid, UINTN *TokenNumber);
[[nodiscard]] EFI_STATUS EFIAPI DxePcdGetNextTokenSpace(CONST EFI_GUID **Guid);
[[nodiscard]] EFI_STATUS EFIAPI PcdServiceGetInfo(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
[[nodiscard]] EFI_STATUS EFIAPI DxeGetPcdInfoGetInfoEx(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                       EFI_PCD_INFO *PcdInfo);
UINTN EFIAPI DxeGetPcdInfoGetSku();
UINT64 EFIAPI DxePcdGet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber);

// The four interface tables, installed by the entry.
extern const PCD_SERVICE_PROTOCOL mPcdInstance;
extern const EFI_PCD_PROTOCOL mEfiPcdInstance;
extern const GET_PCD_INFO_SERVICE_PROTOCOL mGetPcdInfoInstance;
extern const EFI_GET_PCD_INFO_PROTOCOL mEfiGetPcdInfoInstance;

// Called by the entry once the databases stand: empties the token-space cache.
VOID ResetTokenSpaceCache();
