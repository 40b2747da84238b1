// Building config headers digit by digit and comparing their GUID and NAME parts.
#include "support/uefi/HiiConfigHeader.h"

#include "support/base/debug/Debug.h"
#include "support/base/print/Print.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// The fixed characters: "GUID=", 32 digits, "&NAME=", "&PATH=" and the NUL.
constexpr UINTN CONFIG_HDR_FIXED_CHARS = 50;
constexpr UINTN HEX_FLAGS = PRINT_RADIX_HEX | PRINT_ZERO_PAD;

// Appends Count values of Bytes bytes each as 2 x Bytes digits at *At.
VOID AppendHex(CHAR16 **At, CHAR16 *End, const VOID *Values, UINTN Count, UINTN Bytes) {
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT64 Value =
        Bytes == sizeof(CHAR16) ? ((const CHAR16 *)Values)[Index] : ((const UINT8 *)Values)[Index];
    (VOID) UnicodeNumberToStringS(*At, (UINTN)(End - *At) * sizeof(CHAR16), HEX_FLAGS, (INT64)Value,
                                  2 * Bytes);
    *At += 2 * Bytes;
  }
}

VOID AppendText(CHAR16 **At, CHAR16 *End, const CHAR16 *Text) {
  (VOID) StrCpyS(*At, (UINTN)(End - *At), Text);
  *At += StrLen(Text);
}

}  // namespace

EFI_STRING HiiBuildConfigHdr(const EFI_GUID *Guid, const CHAR16 *Name, EFI_HANDLE DriverHandle) {
  // clang-format off
  ASSERT(Guid != ((void *) 0));
  // clang-format on
  if (Guid == nullptr) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  UINTN DevicePathSize = 0;
  if (DriverHandle != nullptr) {
    DevicePath = GetHandleDevicePath(DriverHandle);
    if (DevicePath == nullptr) {
      return nullptr;
    }
    DevicePathSize = GetDevicePathSize(DevicePath);
    // Every path has its end node: 0 is a failed measure, and an empty PATH names no driver.
    if (DevicePathSize == 0) {
      return nullptr;
    }
  }
  UINTN NameLength = Name != nullptr ? StrLen(Name) : 0;
  UINTN MaxLen = CONFIG_HDR_FIXED_CHARS + 4 * NameLength + 2 * DevicePathSize;
  auto *String = (EFI_STRING)AllocateZeroedPool(MaxLen * sizeof(CHAR16));
  if (String == nullptr) {
    return nullptr;
  }
  CHAR16 *At = String;
  CHAR16 *End = String + MaxLen;
  AppendText(&At, End, u"GUID=");
  AppendHex(&At, End, Guid, sizeof(EFI_GUID), sizeof(UINT8));
  AppendText(&At, End, u"&NAME=");
  AppendHex(&At, End, Name, NameLength, sizeof(CHAR16));
  AppendText(&At, End, u"&PATH=");
  AppendHex(&At, End, DevicePath, DevicePathSize, sizeof(UINT8));

  // The digits came out upper case; the values are lower case, the part names stay.
  BOOLEAN InValue = FALSE;
  for (CHAR16 *Char = String; *Char != u'\0'; Char++) {
    if (*Char == u'=') {
      InValue = TRUE;
    } else if (*Char == u'&') {
      InValue = FALSE;
    } else if (InValue && *Char >= u'A' && *Char <= u'F') {
      *Char = (CHAR16)(*Char - u'A' + u'a');
    }
  }
  return String;
}

BOOLEAN HiiCompareConfigElement(const CHAR16 *FirstString, const CHAR16 *SecondString,
                                const CHAR16 *StartSearchString, const CHAR16 *StopSearchString) {
  // clang-format off
  ASSERT(FirstString != ((void *) 0));
  ASSERT(SecondString != ((void *) 0));
  // clang-format on
  if (FirstString == nullptr || SecondString == nullptr) {
    return FALSE;
  }
  const CHAR16 *StartFirst = StrStr(FirstString, StartSearchString);
  const CHAR16 *StartSecond = StrStr(SecondString, StartSearchString);
  if (StartFirst == nullptr || StartSecond == nullptr) {
    return FALSE;
  }
  const CHAR16 *EndFirst = StrStr(StartFirst, StopSearchString);
  const CHAR16 *EndSecond = StrStr(StartSecond, StopSearchString);
  if (EndFirst == nullptr || EndSecond == nullptr) {
    return FALSE;
  }
  UINTN Length = (UINTN)(EndFirst - StartFirst);
  if (Length != (UINTN)(EndSecond - StartSecond)) {
    return FALSE;
  }
  return StrnCompare(StartFirst, StartSecond, Length) == 0;
}

BOOLEAN HiiConfigHdrMatches(const CHAR16 *ConfigHdr, const EFI_GUID *Guid, const CHAR16 *Name) {
  // clang-format off
  ASSERT(ConfigHdr != ((void *) 0));
  // clang-format on
  if (ConfigHdr == nullptr) {
    return FALSE;
  }
  EFI_STRING CompareConfigHdr = HiiBuildConfigHdr(Guid, Name, nullptr);
  if (CompareConfigHdr == nullptr) {
    return FALSE;
  }
  BOOLEAN Result = HiiCompareConfigElement(ConfigHdr, CompareConfigHdr, u"GUID=", u"&NAME=") &&
                   HiiCompareConfigElement(ConfigHdr, CompareConfigHdr, u"&NAME=", u"&PATH=");
  FreePool(CompareConfigHdr);
  return Result;
}
