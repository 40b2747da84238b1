// PE32, PE32+ and TE images: header checks, loading of headers and sections, the debug and HII
// resource records, and base relocation. Every offset read from the image is checked before use.
#include "pei/core/PeCoffLoader.h"

#include "IndustryStandard/PeImage.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/memory/Unaligned.h"

namespace {

constexpr UINTN TE_HEADER_SIZE = sizeof(EFI_TE_IMAGE_HEADER);
// The 4-byte signature and the 20-byte file header: the optional header starts 24 bytes into the
// PE header.
constexpr UINTN PE_FILE_HEADER_END = sizeof(UINT32) + sizeof(EFI_IMAGE_FILE_HEADER);
constexpr UINTN DEBUG_ENTRY_SIZE = sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY);

// One read fills the buffer before the header kind is known, and the signature then decides which
// member is valid. The largest member sets the read size, so even a small TE image must have 264
// readable bytes from its header on.
union HeaderBuffer {
  EFI_IMAGE_NT_HEADERS32 Pe32;
  EFI_IMAGE_NT_HEADERS64 Pe32Plus;
  EFI_TE_IMAGE_HEADER Te;
};
static_assert(sizeof(HeaderBuffer) == 264);

// Reads exactly Size bytes; a short read is ImageError 1 with EFI_UNSUPPORTED.
[[nodiscard]] EFI_STATUS ReadImage(PE_LOADER_CONTEXT *Context, UINT64 Offset, UINTN Size,
                                   VOID *Buffer) {
  // The count goes in as the wanted size and comes back as the size delivered, so a reader that
  // stops early is noticed although it reports success.
  UINTN Read = Size;
  EFI_STATUS Status = Context->ImageRead(Context->Handle, (UINTN)Offset, &Read, Buffer);
  if (EFI_ERROR(Status)) {
    Context->ImageError = IMAGE_ERROR_IMAGE_READ;
    return Status;
  }
  if (Read != Size) {
    Context->ImageError = IMAGE_ERROR_IMAGE_READ;
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

// Whether the one byte at Offset can be read: proves that everything up to it is there.
[[nodiscard]] EFI_STATUS ReadLastByte(PE_LOADER_CONTEXT *Context, UINT64 Offset) {
  UINT8 Byte;
  return ReadImage(Context, Offset, 1, &Byte);
}

// Used after failed reads too: it replaces the read error that ReadImage recorded, so a truncated
// image is reported as unsupported.
[[nodiscard]] EFI_STATUS Unsupported(PE_LOADER_CONTEXT *Context) {
  Context->ImageError = IMAGE_ERROR_UNSUPPORTED;
  return EFI_UNSUPPORTED;
}

// Judges the header's value alone, not whether the running processor can execute the image. The
// value stays in the context for callers that need to compare it.
bool IsAcceptedMachine(UINT16 Machine) {
  return Machine == IMAGE_FILE_MACHINE_I386 || Machine == IMAGE_FILE_MACHINE_EBC ||
         Machine == IMAGE_FILE_MACHINE_X64 || Machine == IMAGE_FILE_MACHINE_ARM64;
}

// What the section walk and the directory lookups need, whichever the header kind.
struct ImageLayout {
  UINT64 SectionTable;  // file offset of the first section header
  UINT32 NumberOfSections;
  // Addresses in a TE image still count from the start of the original PE image. With StrippedSize
  // 0x200 this is 0x200 - 0x28 = 0x1D8, so a section at 0x260 lies 0x88 bytes behind the TE
  // header.
  UINT32 TeAdjust;  // StrippedSize - 40 for TE, 0 for PE
  UINT32 AddressOfEntryPoint;
  UINT64 LinkBase;  // the header's image base
  // Stays 0 for a TE image, which has a fixed pair of directories, so a test of this count must be
  // combined with a test of the image kind.
  UINT32 NumberOfDirectories;
  EFI_IMAGE_DATA_DIRECTORY Relocation;
  EFI_IMAGE_DATA_DIRECTORY Debug;
  EFI_IMAGE_DATA_DIRECTORY Resource;
};

// Serves both PE widths, as the fields have the same names in each. Directories beyond the
// header's count stay zeroed and are later treated as absent.
template <class NtHeaders>
ImageLayout PeLayout(const NtHeaders &Nt, UINT32 HeaderOffset) {
  ImageLayout Layout = {};
  Layout.SectionTable =
      (UINT64)HeaderOffset + PE_FILE_HEADER_END + Nt.FileHeader.SizeOfOptionalHeader;
  Layout.NumberOfSections = Nt.FileHeader.NumberOfSections;
  Layout.AddressOfEntryPoint = Nt.OptionalHeader.AddressOfEntryPoint;
  Layout.LinkBase = Nt.OptionalHeader.ImageBase;
  UINT32 Count = Nt.OptionalHeader.NumberOfRvaAndSizes;
  Layout.NumberOfDirectories = Count;
  if (Count > EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE) {
    Layout.Resource = Nt.OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE];
  }
  // The index must be below the count: a header with 6 directories has relocations at index 5 but
  // no debug directory at index 6.
  if (Count > EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC) {
    Layout.Relocation = Nt.OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC];
  }
  if (Count > EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) {
    Layout.Debug = Nt.OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG];
  }
  return Layout;
}

ImageLayout TeLayout(const EFI_TE_IMAGE_HEADER &Te, UINT32 HeaderOffset) {
  ImageLayout Layout = {};
  Layout.SectionTable = (UINT64)HeaderOffset + TE_HEADER_SIZE;
  Layout.NumberOfSections = Te.NumberOfSections;
  // Meaningful only when StrippedSize exceeds 40. PeCoffLoaderGetImageInfo also calls this for a
  // header that failed that check, but returns before using the result.
  Layout.TeAdjust = (UINT32)Te.StrippedSize - TE_HEADER_SIZE;
  Layout.AddressOfEntryPoint = Te.AddressOfEntryPoint;
  Layout.LinkBase = Te.ImageBase;
  Layout.Relocation = Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC];
  Layout.Debug = Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG];
  return Layout;
}

// Reads the headers again (they were checked by PeCoffLoaderGetImageInfo).
[[nodiscard]] EFI_STATUS ReadLayout(PE_LOADER_CONTEXT *Context, ImageLayout *Layout) {
  HeaderBuffer Header;
  EFI_STATUS Status = ReadImage(Context, Context->PeCoffHeaderOffset, sizeof(Header), &Header);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The image kind and header offset come from the context, so PeCoffLoaderGetImageInfo must have
  // filled it. The Magic field has the same offset in both PE widths, which allows reading it
  // through the 32-bit view.
  if (Context->IsTeImage) {
    *Layout = TeLayout(Header.Te, Context->PeCoffHeaderOffset);
  } else if (Header.Pe32.OptionalHeader.Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    *Layout = PeLayout(Header.Pe32, Context->PeCoffHeaderOffset);
  } else {
    *Layout = PeLayout(Header.Pe32Plus, Context->PeCoffHeaderOffset);
  }
  return EFI_SUCCESS;
}

// Reads through the image callback on each call. Callers keep Index below NumberOfSections, and
// the 64-bit product prevents the offset from wrapping.
[[nodiscard]] EFI_STATUS ReadSectionHeader(PE_LOADER_CONTEXT *Context, const ImageLayout &Layout,
                                           UINT32 Index, EFI_IMAGE_SECTION_HEADER *Section) {
  return ReadImage(Context, Layout.SectionTable + (UINT64)Index * sizeof(*Section),
                   sizeof(*Section), Section);
}

// Apart from the error code, the context is filled only after all checks have passed.
template <class NtHeaders>
[[nodiscard]] EFI_STATUS CheckPeHeader(PE_LOADER_CONTEXT *Context, const NtHeaders &Nt,
                                       UINTN FixedOptionalSize) {
  const auto &Optional = Nt.OptionalHeader;
  // The optional header must have exactly the size its directory count implies: 112 + 16 * 8 = 240
  // bytes for a full PE32+ header. The limit on the count comes first and also keeps the directory
  // index used below inside the array.
  if (Optional.NumberOfRvaAndSizes > EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES ||
      Nt.FileHeader.SizeOfOptionalHeader !=
          FixedOptionalSize + Optional.NumberOfRvaAndSizes * sizeof(EFI_IMAGE_DATA_DIRECTORY)) {
    return Unsupported(Context);
  }
  UINT64 SectionTable =
      (UINT64)Context->PeCoffHeaderOffset + PE_FILE_HEADER_END + Nt.FileHeader.SizeOfOptionalHeader;
  UINT64 SizeOfImage = Optional.SizeOfImage;
  // The first comparison keeps the subtraction from wrapping. With an image size of 0x2000 and the
  // table at 0x188, 7800 / 40 = 195, and the count must stay below that.
  if (SectionTable >= SizeOfImage ||
      Nt.FileHeader.NumberOfSections >=
          (SizeOfImage - SectionTable) / sizeof(EFI_IMAGE_SECTION_HEADER)) {
    return Unsupported(Context);
  }
  UINT64 SectionTableEnd =
      SectionTable + (UINT64)Nt.FileHeader.NumberOfSections * sizeof(EFI_IMAGE_SECTION_HEADER);
  // The headers must contain the whole section table and end before the image does, as loading
  // copies them to the start of the image in one piece.
  if (Optional.SizeOfHeaders < SectionTableEnd || Optional.SizeOfHeaders >= SizeOfImage) {
    return Unsupported(Context);
  }
  if (Optional.SizeOfHeaders == 0 || EFI_ERROR(ReadLastByte(Context, Optional.SizeOfHeaders - 1))) {
    return Unsupported(Context);
  }
  // The address in the security directory is a file offset, unlike that of other directories, so
  // it is tested by a read and not looked up through the sections.
  if (Optional.NumberOfRvaAndSizes > EFI_IMAGE_DIRECTORY_ENTRY_SECURITY) {
    const EFI_IMAGE_DATA_DIRECTORY &Security =
        Optional.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_SECURITY];
    if (Security.Size != 0) {
      UINT32 End = Security.VirtualAddress + Security.Size;
      // The sum has 32 bits, so a wrap shows as an end below the start: 0xFFFFFFF0 + 0x20 gives
      // 0x10.
      if (End < Security.VirtualAddress || EFI_ERROR(ReadLastByte(Context, End - 1))) {
        return Unsupported(Context);
      }
    }
  }
  Context->ImageType = Optional.Subsystem;
  Context->ImageSize = Optional.SizeOfImage;
  Context->SectionAlignment = Optional.SectionAlignment;
  Context->SizeOfHeaders = Optional.SizeOfHeaders;
  Context->Machine = Nt.FileHeader.Machine;
  // Starts as the link address. The caller may put the real load address here before calling
  // PeCoffLoaderLoadImage.
  Context->ImageAddress = Optional.ImageBase;
  Context->RelocationsStripped =
      (Nt.FileHeader.Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED) != 0;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS CheckTeHeader(PE_LOADER_CONTEXT *Context, const EFI_TE_IMAGE_HEADER &Te) {
  Context->IsTeImage = TRUE;
  Context->Machine = Te.Machine;
  Context->ImageType = Te.Subsystem;
  // A TE header holds neither an image size nor an alignment. CheckSections works out the size;
  // the alignment stays 0 and is tested only for PE images.
  Context->ImageSize = 0;
  Context->SectionAlignment = 0;
  // The lower limit makes TeAdjust positive, and the upper one places the code behind the stripped
  // part. Both keep the subtractions on these fields from wrapping.
  if (Te.StrippedSize <= TE_HEADER_SIZE || Te.StrippedSize >= Te.BaseOfCode) {
    return Unsupported(Context);
  }
  // Header size as seen from the TE header: with BaseOfCode 0x260 and StrippedSize 0x200 it is
  // 0x60 + 0x28 = 0x88.
  Context->SizeOfHeaders = (UINT64)Te.BaseOfCode - Te.StrippedSize + TE_HEADER_SIZE;
  if (EFI_ERROR(ReadLastByte(Context, Context->SizeOfHeaders - 1))) {
    return Unsupported(Context);
  }
  // A directory address of 0 means that there is none. Combined with a size it is contradictory,
  // and for relocations the test below would silently take the image as stripped.
  for (const EFI_IMAGE_DATA_DIRECTORY &Directory : Te.DataDirectory) {
    if (Directory.Size != 0 && Directory.VirtualAddress == 0) {
      return Unsupported(Context);
    }
  }
  // The TE header takes the place of the last 40 stripped bytes, so this is the address at which
  // the header lies when the code is at its link address.
  Context->ImageAddress = Te.ImageBase + Te.StrippedSize - TE_HEADER_SIZE;
  Context->RelocationsStripped =
      Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC].VirtualAddress == 0;
  return EFI_SUCCESS;
}

// Section headers with raw data lie behind the headers and their data can be read. A TE image
// carries no image size: it is the end of its last section, seen from the TE header, so that
// loading it into memory reserves room for every section.
[[nodiscard]] EFI_STATUS CheckSections(PE_LOADER_CONTEXT *Context, const ImageLayout &Layout) {
  UINT64 TeImageEnd = 0;
  for (UINT32 Index = 0; Index < Layout.NumberOfSections; Index++) {
    EFI_IMAGE_SECTION_HEADER Section;
    EFI_STATUS Status = ReadSectionHeader(Context, Layout, Index, &Section);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Context->IsTeImage) {
      // Smaller values would wrap when TeAdjust is subtracted.
      if (Section.VirtualAddress < Layout.TeAdjust || Section.PointerToRawData < Layout.TeAdjust) {
        return Unsupported(Context);
      }
      UINT64 Span =
          Section.VirtualSize > Section.SizeOfRawData ? Section.VirtualSize : Section.SizeOfRawData;
      // Address 0x260, TeAdjust 0x1D8 and a span of 0x500 end at 0x588. The highest end wins, so
      // the sections need not be sorted.
      UINT64 End = (UINT64)Section.VirtualAddress - Layout.TeAdjust + Span;
      TeImageEnd = End > TeImageEnd ? End : TeImageEnd;
    }
    // Sections without file data, such as zero-filled ones, have already counted toward the TE
    // image size above and have no bytes in the file to check.
    if (Section.SizeOfRawData == 0) {
      continue;
    }
    UINT64 Address = (UINT64)Section.VirtualAddress - Layout.TeAdjust;
    UINT64 RawData = (UINT64)Section.PointerToRawData - Layout.TeAdjust;
    // Data may overlap the headers neither in memory nor in the file, because loading a section
    // would otherwise overwrite headers already copied.
    if (Address < Context->SizeOfHeaders || RawData < Context->SizeOfHeaders) {
      return Unsupported(Context);
    }
    // The wrap test comes before the read: a wrapped length would make the last byte a meaningless
    // probe.
    UINT32 RawEnd = Section.PointerToRawData + Section.SizeOfRawData;
    if (RawEnd < Section.PointerToRawData ||
        EFI_ERROR(ReadLastByte(Context, RawData + Section.SizeOfRawData - 1))) {
      return Unsupported(Context);
    }
  }
  // The TE header is copied to the start of the loaded image: an image whose sections end
  // before its headers still needs room for them.
  if (Context->IsTeImage) {
    Context->ImageSize = TeImageEnd > Context->SizeOfHeaders ? TeImageEnd : Context->SizeOfHeaders;
  }
  return EFI_SUCCESS;
}

// The file offset of image offset Rva through the section that holds Size bytes of it.
bool FileOffsetOf(PE_LOADER_CONTEXT *Context, const ImageLayout &Layout, UINT32 Rva, UINT32 Size,
                  UINT64 *FileOffset) {
  // Works on the file, before anything is loaded. The whole range must lie in the raw data of one
  // section. A section at 0x1000 with raw data at 0x400 maps image offset 0x1020 to 0x420. A
  // failed read counts as not found.
  for (UINT32 Index = 0; Index < Layout.NumberOfSections; Index++) {
    EFI_IMAGE_SECTION_HEADER Section;
    if (EFI_ERROR(ReadSectionHeader(Context, Layout, Index, &Section))) {
      return false;
    }
    if (Rva >= Section.VirtualAddress &&
        (UINT64)Rva + Size <= (UINT64)Section.VirtualAddress + Section.SizeOfRawData) {
      *FileOffset =
          (UINT64)Section.PointerToRawData + (Rva - Section.VirtualAddress) - Layout.TeAdjust;
      return true;
    }
  }
  return false;
}

[[nodiscard]] EFI_STATUS FindCodeViewEntry(PE_LOADER_CONTEXT *Context, const ImageLayout &Layout) {
  const EFI_IMAGE_DATA_DIRECTORY &Debug = Layout.Debug;
  // Debug information is optional, so a missing directory or one outside the raw data is no error;
  // the entry address then stays 0.
  if (Debug.Size == 0) {
    return EFI_SUCCESS;
  }
  UINT64 FileOffset = 0;
  if (!FileOffsetOf(Context, Layout, Debug.VirtualAddress, Debug.Size, &FileOffset)) {
    return EFI_SUCCESS;
  }
  // Only whole entries are visited: a size of 60 holds two entries of 28 bytes and the rest is
  // ignored. The first CodeView entry ends the search.
  for (UINT32 Index = 0; Index + DEBUG_ENTRY_SIZE <= Debug.Size; Index += DEBUG_ENTRY_SIZE) {
    EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Entry;
    EFI_STATUS Status = ReadImage(Context, FileOffset + Index, sizeof(Entry), &Entry);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Entry.Type != EFI_IMAGE_DEBUG_TYPE_CODEVIEW) {
      continue;
    }
    Context->DebugDirectoryEntryRva = Debug.VirtualAddress + Index;
    // A record kept only in the file is loaded behind the image.
    if (!Context->IsTeImage && Entry.RVA == 0 && Entry.FileOffset != 0) {
      // Callers allocate by ImageSize, so the room must be added before loading. An image of
      // 0x5000 bytes with a 0x60-byte record then needs 0x5060, and LoadCodeView puts the record
      // in the last 0x60.
      Context->ImageSize += Entry.SizeOfData;
    }
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

// Translates a range and returns its first address, or 0 when it is empty, wraps around or leaves
// the image. Testing both ends is enough because the loaded image is contiguous. A failed
// translation also leaves an error code in the context.
UINT64 LoadedAddress(PE_LOADER_CONTEXT *Context, UINT64 Rva, UINT64 Size, UINTN TeAdjust) {
  if (Size == 0 || Rva + Size - 1 < Rva) {
    return 0;
  }
  UINT64 First = PeCoffLoaderImageAddress(Context, (UINTN)Rva, TeAdjust);
  if (First == 0 || PeCoffLoaderImageAddress(Context, (UINTN)(Rva + Size - 1), TeAdjust) == 0) {
    return 0;
  }
  return First;
}

[[nodiscard]] EFI_STATUS LoadCodeView(PE_LOADER_CONTEXT *Context, const ImageLayout &Layout,
                                      UINT64 CheckedImageSize) {
  UINT64 EntryAddress =
      LoadedAddress(Context, Context->DebugDirectoryEntryRva, DEBUG_ENTRY_SIZE, Layout.TeAdjust);
  // An unusable debug entry does not stop the load; the image then simply has no CodeView data.
  // Only a failed read or a record shorter than its known header is reported as an error.
  if (EntryAddress == 0) {
    return EFI_SUCCESS;
  }
  EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Entry;
  CopyMem(&Entry, (VOID *)(UINTN)EntryAddress, sizeof(Entry));
  UINT64 Record = 0;
  if (Entry.RVA == 0 && Entry.FileOffset != 0) {
    // Keeps the start computed below from falling in front of the image.
    if (Entry.SizeOfData > CheckedImageSize) {
      return EFI_SUCCESS;
    }
    Record = Context->ImageAddress + CheckedImageSize - Entry.SizeOfData;
    EFI_STATUS Status =
        ReadImage(Context, Entry.FileOffset, Entry.SizeOfData, (VOID *)(UINTN)Record);
    if (EFI_ERROR(Status)) {
      return EFI_LOAD_ERROR;
    }
  } else {
    Record = LoadedAddress(Context, Entry.RVA, Entry.SizeOfData, Layout.TeAdjust);
  }
  // The signature takes four bytes, so a shorter record must be turned away before it is read.
  if (Record == 0 || Entry.SizeOfData < sizeof(UINT32)) {
    return EFI_SUCCESS;
  }
  Context->CodeView = (VOID *)(UINTN)Record;
  UINT32 HeaderSize = 0;
  // The signature decides how long the fixed part is, and the file name follows directly behind
  // it. With an unknown signature CodeView remains set and PdbPointer stays null.
  switch (UnalignedRead32(Context->CodeView)) {
    case CODEVIEW_SIGNATURE_NB10:
      HeaderSize = sizeof(EFI_IMAGE_DEBUG_CODEVIEW_NB10_ENTRY);
      break;
    case CODEVIEW_SIGNATURE_RSDS:
      HeaderSize = sizeof(EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY);
      break;
    case CODEVIEW_SIGNATURE_MTOC:
      HeaderSize = sizeof(EFI_IMAGE_DEBUG_CODEVIEW_MTOC_ENTRY);
      break;
    default:
      return EFI_SUCCESS;
  }
  if (Entry.SizeOfData < HeaderSize) {
    return Unsupported(Context);
  }
  Context->PdbPointer = (CHAR8 *)(UINTN)(Record + HeaderSize);
  return EFI_SUCCESS;
}

// Resource directory records (PE/COFF 6.9).
struct RESOURCE_DIRECTORY {
  UINT32 Characteristics;
  UINT32 TimeDateStamp;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT16 NumberOfNamedEntries;
  UINT16 NumberOfIdEntries;
};
static_assert(sizeof(RESOURCE_DIRECTORY) == 16);
// The entries follow the 16-byte directory header directly, the named ones before those with a
// number.
struct RESOURCE_DIRECTORY_ENTRY {
  UINT32 Name;
  UINT32 OffsetToData;
};
struct RESOURCE_DATA_ENTRY {
  UINT32 OffsetToData;
  UINT32 Size;
  UINT32 CodePage;
  UINT32 Reserved;
};
// The same bit has a separate meaning in each field. In OffsetToData it marks another directory:
// 0x80000018 is a directory at offset 0x18. In Name it marks the offset of a string.
constexpr UINT32 RESOURCE_SUBDIRECTORY = 0x80000000;
constexpr UINT32 RESOURCE_NAME_IS_STRING = 0x80000000;

// Reads Size bytes at Offset of the resource directory, when they lie inside it.
bool ResourceRead(UINT64 Base, UINT32 DirectorySize, UINT64 Offset, UINTN Size, VOID *Out) {
  // The offset is tested first so that the subtraction cannot wrap. In a directory of 0x100 bytes,
  // a read of 16 at 0xF8 fails because only 8 remain.
  if (Offset > DirectorySize || Size > DirectorySize - Offset) {
    return false;
  }
  CopyMem(Out, (VOID *)(UINTN)(Base + Offset), Size);
  return true;
}

[[nodiscard]] EFI_STATUS FindHiiResource(PE_LOADER_CONTEXT *Context, const ImageLayout &Layout) {
  const EFI_IMAGE_DATA_DIRECTORY &Resource = Layout.Resource;
  if (Resource.Size == 0) {
    return EFI_SUCCESS;
  }
  // Reads the loaded image, so the sections must be in place. The adjustment is 0 because only PE
  // images come here.
  UINT64 Base = LoadedAddress(Context, Resource.VirtualAddress, Resource.Size, 0);
  RESOURCE_DIRECTORY Root;
  if (Base == 0 || !ResourceRead(Base, Resource.Size, 0, sizeof(Root), &Root)) {
    return Unsupported(Context);
  }
  // Only named entries can match. A tree without a matching name ends in success and leaves
  // HiiResourceData untouched.
  for (UINT32 Index = 0; Index < Root.NumberOfNamedEntries; Index++) {
    RESOURCE_DIRECTORY_ENTRY Entry;
    if (!ResourceRead(Base, Resource.Size, sizeof(Root) + (UINT64)Index * sizeof(Entry),
                      sizeof(Entry), &Entry)) {
      return Unsupported(Context);
    }
    if ((Entry.Name & RESOURCE_NAME_IS_STRING) == 0) {
      continue;
    }
    UINT64 NameOffset = Entry.Name & ~RESOURCE_NAME_IS_STRING;
    // Holds the string's length word and up to three characters; resource strings are counted, not
    // terminated.
    UINT16 Name[4];
    // The length is read alone first, since a shorter name at the very end of the directory would
    // make the full 8-byte read fail.
    if (!ResourceRead(Base, Resource.Size, NameOffset, sizeof(UINT16), Name)) {
      return Unsupported(Context);
    }
    if (Name[0] != 3) {
      continue;
    }
    if (!ResourceRead(Base, Resource.Size, NameOffset, sizeof(Name), Name)) {
      return Unsupported(Context);
    }
    if (Name[1] != u'H' || Name[2] != u'I' || Name[3] != u'I') {
      continue;
    }
    // Down the directory levels, taking the first entry of each, to the data entry. Each level
    // moves deeper into the directory, so a loop of offsets is cut off by the level bound.
    UINT32 Offset = Entry.OffsetToData;
    for (UINT32 Level = 0; (Offset & RESOURCE_SUBDIRECTORY) != 0; Level++) {
      RESOURCE_DIRECTORY_ENTRY First;
      if (Level == 8 || !ResourceRead(Base, Resource.Size,
                                      (UINT64)(Offset & ~RESOURCE_SUBDIRECTORY) + sizeof(Root),
                                      sizeof(First), &First)) {
        return Unsupported(Context);
      }
      Offset = First.OffsetToData;
    }
    RESOURCE_DATA_ENTRY Data;
    if (!ResourceRead(Base, Resource.Size, Offset, sizeof(Data), &Data)) {
      return Unsupported(Context);
    }
    // Unlike the offsets followed so far, this one counts from the start of the image and not from
    // the resource directory.
    Context->HiiResourceData = PeCoffLoaderImageAddress(Context, Data.OffsetToData, 0);
    if (Context->HiiResourceData == 0) {
      return Unsupported(Context);
    }
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

// Reads the header in loaded memory, not in the file. The field is 4 bytes wide in PE32 and 8 in
// PE32+ and TE, at different offsets. Magic is ignored for TE images.
UINT64 ReadHeaderImageBase(PE_LOADER_CONTEXT *Context, UINT8 *Header, UINT16 Magic) {
  if (Context->IsTeImage) {
    return UnalignedRead64(Header + offsetof(EFI_TE_IMAGE_HEADER, ImageBase));
  }
  if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    return UnalignedRead32(Header + offsetof(EFI_IMAGE_NT_HEADERS32, OptionalHeader.ImageBase));
  }
  return UnalignedRead64(Header + offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.ImageBase));
}

// Counterpart of ReadHeaderImageBase with the same choice of field; a PE32 header keeps only the
// low 32 bits of Base.
VOID WriteHeaderImageBase(PE_LOADER_CONTEXT *Context, UINT8 *Header, UINT16 Magic, UINT64 Base) {
  if (Context->IsTeImage) {
    UnalignedWrite64(Header + offsetof(EFI_TE_IMAGE_HEADER, ImageBase), Base);
  } else if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    UnalignedWrite32(Header + offsetof(EFI_IMAGE_NT_HEADERS32, OptionalHeader.ImageBase),
                     (UINT32)Base);
  } else {
    UnalignedWrite64(Header + offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.ImageBase), Base);
  }
}

// Appends one applied value to the caller's fixup log, aligned to its size.
VOID LogFixup(PE_LOADER_CONTEXT *Context, UINT8 **FixupData, const VOID *Value, UINTN Size) {
  // A null cursor means that the caller wants no log.
  if (*FixupData == nullptr) {
    return;
  }
  *FixupData = (UINT8 *)ALIGN_VALUE((UINTN)*FixupData, Size);
  // A cursor at 0x1002 is first raised to 0x1008 for an 8-byte value and then moves on to 0x1010.
  CopyMem(*FixupData, Value, Size);
  *FixupData += Size;
  ASSERT((UINTN)*FixupData <= (UINTN)Context->FixupData + Context->FixupDataSize);
}

[[nodiscard]] EFI_STATUS RelocationFailed(PE_LOADER_CONTEXT *Context, EFI_STATUS Status) {
  Context->ImageError = IMAGE_ERROR_FAILED_RELOCATION;
  return Status;
}

}  // namespace

// The valid range runs from the stripped offset up to, but not including, the image size plus that
// offset. With size 0x588, offset 0x1D8 and the image at 0x100000, 0x260 becomes 0x100088 and
// 0x760 is refused. Zero is the failure value, so callers must test for it.
UINT64 PeCoffLoaderImageAddress(PE_LOADER_CONTEXT *ImageContext, UINTN Address,
                                UINTN TeStrippedOffset) {
  // An offset below what a TE image stripped lies before its header: outside the image too.
  if (Address < TeStrippedOffset || Address >= ImageContext->ImageSize + TeStrippedOffset) {
    ImageContext->ImageError = IMAGE_ERROR_INVALID_IMAGE_ADDRESS;
    return 0;
  }
  return ImageContext->ImageAddress + Address - TeStrippedOffset;
}

// Needs only the reader and its handle in the context and fills in the rest. The header check
// comes before the section check, which relies on SizeOfHeaders, and the debug search comes last
// because it may enlarge ImageSize.
[[nodiscard]] EFI_STATUS PeCoffLoaderGetImageInfo(PE_LOADER_CONTEXT *ImageContext) {
  ImageContext->ImageError = IMAGE_ERROR_SUCCESS;
  ImageContext->IsTeImage = FALSE;
  EFI_IMAGE_DOS_HEADER Dos;
  EFI_STATUS Status = ReadImage(ImageContext, 0, sizeof(Dos), &Dos);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Without a DOS header, the PE or TE header is expected at the very start of the file.
  ImageContext->PeCoffHeaderOffset = Dos.e_magic == EFI_IMAGE_DOS_SIGNATURE ? Dos.e_lfanew : 0;
  HeaderBuffer Header;
  Status = ReadImage(ImageContext, ImageContext->PeCoffHeaderOffset, sizeof(Header), &Header);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ImageLayout Layout;
  if (Header.Te.Signature == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    Status = CheckTeHeader(ImageContext, Header.Te);
    Layout = TeLayout(Header.Te, ImageContext->PeCoffHeaderOffset);
  } else if (Header.Pe32.Signature == EFI_IMAGE_NT_SIGNATURE &&
             Header.Pe32.OptionalHeader.Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    Status = CheckPeHeader(ImageContext, Header.Pe32,
                           offsetof(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory));
    Layout = PeLayout(Header.Pe32, ImageContext->PeCoffHeaderOffset);
  } else if (Header.Pe32.Signature == EFI_IMAGE_NT_SIGNATURE &&
             Header.Pe32.OptionalHeader.Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    Status = CheckPeHeader(ImageContext, Header.Pe32Plus,
                           offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory));
    Layout = PeLayout(Header.Pe32Plus, ImageContext->PeCoffHeaderOffset);
  } else {
    ImageContext->ImageError = IMAGE_ERROR_INVALID_PE_HEADER_SIGNATURE;
    return EFI_UNSUPPORTED;
  }
  // Tested once for all header kinds; a layout built from a rejected header is dropped here.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!IsAcceptedMachine(ImageContext->Machine)) {
    return EFI_UNSUPPORTED;
  }
  Status = CheckSections(ImageContext, Layout);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A destination of 0 makes PeCoffLoaderRelocateImage relocate for the address where the image is
  // loaded.
  ImageContext->DestinationAddress = 0;
  ImageContext->CodeView = nullptr;
  ImageContext->PdbPointer = nullptr;
  ImageContext->DebugDirectoryEntryRva = 0;
  return FindCodeViewEntry(ImageContext, Layout);
}

[[nodiscard]] EFI_STATUS PeCoffLoaderLoadImage(PE_LOADER_CONTEXT *ImageContext) {
  // The headers are checked again on a copy, so the caller's address and buffer size survive. The
  // copy then holds the link address and the size that is really needed, and both are compared
  // with the caller's values.
  PE_LOADER_CONTEXT Check = *ImageContext;
  EFI_STATUS Status = PeCoffLoaderGetImageInfo(&Check);
  if (EFI_ERROR(Status)) {
    ImageContext->ImageError = Check.ImageError;
    return Status;
  }
  ImageContext->ImageError = IMAGE_ERROR_SUCCESS;
  if (ImageContext->ImageSize < Check.ImageSize) {
    ImageContext->ImageError = IMAGE_ERROR_INVALID_IMAGE_SIZE;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (ImageContext->ImageAddress == 0) {
    ImageContext->ImageError = IMAGE_ERROR_INVALID_IMAGE_ADDRESS;
    return EFI_INVALID_PARAMETER;
  }
  // Without relocations the image works only at its link address. A runtime driver is refused even
  // there, as it must be relocatable for the later switch to virtual addresses.
  if (Check.RelocationsStripped) {
    if (Check.ImageType == EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER) {
      ImageContext->ImageError = IMAGE_ERROR_INVALID_SUBSYSTEM;
      return EFI_LOAD_ERROR;
    }
    if (Check.ImageAddress != ImageContext->ImageAddress) {
      ImageContext->ImageError = IMAGE_ERROR_INVALID_IMAGE_ADDRESS;
      return EFI_INVALID_PARAMETER;
    }
  }
  ImageLayout Layout;
  Status = ReadLayout(ImageContext, &Layout);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The checked size bounds every write below, whatever the caller gave.
  UINT64 CallerSize = ImageContext->ImageSize;
  ImageContext->ImageSize = Check.ImageSize;
  // From here on each return has to go through this, or the caller would be left with the checked
  // size instead of its own.
  auto Restore = [&](EFI_STATUS Result) {
    ImageContext->ImageSize = CallerSize;
    return Result;
  };
  if (!ImageContext->IsTeImage) {
    // The test for 0 must come first, as it protects the remainder operation.
    if (ImageContext->SectionAlignment == 0 ||
        ImageContext->ImageAddress % ImageContext->SectionAlignment != 0) {
      ImageContext->ImageError = IMAGE_ERROR_INVALID_SECTION_ALIGNMENT;
      return Restore(EFI_INVALID_PARAMETER);
    }
    // PE headers are copied from file offset 0, including the DOS header, so the PE header keeps
    // its offset in memory. A TE image gets only its 40-byte header.
    Status = ReadImage(ImageContext, 0, (UINTN)ImageContext->SizeOfHeaders,
                       (VOID *)(UINTN)ImageContext->ImageAddress);
  } else {
    Status = ReadImage(ImageContext, ImageContext->PeCoffHeaderOffset, TE_HEADER_SIZE,
                       (VOID *)(UINTN)ImageContext->ImageAddress);
  }
  if (EFI_ERROR(Status)) {
    return Restore(Status);
  }
  for (UINT32 Index = 0; Index < Layout.NumberOfSections; Index++) {
    EFI_IMAGE_SECTION_HEADER Section;
    Status = ReadSectionHeader(ImageContext, Layout, Index, &Section);
    if (EFI_ERROR(Status)) {
      return Restore(Status);
    }
    // Size is what is read and Span what is occupied. Virtual size 0x1000 with 0x600 raw bytes
    // reads 0x600 and clears 0xA00; virtual size 0x580 with the same raw data reads only 0x580. A
    // virtual size of 0 means the raw size.
    UINT32 Size = Section.VirtualSize;
    if (Size == 0 || Size > Section.SizeOfRawData) {
      Size = Section.SizeOfRawData;
    }
    UINT32 Span = Section.VirtualSize > Size ? Section.VirtualSize : Size;
    if (Span == 0) {
      continue;
    }
    // The full span is checked before the first byte is written, including the part that is only
    // cleared.
    UINT64 Base = LoadedAddress(ImageContext, Section.VirtualAddress, Span, Layout.TeAdjust);
    if (Base == 0) {
      ImageContext->ImageError = IMAGE_ERROR_SECTION_NOT_LOADED;
      return Restore(EFI_LOAD_ERROR);
    }
    if (Size != 0) {
      Status = ReadImage(ImageContext, (UINT64)Section.PointerToRawData - Layout.TeAdjust, Size,
                         (VOID *)(UINTN)Base);
      if (EFI_ERROR(Status)) {
        return Restore(Status);
      }
    }
    if (Span > Size) {
      ZeroMem((VOID *)(UINTN)(Base + Size), Span - Size);
    }
  }
  ImageContext->EntryPoint =
      PeCoffLoaderImageAddress(ImageContext, Layout.AddressOfEntryPoint, Layout.TeAdjust);
  if (ImageContext->EntryPoint == 0) {
    return Restore(EFI_LOAD_ERROR);
  }
  // Each 2-byte relocation entry gets 8 bytes of log, the widest fixup, which also covers
  // alignment gaps. A directory of 0x20 bytes gives 16 * 8 = 128.
  ImageContext->FixupDataSize = (!ImageContext->IsTeImage &&
                                 Layout.NumberOfDirectories <= EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC)
                                    ? 0
                                    : Layout.Relocation.Size / sizeof(UINT16) * sizeof(UINT64);
  // Has to wait until the sections are loaded, because the debug entry is read from memory.
  if (ImageContext->DebugDirectoryEntryRva != 0) {
    Status = LoadCodeView(ImageContext, Layout, Check.ImageSize);
    if (EFI_ERROR(Status)) {
      return Restore(Status);
    }
  }
  if (!ImageContext->IsTeImage) {
    Status = FindHiiResource(ImageContext, Layout);
  }
  return Restore(Status);
}

[[nodiscard]] EFI_STATUS PeCoffLoaderRelocateImage(PE_LOADER_CONTEXT *ImageContext) {
  ImageContext->ImageError = IMAGE_ERROR_SUCCESS;
  if (ImageContext->RelocationsStripped) {
    return EFI_SUCCESS;
  }
  ImageLayout Layout;
  EFI_STATUS Status = ReadLayout(ImageContext, &Layout);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Base is the address the image will run at, while all reads and writes below go to where it is
  // loaded now. The two differ when a destination is set.
  UINT64 Base = ImageContext->DestinationAddress != 0 ? ImageContext->DestinationAddress
                                                      : ImageContext->ImageAddress;
  // The old base comes from the loaded header, which is updated below, so a later call measures
  // from the address last relocated to and not from the link address in the file.
  auto *Header = (UINT8 *)(UINTN)ImageContext->ImageAddress +
                 (ImageContext->IsTeImage ? 0 : ImageContext->PeCoffHeaderOffset);
  UINT16 Magic = 0;
  if (!ImageContext->IsTeImage) {
    Magic = UnalignedRead16(Header + offsetof(EFI_IMAGE_NT_HEADERS32, OptionalHeader.Magic));
  }
  // A TE header's image base is that of the PE image it came from: the TE header lies the
  // stripped bytes above it.
  UINT64 Adjust = Base - (ReadHeaderImageBase(ImageContext, Header, Magic) + Layout.TeAdjust);
  // An image at its link address is walked but not written: it may run in place from flash.
  if (Adjust != 0) {
    // Storing the base without the stripped part keeps the header's meaning: adding TeAdjust to it
    // yields Base again.
    WriteHeaderImageBase(ImageContext, Header, Magic, Base - Layout.TeAdjust);
  }

  const EFI_IMAGE_DATA_DIRECTORY &Directory = Layout.Relocation;
  UINT8 *FixupData = (UINT8 *)ImageContext->FixupData;
  if (Directory.Size != 0) {
    UINT64 Start =
        LoadedAddress(ImageContext, Directory.VirtualAddress, Directory.Size, Layout.TeAdjust);
    if (Start == 0) {
      return RelocationFailed(ImageContext, EFI_LOAD_ERROR);
    }
    UINT64 End = Start + Directory.Size;
    UINT64 Block = Start;
    while (Block < End) {
      // A block header must fit before its two fields are read.
      if (End - Block < sizeof(EFI_IMAGE_BASE_RELOCATION)) {
        return RelocationFailed(ImageContext, EFI_LOAD_ERROR);
      }
      UINT32 PageRva = UnalignedRead32((VOID *)(UINTN)Block);
      UINT32 BlockSize = UnalignedRead32((VOID *)(UINTN)(Block + sizeof(UINT32)));
      // The minimum guarantees that the walk advances, since a size of 0 would repeat the same
      // block forever. The maximum keeps the entries inside the directory.
      if (BlockSize < sizeof(EFI_IMAGE_BASE_RELOCATION) || BlockSize > End - Block) {
        return RelocationFailed(ImageContext, EFI_LOAD_ERROR);
      }
      UINT64 Entries = Block + sizeof(EFI_IMAGE_BASE_RELOCATION);
      UINT32 Count = (BlockSize - sizeof(EFI_IMAGE_BASE_RELOCATION)) / sizeof(UINT16);
      for (UINT32 Index = 0; Index < Count; Index++) {
        UINT16 Entry = UnalignedRead16((VOID *)(UINTN)(Entries + Index * sizeof(UINT16)));
        // The top four bits are the type and the low twelve the offset in the page. Entry 0xA123
        // on page 0x2000 is type 10, a 64-bit fixup at 0x2123.
        UINT16 Type = Entry >> 12;
        UINT64 Rva = (UINT64)PageRva + (Entry & 0xFFF);
        UINTN Width = Type == EFI_IMAGE_REL_BASED_DIR64     ? sizeof(UINT64)
                      : Type == EFI_IMAGE_REL_BASED_HIGHLOW ? sizeof(UINT32)
                                                            : sizeof(UINT16);
        // These entries only pad a block, so they are skipped before their address is looked at.
        if (Type == EFI_IMAGE_REL_BASED_ABSOLUTE) {
          continue;
        }
        if (Type != EFI_IMAGE_REL_BASED_HIGH && Type != EFI_IMAGE_REL_BASED_LOW &&
            Type != EFI_IMAGE_REL_BASED_HIGHLOW && Type != EFI_IMAGE_REL_BASED_DIR64) {
          // By now the header base and earlier entries may already have been changed, so an image
          // that fails here is only partly relocated and must not be run.
          return RelocationFailed(ImageContext, EFI_UNSUPPORTED);
        }
        // The width matters near the end of the image, where a fixup could begin inside and reach
        // beyond it.
        UINT64 Fixup = LoadedAddress(ImageContext, Rva, Width, Layout.TeAdjust);
        if (Fixup == 0) {
          return RelocationFailed(ImageContext, EFI_LOAD_ERROR);
        }
        auto *Target = (VOID *)(UINTN)Fixup;
        if (Type == EFI_IMAGE_REL_BASED_HIGH) {
          // Adds the upper half of the low 32 bits of the distance: with Adjust 0x12340000 a
          // stored 0x0010 becomes 0x1244.
          UINT16 Value = (UINT16)(UnalignedRead16(Target) + (UINT16)(Adjust >> 16));
          if (Adjust != 0) {
            UnalignedWrite16(Target, Value);
          }
          LogFixup(ImageContext, &FixupData, &Value, sizeof(Value));
        } else if (Type == EFI_IMAGE_REL_BASED_LOW) {
          UINT16 Value = (UINT16)(UnalignedRead16(Target) + (UINT16)Adjust);
          if (Adjust != 0) {
            UnalignedWrite16(Target, Value);
          }
          LogFixup(ImageContext, &FixupData, &Value, sizeof(Value));
        } else if (Type == EFI_IMAGE_REL_BASED_HIGHLOW) {
          // Unsigned wrapping also handles moves downward. For a move by -0x1000 the low half of
          // Adjust is 0xFFFFF000, and adding it turns 0x00401000 into 0x00400000.
          UINT32 Value = UnalignedRead32(Target) + (UINT32)Adjust;
          if (Adjust != 0) {
            UnalignedWrite32(Target, Value);
          }
          LogFixup(ImageContext, &FixupData, &Value, sizeof(Value));
        } else {
          UINT64 Value = UnalignedRead64(Target) + Adjust;
          if (Adjust != 0) {
            UnalignedWrite64(Target, Value);
          }
          // Values are logged even if Adjust is 0 and nothing was written, so the log has one
          // value for each applied entry either way.
          LogFixup(ImageContext, &FixupData, &Value, sizeof(Value));
        }
      }
      Block += BlockSize;
    }
  }
  if (ImageContext->DestinationAddress != 0) {
    // Loading computed the entry point for the load address. Loaded at 0x200000 with entry
    // 0x201000 and destined for 0x800000, it becomes 0x801000. Each call adds the difference
    // again, so with a destination set this must run once per load.
    ImageContext->EntryPoint += ImageContext->DestinationAddress - ImageContext->ImageAddress;
  }
  return EFI_SUCCESS;
}
