// memmap: the firmware's memory map, one line per descriptor, with totals per type, as text or
// as standard-format records.
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Takes one snapshot of the memory map, prints each descriptor with a named type while adding up
// pages, and then prints the sums. Types below kNamedTypes are summed in a fixed array, higher
// ones in a sorted list kept by AddOtherPages. ReadMemoryMap hands over pool memory that
// ShowMemoryMap frees together with that list. With -sfo the higher types get no lines of their
// own, yet they still count in the total.
constexpr const CHAR16 *kCommand = u"memmap";
constexpr UINT32 kNamedTypes = 15;  // 0 reserved to 14 persistent; the rest are shown by number
constexpr UINT64 kPageSize = 4096;

constexpr OPTION_TABLE_ENTRY kOptions[] = {{u"-sfo", OptionFlag}, {nullptr, OptionEnd}};

// Short is used in the text table, Long in the -sfo records.
struct TYPE_NAMES {
  const CHAR16 *Short;
  const CHAR16 *Long;
};

// Indexed by the descriptor's type number, so the order must follow the UEFI memory types.
constexpr TYPE_NAMES kTypeNames[kNamedTypes] = {
    {u"Reserved", u"Reserved"},
    {u"LoaderCode", u"LoaderCode"},
    {u"LoaderData", u"LoaderData"},
    {u"BS_Code", u"BootServiceCode"},
    {u"BS_Data", u"BootServiceData"},
    {u"RT_Code", u"RuntimeCode"},
    {u"RT_Data", u"RuntimeData"},
    {u"Available", u"Available"},
    {u"Unusable", u"UnusableMemory"},
    {u"ACPI_Recl", u"ACPIReclaimMemory"},
    {u"ACPI_NVS", u"ACPIMemoryNVS"},
    {u"MMIO", u"MemoryMappedIO"},
    {u"MMIO_Port", u"MemoryMappedIOPortSpace"},
    {u"PalCode", u"PalCode"},
    {u"Persistent", u"Persistent"},
};

// The pages of one type outside the named ones; kept in ascending type order.
struct OTHER_TYPE_PAGES {
  UINT32 Type;
  UINT64 Pages;
};

// Adds Pages to Type's record, inserting it before the first record of a higher type.
VOID AddOtherPages(OTHER_TYPE_PAGES *Records, UINTN *Count, UINT32 Type, UINT64 Pages) {
  UINTN Index = 0;
  while (Index < *Count && Records[Index].Type < Type) {
    Index++;
  }
  if (Index == *Count || Records[Index].Type != Type) {
    // Records move up from the end so that none is overwritten before it is copied: with types 20
    // and 40 stored, adding 30 first moves 40 to slot 2 and then fills slot 1.
    for (UINTN Move = *Count; Move > Index; Move--) {
      Records[Move] = Records[Move - 1];
    }
    Records[Index] = {Type, 0};
    (*Count)++;
  }
  Records[Index].Pages += Pages;
}

// The map in new pool memory, or NULL when it cannot be had.
EFI_MEMORY_DESCRIPTOR *ReadMemoryMap(UINTN *Size, UINTN *DescriptorSize) {
  UINTN MapKey = 0;
  UINT32 Version = 0;
  *Size = 0;
  // A size of 0 makes this call fail on purpose and report the size needed. Any other status, even
  // success, gives nothing to work with.
  EFI_STATUS Status = gBS->GetMemoryMap(Size, nullptr, &MapKey, DescriptorSize, &Version);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // Room for the descriptors the allocation itself adds.
  *Size += 1024;
  auto *Map = (EFI_MEMORY_DESCRIPTOR *)AllocateZeroedPool(*Size);
  if (Map == nullptr) {
    return nullptr;
  }
  Status = gBS->GetMemoryMap(Size, Map, &MapKey, DescriptorSize, &Version);
  // The caller divides by the descriptor size and reads whole descriptors at that stride, so a
  // smaller value, 0 included, is refused.
  if (EFI_ERROR(Status) || *DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    Debug1FreePool(Map);
    return nullptr;
  }
  return Map;
}

SHELL_STATUS ShowMemoryMap(BOOLEAN Sfo) {
  UINTN Size = 0;
  UINTN DescriptorSize = 0;
  EFI_MEMORY_DESCRIPTOR *Map = ReadMemoryMap(&Size, &DescriptorSize);
  if (Map == nullptr) {
    Debug1Say(STR_MEMMAP_GET_FAILED, kCommand);
    return SHELL_ACCESS_DENIED;
  }
  UINTN Descriptors = Size / DescriptorSize;
  // Each descriptor can add at most one new type, so this many records are always enough and
  // AddOtherPages needs no bound check.
  auto *Others =
      (OTHER_TYPE_PAGES *)AllocateZeroedPool((Descriptors + 1) * sizeof(OTHER_TYPE_PAGES));
  if (Others == nullptr) {
    Debug1FreePool(Map);
    Debug1Say(STR_GEN_OUT_MEM, kCommand);
    return SHELL_OUT_OF_RESOURCES;
  }
  UINTN OtherCount = 0;
  UINT64 Pages[kNamedTypes] = {};

  if (Sfo) {
    Debug1Say(STR_GEN_SFO_HEADER, kCommand);
  } else {
    Debug1Say(STR_MEMMAP_LIST_HEAD);
  }
  for (UINTN Index = 0; Index < Descriptors; Index++) {
    // The firmware's descriptors may be longer than the structure declared here, so they are
    // reached by DescriptorSize and not by array indexing.
    const auto *Descriptor = (const EFI_MEMORY_DESCRIPTOR *)((UINT8 *)Map + Index * DescriptorSize);
    // The end is the last byte of the range: 2 pages from 0x1000 end at 0x2FFF.
    UINT64 End = Descriptor->PhysicalStart + Descriptor->NumberOfPages * kPageSize - 1;
    if (Descriptor->Type < kNamedTypes) {
      const TYPE_NAMES &Names = kTypeNames[Descriptor->Type];
      if (Sfo) {
        Debug1Say(STR_MEMMAP_LIST_ITEM_SFO, Names.Long, Descriptor->PhysicalStart, End,
                  Descriptor->NumberOfPages, Descriptor->Attribute);
      } else {
        Debug1Say(STR_MEMMAP_LIST_ITEM, Names.Short, Descriptor->PhysicalStart, End,
                  Descriptor->NumberOfPages, Descriptor->Attribute);
      }
      Pages[Descriptor->Type] += Descriptor->NumberOfPages;
    } else {
      if (!Sfo) {
        Debug1Say(STR_MEMMAP_LIST_ITEM_OTHER, (int)Descriptor->Type, Descriptor->PhysicalStart, End,
                  Descriptor->NumberOfPages, Descriptor->Attribute);
      }
      AddOtherPages(Others, &OtherCount, Descriptor->Type, Descriptor->NumberOfPages);
    }
  }

  // Reserved, unusable and memory-mapped I/O ranges are not memory the machine has.
  UINT64 TotalPages = 0;
  for (UINT32 Type = 0; Type < kNamedTypes; Type++) {
    if (Type != EfiReservedMemoryType && Type != EfiUnusableMemory && Type != EfiMemoryMappedIO &&
        Type != EfiMemoryMappedIOPortSpace) {
      TotalPages += Pages[Type];
    }
  }
  // Types without a name count as memory the machine has, whichever form is printed.
  for (UINTN Index = 0; Index < OtherCount; Index++) {
    TotalPages += Others[Index].Pages;
  }
  UINT64 TotalBytes = TotalPages * kPageSize;
  // Takes named types only, since Type indexes Pages directly.
  auto Bytes = [&](UINT32 Type) { return Pages[Type] * kPageSize; };

  if (Sfo) {
    // The values are matched to the string's placeholders by position, so this order and the
    // string must change together.
    Debug1Say(STR_MEMMAP_LIST_SUMM_SFO, TotalBytes, Bytes(EfiReservedMemoryType),
              Bytes(EfiBootServicesCode), Bytes(EfiBootServicesData), Bytes(EfiRuntimeServicesCode),
              Bytes(EfiRuntimeServicesData), Bytes(EfiLoaderCode), Bytes(EfiLoaderData),
              Bytes(EfiConventionalMemory), Bytes(EfiMemoryMappedIO),
              Bytes(EfiMemoryMappedIOPortSpace), Bytes(EfiUnusableMemory),
              Bytes(EfiACPIReclaimMemory), Bytes(EfiACPIMemoryNVS), Bytes(EfiPalCode),
              Bytes(EfiPersistentMemory));
  } else {
    // The order of the lines in the text summary. Unusable memory is not among them, although its
    // descriptors are listed above.
    const UINT32 Order[] = {EfiReservedMemoryType,
                            EfiLoaderCode,
                            EfiLoaderData,
                            EfiBootServicesCode,
                            EfiBootServicesData,
                            EfiRuntimeServicesCode,
                            EfiRuntimeServicesData,
                            EfiACPIReclaimMemory,
                            EfiACPIMemoryNVS,
                            EfiMemoryMappedIO,
                            EfiMemoryMappedIOPortSpace,
                            EfiPalCode,
                            EfiConventionalMemory,
                            EfiPersistentMemory};
    // Holds pages and bytes for each type in turn: 14 types make 28 values, and the call below
    // names each slot. A type added to Order needs two more arguments there and a matching line in
    // the string.
    UINT64 Pairs[2 * (sizeof(Order) / sizeof(Order[0]))];
    for (UINTN Index = 0; Index < sizeof(Order) / sizeof(Order[0]); Index++) {
      Pairs[2 * Index] = Pages[Order[Index]];
      Pairs[2 * Index + 1] = Bytes(Order[Index]);
    }
    Debug1Say(STR_MEMMAP_LIST_SUMM, Pairs[0], Pairs[1], Pairs[2], Pairs[3], Pairs[4], Pairs[5],
              Pairs[6], Pairs[7], Pairs[8], Pairs[9], Pairs[10], Pairs[11], Pairs[12], Pairs[13],
              Pairs[14], Pairs[15], Pairs[16], Pairs[17], Pairs[18], Pairs[19], Pairs[20],
              Pairs[21], Pairs[22], Pairs[23], Pairs[24], Pairs[25], Pairs[26], Pairs[27]);
    for (UINTN Index = 0; Index < OtherCount; Index++) {
      Debug1Say(STR_MEMMAP_LIST_SUMM_OTHER, (int)Others[Index].Type, Others[Index].Pages,
                Others[Index].Pages * kPageSize);
    }
    // The shift by 20 gives whole mebibytes, rounded down: 600 pages are 2457600 bytes and show as
    // 2.
    Debug1Say(STR_MEMMAP_LIST_SUMM_TOTAL, TotalBytes >> 20, TotalBytes);
  }
  Debug1FreePool(Others);
  Debug1FreePool(Map);
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI CmdMemmap(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Debug1CommandStart(kCommand, kOptions, TRUE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  // The command takes no words besides its option.
  Result = Debug1CheckWordCount(Package, kCommand, 0, 0);
  if (Result == SHELL_SUCCESS) {
    Result = ShowMemoryMap(ShellOptionIsPresent(Package, u"-sfo"));
  }
  // Reached after a wrong word count as well, so the parsed options are freed on both paths.
  ShellOptionListFree(Package);
  return Result;
}
