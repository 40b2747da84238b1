// A small stand-in for the HII database and HII string protocols: package lists kept as bytes,
// strings kept by (language, id) beside them, with call logs and failure switches. The support
// library keeps the first protocols it finds, so one instance serves a whole test program.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Protocol/HiiDatabase.h"
#include "Protocol/HiiString.h"

namespace kest::test {

class FakeHii {
 public:
  struct PackageList {
    std::vector<UINT8> Bytes;
    EFI_HANDLE DriverHandle = nullptr;
    std::vector<std::string> Languages;
    std::map<std::pair<std::string, EFI_STRING_ID>, std::u16string> Strings;
    EFI_STRING_ID NextId = 1;
  };

  // The one instance, emptied, with its protocols installed on the current image platform.
  static FakeHii &Fresh();

  // A list registered as NewPackageList would, from its bytes.
  EFI_HII_HANDLE Add(std::vector<UINT8> Bytes, std::vector<std::string> Languages = {});
  PackageList &List(EFI_HII_HANDLE Handle) { return *Lists_.at(Handle); }

  EFI_HII_DATABASE_PROTOCOL Database{};
  EFI_HII_STRING_PROTOCOL String{};

  // Answers that replace the protocol's own when not EFI_SUCCESS.
  EFI_STATUS NewPackageListStatus = EFI_SUCCESS;
  EFI_STATUS RemovePackageListStatus = EFI_SUCCESS;
  EFI_STATUS UpdatePackageListStatus = EFI_SUCCESS;
  EFI_STATUS SetStringStatus = EFI_SUCCESS;
  // The language of each SetString and NewString call, in order ("new:" before NewString's).
  std::vector<std::string> StringCalls;
  // The languages GetString was asked for.
  std::vector<std::string> GetStringLanguages;
  unsigned UpdateCalls = 0;

 private:
  FakeHii();
  static FakeHii &Instance();
  friend struct FakeHiiThunks;
  std::vector<EFI_HII_HANDLE> Order_;
  std::map<EFI_HII_HANDLE, std::unique_ptr<PackageList>> Lists_;
};

}  // namespace kest::test
