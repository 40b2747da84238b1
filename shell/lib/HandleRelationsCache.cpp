// The per-command snapshot of the handle database for relation searches.
#include "shell/lib/HandleRelationsCache.h"

#include "shell/lib/HandleRoleRules.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

using namespace HandleRoles;

// Cannot clash with a real position, as positions are below Count.
constexpr UINTN kNone = ~(UINTN)0;

struct CACHED_OPEN {
  // Held by value, because the buffer the firmware returned is freed once its records have been
  // appended.
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY Entry;
  UINTN Owner;  // the position of the handle that carries the protocol
};

// Everything is keyed by position, the index of a handle in Handles: Static, Scratch and Numbers
// run parallel to it, and the Start arrays give the range of records for position P as Start[P] up
// to, but not including, Start[P + 1]. Between searches Scratch is all zero and TouchedCount is 0.
struct RELATIONS_CACHE {
  // Counts nested Begin calls; the outermost pair builds and frees the snapshot.
  UINTN Depth;
  UINTN Count;
  EFI_HANDLE *Handles;   // database order
  HANDLE_ROLE *Static;   // the roles the protocols give
  HANDLE_ROLE *Scratch;  // one search's roles, cleared after it
  UINTN *Numbers;        // display numbers found so far, 0 for none
  UINTN *Touched;        // the positions Scratch holds
  UINTN TouchedCount;
  // The table size less one; the size is a power of two, so masking replaces a division.
  UINTN HashMask;
  UINTN *Hash;  // position + 1, 0 for a free slot
  UINTN OpenCount;
  CACHED_OPEN *Opens;  // grouped by owner
  UINTN *OwnerStart;   // Count + 1 offsets into Opens
  UINTN *ByAgent;      // indices into Opens grouped by agent position
  UINTN *AgentStart;
  UINTN *ByController;  // the same by controller position
  UINTN *ControllerStart;
};

constinit RELATIONS_CACHE Cache = {};

// Drops the low three bits, which are zero for 8-byte aligned pointers and would tell handles
// apart poorly, then multiplies to spread the rest. The result is not yet in range: callers mask
// it with HashMask.
UINTN Slot(EFI_HANDLE Handle) {
  return (UINTN)(((UINT64)(UINTN)Handle >> 3) * 0x9E3779B97F4A7C15ULL >> 16);
}

// Looks a handle up by linear probing. The loop ends because the table has at least twice as many
// slots as handles, so a free slot always exists. A null handle, or one that is not in the
// snapshot, gives kNone.
UINTN PositionOf(EFI_HANDLE Handle) {
  if (Handle == nullptr || Cache.Hash == nullptr) {
    return kNone;
  }
  for (UINTN At = Slot(Handle) & Cache.HashMask;; At = (At + 1) & Cache.HashMask) {
    UINTN Entry = Cache.Hash[At];
    if (Entry == 0) {
      return kNone;
    }
    if (Cache.Handles[Entry - 1] == Handle) {
      return Entry - 1;
    }
  }
}

VOID FreeIf(VOID *Buffer) {
  if (Buffer != nullptr) {
    FreePool(Buffer);
  }
}

// Works on a half-built snapshot too, since buffers not yet allocated are still null. It also
// resets Depth to 0, which a caller inside a Begin/End pair has to restore.
VOID Release() {
  FreeIf(Cache.Handles);
  FreeIf(Cache.Static);
  FreeIf(Cache.Scratch);
  FreeIf(Cache.Numbers);
  FreeIf(Cache.Touched);
  FreeIf(Cache.Hash);
  FreeIf(Cache.Opens);
  FreeIf(Cache.OwnerStart);
  FreeIf(Cache.ByAgent);
  FreeIf(Cache.AgentStart);
  FreeIf(Cache.ByController);
  FreeIf(Cache.ControllerStart);
  Cache = {};
}

// Appends one protocol's open records; FALSE when memory ran out.
BOOLEAN AddOpens(UINTN Owner, const EFI_GUID *Protocol, UINTN *Capacity) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN EntryCount = 0;
  if (EFI_ERROR(
          gBS->OpenProtocolInformation(Cache.Handles[Owner], Protocol, &Entries, &EntryCount))) {
    // Records that cannot be read count as none; FALSE is kept for memory shortage, which abandons
    // the snapshot.
    return TRUE;
  }
  BOOLEAN Fits = TRUE;
  if (Cache.OpenCount + EntryCount > *Capacity) {
    // Doubling keeps the number of copies low, and adding EntryCount first makes one step enough:
    // from 0 with 3 records the capacity becomes 6, and from 6 with 4 more it becomes 20.
    UINTN Grown = (*Capacity + EntryCount) * 2;
    auto *Opens = (CACHED_OPEN *)ResizePool(*Capacity * sizeof(CACHED_OPEN),
                                            Grown * sizeof(CACHED_OPEN), Cache.Opens);
    Fits = Opens != nullptr;
    // On failure Cache.Opens still points at the old array, which Release frees.
    if (Fits) {
      Cache.Opens = Opens;
      *Capacity = Grown;
    }
  }
  for (UINTN Index = 0; Fits && Index < EntryCount; Index++) {
    // Build visits owners in position order, so appending is all it takes to keep Opens grouped by
    // owner.
    Cache.Opens[Cache.OpenCount++] = {Entries[Index], Owner};
  }
  FreeIf(Entries);
  return Fits;
}

// Groups the records by the position a field names (counting sort): Start gets Count + 1 offsets.
BOOLEAN Group(EFI_HANDLE EFI_OPEN_PROTOCOL_INFORMATION_ENTRY::*Field, UINTN **Order,
              UINTN **Start) {
  *Order = (UINTN *)AllocateZeroedPool((Cache.OpenCount + 1) * sizeof(UINTN));
  *Start = (UINTN *)AllocateZeroedPool((Cache.Count + 2) * sizeof(UINTN));
  // Remembers each record's position, so that the two passes below need one hash lookup per
  // record. Order and Start belong to the cache and are left to Release on failure; this buffer is
  // local and freed here.
  auto *Position = (UINTN *)AllocatePool((Cache.OpenCount + 1) * sizeof(UINTN));
  if (*Order == nullptr || *Start == nullptr || Position == nullptr) {
    FreeIf(Position);
    return FALSE;
  }
  for (UINTN Index = 0; Index < Cache.OpenCount; Index++) {
    Position[Index] = PositionOf(Cache.Opens[Index].Entry.*Field);
    // Counts are stored two places up so that the filling pass can use Start[P + 1] as its write
    // cursor. For positions 0, 2, 0 and Count 3, Start is 0 0 2 2 3 after the summing; filling
    // moves it to 0 2 2 3 3 and Order becomes 0 2 1. Position 0 then owns 0..2, position 1 nothing
    // and position 2 the last entry. Records with a null or unknown handle are left out.
    if (Position[Index] != kNone) {
      (*Start)[Position[Index] + 2]++;
    }
  }
  for (UINTN Index = 2; Index < Cache.Count + 2; Index++) {
    (*Start)[Index] += (*Start)[Index - 1];
  }
  for (UINTN Index = 0; Index < Cache.OpenCount; Index++) {
    if (Position[Index] != kNone) {
      (*Order)[(*Start)[Position[Index] + 1]++] = Index;
    }
  }
  FreePool(Position);
  return TRUE;
}

// Takes the snapshot in dependent steps: the handle list, the hash over it, the open records by
// owner, and last the two groupings, which need both the hash and the records. FALSE can leave a
// partial snapshot behind, which HandleRelationsCacheBegin releases.
BOOLEAN Build() {
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Cache.Count, &Cache.Handles))) {
    return FALSE;
  }
  UINTN HashSize = 16;
  // Keeps the table at most half full, so that probes stay short and meet a free slot: 100 handles
  // get 256 slots.
  while (HashSize < 2 * Cache.Count) {
    HashSize *= 2;
  }
  Cache.HashMask = HashSize - 1;
  Cache.Hash = (UINTN *)AllocateZeroedPool(HashSize * sizeof(UINTN));
  Cache.Static = (HANDLE_ROLE *)AllocateZeroedPool((Cache.Count + 1) * sizeof(HANDLE_ROLE));
  Cache.Scratch = (HANDLE_ROLE *)AllocateZeroedPool((Cache.Count + 1) * sizeof(HANDLE_ROLE));
  Cache.Touched = (UINTN *)AllocateZeroedPool((Cache.Count + 1) * sizeof(UINTN));
  Cache.Numbers = (UINTN *)AllocateZeroedPool((Cache.Count + 1) * sizeof(UINTN));
  Cache.OwnerStart = (UINTN *)AllocateZeroedPool((Cache.Count + 1) * sizeof(UINTN));
  if (Cache.Hash == nullptr || Cache.Static == nullptr || Cache.Scratch == nullptr ||
      Cache.Touched == nullptr || Cache.OwnerStart == nullptr || Cache.Numbers == nullptr) {
    return FALSE;
  }
  for (UINTN Position = 0; Position < Cache.Count; Position++) {
    UINTN At = Slot(Cache.Handles[Position]) & Cache.HashMask;
    while (Cache.Hash[At] != 0) {
      At = (At + 1) & Cache.HashMask;
    }
    // Stored as position + 1 because 0 marks a free slot and position 0 is valid.
    Cache.Hash[At] = Position + 1;
  }
  UINTN Capacity = 0;
  for (UINTN Position = 0; Position < Cache.Count; Position++) {
    // Set before the protocols are listed, so a handle that is skipped below gets an empty range:
    // the next start is the same offset.
    Cache.OwnerStart[Position] = Cache.OpenCount;
    EFI_GUID **Protocols = nullptr;
    UINTN ProtocolCount = 0;
    if (EFI_ERROR(gBS->ProtocolsPerHandle(Cache.Handles[Position], &Protocols, &ProtocolCount))) {
      // A handle whose protocols cannot be listed plays no part, as in the full derivation.
      Cache.Static[Position] = 0;
      continue;
    }
    BOOLEAN Fits = TRUE;
    for (UINTN Protocol = 0; Fits && Protocol < ProtocolCount; Protocol++) {
      for (const PROTOCOL_ROLE &Known : kProtocolRoles) {
        if (CompareGuid(Known.Guid, Protocols[Protocol])) {
          Cache.Static[Position] |= Known.Role;
        }
      }
      Fits = AddOpens(Position, Protocols[Protocol], &Capacity);
    }
    // Freed before Fits is tested, so the failure path does not leak the list.
    FreeIf(Protocols);
    if (!Fits) {
      return FALSE;
    }
  }
  // Closes the range of the last handle, so readers can use OwnerStart[P + 1] for every position.
  Cache.OwnerStart[Cache.Count] = Cache.OpenCount;
  // ByController is filled in last, which is why HandleRelationsCached can take it as a sign of a
  // finished build.
  return Group(&EFI_OPEN_PROTOCOL_INFORMATION_ENTRY::AgentHandle, &Cache.ByAgent,
               &Cache.AgentStart) &&
         Group(&EFI_OPEN_PROTOCOL_INFORMATION_ENTRY::ControllerHandle, &Cache.ByController,
               &Cache.ControllerStart);
}

// One search's roles, only for the handles it touches.
class SparseRoles {
 public:
  VOID Add(EFI_HANDLE Handle, HANDLE_ROLE Role) {
    UINTN Position = PositionOf(Handle);
    if (Position == kNone) {
      return;
    }
    // A zero in Scratch means not touched yet, so a position enters Touched once and the array
    // cannot outgrow the handle count. This relies on Role being nonzero.
    if (Cache.Scratch[Position] == 0) {
      Cache.Touched[Cache.TouchedCount++] = Position;
    }
    Cache.Scratch[Position] |= Role;
  }
};

// The records a search for the driver and/or controller reads, applied to Scratch.
VOID Classify(EFI_HANDLE Driver, EFI_HANDLE Controller) {
  SparseRoles Map;
  // With a driver alone, ClassifyOpen ignores records of other agents, so the driver's group in
  // ByAgent is all it needs.
  if (Controller == nullptr) {
    UINTN Agent = PositionOf(Driver);
    // An unknown driver has no group; both the start value and the loop condition guard against
    // indexing AgentStart with kNone.
    for (UINTN At = Agent == kNone ? 0 : Cache.AgentStart[Agent];
         Agent != kNone && At < Cache.AgentStart[Agent + 1]; At++) {
      const CACHED_OPEN &Open = Cache.Opens[Cache.ByAgent[At]];
      ClassifyOpen(Map, Cache.Handles[Open.Owner], Driver, nullptr, Open.Entry);
    }
    return;
  }
  UINTN Target = PositionOf(Controller);
  if (Target == kNone) {
    return;
  }
  Map.Add(Controller, kControllerRoles);
  // Records on the controller's own protocols show which drivers manage it and which children they
  // made.
  for (UINTN At = Cache.OwnerStart[Target]; At < Cache.OwnerStart[Target + 1]; At++) {
    ClassifyOpen(Map, Controller, Driver, Controller, Cache.Opens[At].Entry);
  }
  // Records on other handles that name this controller show its parents. Those it owns itself were
  // applied above and are skipped.
  for (UINTN At = Cache.ControllerStart[Target]; At < Cache.ControllerStart[Target + 1]; At++) {
    const CACHED_OPEN &Open = Cache.Opens[Cache.ByController[At]];
    if (Open.Owner != Target) {
      ClassifyOpen(Map, Cache.Handles[Open.Owner], Driver, Controller, Open.Entry);
    }
  }
}

// Undoes a search at the cost of the handles it touched, not of the whole database.
VOID ClearScratch() {
  for (UINTN Index = 0; Index < Cache.TouchedCount; Index++) {
    Cache.Scratch[Cache.Touched[Index]] = 0;
  }
  Cache.TouchedCount = 0;
}

// Heap sort of the touched positions into database order.
VOID SiftDown(UINTN *Items, UINTN Root, UINTN Count) {
  // Expects both subtrees below Root to be heaps already, and moves the root value down past the
  // larger child until no child exceeds it. {2, 9, 5} becomes {9, 2, 5}.
  for (UINTN Child = 2 * Root + 1; Child < Count; Root = Child, Child = 2 * Root + 1) {
    if (Child + 1 < Count && Items[Child + 1] > Items[Child]) {
      Child++;
    }
    if (Items[Root] >= Items[Child]) {
      return;
    }
    UINTN Swap = Items[Root];
    Items[Root] = Items[Child];
    Items[Child] = Swap;
  }
}

// Builds a heap with the largest position on top, then repeatedly swaps the top behind the
// shrinking heap: {4, 1, 3} becomes {3, 1, 4} and then {1, 3, 4}. It sorts in place, so a search
// needs no memory for it; 0 or 1 items pass through unchanged.
VOID SortPositions(UINTN *Items, UINTN Count) {
  for (UINTN Index = Count / 2; Index > 0; Index--) {
    SiftDown(Items, Index - 1, Count);
  }
  for (UINTN End = Count; End > 1; End--) {
    UINTN Swap = Items[0];
    Items[0] = Items[End - 1];
    Items[End - 1] = Swap;
    SiftDown(Items, 0, End - 1);
  }
}

}  // namespace

VOID HandleRelationsCacheBegin() {
  // Only the outermost call builds. After a failed build the depth is put back so that the End
  // calls still pair up, and searches fall back to the full derivation; nested calls do not try
  // again.
  if (Cache.Depth++ == 0 && !Build()) {
    UINTN Depth = Cache.Depth;
    Release();
    Cache.Depth = Depth;
  }
}

VOID HandleRelationsCacheEnd() {
  // A surplus End is ignored, as decrementing 0 would wrap around.
  if (Cache.Depth == 0) {
    return;
  }
  if (--Cache.Depth == 0) {
    Release();
  }
}

BOOLEAN HandleRelationsCached() {
  // Depth alone is not enough: it is already nonzero during the build and after a failed one.
  return Cache.Depth != 0 && Cache.Handles != nullptr && Cache.ByController != nullptr;
}

UINTN CachedHandleCount() { return Cache.Count; }

[[nodiscard]] EFI_STATUS CachedClassifyHandles(EFI_HANDLE Driver, EFI_HANDLE Controller,
                                               UINTN *HandleCount, EFI_HANDLE **HandleBuffer,
                                               HANDLE_ROLE **HandleType) {
  *HandleCount = 0;
  *HandleBuffer =
      (EFI_HANDLE *)AllocatePoolCopy((Cache.Count + 1) * sizeof(EFI_HANDLE), Cache.Handles);
  *HandleType =
      (HANDLE_ROLE *)AllocatePoolCopy((Cache.Count + 1) * sizeof(HANDLE_ROLE), Cache.Static);
  // One of the two copies may have succeeded, so each is checked before freeing.
  if (*HandleBuffer == nullptr || *HandleType == nullptr) {
    FreeIf(*HandleBuffer);
    FreeIf(*HandleType);
    *HandleBuffer = nullptr;
    *HandleType = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  // Runs after the allocations, so the early return above leaves no roles behind in Scratch.
  Classify(Driver, Controller);
  // The relation roles go into the caller's copy; Static keeps protocol roles alone for later
  // searches.
  for (UINTN Index = 0; Index < Cache.TouchedCount; Index++) {
    (*HandleType)[Cache.Touched[Index]] |= Cache.Scratch[Cache.Touched[Index]];
  }
  ClearScratch();
  *HandleCount = Cache.Count;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS CachedFindRelatedHandles(EFI_HANDLE Driver, EFI_HANDLE Controller,
                                                  UINTN Mask, UINTN *MatchingHandleCount,
                                                  EFI_HANDLE **MatchingHandleBuffer) {
  // Only touched handles are examined from here on, so Mask must hold a relation role, which
  // FindRelatedHandles checks beforehand. That caller has also cleared the outputs, which are
  // written here only when there is something to report.
  Classify(Driver, Controller);
  // Records are met in index order; sorting returns the matches in database order, as the full
  // derivation does.
  SortPositions(Cache.Touched, Cache.TouchedCount);
  // The matches move to the front of Touched while every touched role is cleared.
  UINTN Matching = 0;
  for (UINTN Index = 0; Index < Cache.TouchedCount; Index++) {
    UINTN Position = Cache.Touched[Index];
    // Both sources are needed: for RoleDriverBinding | RoleDeviceDriver the first bit comes from
    // Static and the second from Scratch.
    HANDLE_ROLE Role = Cache.Scratch[Position] | Cache.Static[Position];
    // Cleared in this pass because Touched is being overwritten, and ClearScratch could no longer
    // find every position afterwards.
    Cache.Scratch[Position] = 0;
    if ((Role & Mask) == Mask) {
      Cache.Touched[Matching++] = Position;
    }
  }
  // Ends the search's use of Scratch; the first Matching entries of Touched remain readable for
  // the copy below.
  Cache.TouchedCount = 0;
  EFI_STATUS Status = Matching == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
  if (Matching != 0 && MatchingHandleBuffer != nullptr) {
    *MatchingHandleBuffer = (EFI_HANDLE *)AllocateZeroedPool((Matching + 1) * sizeof(EFI_HANDLE));
    if (*MatchingHandleBuffer == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      for (UINTN Index = 0; Index < Matching; Index++) {
        (*MatchingHandleBuffer)[Index] = Cache.Handles[Cache.Touched[Index]];
      }
    }
  }
  if (!EFI_ERROR(Status)) {
    *MatchingHandleCount = Matching;
  }
  return Status;
}

// Returns 0 both for a handle with no number yet and when there is no usable snapshot, so the
// caller needs a single test before working the number out.
UINTN CachedHandleIndex(EFI_HANDLE Handle) {
  UINTN Position = HandleRelationsCached() ? PositionOf(Handle) : kNone;
  return Position == kNone ? 0 : Cache.Numbers[Position];
}

VOID CacheHandleIndex(EFI_HANDLE Handle, UINTN Index) {
  UINTN Position = HandleRelationsCached() ? PositionOf(Handle) : kNone;
  // Without a snapshot, or for a handle outside it, the number is simply not kept.
  if (Position != kNone) {
    Cache.Numbers[Position] = Index;
  }
}
