// UEFI variables (UEFI 2.10, 8.2): attributes, deletion, append, enumeration and the storage
// figures, with the non-volatile ones kept in a variable file.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Uefi/RuntimeServices.h"
#include "host/runtime/VariableFile.h"

namespace kest::runtime {

struct VariableLimits {
  UINT64 NonVolatileStorage = 1 << 20;
  UINT64 VolatileStorage = 1 << 20;
  UINT64 MaximumVariableSize = 64 << 10;
};

class VariableStore {
 public:
  // What each variable costs in storage beyond its name and data.
  static constexpr UINT64 kRecordOverhead = 32;

  // Without a file the non-volatile variables live as long as the store.
  explicit VariableStore(std::optional<std::filesystem::path> File = std::nullopt,
                         VariableLimits Limits = {});
  // Opens the file (see VariableFile::Open) and reads it; FALSE with a message when it cannot be
  // used. The file stays locked while the store lives.
  bool Open(std::string *Error);
  // Who hears why a save failed (the image only sees EFI_DEVICE_ERROR): each reason once, in a
  // row of failures. By default a line on standard error.
  void OnSaveFailure(std::function<void(const std::string &)> Report) {
    ReportSaveFailure_ = std::move(Report);
  }

  [[nodiscard]] EFI_STATUS GetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                       UINT32 *Attributes, UINTN *DataSize, VOID *Data) const;
  [[nodiscard]] EFI_STATUS GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName,
                                               EFI_GUID *VendorGuid) const;
  [[nodiscard]] EFI_STATUS SetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                       UINT32 Attributes, UINTN DataSize, const VOID *Data);
  [[nodiscard]] EFI_STATUS QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                             UINT64 *RemainingVariableStorageSize,
                                             UINT64 *MaximumVariableSize) const;

  const std::vector<Variable> &Variables() const { return Variables_; }
  // Why the last save failed.
  const std::string &LastError() const { return LastError_; }

 private:
  std::vector<Variable>::const_iterator Find(const std::u16string &Name,
                                             const EFI_GUID &Guid) const;
  UINT64 Used(bool NonVolatile) const;
  // Keep Index_ and the storage figures with Variables_.
  void AddLast(Variable Item);
  void Insert(size_t Position, Variable Item);
  Variable Remove(size_t Position);
  void Count(const Variable &Item, bool Add);
  bool Save();

  std::optional<std::filesystem::path> File_;
  std::unique_ptr<VariableFile> Store_;
  VariableLimits Limits_;
  std::vector<Variable> Variables_;  // in creation order, which enumeration follows
  // Each variable's place in Variables_.
  std::unordered_map<VariableKey, size_t, VariableKeyHash> Index_;
  UINT64 UsedNonVolatile_ = 0;
  UINT64 UsedVolatile_ = 0;
  std::string LastError_;
  std::string Reported_;  // the reason last reported, until a save succeeds
  std::function<void(const std::string &)> ReportSaveFailure_;
};

}  // namespace kest::runtime
