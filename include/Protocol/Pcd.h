// The DXE configuration-database service: dynamic values by local token number, or by token
// space GUID and token number (the Ex forms); 31 members in this order.
#pragma once

#include "Uefi/BaseType.h"

// Spells out the function table for reading, writing and watching configuration values. The
// accessors come in four runs, local and Ex reads followed by local and Ex writes, and the Ex run
// differs from its partner by a leading GUID. None of the calls takes a This pointer, so they all
// act on one shared database. The order of the members is the binary interface, and the checks at
// the end catch a slot added, lost or moved.
inline constexpr EFI_GUID gPcdServiceProtocolGuid = {
    0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};

using PCD_PROTOCOL_SET_SKU = VOID(EFIAPI *)(UINTN SkuId);

using PCD_PROTOCOL_GET8 = UINT8(EFIAPI *)(UINTN TokenNumber);
using PCD_PROTOCOL_GET16 = UINT16(EFIAPI *)(UINTN TokenNumber);
using PCD_PROTOCOL_GET32 = UINT32(EFIAPI *)(UINTN TokenNumber);
using PCD_PROTOCOL_GET64 = UINT64(EFIAPI *)(UINTN TokenNumber);
using PCD_PROTOCOL_GET_POINTER = VOID *(EFIAPI *)(UINTN TokenNumber);
using PCD_PROTOCOL_GET_BOOLEAN = BOOLEAN(EFIAPI *)(UINTN TokenNumber);
using PCD_PROTOCOL_GET_SIZE = UINTN(EFIAPI *)(UINTN TokenNumber);

using PCD_PROTOCOL_GET_EX_8 = UINT8(EFIAPI *)(CONST EFI_GUID *Guid, UINTN TokenNumber);
using PCD_PROTOCOL_GET_EX_16 = UINT16(EFIAPI *)(CONST EFI_GUID *Guid, UINTN TokenNumber);
using PCD_PROTOCOL_GET_EX_32 = UINT32(EFIAPI *)(CONST EFI_GUID *Guid, UINTN TokenNumber);
using PCD_PROTOCOL_GET_EX_64 = UINT64(EFIAPI *)(CONST EFI_GUID *Guid, UINTN TokenNumber);
using PCD_PROTOCOL_GET_EX_POINTER = VOID *(EFIAPI *)(CONST EFI_GUID *Guid, UINTN TokenNumber);
using PCD_PROTOCOL_GET_EX_BOOLEAN = BOOLEAN(EFIAPI *)(CONST EFI_GUID *Guid, UINTN TokenNumber);
using PCD_PROTOCOL_GET_EX_SIZE = UINTN(EFIAPI *)(CONST EFI_GUID *Guid, UINTN TokenNumber);

using PCD_PROTOCOL_SET8 = EFI_STATUS(EFIAPI *)(UINTN TokenNumber, UINT8 Value);
using PCD_PROTOCOL_SET16 = EFI_STATUS(EFIAPI *)(UINTN TokenNumber, UINT16 Value);
using PCD_PROTOCOL_SET32 = EFI_STATUS(EFIAPI *)(UINTN TokenNumber, UINT32 Value);
using PCD_PROTOCOL_SET64 = EFI_STATUS(EFIAPI *)(UINTN TokenNumber, UINT64 Value);
// SizeOfBuffer: in, the bytes to store; out, the token's maximum when they do not fit.
using PCD_PROTOCOL_SET_POINTER = EFI_STATUS(EFIAPI *)(UINTN TokenNumber, UINTN *SizeOfBuffer,
                                                      VOID *Buffer);
using PCD_PROTOCOL_SET_BOOLEAN = EFI_STATUS(EFIAPI *)(UINTN TokenNumber, BOOLEAN Value);

using PCD_PROTOCOL_SET_EX_8 = EFI_STATUS(EFIAPI *)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                   UINT8 Value);
using PCD_PROTOCOL_SET_EX_16 = EFI_STATUS(EFIAPI *)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                    UINT16 Value);
using PCD_PROTOCOL_SET_EX_32 = EFI_STATUS(EFIAPI *)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                    UINT32 Value);
using PCD_PROTOCOL_SET_EX_64 = EFI_STATUS(EFIAPI *)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                    UINT64 Value);
using PCD_PROTOCOL_SET_EX_POINTER = EFI_STATUS(EFIAPI *)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                         UINTN *SizeOfBuffer, VOID *Buffer);
using PCD_PROTOCOL_SET_EX_BOOLEAN = EFI_STATUS(EFIAPI *)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                         BOOLEAN Value);

// Called after a token's value changed: CallBackGuid is the token space of an Ex token, NULL for
// a local token.
using PCD_PROTOCOL_CALLBACK = VOID(EFIAPI *)(CONST EFI_GUID *CallBackGuid, UINTN CallBackToken,
                                             VOID *TokenData, UINTN TokenDataSize);

using PCD_PROTOCOL_CALLBACK_ONSET = EFI_STATUS(EFIAPI *)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                         PCD_PROTOCOL_CALLBACK CallBackFunction);
using PCD_PROTOCOL_CANCEL_CALLBACK = EFI_STATUS(EFIAPI *)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                          PCD_PROTOCOL_CALLBACK CallBackFunction);
using PCD_PROTOCOL_GET_NEXT_TOKEN = EFI_STATUS(EFIAPI *)(CONST EFI_GUID *Guid, UINTN *TokenNumber);
using PCD_PROTOCOL_GET_NEXT_TOKENSPACE = EFI_STATUS(EFIAPI *)(CONST EFI_GUID **Guid);

struct PCD_SERVICE_PROTOCOL {
  // Selects which SKU's values later reads see, so it belongs before reads of tokens that vary by
  // SKU. It returns nothing, so a caller gets no word of a refusal.
  PCD_PROTOCOL_SET_SKU SetSku;

  // The reads return the value itself and have no status, so a wrong token number or width cannot
  // be told from a real value. Pick the member that matches the token's declared type.
  PCD_PROTOCOL_GET8 Get8;
  PCD_PROTOCOL_GET16 Get16;
  PCD_PROTOCOL_GET32 Get32;
  PCD_PROTOCOL_GET64 Get64;
  // Gives the address of the value rather than a copy; pair it with GetSize for the length, and
  // change the value through SetPtr so that callbacks run.
  PCD_PROTOCOL_GET_POINTER GetPtr;
  PCD_PROTOCOL_GET_BOOLEAN GetBool;
  // The token's current size in bytes, which for a pointer token can be less than its maximum.
  PCD_PROTOCOL_GET_SIZE GetSize;

  // Same order and types as the seven reads above, so each Ex read lies seven slots after its
  // local form: Get8 is slot 1 and Get8Ex slot 8.
  PCD_PROTOCOL_GET_EX_8 Get8Ex;
  PCD_PROTOCOL_GET_EX_16 Get16Ex;
  PCD_PROTOCOL_GET_EX_32 Get32Ex;
  PCD_PROTOCOL_GET_EX_64 Get64Ex;
  PCD_PROTOCOL_GET_EX_POINTER GetPtrEx;
  PCD_PROTOCOL_GET_EX_BOOLEAN GetBoolEx;
  PCD_PROTOCOL_GET_EX_SIZE GetSizeEx;

  // Writes can fail, unlike the reads in form, and report it as a status: the token may be unknown
  // or its size may not match the member used.
  [[nodiscard]] PCD_PROTOCOL_SET8 Set8;
  [[nodiscard]] PCD_PROTOCOL_SET16 Set16;
  [[nodiscard]] PCD_PROTOCOL_SET32 Set32;
  [[nodiscard]] PCD_PROTOCOL_SET64 Set64;
  // The size goes by pointer because the call can write it back, so pass a variable of your own
  // and set it again before each call.
  [[nodiscard]] PCD_PROTOCOL_SET_POINTER SetPtr;
  [[nodiscard]] PCD_PROTOCOL_SET_BOOLEAN SetBool;

  // There is no size setter, so the write runs have six members and each Ex write lies six slots
  // after its local form: Set8 is 15 and Set8Ex 21.
  [[nodiscard]] PCD_PROTOCOL_SET_EX_8 Set8Ex;
  [[nodiscard]] PCD_PROTOCOL_SET_EX_16 Set16Ex;
  [[nodiscard]] PCD_PROTOCOL_SET_EX_32 Set32Ex;
  [[nodiscard]] PCD_PROTOCOL_SET_EX_64 Set64Ex;
  [[nodiscard]] PCD_PROTOCOL_SET_EX_POINTER SetPtrEx;
  [[nodiscard]] PCD_PROTOCOL_SET_EX_BOOLEAN SetBoolEx;

  // Registers one function for one token; a null Guid means the token number is a local one.
  [[nodiscard]] PCD_PROTOCOL_CALLBACK_ONSET CallbackOnSet;
  // Needs the same GUID, token and function as the registration. Cancel before the code holding
  // the function is unloaded, or a later write would call into freed memory.
  [[nodiscard]] PCD_PROTOCOL_CANCEL_CALLBACK CancelCallback;
  // Walks a token space: start with *TokenNumber at 0 and feed each result back in until the call
  // reports EFI_NOT_FOUND. A null Guid walks the local tokens.
  [[nodiscard]] PCD_PROTOCOL_GET_NEXT_TOKEN GetNextToken;
  // Walks the token spaces the same way, starting from a null *Guid. The GUID handed back belongs
  // to the database, so it must not be freed or changed.
  [[nodiscard]] PCD_PROTOCOL_GET_NEXT_TOKENSPACE GetNextTokenSpace;
};
// 1 + 7 + 7 + 6 + 6 + 4 = 31 slots. Counting in pointer sizes keeps the checks true for 32-bit and
// 64-bit builds alike.
static_assert(sizeof(PCD_SERVICE_PROTOCOL) == 31 * sizeof(VOID *));
static_assert(offsetof(PCD_SERVICE_PROTOCOL, Get32) == 3 * sizeof(VOID *));
static_assert(offsetof(PCD_SERVICE_PROTOCOL, GetBool) == 6 * sizeof(VOID *));
static_assert(offsetof(PCD_SERVICE_PROTOCOL, Get8Ex) == 8 * sizeof(VOID *));
// The first slot after both read runs: 1 + 7 + 7 = 15, or byte 120 with 8-byte pointers.
static_assert(offsetof(PCD_SERVICE_PROTOCOL, Set8) == 15 * sizeof(VOID *));
static_assert(offsetof(PCD_SERVICE_PROTOCOL, Set32) == 17 * sizeof(VOID *));
static_assert(offsetof(PCD_SERVICE_PROTOCOL, Set8Ex) == 21 * sizeof(VOID *));
static_assert(offsetof(PCD_SERVICE_PROTOCOL, CallbackOnSet) == 27 * sizeof(VOID *));
// The last slot, one less than the count, so together with the size check it shows that nothing
// follows it.
static_assert(offsetof(PCD_SERVICE_PROTOCOL, GetNextTokenSpace) == 30 * sizeof(VOID *));
