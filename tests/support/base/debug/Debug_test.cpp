// The debug log and assertions as the shell's images see them: the ending returns.
#include "support/base/debug/Debug.h"

#include <gtest/gtest.h>

#include <string>

#include "host/vm/Machine.h"

namespace {

using kest::vm::TheMachine;

// Checks the debug log's level filter and length limit, the exact text of each kind of assertion,
// and the step from a field back to its record. An assertion returns to its site here, so one test
// can raise several and go on. The tests compare the simulated port's text, where a newline comes
// out as carriage return and line feed. AssertLine builds the expected text from this file's name
// and a line number taken just above the macro.
std::string Output() { return TheMachine().Debug.Output(); }

std::string AssertLine(int Line, const std::string &Text) {
  return "ASSERT " + std::string(__FILE__) + "(" + std::to_string(Line) + "): " + Text + "\r\n";
}

TEST(DebugLog, PrintsOnlyLevelsInTheEnabledMask) {
  struct Case {
    UINT32 Level;
    bool Printed;
  };
  // One enabled bit is enough: verbose alone stays silent but prints together with warning. Level
  // 0 has no bit to match, so it never prints.
  constexpr Case Cases[] = {
      {DEBUG_LEVEL_ERROR, true},
      {DEBUG_LEVEL_INFO, true},
      {DEBUG_LEVEL_INFO | DEBUG_LEVEL_LOAD, true},
      {DEBUG_LEVEL_WARNING, true},
      {0x1, true},
      {0x8, true},
      {DEBUG_LEVEL_DEPEX, false},
      {DEBUG_LEVEL_MTRR, false},
      {DEBUG_LEVEL_VERBOSE, false},
      {DEBUG_LEVEL_VERBOSE | DEBUG_LEVEL_WARNING, true},
      {0, false},
  };
  for (const Case &Row : Cases) {
    // Output accumulates, so text from the previous row would otherwise spoil the comparison.
    TheMachine().Debug.ClearOutput();
    DebugLog(Row.Level, "printed\n");
    EXPECT_EQ(Output(), Row.Printed ? "printed\r\n" : "") << "level 0x" << std::hex << Row.Level;
  }
}

TEST(DebugLog, CutsAMessageAt255Characters) {
  std::string Long(300, 'x');
  DebugLog(DEBUG_LEVEL_INFO, "%a", Long.c_str());
  EXPECT_EQ(Output(), std::string(255, 'x'));
}

TEST(Assert, ReportsFileLineAndTheExpandedCondition) {
  const CHAR8 *Pointer = nullptr;
  UINTN Count = 3;
  int PointerLine = __LINE__ + 1;
  ASSERT(Pointer != nullptr);
  int CountLine = __LINE__ + 1;
  ASSERT((Count & 1) == 0);
  // A condition that holds prints nothing, which is why only two breakpoints are counted below.
  ASSERT(Count == 3);
  EXPECT_EQ(Output(), AssertLine(PointerLine, "Pointer != ((void *) 0)") +
                          AssertLine(CountLine, "(Count & 1) == 0"));
  EXPECT_EQ(TheMachine().Cpu.Breakpoints(), 2u);
}

TEST(Assert, EfiErrorReportsTheStatusFirstAndIgnoresWarnings) {
  // Warning codes lack the high bit that marks an error, so this status must pass without output.
  RETURN_STATUS Status = RETURN_WARN_BUFFER_TOO_SMALL;
  ASSERT_EFI_ERROR(Status);
  EXPECT_EQ(Output(), "");
  RETURN_STATUS CleanupStatus = RETURN_INVALID_PARAMETER;
  int EfiLine = __LINE__ + 1;
  ASSERT_EFI_ERROR(CleanupStatus);
  RETURN_STATUS PcdStatus = RETURN_NOT_FOUND;
  int ReturnLine = __LINE__ + 1;
  ASSERT_RETURN_ERROR(PcdStatus);
  // Each failure prints two messages, the status name and then the usual line naming the variable,
  // yet counts as one breakpoint.
  EXPECT_EQ(Output(), "\r\nASSERT_EFI_ERROR (Status = Invalid Parameter)\r\n" +
                          AssertLine(EfiLine, "!EFI_ERROR (CleanupStatus)") +
                          "\r\nASSERT_RETURN_ERROR (Status = Not Found)\r\n" +
                          AssertLine(ReturnLine, "!RETURN_ERROR (PcdStatus)"));
  EXPECT_EQ(TheMachine().Cpu.Breakpoints(), 2u);
}

// Field lies at offset 16, after the signature, its padding and Before, so a conversion that
// forgot to subtract the offset would be caught.
struct RECORD {
  UINT32 Signature;
  UINT64 Before;
  UINT32 Field;
};
constexpr UINT32 RECORD_SIGNATURE = SIGNATURE_32('r', 'e', 'c', 'd');

struct WIDE_RECORD {
  UINTN Signature;
  UINT32 Field;
};

TEST(Cr, ConvertsAFieldBackToItsRecord) {
  RECORD Record = {RECORD_SIGNATURE, 0, 0};
  EXPECT_EQ(CR(&Record.Field, RECORD, Field, RECORD_SIGNATURE), &Record);
  WIDE_RECORD Wide = {SIGNATURE_64('w', 'i', 'd', 'e', 'r', 'e', 'c', 'd'), 0};
  EXPECT_EQ(
      CR(&Wide.Field, WIDE_RECORD, Field, SIGNATURE_64('w', 'i', 'd', 'e', 'r', 'e', 'c', 'd')),
      &Wide);
  EXPECT_EQ(Output(), "");
}

TEST(Cr, ReportsABadSignatureAndGivesTheFieldBack) {
  RECORD Record = {SIGNATURE_32('b', 'a', 'd', '!'), 0, 0};
  int Line = __LINE__ + 1;
  RECORD *Found = CR(&Record.Field, RECORD, Field, RECORD_SIGNATURE);
  // On a mismatch the result is the field's own address under the record's type. It is only
  // compared here and must not be used as a RECORD.
  EXPECT_EQ((void *)Found, (void *)&Record.Field);
  EXPECT_EQ(Output(), AssertLine(Line, "CR has Bad Signature"));
  // Only the low 32 bits of a natural-word signature would match: the whole word is compared.
  WIDE_RECORD Wide = {0x1234567800000000ULL | RECORD_SIGNATURE, 0};
  // The upper half, 0x12345678, differs from the expected zero, so the match in the low half
  // doesn't count and the field's address comes back.
  EXPECT_EQ((void *)CR(&Wide.Field, WIDE_RECORD, Field, RECORD_SIGNATURE), (void *)&Wide.Field);
}

}  // namespace
