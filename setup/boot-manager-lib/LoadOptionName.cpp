// Names of load-option variables: the kind's name and four upper-case hexadecimal digits.
#include "setup/boot-manager-lib/LoadOption.h"

#include "support/base/print/Print.h"
#include "support/base/string/String.h"

// Translates between a load option's kind and number and the name of its variable. Both directions
// work from one table indexed by LoadOptionType, so its entries must stay in the order of that
// enum.
constinit const CHAR16 *const mBmLoadOptionName[LoadOptionTypeMax] = {u"Driver", u"SysPrep",
                                                                      u"Boot", u"PlatformRecovery"};
constinit const CHAR16 *const mBmLoadOptionOrderName[LoadOptionTypePlatformRecovery] = {
    u"DriverOrder", u"SysPrepOrder", u"BootOrder"};

namespace {

constexpr UINTN kNumberDigits = 4;

// 0-9 and A-F only: a lower-case digit names another variable.
INTN DigitValue(CHAR16 Character) {
  if (Character >= u'0' && Character <= u'9') {
    return Character - u'0';
  }
  if (Character >= u'A' && Character <= u'F') {
    return Character - u'A' + 10;
  }
  return -1;
}

}  // namespace

// Either output pointer may be null, and neither is written unless the whole name is accepted. The
// exact length test turns away names with extra characters behind the digits.
BOOLEAN BmParseLoadOptionName(const CHAR16 *VariableName, LoadOptionType *OptionType,
                              UINT16 *OptionNumber) {
  if (VariableName == nullptr) {
    return FALSE;
  }
  UINTN Length = StrLen(VariableName);
  if (Length <= kNumberDigits) {
    return FALSE;
  }
  for (UINT32 Kind = 0; Kind < LoadOptionTypeMax; Kind++) {
    UINTN NameLength = StrLen(mBmLoadOptionName[Kind]);
    if (Length != NameLength + kNumberDigits ||
        StrnCompare(VariableName, mBmLoadOptionName[Kind], NameLength) != 0) {
      continue;
    }
    UINT16 Number = 0;
    for (UINTN Index = 0; Index < kNumberDigits; Index++) {
      INTN Digit = DigitValue(VariableName[NameLength + Index]);
      if (Digit < 0) {
        return FALSE;
      }
      // Each digit shifts the earlier ones up by four bits: "Boot001A" runs through 0, 0, 1 and
      // ends at 1 * 16 + 10 = 26.
      Number = (UINT16)(Number * 16 + Digit);
    }
    if (OptionType != nullptr) {
      *OptionType = (LoadOptionType)Kind;
    }
    if (OptionNumber != nullptr) {
      *OptionNumber = Number;
    }
    return TRUE;
  }
  return FALSE;
}

// Neither argument is checked here: OptionType indexes the table directly, and a number above
// 0xFFFF would need a fifth digit.
VOID BmLoadOptionVariableName(CHAR16 *Name, LoadOptionType OptionType, UINTN OptionNumber) {
  (VOID) UnicodeBufferPrint(Name, BM_OPTION_NAME_LENGTH * sizeof(CHAR16), u"%s%04x",
                            mBmLoadOptionName[OptionType], OptionNumber);
}
