// ConfigDatabaseModule's entry: the live database and callback HOBs, the four PPIs, SKU
// selection, the all-SKU copy at the end of PEI and the variable-store HOB.
#include "pei/pcd/ConfigDatabaseModule.h"

#include "Guid/PcdDataBaseHob.h"
#include "Pi/BootMode.h"
#include "Pi/FirmwareFile.h"
#include "Ppi/EndOfPeiPhase.h"
#include "pei/lib/HobLib.h"
#include "pei/lib/PeiServicesLib.h"
#include "pei/lib/PeiServicesTablePointer.h"
#include "pei/pcd/DatabaseImage.h"
#include "support/base/debug/AssertFalse.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/base/memory/Unaligned.h"

namespace {

// The initialisers are positional, so their order must match the members of PCD_PPI. Two entries
// of the same signature could be swapped without a compile error.
constexpr PCD_PPI mPcdPpiInstance = {
    PeiDbSetSku,
    PeiDbGet8,
    PeiDbGet16,
    PeiDbGet32,
    PeiDbGet64,
    PeiDbGetPtr,
    PeiDbGetBool,
    PeiPcdGetSize,
    PeiDbGet8Ex,
    PeiDbGet16Ex,
    PeiDbGet32Ex,
    PeiDbGet64Ex,
    PeiDbGetPtrEx,
    PeiDbGetBoolEx,
    PeiDbGetSizeEx,
    PeiDbSet8,
    PeiDbSet16,
    PeiDbSet32,
    PeiDbSet64,
    PeiDbSetPtr,
    PeiDbSetBool,
    PeiDbSet8Ex,
    PeiDbSet16Ex,
    PeiDbSet32Ex,
    PeiDbSet64Ex,
    PeiDbSetPtrEx,
    PeiDbSetBoolEx,
    PeiDbCallbackOnSet,
    PeiDbCancelCallback,
    PeiDbGetNextToken,
    PeiDbGetNextTokenSpace,
};

// Offers only the forms that name a token space, apart from the SKU call. They are the same
// functions as in the table above, so both PPIs work on one database.
constexpr EFI_PEI_PCD_PPI mEfiPcdPpiInstance = {
    PeiDbSetSku,         PeiDbGet8Ex,       PeiDbGet16Ex,
    PeiDbGet32Ex,        PeiDbGet64Ex,      PeiDbGetPtrEx,
    PeiDbGetBoolEx,      PeiDbGetSizeEx,    PeiDbSet8Ex,
    PeiDbSet16Ex,        PeiDbSet32Ex,      PeiDbSet64Ex,
    PeiDbSetPtrEx,       PeiDbSetBoolEx,    PeiDbCallbackOnSet,
    PeiDbCancelCallback, PeiDbGetNextToken, PeiDbGetNextTokenSpace,
};

constexpr GET_PCD_INFO_SERVICE_PPI mGetPcdInfoInstance = {PeiDbGetInfo, PeiDbGetInfoEx,
                                                          PeiDbGetSku};
constexpr EFI_GET_PCD_INFO_PPI mEfiGetPcdInfoInstance = {PeiDbGetInfoEx, PeiDbGetSku};

// Only the last entry carries the terminate flag; an entry added after it would never be seen.
constexpr EFI_PEI_PPI_DESCRIPTOR mPpiList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID *)&gPcdPpiGuid, (VOID *)&mPcdPpiInstance},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     (EFI_GUID *)&gEfiPeiPcdPpiGuid, (VOID *)&mEfiPcdPpiInstance}};
constexpr EFI_PEI_PPI_DESCRIPTOR mPpiList2[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID *)&gGetPcdInfoServicePpiGuid,
     (VOID *)&mGetPcdInfoInstance},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     (EFI_GUID *)&gEfiGetPcdInfoPpiGuid, (VOID *)&mEfiGetPcdInfoInstance}};

// Has the foundation call PcdEndOfPeiNotify when the end-of-PEI signal PPI is installed.
constexpr EFI_PEI_NOTIFY_DESCRIPTOR mEndOfPeiSignalPpiNotifyList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     (EFI_GUID *)&gEfiEndOfPeiSignalPpiGuid, PcdEndOfPeiNotify}};

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
constexpr UINTN Align8(UINTN Value) { return (Value + 7) & ~UINTN(7); }

// The data size of the raw section whose data starts at Data.
UINTN RawSectionDataSize(CONST UINT8 *Data) {
  // In a plain section the four bytes before the data are a 24-bit size and the type. In an
  // extended one they are the 32-bit size, whose top byte then stands where Type is read.
  auto *Common = (CONST EFI_COMMON_SECTION_HEADER *)(Data - sizeof(EFI_COMMON_SECTION_HEADER));
  UINT32 Size = UnalignedRead24(Common->Size);
  if (Common->Type == EFI_SECTION_RAW && Size != 0xFFFFFF) {
    // The stored size includes the header, so 0x1004 means 0x1000 bytes of data. A size smaller
    // than the header gives 0 instead of wrapping.
    return Size >= 4 ? Size - 4 : 0;
  }
  UINT32 Extended = UnalignedRead32(Data - 4);
  return Extended >= 8 ? Extended - 8 : 0;
}

// The image in a raw section, when its signature, version and lengths hold.
CONST PCD_DB_IMAGE *ImageOfSection(CONST VOID *Data, UINTN *ImageSize) {
  UINTN Size = RawSectionDataSize((CONST UINT8 *)Data);
  if (!PcdDatabaseHasSignature(Data, Size)) {
    return nullptr;
  }
  auto *Image = (CONST PCD_DB_IMAGE *)Data;
  // The default part is a prefix of the all-SKU image, so the lengths must be ordered Length,
  // LengthForAllSkus, Size. Later code copies and walks by these lengths without comparing them to
  // the section again.
  if (Image->Length > Size || Image->LengthForAllSkus > Size ||
      Image->LengthForAllSkus < Image->Length) {
    return nullptr;
  }
  *ImageSize = Size;
  return Image;
}

// The file's first raw section that holds a database image (a volume builder may put empty
// raw sections before it to align other sections), else its last raw section, which the caller
// then refuses.
[[nodiscard]] EFI_STATUS FindDatabaseSection(EFI_PEI_FILE_HANDLE File, VOID **Data) {
  for (UINTN Instance = 0;; Instance++) {
    UINT32 Authentication = 0;
    VOID *Found = nullptr;
    EFI_STATUS Status =
        PeiServicesFfsFindSectionData3(EFI_SECTION_RAW, Instance, File, &Found, &Authentication);
    if (EFI_ERROR(Status)) {
      // Failure on the first instance means there is no raw section to return. On a later one the
      // search has merely run out, and Data still holds the last section found.
      return Instance == 0 ? Status : EFI_SUCCESS;
    }
    *Data = Found;
    if (PcdDatabaseHasSignature(Found, RawSectionDataSize((CONST UINT8 *)Found))) {
      return EFI_SUCCESS;
    }
  }
}

}  // namespace

// Walks the volumes in order and settles on the first that contains this module's file. If the
// image there is refused the result is nullptr, and no further volume is tried. ImageSize is
// written only on success.
CONST PCD_DB_IMAGE *FindOwnDatabaseImage(UINTN *ImageSize) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  for (UINTN Instance = 0;; Instance++) {
    EFI_PEI_FV_HANDLE Volume = nullptr;
    EFI_STATUS Status = (*PeiServices)->FfsFindNextVolume(PeiServices, Instance, &Volume);
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status)) {
      return nullptr;
    }
    EFI_PEI_FILE_HANDLE File = nullptr;
    if (!EFI_ERROR(
            (*PeiServices)->FfsFindFileByName(&gConfigDatabaseModuleFileGuid, Volume, &File))) {
      VOID *Data = nullptr;
      Status = FindDatabaseSection(File, &Data);
      ASSERT_EFI_ERROR(Status);
      return EFI_ERROR(Status) ? nullptr : ImageOfSection(Data, ImageSize);
    }
  }
}

// Builds the HOBs first and installs the PPIs after them, because the services work on the
// database HOB. A missing or refused image, or no room for the database or callback HOB, ends the
// entry before anything is installed.
IMAGE_ENTRY EFI_STATUS EFIAPI ConfigDatabaseModuleEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                        CONST EFI_PEI_SERVICES **PeiServices) {
  // clang-format off
  ASSERT(FileHandle != ((void *) 0));
  // clang-format on
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Section = nullptr;
  EFI_STATUS Status = FindDatabaseSection(FileHandle, &Section);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN ImageSize = 0;
  CONST PCD_DB_IMAGE *Image = ImageOfSection(Section, &ImageSize);
  if (Image == nullptr) {
    ASSERT_FALSE();
    return EFI_VOLUME_CORRUPTED;
  }

  // The live database: the image's default part and its zeroed data.
  UINTN WorkingSize = UINTN(Image->Length) + Image->UninitDataBaseSize;
  auto *Db = (PCD_DB_IMAGE *)PeiBuildGuidHob(&gPcdDataBaseHobGuid, WorkingSize);
  ASSERT(Db != nullptr);
  if (Db == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The HOB's data comes uninitialised. Clearing all of it before the copy leaves the
  // UninitDataBaseSize bytes behind the image at zero: with Length 0x1000 and 0x200 such bytes,
  // 0x1000 to 0x11FF.
  SetMem(Db, WorkingSize, 0);
  CopyMem(Db, Image, Image->Length);
  if (!PcdDatabaseIsSound(Db, WorkingSize, 0)) {
    ASSERT_FALSE();
    return EFI_VOLUME_CORRUPTED;
  }

  // The table has PCD_CALLBACK_SLOTS 8-byte entries for each local token. Its size comes from the
  // database copy, so it can be built only after the soundness check.
  VOID *Callbacks =
      PeiBuildGuidHob(&gConfigDatabaseModuleFileGuid,
                      UINTN(Db->LocalTokenCount) * PCD_CALLBACK_SLOTS * sizeof(UINT64));
  ASSERT(Callbacks != nullptr);
  if (Callbacks == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  SetMem(Callbacks, UINTN(Db->LocalTokenCount) * PCD_CALLBACK_SLOTS * sizeof(UINT64), 0);

  // Room for the values of variable-backed tokens, apart from their defaults.
  UINTN VariableValues = 0;
  for (UINTN Index = 0; Index < Db->LocalTokenCount; Index++) {
    UINT32 Word = UnalignedRead32(PcdTokenTable(Db) + Index);
    if (PcdIsHii(Word)) {
      // A datum size of 0 marks a token without a fixed size, for which the maximum from its size
      // pair is reserved. A 4-byte token and one with a maximum of 0x20 together need 0x24 bytes.
      VariableValues +=
          PcdDatumSize(Word) != 0 ? PcdDatumSize(Word) : PcdSizePairOf(Db, Index)->MaxSize;
    }
  }
  if (VariableValues != 0) {
    VOID *Values = PeiBuildGuidHob(&gConfigDatabaseVariableValuesGuid, VariableValues);
    ASSERT(Values != nullptr);
    if (Values != nullptr) {
      SetMem(Values, VariableValues, 0);
    }
  }

  Status = PeiServicesInstallPpi(mPpiList);
  ASSERT_EFI_ERROR(Status);
  Status = PeiServicesInstallPpi(mPpiList2);
  ASSERT_EFI_ERROR(Status);
  Status = PeiServicesNotifyPpi(mEndOfPeiSignalPpiNotifyList);
  ASSERT_EFI_ERROR(Status);
  // Registration needs the callback table built above. From here on, setting the default-store
  // token triggers the variable-store HOB.
  Status = PeiDbCallbackOnSet(&gEfiVurmModulePkgTokenSpaceGuid, kPcdDefaultStoreIdExToken,
                              BuildVarStoreHobCallback);
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;
}

// Moves the live database from SKU 0 to another one by patching it in place with that SKU's delta
// record. An unknown SKU, or one whose record cannot be applied, is logged and SystemSkuId stays
// as it was.
VOID EFIAPI PeiDbSetSku(UINTN SkuId) {
  PCD_DB_IMAGE *Db = GetPcdDatabase();
  if (Db == nullptr) {
    return;
  }
  DEBUG((DEBUG_LEVEL_INFO, "ConfigDatabaseModule - SkuId 0x%lx is to be set.\n", (UINT64)SkuId));
  if (SkuId == Db->SystemSkuId) {
    DEBUG((DEBUG_LEVEL_INFO, "ConfigDatabaseModule - SkuId is same to current system Sku.\n"));
    return;
  }
  // Asking again for the current SKU has already returned above, so this catches a second,
  // different choice.
  if (Db->SystemSkuId != 0) {
    DEBUG((DEBUG_LEVEL_ERROR, "ConfigDatabaseModule - The SKU Id could be changed only once."));
    DEBUG((
        DEBUG_LEVEL_ERROR,
        "ConfigDatabaseModule - The SKU Id was set to 0x%lx already, it could not be set to 0x%lx any more.",
        Db->SystemSkuId, (UINT64)SkuId));
    ASSERT_FALSE();
    return;
  }
  // The first 64-bit word is the count and the ids follow it: with a count of 2 they are words 1
  // and 2.
  CONST UINT64 *Skus = PcdSkuIdTable(Db);
  UINT64 Count = UnalignedRead64(Skus);
  for (UINT64 Index = 0; Index < Count; Index++) {
    if (UnalignedRead64(Skus + 1 + Index) != SkuId) {
      continue;
    }
    DEBUG((DEBUG_LEVEL_INFO, "ConfigDatabaseModule - SkuId is found in SkuId table.\n"));
    UINTN ImageSize = 0;
    // The live HOB received only the first Length bytes of the image. The delta records lie behind
    // those, so they have to be read from the firmware file again.
    CONST PCD_DB_IMAGE *Image = FindOwnDatabaseImage(&ImageSize);
    ASSERT(Image != nullptr);
    if (Image == nullptr) {
      return;
    }
    // The records start at the next 8-byte boundary: a Length of 0x1234 puts them at 0x1238.
    // Rounding can pass LengthForAllSkus when there are no records, hence the comparison with End
    // below.
    auto *Records = (CONST UINT8 *)Image + Align8(Image->Length);
    auto *End = (CONST UINT8 *)Image + Image->LengthForAllSkus;
    if (Records <= End && PcdApplySkuDeltaRecord(Records, End, SkuId, (UINT8 *)Db,
                                                 UINTN(Db->Length) + Db->UninitDataBaseSize)) {
      // The id is stored only after the record was applied, since a non-zero value blocks any
      // later change.
      Db->SystemSkuId = SkuId;
      DEBUG((DEBUG_LEVEL_INFO, "ConfigDatabaseModule - Set current SKU Id to 0x%lx.\n",
             (UINT64)SkuId));
      return;
    }
    break;
  }
  DEBUG((DEBUG_LEVEL_ERROR,
         "ConfigDatabaseModule - Invalid input SkuId, the default SKU Id will be still used.\n"));
}

EFI_STATUS EFIAPI PcdEndOfPeiNotify(EFI_PEI_SERVICES **PeiServices,
                                    EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi) {
  EFI_BOOT_MODE BootMode = 0;
  EFI_STATUS Status =
      (*PeiServices)->GetBootMode((CONST EFI_PEI_SERVICES **)PeiServices, &BootMode);
  ASSERT_EFI_ERROR(Status);
  PCD_DB_IMAGE *Db = GetPcdDatabase();
  // No copy is made on S3 resume or once a SKU is set; PeiDbSetSku would refuse a different one by
  // then.
  if (BootMode == BOOT_ON_S3_RESUME || Db == nullptr || Db->SystemSkuId != 0) {
    return EFI_SUCCESS;
  }
  UINTN ImageSize = 0;
  CONST PCD_DB_IMAGE *Image = FindOwnDatabaseImage(&ImageSize);
  ASSERT(Image != nullptr);
  if (Image != nullptr) {
    // This is a second HOB under the same GUID. It is taken from the firmware image, so it holds
    // the built-in values and not those set during PEI.
    VOID *AllSkus = PeiBuildGuidDataHob(&gPcdDataBaseHobGuid, Image, Image->LengthForAllSkus);
    ASSERT(AllSkus != nullptr);
  }
  return EFI_SUCCESS;
}

namespace {

// A section of the default-value buffer: its size, header size and the {SKU, default store}
// pairs it applies to.
struct DefaultSection {
  UINTN At;
  UINT32 DataSize;
  UINT32 HeaderSize;
};

// The section at At when its head and pairs lie inside Limit bytes of the buffer.
BOOLEAN ReadSection(CONST UINT8 *Buffer, UINTN At, UINTN Limit, DefaultSection *Section) {
  // Testing At first keeps the subtraction from wrapping.
  if (At > Limit || Limit - At < 8) {
    return FALSE;
  }
  Section->At = At;
  Section->DataSize = UnalignedRead32(Buffer + At);
  Section->HeaderSize = UnalignedRead32(Buffer + At + 4);
  // The sum is done in 64 bits, because a HeaderSize near 0xFFFFFFFF would wrap in 32 and pass. A
  // section that passes has its pairs inside DataSize, and its content may be empty.
  return Section->DataSize >= 8 && Section->DataSize <= Limit - At && Section->HeaderSize >= 4 &&
         UINT64(Section->HeaderSize) + 4 <= Section->DataSize;
}

BOOLEAN SectionLists(CONST UINT8 *Buffer, CONST DefaultSection &Section, UINT64 SkuId,
                     UINT16 DefaultId) {
  // A pair takes 16 bytes: the SKU in the first 8 and the default store in the next 2. With At 16
  // and HeaderSize 36 the pairs are at 24 and 40, and the loop stops at 56.
  for (UINTN Entry = Section.At + 8; Entry + 16 <= Section.At + 4 + Section.HeaderSize;
       Entry += 16) {
    if (UnalignedRead64(Buffer + Entry) == SkuId &&
        UnalignedRead16(Buffer + Entry + 8) == DefaultId) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

// Runs when the default-store id is set and builds the HOB with the matching variable defaults.
// The first section supplies a complete store; if it is not meant for this SKU and default id, a
// later section's byte changes are laid over the copy.
VOID EFIAPI BuildVarStoreHobCallback(CONST EFI_GUID *CallBackGuid, UINTN CallBackToken,
                                     VOID *TokenData, UINTN TokenDataSize) {
  PCD_DB_IMAGE *Db = GetPcdDatabase();
  if (Db == nullptr || TokenData == nullptr || TokenDataSize < sizeof(UINT16)) {
    return;
  }
  // The SKU is read at this moment, so it has to be selected before the default-store id is set.
  UINT64 SkuId = Db->SystemSkuId;
  UINT16 DefaultId = UnalignedRead16(TokenData);
  auto *Buffer =
      (CONST UINT8 *)PeiDbGetPtrEx(&gEfiVurmModulePkgTokenSpaceGuid, kPcdDefaultValueBufferExToken);
  UINTN BufferSize =
      PeiDbGetSizeEx(&gEfiVurmModulePkgTokenSpaceGuid, kPcdDefaultValueBufferExToken);
  if (Buffer != nullptr && BufferSize > 16) {
    // The buffer is build data that a set may have replaced: every length in it is checked
    // against the buffer before it is used.
    UINTN Total = UnalignedRead32(Buffer + 4);
    if (Total > BufferSize) {
      Total = BufferSize;
    }
    DefaultSection First;
    if (ReadSection(Buffer, 16, Total, &First)) {
      // The store begins with a 16-byte GUID and a 32-bit size, which is why at least 20 bytes
      // must be present before the size is read. That size covers the whole store, and the GUID
      // becomes the HOB's own.
      UINTN Store = First.At + 4 + First.HeaderSize;
      UINTN StoreSize =
          Store + 20 <= First.At + First.DataSize ? UnalignedRead32(Buffer + Store + 16) : 0;
      if (StoreSize >= 20 && StoreSize <= First.At + First.DataSize - Store) {
        EFI_GUID StoreGuid;
        CopyMem(&StoreGuid, Buffer + Store, sizeof(StoreGuid));
        auto *VarStoreHobData = (UINT8 *)PeiBuildGuidHob(&StoreGuid, StoreSize);
        // clang-format off
        ASSERT(VarStoreHobData != ((void *) 0));
        // clang-format on
        if (VarStoreHobData != nullptr) {
          CopyMem(VarStoreHobData, Buffer + Store, StoreSize);
          if (!SectionLists(Buffer, First, SkuId, DefaultId)) {
            DefaultSection Next;
            // Sections start on 8-byte steps from offset 16: a first DataSize of 0x1234 puts the
            // next at 0x1248. ReadSection refuses sizes below 8, so each step moves forward and
            // the loop ends.
            for (UINTN At = 16 + Align8(First.DataSize);
                 At < Total && ReadSection(Buffer, At, Total, &Next) && Next.DataSize != 0xFFFFFFFF;
                 At += Align8(Next.DataSize)) {
              if (!SectionLists(Buffer, Next, SkuId, DefaultId)) {
                continue;
              }
              for (UINTN Delta = Next.At + 4 + Next.HeaderSize;
                   Delta + 4 <= Next.At + Next.DataSize; Delta += 4) {
                UINT32 Word = UnalignedRead32(Buffer + Delta);
                // Each word names one byte of the store and its new value. Offsets beyond the
                // store are skipped, since the HOB has only StoreSize bytes.
                if (PcdDeltaOffset(Word) < StoreSize) {
                  VarStoreHobData[PcdDeltaOffset(Word)] = PcdDeltaValue(Word);
                }
              }
              // Only the first section that lists the pair is applied. If none does, the HOB keeps
              // the first section's values.
              break;
            }
          }
        }
      }
    }
  }
  // The callback removes itself even when no HOB was built, so later sets of the id do not repeat
  // the work. The early return at the top leaves it registered.
  EFI_STATUS Status = PeiDbCancelCallback(&gEfiVurmModulePkgTokenSpaceGuid,
                                          kPcdDefaultStoreIdExToken, BuildVarStoreHobCallback);
  ASSERT_EFI_ERROR(Status);
}
