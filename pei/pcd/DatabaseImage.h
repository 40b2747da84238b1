// Reading a configuration database image, for both phases' services: the check that every
// table and token lies inside the database, buffer-token size pairs, SKU delta records and
// token names.
#pragma once

#include "Guid/PcdDataBase.h"
#include "Protocol/PcdInfo.h"

// TRUE when Db, a working copy of WorkingSize bytes, has the signature and version and every
// table, token storage, string and name of it lies inside it; Ex map entries must name tokens
// TokenNumberBase + 1 to TokenNumberBase + LocalTokenCount. An image that fails is refused.
BOOLEAN PcdDatabaseIsSound(CONST PCD_DB_IMAGE *Db, UINTN WorkingSize, UINTN TokenNumberBase);

// The signature and version alone.
BOOLEAN PcdDatabaseHasSignature(CONST VOID *Image, UINTN Size);

// The tables of a sound database; inline, as every token access goes through them.
inline CONST UINT32 *PcdTokenTable(CONST PCD_DB_IMAGE *Db) {
  return (CONST UINT32 *)((CONST UINT8 *)Db + Db->LocalTokenNumberTableOffset);
}
inline CONST PCD_EX_MAP_ENTRY *PcdExMap(CONST PCD_DB_IMAGE *Db) {
  return (CONST PCD_EX_MAP_ENTRY *)((CONST UINT8 *)Db + Db->ExMapTableOffset);
}
inline CONST EFI_GUID *PcdGuidTable(CONST PCD_DB_IMAGE *Db) {
  return (CONST EFI_GUID *)((CONST UINT8 *)Db + Db->GuidTableOffset);
}
inline UINT8 *PcdStringTable(CONST PCD_DB_IMAGE *Db) { return (UINT8 *)Db + Db->StringTableOffset; }
inline PCD_SIZE_PAIR *PcdSizePairs(CONST PCD_DB_IMAGE *Db) {
  return (PCD_SIZE_PAIR *)((UINT8 *)Db + Db->SizeTableOffset);
}
// The SKU count, then the ids.
inline CONST UINT64 *PcdSkuIdTable(CONST PCD_DB_IMAGE *Db) {
  return (CONST UINT64 *)((CONST UINT8 *)Db + Db->SkuIdTableOffset);
}
// The token word at TableIndex, read as bytes: the table need not be aligned.
inline UINT32 PcdTokenWord(CONST PCD_DB_IMAGE *Db, UINTN TableIndex) {
  UINT32 Word;
  __builtin_memcpy(&Word, PcdTokenTable(Db) + TableIndex, sizeof(Word));
  return Word;
}

// The size pair of the buffer token at TableIndex (0-based in its database's token table).
PCD_SIZE_PAIR *PcdSizePairOf(CONST PCD_DB_IMAGE *Db, UINTN TableIndex);

// The slot of Guid in the database's GUID table, or -1. Inline and compared in place: lookups by
// GUID sit on the path of every GUID-qualified get.
inline INTN PcdGuidTableIndex(CONST PCD_DB_IMAGE *Db, CONST EFI_GUID *Guid) {
  CONST EFI_GUID *Table = PcdGuidTable(Db);
  for (UINTN Index = 0; Index < Db->GuidTableCount; Index++) {
    if (__builtin_memcmp(&Table[Index], Guid, sizeof(EFI_GUID)) == 0) {
      return INTN(Index);
    }
  }
  return -1;
}

// Walks the SKU delta records in [Records, RecordsEnd) and applies the first one for SkuId
// against the default SKU to Target (TargetSize bytes). A record whose length is below its
// head or runs past the end stops the walk; a delta outside Target is not applied. FALSE when
// no record applied.
BOOLEAN PcdApplySkuDeltaRecord(CONST UINT8 *Records, CONST UINT8 *RecordsEnd, UINT64 SkuId,
                               UINT8 *Target, UINTN TargetSize);

// The token's type for the information services; a datum size of 3, 5, 6 or 7 is a programming
// error (asserted) and reads as 8 bits.
EFI_PCD_TYPE PcdTypeOfTokenWord(UINT32 LocalTokenNumber);

// The Ex token of Guid's space that follows *ExTokenNumber in the database's Ex map (the space's
// first for 0). EFI_NOT_FOUND, *ExTokenNumber unchanged, when the space or the number is not
// there; EFI_NOT_FOUND with *ExTokenNumber 0 after the space's last token.
[[nodiscard]] EFI_STATUS PcdNextExTokenOfSpace(CONST PCD_DB_IMAGE *Db, CONST EFI_GUID *Guid,
                                               UINTN *ExTokenNumber);

// Puts a variable's bytes over a token's value (Room bytes, holding the default): a fixed-size
// get (GetSize) takes them only when the variable holds all of them behind Offset; a buffer get
// (GetSize 0) takes what the variable holds behind Offset, at most Room bytes.
VOID PcdOverlayVariableValue(UINT8 *Value, UINTN Room, CONST UINT8 *Data, UINTN DataSize,
                             UINTN Offset, UINTN GetSize);

using PCD_NAME_ALLOCATE = VOID *(*)(UINTN Size);

// The token's name from pool: the token space's name alone, or space "." token; NULL when the
// database carries no names or the allocation fails.
CHAR8 *PcdTokenName(CONST PCD_DB_IMAGE *Db, UINTN TableIndex, BOOLEAN SpaceNameOnly,
                    PCD_NAME_ALLOCATE AllocateZeroPool);
