// The members of the PEI configuration-database PPIs: typed gets and sets over the workers.
#include "pei/pcd/ConfigDatabaseModule.h"
#include "support/base/memory/Unaligned.h"

namespace {

// Passes sizeof(T) as the expected size, so a token of another width gives a null pointer and
// reads as 0 instead of being cut short or widened.
template <class T>
T ReadToken(UINTN TokenNumber) {
  auto *Value = (CONST UINT8 *)PeiPcdGetWorker(TokenNumber, sizeof(T));
  if (Value == nullptr) {
    return 0;
  }
  T Result;
  // Values sit at byte offsets in the database, so the result is copied out and not read through a
  // T pointer, which may need alignment.
  __builtin_memcpy(&Result, Value, sizeof(T));
  return Result;
}

// An unknown GUID or number resolves to token 0. The range check in PeiPcdGetWorker refuses that,
// so the caller gets 0 after a reported assertion.
template <class T>
T ReadExToken(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return ReadToken<T>(GetLocalTokenNumberFromExToken(Guid, ExTokenNumber));
}

// The worker and the callbacks get the address of this function's own copy of Value, which is
// valid only until the call returns. A callback must not keep the pointer.
template <class T>
[[nodiscard]] EFI_STATUS WriteToken(UINTN TokenNumber, T Value) {
  UINTN Size = sizeof(T);
  return PeiPcdSetWorker(TokenNumber, &Value, &Size, FALSE);
}

// The GUID and number go on unresolved, because PeiPcdExSetWorker needs both to call the callbacks
// with them.
template <class T>
[[nodiscard]] EFI_STATUS WriteExToken(CONST EFI_GUID *Guid, UINTN ExTokenNumber, T Value) {
  UINTN Size = sizeof(T);
  return PeiPcdExSetWorker(ExTokenNumber, Guid, &Value, &Size, FALSE);
}

}  // namespace

UINT8 EFIAPI PeiDbGet8(UINTN TokenNumber) { return ReadToken<UINT8>(TokenNumber); }
UINT16 EFIAPI PeiDbGet16(UINTN TokenNumber) { return ReadToken<UINT16>(TokenNumber); }
UINT32 EFIAPI PeiDbGet32(UINTN TokenNumber) { return ReadToken<UINT32>(TokenNumber); }
UINT64 EFIAPI PeiDbGet64(UINTN TokenNumber) { return ReadToken<UINT64>(TokenNumber); }
// Size 0 skips the size check. The caller gets the address of the value and can ask PeiPcdGetSize
// how many bytes are there.
VOID *EFIAPI PeiDbGetPtr(UINTN TokenNumber) { return PeiPcdGetWorker(TokenNumber, 0); }
// Reads one byte and returns it as stored; it is not reduced to 0 or 1.
BOOLEAN EFIAPI PeiDbGetBool(UINTN TokenNumber) { return ReadToken<UINT8>(TokenNumber); }

UINT8 EFIAPI PeiDbGet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return ReadExToken<UINT8>(Guid, ExTokenNumber);
}
UINT16 EFIAPI PeiDbGet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return ReadExToken<UINT16>(Guid, ExTokenNumber);
}
UINT32 EFIAPI PeiDbGet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return ReadExToken<UINT32>(Guid, ExTokenNumber);
}
UINT64 EFIAPI PeiDbGet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return ReadExToken<UINT64>(Guid, ExTokenNumber);
}
VOID *EFIAPI PeiDbGetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  // An unknown Ex token becomes token 0, for which the worker returns NULL.
  return PeiPcdGetWorker(GetLocalTokenNumberFromExToken(Guid, ExTokenNumber), 0);
}
BOOLEAN EFIAPI PeiDbGetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return ReadExToken<UINT8>(Guid, ExTokenNumber);
}
UINTN EFIAPI PeiDbGetSizeEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  // An unknown Ex token becomes token 0, whose size is reported as 0.
  return PeiPcdGetSize(GetLocalTokenNumberFromExToken(Guid, ExTokenNumber));
}

EFI_STATUS EFIAPI PeiDbSet8(UINTN TokenNumber, UINT8 Value) {
  return WriteToken(TokenNumber, Value);
}
EFI_STATUS EFIAPI PeiDbSet16(UINTN TokenNumber, UINT16 Value) {
  return WriteToken(TokenNumber, Value);
}
EFI_STATUS EFIAPI PeiDbSet32(UINTN TokenNumber, UINT32 Value) {
  return WriteToken(TokenNumber, Value);
}
EFI_STATUS EFIAPI PeiDbSet64(UINTN TokenNumber, UINT64 Value) {
  return WriteToken(TokenNumber, Value);
}
EFI_STATUS EFIAPI PeiDbSetPtr(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer) {
  // The caller's own size variable is handed on, so after a set that was too large it holds the
  // token's maximum size. TRUE limits the call to buffer tokens.
  return PeiPcdSetWorker(TokenNumber, Buffer, SizeOfBuffer, TRUE);
}
EFI_STATUS EFIAPI PeiDbSetBool(UINTN TokenNumber, BOOLEAN Value) {
  // The type is named so that one byte is written, the same width that PeiDbGetBool reads.
  return WriteToken<UINT8>(TokenNumber, Value);
}

EFI_STATUS EFIAPI PeiDbSet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT8 Value) {
  return WriteExToken(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI PeiDbSet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT16 Value) {
  return WriteExToken(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI PeiDbSet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT32 Value) {
  return WriteExToken(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI PeiDbSet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT64 Value) {
  return WriteExToken(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI PeiDbSetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINTN *SizeOfBuffer,
                                VOID *Buffer) {
  // Argument order changes here: the worker takes the number before the GUID and the data before
  // its size.
  return PeiPcdExSetWorker(ExTokenNumber, Guid, Buffer, SizeOfBuffer, TRUE);
}
EFI_STATUS EFIAPI PeiDbSetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN Value) {
  return WriteExToken<UINT8>(Guid, ExTokenNumber, Value);
}

EFI_STATUS EFIAPI PeiDbCallbackOnSet(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                     PCD_PROTOCOL_CALLBACK CallBackFunction) {
  // A stored 0 marks a free slot, so registering a null function would report success with nothing
  // registered.
  if (CallBackFunction == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return PeiRegisterCallbackWorker(TokenNumber, Guid, CallBackFunction, TRUE);
}

EFI_STATUS EFIAPI PeiDbCancelCallback(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                      PCD_PROTOCOL_CALLBACK CallBackFunction) {
  // A null function would match the first free slot, and the cancel would report success without
  // removing anything.
  if (CallBackFunction == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return PeiRegisterCallbackWorker(TokenNumber, Guid, CallBackFunction, FALSE);
}

EFI_STATUS EFIAPI PeiDbGetInfo(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  // The null GUID selects the tokens without a GUID, numbered by their local number.
  return GetPcdInfoWorker(nullptr, TokenNumber, PcdInfo);
}

EFI_STATUS EFIAPI PeiDbGetInfoEx(CONST EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  return GetPcdInfoWorker(Guid, TokenNumber, PcdInfo);
}

UINTN EFIAPI PeiDbGetSku() {
  PCD_DB_IMAGE *Db = GetPcdDatabase();
  // Gives 0 also when there is no database, so 0 alone does not show that a SKU was read.
  return Db == nullptr ? 0 : UINTN(Db->SystemSkuId);
}
