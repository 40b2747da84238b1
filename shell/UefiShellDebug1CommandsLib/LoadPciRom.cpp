// loadpcirom: loads and starts the UEFI driver images held in PCI option ROM files (PCI
// Firmware Specification 3.2, 5.1), then connects every controller unless -nc is given.
// Whether such an image may run is the platform's LoadImage policy; the files are only read.
#include "Guid/FileInfo.h"
#include "Protocol/Decompress.h"
#include "Protocol/SimpleFileSystem.h"
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/lib/ShellLib.h"
#include "support/base/memory/Unaligned.h"
#include "support/base/print/Print.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Walks the chain of ROM images in each file and loads and starts the EFI drivers among them from
// memory. RunLoadPciRom opens all the files before LoadFile reads the first one whole, and
// LoadRomImages then passes each suitable image through ImageBytes to StartImage. The caller of
// ImageBytes owns the result and frees it after the start attempt. Connecting controllers comes
// last, so that drivers started here can take part.
constexpr const CHAR16 *kCommand = u"loadpcirom";

constexpr OPTION_TABLE_ENTRY kOptions[] = {{u"-nc", OptionFlag}, {nullptr, OptionEnd}};

constexpr UINT16 kRomSignature = 0xAA55;
constexpr UINT32 kEfiRomSignature = 0x0EF1;
constexpr UINT32 kPciDataSignature = 0x52494350;  // "PCIR"
constexpr UINT8 kEfiCodeType = 3;
constexpr UINT8 kLastImage = 0x80;
constexpr UINT16 kBootServiceDriver = 11;
constexpr UINT16 kRuntimeDriver = 12;
// The length fields in the ROM headers count units of this many bytes.
constexpr UINT64 kRomUnit = 512;
constexpr UINTN kRomHeaderSize = 0x1A;
constexpr UINTN kPciDataSize = 0x18;
constexpr UINTN kMaxNodeText = 279;

// The image's bytes, decompressed when it says so: new pool memory, or NULL when it cannot be
// had (the image is then skipped).
UINT8 *ImageBytes(const UINT8 *Image, UINT64 Size, UINT16 Compression, UINTN *Out) {
  if (Compression == 0) {
    *Out = (UINTN)Size;
    // An uncompressed image is copied as well, so the caller can free the result in either case.
    return (UINT8 *)AllocatePoolCopy((UINTN)Size, Image);
  }
  EFI_DECOMPRESS_PROTOCOL *Decompress = nullptr;
  UINT32 DestinationSize = 0;
  UINT32 ScratchSize = 0;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiDecompressProtocolGuid, nullptr, (VOID **)&Decompress)) ||
      EFI_ERROR(Decompress->GetInfo(Decompress, (VOID *)Image, (UINT32)Size, &DestinationSize,
                                    &ScratchSize)) ||
      DestinationSize == 0) {
    return nullptr;
  }
  auto *Destination = (UINT8 *)AllocatePool(DestinationSize);
  // One byte is asked for when no scratch space is needed, so that NULL can only mean a failed
  // allocation.
  auto *Scratch = (UINT8 *)AllocatePool(ScratchSize == 0 ? 1 : ScratchSize);
  if (Destination == nullptr || Scratch == nullptr ||
      EFI_ERROR(Decompress->Decompress(Decompress, (VOID *)Image, (UINT32)Size, Destination,
                                       DestinationSize, Scratch, ScratchSize))) {
    Debug1FreePool(Destination);
    // Clearing the pointer lets the common exit return NULL while Scratch is still released.
    Destination = nullptr;
  }
  Debug1FreePool(Scratch);
  *Out = DestinationSize;
  return Destination;
}

BOOLEAN StartImage(const UINT8 *Bytes, UINTN Size, const CHAR16 *FileName, UINTN Index) {
  // The image has no file of its own, so its device path is made from the file name and image
  // index, as in rom.bin[2]. The print is bounded by the size of Node.
  CHAR16 Node[kMaxNodeText + 1];
  (VOID) UnicodeBufferPrint(Node, sizeof(Node), u"%s[%d]", FileName, (int)Index);
  EFI_DEVICE_PATH_PROTOCOL *Path = CreateFileDevicePath(nullptr, Node);
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = Path == nullptr
                          ? EFI_OUT_OF_RESOURCES
                          : gBS->LoadImage(TRUE, gImageHandle, Path, (VOID *)Bytes, Size, &Image);
  Debug1FreePool(Path);
  if (EFI_ERROR(Status)) {
    Debug1Say(STR_LOADPCIROM_LOAD_FAIL, kCommand, FileName, (int)Index);
    // LoadImage can return this status and still create an image handle, which then has to be
    // unloaded here.
    if (Status == EFI_SECURITY_VIOLATION && Image != nullptr) {
      (VOID) gBS->UnloadImage(Image);
    }
    return FALSE;
  }
  if (EFI_ERROR(gBS->StartImage(Image, nullptr, nullptr))) {
    Debug1Say(STR_LOADPCIROM_START_FAIL, kCommand, FileName, (int)Index);
    return FALSE;
  }
  return TRUE;
}

[[nodiscard]] EFI_STATUS LoadRomImages(const UINT8 *Data, UINT64 Size, const CHAR16 *FileName) {
  // One started image turns this into success, and a malformed image later in the chain does not
  // take that back.
  EFI_STATUS Result = EFI_NOT_FOUND;
  UINT64 Offset = 0;
  // Offset < Size is tested first so that the subtraction cannot wrap. The remaining bytes must
  // hold a whole header, as the reads below go up to its last field at 0x18.
  for (UINTN Index = 0; Offset < Size && Size - Offset >= kRomHeaderSize; Index++) {
    const UINT8 *Rom = Data + Offset;
    UINT64 Left = Size - Offset;
    if (UnalignedRead16(Rom) != kRomSignature) {
      Debug1Say(STR_LOADPCIROM_CORRUPT, kCommand, FileName, (int)Index);
      return Result;
    }
    UINT16 PciData = UnalignedRead16(Rom + 0x18);
    // The PCI data structure must be aligned to 4 bytes and lie wholly within what is left of the
    // file before its fields are read.
    if (PciData == 0 || PciData % 4 != 0 || PciData + kPciDataSize > Left) {
      return Result;
    }
    const UINT8 *Pcir = Rom + PciData;
    UINT64 ImageLength = UnalignedRead16(Pcir + 0x10) * kRomUnit;
    // An image of length 0 would be found at the same offset again and again.
    if (UnalignedRead32(Pcir) != kPciDataSignature || ImageLength == 0 || ImageLength > Left) {
      return Result;
    }
    UINT64 InitializationSize = UnalignedRead16(Rom + 2) * kRomUnit;
    UINT16 Subsystem = UnalignedRead16(Rom + 8);
    UINT16 Compression = UnalignedRead16(Rom + 0x0C);
    UINT16 EfiOffset = UnalignedRead16(Rom + 0x16);
    // The size checks keep the driver inside this image and the subtraction below positive: 32
    // units are 16384 bytes, and an EfiOffset of 0x38 leaves 16328. An image that does not qualify
    // is passed over and the walk goes on.
    if (Pcir[0x14] == kEfiCodeType && UnalignedRead32(Rom + 4) == kEfiRomSignature &&
        (Subsystem == kBootServiceDriver || Subsystem == kRuntimeDriver) &&
        InitializationSize <= ImageLength && EfiOffset < InitializationSize && Compression <= 1) {
      UINTN BytesSize = 0;
      UINT8 *Bytes =
          ImageBytes(Rom + EfiOffset, InitializationSize - EfiOffset, Compression, &BytesSize);
      if (Bytes != nullptr) {
        if (StartImage(Bytes, BytesSize, FileName, Index)) {
          Result = EFI_SUCCESS;
        }
        Debug1FreePool(Bytes);
      }
    }
    if ((Pcir[0x15] & kLastImage) != 0) {
      break;
    }
    Offset += ImageLength;
  }
  return Result;
}

SHELL_STATUS LoadFile(EFI_SHELL_FILE_INFO *Entry) {
  if (EFI_ERROR(Entry->Status) || Entry->Handle == nullptr) {
    Debug1Say(STR_GEN_FILE_OPEN_FAIL, kCommand, Entry->FileName);
    return SHELL_INVALID_PARAMETER;
  }
  if (Entry->Info != nullptr && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    Debug1Say(STR_GEN_NO_DIRECTORY, kCommand, Entry->FileName);
    return SHELL_INVALID_PARAMETER;
  }
  // Without file information the size counts as 0, so no image is found.
  UINT64 Size = Entry->Info == nullptr ? 0 : Entry->Info->FileSize;
  auto *Data = (UINT8 *)AllocatePool(Size == 0 ? 1 : (UINTN)Size);
  if (Data == nullptr) {
    Debug1Say(STR_GEN_OUT_MEM, kCommand);
    return SHELL_OUT_OF_RESOURCES;
  }
  UINTN Read = (UINTN)Size;
  // A short read is an error too, since LoadRomImages relies on Size valid bytes.
  if (EFI_ERROR(ShellFileRead(Entry->Handle, &Read, Data)) || Read != Size) {
    Debug1FreePool(Data);
    Debug1Say(STR_GEN_READ_FAIL, kCommand, Entry->FileName);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_STATUS Status = LoadRomImages(Data, Size, Entry->FileName);
  // What became of the images is only reported here; the shell status says whether the file could
  // be read.
  Debug1Say(STR_LOADPCIROM_LOAD_RESULT, Entry->FileName, Status);
  Debug1FreePool(Data);
  return SHELL_SUCCESS;
}

// Tries every handle in the system and, with the recursive flag, the children below it. Single
// failures are ignored because many handles are not controllers.
VOID ConnectEverything() {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count && !ShellBreakRequested(); Index++) {
    (VOID) gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  }
  Debug1FreePool(Handles);
}

SHELL_STATUS RunLoadPciRom(const PARSED_OPTION_LIST *Package) {
  SHELL_STATUS Result = Debug1CheckWordCount(Package, kCommand, 1, ~(UINTN)0);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  EFI_SHELL_FILE_INFO *List = nullptr;
  // The loop goes on after a failed open so that each bad name is reported, but then none of the
  // files is loaded.
  for (UINTN Position = 1;; Position++) {
    const CHAR16 *Word = ShellOptionPositional(Package, Position);
    if (Word == nullptr) {
      break;
    }
    if (EFI_ERROR(ShellFileListOpen(Word, EFI_FILE_MODE_READ, &List))) {
      Debug1Say(STR_GEN_FILE_OPEN_FAIL, kCommand, Word);
      Result = SHELL_ACCESS_DENIED;
    }
  }
  if (Result == SHELL_SUCCESS && (List == nullptr || IsListEmpty(&List->Link))) {
    Debug1Say(STR_GEN_NO_FILE, kCommand);
    Result = SHELL_NOT_FOUND;
  }
  if (Result == SHELL_SUCCESS) {
    for (LIST_LINK *Node = GetFirstNode(&List->Link);
         !IsListHeadNode(&List->Link, Node) && !ShellBreakRequested();
         Node = GetNodeAfter(&List->Link, Node)) {
      // The cast takes the link's address as the entry's, so Link has to stay the first member of
      // EFI_SHELL_FILE_INFO. A failed file does not stop the others, and the last failure becomes
      // the result.
      if (SHELL_STATUS One = LoadFile((EFI_SHELL_FILE_INFO *)Node); One != SHELL_SUCCESS) {
        Result = One;
      }
    }
  }
  if (List != nullptr) {
    (VOID) ShellFileListFree(&List);
  }
  // Controllers are connected even when files could not be opened or loaded.
  if (!ShellOptionIsPresent(Package, u"-nc")) {
    ConnectEverything();
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdLoadpcirom(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Debug1CommandStart(kCommand, kOptions, FALSE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  Result = RunLoadPciRom(Package);
  ShellOptionListFree(Package);
  return Result;
}
