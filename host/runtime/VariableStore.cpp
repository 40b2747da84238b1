// Variable services over the in-memory list and the variable file.
#include "host/runtime/VariableStore.h"

#include <cstdio>
#include <cstring>
#include <optional>

namespace kest::runtime {

namespace {

// Implements the UEFI variable services on a vector, whose order is the enumeration order, with a
// hash index from name and GUID to position beside it. Insert and Remove keep the two in step,
// along with the byte totals that Count maintains. A change to a non-volatile variable is made in
// memory first, then the whole list is saved, and a failed save undoes the change. Without a file
// the same calls work in memory alone.
constexpr UINT32 kKnownAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
    EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE |
    EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;
// The store keeps no hardware error records and checks no authentication.
constexpr UINT32 kUnsupportedAttributes =
    EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;
constexpr UINT32 kAccess = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The storage one variable is charged: a name of 8 characters with 10 bytes of data costs
// kRecordOverhead + 18 + 10, the name's NUL included.
UINT64 Cost(const std::u16string &Name, UINT64 DataSize) {
  return VariableStore::kRecordOverhead + (Name.size() + 1) * sizeof(char16_t) + DataSize;
}

// EFI_INVALID_PARAMETER or EFI_UNSUPPORTED for attributes no call accepts, else EFI_SUCCESS.
[[nodiscard]] EFI_STATUS CheckAttributes(UINT32 Attributes) {
  if ((Attributes & ~kKnownAttributes) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & kUnsupportedAttributes) != 0) {
    return EFI_UNSUPPORTED;
  }
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 &&
      (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

}  // namespace

VariableStore::VariableStore(std::optional<std::filesystem::path> File, VariableLimits Limits)
    : File_(std::move(File)), Store_(std::make_unique<VariableFile>()), Limits_(Limits) {
  ReportSaveFailure_ = [](const std::string &Reason) {
    std::fprintf(stderr, "kest: the variables were not saved: %s\n", Reason.c_str());
  };
}

bool VariableStore::Open(std::string *Error) {
  if (!File_) {
    return true;
  }
  // Loading into a separate list means that a refused file leaves the variables in memory
  // untouched.
  std::vector<Variable> Loaded;
  if (!Store_->Open(*File_, &Loaded, Error)) {
    return false;
  }
  // The file holds only non-volatile variables; volatile ones made before stay.
  Index_.reserve(Index_.size() + Loaded.size());
  Variables_.reserve(Variables_.size() + Loaded.size());
  for (Variable &Item : Loaded) {
    // Forces the bit, so that the item is charged to the non-volatile total and the next save,
    // which skips items without it, writes it again.
    Item.Attributes |= EFI_VARIABLE_NON_VOLATILE;
    // A volatile variable made before of the same name and GUID gives way to the stored one.
    if (auto Known = Index_.find(VariableKey{Item.Name, Item.Guid}); Known != Index_.end()) {
      (void)Remove(Known->second);
    }
    AddLast(std::move(Item));
  }
  return true;
}

// The iterator is built from the indexed position and must not be used after an insertion or
// removal.
std::vector<Variable>::const_iterator VariableStore::Find(const std::u16string &Name,
                                                          const EFI_GUID &Guid) const {
  auto Known = Index_.find(VariableKey{Name, Guid});
  return Known == Index_.end() ? Variables_.end() : Variables_.begin() + Known->second;
}

UINT64 VariableStore::Used(bool NonVolatile) const {
  return NonVolatile ? UsedNonVolatile_ : UsedVolatile_;
}

// To subtract, Item must still have the name, data size and attributes it was added with, so a
// change of data needs one call before it and one after.
void VariableStore::Count(const Variable &Item, bool Add) {
  UINT64 &Used =
      (Item.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 ? UsedNonVolatile_ : UsedVolatile_;
  UINT64 Bytes = Cost(Item.Name, Item.Data.size());
  Used = Add ? Used + Bytes : Used - Bytes;
}

void VariableStore::AddLast(Variable Item) { Insert(Variables_.size(), std::move(Item)); }

// Position runs from 0 to the current size. The index is renumbered while the vector still has its
// old order: inserting at 1 in a list of three moves entries 1 and 2 to 2 and 3, then the new key
// gets 1.
void VariableStore::Insert(size_t Position, Variable Item) {
  Count(Item, true);
  // The variables after the place move up one.
  for (size_t Later = Position; Later < Variables_.size(); Later++) {
    Index_[VariableKey{Variables_[Later].Name, Variables_[Later].Guid}] = Later + 1;
  }
  Index_[VariableKey{Item.Name, Item.Guid}] = Position;
  Variables_.insert(Variables_.begin() + Position, std::move(Item));
}

// Returns the variable so that the caller can put it back. The entries behind it are renumbered,
// so the time grows with how many follow.
Variable VariableStore::Remove(size_t Position) {
  Variable Removed = std::move(Variables_[Position]);
  Variables_.erase(Variables_.begin() + Position);
  Index_.erase(VariableKey{Removed.Name, Removed.Guid});
  for (size_t Later = Position; Later < Variables_.size(); Later++) {
    Index_[VariableKey{Variables_[Later].Name, Variables_[Later].Guid}] = Later;
  }
  Count(Removed, false);
  return Removed;
}

// Also true when there is no file. A failure repeated with the same text is reported once; a
// success clears Reported_, so the same failure after it is reported again.
bool VariableStore::Save() {
  if (!File_) {
    return true;
  }
  if (Store_->Save(Variables_, &LastError_)) {
    Reported_.clear();
    return true;
  }
  if (LastError_ != Reported_ && ReportSaveFailure_) {
    ReportSaveFailure_(LastError_);
  }
  Reported_ = LastError_;
  return false;
}

EFI_STATUS VariableStore::GetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                      UINT32 *Attributes, UINTN *DataSize, VOID *Data) const {
  if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = Find(VariableName, *VendorGuid);
  if (VariableName[0] == 0 || It == Variables_.end()) {
    return EFI_NOT_FOUND;
  }
  // UEFI 2.10 returns the attributes with EFI_BUFFER_TOO_SMALL as well.
  if (Attributes != nullptr) {
    *Attributes = It->Attributes;
  }
  // Data is checked only once the size suffices, so a caller can ask for the size with *DataSize 0
  // and no buffer: for 12 stored bytes it gets 12 and EFI_BUFFER_TOO_SMALL.
  if (*DataSize < It->Data.size()) {
    *DataSize = It->Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Data, It->Data.data(), It->Data.size());
  *DataSize = It->Data.size();
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName,
                                              EFI_GUID *VendorGuid) const {
  if (VariableNameSize == nullptr || VariableName == nullptr || VendorGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The name given must end within the buffer it came in.
  UINTN Length = 0;
  // A size of 2 bytes with an empty name starts the enumeration. A size of 0 or 1 holds no
  // character, so Length equals the limit of 0 and the call is refused.
  while (Length < *VariableNameSize / sizeof(CHAR16) && VariableName[Length] != 0) {
    Length++;
  }
  if (Length == *VariableNameSize / sizeof(CHAR16)) {
    return EFI_INVALID_PARAMETER;
  }
  auto Next = Variables_.begin();
  if (Length != 0) {
    // The name must belong to a variable that still exists, so an enumeration cannot go on from
    // one deleted since the last call.
    auto Current = Find(std::u16string(VariableName, Length), *VendorGuid);
    if (Current == Variables_.end()) {
      return EFI_INVALID_PARAMETER;
    }
    Next = Current + 1;
  }
  if (Next == Variables_.end()) {
    return EFI_NOT_FOUND;
  }
  UINTN Needed = (Next->Name.size() + 1) * sizeof(CHAR16);
  if (*VariableNameSize < Needed) {
    *VariableNameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(VariableName, Next->Name.c_str(), Needed);
  *VendorGuid = Next->Guid;
  *VariableNameSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::SetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                      UINT32 Attributes, UINTN DataSize, const VOID *Data) {
  if (VariableName == nullptr || VariableName[0] == 0 || VendorGuid == nullptr ||
      (DataSize != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = CheckAttributes(Attributes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  std::u16string Name(VariableName);
  auto Existing = Find(Name, *VendorGuid);
  const bool Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  // The append bit asks for an action and is not kept, so it is also left out of the comparison
  // with the existing attributes.
  const UINT32 Stored = Attributes & ~EFI_VARIABLE_APPEND_WRITE;

  // Two requests delete: no data without the append bit, or no access bits whatever the data. The
  // second needs no matching attributes.
  if ((DataSize == 0 && !Append) || (Attributes & kAccess) == 0) {
    if (Existing == Variables_.end()) {
      return EFI_NOT_FOUND;
    }
    if ((Attributes & kAccess) != 0 && Stored != Existing->Attributes) {
      return EFI_INVALID_PARAMETER;
    }
    bool Persistent = (Existing->Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
    size_t Position = Existing - Variables_.begin();
    Variable Removed = Remove(Position);
    if (Persistent && !Save()) {
      // Goes back to its old position rather than the end, so the enumeration order is as before
      // the call.
      Insert(Position, std::move(Removed));
      return EFI_DEVICE_ERROR;
    }
    return EFI_SUCCESS;
  }
  if (Existing != Variables_.end() && Existing->Attributes != Stored) {
    return EFI_INVALID_PARAMETER;
  }
  if (Append && DataSize == 0) {
    return EFI_SUCCESS;
  }
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  std::vector<UINT8> Value;
  // An append to a variable that does not exist creates it with just the given bytes.
  if (Append && Existing != Variables_.end()) {
    Value = Existing->Data;
  }
  Value.insert(Value.end(), Bytes, Bytes + DataSize);
  const bool NonVolatile = (Stored & EFI_VARIABLE_NON_VOLATILE) != 0;
  if ((Name.size() + 1) * sizeof(CHAR16) + Value.size() > Limits_.MaximumVariableSize) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Freed = Existing == Variables_.end() ? 0 : Cost(Existing->Name, Existing->Data.size());
  UINT64 Limit = NonVolatile ? Limits_.NonVolatileStorage : Limits_.VolatileStorage;
  // The old version's cost comes off first, since it is being replaced. The attributes match by
  // now, so that cost lies in the same total and the subtraction cannot wrap. With 1000 used, 100
  // freed and a limit of 1050, a new cost of 150 just fits.
  if (Used(NonVolatile) - Freed + Cost(Name, Value.size()) > Limit) {
    return EFI_OUT_OF_RESOURCES;
  }
  // On a failed save the variable goes back to what it was.
  std::optional<std::vector<UINT8>> Previous;
  if (Existing != Variables_.end()) {
    auto &Target = Variables_[Existing - Variables_.begin()];
    Count(Target, false);
    Previous = std::move(Target.Data);
    Target.Data = std::move(Value);
    Count(Target, true);
    if (NonVolatile && !Save()) {
      Count(Target, false);
      Target.Data = std::move(*Previous);
      Count(Target, true);
      return EFI_DEVICE_ERROR;
    }
    return EFI_SUCCESS;
  }
  AddLast(Variable{std::move(Name), *VendorGuid, Stored, std::move(Value)});
  // AddLast put the new variable at the end, so removing the last one undoes it.
  if (NonVolatile && !Save()) {
    (void)Remove(Variables_.size() - 1);
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                            UINT64 *RemainingVariableStorageSize,
                                            UINT64 *MaximumVariableSize) const {
  // An access bit is required here, unlike in SetVariable, where its absence means deletion.
  if (MaximumVariableStorageSize == nullptr || RemainingVariableStorageSize == nullptr ||
      MaximumVariableSize == nullptr || (Attributes & kAccess) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = CheckAttributes(Attributes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const bool NonVolatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  UINT64 Limit = NonVolatile ? Limits_.NonVolatileStorage : Limits_.VolatileStorage;
  *MaximumVariableStorageSize = Limit;
  *RemainingVariableStorageSize = Limit - Used(NonVolatile);
  *MaximumVariableSize = Limits_.MaximumVariableSize;
  return EFI_SUCCESS;
}

}  // namespace kest::runtime
