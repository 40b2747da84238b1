// Reading the image a full path names (from a firmware volume, a file system or a load-file
// device) and judging whether it is a UEFI application at all.
#include "Guid/FileInfo.h"
#include "Protocol/FirmwareVolume2.h"
#include "Protocol/LoadFile.h"
#include "Protocol/SimpleFileSystem.h"
#include "setup/boot-manager-lib/BootOption.h"
#include "support/base/memory/Memory.h"
#include "support/base/memory/Unaligned.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/FileHandle.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

constexpr UINT8 kPe32Section = 0x10;
// The PE header offset is a 32-bit value at byte 60, so the last byte it needs is byte 63; a
// buffer of at least 64 bytes covers that read.
constexpr UINTN kDosHeaderSize = 64;
constexpr UINTN kPeHeaderOffsetField = 60;
// The PE signature, the file header and the optional header up to its data directories.
constexpr UINTN kPeHeadersSize = 264;
// Counted from the PE signature: 4 bytes of signature and 20 of file header put the optional
// header, which opens with its magic, at 24.
constexpr UINTN kMagicOffset = 24;
// The subsystem lies 68 bytes into the optional header in PE32 and PE32+ alike (24 + 68 = 92), so
// one offset serves both formats.
constexpr UINTN kSubsystemOffset = 92;
constexpr UINT16 kSubsystemEfiApplication = 10;

// Finds the volume from the leading part of the path and takes the file's GUID from the node that
// remains. The buffer is pool memory the volume allocates, and the caller frees it.
VOID *ReadFromFirmwareVolume(const EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN *Size) {
  const EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE Handle = BmLocateDevicePath(&gEfiFirmwareVolume2ProtocolGuid, FilePath, &Remaining);
  // No firmware volume on the path leaves nothing to name a file in it.
  if (Handle == nullptr) {
    return nullptr;
  }
  const EFI_GUID *Name =
      GetFvFileNameFromDevicePathNode((const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *)Remaining);
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = nullptr;
  if (Name == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiFirmwareVolume2ProtocolGuid, (VOID **)&Volume))) {
    return nullptr;
  }
  // A null buffer asks the volume to allocate one of the right size; the same holds for ReadFile
  // below, which is why the pointer is cleared again before that call.
  VOID *Buffer = nullptr;
  UINT32 Authentication = 0;
  if (!EFI_ERROR(
          Volume->ReadSection(Volume, Name, kPe32Section, 0, &Buffer, Size, &Authentication))) {
    return Buffer;
  }
  // A file without a PE32 section may be the image itself.
  Buffer = nullptr;
  EFI_FV_FILETYPE Type = 0;
  EFI_FV_FILE_ATTRIBUTES Attributes = 0;
  if (Volume->ReadFile == nullptr || EFI_ERROR(Volume->ReadFile(Volume, Name, &Buffer, Size, &Type,
                                                                &Attributes, &Authentication))) {
    return nullptr;
  }
  return Buffer;
}

// Opens each file-path node relative to the one before; the last must be a file.
VOID *ReadFromFileSystem(const EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN *Size) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  EFI_HANDLE Handle = BmLocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, FilePath, &Node);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  EFI_FILE_PROTOCOL *File = nullptr;
  if (Handle == nullptr ||
      EFI_ERROR(
          gBS->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem)) ||
      EFI_ERROR(FileSystem->OpenVolume(FileSystem, &File))) {
    return nullptr;
  }
  // File is the one handle open at the top of each round. A path with no node left after the file
  // system leaves File at the root directory, which the attribute test below turns down.
  for (; !IsDevicePathEnd(Node); Node = GetNextDevicePathNode(Node)) {
    // Requiring at least one character keeps the subtraction that gives NameSize from wrapping.
    UINTN Length = GetDevicePathNodeLength(Node);
    if (DevicePathType(Node) != MEDIA_DEVICE_PATH || DevicePathSubType(Node) != MEDIA_FILEPATH_DP ||
        Length < SIZE_OF_FILEPATH_DEVICE_PATH + sizeof(CHAR16)) {
      (VOID) File->Close(File);
      return nullptr;
    }
    // The name lies at any alignment inside the path, and need not end with a NUL there.
    UINTN NameSize = Length - SIZE_OF_FILEPATH_DEVICE_PATH;
    // The extra zeroed character ends the name: 8 name bytes get a 10-byte buffer whose last two
    // bytes stay zero.
    auto *Name = (CHAR16 *)AllocateZeroedPool(NameSize + sizeof(CHAR16));
    if (Name == nullptr) {
      (VOID) File->Close(File);
      return nullptr;
    }
    CopyMem(Name, (const UINT8 *)Node + SIZE_OF_FILEPATH_DEVICE_PATH, NameSize);
    EFI_FILE_PROTOCOL *Next = nullptr;
    EFI_STATUS Status = File->Open(File, &Next, Name, EFI_FILE_MODE_READ, 0);
    FreePool(Name);
    (VOID) File->Close(File);
    // The parent is closed by now and no child was opened, so there is no handle left to close.
    if (EFI_ERROR(Status)) {
      return nullptr;
    }
    File = Next;
  }
  EFI_FILE_INFO *Info = GetFileInfo(File);
  VOID *Buffer = nullptr;
  if (Info != nullptr && (Info->Attribute & EFI_FILE_DIRECTORY) == 0) {
    *Size = (UINTN)Info->FileSize;
    // An empty file still gets a one-byte buffer, so it counts as read with size 0 instead of
    // looking like a failure; BmIsUefiApplication then refuses it for its size.
    Buffer = AllocatePool(*Size == 0 ? 1 : *Size);
    // Read puts the count of bytes it delivered into *Size, so a short read shows as a mismatch
    // and is treated as a failure.
    if (Buffer != nullptr &&
        (EFI_ERROR(File->Read(File, Size, Buffer)) || *Size != (UINTN)Info->FileSize)) {
      FreePool(Buffer);
      Buffer = nullptr;
    }
  }
  if (Info != nullptr) {
    FreePool(Info);
  }
  (VOID) File->Close(File);
  return Buffer;
}

VOID *ReadFromLoadFile(const EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN *Size) {
  const EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE Handle = BmLocateDevicePath(&gEfiLoadFileProtocolGuid, FilePath, &Remaining);
  EFI_LOAD_FILE_PROTOCOL *LoadFile = nullptr;
  if (Handle == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiLoadFileProtocolGuid, (VOID **)&LoadFile))) {
    return nullptr;
  }
  auto *Rest = (EFI_DEVICE_PATH_PROTOCOL *)Remaining;
  *Size = 0;
  // The first call passes no buffer and only asks for the size. A device that answers
  // EFI_WARN_FILE_SYSTEM is turned down here, since its download is a disk and not an image;
  // BmExpandLoadFile deals with those.
  if (LoadFile->LoadFile(LoadFile, Rest, TRUE, Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  VOID *Buffer = AllocatePool(*Size);
  if (Buffer != nullptr && EFI_ERROR(LoadFile->LoadFile(LoadFile, Rest, TRUE, Size, Buffer))) {
    FreePool(Buffer);
    Buffer = nullptr;
  }
  return Buffer;
}

}  // namespace

// Tries the three sources in turn, each from the start of the path, and keeps the first buffer
// obtained. The size counts only with a non-null result, because a failed attempt may already have
// written to it.
VOID *BmGetFileBufferByFilePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN *FileSize) {
  *FileSize = 0;
  VOID *Buffer = ReadFromFirmwareVolume(FilePath, FileSize);
  if (Buffer == nullptr) {
    Buffer = ReadFromFileSystem(FilePath, FileSize);
  }
  if (Buffer == nullptr) {
    Buffer = ReadFromLoadFile(FilePath, FileSize);
  }
  return Buffer;
}

BOOLEAN BmIsUefiApplication(const VOID *Buffer, UINTN Size) {
  auto *Bytes = (const UINT8 *)Buffer;
  if (Bytes == nullptr || Size < kDosHeaderSize || Bytes[0] != 'M' || Bytes[1] != 'Z') {
    return FALSE;
  }
  UINT32 Offset = UnalignedRead32(Bytes + kPeHeaderOffsetField);
  // Testing the offset first keeps Size - Offset from wrapping. With 1000 bytes, an offset of 128
  // leaves 872 and passes, while 800 leaves 200, fewer than 264, and is refused.
  if (Offset >= Size || Size - Offset < kPeHeadersSize) {
    return FALSE;
  }
  const UINT8 *Pe = Bytes + Offset;
  UINT16 Magic = UnalignedRead16(Pe + kMagicOffset);
  // UEFI drivers carry other subsystem values and are refused even with a valid signature and
  // magic; the machine type is not looked at.
  return Pe[0] == 'P' && Pe[1] == 'E' && Pe[2] == 0 && Pe[3] == 0 &&
         (Magic == 0x10B || Magic == 0x20B) &&
         UnalignedRead16(Pe + kSubsystemOffset) == kSubsystemEfiApplication;
}
