// PEIM image loading: in place before permanent memory, into boot-services-code pages after it,
// through the foundation's load-file PPI and any other installed later.
#include "pei/core/Image.h"

#include "IndustryStandard/PeImage.h"
#include "Pi/BootMode.h"
#include "pei/core/FwVol.h"
#include "pei/core/Memory.h"
#include "pei/core/PeCoffLoader.h"
#include "pei/core/Ppi.h"
#include "pei/lib/PeiServicesTablePointer.h"
#include "support/base/cpu/Cache.h"
#include "support/base/debug/AssertFalse.h"
#include "support/base/memory/Memory.h"
#include "support/base/memory/Unaligned.h"
#include "support/uefi/PeImageInfo.h"

namespace {

// Turns the TE or PE32 section of a firmware file into a runnable image and yields its entry
// point. LoadImageViaLoadFilePpis asks the installed load-file PPIs in turn; the foundation's own
// one leads through the wrapper to LoadPeimImage, which finds the section, reads the image's
// properties and lets LoadAndRelocate choose its address. The PE/COFF context carries that choice
// from step to step, and its read callback serves bytes from an IMAGE_SOURCE. Image information
// has to be read before placing, and loading has to come before relocation.
constexpr UINTN PAGE_SIZE = 4096;
constexpr UINTN PDB_NAME_BUFFER_SIZE = 512;
// Room for the name, ".efi" and the terminating NUL: a cut at 508 characters would write the
// NUL one byte past the buffer.
constexpr UINTN PDB_NAME_MAX = PDB_NAME_BUFFER_SIZE - sizeof(".efi");

// The image section a PEIM is loaded from. Reads stop at its end: its bytes come from a volume.
struct IMAGE_SOURCE {
  // Start of the section's data, which is also the image address when the image runs in place.
  CONST UINT8 *Base;
  UINTN Size;
};

// Read callback of the PE/COFF loader. A read past the end is shortened and still succeeds, so the
// reader has to look at *ReadSize: with Size 0x1000, a request for 0x200 bytes at 0xF00 yields
// 0x100, and one at 0x1000 or beyond yields 0.
[[nodiscard]] EFI_STATUS EFIAPI ImageReadFromMemory(VOID *FileHandle, UINTN FileOffset,
                                                    UINTN *ReadSize, VOID *Buffer) {
  auto *Source = (IMAGE_SOURCE *)FileHandle;
  UINTN Available = FileOffset < Source->Size ? Source->Size - FileOffset : 0;
  if (*ReadSize > Available) {
    *ReadSize = Available;
  }
  CONST UINT8 *From = Source->Base + FileOffset;
  // An image loaded in place reads its bytes onto themselves, where a copy would only rewrite what
  // is there.
  if (*ReadSize != 0 && From != Buffer) {
    CopyMem(Buffer, From, *ReadSize);
  }
  return EFI_SUCCESS;
}

// Fits LoadPeimImage to the PPI's signature; the loader keeps no state per PPI instance, so This
// is dropped.
[[nodiscard]] EFI_STATUS EFIAPI PeiLoadImageLoadImageWrapper(CONST EFI_PEI_LOAD_FILE_PPI *This,
                                                             EFI_PEI_FILE_HANDLE FileHandle,
                                                             EFI_PHYSICAL_ADDRESS *ImageAddress,
                                                             UINT64 *ImageSize,
                                                             EFI_PHYSICAL_ADDRESS *EntryPoint,
                                                             UINT32 *AuthenticationState) {
  return LoadPeimImage(FileHandle, ImageAddress, ImageSize, EntryPoint, AuthenticationState);
}

// The file types that LoadAndRelocate keeps in place on an S3 resume even when permanent memory is
// installed.
bool IsPeiModule(EFI_FV_FILETYPE Type) {
  return Type == EFI_FV_FILETYPE_PEI_CORE || Type == EFI_FV_FILETYPE_PEIM ||
         Type == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER;
}

// The PE or TE header of an image in memory, behind its DOS header when it has one.
CONST UINT8 *LoadedHeader(EFI_PHYSICAL_ADDRESS ImageAddress) {
  auto *Image = (CONST UINT8 *)(UINTN)ImageAddress;
  // Headers are read with the unaligned helpers because a section in a volume need not give them
  // their natural alignment.
  if (UnalignedRead16(Image) == EFI_IMAGE_DOS_SIGNATURE) {
    return Image + UnalignedRead32(Image + offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew));
  }
  return Image;
}

bool RelocationsStripped(EFI_PHYSICAL_ADDRESS ImageAddress) {
  CONST UINT8 *Header = LoadedHeader(ImageAddress);
  // A TE header has no characteristics field. Its first data directory describes the base
  // relocations, so address and size, read together as one 64-bit value, are both zero when there
  // are none.
  if (UnalignedRead16(Header) == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    CONST UINT8 *Directory = Header + offsetof(EFI_TE_IMAGE_HEADER, DataDirectory);
    return UnalignedRead64(Directory) == 0;
  }
  // The file header lies before the optional header, so the 32-bit structure gives the right
  // offset for PE32+ images as well.
  UINT16 Characteristics =
      UnalignedRead16(Header + offsetof(EFI_IMAGE_NT_HEADERS32, FileHeader.Characteristics));
  return (Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED) != 0;
}

// Logs the bare debug file name with "efi" in place of its extension.
VOID LogPdbName(CONST CHAR8 *PdbPath) {
  CONST CHAR8 *Name = PdbPath;
  // Each separator moves Name behind it, so the last path component remains; both slash styles
  // count.
  for (CONST CHAR8 *Cursor = PdbPath; *Cursor != '\0'; Cursor++) {
    if (*Cursor == '\\' || *Cursor == '/') {
      Name = Cursor + 1;
    }
  }
  CHAR8 Buffer[PDB_NAME_BUFFER_SIZE];
  UINTN Length = 0;
  // Copying stops at the first dot, not the last: "X64/Foo.debug.pdb" is logged as "Foo.efi". At
  // most 507 characters are taken, and with four for the extension and one NUL they fill the 512
  // bytes exactly.
  while (Name[Length] != '\0' && Name[Length] != '.' && Length < PDB_NAME_MAX) {
    Buffer[Length] = Name[Length];
    Length++;
  }
  Buffer[Length++] = '.';
  Buffer[Length++] = 'e';
  Buffer[Length++] = 'f';
  Buffer[Length++] = 'i';
  Buffer[Length] = '\0';
  DEBUG((DEBUG_LEVEL_INFO | DEBUG_LEVEL_LOAD, "%a", Buffer));
}

// Run in place, the image is its section: one larger than the section (laid out for loading,
// or with a section size that says so) would write its sections and relocations past the
// section's end, into whatever follows in the volume.
bool FitsItsSection(const PE_LOADER_CONTEXT &ImageContext, CONST IMAGE_SOURCE &Source) {
  return ImageContext.ImageSize <= Source.Size;
}

// Loads and relocates the image of ImageContext, in place or into pages.
[[nodiscard]] EFI_STATUS LoadAndRelocate(PEI_FOUNDATION_PRIVATE_DATA *Private,
                                         EFI_PEI_FILE_HANDLE FileHandle,
                                         PE_LOADER_CONTEXT *ImageContext,
                                         CONST IMAGE_SOURCE &Source, EFI_STATUS *Warning) {
  CONST VOID *SectionData = Source.Base;
  CONST EFI_PEI_SERVICES **PeiServices = (CONST EFI_PEI_SERVICES **)&Private->ServicesPointer;
  EFI_FV_FILE_INFO FileInfo;
  EFI_STATUS Status = PeiFfsGetFileInfo(FileHandle, &FileInfo);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // On an S3 resume, PEI modules take the in-place path below and no pages are allocated for them.
  bool IsS3PeiModule =
      IsPeiModule(FileInfo.FileType) && Private->HobList->BootMode == BOOT_ON_S3_RESUME;
  // A TE image lost StrippedSize bytes of its original headers and gained a TE header, while its
  // section addresses still count from the original start. The difference is the distance from
  // that start to the TE header: with StrippedSize 0x228 and a 0x28-byte header it is 0x200.
  UINT64 TeAdjust = 0;
  if (ImageContext->IsTeImage) {
    TeAdjust = UnalignedRead16((CONST UINT8 *)SectionData + ImageContext->PeCoffHeaderOffset +
                               offsetof(EFI_TE_IMAGE_HEADER, StrippedSize)) -
               sizeof(EFI_TE_IMAGE_HEADER);
  }
  // An image can move only if it has relocations to patch, and there is a place to move to only
  // once permanent memory is installed.
  bool IntoMemory =
      !ImageContext->RelocationsStripped && Private->PeiMemoryInstalled && !IsS3PeiModule;
  if (ImageContext->RelocationsStripped && Private->PeiMemoryInstalled && !IsS3PeiModule) {
    DEBUG((DEBUG_LEVEL_INFO | DEBUG_LEVEL_LOAD,
           "The image at 0x%08x without reloc section can't be loaded into memory\n",
           (UINT32)(UINTN)SectionData));
  }
  if (!IntoMemory) {
    if (!FitsItsSection(*ImageContext, Source)) {
      return EFI_LOAD_ERROR;
    }
    ImageContext->ImageAddress = (UINTN)SectionData;
  } else {
    UINT64 Size = ImageContext->ImageSize + TeAdjust;
    // Allocated pages are aligned to 4 KiB only, so a stricter alignment needs slack to round the
    // start up. With alignment 0x10000, pages at 0x7E3000 start the image at 0x7F0000 and use
    // 0xD000 of the extra 0x10000.
    if (ImageContext->SectionAlignment > PAGE_SIZE) {
      Size += ImageContext->SectionAlignment;
    }
    EFI_PHYSICAL_ADDRESS Pages = 0;
    // The size is rounded up to whole pages: 0x5200 bytes take 6.
    Status = PeiAllocatePages(PeiServices, EfiBootServicesCode,
                              (UINTN)((Size + PAGE_SIZE - 1) / PAGE_SIZE), &Pages);
    if (!EFI_ERROR(Status)) {
      if (ImageContext->SectionAlignment > PAGE_SIZE) {
        Pages = ALIGN_VALUE(Pages, (UINT64)ImageContext->SectionAlignment);
      }
      // Placing the TE header TeAdjust bytes into the pages puts the original image start on the
      // page boundary, so the sections keep the alignment they were linked with.
      ImageContext->ImageAddress = Pages + TeAdjust;
    } else if (ImageContext->ImageAddress == (UINTN)SectionData) {
      // It already sits where it was linked to run, and runs there if it fits.
      if (!FitsItsSection(*ImageContext, Source)) {
        return EFI_LOAD_ERROR;
      }
      *Warning = EFI_WARN_BUFFER_TOO_SMALL;
    } else {
      // Without pages, and linked for some other address than its section, the image has no place
      // left to run.
      ASSERT_FALSE();
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // Loading puts headers and sections at ImageAddress; relocation then patches those bytes for
  // that address, so the two steps can't change places.
  Status = PeCoffLoaderLoadImage(ImageContext);
  if (EFI_ERROR(Status)) {
    if (ImageContext->ImageError == IMAGE_ERROR_INVALID_SECTION_ALIGNMENT) {
      DEBUG((DEBUG_LEVEL_ERROR,
             "PEIM Image Address 0x%11p doesn't meet with section alignment 0x%x.\n",
             (VOID *)(UINTN)ImageContext->ImageAddress, ImageContext->SectionAlignment));
    }
    return Status;
  }
  Status = PeCoffLoaderRelocateImage(ImageContext);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The image was written to new memory as data, so stale instruction cache lines over that range
  // have to go before it runs. An image run in place skips this.
  if (ImageContext->ImageAddress != (UINTN)SectionData) {
    InvalidateCodeCacheRange((VOID *)(UINTN)ImageContext->ImageAddress,
                             (UINTN)ImageContext->ImageSize);
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_PEI_LOAD_FILE_PPI mPeiLoadImagePpi = {PeiLoadImageLoadImageWrapper};
// The list has this one entry, so the same descriptor also carries the terminate flag.
EFI_PEI_PPI_DESCRIPTOR gPpiLoadFilePpiList = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiPeiLoadFilePpiGuid, &mPeiLoadImagePpi};

// Fails with *EntryPoint still 0, since it is set only after all checks have passed. ImageAddress
// and ImageSize may be null; EntryPoint and AuthenticationState may not.
[[nodiscard]] EFI_STATUS LoadPeimImage(EFI_PEI_FILE_HANDLE FileHandle,
                                       EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                       EFI_PHYSICAL_ADDRESS *EntryPoint,
                                       UINT32 *AuthenticationState) {
  // The load-file signature carries no services pointer, so the foundation's data has to come from
  // CurrentPrivate.
  PEI_FOUNDATION_PRIVATE_DATA *Private = CurrentPrivate();
  CONST EFI_PEI_SERVICES **PeiServices = (CONST EFI_PEI_SERVICES **)&Private->ServicesPointer;
  *EntryPoint = 0;
  *AuthenticationState = 0;
  VOID *SectionData = nullptr;
  // A TE section is preferred and PE32 is the fallback. SectionType keeps which of the two was
  // found, because the length lookup below needs it.
  EFI_SECTION_TYPE SectionType = EFI_SECTION_TE;
  EFI_STATUS Status = PeiFfsFindSectionData3(PeiServices, SectionType, 0, FileHandle, &SectionData,
                                             AuthenticationState);
  if (EFI_ERROR(Status)) {
    SectionType = EFI_SECTION_PE32;
    Status = PeiFfsFindSectionData3(PeiServices, SectionType, 0, FileHandle, &SectionData,
                                    AuthenticationState);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  DEBUG((DEBUG_LEVEL_INFO, "Loading PEIM %g\n", &((CONST EFI_FFS_FILE_HEADER *)FileHandle)->Name));

  IMAGE_SOURCE Source = {(CONST UINT8 *)SectionData, SectionDataLength(SectionData, SectionType)};
  PE_LOADER_CONTEXT ImageContext;
  ZeroMem(&ImageContext, sizeof(ImageContext));
  // The context points at a local variable, so it must not be used after this function returns.
  ImageContext.Handle = &Source;
  ImageContext.ImageRead = ImageReadFromMemory;
  Status = PeCoffLoaderGetImageInfo(&ImageContext);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_STATUS Warning = EFI_SUCCESS;
  Status = LoadAndRelocate(Private, FileHandle, &ImageContext, Source, &Warning);
  // A load error, such as an image larger than its section when run in place, is returned quietly.
  // The other failures trip the assertion first.
  if (Status == EFI_LOAD_ERROR) {
    return Status;
  }
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Both x64 and IA32 images pass here; LoadImageViaLoadFilePpis narrows this to x64 for the
  // images it starts.
  UINT16 Machine = PeCoffLoaderGetMachineType((VOID *)(UINTN)ImageContext.ImageAddress);
  if (Machine != IMAGE_FILE_MACHINE_X64 && Machine != IMAGE_FILE_MACHINE_I386) {
    return EFI_UNSUPPORTED;
  }
  if (ImageAddress != nullptr) {
    *ImageAddress = ImageContext.ImageAddress;
  }
  if (ImageSize != nullptr) {
    *ImageSize = ImageContext.ImageSize;
  }
  *EntryPoint = ImageContext.EntryPoint;
  DEBUG((DEBUG_LEVEL_INFO | DEBUG_LEVEL_LOAD, "Loading PEIM at 0x%11p EntryPoint=0x%11p ",
         (VOID *)(UINTN)ImageContext.ImageAddress, (VOID *)(UINTN)*EntryPoint));
  CONST CHAR8 *PdbPath = PeCoffGetPdbPath((VOID *)(UINTN)ImageContext.ImageAddress);
  if (PdbPath != nullptr) {
    LogPdbName(PdbPath);
  }
  DEBUG((DEBUG_LEVEL_INFO | DEBUG_LEVEL_LOAD, "\n"));
  // This may be EFI_WARN_BUFFER_TOO_SMALL for an image that runs in place because no pages were
  // left. It is not an error to EFI_ERROR, so callers must not compare with EFI_SUCCESS.
  return Warning;
}

[[nodiscard]] EFI_STATUS LoadImageViaLoadFilePpis(EFI_PEI_FILE_HANDLE FileHandle, UINT8 PeimState,
                                                  EFI_PHYSICAL_ADDRESS *EntryPoint,
                                                  UINT32 *AuthenticationState) {
  PEI_FOUNDATION_PRIVATE_DATA *Private = CurrentPrivate();
  CONST EFI_PEI_SERVICES **PeiServices = (CONST EFI_PEI_SERVICES **)&Private->ServicesPointer;
  EFI_PHYSICAL_ADDRESS ImageAddress = 0;
  UINT64 ImageSize = 0;
  EFI_STATUS Status;
  // A loader that refuses the file passes it on to the next instance. The loop ends with the first
  // success or when no further PPI is found, and then the lookup's status is returned, not the
  // last loader's.
  for (UINTN Instance = 0;; Instance++) {
    EFI_PEI_LOAD_FILE_PPI *LoadFile = nullptr;
    Status =
        PeiLocatePpi(PeiServices, &gEfiPeiLoadFilePpiGuid, Instance, nullptr, (VOID **)&LoadFile);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = LoadFile->LoadFile(LoadFile, FileHandle, &ImageAddress, &ImageSize, EntryPoint,
                                AuthenticationState);
    if (!EFI_ERROR(Status)) {
      break;
    }
  }
  // A PEIM registered for shadow is to run again from memory, which needs relocations even if this
  // first load stays in place.
  if (PeimState == PEIM_STATE_REGISTER_FOR_SHADOW) {
    bool IsStrip = RelocationsStripped(ImageAddress);
    ASSERT(!IsStrip);
    if (IsStrip) {
      return EFI_UNSUPPORTED;
    }
  }
  // clang-format off
  ASSERT(((PeCoffLoaderGetMachineType ((void *) (UINTN) ImageAddress)) == 0x8664));
  // clang-format on
  if (PeCoffLoaderGetMachineType((VOID *)(UINTN)ImageAddress) != IMAGE_FILE_MACHINE_X64) {
    // The check stands beside the assertion so that a build without assertions refuses the image
    // too.
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}
