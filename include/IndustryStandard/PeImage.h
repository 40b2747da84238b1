// PE/COFF and TE image headers (PE format specification; PI 1.8, volume 1, 15.1 for TE).
#pragma once

#include "Base.h"

// Describes the byte layout of executable images, to be overlaid on the bytes of a file or a
// loaded image. In a PE image the path runs from the DOS header's e_lfanew to the NT signature,
// the file header, the optional header that its Magic selects, and the section headers; the data
// directories lead on to relocations and debug records. A TE image begins with its own header
// instead and keeps two directories. The structs are not packed: they rely on natural alignment,
// and the static_asserts pin the sizes and offsets that readers depend on.
inline constexpr UINT16 EFI_IMAGE_DOS_SIGNATURE = SIGNATURE_16('M', 'Z');
inline constexpr UINT32 EFI_IMAGE_NT_SIGNATURE = SIGNATURE_32('P', 'E', '\0', '\0');
inline constexpr UINT16 EFI_TE_IMAGE_HEADER_SIGNATURE = SIGNATURE_16('V', 'Z');

inline constexpr UINT16 IMAGE_FILE_MACHINE_I386 = 0x014C;
inline constexpr UINT16 IMAGE_FILE_MACHINE_EBC = 0x0EBC;
inline constexpr UINT16 IMAGE_FILE_MACHINE_IA64 = 0x0200;
inline constexpr UINT16 IMAGE_FILE_MACHINE_X64 = 0x8664;
inline constexpr UINT16 IMAGE_FILE_MACHINE_ARM64 = 0xAA64;

// Magic lies at offset 0 of both optional headers, so read it before choosing a layout: from
// offset 24 the two forms differ.
inline constexpr UINT16 EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x10B;
inline constexpr UINT16 EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x20B;

// File header characteristics.
inline constexpr UINT16 EFI_IMAGE_FILE_RELOCS_STRIPPED = 0x0001;

inline constexpr UINT16 EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION = 10;
inline constexpr UINT16 EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;
inline constexpr UINT16 EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER = 12;

struct EFI_IMAGE_DOS_HEADER {
  UINT16 e_magic;
  UINT16 e_cblp;
  UINT16 e_cp;
  UINT16 e_crlc;
  UINT16 e_cparhdr;
  UINT16 e_minalloc;
  UINT16 e_maxalloc;
  UINT16 e_ss;
  UINT16 e_sp;
  UINT16 e_csum;
  UINT16 e_ip;
  UINT16 e_cs;
  UINT16 e_lfarlc;
  UINT16 e_ovno;
  UINT16 e_res[4];
  UINT16 e_oemid;
  UINT16 e_oeminfo;
  UINT16 e_res2[10];
  // Offset of the "PE\0\0" signature from the start of the image.
  UINT32 e_lfanew;
};
static_assert(sizeof(EFI_IMAGE_DOS_HEADER) == 64);
static_assert(offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew) == 0x3C);

struct EFI_IMAGE_FILE_HEADER {
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  // The section headers begin this many bytes after the file header, so find them with this field
  // and not with sizeof. With 224 they start at e_lfanew + 4 + 20 + 224 = e_lfanew + 248.
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
};
static_assert(sizeof(EFI_IMAGE_FILE_HEADER) == 20);
static_assert(offsetof(EFI_IMAGE_FILE_HEADER, SizeOfOptionalHeader) == 16);

struct EFI_IMAGE_DATA_DIRECTORY {
  UINT32 VirtualAddress;
  UINT32 Size;
};
static_assert(sizeof(EFI_IMAGE_DATA_DIRECTORY) == 8);

// The arrays are declared at full size, but an image may carry fewer entries: index 5 is present
// only if NumberOfRvaAndSizes is at least 6.
inline constexpr UINTN EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES = 16;
inline constexpr UINTN EFI_IMAGE_DIRECTORY_ENTRY_EXPORT = 0;
inline constexpr UINTN EFI_IMAGE_DIRECTORY_ENTRY_IMPORT = 1;
inline constexpr UINTN EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE = 2;
inline constexpr UINTN EFI_IMAGE_DIRECTORY_ENTRY_EXCEPTION = 3;
// Unlike the other directories, this one's VirtualAddress is a file offset, because the
// certificates are not mapped with the image.
inline constexpr UINTN EFI_IMAGE_DIRECTORY_ENTRY_SECURITY = 4;
inline constexpr UINTN EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC = 5;
inline constexpr UINTN EFI_IMAGE_DIRECTORY_ENTRY_DEBUG = 6;

struct EFI_IMAGE_OPTIONAL_HEADER32 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT32 BaseOfData;
  UINT32 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  // The bytes to reserve for the loaded image, headers included; it can exceed the file's size
  // because sections are spread out to SectionAlignment.
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT32 SizeOfStackReserve;
  UINT32 SizeOfStackCommit;
  UINT32 SizeOfHeapReserve;
  UINT32 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
};
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER32) == 224);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, ImageBase) == 28);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfImage) == 56);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, Subsystem) == 68);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes) == 92);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory) == 96);

struct EFI_IMAGE_OPTIONAL_HEADER64 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  // Takes the place of both BaseOfData and the 32-bit ImageBase, so SectionAlignment is at offset
  // 32 in both forms. The fields then agree up to SizeOfStackReserve at offset 72, where the wider
  // sizes push the rest apart.
  UINT64 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT64 SizeOfStackReserve;
  UINT64 SizeOfStackCommit;
  UINT64 SizeOfHeapReserve;
  UINT64 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
};
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER64) == 240);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase) == 24);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfImage) == 56);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, Subsystem) == 68);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes) == 108);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) == 112);

struct EFI_IMAGE_NT_HEADERS32 {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER32 OptionalHeader;
};
static_assert(sizeof(EFI_IMAGE_NT_HEADERS32) == 248);
static_assert(offsetof(EFI_IMAGE_NT_HEADERS32, FileHeader) == 4);
static_assert(offsetof(EFI_IMAGE_NT_HEADERS32, OptionalHeader) == 24);

struct EFI_IMAGE_NT_HEADERS64 {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER64 OptionalHeader;
};
static_assert(sizeof(EFI_IMAGE_NT_HEADERS64) == 264);
static_assert(offsetof(EFI_IMAGE_NT_HEADERS64, FileHeader) == 4);
static_assert(offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader) == 24);

inline constexpr UINTN EFI_IMAGE_SIZEOF_SHORT_NAME = 8;

struct EFI_IMAGE_SECTION_HEADER {
  // Has no terminating NUL when the name fills all 8 bytes, so reads must be bounded by the array
  // size.
  UINT8 Name[EFI_IMAGE_SIZEOF_SHORT_NAME];
  // When this exceeds SizeOfRawData, the loader zero-fills the rest: 0x1000 against 0x600 leaves
  // 0xA00 zero bytes.
  UINT32 VirtualSize;
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;
  UINT32 PointerToRelocations;
  UINT32 PointerToLinenumbers;
  UINT16 NumberOfRelocations;
  UINT16 NumberOfLinenumbers;
  UINT32 Characteristics;
};
static_assert(sizeof(EFI_IMAGE_SECTION_HEADER) == 40);
static_assert(offsetof(EFI_IMAGE_SECTION_HEADER, VirtualAddress) == 12);
static_assert(offsetof(EFI_IMAGE_SECTION_HEADER, PointerToRawData) == 20);
static_assert(offsetof(EFI_IMAGE_SECTION_HEADER, Characteristics) == 36);

// A base-relocation block: a page address and its size, followed by 16-bit entries whose top
// four bits are the type and the rest the offset in the page.
struct EFI_IMAGE_BASE_RELOCATION {
  UINT32 VirtualAddress;
  // Includes this 8-byte header: 12 means (12 - 8) / 2 = 2 entries. The next block starts this
  // many bytes further on.
  UINT32 SizeOfBlock;
};
static_assert(sizeof(EFI_IMAGE_BASE_RELOCATION) == 8);

// The type is an entry's top four bits: 0xA123 is type 10 at page offset 0x123. Type 0 changes
// nothing and serves as padding to keep blocks 4-byte aligned.
inline constexpr UINT16 EFI_IMAGE_REL_BASED_ABSOLUTE = 0;
// HIGH and LOW apply the upper and lower half of the difference between load address and ImageBase
// to a 16-bit field; HIGHLOW applies the difference to 32 bits and DIR64 to 64.
inline constexpr UINT16 EFI_IMAGE_REL_BASED_HIGH = 1;
inline constexpr UINT16 EFI_IMAGE_REL_BASED_LOW = 2;
inline constexpr UINT16 EFI_IMAGE_REL_BASED_HIGHLOW = 3;
inline constexpr UINT16 EFI_IMAGE_REL_BASED_DIR64 = 10;

struct EFI_IMAGE_DEBUG_DIRECTORY_ENTRY {
  UINT32 Characteristics;
  UINT32 TimeDateStamp;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT32 Type;
  UINT32 SizeOfData;
  // Locates the record in the loaded image, while FileOffset locates it in the file; 0 when the
  // debug data is not mapped.
  UINT32 RVA;
  UINT32 FileOffset;
};
// The debug directory's Size divided by 28 gives the number of entries: 56 bytes hold two.
static_assert(sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY) == 28);
static_assert(offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, Type) == 12);
static_assert(offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, SizeOfData) == 16);
static_assert(offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA) == 20);

inline constexpr UINT32 EFI_IMAGE_DEBUG_TYPE_CODEVIEW = 2;

// CodeView records: a signature, then a fixed part, then the NUL-terminated debug file name.
inline constexpr UINT32 CODEVIEW_SIGNATURE_NB10 = SIGNATURE_32('N', 'B', '1', '0');
inline constexpr UINT32 CODEVIEW_SIGNATURE_RSDS = SIGNATURE_32('R', 'S', 'D', 'S');
inline constexpr UINT32 CODEVIEW_SIGNATURE_MTOC = SIGNATURE_32('M', 'T', 'O', 'C');

struct EFI_IMAGE_DEBUG_CODEVIEW_NB10_ENTRY {
  UINT32 Signature;
  UINT32 Unknown;
  UINT32 Unknown2;
  UINT32 Unknown3;
};
// The file name follows the struct directly, so its size is the name's offset: 16 here, 24 for
// RSDS and 20 for MTOC.
static_assert(sizeof(EFI_IMAGE_DEBUG_CODEVIEW_NB10_ENTRY) == 16);

struct EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY {
  UINT32 Signature;
  UINT32 Unknown;
  UINT32 Unknown2;
  UINT32 Unknown3;
  UINT32 Unknown4;
  UINT32 Unknown5;
};
static_assert(sizeof(EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY) == 24);

struct EFI_IMAGE_DEBUG_CODEVIEW_MTOC_ENTRY {
  UINT32 Signature;
  GUID MachOUuid;
};
static_assert(sizeof(EFI_IMAGE_DEBUG_CODEVIEW_MTOC_ENTRY) == 20);

// The terse image header that replaces the DOS, PE and optional headers; StrippedSize bytes of
// them were removed, so an address in the image lies StrippedSize - 40 bytes earlier in a TE file.
struct EFI_TE_IMAGE_HEADER {
  UINT16 Signature;
  UINT16 Machine;
  // One byte here against 16 bits in the PE file header, so a TE image can have at most 255
  // sections.
  UINT8 NumberOfSections;
  UINT8 Subsystem;
  UINT16 StrippedSize;
  // Keeps its PE value, so the entry point is at the TE header's address + AddressOfEntryPoint +
  // 40 - StrippedSize. With 0x1000 and a StrippedSize of 0x1B8, that is 0xE70 bytes from the
  // header.
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[2];
};
static_assert(sizeof(EFI_TE_IMAGE_HEADER) == 40);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, Machine) == 2);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, StrippedSize) == 6);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, ImageBase) == 16);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, DataDirectory) == 24);

// Indexes for the TE header's two-entry array; the PE indexes 5 and 6 for the same directories
// would run past its end.
inline constexpr UINTN EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC = 0;
inline constexpr UINTN EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG = 1;
