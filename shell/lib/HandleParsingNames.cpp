// Protocol names: the package of names, lookups both ways, names added at run time, the list of
// every known GUID, and the choice of a protocol's dump.
#include "HandleParsingLibStrings.h"
#include "shell/lib/HandleIndexList.h"
#include "shell/lib/HandleParsingLib.h"
#include "shell/lib/ProtocolNameTable.h"
#include "shell/lib/ShellCommandLib.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

// Leads from a GUID to a table entry, and from the entry's string id to its text in the HII
// package. The three tables are the extra and built-in ones, which are constant, and mGuidList,
// which RegisterGuidName extends. Functions that need the text call HandleParsingInit first; those
// that need only the entries do not. Growing mGuidList can move it, so an entry pointer into it
// holds only until the next registration, while the GUID copies stay in place until
// HandleParsingLibDestructor.
constinit EFI_HII_HANDLE mHandleParsingHiiHandle = nullptr;

namespace {

// Names added through RegisterGuidName, each with a pool copy of its GUID.
constinit GUID_NAME_ENTRY *mGuidList = nullptr;
// The only bound of mGuidList, which has no closing entry.
constinit UINTN mGuidListCount = 0;

// Table must end with an entry whose Guid is NULL, so mGuidList cannot be passed here.
const GUID_NAME_ENTRY *FindInTable(const GUID_NAME_ENTRY *Table, const EFI_GUID *Guid) {
  for (; Table->Guid != nullptr; Table++) {
    if (CompareGuid(Table->Guid, Guid)) {
      return Table;
    }
  }
  return nullptr;
}

// TRUE when the entry's name in Lang is Name, without regard to case.
BOOLEAN EntryIsNamed(const GUID_NAME_ENTRY &Entry, const CHAR16 *Name, const CHAR8 *Lang) {
  // Each comparison makes and frees a pool string; a name missing in this language counts as no
  // match.
  CHAR16 *EntryName = HiiGetStringById(mHandleParsingHiiHandle, Entry.StringId, Lang);
  if (EntryName == nullptr) {
    return FALSE;
  }
  BOOLEAN Same = ShellCommandCompareNames(EntryName, Name) == 0;
  FreePool(EntryName);
  return Same;
}

// Count bounds mGuidList, and a Count of 0 lets Table be NULL.
const GUID_NAME_ENTRY *FindNamedInTable(const GUID_NAME_ENTRY *Table, UINTN Count,
                                        const CHAR16 *Name, const CHAR8 *Lang) {
  for (UINTN Index = 0; Index < Count && Table[Index].Guid != nullptr; Index++) {
    if (EntryIsNamed(Table[Index], Name, Lang)) {
      return &Table[Index];
    }
  }
  return nullptr;
}

}  // namespace

VOID HandleParsingInit() {
  // A failed add leaves the handle NULL, so a later call tries again.
  if (mHandleParsingHiiHandle == nullptr) {
    mHandleParsingHiiHandle =
        HiiAddPackageList(&gHandleParsingHiiGuid, gImageHandle, HandleParsingLibStrings, nullptr);
    // clang-format off
    ASSERT(mHandleParsingHiiHandle != ((void *) 0));
    // clang-format on
  }
}

// The GUID copies go before the array that holds their pointers. Pointers and count are reset, so
// a later use starts from an empty state.
VOID HandleParsingLibDestructor() {
  for (UINTN Index = 0; Index < mGuidListCount; Index++) {
    FreePool(const_cast<EFI_GUID *>(mGuidList[Index].Guid));
  }
  if (mGuidList != nullptr) {
    FreePool(mGuidList);
  }
  mGuidList = nullptr;
  mGuidListCount = 0;
  if (mHandleParsingHiiHandle != nullptr) {
    HiiRemovePackageList(mHandleParsingHiiHandle);
    mHandleParsingHiiHandle = nullptr;
  }
  HandleIndexListFree();
}

const GUID_NAME_ENTRY *FindGuidNameEntry(const EFI_GUID *Guid) {
  // clang-format off
  ASSERT(Guid != ((void *) 0));
  // clang-format on
  if (Guid == nullptr) {
    return nullptr;
  }
  // RegisterGuidName refuses a GUID that is found here, so a registered entry does not hide one of
  // the constant tables.
  for (UINTN Index = 0; Index < mGuidListCount; Index++) {
    if (CompareGuid(mGuidList[Index].Guid, Guid)) {
      return &mGuidList[Index];
    }
  }
  if (const GUID_NAME_ENTRY *Entry = FindInTable(mGuidStringListNT, Guid); Entry != nullptr) {
    return Entry;
  }
  return FindInTable(mGuidStringList, Guid);
}

CHAR16 *ProtocolNameFromGuid(const EFI_GUID *Guid, const CHAR8 *Lang) {
  HandleParsingInit();
  const GUID_NAME_ENTRY *Entry = FindGuidNameEntry(Guid);
  return Entry == nullptr ? nullptr
                          : HiiGetStringById(mHandleParsingHiiHandle, Entry->StringId, Lang);
}

[[nodiscard]] EFI_STATUS GuidFromProtocolName(const CHAR16 *Name, const CHAR8 *Lang,
                                              EFI_GUID **Guid) {
  HandleParsingInit();
  if (Name == nullptr || Guid == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Registered names are searched last, the reverse of the search by GUID. Registration does not
  // compare names, so a registered name equal to a built-in one yields the built-in GUID. Up to 3
  // + 278 = 281 strings are fetched before the first registered one.
  const GUID_NAME_ENTRY *Entry =
      FindNamedInTable(mGuidStringListNT, kExtraGuidNameCount, Name, Lang);
  if (Entry == nullptr) {
    Entry = FindNamedInTable(mGuidStringList, kBuiltInGuidNameCount, Name, Lang);
  }
  if (Entry == nullptr) {
    Entry = FindNamedInTable(mGuidList, mGuidListCount, Name, Lang);
  }
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Callers only read it; the tables themselves are constant.
  *Guid = const_cast<EFI_GUID *>(Entry->Guid);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI RegisterGuidName(const EFI_GUID *Guid, const CHAR16 *TheName) {
  HandleParsingInit();
  if (Guid == nullptr || TheName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (FindGuidNameEntry(Guid) != nullptr) {
    return EFI_ACCESS_DENIED;
  }
  // Only tests that the package has a language to hold the new string; the list itself is not
  // used.
  CHAR8 *Languages = HiiGetPackageLanguages(mHandleParsingHiiHandle);
  if (Languages == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  FreePool(Languages);
  // The first language's new string gives the id; the others get the same text under it.
  EFI_STRING_ID StringId = HiiSetStringById(mHandleParsingHiiHandle, 0, TheName);
  // 0 is never a valid string id, so it signals failure.
  if (StringId == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Copy = static_cast<EFI_GUID *>(AllocatePoolCopy(sizeof(EFI_GUID), Guid));
  auto *Grown = static_cast<GUID_NAME_ENTRY *>(
      ResizePool(mGuidListCount * sizeof(GUID_NAME_ENTRY),
                 (mGuidListCount + 1) * sizeof(GUID_NAME_ENTRY), mGuidList));
  // A successful ResizePool has already freed the old array, so Grown must be kept even when the
  // GUID copy failed. The count stays as it was and the extra slot is unused. If only the resize
  // failed, the old array is still good.
  if (Copy == nullptr || Grown == nullptr) {
    if (Copy != nullptr) {
      FreePool(Copy);
    }
    if (Grown != nullptr) {
      mGuidList = Grown;
    }
    return EFI_OUT_OF_RESOURCES;
  }
  mGuidList = Grown;
  // Without a dump function, DumpProtocolOnHandle gives NULL for a registered GUID.
  mGuidList[mGuidListCount++] = {StringId, Copy, nullptr};
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS CopyKnownProtocolGuids(EFI_GUID *Guids, UINTN *Count) {
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // With two registered names this is 3 + 278 + 2 = 283.
  UINTN Needed = kExtraGuidNameCount + kBuiltInGuidNameCount + mGuidListCount;
  // Tested before Guids, so a caller can pass NULL with a count of 0 to learn the size needed.
  if (*Count < Needed) {
    *Count = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Guids == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Out = 0;
  // Out runs on through all three loops, which together write exactly Needed GUIDs.
  for (UINTN Index = 0; Index < kExtraGuidNameCount; Index++) {
    CopyMem(&Guids[Out++], mGuidStringListNT[Index].Guid, sizeof(EFI_GUID));
  }
  for (UINTN Index = 0; Index < kBuiltInGuidNameCount; Index++) {
    CopyMem(&Guids[Out++], mGuidStringList[Index].Guid, sizeof(EFI_GUID));
  }
  for (UINTN Index = 0; Index < mGuidListCount; Index++) {
    CopyMem(&Guids[Out++], mGuidList[Index].Guid, sizeof(EFI_GUID));
  }
  return EFI_SUCCESS;
}

CHAR16 *DumpProtocolOnHandle(EFI_HANDLE TheHandle, const EFI_GUID *Guid, BOOLEAN Verbose) {
  // clang-format off
  ASSERT(TheHandle != ((void *) 0));
  ASSERT(Guid != ((void *) 0));
  // clang-format on
  if (TheHandle == nullptr || Guid == nullptr) {
    return nullptr;
  }
  // An unknown GUID and a known one without a dump both give NULL, so the caller cannot tell them
  // apart.
  const GUID_NAME_ENTRY *Entry = FindGuidNameEntry(Guid);
  return Entry == nullptr || Entry->DumpFunction == nullptr
             ? nullptr
             : Entry->DumpFunction(TheHandle, Verbose);
}
