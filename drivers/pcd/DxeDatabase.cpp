// ConfigDatabaseDriver's entry and workers: the joined databases, token numbers, sizes, reads
// and writes, values kept in variables, set callbacks, SKU selection and variable locking.
#include "drivers/pcd/ConfigDatabaseDriver.h"

#include "Guid/PcdDataBaseHob.h"
#include "Pi/Hob.h"
#include "Protocol/FirmwareVolume2.h"
#include "Protocol/LoadedImage.h"
#include "Uefi/RuntimeServices.h"
#include "pei/pcd/DatabaseImage.h"
#include "support/base/debug/AssertFalse.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/base/memory/Unaligned.h"
#include "support/base/string/String.h"
#include "support/uefi/HobList.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolArrivalEvent.h"
#include "support/uefi/TplLock.h"
#include "support/uefi/UefiGlobals.h"

// Serves configuration tokens from two database images as one range of numbers: 1 to Pei lie in
// the PEI image, the rest up to Total in the DXE image, and DatabaseOfToken makes that split for
// the workers. The entry loads and checks both images, applies the deltas of an already chosen SKU
// and builds the per-token tables before it installs the protocols that rely on them. A read finds
// the token's word and branches on its storage kind. A write is validated first, then announced to
// callbacks, then stored under mConfigDbLock. Variable-backed tokens go through the runtime
// variable services both ways.
constinit PCD_DATABASE mPcdDatabase = {};
constinit PCD_TOKEN_COUNTS mPcdTokenCounts = {};

namespace {

constinit PCD_TOKEN_COUNTS &mCounts = mPcdTokenCounts;
// The raw section exactly as read from the firmware volume. It is kept after the working copy is
// made, because ApplySkuDeltas reads the delta records that lie behind the base image.
constinit UINT8 *mDxeSectionImage = nullptr;
constinit UINTN mDxeSectionSize = 0;
// The payload of the second database HOB, with the PEI delta records. Null when there is no such
// HOB; ApplySkuDeltas then leaves the PEI side alone.
constinit UINT8 *mPeiAllSkuImage = nullptr;
constinit UINTN mPeiAllSkuSize = 0;
// The full sizes of the two databases in memory, given to the delta code as the size of the image
// it changes.
constinit UINTN mPeiWorkingSize = 0;
constinit UINTN mDxeWorkingSize = 0;
// An array of list heads, one per token, indexed by token number - 1 like mVariableValues.
constinit LIST_LINK *mCallbackFnTable = nullptr;
constinit TPL_LOCK mConfigDbLock = TplLockInit(TPL_NOTIFY);
// Zero until the last step of the entry; reading a VPD token asserts that it has been set.
constinit UINT64 mVpdBaseAddress = 0;
// The values of variable-backed tokens as last read, one pool buffer per token (by token
// number - 1): their defaults stay in the database as built.
constinit UINT8 **mVariableValues = nullptr;
constinit VOID *mVariableLockRegistration = nullptr;

// Rounds up to a multiple of 8: 13 becomes 20 and is masked to 16, while 16 becomes 23 and stays
// 16.
constexpr UINTN Align8(UINTN Value) { return (Value + 7) & ~UINTN(7); }
constexpr UINT32 kVariableAttributesNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

BOOLEAN IsVariableKind(UINT32 Word) { return PcdIsHii(Word); }

// A token number that is no token: 0 or above the total.
BOOLEAN TokenInRange(UINTN TokenNumber) {
  // With a Total of 10, both 0 and 11 are refused. The result is returned even after the assert
  // report, so callers must still test it.
  BOOLEAN InRange = TokenNumber != 0 && TokenNumber <= mCounts.Total;
  if (!InRange) {
    ReportAssertFailure(__FILE__, __LINE__, "TokenNumber + 1 < mPcdTotalTokenCount + 1");
  }
  return InRange;
}

// A variable-backed token's description, gathered from the database. Head is a copy, but the
// pointers lead into the database image: nothing here is owned or freed.
struct VariableView {
  CONST CHAR16 *Name;
  CONST EFI_GUID *Guid;
  PCD_VARIABLE_HEAD Head;
  CONST UINT8 *Default;  // the default as built
};

VariableView ViewOfVariable(PCD_DB_IMAGE *Db, UINT32 Word) {
  VariableView View;
  auto *Base = (UINT8 *)Db;
  CopyMem(&View.Head, Base + PcdStorageOffset(Word), sizeof(View.Head));
  View.Name = (CONST CHAR16 *)(PcdStringTable(Db) + View.Head.StringIndex);
  View.Guid = PcdGuidTable(Db) + View.Head.GuidTableIndex;
  // A string default takes one more step: DefaultValueOffset leads to a 32-bit offset into the
  // string table. For the plain variable kind the value's bytes lie at DefaultValueOffset itself.
  View.Default = PcdStorageKind(Word) == (PCD_TYPE_HII | PCD_TYPE_STRING)
                     ? PcdStringTable(Db) + UnalignedRead32(Base + View.Head.DefaultValueOffset)
                     : Base + View.Head.DefaultValueOffset;
  return View;
}

// The most bytes the token can ever hold. A datum size of 0 marks a buffer token, whose limit is
// in its size pair; using MaxSize rather than the current size means a value buffer never has to
// grow.
UINTN TokenRoom(PCD_DB_IMAGE *Db, UINTN TableIndex) {
  UINT32 Word = PcdTokenWord(Db, TableIndex);
  return PcdDatumSize(Word) != 0 ? PcdDatumSize(Word) : PcdSizePairOf(Db, TableIndex)->MaxSize;
}

// The variable's data from pool (freed by the caller) and its size; FALSE when it is absent.
// The variable is outside input: it is read into a buffer of the size first reported, and a
// variable that no longer fits, or any failure of the service, counts as absent.
BOOLEAN ReadVariable(CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINT8 **Data, UINTN *DataSize,
                     UINT32 *Attributes) {
  UINTN Size = 0;
  // Asks for the size only: with no buffer and size 0, a variable that holds data answers
  // EFI_BUFFER_TOO_SMALL and fills in Size.
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)Guid, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL || Size == 0) {
    return FALSE;
  }
  auto *Buffer = (UINT8 *)AllocatePool(Size);
  // clang-format off
  ASSERT(Buffer != ((void *) 0));
  // clang-format on
  if (Buffer == nullptr) {
    return FALSE;
  }
  UINTN ReadSize = Size;
  Status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)Guid, Attributes, &ReadSize, Buffer);
  // The caller uses the returned size as the length of the buffer, so a size beyond the allocation
  // must not get out.
  if (EFI_ERROR(Status) || ReadSize > Size) {
    FreePool(Buffer);
    return FALSE;
  }
  *Data = Buffer;
  *DataSize = ReadSize;
  return TRUE;
}

// Refreshes the token's buffer from its variable and returns it; TokenValueAddress calls this with
// the lock held. The buffer is allocated on the first read and then reused, so a pointer from an
// earlier get shows the newer value after the next one.
VOID *VariableTokenValue(PCD_DB_IMAGE *Db, UINTN TokenNumber, UINTN TableIndex, UINT32 Word,
                         UINTN GetSize) {
  VariableView View = ViewOfVariable(Db, Word);
  UINTN Room = TokenRoom(Db, TableIndex);
  UINT8 *&Value = mVariableValues[TokenNumber - 1];
  if (Value == nullptr) {
    Value = (UINT8 *)AllocatePool(Room);
    // clang-format off
    ASSERT(Value != ((void *) 0));
    // clang-format on
    if (Value == nullptr) {
      // Without memory the caller still gets a value, the built default, though not what the
      // variable holds.
      return (VOID *)View.Default;
    }
  }
  // The default is laid down again on every read. Otherwise bytes that the variable does not
  // cover, or all of them once it has been deleted, would keep the values of the previous read.
  CopyMem(Value, View.Default, Room);
  UINT8 *Data = nullptr;
  UINTN DataSize = 0;
  if (ReadVariable(View.Name, View.Guid, &Data, &DataSize, nullptr)) {
    PcdOverlayVariableValue(Value, Room, Data, DataSize, View.Head.Offset, GetSize);
    FreePool(Data);
  }
  return Value;
}

// Writes Size bytes of Data at the token's place in its variable.
[[nodiscard]] EFI_STATUS WriteVariableValue(CONST VariableView &View, CONST VOID *Data,
                                            UINTN Size) {
  UINTN ExistingSize = 0;
  // The size query decides between changing an existing variable and creating one. Either way the
  // whole variable is rewritten, since tokens may share it at different offsets.
  EFI_STATUS Status =
      gRT->GetVariable((CHAR16 *)View.Name, (EFI_GUID *)View.Guid, nullptr, &ExistingSize, nullptr);
  UINTN End = UINTN(View.Head.Offset) + Size;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // The variable may grow but never shrinks. With offset 8 and 4 bytes of data, End is 12: an
    // existing size of 10 becomes 12, while one of 16 stays 16 and keeps its last 4 bytes.
    UINTN NewSize = ExistingSize > End ? ExistingSize : End;
    // Zeroed, so that a gap between the old end and the token's offset is written as zeros.
    auto *Buffer = (UINT8 *)AllocateZeroedPool(NewSize);
    // clang-format off
    ASSERT(Buffer != ((void *) 0));
    // clang-format on
    if (Buffer == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    UINT32 Attributes = 0;
    UINTN ReadSize = ExistingSize;
    Status = gRT->GetVariable((CHAR16 *)View.Name, (EFI_GUID *)View.Guid, &Attributes, &ReadSize,
                              Buffer);
    // Without the old contents the other tokens' bytes would be lost, so nothing is written.
    if (EFI_ERROR(Status)) {
      FreePool(Buffer);
      return Status;
    }
    CopyMem(Buffer + View.Head.Offset, Data, Size);
    // Attributes of 0 in the database mean none are prescribed: an existing variable keeps its
    // own, and a new one further down gets kVariableAttributesNvBsRt.
    Status = gRT->SetVariable((CHAR16 *)View.Name, (EFI_GUID *)View.Guid,
                              View.Head.Attributes != 0 ? View.Head.Attributes : Attributes,
                              NewSize, Buffer);
    FreePool(Buffer);
    return Status;
  }
  // Only EFI_NOT_FOUND goes on to create the variable; another status is returned as it is.
  if (Status != EFI_NOT_FOUND) {
    return Status;
  }
  // A new variable starts with the defaults of every token that lives in it, or the neighbours
  // would read back as zeros. The first pass only measures, the second fills the buffer.
  UINTN NewSize = 0;
  BuildHiiVariableDefaults(View.Guid, View.Name, &NewSize, nullptr);
  // The defaults are measured with current sizes, and a buffer token may now be growing. At offset
  // 8 with a current size of 4 they need 12 bytes, but a write of 10 bytes ends at 18.
  if (NewSize < End) {
    NewSize = End;
  }
  auto *Buffer = (UINT8 *)AllocateZeroedPool(NewSize);
  // clang-format off
  ASSERT(Buffer != ((void *) 0));
  // clang-format on
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN DefaultsSize = 0;
  BuildHiiVariableDefaults(View.Guid, View.Name, &DefaultsSize, Buffer);
  // Must follow the defaults, which include this token's own and would overwrite the new data.
  CopyMem(Buffer + View.Head.Offset, Data, Size);
  Status =
      gRT->SetVariable((CHAR16 *)View.Name, (EFI_GUID *)View.Guid,
                       View.Head.Attributes != 0 ? View.Head.Attributes : kVariableAttributesNvBsRt,
                       NewSize, Buffer);
  FreePool(Buffer);
  return Status;
}

// Whether a write of *Size bytes to the token can go through (*Size corrected as the write
// would correct it). A write that cannot changes nothing and runs no callback.
[[nodiscard]] EFI_STATUS ValidateWrite(UINTN TokenNumber, UINTN *Size, BOOLEAN IsBuffer) {
  UINTN TableIndex = 0;
  PCD_DB_IMAGE *Db = DatabaseOfToken(TokenNumber, &TableIndex);
  UINT32 Word = PcdTokenWord(Db, TableIndex);
  if (IsBuffer) {
    // Buffer writes are for tokens with datum size 0; one of fixed size has no size pair to check
    // against.
    if (PcdDatumSize(Word) != 0) {
      ASSERT(PcdDatumSize(Word) == 0);
      return EFI_INVALID_PARAMETER;
    }
    UINTN MaxSize = PcdSizePairOf(Db, TableIndex)->MaxSize;
    // The caller learns the limit from *Size: 40 bytes for a token with a MaxSize of 32 fail and
    // leave 32 there.
    if (*Size > MaxSize) {
      *Size = MaxSize;
      return EFI_INVALID_PARAMETER;
    }
  } else if (*Size != PcdServiceGetSize(TokenNumber)) {
    // A typed write must match the size exactly: 4 bytes for a 2-byte token are refused, not cut.
    return EFI_INVALID_PARAMETER;
  }
  switch (PcdStorageKind(Word)) {
    case PCD_TYPE_VPD:
      // VPD values are read-only.
      ASSERT_FALSE();
      return EFI_INVALID_PARAMETER;
    case PCD_TYPE_STRING:
      return EFI_SUCCESS;
    case PCD_TYPE_HII:
    case PCD_TYPE_HII | PCD_TYPE_STRING: {
      // The variable service must answer the size query as a write will ask it.
      VariableView View = ViewOfVariable(Db, Word);
      UINTN ExistingSize = 0;
      EFI_STATUS Status = gRT->GetVariable((CHAR16 *)View.Name, (EFI_GUID *)View.Guid, nullptr,
                                           &ExistingSize, nullptr);
      // Too small means the variable exists and not found means it will be created; both can be
      // written. Another error is returned here, before callbacks hear of the write.
      return Status == EFI_BUFFER_TOO_SMALL || Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
    }
    case PCD_TYPE_DATA:
      if (!IsBuffer && *Size != 1 && *Size != 2 && *Size != 4 && *Size != 8) {
        ASSERT_FALSE();
        return EFI_NOT_FOUND;
      }
      return EFI_SUCCESS;
    default:
      ASSERT_FALSE();
      return EFI_NOT_FOUND;
  }
}

// Stores a validated write under the lock.
[[nodiscard]] EFI_STATUS StoreValue(UINTN TokenNumber, CONST VOID *Data, UINTN *Size,
                                    BOOLEAN IsBuffer) {
  // Held from the token lookup to the last copied byte. Each case leaves by break, so that the
  // release below is always reached.
  AcquireTplLock(&mConfigDbLock);
  UINTN TableIndex = 0;
  PCD_DB_IMAGE *Db = DatabaseOfToken(TokenNumber, &TableIndex);
  UINT32 Word = PcdTokenWord(Db, TableIndex);
  // What lies here depends on the kind: the value itself for data, an offset into the string table
  // for strings, a variable head for the variable kinds.
  auto *Storage = (UINT8 *)Db + PcdStorageOffset(Word);
  EFI_STATUS Status = EFI_SUCCESS;
  switch (PcdStorageKind(Word)) {
    case PCD_TYPE_STRING:
      // The size goes in first, so that a refused size leaves the old text untouched.
      if (!SetPtrCurrentSize(TokenNumber - 1, Size)) {
        Status = EFI_INVALID_PARAMETER;
        break;
      }
      CopyMem(PcdStringTable(Db) + UnalignedRead32(Storage), Data, *Size);
      break;
    case PCD_TYPE_HII:
    case PCD_TYPE_HII | PCD_TYPE_STRING:
      // The size of a buffer token is recorded once its variable holds the bytes.
      Status = WriteVariableValue(ViewOfVariable(Db, Word), Data, *Size);
      if (!EFI_ERROR(Status) && IsBuffer && !SetPtrCurrentSize(TokenNumber - 1, Size)) {
        Status = EFI_INVALID_PARAMETER;
      }
      break;
    default:
      // Only plain data gets here after ValidateWrite, which turns away VPD and unknown kinds. A
      // typed write has a fixed size and nothing to record.
      if (IsBuffer && !SetPtrCurrentSize(TokenNumber - 1, Size)) {
        Status = EFI_INVALID_PARAMETER;
        break;
      }
      CopyMem(Storage, Data, *Size);
      break;
  }
  ReleaseTplLock(&mConfigDbLock);
  return Status;
}

// In each database the plain tokens come first and those with an Ex number last. With Pei 10 and
// PeiPlain 7, Dxe 20 and DxePlain 15, the plain numbers are 1 to 7 and 11 to 25.
BOOLEAN IsPlainToken(UINTN TokenNumber) {
  return (TokenNumber >= 1 && TokenNumber <= mCounts.PeiPlain) ||
         (TokenNumber > mCounts.Pei && TokenNumber <= mCounts.Pei + mCounts.DxePlain);
}

// Follows the driver's image handle to the device it was loaded from, and from there to the
// firmware volume that holds the file.
[[nodiscard]] EFI_STATUS ReadDxeImage(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status =
      gBS->HandleProtocol(ImageHandle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (EFI_ERROR(Status) || Loaded == nullptr || Loaded->DeviceHandle == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = nullptr;
  Status = gBS->HandleProtocol(Loaded->DeviceHandle, (EFI_GUID *)&gEfiFirmwareVolume2ProtocolGuid,
                               (VOID **)&Volume);
  if (EFI_ERROR(Status) || Volume == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Null on entry makes ReadSection allocate the buffer from pool; it is kept in mDxeSectionImage.
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  Status = Volume->ReadSection(Volume, &gConfigDatabaseDriverFileGuid, EFI_SECTION_RAW, 0, &Buffer,
                               &Size, &Authentication);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mDxeSectionImage = (UINT8 *)Buffer;
  mDxeSectionSize = Size;
  return EFI_SUCCESS;
}

}  // namespace

// Expects a number from 1 to Total; 0 would wrap the index, so callers check first. With Pei 10,
// token 10 is PEI index 9 and token 11 is DXE index 0.
PCD_DB_IMAGE *DatabaseOfToken(UINTN TokenNumber, UINTN *TableIndex) {
  if (TokenNumber <= mCounts.Pei) {
    *TableIndex = TokenNumber - 1;
    return mPcdDatabase.PeiDb;
  }
  *TableIndex = TokenNumber - 1 - mCounts.Pei;
  return mPcdDatabase.DxeDb;
}

UINT32 ReadLocalToken(BOOLEAN IsPeiDb, UINTN TokenNumber) {
  PCD_DB_IMAGE *Db = IsPeiDb ? mPcdDatabase.PeiDb : mPcdDatabase.DxeDb;
  // TokenNumber is the joined number for the DXE side too, so the PEI tokens are taken off.
  UINTN Index = IsPeiDb ? TokenNumber - 1 : TokenNumber - 1 - mCounts.Pei;
  return UnalignedRead32(PcdTokenTable(Db) + Index);
}

// Searches the PEI map first, so a token present in both databases resolves to its PEI number.
// Returns 0 when there is no match, which TokenInRange then refuses.
UINTN EFIAPI ExTokenToLocalNumber(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  for (UINTN Pass = 0; Pass < 2; Pass++) {
    BOOLEAN Pei = Pass == 0;
    PCD_DB_IMAGE *Db = Pei ? mPcdDatabase.PeiDb : mPcdDatabase.DxeDb;
    // Without a HOB the PEI image is just a zeroed header with no tables to search.
    if (Pei && mCounts.Pei == 0) {
      continue;
    }
    INTN GuidIndex = PcdGuidTableIndex(Db, Guid);
    // A GUID missing from the PEI side is normal; it is asserted only here, in the last place left
    // to look.
    if (!Pei) {
      CONST EFI_GUID *MatchGuid = GuidIndex < 0 ? nullptr : PcdGuidTable(Db) + GuidIndex;
      // clang-format off
      ASSERT(MatchGuid != ((void *) 0));
      // clang-format on
    }
    if (GuidIndex < 0) {
      continue;
    }
    CONST PCD_EX_MAP_ENTRY *ExMap = PcdExMap(Db);
    for (UINTN Index = 0; Index < Db->ExTokenCount; Index++) {
      if (ExMap[Index].ExTokenNumber == ExTokenNumber &&
          ExMap[Index].ExGuidIndex == UINTN(GuidIndex)) {
        // The map's number is returned as it stands, and callers use it as a joined number.
        return ExMap[Index].TokenNumber;
      }
    }
  }
  ASSERT_FALSE();
  return 0;
}

UINTN GetPtrCurrentSize(UINTN LocalTokenNumberTableIdx, UINTN *MaxSize) {
  // The parameter counts from 0 while DatabaseOfToken takes token numbers, hence the added 1.
  UINTN TableIndex = 0;
  PCD_DB_IMAGE *Db = DatabaseOfToken(LocalTokenNumberTableIdx + 1, &TableIndex);
  UINT32 Word = PcdTokenWord(Db, TableIndex);
  ASSERT(PcdDatumSize(Word) == 0);
  PCD_SIZE_PAIR *Pair = PcdSizePairOf(Db, TableIndex);
  *MaxSize = Pair->MaxSize;
  // A VPD value cannot be set, so its size is reported as the maximum and not as a recorded
  // current size.
  return PcdStorageKind(Word) == PCD_TYPE_VPD ? Pair->MaxSize : Pair->CurrentSize;
}

BOOLEAN SetPtrCurrentSize(UINTN LocalTokenNumberTableIdx, UINTN *CurrentSize) {
  UINTN TableIndex = 0;
  PCD_DB_IMAGE *Db = DatabaseOfToken(LocalTokenNumberTableIdx + 1, &TableIndex);
  UINT32 Word = PcdTokenWord(Db, TableIndex);
  ASSERT(PcdDatumSize(Word) == 0);
  if (PcdStorageKind(Word) == PCD_TYPE_VPD) {
    ASSERT_FALSE();
    return FALSE;
  }
  PCD_SIZE_PAIR *Pair = PcdSizePairOf(Db, TableIndex);
  // As in ValidateWrite, a size that is too large is replaced by the limit and the call fails,
  // with the recorded size unchanged.
  if (*CurrentSize > Pair->MaxSize) {
    *CurrentSize = Pair->MaxSize;
    return FALSE;
  }
  Pair->CurrentSize = UINT16(*CurrentSize);
  return TRUE;
}

// The fixed size, or the current size of a buffer token, which changes with each successful set. A
// number out of range gives 0.
UINTN PcdServiceGetSize(UINTN TokenNumber) {
  if (!TokenInRange(TokenNumber)) {
    return 0;
  }
  UINTN TableIndex = 0;
  PCD_DB_IMAGE *Db = DatabaseOfToken(TokenNumber, &TableIndex);
  UINT32 Word = PcdTokenWord(Db, TableIndex);
  if (PcdDatumSize(Word) != 0) {
    return PcdDatumSize(Word);
  }
  UINTN MaxSize = 0;
  return GetPtrCurrentSize(TokenNumber - 1, &MaxSize);
}

// Returns the place where the value lies, not a copy. The address is null for a bad number, a
// wrong size or an unknown kind.
VOID *EFIAPI TokenValueAddress(UINTN TokenNumber, UINTN GetSize) {
  if (!TokenInRange(TokenNumber)) {
    return nullptr;
  }
  UINTN TableIndex = 0;
  PCD_DB_IMAGE *Db = DatabaseOfToken(TokenNumber, &TableIndex);
  UINT32 Word = PcdTokenWord(Db, TableIndex);
  // A GetSize of 0 skips the check, for callers that do not know the size; otherwise it must equal
  // the token's size exactly.
  BOOLEAN SizeMatches =
      GetSize == 0 ||
      GetSize == (PcdDatumSize(Word) != 0 ? PcdDatumSize(Word) : PcdServiceGetSize(TokenNumber));
  ASSERT(SizeMatches);
  if (!SizeMatches) {
    return nullptr;
  }
  auto *Storage = (UINT8 *)Db + PcdStorageOffset(Word);
  switch (PcdStorageKind(Word)) {
    case PCD_TYPE_DATA:
      return Storage;
    case PCD_TYPE_STRING:
      return PcdStringTable(Db) + UnalignedRead32(Storage);
    case PCD_TYPE_VPD:
      ASSERT(mVpdBaseAddress != 0);
      // The database holds only the offset of a VPD value; the value itself lies outside the
      // image, counted from the base address.
      return (VOID *)(UINTN)(mVpdBaseAddress + UnalignedRead32(Storage));
    case PCD_TYPE_HII:
    case PCD_TYPE_HII | PCD_TYPE_STRING: {
      // Only the refresh of a variable-backed value changes the database: the other kinds give
      // an address that the caller reads after any lock would be released anyway.
      AcquireTplLock(&mConfigDbLock);
      VOID *Address = VariableTokenValue(Db, TokenNumber, TableIndex, Word, GetSize);
      ReleaseTplLock(&mConfigDbLock);
      return Address;
    }
    default:
      ASSERT_FALSE();
      return nullptr;
  }
}

VOID *EFIAPI ExTokenValueAddress(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINTN GetSize) {
  // A failed lookup gives token 0, which TokenValueAddress answers with null.
  return TokenValueAddress(ExTokenToLocalNumber(Guid, ExTokenNumber), GetSize);
}

[[nodiscard]] EFI_STATUS SetTokenValue(UINTN TokenNumber, VOID *Data, UINTN *Size,
                                       BOOLEAN IsBuffer) {
  if (!TokenInRange(TokenNumber)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = ValidateWrite(TokenNumber, Size, IsBuffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A token that has an Ex number but is set through its local number is stored without running
  // callbacks; SetExTokenValue runs them for it.
  if (IsPlainToken(TokenNumber)) {
    // Callbacks run before the store and outside the lock, so a callback that reads the token
    // still finds the old value. They receive the same Data buffer that StoreValue copies from
    // afterwards.
    RunTokenSetCallbacks(0, nullptr, TokenNumber, Data, *Size);
  }
  return StoreValue(TokenNumber, Data, Size, IsBuffer);
}

[[nodiscard]] EFI_STATUS SetExTokenValue(UINTN ExTokenNumber, CONST EFI_GUID *Guid, VOID *Data,
                                         UINTN *Size, BOOLEAN IsBuffer) {
  UINTN TokenNumber = ExTokenToLocalNumber(Guid, ExTokenNumber);
  if (!TokenInRange(TokenNumber)) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = ValidateWrite(TokenNumber, Size, IsBuffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // No test for plain tokens here: callbacks run on each validated set and receive the GUID and
  // the Ex number.
  RunTokenSetCallbacks(ExTokenNumber, Guid, TokenNumber, Data, *Size);
  return StoreValue(TokenNumber, Data, Size, IsBuffer);
}

VOID BuildHiiVariableDefaults(CONST EFI_GUID *VariableGuid, CONST CHAR16 *VariableName,
                              UINTN *VariableSize, VOID *VariableData) {
  *VariableSize = 0;
  // Scans the whole joined range, since tokens of both databases may share a variable. Called with
  // null data it only measures; a buffer passed in must hold the size so found.
  for (UINTN Token = 1; Token <= mCounts.Total; Token++) {
    UINTN TableIndex = 0;
    PCD_DB_IMAGE *Db = DatabaseOfToken(Token, &TableIndex);
    UINT32 Word = PcdTokenWord(Db, TableIndex);
    if (!IsVariableKind(Word)) {
      continue;
    }
    VariableView View = ViewOfVariable(Db, Word);
    if (!CompareGuid(View.Guid, VariableGuid) || StrCompare(View.Name, VariableName) != 0) {
      continue;
    }
    UINTN Size = PcdServiceGetSize(Token);
    UINTN End = UINTN(View.Head.Offset) + Size;
    // The size is the furthest end of any token: 4 bytes at offset 0 and 2 bytes at offset 8 give
    // 10. Bytes 4 to 7 belong to no token then and are left as the caller set them.
    if (*VariableSize < End) {
      *VariableSize = End;
    }
    if (VariableData != nullptr) {
      CopyMem((UINT8 *)VariableData + View.Head.Offset, View.Default, Size);
    }
  }
}

VOID RunTokenSetCallbacks(UINTN ExTokenNumber, CONST EFI_GUID *Guid, UINTN TokenNumber, VOID *Data,
                          UINTN Size) {
  if (TokenNumber == 0 || TokenNumber > mCounts.Total) {
    return;
  }
  LIST_LINK *Head = &mCallbackFnTable[TokenNumber - 1];
  for (LIST_LINK *Node = GetFirstNode(Head); !IsListHeadNode(Head, Node);
       Node = GetNodeAfter(Head, Node)) {
    // The cast relies on Link being the first member of PCD_CALLBACK_ENTRY.
    auto *Entry = (PCD_CALLBACK_ENTRY *)Node;
    // The callback sees the number in the caller's terms: the Ex number with a GUID, the local
    // number without.
    Entry->CallbackFn(Guid, Guid != nullptr ? ExTokenNumber : TokenNumber, Data, Size);
  }
}

[[nodiscard]] EFI_STATUS ApplySkuDeltas(UINT64 SkuId, BOOLEAN IsPeiDb) {
  // TRUE stands for both databases, not just the PEI one: the DXE deltas below are applied in
  // either case.
  if (IsPeiDb && mPeiAllSkuImage != nullptr) {
    PCD_DB_IMAGE *PeiDb = mPcdDatabase.PeiDb;
    // The delta records start at the next 8-byte boundary after the base image: a Length of 1001
    // puts them at 1008.
    UINTN Start = Align8(PeiDb->Length);
    // Tested before the pointers are formed: an image that ends before Start holds no records.
    if (Start > mPeiAllSkuSize ||
        !PcdApplySkuDeltaRecord(mPeiAllSkuImage + Start, mPeiAllSkuImage + mPeiAllSkuSize, SkuId,
                                (UINT8 *)PeiDb, mPeiWorkingSize)) {
      return EFI_NOT_FOUND;
    }
  }
  PCD_DB_IMAGE *DxeDb = mPcdDatabase.DxeDb;
  UINTN Start = Align8(DxeDb->Length);
  if (Start > mDxeSectionSize ||
      !PcdApplySkuDeltaRecord(mDxeSectionImage + Start, mDxeSectionImage + mDxeSectionSize, SkuId,
                              (UINT8 *)DxeDb, mDxeWorkingSize)) {
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

VOID EFIAPI DxePcdSetSku(UINTN SkuId) {
  PCD_DB_IMAGE *DxeDb = mPcdDatabase.DxeDb;
  DEBUG((DEBUG_LEVEL_INFO, "ConfigDatabaseDriver - SkuId 0x%lx is to be set.\n", (UINT64)SkuId));
  if (SkuId == DxeDb->SystemSkuId) {
    DEBUG((DEBUG_LEVEL_INFO, "ConfigDatabaseDriver - SkuId is same to current system Sku.\n"));
    return;
  }
  // Deltas are written over the working database in place, so a second SKU would land on the
  // values of the first. A nonzero id therefore blocks any further change.
  if (DxeDb->SystemSkuId != 0) {
    DEBUG((DEBUG_LEVEL_ERROR, "ConfigDatabaseDriver - The SKU Id could be changed only once."));
    DEBUG((
        DEBUG_LEVEL_ERROR,
        "ConfigDatabaseDriver - The SKU Id was set to 0x%lx already, it could not be set to 0x%lx any more.",
        DxeDb->SystemSkuId, (UINT64)SkuId));
    ASSERT_FALSE();
    return;
  }
  // The table is a 64-bit count followed by the ids: with a count of 2, they are words 1 and 2.
  CONST UINT64 *Skus = PcdSkuIdTable(DxeDb);
  UINT64 Count = UnalignedRead64(Skus);
  for (UINT64 Index = 0; Index < Count; Index++) {
    if (UnalignedRead64(Skus + 1 + Index) != SkuId) {
      continue;
    }
    DEBUG((DEBUG_LEVEL_INFO, "ConfigDatabaseDriver - SkuId is found in SkuId table.\n"));
    if (!EFI_ERROR(ApplySkuDeltas(SkuId, TRUE))) {
      // Recorded only after the deltas went in, because a nonzero id makes later calls refuse.
      DxeDb->SystemSkuId = SkuId;
      DEBUG((DEBUG_LEVEL_INFO, "ConfigDatabaseDriver - Set current SKU Id to 0x%lx.\n",
             (UINT64)SkuId));
      return;
    }
  }
  DEBUG((DEBUG_LEVEL_ERROR,
         "ConfigDatabaseDriver - Invalid input SkuId, the default SKU Id will be still used.\n"));
}

namespace {

// The token's callback list, the token resolved as the callback services name it; NULL when the
// token is none.
LIST_LINK *CallbackListOf(CONST EFI_GUID *Guid, UINTN TokenNumber) {
  // With a GUID the number is an Ex token number, without one a local number.
  UINTN Token = Guid != nullptr ? ExTokenToLocalNumber(Guid, TokenNumber) : TokenNumber;
  return TokenInRange(Token) ? &mCallbackFnTable[Token - 1] : nullptr;
}

// The first entry of the list that holds Function, or NULL.
PCD_CALLBACK_ENTRY *FindCallback(LIST_LINK *Head, PCD_PROTOCOL_CALLBACK Function) {
  for (LIST_LINK *Node = GetFirstNode(Head); !IsListHeadNode(Head, Node);
       Node = GetNodeAfter(Head, Node)) {
    if (((PCD_CALLBACK_ENTRY *)Node)->CallbackFn == Function) {
      return (PCD_CALLBACK_ENTRY *)Node;
    }
  }
  return nullptr;
}

}  // namespace

EFI_STATUS EFIAPI DxePcdCallbackOnSet(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                      PCD_PROTOCOL_CALLBACK CallBackFunction) {
  if (CallBackFunction == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Covers the search and the insertion together, so the same function cannot be entered twice
  // between them. TPL_NOTIFY is also the highest level at which pool may be allocated.
  AcquireTplLock(&mConfigDbLock);
  LIST_LINK *Head = CallbackListOf(Guid, TokenNumber);
  EFI_STATUS Status = Head == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS;
  // Registering a function again for the same token succeeds and adds nothing, so it runs once per
  // set.
  if (Head != nullptr && FindCallback(Head, CallBackFunction) == nullptr) {
    auto *Entry = (PCD_CALLBACK_ENTRY *)AllocatePool(sizeof(PCD_CALLBACK_ENTRY));
    ASSERT(Entry != nullptr);
    if (Entry == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      Entry->CallbackFn = CallBackFunction;
      // Added at the tail, so callbacks run in the order they were registered.
      InsertNodeAtTail(Head, &Entry->Link);
    }
  }
  ReleaseTplLock(&mConfigDbLock);
  return Status;
}

EFI_STATUS EFIAPI DxePcdCancelCallback(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                       PCD_PROTOCOL_CALLBACK CallBackFunction) {
  if (CallBackFunction == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  AcquireTplLock(&mConfigDbLock);
  LIST_LINK *Head = CallbackListOf(Guid, TokenNumber);
  PCD_CALLBACK_ENTRY *Entry = Head == nullptr ? nullptr : FindCallback(Head, CallBackFunction);
  if (Entry != nullptr) {
    RemoveListNode(&Entry->Link);
    FreePool(Entry);
  }
  ReleaseTplLock(&mConfigDbLock);
  // Entry has been freed by now and is only compared with null. An unknown token and a function
  // that was not registered give the same error.
  return Entry != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

VOID LockHiiTokenVariables(BOOLEAN IsPeiDb, VARIABLE_LOCK_PROTOCOL *VariableLock) {
  // With Pei 10 and Total 30 this covers 1 to 10 or 11 to 30; with no PEI tokens the first range
  // is empty.
  UINTN First = IsPeiDb ? 1 : mCounts.Pei + 1;
  UINTN Last = IsPeiDb ? mCounts.Pei : mCounts.Total;
  for (UINTN Token = First; Token <= Last; Token++) {
    UINTN TableIndex = 0;
    PCD_DB_IMAGE *Db = DatabaseOfToken(Token, &TableIndex);
    UINT32 Word = PcdTokenWord(Db, TableIndex);
    if (!IsVariableKind(Word)) {
      continue;
    }
    VariableView View = ViewOfVariable(Db, Word);
    if ((View.Head.Property & PCD_VARIABLE_PROPERTY_LOCK) != 0) {
      // The variable store decides: a refusal is its answer, not a fault of this driver.
      EFI_STATUS Status = VariableLock->RequestToLock(VariableLock, View.Name, View.Guid);
      if (EFI_ERROR(Status)) {
        DEBUG((DEBUG_LEVEL_ERROR, "%a: variable %s not locked: %r\n", "OnVariableLockInstalled",
               View.Name, Status));
      }
    }
  }
}

VOID EFIAPI OnVariableLockInstalled(EFI_EVENT Event, VOID *Context) {
  VARIABLE_LOCK_PROTOCOL *VariableLock = nullptr;
  // The notification can come before the protocol exists. Returning here leaves the event open, so
  // a later installation is still noticed.
  if (EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)&gVariableLockProtocolGuid, nullptr,
                                    (VOID **)&VariableLock)) ||
      VariableLock == nullptr) {
    return;
  }
  LockHiiTokenVariables(TRUE, VariableLock);
  LockHiiTokenVariables(FALSE, VariableLock);
  // Once asked, the variables stay locked: a later interface is not asked again.
  (VOID) gBS->CloseEvent(Event);
}

EFI_PCD_TYPE DatumTypeToPcdType(UINT32 LocalTokenNumber) {
  // The argument is the token's word from the token table, not a token number as its name says.
  return PcdTypeOfTokenWord(LocalTokenNumber);
}

IMAGE_ENTRY EFI_STATUS EFIAPI ConfigDatabaseDriverEntry(EFI_HANDLE ImageHandle,
                                                        EFI_SYSTEM_TABLE *SystemTable) {
  UefiImageInitialize(ImageHandle, SystemTable);
  VOID *Existing = nullptr;
  // A second copy of the service would split the tokens' state between two databases, so the entry
  // stops if one is installed.
  if (!EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)&gPcdServiceProtocolGuid, nullptr, &Existing))) {
    ReportAssertFailure(__FILE__, __LINE__, "&gPcdProtocolGuid already installed in database");
    return EFI_ALREADY_STARTED;
  }

  EFI_STATUS Status = ReadDxeImage(ImageHandle);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Length is checked against the section before it is used as a copy size. The full check has to
  // wait until the PEI token count is known.
  if (!PcdDatabaseHasSignature(mDxeSectionImage, mDxeSectionSize) ||
      ((PCD_DB_IMAGE *)mDxeSectionImage)->Length > mDxeSectionSize) {
    ASSERT_FALSE();
    return EFI_VOLUME_CORRUPTED;
  }
  auto *Image = (PCD_DB_IMAGE *)mDxeSectionImage;
  // The working copy has room for values that are not stored in the file: a Length of 4096 and 512
  // uninitialized bytes give 4608, of which the last 512 stay zero.
  mDxeWorkingSize = UINTN(Image->Length) + Image->UninitDataBaseSize;
  mPcdDatabase.DxeDb = (PCD_DB_IMAGE *)AllocateZeroedPool(mDxeWorkingSize);
  ASSERT(mPcdDatabase.DxeDb != nullptr);
  if (mPcdDatabase.DxeDb == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(mPcdDatabase.DxeDb, Image, Image->Length);

  // The PEI database is used in place, in its HOB; without one the PEI side holds no tokens.
  mPeiAllSkuImage = nullptr;
  mPeiAllSkuSize = 0;
  VOID *GuidHob = FindNextGuidHob(&gPcdDataBaseHobGuid, LocateHobList());
  if (GuidHob != nullptr) {
    mPcdDatabase.PeiDb = (PCD_DB_IMAGE *)((UINT8 *)GuidHob + sizeof(EFI_HOB_GUID_TYPE));
    // HobLength includes the HOB's own header, which is not part of the database.
    mPeiWorkingSize = ((EFI_HOB_GENERIC_HEADER *)GuidHob)->HobLength - sizeof(EFI_HOB_GUID_TYPE);
    if (!PcdDatabaseIsSound(mPcdDatabase.PeiDb, mPeiWorkingSize, 0)) {
      ASSERT_FALSE();
      return EFI_VOLUME_CORRUPTED;
    }
    // The search goes on behind the first HOB, or it would find the same one again.
    VOID *AllSkus = FindNextGuidHob(
        &gPcdDataBaseHobGuid, (UINT8 *)GuidHob + ((EFI_HOB_GENERIC_HEADER *)GuidHob)->HobLength);
    if (AllSkus != nullptr) {
      mPeiAllSkuImage = (UINT8 *)AllSkus + sizeof(EFI_HOB_GUID_TYPE);
      mPeiAllSkuSize = ((EFI_HOB_GENERIC_HEADER *)AllSkus)->HobLength - sizeof(EFI_HOB_GUID_TYPE);
    }
  } else {
    // A zeroed header stands in, so that code reading PeiDb's fields finds zeros instead of
    // following a null pointer.
    mPcdDatabase.PeiDb = (PCD_DB_IMAGE *)AllocateZeroedPool(sizeof(PCD_DB_IMAGE));
    ASSERT(mPcdDatabase.PeiDb != nullptr);
    if (mPcdDatabase.PeiDb == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    mPeiWorkingSize = 0;
  }
  mCounts.Pei = GuidHob != nullptr ? mPcdDatabase.PeiDb->LocalTokenCount : 0;
  if (!PcdDatabaseIsSound(mPcdDatabase.DxeDb, mDxeWorkingSize, mCounts.Pei)) {
    ASSERT_FALSE();
    return EFI_VOLUME_CORRUPTED;
  }
  // A SKU chosen during PEI is carried over: only the DXE deltas are applied, and the copied id
  // makes DxePcdSetSku refuse a different one.
  if (GuidHob != nullptr && mPcdDatabase.PeiDb->SystemSkuId != 0) {
    Status = ApplySkuDeltas(mPcdDatabase.PeiDb->SystemSkuId, FALSE);
    ASSERT_EFI_ERROR(Status);
    mPcdDatabase.DxeDb->SystemSkuId = mPcdDatabase.PeiDb->SystemSkuId;
  }

  mCounts.Dxe = mPcdDatabase.DxeDb->LocalTokenCount;
  mCounts.PeiPlain = mCounts.Pei - (GuidHob != nullptr ? mPcdDatabase.PeiDb->ExTokenCount : 0);
  mCounts.DxePlain = mCounts.Dxe - mPcdDatabase.DxeDb->ExTokenCount;
  mCounts.Total = mCounts.Pei + mCounts.Dxe;

  ResetTokenSpaceCache();
  // One element more than there are tokens, so that the allocation is never of size 0.
  mCallbackFnTable = (LIST_LINK *)AllocateZeroedPool(sizeof(LIST_LINK) * (mCounts.Total + 1));
  // clang-format off
  ASSERT(mCallbackFnTable != ((void *) 0));
  // clang-format on
  mVariableValues = (UINT8 **)AllocateZeroedPool(sizeof(UINT8 *) * (mCounts.Total + 1));
  ASSERT(mVariableValues != nullptr);
  if (mCallbackFnTable == nullptr || mVariableValues == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < mCounts.Total; Index++) {
    // Zeroed memory is not an empty list; each head must be set up before the first walk.
    InitListHead(&mCallbackFnTable[Index]);
  }

  // A null handle makes the first call create one. The second call reuses it, so all four
  // interfaces sit on the same handle.
  EFI_HANDLE Handle = nullptr;
  Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &gPcdServiceProtocolGuid, &mPcdInstance,
                                                  &gEfiPcdProtocolGuid, &mEfiPcdInstance, nullptr);
  ASSERT_EFI_ERROR(Status);
  Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &gGetPcdInfoServiceProtocolGuid,
                                                  &mGetPcdInfoInstance, &gEfiGetPcdInfoProtocolGuid,
                                                  &mEfiGetPcdInfoInstance, nullptr);
  ASSERT_EFI_ERROR(Status);

  (VOID) CreateProtocolArrivalEvent(&gVariableLockProtocolGuid, TPL_CALLBACK,
                                    OnVariableLockInstalled, nullptr, &mVariableLockRegistration);
  // The base address is itself a token, so it can be read only once the databases and counts
  // stand.
  mVpdBaseAddress = DxePcdGet64Ex(&gEfiVurmModulePkgTokenSpaceGuid, kPcdVpdBaseExToken);
  return Status;
}
