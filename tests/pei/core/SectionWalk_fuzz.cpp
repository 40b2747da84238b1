// libFuzzer target: the section walk over arbitrary bytes, encapsulations included.
#include "pei/core/FwVol.h"
#include "pei/core/Ppi.h"
#include "tests/pei/PeiTestMachine.h"

namespace kest::test {
// Fills only these four services; the other slots are left alone.
void FillServiceTable(EFI_PEI_SERVICES &Table) {
  Table.LocatePpi = PeiLocatePpi;
  Table.GetHobList = PeiGetHobList;
  Table.CreateHob = PeiCreateHob;
  Table.AllocatePool = PeiAllocatePool;
}
}  // namespace kest::test

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kest::vm::ResetMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // The first two bytes steer the call and the rest is the section data.
  if (Size < 2) {
    return 0;
  }
  kest::test::PeiTestMachine Machine;
  std::vector<uint8_t> Copy(Data + 2, Data + Size);
  // Asks for instance 1 to 4: a byte of 6 gives 3.
  UINTN Instance = Data[0] % 4 + 1;
  VOID *Found = nullptr;
  UINT32 Authentication = 0;
  (void)ProcessSection(&Machine.Private(), EFI_SECTION_RAW, &Instance, Copy.data(), Copy.size(),
                       &Found, &Authentication, Data[1] & 1);
  return 0;
}
