// The PE/COFF loader library of the foundation: header checks, section copy and base relocation
// of PE32, PE32+ and TE images read through a caller's read routine.
#pragma once

#include "Uefi/BaseType.h"

// Reads *ReadSize bytes at FileOffset of the image behind FileHandle; a read that comes back
// with a smaller *ReadSize is short.
using PE_COFF_LOADER_READ_FILE = EFI_STATUS(EFIAPI *)(VOID *FileHandle, UINTN FileOffset,
                                                      UINTN *ReadSize, VOID *Buffer);

inline constexpr UINT32 IMAGE_ERROR_SUCCESS = 0;
inline constexpr UINT32 IMAGE_ERROR_IMAGE_READ = 1;
inline constexpr UINT32 IMAGE_ERROR_INVALID_PE_HEADER_SIGNATURE = 3;
inline constexpr UINT32 IMAGE_ERROR_INVALID_SUBSYSTEM = 4;
inline constexpr UINT32 IMAGE_ERROR_INVALID_IMAGE_ADDRESS = 5;
inline constexpr UINT32 IMAGE_ERROR_INVALID_IMAGE_SIZE = 6;
inline constexpr UINT32 IMAGE_ERROR_INVALID_SECTION_ALIGNMENT = 7;
inline constexpr UINT32 IMAGE_ERROR_SECTION_NOT_LOADED = 8;
inline constexpr UINT32 IMAGE_ERROR_FAILED_RELOCATION = 9;
inline constexpr UINT32 IMAGE_ERROR_UNSUPPORTED = 11;

struct PE_LOADER_CONTEXT {
  UINT64 ImageAddress;
  UINT64 ImageSize;
  UINT64 DestinationAddress;
  UINT64 EntryPoint;
  [[nodiscard]] PE_COFF_LOADER_READ_FILE ImageRead;
  VOID *Handle;
  VOID *FixupData;
  UINT32 SectionAlignment;
  UINT32 PeCoffHeaderOffset;
  UINT32 DebugDirectoryEntryRva;
  VOID *CodeView;
  CHAR8 *PdbPointer;
  UINT64 SizeOfHeaders;
  UINT32 ImageCodeMemoryType;
  UINT32 ImageDataMemoryType;
  UINT32 ImageError;
  UINT64 FixupDataSize;
  UINT16 Machine;
  UINT16 ImageType;
  BOOLEAN RelocationsStripped;
  BOOLEAN IsTeImage;
  UINT64 HiiResourceData;
  VOID *Context;
};
static_assert(offsetof(PE_LOADER_CONTEXT, ImageRead) == 32);
static_assert(offsetof(PE_LOADER_CONTEXT, SizeOfHeaders) == 88);
static_assert(offsetof(PE_LOADER_CONTEXT, Machine) == 120);
static_assert(sizeof(PE_LOADER_CONTEXT) == 144);

// Checks the headers and fills ImageAddress (the link address), ImageSize, SectionAlignment,
// SizeOfHeaders, Machine, ImageType and the relocation and debug fields.
[[nodiscard]] EFI_STATUS PeCoffLoaderGetImageInfo(PE_LOADER_CONTEXT *ImageContext);
// Copies headers and sections to ImageAddress (set by the caller) and finds the entry point,
// the debug file name and the HII resource.
[[nodiscard]] EFI_STATUS PeCoffLoaderLoadImage(PE_LOADER_CONTEXT *ImageContext);
// Applies the base relocations for DestinationAddress, or ImageAddress when that is 0.
[[nodiscard]] EFI_STATUS PeCoffLoaderRelocateImage(PE_LOADER_CONTEXT *ImageContext);
// The address of image offset Address (TE: moved back by TeStrippedOffset), or 0 outside the
// image.
UINT64 PeCoffLoaderImageAddress(PE_LOADER_CONTEXT *ImageContext, UINTN Address,
                                UINTN TeStrippedOffset);
