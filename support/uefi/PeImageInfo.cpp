// PE/TE header reading for the image-information routines.
#include "support/uefi/PeImageInfo.h"

#include "IndustryStandard/PeImage.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/memory/Unaligned.h"

namespace {

// Where the PE or TE header lies: behind the DOS header when there is one.
const UINT8 *ImageHeader(const UINT8 *Image) {
  if (UnalignedRead16(Image) == EFI_IMAGE_DOS_SIGNATURE) {
    return Image + UnalignedRead32(Image + offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew));
  }
  return Image;
}

BOOLEAN IsPeHeader(const UINT8 *Header) {
  return UnalignedRead32(Header) == EFI_IMAGE_NT_SIGNATURE;
}

BOOLEAN IsTeHeader(const UINT8 *Header) {
  return UnalignedRead16(Header) == EFI_TE_IMAGE_HEADER_SIGNATURE;
}

// The debug directory of a PE image: its address and size, FALSE when the image has none.
template <class NtHeaders>
BOOLEAN PeDebugDirectory(const UINT8 *Header, EFI_IMAGE_DATA_DIRECTORY *Directory) {
  const auto &Optional = ((const NtHeaders *)Header)->OptionalHeader;
  if (Optional.NumberOfRvaAndSizes <= EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) {
    return FALSE;
  }
  *Directory = Optional.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG];
  return TRUE;
}

// The machine decides the optional header's layout where it can; the magic only where it
// cannot.
BOOLEAN PeDebugDirectoryOf(const UINT8 *Header, EFI_IMAGE_DATA_DIRECTORY *Directory) {
  const auto *Nt = (const EFI_IMAGE_NT_HEADERS32 *)Header;
  UINT16 Machine = Nt->FileHeader.Machine;
  UINT16 Magic = Nt->OptionalHeader.Magic;
  if (Machine == IMAGE_FILE_MACHINE_I386) {
    return PeDebugDirectory<EFI_IMAGE_NT_HEADERS32>(Header, Directory);
  }
  if (Machine == IMAGE_FILE_MACHINE_IA64 || Machine == IMAGE_FILE_MACHINE_X64) {
    return Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC &&
           PeDebugDirectory<EFI_IMAGE_NT_HEADERS64>(Header, Directory);
  }
  if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    return PeDebugDirectory<EFI_IMAGE_NT_HEADERS32>(Header, Directory);
  }
  if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    return PeDebugDirectory<EFI_IMAGE_NT_HEADERS64>(Header, Directory);
  }
  return FALSE;
}

// The name behind a CodeView record's fixed part, or NULL for an unknown signature.
const CHAR8 *CodeViewName(const UINT8 *CodeView) {
  switch (UnalignedRead32(CodeView)) {
    case CODEVIEW_SIGNATURE_NB10:
      return (const CHAR8 *)CodeView + sizeof(EFI_IMAGE_DEBUG_CODEVIEW_NB10_ENTRY);
    case CODEVIEW_SIGNATURE_RSDS:
      return (const CHAR8 *)CodeView + sizeof(EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY);
    case CODEVIEW_SIGNATURE_MTOC:
      return (const CHAR8 *)CodeView + sizeof(EFI_IMAGE_DEBUG_CODEVIEW_MTOC_ENTRY);
    default:
      return nullptr;
  }
}

}  // namespace

UINT16 PeCoffLoaderGetMachineType(const VOID *Pe32Data) {
  // clang-format off
  ASSERT(Pe32Data != ((void *) 0));
  // clang-format on
  if (Pe32Data == nullptr) {
    return 0;
  }
  const UINT8 *Header = ImageHeader((const UINT8 *)Pe32Data);
  if (IsTeHeader(Header)) {
    return UnalignedRead16(Header + offsetof(EFI_TE_IMAGE_HEADER, Machine));
  }
  if (IsPeHeader(Header)) {
    return UnalignedRead16(Header + offsetof(EFI_IMAGE_NT_HEADERS32, FileHeader) +
                           offsetof(EFI_IMAGE_FILE_HEADER, Machine));
  }
  return 0;
}

const CHAR8 *PeCoffGetPdbPath(const VOID *Pe32Data) {
  // clang-format off
  ASSERT(Pe32Data != ((void *) 0));
  // clang-format on
  if (Pe32Data == nullptr) {
    return nullptr;
  }
  const UINT8 *Header = ImageHeader((const UINT8 *)Pe32Data);
  // Image addresses are relative to Base; a TE image lost StrippedSize bytes of headers and
  // gained its own 40.
  UINTN Base = 0;
  EFI_IMAGE_DATA_DIRECTORY Directory;
  if (IsTeHeader(Header)) {
    // Inside a volume a TE header is only 4-byte aligned: read it through a copy.
    EFI_TE_IMAGE_HEADER Te;
    CopyMem(&Te, Header, sizeof(Te));
    Directory = Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG];
    if (Directory.VirtualAddress == 0) {
      return nullptr;
    }
    Base = (UINTN)Header + sizeof(EFI_TE_IMAGE_HEADER) - Te.StrippedSize;
  } else if (IsPeHeader(Header)) {
    if (!PeDebugDirectoryOf(Header, &Directory)) {
      return nullptr;
    }
    Base = (UINTN)Pe32Data;
  } else {
    return nullptr;
  }

  const auto *Entry = (const EFI_IMAGE_DEBUG_DIRECTORY_ENTRY *)(Base + Directory.VirtualAddress);
  for (UINTN Offset = 0; Offset + sizeof(*Entry) <= Directory.Size;
       Offset += sizeof(*Entry), Entry++) {
    if (Entry->Type != EFI_IMAGE_DEBUG_TYPE_CODEVIEW || Entry->SizeOfData == 0) {
      continue;
    }
    const CHAR8 *Name = CodeViewName((const UINT8 *)(Base + Entry->RVA));
    if (Name != nullptr) {
      return Name;
    }
  }
  return nullptr;
}
