// The four configuration-database interfaces of DXE, slot by slot (the boolean members are the
// 8-bit ones, BOOLEAN being a byte): typed gets and sets over the workers, enumeration of tokens
// and token spaces, token information and names, the SKU.
#include "drivers/pcd/ConfigDatabaseDriver.h"
#include "pei/pcd/DatabaseImage.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Unaligned.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// The entries point into the databases' own GUID tables rather than at copies, so they hold only
// while both databases stay where they are. ResetTokenSpaceCache sizes the array and has to run
// before CacheSpacesOf writes to it.
constinit CONST EFI_GUID **mTokenSpaceCache = nullptr;
// Number of slots in use. Zero doubles as "not filled yet", which is what makes
// DxePcdGetNextTokenSpace build the list.
constinit UINTN mTokenSpaceCount = 0;

template <class T>
T Read(CONST VOID *Address) {
  // The lookups hand their result straight in, so a null address becomes 0 here. A caller of a
  // typed get cannot tell that 0 from a stored 0.
  if (Address == nullptr) {
    return 0;
  }
  T Value;
  // The address comes from a byte offset in the database, so the value is copied bytewise instead
  // of through a T pointer that would presume alignment.
  __builtin_memcpy(&Value, Address, sizeof(T));
  return Value;
}

// A value kept in the database itself is read here without leaving the member: the common case
// costs a few loads. Everything else goes through the worker.
template <class T>
T GetToken(UINTN TokenNumber) {
  // Token 0 and numbers past the end skip the short cut and are left to the worker. While Total is
  // 0, every get goes that way.
  if (TokenNumber != 0 && TokenNumber <= mPcdTokenCounts.Total) {
    BOOLEAN Pei = TokenNumber <= mPcdTokenCounts.Pei;
    CONST PCD_DB_IMAGE *Db = Pei ? mPcdDatabase.PeiDb : mPcdDatabase.DxeDb;
    // Token numbers start at 1 and run through the PEI database first, then the DXE one, while the
    // word index starts at 0 in each. With 5 PEI tokens, token 5 is PEI word 4 and token 7 is DXE
    // word 1.
    UINT32 Word = PcdTokenWord(Db, Pei ? TokenNumber - 1 : TokenNumber - 1 - mPcdTokenCounts.Pei);
    // Both tests must pass: another storage kind does not keep the value at this offset, and a
    // size other than that of T would read too much or too little.
    if (PcdStorageKind(Word) == PCD_TYPE_DATA && PcdDatumSize(Word) == sizeof(T)) {
      return Read<T>((CONST UINT8 *)Db + PcdStorageOffset(Word));
    }
  }
  return Read<T>(TokenValueAddress(TokenNumber, sizeof(T)));
}
// There is no short cut here, since the GUID and Ex number must first be resolved to a token,
// which the worker does.
template <class T>
T GetExToken(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return Read<T>(ExTokenValueAddress(Guid, ExTokenNumber, sizeof(T)));
}
template <class T>
[[nodiscard]] EFI_STATUS SetToken(UINTN TokenNumber, T Value) {
  // The worker takes the size by pointer. This one is a local, so anything written back to it is
  // dropped and the caller sees just the status.
  UINTN Size = sizeof(T);
  return SetTokenValue(TokenNumber, &Value, &Size, FALSE);
}
template <class T>
[[nodiscard]] EFI_STATUS SetExToken(CONST EFI_GUID *Guid, UINTN ExTokenNumber, T Value) {
  UINTN Size = sizeof(T);
  return SetExTokenValue(ExTokenNumber, Guid, &Value, &Size, FALSE);
}

UINT8 EFIAPI PcdServiceGet8(UINTN TokenNumber) { return GetToken<UINT8>(TokenNumber); }
UINT16 EFIAPI PcdServiceGet16(UINTN TokenNumber) { return GetToken<UINT16>(TokenNumber); }
UINT32 EFIAPI PcdServiceGet32(UINTN TokenNumber) { return GetToken<UINT32>(TokenNumber); }
UINT64 EFIAPI PcdServiceGet64(UINTN TokenNumber) { return GetToken<UINT64>(TokenNumber); }
// The pointer gets pass 0 as the size, having no datum width to ask for, and return the worker's
// address as it is, null included.
VOID *EFIAPI PcdServiceGetPtr(UINTN TokenNumber) { return TokenValueAddress(TokenNumber, 0); }
UINTN EFIAPI PcdServiceGetSizeMember(UINTN TokenNumber) { return PcdServiceGetSize(TokenNumber); }

UINT8 EFIAPI DxePcdGet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return GetExToken<UINT8>(Guid, ExTokenNumber);
}
UINT16 EFIAPI DxePcdGet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return GetExToken<UINT16>(Guid, ExTokenNumber);
}
UINT32 EFIAPI DxePcdGet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return GetExToken<UINT32>(Guid, ExTokenNumber);
}
VOID *EFIAPI DxePcdGetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return ExTokenValueAddress(Guid, ExTokenNumber, 0);
}
UINTN EFIAPI DxePcdGetSizeEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  // The pair is first turned into a local token number, so the size comes from the same worker as
  // for plain tokens.
  return PcdServiceGetSize(ExTokenToLocalNumber(Guid, ExTokenNumber));
}

[[nodiscard]] EFI_STATUS EFIAPI PcdServiceSet8(UINTN TokenNumber, UINT8 Value) {
  return SetToken(TokenNumber, Value);
}
[[nodiscard]] EFI_STATUS EFIAPI PcdServiceSet16(UINTN TokenNumber, UINT16 Value) {
  return SetToken(TokenNumber, Value);
}
[[nodiscard]] EFI_STATUS EFIAPI PcdServiceSet32(UINTN TokenNumber, UINT32 Value) {
  return SetToken(TokenNumber, Value);
}
[[nodiscard]] EFI_STATUS EFIAPI PcdServiceSet64(UINTN TokenNumber, UINT64 Value) {
  return SetToken(TokenNumber, Value);
}
// TRUE marks a pointer-type datum, where the typed sets pass FALSE. The caller's own size variable
// goes through, so the worker can read it and update it.
[[nodiscard]] EFI_STATUS EFIAPI PcdServiceSetPtr(UINTN TokenNumber, UINTN *SizeOfBuffer,
                                                 VOID *Buffer) {
  return SetTokenValue(TokenNumber, Buffer, SizeOfBuffer, TRUE);
}

[[nodiscard]] EFI_STATUS EFIAPI DxePcdSet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber,
                                             UINT8 Value) {
  return SetExToken(Guid, ExTokenNumber, Value);
}
[[nodiscard]] EFI_STATUS EFIAPI DxePcdSet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber,
                                              UINT16 Value) {
  // The default store is chosen in PEI only.
  ASSERT(!(CompareGuid(Guid, &gEfiVurmModulePkgTokenSpaceGuid) &&
           ExTokenNumber == kPcdDefaultStoreIdExToken));
  return SetExToken(Guid, ExTokenNumber, Value);
}
[[nodiscard]] EFI_STATUS EFIAPI DxePcdSet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber,
                                              UINT32 Value) {
  return SetExToken(Guid, ExTokenNumber, Value);
}
[[nodiscard]] EFI_STATUS EFIAPI DxePcdSet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber,
                                              UINT64 Value) {
  return SetExToken(Guid, ExTokenNumber, Value);
}
[[nodiscard]] EFI_STATUS EFIAPI DxePcdSetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber,
                                               UINTN *SizeOfBuffer, VOID *Buffer) {
  return SetExTokenValue(ExTokenNumber, Guid, Buffer, SizeOfBuffer, TRUE);
}

// The count is tested first so that PeiDb is not dereferenced when there are no PEI tokens. The
// enumeration and information members call this before they touch the PEI map.
BOOLEAN PeiExMapEmpty() {
  return PcdTokenCounts().Pei == 0 || mPcdDatabase.PeiDb->ExTokenCount == 0;
}
BOOLEAN DxeExMapEmpty() { return mPcdDatabase.DxeDb->ExTokenCount == 0; }

// Passed to PcdTokenName as its allocator, so names come from zeroed pool.
VOID *NameAllocate(UINTN Size) { return AllocateZeroedPool(Size); }

CHAR8 *BuildTokenName(BOOLEAN SpaceNameOnly, CONST PCD_DB_IMAGE *Db, UINTN TokenNumber) {
  // An offset of 0 means the database carries no name table. The null name is a normal result, and
  // the information calls still succeed with it.
  if (Db->PcdNameTableOffset == 0) {
    return nullptr;
  }
  // Turns the global token number into an index within this database: with 5 PEI tokens, token 6
  // is DXE index 0.
  UINTN Index = Db == mPcdDatabase.PeiDb ? TokenNumber - 1 : TokenNumber - 1 - PcdTokenCounts().Pei;
  CHAR8 *Name = PcdTokenName(Db, Index, SpaceNameOnly, NameAllocate);
  // A missing full name asserts when a name table exists, while a missing space name is let
  // through as null.
  if (!SpaceNameOnly) {
    // clang-format off
    ASSERT(Name != ((void *) 0));
    // clang-format on
  }
  return Name;
}

// Scans one database's Ex map from the start. PcdInfo is left untouched on EFI_NOT_FOUND, so the
// caller can go on to the other database with the same structure.
[[nodiscard]] EFI_STATUS FindExTokenInDb(CONST PCD_DB_IMAGE *Db, CONST EFI_GUID *Guid,
                                         UINTN ExTokenNumber, EFI_PCD_INFO *PcdInfo) {
  INTN GuidIndex = PcdGuidTableIndex(Db, Guid);
  // Must come before the cast to UINTN below, which would turn a negative index into a huge one.
  if (GuidIndex < 0) {
    return EFI_NOT_FOUND;
  }
  CONST PCD_EX_MAP_ENTRY *ExMap = PcdExMap(Db);
  for (UINTN Index = 0; Index < Db->ExTokenCount; Index++) {
    if (ExMap[Index].ExGuidIndex != UINTN(GuidIndex)) {
      continue;
    }
    UINTN Token = ExMap[Index].TokenNumber;
    // Ex number 0 asks about the token space itself. The first entry of the space is enough to
    // find its name, and type and size get fixed placeholders.
    if (ExTokenNumber == 0) {
      PcdInfo->PcdType = EFI_PCD_TYPE_8;
      PcdInfo->PcdSize = 0;
      PcdInfo->PcdName = BuildTokenName(TRUE, Db, Token);
      return EFI_SUCCESS;
    }
    if (ExMap[Index].ExTokenNumber == ExTokenNumber) {
      // Size and type are looked up by the local token number from the map, not by the Ex number
      // the caller gave.
      PcdInfo->PcdSize = PcdServiceGetSize(Token);
      PcdInfo->PcdType = DatumTypeToPcdType(ReadLocalToken(Db == mPcdDatabase.PeiDb, Token));
      PcdInfo->PcdName = BuildTokenName(FALSE, Db, Token);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The distinct token spaces of one Ex map, in order of first appearance, appended to the cache
// unless an equal GUID is there already.
VOID CacheSpacesOf(CONST PCD_DB_IMAGE *Db) {
  CONST PCD_EX_MAP_ENTRY *ExMap = PcdExMap(Db);
  for (UINTN Index = 0; Index < Db->ExTokenCount; Index++) {
    CONST EFI_GUID *Space = PcdGuidTable(Db) + ExMap[Index].ExGuidIndex;
    BOOLEAN Seen = FALSE;
    // Compared by value, because the same GUID can sit at different addresses in the PEI and DXE
    // tables. The scan covers what an earlier call added, so a space in both databases is listed
    // once.
    for (UINTN Cached = 0; Cached < mTokenSpaceCount && !Seen; Cached++) {
      Seen = CompareGuid(mTokenSpaceCache[Cached], Space);
    }
    if (!Seen) {
      // There is no bounds check here. Each map entry adds at most one slot, and
      // ResetTokenSpaceCache allocates for the entries of both maps together.
      mTokenSpaceCache[mTokenSpaceCount++] = Space;
    }
  }
}

}  // namespace

UINT64 EFIAPI DxePcdGet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return GetExToken<UINT64>(Guid, ExTokenNumber);
}

VOID ResetTokenSpaceCache() {
  // Worst case is one space per map entry: 10 PEI and 20 DXE entries give 31 slots. The extra slot
  // keeps the request above zero bytes when both maps are empty.
  UINTN Entries = (PcdTokenCounts().Pei != 0 ? mPcdDatabase.PeiDb->ExTokenCount : 0) +
                  mPcdDatabase.DxeDb->ExTokenCount;
  mTokenSpaceCache = (CONST EFI_GUID **)AllocateZeroedPool(sizeof(EFI_GUID *) * (Entries + 1));
  ASSERT(mTokenSpaceCache != nullptr);
  // Makes the next call of DxePcdGetNextTokenSpace refill the new array.
  mTokenSpaceCount = 0;
}

// A null Guid walks the plain tokens and another Guid walks the Ex tokens of that space. The walk
// starts from 0, and each result is fed back in as the next starting point.
EFI_STATUS EFIAPI DxePcdGetNextToken(CONST EFI_GUID *Guid, UINTN *TokenNumber) {
  if (TokenNumber == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const PCD_TOKEN_COUNTS &Counts = PcdTokenCounts();
  if (Guid == nullptr) {
    UINTN T = *TokenNumber;
    // In each database the plain tokens come first and the Ex tokens after them. With PeiPlain 3,
    // Pei 5 and DxePlain 4, the values 4, 5 and 10 are refused and left unchanged.
    if ((T > Counts.PeiPlain && T <= Counts.Pei) || T > Counts.Pei + Counts.DxePlain) {
      return EFI_NOT_FOUND;
    }
    UINTN Next = T + 1;
    if (Next <= Counts.PeiPlain) {
      *TokenNumber = Next;
      return EFI_SUCCESS;
    }
    // Past the PEI range, so the next number is either a plain DXE token or the end of the walk,
    // which resets the number to 0. With the counts above, 8 gives 9, and 9 gives 0 with
    // EFI_NOT_FOUND.
    if (Next > Counts.Pei) {
      if (Next <= Counts.Pei + Counts.DxePlain) {
        *TokenNumber = Next;
        return EFI_SUCCESS;
      }
      *TokenNumber = 0;
      return EFI_NOT_FOUND;
    }
    // Next fell on a PEI Ex token, so the walk jumps over the rest of that range: with the counts
    // above, 3 is followed by 6.
    if (Counts.DxePlain > 0) {
      *TokenNumber = Counts.Pei + 1;
      return EFI_SUCCESS;
    }
    *TokenNumber = 0;
    return EFI_NOT_FOUND;
  }
  if (PeiExMapEmpty() && DxeExMapEmpty()) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (!PeiExMapEmpty()) {
    // PEI is asked first, and DXE only if that fails. Both calls share TokenNumber, so the second
    // sees whatever the first left there.
    Status = PcdNextExTokenOfSpace(mPcdDatabase.PeiDb, Guid, TokenNumber);
    if (!EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (!DxeExMapEmpty()) {
    return PcdNextExTokenOfSpace(mPcdDatabase.DxeDb, Guid, TokenNumber);
  }
  return Status;
}

// Start with *Guid null and pass each result back in. The end is reported as EFI_NOT_FOUND with
// *Guid set to null again.
EFI_STATUS EFIAPI DxePcdGetNextTokenSpace(CONST EFI_GUID **Guid) {
  // clang-format off
  ASSERT(Guid != ((void *) 0));
  // clang-format on
  if (Guid == nullptr || (PeiExMapEmpty() && DxeExMapEmpty())) {
    return EFI_NOT_FOUND;
  }
  // Filled on first use, PEI before DXE. At least one map has entries at this point, so slot 0 is
  // valid afterwards.
  if (mTokenSpaceCount == 0) {
    if (!PeiExMapEmpty()) {
      CacheSpacesOf(mPcdDatabase.PeiDb);
    }
    if (!DxeExMapEmpty()) {
      CacheSpacesOf(mPcdDatabase.DxeDb);
    }
  }
  if (*Guid == nullptr) {
    *Guid = mTokenSpaceCache[0];
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < mTokenSpaceCount; Index++) {
    // Matching by value lets the caller pass its own copy of a GUID, not just the pointer returned
    // earlier.
    if (CompareGuid(mTokenSpaceCache[Index], *Guid)) {
      if (Index + 1 == mTokenSpaceCount) {
        *Guid = nullptr;
        return EFI_NOT_FOUND;
      }
      *Guid = mTokenSpaceCache[Index + 1];
      return EFI_SUCCESS;
    }
  }
  // A GUID that is not in the list leaves *Guid as it was, unlike the end of the list.
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI PcdServiceGetInfo(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  // clang-format off
  ASSERT(PcdInfo != ((void *) 0));
  // clang-format on
  if (PcdInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const PCD_TOKEN_COUNTS &Counts = PcdTokenCounts();
  // Refuses Ex tokens, which must be asked for with their GUID. Token 0 passes, as both
  // comparisons are strict, and is answered below.
  if ((TokenNumber > Counts.PeiPlain && TokenNumber <= Counts.Pei) ||
      TokenNumber > Counts.Pei + Counts.DxePlain) {
    return EFI_NOT_FOUND;
  }
  // Token 0 stands for the plain token space as a whole, which has no name.
  if (TokenNumber == 0) {
    PcdInfo->PcdType = EFI_PCD_TYPE_8;
    PcdInfo->PcdSize = 0;
    PcdInfo->PcdName = nullptr;
    return EFI_SUCCESS;
  }
  BOOLEAN IsPei = TokenNumber <= Counts.Pei;
  PcdInfo->PcdSize = PcdServiceGetSize(TokenNumber);
  PcdInfo->PcdType = DatumTypeToPcdType(ReadLocalToken(IsPei, TokenNumber));
  PcdInfo->PcdName =
      BuildTokenName(FALSE, IsPei ? mPcdDatabase.PeiDb : mPcdDatabase.DxeDb, TokenNumber);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DxeGetPcdInfoGetInfoEx(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                         EFI_PCD_INFO *PcdInfo) {
  // clang-format off
  ASSERT(PcdInfo != ((void *) 0));
  // clang-format on
  if (PcdInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Guid == nullptr) {
    // Without a GUID the number is a plain token number, with the range rules of
    // PcdServiceGetInfo.
    return PcdServiceGetInfo(TokenNumber, PcdInfo);
  }
  if (PeiExMapEmpty() && DxeExMapEmpty()) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (!PeiExMapEmpty()) {
    // A match in the PEI database wins. With token 0 and a space present in both, the answer
    // therefore comes from PEI.
    Status = FindExTokenInDb(mPcdDatabase.PeiDb, Guid, TokenNumber, PcdInfo);
    if (!EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (!DxeExMapEmpty()) {
    return FindExTokenInDb(mPcdDatabase.DxeDb, Guid, TokenNumber, PcdInfo);
  }
  return Status;
}

UINTN EFIAPI DxeGetPcdInfoGetSku() { return UINTN(mPcdDatabase.DxeDb->SystemSkuId); }

// Filled by position, so the order must follow the protocol structure. The 8-bit functions stand
// in twice, and swapping two members of the same signature would still compile.
constinit const PCD_SERVICE_PROTOCOL mPcdInstance = {
    DxePcdSetSku,
    PcdServiceGet8,
    PcdServiceGet16,
    PcdServiceGet32,
    PcdServiceGet64,
    PcdServiceGetPtr,
    PcdServiceGet8,
    PcdServiceGetSizeMember,
    DxePcdGet8Ex,
    DxePcdGet16Ex,
    DxePcdGet32Ex,
    DxePcdGet64Ex,
    DxePcdGetPtrEx,
    DxePcdGet8Ex,
    DxePcdGetSizeEx,
    PcdServiceSet8,
    PcdServiceSet16,
    PcdServiceSet32,
    PcdServiceSet64,
    PcdServiceSetPtr,
    PcdServiceSet8,
    DxePcdSet8Ex,
    DxePcdSet16Ex,
    DxePcdSet32Ex,
    DxePcdSet64Ex,
    DxePcdSetPtrEx,
    DxePcdSet8Ex,
    DxePcdCallbackOnSet,
    DxePcdCancelCallback,
    DxePcdGetNextToken,
    DxePcdGetNextTokenSpace,
};

// Has no plain members: each get and set here takes a GUID. The functions are the ones in
// mPcdInstance, so both protocols act on the same databases.
constinit const EFI_PCD_PROTOCOL mEfiPcdInstance = {
    DxePcdSetSku,         DxePcdGet8Ex,       DxePcdGet16Ex,
    DxePcdGet32Ex,        DxePcdGet64Ex,      DxePcdGetPtrEx,
    DxePcdGet8Ex,         DxePcdGetSizeEx,    DxePcdSet8Ex,
    DxePcdSet16Ex,        DxePcdSet32Ex,      DxePcdSet64Ex,
    DxePcdSetPtrEx,       DxePcdSet8Ex,       DxePcdCallbackOnSet,
    DxePcdCancelCallback, DxePcdGetNextToken, DxePcdGetNextTokenSpace,
};

// Carries the plain query besides the GUID one, while the structure below has just the GUID form
// and the SKU.
constinit const GET_PCD_INFO_SERVICE_PROTOCOL mGetPcdInfoInstance = {
    PcdServiceGetInfo, DxeGetPcdInfoGetInfoEx, DxeGetPcdInfoGetSku};
constinit const EFI_GET_PCD_INFO_PROTOCOL mEfiGetPcdInfoInstance = {DxeGetPcdInfoGetInfoEx,
                                                                    DxeGetPcdInfoGetSku};
