// libFuzzer target for the package-list parser: any bytes either are refused or give a list
// that is written back and parsed again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/hii/PackageList.h"

namespace {

void RoundTrip(const uint8_t *Data, size_t Size) {
  std::optional<kest::hii::PackageList> Parsed = kest::hii::ParsePackageList(Data, Size);
  if (!Parsed) return;
  // String packages are written in one canonical form, so the second round must be stable.
  for (kest::hii::Package &Each : Parsed->Packages) {
    if (Each.Strings) Each.Bytes = kest::hii::EncodeStringPackage(*Each.Strings);
  }
  std::vector<UINT8> Once = kest::hii::EncodePackageList(*Parsed);
  std::optional<kest::hii::PackageList> Again =
      kest::hii::ParsePackageList(Once.data(), Once.size());
  if (!Again) std::abort();
  for (kest::hii::Package &Each : Again->Packages) {
    if (Each.Strings) Each.Bytes = kest::hii::EncodeStringPackage(*Each.Strings);
  }
  if (kest::hii::EncodePackageList(*Again) != Once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  RoundTrip(Data, Size);
  // The same bytes as the packages of a list whose header is right, so that the fuzzer's time
  // goes into the packages and string blocks.
  std::vector<uint8_t> Framed(sizeof(EFI_HII_PACKAGE_LIST_HEADER) + Size);
  auto Length = static_cast<UINT32>(Framed.size());
  std::memcpy(Framed.data() + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), &Length,
              sizeof(Length));
  if (Size != 0) std::memcpy(Framed.data() + sizeof(EFI_HII_PACKAGE_LIST_HEADER), Data, Size);
  RoundTrip(Framed.data(), Framed.size());
  return 0;
}
