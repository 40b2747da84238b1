// libFuzzer target: the dependency-expression evaluator over arbitrary bytes.
#include "pei/core/Dependency.h"
#include "pei/core/Ppi.h"
#include "tests/pei/PeiTestMachine.h"

namespace kest::test {
// Evaluates each input on a PeiTestMachine of its own, whose table holds just the four services
// set here.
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
  kest::test::PeiTestMachine Machine;
  // The heap copy is Size bytes long, so a sanitizer can catch a read past the expression.
  std::vector<uint8_t> Copy(Data, Data + Size);
  (void)EvaluateDepex(Machine.PeiServices(), Copy.data(), Copy.size());
  return 0;
}
