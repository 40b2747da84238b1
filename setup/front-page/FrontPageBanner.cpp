// The front page's banner: the model, processor, speed, firmware version and memory size from
// the SMBIOS records, and the customisable lines 4 and 5.
#include "FrontPageStrings.h"
#include "Protocol/Smbios.h"
#include "setup/front-page/FrontPage.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/PcdAccess.h"
#include "support/uefi/ProtocolLookup.h"

namespace {

// Banner cells by line: the string that holds each.
struct BANNER_LINE {
  EFI_STRING_ID Id;
  UINTN LineNumber;
  BOOLEAN IsLeft;
};

constexpr BANNER_LINE kCustomLines[] = {{STR_CUSTOMIZE_BANNER_LINE4_LEFT, 4, TRUE},
                                        {STR_CUSTOMIZE_BANNER_LINE4_RIGHT, 4, FALSE},
                                        {STR_CUSTOMIZE_BANNER_LINE5_LEFT, 5, TRUE},
                                        {STR_CUSTOMIZE_BANNER_LINE5_RIGHT, 5, FALSE}};
// StoreSpeed and FrontPageUpdateBanner pick these rows by index: 0 model, 1 processor, 2 speed, 3
// firmware version. A row moved here must be moved in those calls too.
constexpr BANNER_LINE kSmbiosLines[] = {{STR_COMPUTER_MODEL, 1, TRUE},
                                        {STR_CPU_MODEL, 2, TRUE},
                                        {STR_CPU_SPEED, 2, FALSE},
                                        {STR_FIRMWARE_VERSION, 3, TRUE}};

// Offsets of what the banner reads in the formatted part of each record type.
constexpr UINTN kFirmwareVersionOffset = 0x05;   // type 0
constexpr UINTN kProductNameOffset = 0x05;       // type 1
constexpr UINTN kProcessorVersionOffset = 0x10;  // type 4
constexpr UINTN kCurrentSpeedOffset = 0x16;
constexpr UINTN kStatusOffset = 0x18;
// Tested as a mask on the status byte: 0x41 passes, 0x01 does not.
constexpr UINT8 kSocketPopulated = 0x40;
constexpr UINTN kStartingAddressOffset = 0x04;  // type 19
constexpr UINTN kEndingAddressOffset = 0x08;
constexpr UINTN kExtendedStartingOffset = 0x0F;
// The two extended fields are 8 bytes each and adjoin (0x0F + 8 = 0x17), so a record must be at
// least 0x1F bytes long to give both.
constexpr UINTN kExtendedEndingOffset = 0x17;

// String takes the hook and is stored in Id; the string is freed.
VOID StoreLine(const BANNER_LINE &Line, CHAR16 *String) {
  // The hook gets the address of the pointer because it may free the string and put another in its
  // place; only the pointer it leaves behind is valid afterwards.
  FrontPageCustomizeBanner(Line.LineNumber, Line.IsLeft, &String);
  // A null string, from a failed lookup or allocation, leaves the line's present text alone.
  if (String != nullptr) {
    (VOID) HiiSetStringById(gFrontPagePrivate.HiiHandle, Line.Id, String);
    FreePool(String);
  }
}

// Sends the text the line already holds through the hook, so that a replacement takes effect;
// without one the same text is written back.
VOID RereadLine(const BANNER_LINE &Line) {
  StoreLine(Line, HiiGetStringById(gFrontPagePrivate.HiiHandle, Line.Id));
}

// A field of the formatted part; FALSE when the record is too short to hold it.
template <typename T>
BOOLEAN Field(const EFI_SMBIOS_TABLE_HEADER *Record, UINTN Offset, T *Value) {
  // Length covers the formatted part only, not the strings behind it. The 2-byte speed at 0x16
  // needs a Length of at least 0x18.
  if (Offset + sizeof(T) > Record->Length) {
    return FALSE;
  }
  // Copied rather than read through a cast pointer: offsets such as 0x0F are not aligned for an
  // 8-byte value.
  CopyMem(Value, (const UINT8 *)Record + Offset, sizeof(T));
  return TRUE;
}

const CHAR8 *StringArea(const EFI_SMBIOS_TABLE_HEADER *Record) {
  return (const CHAR8 *)Record + Record->Length;
}

// The record's string numbered by the byte at Offset, for Line.
VOID StoreRecordString(const EFI_SMBIOS_TABLE_HEADER *Record, UINTN Offset,
                       const BANNER_LINE &Line) {
  UINT8 Number = 0;
  CHAR16 *String = nullptr;
  // A record too short for the byte leaves the line unchanged, while a string number of 0 gives an
  // empty string and blanks it.
  if (Field(Record, Offset, &Number) &&
      !EFI_ERROR(SmbiosStringByIndex(StringArea(Record), Number, &String))) {
    StoreLine(Line, String);
  }
}

// g.ff GHz from MHz.
VOID StoreSpeed(UINT16 Mhz) {
  // 3400 MHz gives 3 and 40, so "3.40 GHz"; 2095 gives "2.09 GHz", cut and not rounded. The
  // two-digit field keeps the zero in "3.05".
  CHAR16 Text[32];
  (VOID) UnicodeBufferPrint(Text, sizeof(Text), u"%d.%02d GHz", (UINT32)(Mhz / 1000),
                            (UINT32)((Mhz % 1000) / 10));
  // StoreLine frees what it is given, so it needs a pool copy and not the local array.
  StoreLine(kSmbiosLines[2], (CHAR16 *)AllocatePoolCopy(sizeof(Text), Text));
}

// The megabytes a memory array mapped address record adds.
UINT64 MappedMegabytes(const EFI_SMBIOS_TABLE_HEADER *Record) {
  UINT32 Starting = 0, Ending = 0;
  if (!Field(Record, kStartingAddressOffset, &Starting) ||
      !Field(Record, kEndingAddressOffset, &Ending)) {
    return 0;
  }
  // Here the addresses count kilobytes and the end is inclusive: 0 to 0x1FFFFF is 0x200000 KB, or
  // 2048 MB. A start of 0xFFFFFFFF means that the range is in the extended fields instead.
  if (Starting != 0xFFFFFFFF) {
    return ((UINT64)Ending - Starting + 1) >> 10;
  }
  UINT64 ExtendedStarting = 0, ExtendedEnding = 0;
  if (!Field(Record, kExtendedStartingOffset, &ExtendedStarting) ||
      !Field(Record, kExtendedEndingOffset, &ExtendedEnding)) {
    return 0;
  }
  // The extended addresses count bytes, hence the shift by 20: 0x100000000 to 0x47FFFFFFF is
  // 0x380000000 bytes, or 14336 MB.
  return (ExtendedEnding - ExtendedStarting + 1) >> 20;
}

}  // namespace

VOID FrontPageCustomizeBanner(UINTN LineNumber, BOOLEAN IsLeft, CHAR16 **String) {
  if (LineNumber != 5 || !IsLeft) {
    return;
  }
  if (LibPcdGetBool(PCD_TEST_KEY_USED)) {
    CHAR16 *Warning = HiiGetStringById(gFrontPagePrivate.HiiHandle, STR_TEST_KEY_USED);
    // If the warning cannot be read, the caller keeps its own string.
    if (Warning != nullptr) {
      if (*String != nullptr) {
        FreePool(*String);
      }
      *String = Warning;
    }
  }
}

// Walks NUL-terminated strings that end with an empty one. In "AB", "CD", end, index 2 skips 3
// bytes to "CD" and index 3 stops at the end and gives the "missing" text. The caller frees the
// result.
EFI_STATUS SmbiosStringByIndex(const CHAR8 *StringArea, UINTN Index, CHAR16 **String) {
  *String = nullptr;
  // Number 0 means that the record names no string; an allocated empty one lets the caller free it
  // like the others.
  if (Index == 0) {
    *String = (CHAR16 *)AllocateZeroedPool(sizeof(CHAR16));
    return *String == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  const CHAR8 *Text = StringArea;
  for (UINTN Number = 1; Number < Index && *Text != 0; Number++) {
    Text += AsciiStrLen(Text) + 1;
  }
  if (*Text == 0) {
    *String = HiiGetStringById(gStringPackHandle, STR_MISSING_STRING);
    return *String == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  UINTN Length = AsciiStrLen(Text);
  *String = (CHAR16 *)AllocateZeroedPool((Length + 1) * sizeof(CHAR16));
  if (*String == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The step through UINT8 stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9. The zeroed
  // pool supplies the terminator.
  for (UINTN Character = 0; Character < Length; Character++) {
    (*String)[Character] = (CHAR16)(UINT8)Text[Character];
  }
  return EFI_SUCCESS;
}

VOID FrontPageUpdateBanner() {
  for (const BANNER_LINE &Line : kCustomLines) {
    RereadLine(Line);
  }
  auto *Smbios = (EFI_SMBIOS_PROTOCOL *)LocateProtocolInterface(&gEfiSmbiosProtocolGuid);
  UINT64 Megabytes = 0;
  // Without SMBIOS these lines keep their text, and the memory line below shows 0 MB.
  if (Smbios == nullptr) {
    for (const BANNER_LINE &Line : kSmbiosLines) {
      RereadLine(Line);
    }
  } else {
    BOOLEAN ProcessorFound = FALSE;
    // This value asks GetNext for the first record; each call then moves Handle on, until an error
    // ends the loop.
    EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
    EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
    while (!EFI_ERROR(Smbios->GetNext(Smbios, &Handle, nullptr, &Record, nullptr))) {
      if (Record->Type == 0) {
        StoreRecordString(Record, kFirmwareVersionOffset, kSmbiosLines[3]);
      } else if (Record->Type == 1) {
        StoreRecordString(Record, kProductNameOffset, kSmbiosLines[0]);
      } else if (Record->Type == 4 && !ProcessorFound) {
        UINT8 Status = 0;
        UINT16 Speed = 0;
        // An unpopulated socket leaves ProcessorFound clear, so the next type 4 record is tried;
        // the first populated one fills both processor lines.
        if (Field(Record, kStatusOffset, &Status) && (Status & kSocketPopulated) != 0 &&
            Field(Record, kCurrentSpeedOffset, &Speed)) {
          ProcessorFound = TRUE;
          StoreRecordString(Record, kProcessorVersionOffset, kSmbiosLines[1]);
          StoreSpeed(Speed);
        }
      } else if (Record->Type == 19) {
        // Memory may be described by several type 19 records, so their sizes are added up.
        Megabytes += MappedMegabytes(Record);
      }
    }
  }
  CHAR16 Text[32];
  (VOID) UnicodeBufferPrint(Text, sizeof(Text), u"%d MB RAM", (UINT32)Megabytes);
  StoreLine({STR_MEMORY_SIZE, 3, FALSE}, (CHAR16 *)AllocatePoolCopy(sizeof(Text), Text));
}
