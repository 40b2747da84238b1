// drvcfg's import walk over a file's bytes: the input is the file, handed over in a buffer of
// exactly its size, so any read past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "shell/UefiShellDriver1CommandsLib/DrvcfgPackages.h"

namespace {

BOOLEAN Visit(const EFI_HII_PACKAGE_LIST_HEADER *List, const EFI_DEVICE_PATH_PROTOCOL *Path,
              VOID *Context) {
  // Touch what the import hands on: the list's length and the path's first node.
  *(size_t *)Context += List->PackageLength + Path->Type;
  return TRUE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> File(Data, Data + Size);
  size_t Sum = 0;
  (void)DrvcfgWalkPackageLists(File.data(), File.size(), Visit, &Sum);
  return 0;
}
