// Bounds of a configuration database image and the readers both phases share.
#include "pei/pcd/DatabaseImage.h"

#include "support/base/debug/AssertFalse.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"

namespace {

// Rounds up to a multiple of 8: 17 becomes 24, while 24 stays 24. The sum must not pass the top of
// UINTN, or the result wraps to a small number.
constexpr UINTN Align8(UINTN Value) { return (Value + 7) & ~UINTN(7); }

// [Offset, Offset + Size) inside Limit, without overflow.
bool Inside(UINT64 Offset, UINT64 Size, UINT64 Limit) {
  // Offset + Size is not formed, as it could wrap. The subtraction runs only once Offset <= Limit
  // holds. With Limit 100 and Offset 96, Size 4 fits and 5 does not; Size 0 at Offset 100 still
  // fits.
  return Offset <= Limit && Size <= Limit - Offset;
}

// A NUL-terminated string of Unit-byte characters starting at Offset, ending before Limit.
bool StringInside(CONST UINT8 *Base, UINT64 Offset, UINT64 Limit, UINTN Unit) {
  // Steps in whole characters from Offset, so zero bytes that straddle two characters do not end
  // the string: in 2-byte units, 41 00 00 42 holds two characters and no NUL. Each character is
  // bounds-checked before it is read.
  for (UINT64 At = Offset; Inside(At, Unit, Limit); At += Unit) {
    bool Nul = true;
    for (UINTN Byte = 0; Byte < Unit; Byte++) {
      Nul = Nul && Base[At + Byte] == 0;
    }
    if (Nul) {
      return true;
    }
  }
  return false;
}

// Copies bytes because offsets taken from an image need not be multiples of 4.
UINT32 ReadU32(CONST UINT8 *At) {
  UINT32 Value;
  CopyMem(&Value, At, sizeof(Value));
  return Value;
}

}  // namespace

BOOLEAN PcdDatabaseHasSignature(CONST VOID *Image, UINTN Size) {
  // The size comes first: Signature and BuildVersion may be read only once the buffer is known to
  // hold a whole header.
  if (Image == nullptr || Size < sizeof(PCD_DB_IMAGE)) {
    return FALSE;
  }
  auto *Db = (CONST PCD_DB_IMAGE *)Image;
  return CompareGuid(&Db->Signature, &gPcdDataBaseSignatureGuid) &&
         Db->BuildVersion == PCD_DB_BUILD_VERSION;
}

// Only buffer tokens (datum size 0) have a size pair, so the pair's position is the number of
// buffer tokens before this one. For sizes 4, 0, 1, 0 the token at index 3 has one before it and
// gets the second pair. TableIndex must itself be a buffer token; for a fixed-size one the result
// would be some other token's pair, or lie past the table.
PCD_SIZE_PAIR *PcdSizePairOf(CONST PCD_DB_IMAGE *Db, UINTN TableIndex) {
  CONST UINT32 *Tokens = PcdTokenTable(Db);
  UINTN Before = 0;
  for (UINTN Index = 0; Index < TableIndex; Index++) {
    if (PcdDatumSize(Tokens[Index]) == 0) {
      Before++;
    }
  }
  return PcdSizePairs(Db) + Before;
}

// Works from the outside in: header, table extents, token storage, Ex map, names. The order
// matters, since each step reads through offsets that the steps before it have bounded. The first
// failure ends the check.
BOOLEAN PcdDatabaseIsSound(CONST PCD_DB_IMAGE *Db, UINTN WorkingSize, UINTN TokenNumberBase) {
  if (!PcdDatabaseHasSignature(Db, WorkingSize)) {
    return FALSE;
  }
  auto *Base = (CONST UINT8 *)Db;
  UINT64 Length = Db->Length;
  // Length covers the initialised part, and the uninitialised data follows it directly. A Length
  // of 0x1000 with 0x200 uninitialised bytes needs a WorkingSize of at least 0x1200.
  if (Length < sizeof(PCD_DB_IMAGE) || Length > WorkingSize ||
      !Inside(Length, Db->UninitDataBaseSize, WorkingSize)) {
    return FALSE;
  }
  // Held in 64 bits so that the products with the entry sizes below are worked out in 64 bits too.
  UINT64 Tokens = Db->LocalTokenCount;
  // Ex tokens are part of the local count, and later code subtracts one count from the other, so
  // more Ex tokens than local tokens would wrap. The factors 4, 8 and 16 are entry sizes in bytes.
  // The string table states no length, so only its start is checked here and each string later.
  // The SKU table must at least hold its 8-byte count.
  if (Db->ExTokenCount > Tokens || !Inside(Db->LocalTokenNumberTableOffset, 4 * Tokens, Length) ||
      !Inside(Db->ExMapTableOffset, 8ULL * Db->ExTokenCount, Length) ||
      !Inside(Db->GuidTableOffset, 16ULL * Db->GuidTableCount, Length) ||
      !Inside(Db->StringTableOffset, 0, Length) || !Inside(Db->SkuIdTableOffset, 8, Length) ||
      (Db->PcdNameTableOffset != 0 && !Inside(Db->PcdNameTableOffset, 8 * Tokens, Length))) {
    return FALSE;
  }
  UINT64 Skus;
  CopyMem(&Skus, Base + Db->SkuIdTableOffset, sizeof(Skus));
  // The count is limited to Length / 8 first so that 8 * Skus can't wrap. The ids start 8 bytes
  // in, behind the count.
  if (Skus > Length / 8 || !Inside(Db->SkuIdTableOffset + 8ULL, 8 * Skus, Length)) {
    return FALSE;
  }
  CONST UINT32 *Table = PcdTokenTable(Db);
  UINT64 Buffers = 0;
  // The size table's extent depends on the number of buffer tokens, so they are counted before any
  // pair is read.
  for (UINT64 Index = 0; Index < Tokens; Index++) {
    Buffers += PcdDatumSize(ReadU32((CONST UINT8 *)&Table[Index])) == 0 ? 1 : 0;
  }
  if (!Inside(Db->SizeTableOffset, 4 * Buffers, Length)) {
    return FALSE;
  }
  UINT64 StringLimit = Length;  // strings live in the initialised part
  UINT64 Strings = Db->StringTableOffset;
  UINT64 Pair = 0;
  for (UINT64 Index = 0; Index < Tokens; Index++) {
    UINT32 Word = ReadU32((CONST UINT8 *)&Table[Index]);
    UINT32 Size = PcdDatumSize(Word);
    UINT64 Storage = PcdStorageOffset(Word);
    // Sizes 3, 5, 6 and 7 are refused here, which keeps a checked database away from the asserting
    // default in PcdTypeOfTokenWord.
    if (Size != 0 && Size != 1 && Size != 2 && Size != 4 && Size != 8) {
      return FALSE;
    }
    UINT64 Room = Size;
    if (Size == 0) {
      PCD_SIZE_PAIR Sizes;
      // Pair moves on only for buffer tokens, the same numbering that PcdSizePairOf uses.
      CopyMem(&Sizes, Base + Db->SizeTableOffset + 4 * Pair++, sizeof(Sizes));
      if (Sizes.CurrentSize > Sizes.MaxSize) {
        return FALSE;
      }
      // The maximum size is what must fit, not the current one, because a later set may grow the
      // value up to it.
      Room = Sizes.MaxSize;
    }
    switch (PcdStorageKind(Word)) {
      case PCD_TYPE_DATA:
        // The limit is WorkingSize, not Length, as a plain value may sit in the uninitialised
        // part.
        if (!Inside(Storage, Room, WorkingSize)) {
          return FALSE;
        }
        break;
      case PCD_TYPE_STRING:
        // Storage holds a 4-byte offset into the string table. That word is bounded first, then
        // read, then the value it points to is bounded.
        if (!Inside(Storage, 4, WorkingSize) ||
            !Inside(Strings + ReadU32(Base + Storage), Room, StringLimit)) {
          return FALSE;
        }
        break;
      case PCD_TYPE_VPD:
        // Only the 4-byte offset lies in the image. The value is at that offset from the VPD base
        // address, so its extent can't be checked here.
        if (!Inside(Storage, 4, WorkingSize)) {
          return FALSE;
        }
        break;
      case PCD_TYPE_HII:
      case PCD_TYPE_HII | PCD_TYPE_STRING: {
        if (!Inside(Storage, sizeof(PCD_VARIABLE_HEAD), WorkingSize)) {
          return FALSE;
        }
        PCD_VARIABLE_HEAD Head;
        CopyMem(&Head, Base + Storage, sizeof(Head));
        // The name is used as a CHAR16 pointer, so its offset from the image's start must be even
        // and its NUL must be two bytes wide.
        if (Head.GuidTableIndex >= Db->GuidTableCount || (Strings + Head.StringIndex) % 2 != 0 ||
            !StringInside(Base, Strings + Head.StringIndex, StringLimit, 2)) {
          return FALSE;
        }
        // A plain variable token has its default at DefaultValueOffset. With the string flag that
        // place holds a 4-byte string-table offset, which leads to the default.
        if (PcdStorageKind(Word) == PCD_TYPE_HII) {
          if (!Inside(Head.DefaultValueOffset, Room, WorkingSize)) {
            return FALSE;
          }
        } else if (!Inside(Head.DefaultValueOffset, 4, WorkingSize) ||
                   !Inside(Strings + ReadU32(Base + Head.DefaultValueOffset), Room, StringLimit)) {
          return FALSE;
        }
        break;
      }
      default:
        return FALSE;
    }
  }
  CONST PCD_EX_MAP_ENTRY *ExMap = PcdExMap(Db);
  for (UINT64 Index = 0; Index < Db->ExTokenCount; Index++) {
    PCD_EX_MAP_ENTRY Entry;
    CopyMem(&Entry, &ExMap[Index], sizeof(Entry));
    // Local numbers are 1-based behind the base: with base 0 and 10 tokens, 1 to 10 pass, while 0
    // and 11 are refused.
    if (Entry.ExGuidIndex >= Db->GuidTableCount || Entry.TokenNumber <= TokenNumberBase ||
        Entry.TokenNumber > TokenNumberBase + Tokens) {
      return FALSE;
    }
  }
  if (Db->PcdNameTableOffset != 0) {
    for (UINT64 Index = 0; Index < Tokens; Index++) {
      PCD_NAME_ENTRY Entry;
      CopyMem(&Entry, Base + Db->PcdNameTableOffset + 8 * Index, sizeof(Entry));
      if (!StringInside(Base, Strings + Entry.SpaceNameOffset, StringLimit, 1) ||
          !StringInside(Base, Strings + Entry.TokenNameOffset, StringLimit, 1)) {
        return FALSE;
      }
    }
  }
  return TRUE;
}

BOOLEAN PcdApplySkuDeltaRecord(CONST UINT8 *Records, CONST UINT8 *RecordsEnd, UINT64 SkuId,
                               UINT8 *Target, UINTN TargetSize) {
  if (Records == nullptr || RecordsEnd == nullptr || RecordsEnd < Records) {
    return FALSE;
  }
  UINTN Size = UINTN(RecordsEnd - Records);
  // Ends without a match once fewer bytes remain than a record head needs.
  for (UINTN At = 0; Inside(At, PCD_SKU_DELTA_HEAD_SIZE, Size);) {
    PCD_SKU_DELTA Head;
    CopyMem(&Head, Records + At, PCD_SKU_DELTA_HEAD_SIZE);
    // A length of 0 is among those refused; it would leave At where it is and the walk would not
    // end.
    if (Head.Length < PCD_SKU_DELTA_HEAD_SIZE || !Inside(At, Head.Length, Size)) {
      return FALSE;
    }
    if (Head.SkuId == SkuId && Head.SkuIdCompared == 0) {
      // Each delta is one 4-byte word with a target offset and a byte value. Leftover bytes too
      // few for a word are ignored: 10 bytes behind the head give two deltas.
      for (UINTN Delta = At + PCD_SKU_DELTA_HEAD_SIZE; Delta + 4 <= At + Head.Length; Delta += 4) {
        UINT32 Word = ReadU32(Records + Delta);
        if (PcdDeltaOffset(Word) < TargetSize) {
          Target[PcdDeltaOffset(Word)] = PcdDeltaValue(Word);
        }
      }
      return TRUE;
    }
    // Records start at multiples of 8 from Records, so one of 20 bytes at 0 is followed by one at
    // 24.
    At = Align8(At + Head.Length);
  }
  return FALSE;
}

CHAR8 *PcdTokenName(CONST PCD_DB_IMAGE *Db, UINTN TableIndex, BOOLEAN SpaceNameOnly,
                    PCD_NAME_ALLOCATE AllocateZeroPool) {
  if (Db->PcdNameTableOffset == 0) {
    return nullptr;
  }
  PCD_NAME_ENTRY Entry;
  CopyMem(&Entry, (CONST UINT8 *)Db + Db->PcdNameTableOffset + sizeof(Entry) * TableIndex,
          sizeof(Entry));
  auto *Space = (CONST CHAR8 *)PcdStringTable(Db) + Entry.SpaceNameOffset;
  auto *Token = (CONST CHAR8 *)PcdStringTable(Db) + Entry.TokenNameOffset;
  UINTN SpaceSize = AsciiStrSize(Space);
  // AsciiStrSize counts the NUL. For "Ab" and "Cde" the sizes are 3 and 4, and their sum 7 is just
  // right for "Ab.Cde" and its NUL, since the dot takes the place of the first NUL.
  UINTN Size = SpaceNameOnly ? SpaceSize : SpaceSize + AsciiStrSize(Token);
  auto *Name = (CHAR8 *)AllocateZeroPool(Size);
  if (Name == nullptr) {
    return nullptr;
  }
  CopyMem(Name, Space, SpaceSize);
  if (!SpaceNameOnly) {
    Name[SpaceSize - 1] = '.';
    CopyMem(Name + SpaceSize, Token, AsciiStrSize(Token));
  }
  return Name;
}

EFI_PCD_TYPE PcdTypeOfTokenWord(UINT32 LocalTokenNumber) {
  switch (PcdDatumSize(LocalTokenNumber)) {
    case 0:
      return EFI_PCD_TYPE_PTR;
    case 1:
      // Size 1 is shared by two types, so a separate flag in the token word tells a BOOLEAN from a
      // UINT8.
      return (LocalTokenNumber & PCD_DATUM_TYPE_UINT8_BOOLEAN) != 0 ? EFI_PCD_TYPE_BOOL
                                                                    : EFI_PCD_TYPE_8;
    case 2:
      return EFI_PCD_TYPE_16;
    case 4:
      return EFI_PCD_TYPE_32;
    case 8:
      return EFI_PCD_TYPE_64;
    default:
      ASSERT_FALSE();
      return EFI_PCD_TYPE_8;
  }
}

EFI_STATUS PcdNextExTokenOfSpace(CONST PCD_DB_IMAGE *Db, CONST EFI_GUID *Guid,
                                 UINTN *ExTokenNumber) {
  INTN GuidIndex = PcdGuidTableIndex(Db, Guid);
  if (GuidIndex < 0) {
    return EFI_NOT_FOUND;
  }
  CONST PCD_EX_MAP_ENTRY *ExMap = PcdExMap(Db);
  UINTN First = 0;
  while (First < Db->ExTokenCount && ExMap[First].ExGuidIndex != UINTN(GuidIndex)) {
    First++;
  }
  if (First == Db->ExTokenCount) {
    return EFI_NOT_FOUND;
  }
  if (*ExTokenNumber == 0) {
    *ExTokenNumber = ExMap[First].ExTokenNumber;
    return EFI_SUCCESS;
  }
  // The successor is the next entry of the same GUID in map order, which need not be the next
  // higher number. Entries of other spaces in between are skipped.
  for (UINTN Index = First; Index < Db->ExTokenCount; Index++) {
    if (ExMap[Index].ExGuidIndex != UINTN(GuidIndex) ||
        ExMap[Index].ExTokenNumber != *ExTokenNumber) {
      continue;
    }
    for (UINTN Next = Index + 1; Next < Db->ExTokenCount; Next++) {
      if (ExMap[Next].ExGuidIndex == UINTN(GuidIndex)) {
        *ExTokenNumber = ExMap[Next].ExTokenNumber;
        return EFI_SUCCESS;
      }
    }
    *ExTokenNumber = 0;
    return EFI_NOT_FOUND;
  }
  return EFI_NOT_FOUND;
}

VOID PcdOverlayVariableValue(UINT8 *Value, UINTN Room, CONST UINT8 *Data, UINTN DataSize,
                             UINTN Offset, UINTN GetSize) {
  if (GetSize != 0) {
    // All or nothing: with 4 variable bytes, Offset 2 and GetSize 4, only 2 bytes are left, so the
    // default stays whole and no mixed number results.
    if (Offset <= DataSize && GetSize <= DataSize - Offset) {
      CopyMem(Value, Data + Offset, GetSize);
    }
  } else if (Offset < DataSize) {
    // A part is enough for a buffer: with DataSize 10, Offset 4 and Room 8, 6 bytes are copied and
    // the last 2 keep the default.
    CopyMem(Value, Data + Offset, DataSize - Offset < Room ? DataSize - Offset : Room);
  }
}
