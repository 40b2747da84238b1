// libFuzzer target: a Boot#### variable of arbitrary bytes, exactly as long as the input, read
// as the boot manager reads it; an option it accepts must write back to the same bytes it
// took (head, description, path up to its end node, optional data).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Guid/GlobalVariable.h"
#include "host/dxe/Platform.h"
#include "host/text/TextServices.h"
#include "setup/boot-manager-lib/LoadOption.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

kest::dxe::Platform *gPlatform = nullptr;
kest::text::TextServices *gServices = nullptr;

constexpr UINT32 kAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

std::vector<uint8_t> Read(const CHAR16 *Name) {
  UINTN Size = 0;
  EFI_GUID Guid = gEfiGlobalVariableGuid;
  if (gRT->GetVariable(Name, &Guid, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return {};
  }
  std::vector<uint8_t> Data(Size);
  if (gRT->GetVariable(Name, &Guid, nullptr, &Size, Data.data()) != EFI_SUCCESS) {
    std::abort();
  }
  return Data;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kest::dxe::PlatformOptions Options;
  Options.MemorySize = 64ull << 20;
  gPlatform = new kest::dxe::Platform(Options);
  gServices = new kest::text::TextServices;
  EFI_HANDLE Services = nullptr;
  if (gServices->Install(*gPlatform, &Services) != EFI_SUCCESS) {
    std::abort();
  }
  UefiImageInitialize(Services, gPlatform->SystemTable());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0 || Size > 0x8000) {
    return 0;
  }
  EFI_GUID Guid = gEfiGlobalVariableGuid;
  if (gRT->SetVariable(u"Boot0001", &Guid, kAttributes, Size, (VOID *)Data) != EFI_SUCCESS) {
    return 0;
  }
  // The head measure bcfg uses on options it does not trust, on an exact copy.
  std::vector<uint8_t> Exact(Data, Data + Size);
  UINTN DescriptionSize = 0;
  UINTN HeadSize = 0;
  if (BmLoadOptionHeadSize(Exact.data(), Exact.size(), &DescriptionSize, &HeadSize) &&
      HeadSize > Size) {
    std::abort();
  }

  BM_LOAD_OPTION Option;
  if (BootManagerVariableToLoadOption(u"Boot0001", &Guid, &Option) != EFI_SUCCESS) {
    return 0;
  }
  BM_LOAD_OPTION_VIEW View;
  if (BmParseLoadOption(Exact.data(), Exact.size(), &View) != EFI_SUCCESS) {
    std::abort();
  }
  if (BootManagerLoadOptionToVariable(&Option) != EFI_SUCCESS) {
    std::abort();
  }
  std::vector<uint8_t> Written = Read(u"Boot0001");
  std::vector<uint8_t> Expected(Data, Data + 6);
  uint16_t PathSize = uint16_t(View.FilePathSize);
  std::memcpy(Expected.data() + 4, &PathSize, 2);
  Expected.insert(Expected.end(), View.Description, View.Description + View.DescriptionSize);
  Expected.insert(Expected.end(), View.FilePath, View.FilePath + View.FilePathSize);
  if (View.OptionalData != nullptr) {
    Expected.insert(Expected.end(), View.OptionalData, View.OptionalData + View.OptionalDataSize);
  }
  if (Written != Expected) {
    std::abort();
  }
  (void)BootManagerFreeLoadOption(&Option);
  return 0;
}
