// ConfigDatabaseModule: the configuration database of the PEI phase, served through the two
// configuration-database PPIs and the two information PPIs over the live database HOB.
#pragma once

#include "Guid/PcdDataBase.h"
#include "Pi/PeiServices.h"
#include "Ppi/Pcd.h"
#include "Ppi/PcdInfo.h"
#include "Ppi/PiPcd.h"
#include "images/FileGuids.h"  // the module's file name, from images/CMakeLists.txt

// The module's own file name (gConfigDatabaseModuleFileGuid) also names its callback table HOB.

// The values of variable-backed tokens as last read, kept apart from their defaults.
inline constexpr EFI_GUID gConfigDatabaseVariableValuesGuid = {
    0x9B3ADA50, 0xAE56, 0x4C24, {0x8D, 0xEA, 0xF0, 0x3B, 0x75, 0x58, 0xAE, 0x50}};
// Width of one token's row in the callback table: 8 slots of 8 bytes, so 64 bytes a token, and
// token 3's row starts at byte 128. The table's layout depends on it, so the HOB that holds the
// table must be sized with the same number. A ninth registration on one token gets
// EFI_OUT_OF_RESOURCES.
inline constexpr UINTN PCD_CALLBACK_SLOTS = 8;

IMAGE_ENTRY EFI_STATUS EFIAPI ConfigDatabaseModuleEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                        CONST EFI_PEI_SERVICES **PeiServices);

// The live database: the data of the first database HOB.
PCD_DB_IMAGE *GetPcdDatabase();

// GetSize 0 asks for the value's address with no size check; any other GetSize must equal the
// token's size or the result is NULL. The pointer leads to the value itself, not to a fresh copy,
// and it need not be aligned for the value's type.
VOID *PeiPcdGetWorker(UINTN TokenNumber, UINTN GetSize);
// A buffer token gives its current size, or its maximum size when it is kept in VPD. A number
// outside the database gives 0.
UINTN EFIAPI PeiPcdGetSize(UINTN TokenNumber);
// Returns 0 when the GUID or the number is not in the database. Local numbers start at 1, so 0
// can't be mistaken for a token.
UINTN GetLocalTokenNumberFromExToken(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
// Size is read and written: a buffer set larger than the token's maximum fails, stores nothing and
// leaves the maximum in *Size.
[[nodiscard]] EFI_STATUS PeiPcdSetWorker(UINTN TokenNumber, VOID *Data, UINTN *Size,
                                         BOOLEAN PtrType);
// The number comes before the GUID here, the reverse of the Ex members below. Callbacks registered
// on the token run before the value is stored.
[[nodiscard]] EFI_STATUS PeiPcdExSetWorker(UINTN ExTokenNumber, CONST EFI_GUID *Guid, VOID *Data,
                                           UINTN *Size, BOOLEAN PtrType);
// With a NULL Guid the callbacks are given TokenNumber, otherwise ExTokenNumber. TokenNumber is
// the local number in both cases and picks the row.
VOID InvokeSetCallbacks(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINTN TokenNumber, VOID *Data,
                        UINTN Size);
// Register TRUE takes a free slot, FALSE empties the slot that holds the function. With a NULL
// Guid, ExTokenNumber is taken as a local number.
[[nodiscard]] EFI_STATUS PeiRegisterCallbackWorker(UINTN ExTokenNumber, CONST EFI_GUID *Guid,
                                                   PCD_PROTOCOL_CALLBACK CallBackFunction,
                                                   BOOLEAN Register);
// A NULL Guid selects the tokens that have no GUID. TokenNumber 0 asks about the token space
// instead of a token.
[[nodiscard]] EFI_STATUS GetPcdInfoWorker(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                          EFI_PCD_INFO *PcdInfo);
EFI_PCD_TYPE GetPcdTypeOfToken(UINT32 LocalTokenNumber);

// The interfaces' members.
VOID EFIAPI PeiDbSetSku(UINTN SkuId);
// The fixed-size gets return 0 when the token can't be read, which a caller can't tell from a
// stored 0.
UINT8 EFIAPI PeiDbGet8(UINTN TokenNumber);
UINT16 EFIAPI PeiDbGet16(UINTN TokenNumber);
UINT32 EFIAPI PeiDbGet32(UINTN TokenNumber);
UINT64 EFIAPI PeiDbGet64(UINTN TokenNumber);
// Gives NULL when the token can't be read. It also works on fixed-size tokens, as no size is
// checked.
VOID *EFIAPI PeiDbGetPtr(UINTN TokenNumber);
BOOLEAN EFIAPI PeiDbGetBool(UINTN TokenNumber);
UINT8 EFIAPI PeiDbGet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINT16 EFIAPI PeiDbGet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINT32 EFIAPI PeiDbGet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINT64 EFIAPI PeiDbGet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
VOID *EFIAPI PeiDbGetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
BOOLEAN EFIAPI PeiDbGetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
UINTN EFIAPI PeiDbGetSizeEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
[[nodiscard]] EFI_STATUS EFIAPI PeiDbSet8(UINTN TokenNumber, UINT8 Value);
[[nodiscard]] EFI_STATUS EFIAPI PeiDbSet16(UINTN TokenNumber, UINT16 Value);
[[nodiscard]] EFI_STATUS EFIAPI PeiDbSet32(UINTN TokenNumber, UINT32 Value);
[[nodiscard]] EFI_STATUS EFIAPI PeiDbSet64(UINTN TokenNumber, UINT64 Value);
[[nodiscard]] EFI_STATUS EFIAPI PeiDbSetPtr(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
[[nodiscard]] EFI_STATUS EFIAPI PeiDbSetBool(UINTN TokenNumber, BOOLEAN Value);
[[nodiscard]] EFI_STATUS EFIAPI PeiDbSet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT8 Value);
[[nodiscard]] EFI_STATUS EFIAPI PeiDbSet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber,
                                             UINT16 Value);
[[nodiscard]] EFI_STATUS EFIAPI PeiDbSet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber,
                                             UINT32 Value);
[[nodiscard]] EFI_STATUS EFIAPI PeiDbSet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber,
                                             UINT64 Value);
[[nodiscard]] EFI_STATUS EFIAPI PeiDbSetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber,
                                              UINTN *SizeOfBuffer, VOID *Buffer);
[[nodiscard]] EFI_STATUS EFIAPI PeiDbSetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber,
                                               BOOLEAN Value);
[[nodiscard]] EFI_STATUS EFIAPI PeiDbCallbackOnSet(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                   PCD_PROTOCOL_CALLBACK CallBackFunction);
[[nodiscard]] EFI_STATUS EFIAPI PeiDbCancelCallback(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                    PCD_PROTOCOL_CALLBACK CallBackFunction);
// Start with *TokenNumber 0 and pass each result back in; after the last token it is 0 again, with
// EFI_NOT_FOUND.
[[nodiscard]] EFI_STATUS EFIAPI PeiDbGetNextToken(CONST EFI_GUID *Guid, UINTN *TokenNumber);
// Start with *Guid NULL; it is NULL again after the last space. The GUID handed back lies in the
// live database and is not the caller's to free.
[[nodiscard]] EFI_STATUS EFIAPI PeiDbGetNextTokenSpace(CONST EFI_GUID **Guid);
[[nodiscard]] EFI_STATUS EFIAPI PeiDbGetInfo(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
[[nodiscard]] EFI_STATUS EFIAPI PeiDbGetInfoEx(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                               EFI_PCD_INFO *PcdInfo);
UINTN EFIAPI PeiDbGetSku();

[[nodiscard]] EFI_STATUS EFIAPI PcdEndOfPeiNotify(EFI_PEI_SERVICES **PeiServices,
                                                  EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                                  VOID *Ppi);
VOID EFIAPI BuildVarStoreHobCallback(CONST EFI_GUID *CallBackGuid, UINTN CallBackToken,
                                     VOID *TokenData, UINTN TokenDataSize);

// The module's own database image (its file's raw section) and the image's size, or NULL.
CONST PCD_DB_IMAGE *FindOwnDatabaseImage(UINTN *ImageSize);
