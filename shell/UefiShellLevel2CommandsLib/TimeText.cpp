// The argument test, field reader and zone table of the clock commands.
#include "shell/UefiShellLevel2CommandsLib/TimeText.h"

#include "UefiShellLevel2CommandsLibStrings.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellPrint.h"

namespace {

// The zone texts are consecutive strings in the same order.
constexpr INT16 kZones[] = {
    720,  660,  600,  540,  480,  420,  360,  300,  270,  240,  210,  180,
    120,  60,   0,    -60,  -120, -180, -210, -240, -270, -300, -330, -345,
    -360, -390, -420, -480, -540, -570, -600, -660, -720, -780, -840, EFI_UNSPECIFIED_TIMEZONE};
constexpr UINTN kZoneCount = sizeof(kZones) / sizeof(kZones[0]);
static_assert(kZoneCount == 36);
// Ties the last zone to the last string. Together with the count above, a zone or text added on
// one side alone stops the build instead of shifting the texts.
static_assert(STR_TIMEZONE_LOCAL == STR_TIMEZONE_P720 + kZoneCount - 1);

struct ZoneTable {
  TIME_ZONE_ENTRY Entries[kZoneCount];
};

// Runs at compile time and pairs each zone with the string at the same distance from the first:
// zone 0, at index 14, gets STR_TIMEZONE_P720 + 14.
constexpr ZoneTable MakeTable() {
  ZoneTable Table = {};
  for (UINTN Index = 0; Index < kZoneCount; ++Index) {
    Table.Entries[Index] = {kZones[Index], static_cast<EFI_STRING_ID>(STR_TIMEZONE_P720 + Index)};
  }
  return Table;
}

constexpr ZoneTable kTable = MakeTable();

BOOLEAN IsDigit(CHAR16 Char) { return Char >= u'0' && Char <= u'9'; }

}  // namespace

BOOLEAN IsTimeLikeText(const CHAR16 *Text, CHAR16 Separator, UINTN Min, UINTN Max,
                       BOOLEAN AllowMinus) {
  if (Text == nullptr) {
    return FALSE;
  }
  if (AllowMinus && *Text == u'-') {
    ++Text;
  }
  // Refuses an empty text, a leading separator as in ":30", and a second minus.
  if (!IsDigit(*Text)) {
    return FALSE;
  }
  UINTN Separators = 0;
  for (; *Text != u'\0'; ++Text) {
    if (*Text == Separator) {
      ++Separators;
    } else if (!IsDigit(*Text)) {
      return FALSE;
    }
  }
  // Only the shape is checked: "12:" passes with one separator, and its empty field is left for
  // TakeTimeField to find.
  return Separators >= Min && Separators <= Max;
}

UINTN TakeTimeField(const CHAR16 **Text, CHAR16 Separator, UINTN Limit, UINTN Missing) {
  const CHAR16 *Cursor = *Text;
  UINTN Value = 0;
  BOOLEAN Any = FALSE;
  BOOLEAN TooLarge = FALSE;
  for (; IsDigit(*Cursor); ++Cursor) {
    Any = TRUE;
    Value = Value * 10 + (*Cursor - u'0');
    // Past the field's width the value would wrap into an accepted one.
    if (Value > Limit) {
      // Setting Value back to Limit keeps it from overflowing however many digits follow, while
      // the flag remembers the excess. With Limit 24, "250" goes 2, 25 cut to 24, 240 cut to 24,
      // and Missing is returned.
      TooLarge = TRUE;
      Value = Limit;
    }
  }
  if (*Cursor == Separator) {
    ++Cursor;
  }
  *Text = Cursor;
  // Any tells a typed 0 from an empty field.
  return Any && !TooLarge ? Value : Missing;
}

const TIME_ZONE_ENTRY *TimeZoneTable(UINTN *Count) {
  *Count = kZoneCount;
  return kTable.Entries;
}

// Matches exact offsets only: 90 has no entry and gives NULL.
const TIME_ZONE_ENTRY *FindTimeZone(INT16 TimeZone) {
  for (const TIME_ZONE_ENTRY &Entry : kTable.Entries) {
    if (Entry.TimeZone == TimeZone) {
      return &Entry;
    }
  }
  return nullptr;
}

VOID ReportGetTimeFailure(const CHAR16 *CommandName, EFI_STATUS Status) {
  (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_UEFI_FUNC_WARN, gShellLevel2HiiHandle,
                            CommandName, u"gRT->GetTime", Status);
}

BOOLEAN IsLocalZoneText(const CHAR16 *Text) {
  // Without a collation protocol no text counts as the local zone.
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = ShellCommandUnicodeCollation();
  return Text != nullptr && Collation != nullptr &&
         Collation->StriColl(Collation, (CHAR16 *)Text, (CHAR16 *)u"_local") == 0;
}
