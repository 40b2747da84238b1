// The image that holds a fault address: found by its header below the address, named by the
// CodeView record of its debug directory.
#include "IndustryStandard/PeImage.h"
#include "pei/cpu/exception/ExceptionHandler.h"
#include "support/base/memory/Unaligned.h"

namespace {

// Scans down from a fault address for a DOS or TE signature and prints what the matching header
// reveals. ReadPe and ReadTe turn the two header formats into one FoundImage, so PdbName and the
// printing code need not know which was found. A candidate that fails its reader's checks does not
// end the scan, which goes on to lower addresses.
constexpr UINTN kTeHeaderSize = sizeof(EFI_TE_IMAGE_HEADER);

// Filled in only when a reader returns TRUE, so it must not be read before that.
struct FoundImage {
  UINTN Base;
  UINTN EntryPoint;
  const EFI_IMAGE_DATA_DIRECTORY *Debug;  // nullptr: none
  UINTN DebugBias;                        // added to the directory's RVAs
  UINTN SizeOfImage;                      // 0: unknown (TE)
};

// Two signature bytes can easily occur by chance in code or data, so the machine type serves as a
// second test.
BOOLEAN KnownTeMachine(UINT16 Machine) {
  return Machine == IMAGE_FILE_MACHINE_I386 || Machine == IMAGE_FILE_MACHINE_IA64 ||
         Machine == IMAGE_FILE_MACHINE_EBC || Machine == IMAGE_FILE_MACHINE_X64 ||
         Machine == IMAGE_FILE_MACHINE_ARM64 || Machine == 0x1C2;
}

// Rejects a candidate whose DOS header or NT signature would reach past Address, or whose e_lfanew
// is zero or wraps the sum.
BOOLEAN ReadPe(UINTN Candidate, UINTN Address, FoundImage *Image) {
  if (Candidate + sizeof(EFI_IMAGE_DOS_HEADER) > Address) return FALSE;
  UINT32 Offset = ((const EFI_IMAGE_DOS_HEADER *)Candidate)->e_lfanew;
  UINTN Header = Candidate + Offset;
  if (Offset == 0 || Header < Candidate || Header + sizeof(UINT32) > Address) return FALSE;
  if (UnalignedRead32((const VOID *)Header) != EFI_IMAGE_NT_SIGNATURE) return FALSE;
  // Both views overlay the same bytes, and Machine and Magic sit at equal offsets in each, so
  // either can be read before the width is known.
  const auto *Nt32 = (const EFI_IMAGE_NT_HEADERS32 *)Header;
  const auto *Nt64 = (const EFI_IMAGE_NT_HEADERS64 *)Header;
  UINT16 Machine = Nt32->FileHeader.Machine;
  UINT16 Magic = Nt32->OptionalHeader.Magic;
  Image->Base = Candidate;
  Image->Debug = nullptr;
  Image->DebugBias = 0;
  // I386 is taken as 32-bit and IA64 and X64 as 64-bit whatever Magic says; it decides only for
  // other machines.
  BOOLEAN Pe32 = Machine == IMAGE_FILE_MACHINE_I386 ||
                 (Machine != IMAGE_FILE_MACHINE_IA64 && Machine != IMAGE_FILE_MACHINE_X64 &&
                  Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC);
  if (Pe32) {
    Image->EntryPoint = Candidate + Nt32->OptionalHeader.AddressOfEntryPoint;
    Image->SizeOfImage = Nt32->OptionalHeader.SizeOfImage;
    // The directory array may be cut short, so the entry exists only if the count exceeds its
    // index.
    if (Nt32->OptionalHeader.NumberOfRvaAndSizes > EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) {
      Image->Debug = &Nt32->OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG];
    }
  } else {
    Image->EntryPoint = Candidate + Nt64->OptionalHeader.AddressOfEntryPoint;
    Image->SizeOfImage = Nt64->OptionalHeader.SizeOfImage;
    if (Nt64->OptionalHeader.NumberOfRvaAndSizes > EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) {
      Image->Debug = &Nt64->OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG];
    }
  }
  return TRUE;
}

BOOLEAN ReadTe(UINTN Candidate, UINTN Address, FoundImage *Image) {
  if (Candidate + kTeHeaderSize > Address) return FALSE;
  const auto *Te = (const EFI_TE_IMAGE_HEADER *)Candidate;
  if (!KnownTeMachine(Te->Machine)) return FALSE;
  // RVAs still count the stripped headers. With a 40-byte TE header and StrippedSize 448 the bias
  // is -408, wrapped as unsigned; adding it wraps back, so RVA 0x1000 lies at Candidate + 0xE68.
  UINTN Bias = kTeHeaderSize - Te->StrippedSize;
  Image->Base = Candidate;
  Image->EntryPoint = Candidate + Te->AddressOfEntryPoint + Bias;
  Image->SizeOfImage = 0;
  Image->Debug = Te->DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG].VirtualAddress != 0
                     ? &Te->DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG]
                     : nullptr;
  Image->DebugBias = Bias;
  return TRUE;
}

// The debug file name of the CodeView record, or nullptr.
const CHAR8 *PdbName(const FoundImage &Image) {
  if (Image.Debug == nullptr || Image.Debug->Size == 0) return nullptr;
  UINTN Rva = Image.Debug->VirtualAddress + Image.DebugBias;
  UINTN Size = Image.Debug->Size;
  // Subtracting Rva, already known not to exceed SizeOfImage, avoids the overflow that Rva + Size
  // could have. A TE image has no size to check against.
  if (Image.SizeOfImage != 0 && (Rva > Image.SizeOfImage || Size > Image.SizeOfImage - Rva)) {
    return nullptr;
  }
  // A partial entry at the end is ignored: with 28-byte entries, Size 60 yields offsets 0 and 28
  // only.
  for (UINTN Offset = 0; Offset + sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY) <= Size;
       Offset += sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY)) {
    const auto *Entry = (const EFI_IMAGE_DEBUG_DIRECTORY_ENTRY *)(Image.Base + Rva + Offset);
    if (Entry->Type != EFI_IMAGE_DEBUG_TYPE_CODEVIEW || Entry->SizeOfData == 0) continue;
    UINTN Record = Image.Base + Entry->RVA + Image.DebugBias;
    UINT32 Signature = UnalignedRead32((const VOID *)Record);
    // The name follows a fixed-size record header whose length depends on the signature; RSDS has
    // 4 signature, 16 GUID and 4 age bytes, hence 24.
    if (Signature == CODEVIEW_SIGNATURE_NB10) return (const CHAR8 *)(Record + 16);
    if (Signature == CODEVIEW_SIGNATURE_RSDS) return (const CHAR8 *)(Record + 24);
    if (Signature == CODEVIEW_SIGNATURE_MTOC) return (const CHAR8 *)(Record + 20);
    return nullptr;
  }
  return nullptr;
}

}  // namespace

VOID DumpImageOfAddress(UINTN Address) {
  // The scan stays within IMAGE_SEARCH_LIMIT of the address: a stray RIP must not walk the
  // whole address space down to an unmapped page.
  UINTN Lowest = Address > IMAGE_SEARCH_LIMIT ? Address - IMAGE_SEARCH_LIMIT : 0;
  FoundImage Image;
  BOOLEAN Found = FALSE;
  // Rounds down to a multiple of 4, so 0x1003 starts at 0x1000. The strict comparison with Lowest
  // also keeps address 0 from being read and Candidate from wrapping.
  for (UINTN Candidate = Address & ~(UINTN)3; Candidate > Lowest && !Found; Candidate -= 4) {
    UINT16 Signature = *(const UINT16 *)Candidate;
    if (Signature == EFI_IMAGE_DOS_SIGNATURE) {
      Found = ReadPe(Candidate, Address, &Image);
    } else if (Signature == EFI_TE_IMAGE_HEADER_SIGNATURE) {
      Found = ReadTe(Candidate, Address, &Image);
    }
  }
  if (!Found) {
    PrintExceptionMessage("!!!! Can't find image information. !!!!\n");
    return;
  }
  PrintExceptionMessage("!!!! Find image based on IP(0x%lx) ", (UINT64)Address);
  const CHAR8 *Pdb = PdbName(Image);
  if (Pdb != nullptr) {
    PrintExceptionMessage("%a", Pdb);
  } else {
    PrintExceptionMessage("(No PDB) ");
  }
  // EntryPoint is already an absolute address, with the TE bias applied.
  PrintExceptionMessage(" (ImageBase=%016lp, EntryPoint=%016p) !!!!\n", (UINT64)Image.Base,
                        (UINT64)Image.EntryPoint);
}
