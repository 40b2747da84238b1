// Variable services over the in-memory list and the variable file.
#include "host/runtime/VariableStore.h"

#include <cstdio>
#include <cstring>
#include <optional>

namespace kest::runtime {

namespace {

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

bool SameGuid(const EFI_GUID &First, const EFI_GUID &Second) {
  return std::memcmp(&First, &Second, sizeof(EFI_GUID)) == 0;
}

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
  std::vector<Variable> Loaded;
  if (!Store_->Open(*File_, &Loaded, Error)) {
    return false;
  }
  // The file holds only non-volatile variables; volatile ones made before stay.
  for (Variable &Item : Loaded) {
    Item.Attributes |= EFI_VARIABLE_NON_VOLATILE;
    Variables_.push_back(std::move(Item));
  }
  return true;
}

std::vector<Variable>::const_iterator VariableStore::Find(const std::u16string &Name,
                                                          const EFI_GUID &Guid) const {
  for (auto It = Variables_.begin(); It != Variables_.end(); ++It) {
    if (It->Name == Name && SameGuid(It->Guid, Guid)) {
      return It;
    }
  }
  return Variables_.end();
}

UINT64 VariableStore::Used(bool NonVolatile) const {
  UINT64 Total = 0;
  for (const Variable &Item : Variables_) {
    if (((Item.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) == NonVolatile) {
      Total += Cost(Item.Name, Item.Data.size());
    }
  }
  return Total;
}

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
  while (Length < *VariableNameSize / sizeof(CHAR16) && VariableName[Length] != 0) {
    Length++;
  }
  if (Length == *VariableNameSize / sizeof(CHAR16)) {
    return EFI_INVALID_PARAMETER;
  }
  auto Next = Variables_.begin();
  if (Length != 0) {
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
  const UINT32 Stored = Attributes & ~EFI_VARIABLE_APPEND_WRITE;

  if ((DataSize == 0 && !Append) || (Attributes & kAccess) == 0) {
    if (Existing == Variables_.end()) {
      return EFI_NOT_FOUND;
    }
    if ((Attributes & kAccess) != 0 && Stored != Existing->Attributes) {
      return EFI_INVALID_PARAMETER;
    }
    bool Persistent = (Existing->Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
    size_t Position = Existing - Variables_.begin();
    Variable Removed = std::move(Variables_[Position]);
    Variables_.erase(Variables_.begin() + Position);
    if (Persistent && !Save()) {
      Variables_.insert(Variables_.begin() + Position, std::move(Removed));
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
  if (Used(NonVolatile) - Freed + Cost(Name, Value.size()) > Limit) {
    return EFI_OUT_OF_RESOURCES;
  }
  // On a failed save the variable goes back to what it was.
  std::optional<std::vector<UINT8>> Previous;
  if (Existing != Variables_.end()) {
    auto &Target = Variables_[Existing - Variables_.begin()];
    Previous = std::move(Target.Data);
    Target.Data = std::move(Value);
    if (NonVolatile && !Save()) {
      Target.Data = std::move(*Previous);
      return EFI_DEVICE_ERROR;
    }
    return EFI_SUCCESS;
  }
  Variables_.push_back(Variable{std::move(Name), *VendorGuid, Stored, std::move(Value)});
  if (NonVolatile && !Save()) {
    Variables_.pop_back();
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                            UINT64 *RemainingVariableStorageSize,
                                            UINT64 *MaximumVariableSize) const {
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
