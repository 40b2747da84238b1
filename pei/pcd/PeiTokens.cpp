// The PEI configuration database's workers: reading and writing tokens, Ex token lookup, set
// callbacks, enumeration and token information.
#include "Guid/PcdDataBaseHob.h"
#include "Ppi/ReadOnlyVariable2.h"
#include "pei/lib/HobLib.h"
#include "pei/lib/MemoryAllocationLib.h"
#include "pei/lib/PeiServicesLib.h"
#include "pei/pcd/ConfigDatabaseModule.h"
#include "pei/pcd/DatabaseImage.h"
#include "support/base/debug/AssertFalse.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/base/memory/Unaligned.h"

// A failed check reported with the text it has always been spelled with, where that text does
// not evaluate to the check itself (the token numbers here are 1-based).
#define ASSERT_SPELLED(Condition, Text)              \
  do {                                               \
    if (!(Condition)) {                              \
      ReportAssertFailure(__FILE__, __LINE__, Text); \
    }                                                \
  } while (FALSE)

namespace {

// Plain tokens take the low local numbers and Ex tokens the ones behind them: with 10 local and 4
// Ex tokens, 1 to 6 are plain and 7 to 10 are Ex. Relies on ExTokenCount being no larger than
// LocalTokenCount, or the difference wraps.
UINTN PlainTokenCount(CONST PCD_DB_IMAGE *Db) {
  return UINTN(Db->LocalTokenCount) - Db->ExTokenCount;
}

// Reports a bad number and also returns FALSE, so callers still refuse it where a failed assertion
// does not stop the machine. The 0 that a failed Ex lookup returns ends here as well.
BOOLEAN TokenInRange(CONST PCD_DB_IMAGE *Db, UINTN TokenNumber) {
  BOOLEAN InRange = TokenNumber >= 1 && TokenNumber <= Db->LocalTokenCount;
  ASSERT_SPELLED(InRange, "TokenNumber + 1 < (LocalTokenCount + 1)");
  return InRange;
}

// Token numbers are 1-based and the table is 0-based. The number must have been range-checked:
// token 0 would read the word in front of the table.
UINT32 LocalTokenOf(CONST PCD_DB_IMAGE *Db, UINTN TokenNumber) {
  return UnalignedRead32(PcdTokenTable(Db) + TokenNumber - 1);
}

UINT8 *CallbackRow(UINTN TokenNumber) {
  VOID *Hob = PeiGetFirstGuidHob(&gConfigDatabaseModuleFileGuid);
  // clang-format off
  ASSERT(Hob != ((void *) 0));
  // clang-format on
  if (Hob == nullptr) {
    return nullptr;
  }
  // Rows follow each other in token order without gaps: token 3 starts at 2 * 8 * 8 = 128 bytes.
  // The number is not compared with the HOB's size here, so callers check it against the token
  // count first.
  return (UINT8 *)GetGuidHobData(Hob) + (TokenNumber - 1) * PCD_CALLBACK_SLOTS * sizeof(UINT64);
}

// The most bytes the value can take, not what it holds now. The slots for variable values are laid
// out by it, so their places do not move when a buffer's current size changes.
UINTN TokenRoom(CONST PCD_DB_IMAGE *Db, UINTN TokenNumber) {
  UINT32 Word = LocalTokenOf(Db, TokenNumber);
  return PcdDatumSize(Word) != 0 ? PcdDatumSize(Word) : PcdSizePairOf(Db, TokenNumber - 1)->MaxSize;
}

// Where the value of a variable-backed token is kept once read: its slot in the values HOB,
// one slot per such token in token order, each of the token's size. The default stays as the
// image has it.
UINT8 *VariableValueSlot(CONST PCD_DB_IMAGE *Db, UINTN TokenNumber) {
  VOID *Hob = PeiGetFirstGuidHob(&gConfigDatabaseVariableValuesGuid);
  if (Hob == nullptr) {
    return nullptr;
  }
  UINTN At = 0;
  // Adds up the room of the variable-backed tokens before this one; others have no slot. If tokens
  // 2 and 5 are such tokens with room 4 and 16, token 5's slot starts at byte 4.
  for (UINTN Token = 1; Token < TokenNumber; Token++) {
    if (PcdIsHii(LocalTokenOf(Db, Token))) {
      At += TokenRoom(Db, Token);
    }
  }
  // A slot that would end past the HOB's data is not handed out, and HiiTokenValue then falls back
  // to the default.
  if (At + TokenRoom(Db, TokenNumber) > GetGuidHobDataSize(Hob)) {
    return nullptr;
  }
  return (UINT8 *)GetGuidHobData(Hob) + At;
}

// The variable's data from pool and its size, or FALSE when it is absent. The variable is
// outside input: it is read into a buffer of the size first reported, and a variable that no
// longer fits, one too large for the pool, or a failed read, counts as absent.
BOOLEAN GetHiiVariable(CONST EFI_GUID *VariableGuid, CONST CHAR16 *VariableName, UINT8 **Data,
                       UINTN *DataSize) {
  EFI_PEI_READ_ONLY_VARIABLE2_PPI *Variables = nullptr;
  EFI_STATUS Status =
      PeiServicesLocatePpi(&gEfiPeiReadOnlyVariable2PpiGuid, 0, nullptr, (VOID **)&Variables);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return FALSE;
  }
  UINTN Size = 0;
  // Asks with size 0 and no buffer to learn the size. EFI_BUFFER_TOO_SMALL is the wanted answer,
  // as it comes with the size needed; any other status means there is nothing to read.
  Status = Variables->GetVariable(Variables, VariableName, VariableGuid, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL || Size == 0) {
    return FALSE;
  }
  // A variable larger than a pool allocation holds is outside input too: absent, not a stop.
  auto *Buffer = (UINT8 *)PeiAllocatePool(Size);
  if (Buffer == nullptr) {
    DEBUG((DEBUG_LEVEL_WARNING, "%a: no room for the 0x%Lx bytes of variable %s: taken as absent\n",
           "GetHiiVariable", UINT64(Size), VariableName));
    return FALSE;
  }
  // Kept apart from Size because the call overwrites it, and the reported size must still be
  // compared with what was allocated.
  UINTN ReadSize = Size;
  Status =
      Variables->GetVariable(Variables, VariableName, VariableGuid, nullptr, &ReadSize, Buffer);
  // *Data and *DataSize are written only after this check, so on FALSE the caller's values are as
  // they were.
  if (EFI_ERROR(Status) || ReadSize > Size) {
    return FALSE;
  }
  *Data = Buffer;
  *DataSize = ReadSize;
  return TRUE;
}

// Builds the value from the default and the variable's bytes on top, in the token's slot. The
// variable is read again on each call that has a slot, and a pointer from an earlier call shows
// the new bytes, as the slot is the same.
VOID *HiiTokenValue(CONST PCD_DB_IMAGE *Db, UINTN TokenNumber, UINT32 Word, UINTN GetSize) {
  auto *Base = (UINT8 *)Db;
  PCD_VARIABLE_HEAD Head;
  CopyMem(&Head, Base + PcdStorageOffset(Word), sizeof(Head));
  // With the string flag, DefaultValueOffset leads to a word holding a string-table offset;
  // without it, to the default's bytes.
  CONST UINT8 *Default = (PcdStorageKind(Word) == (PCD_TYPE_HII | PCD_TYPE_STRING))
                             ? PcdStringTable(Db) + UnalignedRead32(Base + Head.DefaultValueOffset)
                             : Base + Head.DefaultValueOffset;
  UINTN Room = TokenRoom(Db, TokenNumber);
  UINT8 *Value = VariableValueSlot(Db, TokenNumber);
  if (Value == nullptr) {
    // Without a slot the variable is not looked up, and the pointer leads to the default in the
    // database itself.
    return (VOID *)Default;
  }
  // The whole room is reset first. Otherwise bytes from an earlier, longer or since removed
  // variable would remain behind a shorter or missing one.
  CopyMem(Value, Default, Room);
  UINT8 *Data = nullptr;
  UINTN DataSize = 0;
  if (GetHiiVariable(PcdGuidTable(Db) + Head.GuidTableIndex,
                     (CONST CHAR16 *)(PcdStringTable(Db) + Head.StringIndex), &Data, &DataSize)) {
    // GetSize decides between all or nothing for a fixed-size get and a partial copy for a buffer
    // get.
    PcdOverlayVariableValue(Value, Room, Data, DataSize, Head.Offset, GetSize);
  }
  return Value;
}

}  // namespace

PCD_DB_IMAGE *GetPcdDatabase() {
  VOID *GuidHob = PeiGetFirstGuidHob(&gPcdDataBaseHobGuid);
  // clang-format off
  ASSERT(GuidHob != ((void *) 0));
  // clang-format on
  return GuidHob == nullptr ? nullptr : (PCD_DB_IMAGE *)GetGuidHobData(GuidHob);
}

UINTN EFIAPI PeiPcdGetSize(UINTN TokenNumber) {
  PCD_DB_IMAGE *Db = GetPcdDatabase();
  if (Db == nullptr || !TokenInRange(Db, TokenNumber)) {
    return 0;
  }
  UINT32 Word = LocalTokenOf(Db, TokenNumber);
  if (PcdDatumSize(Word) != 0) {
    return PcdDatumSize(Word);
  }
  PCD_SIZE_PAIR *Pair = PcdSizePairOf(Db, TokenNumber - 1);
  // Sets of VPD tokens are refused in ValidateSet, so no set here updates their current size; the
  // maximum is reported for them.
  return PcdStorageKind(Word) == PCD_TYPE_VPD ? Pair->MaxSize : Pair->CurrentSize;
}

// Finds where the value lives by the storage kind in the token word, and returns that address.
// Range and size are checked before any offset is followed.
VOID *PeiPcdGetWorker(UINTN TokenNumber, UINTN GetSize) {
  PCD_DB_IMAGE *Db = GetPcdDatabase();
  if (Db == nullptr || !TokenInRange(Db, TokenNumber)) {
    return nullptr;
  }
  // For a buffer token a GetSize other than 0 is compared with its current size, so a 4-byte get
  // passes on a buffer that holds 4 bytes just now.
  BOOLEAN SizeMatches = GetSize == 0 || GetSize == PeiPcdGetSize(TokenNumber);
  ASSERT_SPELLED(SizeMatches, "(GetSize == PeiPcdGetSize(TokenNumber + 1)) || (GetSize == 0)");
  if (!SizeMatches) {
    return nullptr;
  }
  UINT32 Word = LocalTokenOf(Db, TokenNumber);
  auto *Storage = (UINT8 *)Db + PcdStorageOffset(Word);
  switch (PcdStorageKind(Word)) {
    case PCD_TYPE_DATA:
      return Storage;
    case PCD_TYPE_STRING:
      // Storage holds an offset into the string table, not the value, so one more step is needed
      // than for plain data.
      return PcdStringTable(Db) + UnalignedRead32(Storage);
    case PCD_TYPE_VPD: {
      // The base address is itself a token, so this call comes back into PeiPcdGetWorker. That
      // token must not be kept in VPD, or the calls would not end.
      UINT64 VpdBaseAddress = PeiDbGet64Ex(&gEfiVurmModulePkgTokenSpaceGuid, kPcdVpdBaseExToken);
      ASSERT(VpdBaseAddress != 0);
      // The token's storage holds an offset from the base: base 0x1000 and offset 0x20 give
      // 0x1020.
      return (VOID *)(UINTN)(VpdBaseAddress + UnalignedRead32(Storage));
    }
    case PCD_TYPE_HII:
    case PCD_TYPE_HII | PCD_TYPE_STRING:
      return HiiTokenValue(Db, TokenNumber, Word, GetSize);
    default:
      ASSERT_FALSE();
      return nullptr;
  }
}

UINTN GetLocalTokenNumberFromExToken(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  PCD_DB_IMAGE *Db = GetPcdDatabase();
  if (Db == nullptr) {
    return 0;
  }
  // The GUID is turned into its table index once, so the map can then be searched by comparing
  // small numbers.
  INTN GuidIndex = PcdGuidTableIndex(Db, Guid);
  CONST EFI_GUID *MatchGuid = GuidIndex < 0 ? nullptr : PcdGuidTable(Db) + GuidIndex;
  // clang-format off
  ASSERT(MatchGuid != ((void *) 0));
  // clang-format on
  if (MatchGuid == nullptr) {
    return 0;
  }
  CONST PCD_EX_MAP_ENTRY *ExMap = PcdExMap(Db);
  for (UINTN Index = 0; Index < Db->ExTokenCount; Index++) {
    // Both parts must match, since the same Ex number may appear under several GUIDs.
    if (ExMap[Index].ExTokenNumber == ExTokenNumber &&
        ExMap[Index].ExGuidIndex == UINTN(GuidIndex)) {
      return ExMap[Index].TokenNumber;
    }
  }
  return 0;
}

// Calls the functions in the token's row in slot order and ignores what they do with the data.
// Callers validate the set first, so no callback hears of a set that is then refused for its size
// or kind.
VOID InvokeSetCallbacks(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINTN TokenNumber, VOID *Data,
                        UINTN Size) {
  PCD_DB_IMAGE *Db = GetPcdDatabase();
  // A bad number is reported only for a plain token. For an Ex token the same limits are tested
  // without an assertion.
  if (Db == nullptr || (Guid == nullptr && !TokenInRange(Db, TokenNumber)) || TokenNumber == 0 ||
      TokenNumber > Db->LocalTokenCount) {
    return;
  }
  UINT8 *Row = CallbackRow(TokenNumber);
  if (Row == nullptr) {
    return;
  }
  for (UINTN Slot = 0; Slot < PCD_CALLBACK_SLOTS; Slot++) {
    // Slots are 8 bytes wide whatever the pointer size, so the value is narrowed through UINTN.
    // They are read as bytes because the row need not be aligned.
    auto Callback = (PCD_PROTOCOL_CALLBACK)(UINTN)UnalignedRead64(Row + Slot * sizeof(UINT64));
    // An empty slot is skipped and does not end the loop, as a cancelled callback leaves a gap in
    // front of later ones.
    if (Callback != nullptr) {
      // Data is the pointer that StoreValue copies from later, so whatever a callback writes
      // through it is what gets stored.
      Callback(Guid, Guid == nullptr ? TokenNumber : ExTokenNumber, Data, Size);
    }
  }
}

namespace {

// Whether a set of the token with *Size bytes can go through; the size is corrected as a set
// would correct it. Nothing changes and no callback runs for a set that cannot.
[[nodiscard]] EFI_STATUS ValidateSet(PCD_DB_IMAGE *Db, UINTN TokenNumber, UINTN *Size,
                                     BOOLEAN PtrType) {
  UINT32 Word = LocalTokenOf(Db, TokenNumber);
  if (PtrType) {
    // A set by pointer is for buffer tokens only; a fixed-size token has no size pair to look up
    // below.
    if (PcdDatumSize(Word) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    UINT16 MaxSize = PcdSizePairOf(Db, TokenNumber - 1)->MaxSize;
    // With a maximum of 16 and *Size 20, the caller gets the error and 16 in *Size, and can try
    // again with less.
    if (*Size > MaxSize) {
      *Size = MaxSize;
      return EFI_INVALID_PARAMETER;
    }
  } else if (*Size != PeiPcdGetSize(TokenNumber)) {
    return EFI_INVALID_PARAMETER;
  }
  switch (PcdStorageKind(Word)) {
    case PCD_TYPE_VPD:
    case PCD_TYPE_HII:
    case PCD_TYPE_HII | PCD_TYPE_STRING:
      // These tokens cannot be set in PEI.
      ASSERT_FALSE();
      return EFI_INVALID_PARAMETER;
    case PCD_TYPE_STRING:
      // No width test is needed: the size already fits the maximum or equals the current size.
      return EFI_SUCCESS;
    case PCD_TYPE_DATA:
      if (!PtrType && *Size != 1 && *Size != 2 && *Size != 4 && *Size != 8) {
        ASSERT_FALSE();
        return EFI_NOT_FOUND;
      }
      return EFI_SUCCESS;
    default:
      ASSERT_FALSE();
      return EFI_NOT_FOUND;
  }
}

// Stores a validated set.
[[nodiscard]] EFI_STATUS StoreValue(PCD_DB_IMAGE *Db, UINTN TokenNumber, CONST VOID *Data,
                                    UINTN Size, BOOLEAN PtrType) {
  UINT32 Word = LocalTokenOf(Db, TokenNumber);
  auto *Storage = (UINT8 *)Db + PcdStorageOffset(Word);
  // A fixed-size token has no pair, so the current size is recorded only for buffers. The cast to
  // UINT16 loses nothing after ValidateSet, which held Size to a value no larger than the pair's
  // 16-bit sizes.
  if (PtrType || PcdDatumSize(Word) == 0) {
    PcdSizePairOf(Db, TokenNumber - 1)->CurrentSize = UINT16(Size);
  }
  // A string token is overwritten in place in the string table. Its offset word stays as it is, so
  // the room first given to it is all it has.
  UINT8 *Target = PcdStorageKind(Word) == PCD_TYPE_STRING
                      ? PcdStringTable(Db) + UnalignedRead32(Storage)
                      : Storage;
  CopyMem(Target, Data, Size);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS PeiPcdSetWorker(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN PtrType) {
  PCD_DB_IMAGE *Db = GetPcdDatabase();
  if (Db == nullptr || !TokenInRange(Db, TokenNumber)) {
    return EFI_INVALID_PARAMETER;
  }
  // Comes before the callbacks, which have no way to learn afterwards that a set they were told of
  // did not happen.
  EFI_STATUS Status = ValidateSet(Db, TokenNumber, Size, PtrType);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Callbacks of a plain token see the new data before it is stored (Ex tokens had theirs).
  if (TokenNumber <= PlainTokenCount(Db)) {
    // The null GUID makes the callbacks receive the local token number.
    InvokeSetCallbacks(nullptr, 0, TokenNumber, Data, *Size);
  }
  // Skips callbacks when an Ex token is set by its local number; only PeiPcdExSetWorker, which
  // knows its GUID and Ex number, runs them.
  return StoreValue(Db, TokenNumber, Data, *Size, PtrType);
}

EFI_STATUS PeiPcdExSetWorker(UINTN ExTokenNumber, CONST EFI_GUID *Guid, VOID *Data, UINTN *Size,
                             BOOLEAN PtrType) {
  PCD_DB_IMAGE *Db = GetPcdDatabase();
  UINTN TokenNumber = GetLocalTokenNumberFromExToken(Guid, ExTokenNumber);
  if (Db == nullptr || TokenNumber == 0) {
    return EFI_NOT_FOUND;
  }
  if (!TokenInRange(Db, TokenNumber)) {
    return EFI_INVALID_PARAMETER;
  }
  // Validated here as well as in PeiPcdSetWorker, because this function runs the callbacks before
  // it hands over.
  EFI_STATUS Status = ValidateSet(Db, TokenNumber, Size, PtrType);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  InvokeSetCallbacks(Guid, ExTokenNumber, TokenNumber, Data, *Size);
  // Checks once more and then stores. An Ex token's local number lies above the plain ones, so its
  // callbacks do not run a second time.
  return PeiPcdSetWorker(TokenNumber, Data, Size, PtrType);
}

EFI_STATUS PeiRegisterCallbackWorker(UINTN ExTokenNumber, CONST EFI_GUID *Guid,
                                     PCD_PROTOCOL_CALLBACK CallBackFunction, BOOLEAN Register) {
  PCD_DB_IMAGE *Db = GetPcdDatabase();
  if (Db == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN TokenNumber = ExTokenNumber;
  if (Guid != nullptr) {
    TokenNumber = GetLocalTokenNumberFromExToken(Guid, ExTokenNumber);
    if (TokenNumber == 0) {
      return EFI_NOT_FOUND;
    }
    if (!TokenInRange(Db, TokenNumber)) {
      return EFI_INVALID_PARAMETER;
    }
  } else {
    // Without a GUID only plain tokens are accepted; an Ex token's local number is refused, so its
    // callbacks are registered under its GUID.
    BOOLEAN Plain = TokenNumber >= 1 && TokenNumber <= PlainTokenCount(Db);
    ASSERT_SPELLED(Plain, "TokenNumber + 1 < (PeiNexTokenNumber + 1)");
    if (!Plain) {
      return EFI_INVALID_PARAMETER;
    }
  }
  UINT32 LocalTokenNumber = LocalTokenOf(Db, TokenNumber);
  ASSERT((LocalTokenNumber & (0x8U << 28)) == 0);
  ASSERT((LocalTokenNumber & (0x4U << 28)) == 0);
  // Refuses tokens with bit 31 or bit 30 set in the token word, also where the two assertions
  // above do not stop.
  if ((LocalTokenNumber & ((0x8U << 28) | (0x4U << 28))) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Row = CallbackRow(TokenNumber);
  if (Row == nullptr) {
    return EFI_NOT_FOUND;
  }
  // One search serves both jobs: registering looks for a free slot, which holds 0, and cancelling
  // for the function's address.
  UINT64 Wanted = Register ? 0 : (UINT64)(UINTN)CallBackFunction;
  for (UINTN Slot = 0; Slot < PCD_CALLBACK_SLOTS; Slot++) {
    // Stops at the first match. A function registered twice takes two slots, is called twice per
    // set and needs two cancels.
    if (UnalignedRead64(Row + Slot * sizeof(UINT64)) == Wanted) {
      UnalignedWrite64(Row + Slot * sizeof(UINT64), Register ? (UINT64)(UINTN)CallBackFunction : 0);
      return EFI_SUCCESS;
    }
  }
  // The two failures differ: the row is full, or the function was not registered on this token.
  return Register ? EFI_OUT_OF_RESOURCES : EFI_INVALID_PARAMETER;
}

EFI_PCD_TYPE GetPcdTypeOfToken(UINT32 LocalTokenNumber) {
  return PcdTypeOfTokenWord(LocalTokenNumber);
}

namespace {

// Gives PcdTokenName an allocator of the type it expects, so that shared code can take its memory
// from the PEI pool.
VOID *NameAllocate(UINTN Size) { return PeiAllocateZeroPool(Size); }

CHAR8 *TokenName(CONST PCD_DB_IMAGE *Db, UINTN TokenNumber, BOOLEAN SpaceOnly) {
  // A database without names is a normal case and gives NULL quietly. Testing it here leaves the
  // assertion below for a failed allocation alone.
  if (Db->PcdNameTableOffset == 0) {
    return nullptr;
  }
  CHAR8 *Name = PcdTokenName(Db, TokenNumber - 1, SpaceOnly, NameAllocate);
  // clang-format off
  ASSERT(Name != ((void *) 0));
  // clang-format on
  return Name;
}

}  // namespace

// The caller's structure is filled only on success. Type and size come from the token word and the
// size pairs, and the name is a new pool allocation.
EFI_STATUS GetPcdInfoWorker(CONST EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  // clang-format off
  ASSERT(PcdInfo != ((void *) 0));
  // clang-format on
  PCD_DB_IMAGE *Db = GetPcdDatabase();
  if (PcdInfo == nullptr || Db == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Guid != nullptr) {
    INTN GuidIndex = Db->ExTokenCount == 0 ? -1 : PcdGuidTableIndex(Db, Guid);
    if (GuidIndex < 0) {
      return EFI_NOT_FOUND;
    }
    CONST PCD_EX_MAP_ENTRY *ExMap = PcdExMap(Db);
    for (UINTN Index = 0; Index < Db->ExTokenCount; Index++) {
      if (ExMap[Index].ExGuidIndex != UINTN(GuidIndex)) {
        continue;
      }
      // Number 0 describes the space itself: type 8, size 0 and the space's name, taken from the
      // first map entry with this GUID. A GUID in the table that no map entry uses therefore gives
      // EFI_NOT_FOUND.
      if (TokenNumber == 0) {
        PcdInfo->PcdType = EFI_PCD_TYPE_8;
        PcdInfo->PcdSize = 0;
        PcdInfo->PcdName = TokenName(Db, ExMap[Index].TokenNumber, TRUE);
        return EFI_SUCCESS;
      }
      if (ExMap[Index].ExTokenNumber == TokenNumber) {
        // The map entry's local number is used from here on; the Ex number is no index into the
        // token table.
        PcdInfo->PcdType = GetPcdTypeOfToken(LocalTokenOf(Db, ExMap[Index].TokenNumber));
        PcdInfo->PcdSize = PeiPcdGetSize(ExMap[Index].TokenNumber);
        PcdInfo->PcdName = TokenName(Db, ExMap[Index].TokenNumber, FALSE);
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  // Ex tokens can't be described by their local number. Number 0 passes this test and is dealt
  // with next.
  if (TokenNumber > PlainTokenCount(Db)) {
    return EFI_NOT_FOUND;
  }
  if (TokenNumber == 0) {
    PcdInfo->PcdType = EFI_PCD_TYPE_8;
    PcdInfo->PcdSize = 0;
    // Tokens without a GUID have no space name to give, so the name is NULL.
    PcdInfo->PcdName = nullptr;
    return EFI_SUCCESS;
  }
  PcdInfo->PcdType = GetPcdTypeOfToken(LocalTokenOf(Db, TokenNumber));
  PcdInfo->PcdSize = PeiPcdGetSize(TokenNumber);
  PcdInfo->PcdName = TokenName(Db, TokenNumber, FALSE);
  return EFI_SUCCESS;
}

// Without a GUID the walk counts through the plain numbers: with 3 plain tokens, 0 leads to 1, 2
// and 3, then back to 0 with EFI_NOT_FOUND.
EFI_STATUS EFIAPI PeiDbGetNextToken(CONST EFI_GUID *Guid, UINTN *TokenNumber) {
  PCD_DB_IMAGE *Db = GetPcdDatabase();
  if (Db == nullptr || TokenNumber == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Guid == nullptr) {
    // A number that was never in range is left unchanged, unlike the end of the walk below, which
    // sets it to 0.
    if (*TokenNumber > PlainTokenCount(Db)) {
      return EFI_NOT_FOUND;
    }
    *TokenNumber += 1;
    if (*TokenNumber > PlainTokenCount(Db)) {
      *TokenNumber = 0;
      return EFI_NOT_FOUND;
    }
    return EFI_SUCCESS;
  }
  if (Db->ExTokenCount == 0) {
    return EFI_NOT_FOUND;
  }
  return PcdNextExTokenOfSpace(Db, Guid, TokenNumber);
}

EFI_STATUS EFIAPI PeiDbGetNextTokenSpace(CONST EFI_GUID **Guid) {
  // clang-format off
  ASSERT(Guid != ((void *) 0));
  // clang-format on
  PCD_DB_IMAGE *Db = GetPcdDatabase();
  if (Guid == nullptr || Db == nullptr || Db->ExTokenCount == 0) {
    return EFI_NOT_FOUND;
  }
  CONST PCD_EX_MAP_ENTRY *ExMap = PcdExMap(Db);
  CONST EFI_GUID *Table = PcdGuidTable(Db);
  // The walk starts with the GUID of the first map entry, so spaces come in the order the map
  // first names them, not in GUID table order.
  if (*Guid == nullptr) {
    *Guid = Table + ExMap[0].ExGuidIndex;
    return EFI_SUCCESS;
  }
  // The GUID is compared by content, so the caller may pass its own copy and not just the pointer
  // returned last time.
  INTN GuidIndex = PcdGuidTableIndex(Db, *Guid);
  if (GuidIndex < 0) {
    return EFI_NOT_FOUND;
  }
  UINTN First = 0;
  // Goes to the first entry of the current space, because new spaces are counted by their first
  // appearance.
  while (First < Db->ExTokenCount && ExMap[First].ExGuidIndex != UINTN(GuidIndex)) {
    First++;
  }
  if (First == Db->ExTokenCount) {
    return EFI_NOT_FOUND;
  }
  // Looks for the next GUID index that has not occurred earlier in the map. With indexes 0, 1, 0,
  // 2 and the walk at 1, the third entry is skipped, as 0 came before, and 2 is next. This holds
  // also when a space's entries are scattered.
  for (UINTN Index = First + 1; Index < Db->ExTokenCount; Index++) {
    BOOLEAN Seen = ExMap[Index].ExGuidIndex == UINTN(GuidIndex);
    for (UINTN Earlier = 0; !Seen && Earlier < Index; Earlier++) {
      Seen = ExMap[Earlier].ExGuidIndex == ExMap[Index].ExGuidIndex;
    }
    if (!Seen) {
      *Guid = Table + ExMap[Index].ExGuidIndex;
      return EFI_SUCCESS;
    }
  }
  *Guid = nullptr;
  // Returned with *Guid NULL, so another call would begin the walk again.
  return EFI_NOT_FOUND;
}
