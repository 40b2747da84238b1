// Dependency expressions: each opcode, the stack limit and expressions bounded by their section.
#include "pei/core/Dependency.h"

#include <gtest/gtest.h>

#include "Pi/Dependency.h"
#include "pei/core/Ppi.h"
#include "tests/pei/FvImage.h"
#include "tests/pei/PeiTestMachine.h"

namespace kest::test {

// Builds dependency expressions as byte strings out of small parts and checks the truth value
// EvaluateDepex gives for them. A and B push two GUIDs of which the test installs only the first,
// so A reads as true and B as false. The table filled here carries the PPI services behind those
// lookups.
void FillServiceTable(EFI_PEI_SERVICES &Table) {
  Table.InstallPpi = PeiInstallPpi;
  Table.LocatePpi = PeiLocatePpi;
  Table.GetHobList = PeiGetHobList;
  Table.CreateHob = PeiCreateHob;
  Table.AllocatePool = PeiAllocatePool;
}

namespace {

EFI_GUID Installed = {0xAAAA0001, 1, 2, {3}};
EFI_GUID Missing = {0xBBBB0002, 1, 2, {3}};

// A push takes 17 bytes: the opcode and the 16 of the GUID right behind it.
Bytes Push(const EFI_GUID &Guid) {
  Bytes Out = {EFI_DEP_PUSH};
  Append(Out, &Guid, 16);
  return Out;
}

Bytes Program(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) {
    Append(Out, Part.data(), Part.size());
  }
  return Out;
}

const Bytes A = Push(Installed);
const Bytes B = Push(Missing);
const Bytes And = {EFI_DEP_AND};
const Bytes Or = {EFI_DEP_OR};
const Bytes Not = {EFI_DEP_NOT};
const Bytes True = {EFI_DEP_TRUE};
const Bytes False = {EFI_DEP_FALSE};
const Bytes End = {EFI_DEP_END};

struct DepexRow {
  const char *Name;
  Bytes Expression;
  bool Result;
};

TEST(Dependency, ExpressionsEvaluate) {
  PeiTestMachine Machine;
  EFI_PEI_PPI_DESCRIPTOR Descriptor = {0x80000010, &Installed, nullptr};
  ASSERT_EQ(PeiInstallPpi(Machine.PeiServices(), &Descriptor), EFI_SUCCESS);
  Bytes SixtyFive;
  for (int N = 0; N < 65; N++) {
    SixtyFive = Program({SixtyFive, A});
  }
  // An AND takes two values and leaves one, so 64 pushes and 63 ANDs leave a single true value at
  // END.
  Bytes SixtyFour;
  for (int N = 0; N < 64; N++) {
    SixtyFour = Program({SixtyFour, A});
  }
  for (int N = 0; N < 63; N++) {
    SixtyFour = Program({SixtyFour, And});
  }
  // Malformed expressions are expected to come out as false. The last row keeps 9 of A's 17 bytes,
  // so its GUID stops after 8.
  const DepexRow Rows[] = {
      {"A", Program({A, End}), true},
      {"B", Program({B, End}), false},
      {"A AND B", Program({A, B, And, End}), false},
      {"A OR B", Program({A, B, Or, End}), true},
      {"B OR A", Program({B, A, Or, End}), true},
      {"NOT B", Program({B, Not, End}), true},
      {"NOT TRUE", Program({True, Not, End}), false},
      {"TRUE", Program({True, End}), true},
      {"FALSE", Program({False, End}), false},
      {"END alone", End, false},
      {"two left at END", Program({True, True, End}), false},
      {"AND of one", Program({True, And, End}), false},
      {"NOT of none", Program({Not, End}), false},
      {"DXE SOR opcode", Program({{EFI_DEP_SOR}, True, End}), false},
      {"BEFORE", Program({{EFI_DEP_BEFORE}, True, End}), false},
      {"65 pushes", Program({SixtyFive, End}), false},
      {"64 pushes", Program({SixtyFour, End}), true},
      {"no END", Program({True}), false},
      {"PUSH cut short", Bytes(A.begin(), A.begin() + 9), false},
  };
  for (const DepexRow &Row : Rows) {
    // The cast compares truth values, whatever nonzero number stands for true.
    EXPECT_EQ(
        bool(EvaluateDepex(Machine.PeiServices(), Row.Expression.data(), Row.Expression.size())),
        Row.Result)
        << Row.Name;
  }
}

TEST(Dependency, AnExpressionEndsWithItsSection) {
  PeiTestMachine Machine;
  // TRUE END follows in memory, but the section holds only TRUE.
  Bytes Memory = Program({True, End});
  EXPECT_FALSE(EvaluateDepex(Machine.PeiServices(), Memory.data(), 1));
  // The same bytes with END inside the length are true, so the length alone decides the case
  // above.
  EXPECT_TRUE(EvaluateDepex(Machine.PeiServices(), Memory.data(), 2));
}

}  // namespace
}  // namespace kest::test
