// Firmware volumes and their files: the volume PPIs of both formats, the file search and the
// services-table slots that forward to the volume of a handle.
#include "pei/core/FwVol.h"

#include "pei/lib/MemoryAllocationLib.h"
#include "support/base/debug/AssertFalse.h"
#include "support/base/memory/Checksum.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"

namespace {

// Firmware volumes are read in place here: a volume handle handled by this code is the address of
// its header, and a file handle is the address of the file's header inside it. The services near
// the end find the volume's record in the private data's Fv array, by handle or by file address,
// and call through the PPI stored in it. The functions behind kFvPpi then answer from the headers,
// with FindNextFfsFile walking the files and ProcessSection searching inside one.
// AppendVolumeRecord fills the Fv array, so a volume must be recorded before its files can be
// looked up by address. IsValidFvHeader guards the walks, because they use the lengths and offsets
// in the header without checking them again.
[[nodiscard]] EFI_STATUS EFIAPI PeiFfsFvPpiProcessVolume(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                         VOID *Buffer, UINTN BufferSize,
                                                         EFI_PEI_FV_HANDLE *FvHandle);
[[nodiscard]] EFI_STATUS EFIAPI PeiFfsFvPpiFindFileByType(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                          EFI_FV_FILETYPE SearchType,
                                                          EFI_PEI_FV_HANDLE FvHandle,
                                                          EFI_PEI_FILE_HANDLE *FileHandle);
[[nodiscard]] EFI_STATUS EFIAPI PeiFfsFvPpiFindFileByName(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                          CONST EFI_GUID *FileName,
                                                          EFI_PEI_FV_HANDLE *FvHandle,
                                                          EFI_PEI_FILE_HANDLE *FileHandle);
[[nodiscard]] EFI_STATUS EFIAPI PeiFfsFvPpiGetFileInfo(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                       EFI_PEI_FILE_HANDLE FileHandle,
                                                       EFI_FV_FILE_INFO *FileInfo);
[[nodiscard]] EFI_STATUS EFIAPI PeiFfsFvPpiGetVolumeInfo(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                         EFI_PEI_FV_HANDLE FvHandle,
                                                         EFI_FV_INFO *VolumeInfo);
[[nodiscard]] EFI_STATUS EFIAPI
PeiFfsFvPpiFindSectionByType(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_SECTION_TYPE SearchType,
                             EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData);
[[nodiscard]] EFI_STATUS EFIAPI PeiFfsFvPpiGetFileInfo2(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                        EFI_PEI_FILE_HANDLE FileHandle,
                                                        EFI_FV_FILE_INFO2 *FileInfo);
[[nodiscard]] EFI_STATUS EFIAPI PeiFfsFvPpiFindSectionByType2(
    CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_SECTION_TYPE SearchType, UINTN SearchInstance,
    EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData, UINT32 *AuthenticationStatus);

// Both format instances below take this one table, so the functions cannot tell the format from
// This; they read it from the volume's FileSystemGuid instead. The initializers are positional and
// must keep the order of the structure's fields.
constexpr EFI_PEI_FIRMWARE_VOLUME_PPI kFvPpi = {PeiFfsFvPpiProcessVolume,
                                                PeiFfsFvPpiFindFileByType,
                                                PeiFfsFvPpiFindFileByName,
                                                PeiFfsFvPpiGetFileInfo,
                                                PeiFfsFvPpiGetVolumeInfo,
                                                PeiFfsFvPpiFindSectionByType,
                                                PeiFfsFvPpiGetFileInfo2,
                                                PeiFfsFvPpiFindSectionByType2,
                                                EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE,
                                                EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION};

// File data alignments, indexed by the attributes' alignment field.
constexpr UINT8 kFileAlignment[8] = {0, 4, 7, 9, 10, 12, 15, 16};
// Used instead of the first table when FFS_ATTRIB_DATA_ALIGNMENT_2 is set. Both hold powers of two
// as exponents: index 3 gives 9 (512 bytes) in the first table and 20 (1 MB) here.
constexpr UINT8 kFileAlignment2[8] = {17, 18, 19, 20, 21, 22, 23, 24};

// The smallest header: the fixed part and the block map's closing {0, 0} entry.
constexpr UINTN MIN_FV_HEADER_LENGTH =
    offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY);

bool IsFfs3Volume(CONST EFI_FIRMWARE_VOLUME_HEADER *FvHeader) {
  return CompareGuid(&FvHeader->FileSystemGuid, &gEfiFirmwareFileSystem3Guid);
}

bool ErasePolarity(CONST EFI_FIRMWARE_VOLUME_HEADER *FvHeader) {
  return (FvHeader->Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
}

// The highest set bit of State (inverted when erased bits read as 1), or 0.
EFI_FFS_FILE_STATE GetFileState(bool Polarity, CONST EFI_FFS_FILE_HEADER *FileHeader) {
  EFI_FFS_FILE_STATE State = FileHeader->State;
  if (Polarity) {
    State = (EFI_FFS_FILE_STATE)~State;
  }
  // State bits are set one after another as a file is written, updated and deleted, so the highest
  // one tells the current state. With erase polarity 1, a raw 0xF8 inverts to 0x07 and the result
  // is 0x04, EFI_FILE_DATA_VALID.
  EFI_FFS_FILE_STATE HighestBit = 0x80;
  // The zero test ends the loop when no bit is set: after eight shifts HighestBit is 0, and
  // FindNextFfsFile takes that result as the end of the files.
  while (HighestBit != 0 && (HighestBit & State) == 0) {
    HighestBit >>= 1;
  }
  return HighestBit;
}

// The 8-bit sum of the header with State and the file checksum taken as 0.
bool HeaderChecksumIsGood(CONST EFI_FFS_FILE_HEADER *FileHeader, UINT32 HeaderLength) {
  auto *Bytes = (CONST UINT8 *)FileHeader;
  UINT8 Sum = 0;
  for (UINT32 Index = 0; Index < HeaderLength; Index++) {
    // State changes during the file's life and the file checksum covers the data, so neither byte
    // may affect the header sum. The header checksum byte itself is summed, which is what brings a
    // good header to 0.
    if (Index == offsetof(EFI_FFS_FILE_HEADER, State) ||
        Index == offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1) {
      continue;
    }
    Sum = (UINT8)(Sum + Bytes[Index]);
  }
  return Sum == 0;
}

bool FileChecksumIsGood(CONST EFI_FFS_FILE_HEADER *FileHeader, UINT32 FileLength,
                        UINT32 HeaderLength) {
  // Without the checksum attribute the data is not summed at all; the field must then hold the
  // fixed value.
  if ((FileHeader->Attributes & FFS_ATTRIB_CHECKSUM) == 0) {
    return FileHeader->IntegrityCheck.Checksum.File == FFS_FIXED_CHECKSUM;
  }
  // FileLength includes the header, so equal lengths mean a file without data, whose expected
  // checksum is 0. The subtraction relies on FileLength being at least HeaderLength, which
  // GetFfsFileLength has established for the caller.
  UINT8 Expected =
      FileLength == HeaderLength
          ? 0
          : ComputeCheckSum8((CONST UINT8 *)FileHeader + HeaderLength, FileLength - HeaderLength);
  return FileHeader->IntegrityCheck.Checksum.File == Expected;
}

bool MatchesSearchType(EFI_FV_FILETYPE FileType, EFI_FV_FILETYPE SearchType) {
  // This search type is no real file type: it stands for the three kinds listed here, so one walk
  // returns PEIMs, combined PEIM drivers and nested volume images in their volume order.
  if (SearchType == PEI_CORE_INTERNAL_FFS_FILE_DISPATCH_TYPE) {
    return FileType == EFI_FV_FILETYPE_PEIM || FileType == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER ||
           FileType == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE;
  }
  // Pad files only fill space. This test comes before the comparison with SearchType, so they are
  // not returned even for EFI_FV_FILETYPE_ALL or for a search that asks for the pad type.
  if (FileType == EFI_FV_FILETYPE_FFS_PAD) {
    return false;
  }
  return SearchType == EFI_FV_FILETYPE_ALL || FileType == SearchType;
}

// Call this only after IsValidFvHeader has accepted the volume, since the extended header's offset
// and size are used unchecked.
UINT32 FirstFileOffset(CONST EFI_FIRMWARE_VOLUME_HEADER *FvHeader) {
  UINT64 Offset = FvHeader->HeaderLength;
  if (FvHeader->ExtHeaderOffset != 0) {
    auto *Ext = (CONST EFI_FIRMWARE_VOLUME_EXT_HEADER *)((CONST UINT8 *)FvHeader +
                                                         FvHeader->ExtHeaderOffset);
    Offset = (UINT64)FvHeader->ExtHeaderOffset + Ext->ExtHeaderSize;
  }
  // Files start at multiples of 8 counted from the volume's base. An extended header at 0x60 with
  // size 0x14 ends at 0x74, so the first file is at 0x78.
  return (UINT32)ALIGN_VALUE(Offset, 8);
}

// A large file's header says its size needs the extended field; one that does not is refused
// by the callers after the assertion.
VOID AssertLargeFileSize(CONST EFI_FFS_FILE_HEADER *FileHeader) {
  if (IsFfs3Header(FileHeader)) {
    // clang-format off
    ASSERT(((UINT32) (((EFI_FFS_FILE_HEADER2 *) (UINTN) FileHeader)->ExtendedSize)) > 0x00FFFFFF);
    // clang-format on
  }
}

// Gate for the two calls that go through GetFileInfo2 and FindSectionByType2. The revision must be
// equal, so a PPI with a higher revision is refused as well.
bool IsCurrentPpi(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi) {
  return FvPpi->Signature == EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE &&
         FvPpi->Revision == EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION;
}

// The handle returned is Buffer itself. Nothing is copied and no record is made here, so the
// volume must stay in place while the handle is in use. On failure *FvHandle keeps its old value.
EFI_STATUS EFIAPI PeiFfsFvPpiProcessVolume(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, VOID *Buffer,
                                           UINTN BufferSize, EFI_PEI_FV_HANDLE *FvHandle) {
  // clang-format off
  ASSERT(FvHandle != ((void *) 0));
  // clang-format on
  if (Buffer == nullptr || FvHandle == nullptr) {
    return EFI_VOLUME_CORRUPTED;
  }
  // Every later walk trusts the header's lengths, and reads the header in place: a volume is
  // taken only when they hold and it lies on the header's alignment.
  if (((UINTN)Buffer & (alignof(EFI_FIRMWARE_VOLUME_HEADER) - 1)) != 0 ||
      !IsValidFvHeader(Buffer, BufferSize)) {
    return EFI_VOLUME_CORRUPTED;
  }
  *FvHandle = Buffer;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFfsFvPpiFindFileByType(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                            EFI_FV_FILETYPE SearchType, EFI_PEI_FV_HANDLE FvHandle,
                                            EFI_PEI_FILE_HANDLE *FileHandle) {
  // *FileHandle is both input and output: null starts at the first file, and a handle from an
  // earlier call continues behind that file.
  return FindNextFfsFile(FvHandle, nullptr, SearchType, FileHandle);
}

EFI_STATUS EFIAPI PeiFfsFvPpiFindFileByName(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                            CONST EFI_GUID *FileName, EFI_PEI_FV_HANDLE *FvHandle,
                                            EFI_PEI_FILE_HANDLE *FileHandle) {
  if (FileName == nullptr || FvHandle == nullptr || FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A volume given by the caller limits the search to that volume; a null *FvHandle searches the
  // recorded ones.
  if (*FvHandle != nullptr) {
    *FileHandle = nullptr;
    // The search type 0 has no effect, because FindNextFfsFile compares only names when a name is
    // given.
    return FindNextFfsFile(*FvHandle, FileName, 0, FileHandle);
  }
  PEI_FOUNDATION_PRIVATE_DATA *Private = CurrentPrivate();
  // This is the result when no volume is recorded or none of the records has a PPI.
  EFI_STATUS Status = EFI_NOT_FOUND;
  // Volumes are tried in the order they were recorded and the first hit wins, so of two files with
  // the same name the one in the earlier record is found. *FvHandle is written only on a hit.
  for (UINTN Index = 0; Index < Private->FvCount; Index++) {
    if (Private->Fv[Index].FvPpi == nullptr) {
      continue;
    }
    *FileHandle = nullptr;
    Status = FindNextFfsFile(Private->Fv[Index].FvHandle, FileName, 0, FileHandle);
    if (!EFI_ERROR(Status)) {
      *FvHandle = Private->Fv[Index].FvHandle;
      return Status;
    }
  }
  return Status;
}

EFI_STATUS EFIAPI PeiFfsFvPpiGetFileInfo(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                         EFI_PEI_FILE_HANDLE FileHandle,
                                         EFI_FV_FILE_INFO *FileInfo) {
  if (FileHandle == nullptr || FileInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The volume is derived from the file's address alone, so an address outside the recorded
  // volumes is refused before anything is read through it.
  PEI_FV_RECORD *Record = FindVolumeOfFile(CurrentPrivate(), FileHandle);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *FvHeader = (CONST EFI_FIRMWARE_VOLUME_HEADER *)Record->FvHandle;
  auto *FileHeader = (CONST EFI_FFS_FILE_HEADER *)FileHandle;
  // The state can only be read with the volume's erase polarity. A file marked for update still
  // holds its complete data, so it is accepted like a valid one.
  EFI_FFS_FILE_STATE State = GetFileState(ErasePolarity(FvHeader), FileHeader);
  if (State != EFI_FILE_DATA_VALID && State != EFI_FILE_MARKED_FOR_UPDATE) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 FileLength = 0;
  UINT32 HeaderLength = 0;
  AssertLargeFileSize(FileHeader);
  if (!GetFfsFileLength(FileHeader, &FileLength, &HeaderLength)) {
    return EFI_INVALID_PARAMETER;
  }
  // Only the FFS3 format defines the large header, so such a file in another volume is refused
  // rather than interpreted.
  if (IsFfs3Header(FileHeader) && !IsFfs3Volume(FvHeader)) {
    DEBUG((DEBUG_LEVEL_ERROR, "It is a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n",
           &FileHeader->Name));
    return EFI_INVALID_PARAMETER;
  }
  // The file must lie inside its volume.
  UINT64 Offset = (UINTN)FileHandle - (UINTN)FvHeader;
  if (Offset + FileLength > FvHeader->FvLength) {
    return EFI_INVALID_PARAMETER;
  }
  // The field is three bits wide, so the index stays within 0 to 7. Attributes of 0x18 give index
  // 3 and exponent 9; 0x1A also has the second alignment bit set and gives exponent 20.
  UINT8 Alignment = (FileHeader->Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3;
  UINT32 Attributes = (FileHeader->Attributes & FFS_ATTRIB_DATA_ALIGNMENT_2) != 0
                          ? kFileAlignment2[Alignment]
                          : kFileAlignment[Alignment];
  // The exponent, at most 24, occupies the low five bits of the result. The flags lie above it, so
  // they can be combined without changing it.
  if ((FileHeader->Attributes & FFS_ATTRIB_FIXED) != 0) {
    Attributes |= EFI_FV_FILE_ATTRIB_FIXED;
  }
  if ((FvHeader->Attributes & EFI_FVB2_MEMORY_MAPPED) != 0) {
    Attributes |= EFI_FV_FILE_ATTRIB_MEMORY_MAPPED;
  }
  CopyGuid(&FileInfo->FileName, &FileHeader->Name);
  FileInfo->FileType = FileHeader->Type;
  FileInfo->FileAttributes = Attributes;
  // Buffer points into the volume, so the caller gets no copy of its own. A file of 0x118 bytes
  // with the 0x18-byte header reports 0x100 bytes of data; a file that is only a header reports 0.
  FileInfo->Buffer = (UINT8 *)FileHandle + HeaderLength;
  FileInfo->BufferSize = FileLength - HeaderLength;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFfsFvPpiGetFileInfo2(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                          EFI_PEI_FILE_HANDLE FileHandle,
                                          EFI_FV_FILE_INFO2 *FileInfo) {
  if (FileHandle == nullptr || FileInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The larger structure begins with the same fields as EFI_FV_FILE_INFO, so the older function
  // fills them through the cast and only the authentication status remains to be added.
  EFI_STATUS Status = PeiFfsFvPpiGetFileInfo(This, FileHandle, (EFI_FV_FILE_INFO *)FileInfo);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The lookup needs no null check: the call above succeeds only if the same lookup found a
  // record.
  FileInfo->AuthenticationStatus =
      FindVolumeOfFile(CurrentPrivate(), FileHandle)->AuthenticationStatus;
  return EFI_SUCCESS;
}

// This works from the handle alone and needs no record. It checks the signature but does not run
// the full test of IsValidFvHeader.
EFI_STATUS EFIAPI PeiFfsFvPpiGetVolumeInfo(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                           EFI_PEI_FV_HANDLE FvHandle, EFI_FV_INFO *VolumeInfo) {
  if (FvHandle == nullptr || VolumeInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The header may sit at any address: read it through an aligned copy.
  EFI_FIRMWARE_VOLUME_HEADER FvHeader;
  CopyMem(&FvHeader, FvHandle, sizeof(FvHeader));
  if (FvHeader.Signature != EFI_FVH_SIGNATURE) {
    return EFI_INVALID_PARAMETER;
  }
  // Clearing first leaves FvName all zero for a volume without an extended header, the only place
  // where a name is stored.
  ZeroMem(VolumeInfo, sizeof(*VolumeInfo));
  VolumeInfo->FvAttributes = FvHeader.Attributes;
  CopyGuid(&VolumeInfo->FvFormat, &FvHeader.FileSystemGuid);
  // The sum is taken in 64 bits, and the extended header's fixed part must end inside the volume
  // before its name is read.
  if (FvHeader.ExtHeaderOffset != 0 &&
      (UINT64)FvHeader.ExtHeaderOffset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) <=
          FvHeader.FvLength) {
    auto *Ext = (CONST EFI_FIRMWARE_VOLUME_EXT_HEADER *)((CONST UINT8 *)FvHandle +
                                                         FvHeader.ExtHeaderOffset);
    CopyGuid(&VolumeInfo->FvName, &Ext->FvName);
  }
  VolumeInfo->FvStart = FvHandle;
  VolumeInfo->FvSize = FvHeader.FvLength;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFfsFvPpiFindSectionByType2(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                EFI_SECTION_TYPE SearchType, UINTN SearchInstance,
                                                EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                                UINT32 *AuthenticationStatus) {
  if (SectionData == nullptr) {
    return EFI_NOT_FOUND;
  }
  PEI_FOUNDATION_PRIVATE_DATA *Private = CurrentPrivate();
  // A null FileHandle ends here too, since no volume can start below address 0 and so no record
  // matches.
  PEI_FV_RECORD *Record = FindVolumeOfFile(Private, FileHandle);
  if (Record == nullptr) {
    return EFI_NOT_FOUND;
  }
  auto *FvHeader = (CONST EFI_FIRMWARE_VOLUME_HEADER *)Record->FvHandle;
  auto *FileHeader = (CONST EFI_FFS_FILE_HEADER *)FileHandle;
  bool IsFfs3 = IsFfs3Volume(FvHeader);
  if (IsFfs3Header(FileHeader) && !IsFfs3) {
    DEBUG((DEBUG_LEVEL_ERROR, "It is a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n",
           &FileHeader->Name));
    return EFI_NOT_FOUND;
  }
  UINT32 FileLength = 0;
  UINT32 HeaderLength = 0;
  UINT64 Offset = (UINTN)FileHandle - (UINTN)FvHeader;
  AssertLargeFileSize(FileHeader);
  // The length is checked before Offset is added to it, and the whole file must end inside the
  // volume, so the section search below gets a range that stays within it.
  if (!GetFfsFileLength(FileHeader, &FileLength, &HeaderLength) ||
      Offset + FileLength > FvHeader->FvLength) {
    return EFI_NOT_FOUND;
  }
  // Callers count instances from 0 while ProcessSection is given a count from 1: SearchInstance 0,
  // the first match, is passed as 1.
  UINTN Instance = SearchInstance + 1;
  UINT32 ExtractedAuthentication = 0;
  EFI_STATUS Status =
      ProcessSection(Private, SearchType, &Instance, (CONST UINT8 *)FileHandle + HeaderLength,
                     FileLength - HeaderLength, SectionData, &ExtractedAuthentication, IsFfs3);
  // The result joins the status found while extracting the section with that of the volume holding
  // the file. The caller may pass null if it does not want it, and on failure the output is left
  // alone.
  if (!EFI_ERROR(Status) && AuthenticationStatus != nullptr) {
    *AuthenticationStatus = ExtractedAuthentication | Record->AuthenticationStatus;
  }
  return Status;
}

EFI_STATUS EFIAPI PeiFfsFvPpiFindSectionByType(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                               EFI_SECTION_TYPE SearchType,
                                               EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData) {
  // The older interface has no way to return the status, so it is collected here and dropped.
  // Instance 0 asks for the first matching section.
  UINT32 AuthenticationStatus = 0;
  return PeiFfsFvPpiFindSectionByType2(This, SearchType, 0, FileHandle, SectionData,
                                       &AuthenticationStatus);
}

}  // namespace

// The two instances differ in the flag and in the GUID they are published under below; the
// functions in them are the same.
PEI_FW_VOL_INSTANCE mPeiFfs2FwVol = {PEI_FW_VOL_SIGNATURE, FALSE, kFvPpi};
PEI_FW_VOL_INSTANCE mPeiFfs3FwVol = {PEI_FW_VOL_SIGNATURE, TRUE, kFvPpi};
// The PPI is published under the file system GUID, so the FileSystemGuid in a volume's header
// names the PPI that can read it. The terminate flag makes each descriptor a complete list of one
// entry.
EFI_PEI_PPI_DESCRIPTOR mPeiFfs2FvPpiList = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiFirmwareFileSystem2Guid, &mPeiFfs2FwVol.Fv};
EFI_PEI_PPI_DESCRIPTOR mPeiFfs3FvPpiList = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiFirmwareFileSystem3Guid, &mPeiFfs3FwVol.Fv};

BOOLEAN IsFfs3Header(CONST EFI_FFS_FILE_HEADER *FileHeader) {
  return (FileHeader->Attributes & FFS_ATTRIB_LARGE_FILE) != 0;
}

// FileLength counts the header as well as the data. Both outputs are written even when the result
// is FALSE, so a caller must look at the result before using the length.
BOOLEAN GetFfsFileLength(CONST EFI_FFS_FILE_HEADER *FileHeader, UINT32 *FileLength,
                         UINT32 *HeaderLength) {
  if (IsFfs3Header(FileHeader)) {
    auto *Header2 = (CONST EFI_FFS_FILE_HEADER2 *)FileHeader;
    *FileLength = (UINT32)Header2->ExtendedSize;
    *HeaderLength = sizeof(EFI_FFS_FILE_HEADER2);
    // A large header is valid only for a size that does not fit the 24-bit field; a smaller
    // extended size is refused.
    if (*FileLength <= FFS_MAX_SIZE_24) {
      return FALSE;
    }
  } else {
    *FileLength = FfsSize24(FileHeader->Size);
    *HeaderLength = sizeof(EFI_FFS_FILE_HEADER);
  }
  // This keeps FileLength - HeaderLength from wrapping in the callers. With a 0x18-byte header, a
  // length of 0x18 is an empty file and passes, while 0x10 is refused.
  return *FileLength >= *HeaderLength;
}

BOOLEAN IsValidFvHeader(CONST VOID *FvHandle, UINT64 BufferSize) {
  // This must come before the copy: the minimum is 56 + 2 * 8 = 72 bytes, which also covers the
  // structure copied below.
  if (BufferSize < MIN_FV_HEADER_LENGTH) {
    return FALSE;
  }
  // The header may lie at any address (inside a section, for one): read it through a copy.
  EFI_FIRMWARE_VOLUME_HEADER Copy;
  CopyMem(&Copy, FvHandle, sizeof(Copy));
  auto *FvHeader = &Copy;
  // These limits make the later steps possible: an even header length lets the sum run in whole
  // words, FvLength bounds the header, and BufferSize bounds the volume. A volume must also fit in
  // 32 bits, the width used for file lengths.
  if (FvHeader->Signature != EFI_FVH_SIGNATURE || FvHeader->HeaderLength < MIN_FV_HEADER_LENGTH ||
      (FvHeader->HeaderLength & 1) != 0 || FvHeader->FvLength < FvHeader->HeaderLength ||
      FvHeader->FvLength > BufferSize || FvHeader->FvLength > 0xFFFFFFFF) {
    return FALSE;
  }
  // The 16-bit words of the whole header, block map and checksum field included, must add up to 0
  // modulo 0x10000. Each word is copied out because the header may lie at an odd address.
  UINT16 Sum = 0;
  for (UINTN Index = 0; Index < FvHeader->HeaderLength; Index += 2) {
    UINT16 Word;
    __builtin_memcpy(&Word, (CONST UINT8 *)FvHandle + Index, sizeof(Word));
    Sum = (UINT16)(Sum + Word);
  }
  if (Sum != 0) {
    return FALSE;
  }
  // The extended header is checked in two steps: its fixed part must fit before its size can be
  // read, and then the full size must fit. It may not overlap the main header. An offset of 0x60
  // and a size of 0x14 need a volume of at least 0x74 bytes.
  if (FvHeader->ExtHeaderOffset != 0) {
    if (FvHeader->ExtHeaderOffset < FvHeader->HeaderLength ||
        (UINT64)FvHeader->ExtHeaderOffset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) >
            FvHeader->FvLength) {
      return FALSE;
    }
    UINT32 ExtHeaderSize;
    CopyMem(&ExtHeaderSize,
            (CONST UINT8 *)FvHandle + FvHeader->ExtHeaderOffset +
                offsetof(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize),
            sizeof(ExtHeaderSize));
    if (ExtHeaderSize < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) ||
        (UINT64)FvHeader->ExtHeaderOffset + ExtHeaderSize > FvHeader->FvLength) {
      return FALSE;
    }
  }
  return TRUE;
}

// Finds the next file by name or, with a null FileName, by type. *FileHandle gives the file to
// continue behind and receives the match; on every failure it is set to null, so a caller that
// loops until an error starts afresh next time.
[[nodiscard]] EFI_STATUS FindNextFfsFile(EFI_PEI_FV_HANDLE FvHandle, CONST EFI_GUID *FileName,
                                         EFI_FV_FILETYPE SearchType,
                                         EFI_PEI_FILE_HANDLE *FileHandle) {
  auto *FvHeader = (CONST EFI_FIRMWARE_VOLUME_HEADER *)FvHandle;
  // The handle carries no buffer size, so the volume's own length is passed as the limit. The
  // header is checked again on each call, before any file is read.
  if (FvHeader == nullptr || FileHandle == nullptr ||
      !IsValidFvHeader(FvHeader, FvHeader->FvLength)) {
    if (FileHandle != nullptr) {
      *FileHandle = nullptr;
    }
    return EFI_NOT_FOUND;
  }
  bool IsFfs3 = IsFfs3Volume(FvHeader);
  bool Polarity = ErasePolarity(FvHeader);
  UINT64 FvLength = FvHeader->FvLength;
  auto *Base = (CONST UINT8 *)FvHeader;
  UINT64 FileOffset;
  // A search by name ignores the incoming handle and starts at the first file.
  if (FileName != nullptr || *FileHandle == nullptr) {
    FileOffset = FirstFileOffset(FvHeader);
  } else {
    UINT64 Current = (UINTN)*FileHandle - (UINTN)Base;
    UINT32 FileLength = 0;
    UINT32 HeaderLength = 0;
    // Current wraps if the handle lies below the volume, but the first comparison rejects that
    // case before Current is used. The file's header must fit in the volume before its length is
    // read.
    if ((UINTN)*FileHandle < (UINTN)Base || Current + sizeof(EFI_FFS_FILE_HEADER) > FvLength ||
        !GetFfsFileLength((CONST EFI_FFS_FILE_HEADER *)*FileHandle, &FileLength, &HeaderLength)) {
      *FileHandle = nullptr;
      return EFI_NOT_FOUND;
    }
    auto *Current_ = (CONST EFI_FFS_FILE_HEADER *)*FileHandle;
    if (IsFfs3Header(Current_) && !IsFfs3) {
      DEBUG((DEBUG_LEVEL_ERROR, "It is a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n",
             &Current_->Name));
    }
    // The next file begins at the next multiple of 8. A file at 0x78 with length 0x1D takes up
    // 0x20 bytes, so the walk continues at 0x98.
    FileOffset = Current + ALIGN_VALUE((UINT64)FileLength, 8);
  }
  while (FileOffset + sizeof(EFI_FFS_FILE_HEADER) < FvLength) {
    auto *FileHeader = (CONST EFI_FFS_FILE_HEADER *)(Base + FileOffset);
    UINT32 HeaderLength =
        IsFfs3Header(FileHeader) ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
    // The loop condition allows only for the small header, so the larger one needs this second
    // test before its extended size is read.
    if (FileOffset + HeaderLength > FvLength) {
      break;
    }
    UINT32 FileLength = 0;
    // The result is kept rather than acted on at once, because what a bad length means depends on
    // the state: an unfinished header may not hold a usable size yet.
    bool LengthOk = GetFfsFileLength(FileHeader, &FileLength, &HeaderLength) &&
                    FileOffset + FileLength <= FvLength;
    if (IsFfs3Header(FileHeader)) {
      ASSERT(FileLength > 0x00FFFFFF);
    }
    bool Misplaced = IsFfs3Header(FileHeader) && !IsFfs3;
    switch (GetFileState(Polarity, FileHeader)) {
      case EFI_FILE_HEADER_CONSTRUCTION:
      case EFI_FILE_HEADER_INVALID:
        if (Misplaced) {
          DEBUG((DEBUG_LEVEL_ERROR, "Found a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n",
                 &FileHeader->Name));
        }
        // The size in such a header cannot be relied on, so only the header is skipped. Both
        // header sizes, 24 and 32 bytes, keep the offset a multiple of 8.
        FileOffset += HeaderLength;
        continue;
      case EFI_FILE_DELETED:
        if (Misplaced) {
          DEBUG((DEBUG_LEVEL_ERROR, "Found a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n",
                 &FileHeader->Name));
        }
        // A length that leaves the volume ends the walk: nothing behind it can be trusted.
        if (!LengthOk) {
          *FileHandle = nullptr;
          return EFI_NOT_FOUND;
        }
        FileOffset += ALIGN_VALUE((UINT64)FileLength, 8);
        continue;
      case EFI_FILE_DATA_VALID:
      case EFI_FILE_MARKED_FOR_UPDATE:
        break;
      // No recognised state, including the 0 that GetFileState returns for erased space, ends the
      // walk: files follow one another without gaps, so none is expected behind it.
      default:
        *FileHandle = nullptr;
        return EFI_NOT_FOUND;
    }
    // The header sum is tested before the length is used, as the length is part of what it
    // protects. A failure ends the walk instead of skipping the file, since the position of the
    // next one would depend on that length.
    if (!HeaderChecksumIsGood(FileHeader, HeaderLength)) {
      ASSERT_FALSE();
      *FileHandle = nullptr;
      return EFI_NOT_FOUND;
    }
    if (!LengthOk) {
      *FileHandle = nullptr;
      return EFI_NOT_FOUND;
    }
    // A large file in a volume of another format is passed over, and the search goes on behind it.
    // This needs the length check above, because the step uses FileLength.
    if (Misplaced) {
      DEBUG((DEBUG_LEVEL_ERROR, "Found a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n",
             &FileHeader->Name));
      FileOffset += ALIGN_VALUE((UINT64)FileLength, 8);
      continue;
    }
    // The sum may read the file's whole data, so it must stay behind the length check. A file with
    // bad data also ends the search, even if it is not the one wanted.
    if (!FileChecksumIsGood(FileHeader, FileLength, HeaderLength)) {
      ASSERT_FALSE();
      *FileHandle = nullptr;
      return EFI_NOT_FOUND;
    }
    // A given name decides alone: the file's type is not looked at, so the exclusion of pad files
    // applies only to searches by type.
    bool Match = FileName != nullptr ? CompareGuid(&FileHeader->Name, FileName) != 0
                                     : MatchesSearchType(FileHeader->Type, SearchType);
    if (Match) {
      *FileHandle = (EFI_PEI_FILE_HANDLE)FileHeader;
      return EFI_SUCCESS;
    }
    FileOffset += ALIGN_VALUE((UINT64)FileLength, 8);
  }
  *FileHandle = nullptr;
  return EFI_NOT_FOUND;
}

PEI_FV_RECORD *FindVolumeByHandle(PEI_FOUNDATION_PRIVATE_DATA *Private,
                                  EFI_PEI_FV_HANDLE FvHandle) {
  for (UINTN Index = 0; Index < Private->FvCount; Index++) {
    if (Private->Fv[Index].FvHandle == FvHandle) {
      return &Private->Fv[Index];
    }
  }
  return nullptr;
}

PEI_FV_RECORD *FindVolumeOfFile(PEI_FOUNDATION_PRIVATE_DATA *Private,
                                EFI_PEI_FILE_HANDLE FileHandle) {
  // Volumes can be nested, and a file in an inner one lies in the outer one's range too. The
  // highest start address picks the innermost: with volumes at 0x1000-0x8FFF and 0x3000-0x4FFF, a
  // file at 0x3048 belongs to the second.
  PEI_FV_RECORD *Best = nullptr;
  for (UINTN Index = 0; Index < Private->FvCount; Index++) {
    PEI_FV_RECORD *Record = &Private->Fv[Index];
    UINTN Start = (UINTN)Record->FvHeader;
    UINTN Last = Start + (UINTN)Record->FvHeader->FvLength - 1;
    // The start itself is excluded because the volume header is there, not a file.
    if (Start < (UINTN)FileHandle && (UINTN)FileHandle <= Last &&
        (Best == nullptr || (UINTN)Best->FvHeader < Start)) {
      Best = Record;
    }
  }
  return Best;
}

PEI_FV_RECORD *AppendVolumeRecord(PEI_FOUNDATION_PRIVATE_DATA *Private,
                                  EFI_FIRMWARE_VOLUME_HEADER *FvHeader,
                                  EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi, EFI_PEI_FV_HANDLE FvHandle,
                                  UINT32 AuthenticationStatus) {
  // A full array is replaced by a larger one. If the allocation fails, the array and both counts
  // are unchanged and the existing records stay usable.
  if (Private->FvCount >= Private->MaxFvCount) {
    auto *TempPtr = (PEI_FV_RECORD *)PeiAllocateZeroPool((Private->MaxFvCount + FV_GROWTH_STEP) *
                                                         sizeof(PEI_FV_RECORD));
    // clang-format off
    ASSERT(TempPtr != ((void *) 0));
    // clang-format on
    if (TempPtr == nullptr) {
      return nullptr;
    }
    if (Private->FvCount != 0) {
      CopyMem(TempPtr, Private->Fv, Private->FvCount * sizeof(PEI_FV_RECORD));
    }
    // Record pointers taken before this point still refer to the old array and will not see later
    // changes, so look a record up again after appending.
    Private->Fv = TempPtr;
    Private->MaxFvCount += FV_GROWTH_STEP;
  }
  PEI_FV_RECORD *Record = &Private->Fv[Private->FvCount];
  // Fields that are not set below start as zero.
  ZeroMem(Record, sizeof(*Record));
  Record->FvHeader = FvHeader;
  Record->FvPpi = FvPpi;
  Record->FvHandle = FvHandle;
  Record->AuthenticationStatus = AuthenticationStatus;
  DEBUG((DEBUG_LEVEL_INFO, "The %dth FV start address is 0x%11p, size is 0x%08x, handle is 0x%p\n",
         (UINT32)Private->FvCount, (VOID *)FvHeader, (UINT32)FvHeader->FvLength, FvHandle));
  // The count goes up only after the record is filled, since the lookups read every record below
  // it. Until here it is also the new record's index, as used in the log line.
  Private->FvCount++;
  return Record;
}

EFI_STATUS EFIAPI PeiFfsFindNextVolume(CONST EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                       EFI_PEI_FV_HANDLE *VolumeHandle) {
  if (VolumeHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FOUNDATION_PRIVATE_DATA *Private = PrivateFromPeiServices(PeiServices);
  // Instance counts from 0 in recording order, so a caller can list the volumes by raising it
  // until EFI_NOT_FOUND.
  if (Instance >= Private->FvCount) {
    *VolumeHandle = nullptr;
    return EFI_NOT_FOUND;
  }
  *VolumeHandle = Private->Fv[Instance].FvHandle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFfsFindNextFile(CONST EFI_PEI_SERVICES **PeiServices,
                                     EFI_FV_FILETYPE SearchType, CONST EFI_PEI_FV_HANDLE FvHandle,
                                     EFI_PEI_FILE_HANDLE *FileHandle) {
  PEI_FV_RECORD *Record = FindVolumeByHandle(PrivateFromPeiServices(PeiServices), FvHandle);
  // A record may exist without a PPI for its format; its files cannot be searched then, and the
  // volume is treated like an unknown one.
  if (Record == nullptr || Record->FvPpi == nullptr) {
    return EFI_NOT_FOUND;
  }
  return Record->FvPpi->FindFileByType(Record->FvPpi, SearchType, FvHandle, FileHandle);
}

EFI_STATUS EFIAPI PeiFfsFindFileByName(CONST EFI_GUID *FileName,
                                       CONST EFI_PEI_FV_HANDLE VolumeHandle,
                                       EFI_PEI_FILE_HANDLE *FileHandle) {
  if (FileName == nullptr || VolumeHandle == nullptr || FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FV_RECORD *Record = FindVolumeByHandle(CurrentPrivate(), VolumeHandle);
  if (Record == nullptr || Record->FvPpi == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The PPI takes a pointer to the handle and may write through it, so it gets a local copy. As
  // the copy is not null, kFvPpi's function searches this volume only.
  EFI_PEI_FV_HANDLE Volume = VolumeHandle;
  return Record->FvPpi->FindFileByName(Record->FvPpi, FileName, &Volume, FileHandle);
}

EFI_STATUS EFIAPI PeiFfsFindSectionData(CONST EFI_PEI_SERVICES **PeiServices,
                                        EFI_SECTION_TYPE SectionType,
                                        EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData) {
  PEI_FV_RECORD *Record = FindVolumeOfFile(PrivateFromPeiServices(PeiServices), FileHandle);
  if (Record == nullptr || Record->FvPpi == nullptr) {
    return EFI_NOT_FOUND;
  }
  return Record->FvPpi->FindSectionByType(Record->FvPpi, SectionType, FileHandle, SectionData);
}

EFI_STATUS EFIAPI PeiFfsFindSectionData3(CONST EFI_PEI_SERVICES **PeiServices,
                                         EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                         EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                         UINT32 *AuthenticationStatus) {
  PEI_FV_RECORD *Record = FindVolumeOfFile(PrivateFromPeiServices(PeiServices), FileHandle);
  if (Record == nullptr || Record->FvPpi == nullptr) {
    return EFI_NOT_FOUND;
  }
  // This must come before the call, as FindSectionByType2 is used only from a PPI whose signature
  // and revision match. PeiFfsFindSectionData uses the older slot and needs no such test.
  if (!IsCurrentPpi(Record->FvPpi)) {
    return EFI_UNSUPPORTED;
  }
  return Record->FvPpi->FindSectionByType2(Record->FvPpi, SectionType, SectionInstance, FileHandle,
                                           SectionData, AuthenticationStatus);
}

EFI_STATUS EFIAPI PeiFfsGetFileInfo(CONST EFI_PEI_FILE_HANDLE FileHandle,
                                    EFI_FV_FILE_INFO *FileInfo) {
  if (FileHandle == nullptr || FileInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FV_RECORD *Record = FindVolumeOfFile(CurrentPrivate(), FileHandle);
  // An unknown file is EFI_INVALID_PARAMETER here, while the search services report EFI_NOT_FOUND
  // for a missing record.
  if (Record == nullptr || Record->FvPpi == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Record->FvPpi->GetFileInfo(Record->FvPpi, FileHandle, FileInfo);
}

EFI_STATUS EFIAPI PeiFfsGetFileInfo2(CONST EFI_PEI_FILE_HANDLE FileHandle,
                                     EFI_FV_FILE_INFO2 *FileInfo) {
  if (FileHandle == nullptr || FileInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FV_RECORD *Record = FindVolumeOfFile(CurrentPrivate(), FileHandle);
  if (Record == nullptr || Record->FvPpi == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // As with FindSectionByType2, the newer slot is reached only after the PPI has been recognised;
  // otherwise the caller gets EFI_UNSUPPORTED and can use PeiFfsGetFileInfo.
  if (!IsCurrentPpi(Record->FvPpi)) {
    return EFI_UNSUPPORTED;
  }
  return Record->FvPpi->GetFileInfo2(Record->FvPpi, FileHandle, FileInfo);
}

EFI_STATUS EFIAPI PeiFfsGetVolumeInfo(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo) {
  if (VolumeHandle == nullptr || VolumeInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The handle must equal a recorded one exactly; an address inside a volume is not accepted,
  // unlike in the lookups by file.
  PEI_FV_RECORD *Record = FindVolumeByHandle(CurrentPrivate(), VolumeHandle);
  if (Record == nullptr || Record->FvPpi == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Record->FvPpi->GetVolumeInfo(Record->FvPpi, VolumeHandle, VolumeInfo);
}
