// Temporary-RAM migration: measure, copy stack, heap, holes and pages into permanent memory,
// switch stacks, and convert pointers into temporary RAM on the re-entry.
#include "pei/core/Migration.h"

#include "Guid/MemoryAllocationHob.h"
#include "Ppi/TemporaryRamSupport.h"
#include "pei/core/EarlyPhaseCore.h"
#include "pei/core/Memory.h"
#include "pei/core/Ppi.h"
#include "support/base/cpu/DescriptorTables.h"
#include "support/base/cpu/SwitchStack.h"
#include "support/base/memory/Memory.h"

namespace {

// Rounds the permanent stack size up to whole pages and the new base of the migrated pages down to
// a page boundary.
constexpr UINTN PAGE_SIZE = 4096;
// LogTemporaryRamUse takes the leading words with this value as unused stack. Its figure means
// something only if the stack was filled with the value beforehand; otherwise the scan stops at
// once and the whole stack counts as used.
constexpr UINT32 STACK_PATTERN = 0x5AA55AA5;
constexpr UINT64 MAX_NEW_STACK_SIZE = 0x20000;

// The result is the address of a field inside Private, not a copy, so it is valid only as long as
// that Private is.
CONST EFI_PEI_SERVICES **ServicesOf(PEI_FOUNDATION_PRIVATE_DATA *Private) {
  return (CONST EFI_PEI_SERVICES **)&Private->ServicesPointer;
}

// An offset is an unsigned distance plus a direction, as Distance produces it. Value 0x1000 with
// offset 0x400 gives 0x1400 when positive and 0xC00 when not. No range is tested here;
// RebasePointer does that.
UINTN Moved(UINTN Value, UINTN Offset, BOOLEAN OffsetPositive) {
  return OffsetPositive ? Value + Offset : Value - Offset;
}

// |To - From| and whether To lies not below From.
VOID Distance(UINTN From, UINTN To, UINTN *Offset, BOOLEAN *Positive) {
  *Positive = To >= From;
  *Offset = *Positive ? To - From : From - To;
}

VOID LogTemporaryRamUse(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData,
                        PEI_FOUNDATION_PRIVATE_DATA *Private) {
  auto *Stack = (CONST UINT32 *)SecCoreData->StackBase;
  auto *StackEnd = (CONST UINT32 *)((CONST UINT8 *)SecCoreData->StackBase + SecCoreData->StackSize);
  // The stack grows downward, so words that were not reached lie at its low end. With a
  // 0x1000-byte stack whose first 0xC00 bytes still hold the pattern, the scan stops there and
  // 0x400 bytes are reported as used.
  while (Stack < StackEnd && *Stack == STACK_PATTERN) {
    Stack++;
  }
  EFI_HOB_HANDOFF_INFO_TABLE *HandOff = Private->HobList;
  DEBUG((DEBUG_LEVEL_INFO, "Temp Stack : BaseAddress=0x%p Length=0x%X\n", SecCoreData->StackBase,
         (UINT32)SecCoreData->StackSize));
  DEBUG((DEBUG_LEVEL_INFO, "Temp Heap  : BaseAddress=0x%p Length=0x%X\n",
         SecCoreData->PeiTemporaryRamBase, (UINT32)SecCoreData->PeiTemporaryRamSize));
  DEBUG((DEBUG_LEVEL_INFO, "Total temporary memory:    %d bytes.\n",
         (UINT32)SecCoreData->TemporaryRamSize));
  DEBUG((DEBUG_LEVEL_INFO, "  temporary memory stack ever used:       %d bytes.\n",
         (UINT32)((UINTN)StackEnd - (UINTN)Stack)));
  DEBUG((DEBUG_LEVEL_INFO, "  temporary memory heap used for HobList: %d bytes.\n",
         (UINT32)(HandOff->EfiFreeMemoryBottom - (UINTN)HandOff)));
  // Pages are taken from the top of the heap downward, so they fill the range between the free top
  // and the memory top. MigrateMemoryPages moves the same range.
  DEBUG((DEBUG_LEVEL_INFO, "  temporary memory heap occupied by memory pages: %d bytes.\n",
         (UINT32)(HandOff->EfiMemoryTop - HandOff->EfiFreeMemoryTop)));
  // The walk relies on a non-zero HobLength in each record and on the end record, as there is no
  // other bound.
  for (auto *Hob = (EFI_HOB_GENERIC_HEADER *)HandOff; Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = (EFI_HOB_GENERIC_HEADER *)((UINT8 *)Hob + Hob->HobLength)) {
    if (Hob->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
      auto *Allocation = (EFI_HOB_MEMORY_ALLOCATION *)Hob;
      DEBUG((DEBUG_LEVEL_INFO, "Memory Allocation 0x%08x 0x%0lx - 0x%0lx\n",
             (UINT32)Allocation->AllocDescriptor.MemoryType,
             Allocation->AllocDescriptor.MemoryBaseAddress,
             Allocation->AllocDescriptor.MemoryBaseAddress +
                 Allocation->AllocDescriptor.MemoryLength - 1));
    }
  }
}

// The services pointer lives below the IDT: the table moves into permanent memory with it.
VOID MoveIdtWithServicesPointer(PEI_FOUNDATION_PRIVATE_DATA *Private) {
  DESCRIPTOR_TABLE_REGISTER Idtr;
  ReadIdtr(&Idtr);
  // The pointer occupies the word directly below the table base. Code that finds the services
  // through the IDT register depends on that placement, so the word and the table have to move as
  // one block.
  CONST EFI_PEI_SERVICES **PeiServices = *(CONST EFI_PEI_SERVICES ***)(Idtr.Base - sizeof(UINTN));
  // clang-format off
  ASSERT(PeiServices != ((void *) 0));
  // clang-format on
  UINTN Bytes = (UINTN)Idtr.Limit + 1 + sizeof(UINTN);
  EFI_PHYSICAL_ADDRESS Pages = 0;
  EFI_STATUS Status =
      PeiAllocatePages(ServicesOf(Private), EfiBootServicesCode, EFI_SIZE_TO_PAGES(Bytes), &Pages);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  // The copy starts one word below the old base: the services pointer lands at the start of the
  // new pages and the table one word in. With 8-byte words and a limit of 0xFF, 0x100 + 8 = 0x108
  // bytes are copied. The stored pointer value itself is not converted here.
  CopyMem((VOID *)(UINTN)Pages, (VOID *)(Idtr.Base - sizeof(UINTN)), Bytes);
  Idtr.Base = (UINTN)Pages + sizeof(UINTN);
  // The register is loaded only after the copy is complete, because an exception taken earlier
  // would be dispatched through a half-filled table.
  WriteIdtr(&Idtr);
}

// The parts of temporary RAM that are neither heap nor stack, copied behind the new stack.
VOID MigrateHoles(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_FOUNDATION_PRIVATE_DATA *Private,
                  UINTN TopOfNewStack) {
  // Heap and stack may lie in either order, so they are first sorted into a low and a high region.
  // The holes are then what remains before, between and behind them.
  UINTN HeapBase = (UINTN)SecCoreData->PeiTemporaryRamBase;
  UINTN StackBase = (UINTN)SecCoreData->StackBase;
  UINTN LowBase = HeapBase < StackBase ? HeapBase : StackBase;
  UINTN LowEnd = HeapBase < StackBase ? HeapBase + SecCoreData->PeiTemporaryRamSize
                                      : StackBase + SecCoreData->StackSize;
  UINTN HighBase = HeapBase < StackBase ? StackBase : HeapBase;
  UINTN HighEnd = HeapBase < StackBase ? StackBase + SecCoreData->StackSize
                                       : HeapBase + SecCoreData->PeiTemporaryRamSize;
  UINTN RamBase = (UINTN)SecCoreData->TemporaryRamBase;
  UINTN RamEnd = RamBase + SecCoreData->TemporaryRamSize;
  // Example: RAM from 0x10000 to 0x18000, stack from 0x10000 to 0x14000 and heap from 0x15000 to
  // 0x18000. The first and third pairs are empty and the middle one is the 0x1000 bytes at
  // 0x14000.
  UINTN Bounds[3][2] = {{RamBase, LowBase}, {LowEnd, HighBase}, {HighEnd, RamEnd}};
  UINTN Destination = TopOfNewStack;
  for (UINTN Index = 0; Index < 3; Index++) {
    PEI_RANGE &Hole = Private->HoleRanges[Index];
    // An empty hole must end up with size 0, since that is how RebasePointerInRanges knows to skip
    // it.
    ZeroMem(&Hole, sizeof(Hole));
    if (Bounds[Index][1] <= Bounds[Index][0]) {
      continue;
    }
    Hole.Base = Bounds[Index][0];
    Hole.Size = Bounds[Index][1] - Bounds[Index][0];
    // Each hole gets its own offset, because the holes are packed without the regions that used to
    // separate them.
    Distance(Hole.Base, Destination, &Hole.Offset, &Hole.OffsetPositive);
    CopyMem((VOID *)Destination, (VOID *)Hole.Base, Hole.Size);
    Destination += Hole.Size;
  }
}

// Converts one word-sized field, whether it is typed as a pointer or as an address. The size check
// also covers the 64-bit base address in the volume HOBs, so this builds only where UINTN has 64
// bits.
template <class T>
VOID Rebase(PEI_FOUNDATION_PRIVATE_DATA *Private, CONST EFI_SEC_PEI_HAND_OFF *SecCoreData,
            T *Pointer) {
  static_assert(sizeof(T) == sizeof(UINTN));
  UINTN Value = (UINTN)*Pointer;
  RebasePointerInRanges(Private, SecCoreData, &Value);
  *Pointer = (T)Value;
}

// A volume copied into pages or pool before memory (an aligned copy of an inner volume, one a
// PEIM decompressed) moved with them: its record, the file handles into it, the cached
// extractions and the volume HOBs that describe it follow, or they would name temporary RAM.
VOID ConvertVolumePointers(PEI_FOUNDATION_PRIVATE_DATA *Private,
                           CONST EFI_SEC_PEI_HAND_OFF *SecCoreData) {
  for (UINTN Index = 0; Index < Private->FvCount; Index++) {
    PEI_FV_RECORD &Record = Private->Fv[Index];
    Rebase(Private, SecCoreData, &Record.FvHeader);
    Rebase(Private, SecCoreData, &Record.FvHandle);
    // The handle array is read through its pointer as it stands, so it must be reachable at this
    // point. A volume without an array is passed over.
    for (UINTN File = 0; Record.FvFileHandles != nullptr && File < Record.PeimCount; File++) {
      Rebase(Private, SecCoreData, &Record.FvFileHandles[File]);
    }
  }
  // A handle that lies in none of the recorded ranges, such as a file still in flash, comes back
  // unchanged. That is why no caller needs to know where a pointer leads.
  Rebase(Private, SecCoreData, &Private->CurrentFileHandle);
  for (UINTN Index = 0; Index < Private->PendingFvInfoCount; Index++) {
    Rebase(Private, SecCoreData, &Private->PendingFvInfo[Index].FvInfo);
  }
  for (UINTN Slot = 0; Slot < Private->SectionCache.Count; Slot++) {
    // The section and its extracted data can lie in different ranges, so each is converted on its
    // own.
    Rebase(Private, SecCoreData, &Private->SectionCache.Slots[Slot].Section);
    Rebase(Private, SecCoreData, &Private->SectionCache.Slots[Slot].Data);
  }
  for (auto *Hob = (EFI_HOB_GENERIC_HEADER *)Private->HobList;
       Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = (EFI_HOB_GENERIC_HEADER *)((UINT8 *)Hob + Hob->HobLength)) {
    // The three volume HOBs start with the same base address.
    if (Hob->HobType == EFI_HOB_TYPE_FV || Hob->HobType == EFI_HOB_TYPE_FV2 ||
        Hob->HobType == EFI_HOB_TYPE_FV3) {
      Rebase(Private, SecCoreData, &((EFI_HOB_FIRMWARE_VOLUME *)Hob)->BaseAddress);
    }
  }
}

}  // namespace

// The range includes Base and excludes Base + Size. Comparing the difference with Size avoids
// computing an end that might overflow: for base 0x1000 and size 0x100, 0x10FF is moved and 0x1100
// is not. A size of 0 matches nothing.
VOID RebasePointer(UINTN *Pointer, UINTN Base, UINTN Size, UINTN Offset, BOOLEAN OffsetPositive) {
  if (*Pointer >= Base && *Pointer - Base < Size) {
    *Pointer = OffsetPositive ? *Pointer + Offset : *Pointer - Offset;
  }
}

VOID RebasePointerInRanges(PEI_FOUNDATION_PRIVATE_DATA *Private,
                           CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, UINTN *Pointer) {
  // Each step sees the value as the steps before left it.
  if (Private->MemoryPages.Size != 0) {
    // The pages lie inside the temporary heap but move by their own offset, so they must be tested
    // before the heap. In the other order a page pointer would get the heap offset and no longer
    // match here. A converted value must also fall outside the ranges still to come, or it would
    // be moved twice.
    RebasePointer(Pointer, Private->MemoryPages.Base, Private->MemoryPages.Size,
                  Private->MemoryPages.Offset, Private->MemoryPages.OffsetPositive);
  }
  RebasePointer(Pointer, (UINTN)SecCoreData->PeiTemporaryRamBase, SecCoreData->PeiTemporaryRamSize,
                Private->HeapOffset, Private->HeapOffsetPositive);
  RebasePointer(Pointer, (UINTN)SecCoreData->StackBase, SecCoreData->StackSize,
                Private->StackOffset, Private->StackOffsetPositive);
  for (const PEI_RANGE &Hole : Private->HoleRanges) {
    if (Hole.Size != 0) {
      RebasePointer(Pointer, Hole.Base, Hole.Size, Hole.Offset, Hole.OffsetPositive);
    }
  }
}

VOID RebasePpiEntry(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_FOUNDATION_PRIVATE_DATA *Private,
                    UINTN *Entry) {
  // The entry is converted first because the next steps write through it: the GUID and interface
  // pointers are changed in the moved descriptor, not in the one left in temporary RAM.
  RebasePointerInRanges(Private, SecCoreData, Entry);
  // Notify and PPI descriptors share the layout of their first three fields.
  auto *Descriptor = (EFI_PEI_PPI_DESCRIPTOR *)*Entry;
  RebasePointerInRanges(Private, SecCoreData, (UINTN *)&Descriptor->Guid);
  RebasePointerInRanges(Private, SecCoreData, (UINTN *)&Descriptor->Ppi);
}

VOID ConvertMigratedPointers(PEI_FOUNDATION_PRIVATE_DATA *Private,
                             CONST EFI_SEC_PEI_HAND_OFF *SecCoreData) {
  // Only allocation HOBs inside the page range are changed. Others, such as the one for the new
  // stack, already name permanent memory and keep their address. With no pages there is nothing to
  // adjust and the walk is skipped.
  if (Private->MemoryPages.Size != 0) {
    for (auto *Hob = (EFI_HOB_GENERIC_HEADER *)Private->HobList;
         Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
         Hob = (EFI_HOB_GENERIC_HEADER *)((UINT8 *)Hob + Hob->HobLength)) {
      if (Hob->HobType != EFI_HOB_TYPE_MEMORY_ALLOCATION) {
        continue;
      }
      auto &Descriptor = ((EFI_HOB_MEMORY_ALLOCATION *)Hob)->AllocDescriptor;
      UINTN Base = (UINTN)Descriptor.MemoryBaseAddress;
      RebasePointer(&Base, Private->MemoryPages.Base, Private->MemoryPages.Size,
                    Private->MemoryPages.Offset, Private->MemoryPages.OffsetPositive);
      Descriptor.MemoryBaseAddress = Base;
    }
  }
  ConvertVolumePointers(Private, SecCoreData);
  PEI_PPI_DATABASE &Database = Private->PpiData;
  // All three tables hold descriptors with the same leading fields, so one routine converts them.
  // Count limits each loop to the entries in use.
  for (UINTN Index = 0; Index < Database.PpiTable.Count; Index++) {
    RebasePpiEntry(SecCoreData, Private, (UINTN *)&Database.PpiTable.Entries[Index]);
  }
  for (UINTN Index = 0; Index < Database.CallbackNotifyTable.Count; Index++) {
    RebasePpiEntry(SecCoreData, Private, (UINTN *)&Database.CallbackNotifyTable.Entries[Index]);
  }
  for (UINTN Index = 0; Index < Database.DispatchNotifyTable.Count; Index++) {
    RebasePpiEntry(SecCoreData, Private, (UINTN *)&Database.DispatchNotifyTable.Entries[Index]);
  }
}

// For 0x3000 bytes of memory, half is 0x1800, which rounds up to 0x2000. For 1 MB, half is
// 0x80000, which is cut to 0x20000.
UINT64 PermanentStackSize(UINT64 PhysicalMemoryLength) {
  UINT64 Size = ALIGN_VALUE(PhysicalMemoryLength / 2, (UINT64)PAGE_SIZE);
  return Size > MAX_NEW_STACK_SIZE ? MAX_NEW_STACK_SIZE : Size;
}

VOID MigrateMemoryPages(PEI_FOUNDATION_PRIVATE_DATA *Private, BOOLEAN TemporaryRamMigrated) {
  EFI_HOB_HANDOFF_INFO_TABLE *HandOff = Private->HobList;
  // A size of 0 is stored as well, since the conversion reads it later as the sign that no pages
  // moved.
  Private->MemoryPages.Size = (UINTN)(HandOff->EfiMemoryTop - HandOff->EfiFreeMemoryTop);
  if (Private->MemoryPages.Size == 0) {
    return;
  }
  Private->MemoryPages.Base = (UINTN)HandOff->EfiFreeMemoryTop;
  // Keeps the subtraction below from wrapping around.
  ASSERT(Private->MemoryPages.Size <= Private->FreePhysicalMemoryTop);
  // Rounding down keeps the pages aligned and below the old top: with top 0x7FFF800 and size
  // 0x2000, 0x7FFD800 becomes 0x7FFD000.
  EFI_PHYSICAL_ADDRESS NewMemPagesBase =
      (Private->FreePhysicalMemoryTop - Private->MemoryPages.Size) &
      ~(EFI_PHYSICAL_ADDRESS)(PAGE_SIZE - 1);
  ASSERT(NewMemPagesBase >= Private->PhysicalMemoryBegin);
  UINTN From = Private->MemoryPages.Base;
  // When the whole temporary RAM has already been moved, the pages are read from their place in
  // the moved heap. The recorded base stays the original one, because the pointers to be converted
  // still hold original addresses.
  if (TemporaryRamMigrated) {
    From = Moved(From, Private->HeapOffset, Private->HeapOffsetPositive);
  }
  CopyMem((VOID *)(UINTN)NewMemPagesBase, (VOID *)From, Private->MemoryPages.Size);
  Distance(Private->MemoryPages.Base, (UINTN)NewMemPagesBase, &Private->MemoryPages.Offset,
           &Private->MemoryPages.OffsetPositive);
  DEBUG((DEBUG_LEVEL_INFO, "Pages Offset = 0x%lX\n", (UINT64)Private->MemoryPages.Offset));
  // Lowering the top reserves the copied pages, so that later users of this limit stay below them.
  Private->FreePhysicalMemoryTop = NewMemPagesBase;
}

VOID SwitchToPermanentMemory(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData,
                             PEI_FOUNDATION_PRIVATE_DATA *Private) {
  if (!Private->StackSwitchPending) {
    return;
  }
  LogTemporaryRamUse(SecCoreData, Private);
  UINT64 NewStackSize = PermanentStackSize(Private->PhysicalMemoryLength);
  DEBUG((DEBUG_LEVEL_INFO, "Old Stack size %d, New stack size %d\n", (UINT32)SecCoreData->StackSize,
         (UINT32)NewStackSize));
  // The old stack is copied in full to the top end of the new one. A smaller new stack would make
  // that copy start below the beginning of permanent memory.
  ASSERT(NewStackSize >= SecCoreData->StackSize);
  UINTN TopOfNewStack = (UINTN)(Private->PhysicalMemoryBegin + NewStackSize);
  UINTN TopOfOldStack = (UINTN)SecCoreData->StackBase + SecCoreData->StackSize;
  // The offset is taken between the stack tops, since the contents are aligned at the top. An old
  // stack from 0x80000 to 0x84000 and a new top of 0x1020000 give 0xF9C000, so an object at
  // 0x83F00 is found at 0x101FF00.
  Distance(TopOfOldStack, TopOfNewStack, &Private->StackOffset, &Private->StackOffsetPositive);
  DEBUG((DEBUG_LEVEL_INFO, "Stack Hob: BaseAddress=0x%lX Length=0x%lX\n",
         Private->PhysicalMemoryBegin, NewStackSize));
  (void)PeiBuildMemoryAllocationHob(Private->PhysicalMemoryBegin, NewStackSize, EfiBootServicesData,
                                    &gEfiHobMemoryAllocStackGuid);

  EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI *TemporaryRamSupport = nullptr;
  if (!EFI_ERROR(PeiLocatePpi(ServicesOf(Private), &gEfiTemporaryRamSupportPpiGuid, 0, nullptr,
                              (VOID **)&TemporaryRamSupport))) {
    UINTN BaseOfNewHeap = TopOfNewStack;
    // The offsets have to be in Private before the migration call, because execution continues
    // with the copy of Private which that call makes.
    Distance((UINTN)SecCoreData->PeiTemporaryRamBase, BaseOfNewHeap, &Private->HeapOffset,
             &Private->HeapOffsetPositive);
    DEBUG((DEBUG_LEVEL_INFO, "Heap Offset = 0x%lX Stack Offset = 0x%lX\n",
           (UINT64)Private->HeapOffset, (UINT64)Private->StackOffset));
    // Both structures are located by the stack offset, which relies on them lying on the temporary
    // stack.
    UINTN MovedSecCoreData =
        Moved((UINTN)SecCoreData, Private->StackOffset, Private->StackOffsetPositive);
    UINTN MovedPrivate = Moved((UINTN)Private, Private->StackOffset, Private->StackOffsetPositive);
    (void)TemporaryRamSupport->TemporaryRamMigration(
        ServicesOf(Private), (EFI_PHYSICAL_ADDRESS)(UINTN)SecCoreData->TemporaryRamBase,
        TopOfNewStack - SecCoreData->StackSize, SecCoreData->TemporaryRamSize);
    // From here on the code runs on the new stack, where the moved copies are.
    auto *NewPrivate = (PEI_FOUNDATION_PRIVATE_DATA *)MovedPrivate;
    MigrateMemoryPages(NewPrivate, TRUE);
    EarlyPhaseCoreMain((CONST EFI_SEC_PEI_HAND_OFF *)MovedSecCoreData, nullptr, NewPrivate);
    return;
  }

  // The pages go first, so FreePhysicalMemoryTop is already below them when pages for the IDT are
  // requested.
  MigrateMemoryPages(Private, FALSE);
  MoveIdtWithServicesPointer(Private);
  UINTN HoleSize =
      SecCoreData->TemporaryRamSize - SecCoreData->PeiTemporaryRamSize - SecCoreData->StackSize;
  // The holes sit between stack and heap, rounded up so that the HOB list keeps its 8-byte
  // alignment: a HoleSize of 0x1004 puts the heap 0x1008 above the stack top.
  UINTN BaseOfNewHeap = HoleSize == 0 ? TopOfNewStack : TopOfNewStack + ALIGN_VALUE(HoleSize, 8);
  Distance((UINTN)SecCoreData->PeiTemporaryRamBase, BaseOfNewHeap, &Private->HeapOffset,
           &Private->HeapOffsetPositive);
  DEBUG((DEBUG_LEVEL_INFO, "Heap Offset = 0x%lX Stack Offset = 0x%lX\n",
         (UINT64)Private->HeapOffset, (UINT64)Private->StackOffset));
  // Only the used lower part of the heap is copied. The free middle holds nothing to keep, and the
  // pages at the top were moved separately.
  UINTN HeapTemporaryRamSize =
      (UINTN)(Private->HobList->EfiFreeMemoryBottom - Private->HobList->EfiMemoryBottom);
  ASSERT(BaseOfNewHeap + HeapTemporaryRamSize <= Private->FreePhysicalMemoryTop);
  CopyMem((VOID *)BaseOfNewHeap, (VOID *)(UINTN)Private->HobList->EfiMemoryBottom,
          HeapTemporaryRamSize);
  // The bytes end exactly at the new top, which is what StackOffset assumes.
  CopyMem((VOID *)(TopOfNewStack - SecCoreData->StackSize), SecCoreData->StackBase,
          SecCoreData->StackSize);
  if (HoleSize != 0) {
    MigrateHoles(SecCoreData, Private, TopOfNewStack);
  }
  // The new entry gets the original addresses of both structures, so it also sees the hole ranges
  // that were stored after the stack had been copied.
  SwitchStack(EarlyPhaseCoreNewStackEntry, (VOID *)SecCoreData, Private, (VOID *)TopOfNewStack);
}
