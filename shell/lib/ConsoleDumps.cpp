// Dumps of console protocols: text output modes, graphics modes and the EDIDs.
#include "HandleParsingLibStrings.h"
#include "Protocol/EdidDiscovered.h"
#include "Protocol/GraphicsOutput.h"
#include "Protocol/SimpleTextOut.h"
#include "shell/lib/ProtocolDumpText.h"
#include "shell/lib/ProtocolDumps.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Indexed by the PixelFormat value, so the order must follow the enum. The last entry serves any
// value outside the known range.
constexpr const CHAR16 *kPixelFormats[] = {
    u"PixelRedGreenBlueReserved8BitPerColor",
    u"PixelBlueGreenRedReserved8BitPerColor",
    u"PixelBitMask",
    u"PixelBltOnly",
    u"PixelFormatMax",
};

// The bytes a text-output dump may take: a line of 80 for the head and each mode.
constexpr UINTN kTextOutLineBytes = 80;

// Shared by the discovered and active dumps. Both protocols consist of a size and a data pointer
// in the same order, so one cast fits either GUID.
CHAR16 *DumpEdid(EFI_HANDLE Handle, const EFI_GUID *Protocol, BOOLEAN Verbose, const CHAR16 *Name,
                 const CHAR16 *SizeLine, const CHAR16 *DataLine) {
  auto *Edid = static_cast<EFI_EDID_DISCOVERED_PROTOCOL *>(DumpOpenProtocol(Handle, Protocol));
  if (Edid == nullptr) {
    return nullptr;
  }
  if (!Verbose) {
    return DumpCopy(Name);
  }
  CHAR16 *Text = nullptr;
  if (!DumpAppend(&Text, SizeLine, Edid->SizeOfEdid)) {
    return nullptr;
  }
  // With no EDID data the size line stands alone, without a heading for an empty dump.
  if (Edid->SizeOfEdid != 0 && Edid->Edid != nullptr) {
    if (!DumpAppend(&Text, DataLine)) {
      return nullptr;
    }
    // The returned string replaces Text, so the old pointer must not be used afterwards.
    Text = HexDumpToString(Text, Edid->SizeOfEdid, Edid->Edid);
  }
  return Text;
}

}  // namespace

// Gives text only in verbose mode. The doubled percent signs survive formatting as %H and %N,
// which the shell's print routines later turn into highlighted and normal text.
CHAR16 *DumpSimpleTextOut(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  if (!Verbose) {
    return nullptr;
  }
  auto *Out = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(
      DumpOpenProtocol(TheHandle, &gEfiSimpleTextOutProtocolGuid));
  if (Out == nullptr || Out->Mode == nullptr) {
    return nullptr;
  }
  CHAR16 *Text = nullptr;
  if (!DumpAppend(&Text, u"  Address: %%H%X%%N Attrib %02x", Out, Out->Mode->Attribute)) {
    return nullptr;
  }
  // MaxMode is signed. Treating a negative count as zero also keeps the size calculation below
  // from wrapping.
  INT32 Modes = Out->Mode->MaxMode < 0 ? 0 : Out->Mode->MaxMode;
  for (INT32 Mode = 0; Mode < Modes; Mode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    // A mode the driver refuses to describe is still listed, with -1 for both columns and rows.
    INT32 ShownColumns = -1;
    INT32 ShownRows = -1;
    if (!EFI_ERROR(Out->QueryMode(Out, (UINTN)Mode, &Columns, &Rows))) {
      ShownColumns = (INT32)Columns;
      ShownRows = (INT32)Rows;
    }
    if (!DumpAppend(&Text, u"\r\n  %c  mode %d: Col %d Row %d",
                    Mode == Out->Mode->Mode ? u'*' : u' ', Mode, ShownColumns, ShownRows)) {
      return nullptr;
    }
  }
  // A limit in characters, terminator included: with 3 modes, 4 * 80 / 2 = 160, so at most 159
  // characters are kept.
  UINTN Limit = ((UINTN)Modes + 1) * kTextOutLineBytes / sizeof(CHAR16);
  if (StrLen(Text) >= Limit) {
    Text[Limit - 1] = u'\0';
  }
  return Text;
}

CHAR16 *DumpGraphicsOutput(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Graphics = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(
      DumpOpenProtocol(TheHandle, &gEfiGraphicsOutputProtocolGuid));
  if (Graphics == nullptr) {
    return nullptr;
  }
  if (!Verbose) {
    return DumpCopy(u"GraphicsOutput");
  }
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Graphics->Mode;
  if (Mode == nullptr || Mode->Info == nullptr) {
    return nullptr;
  }
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = Mode->Info;
  // Clamped so that an unknown format from the driver cannot index past kPixelFormats.
  UINT32 Format = Info->PixelFormat < PixelFormatMax ? Info->PixelFormat : PixelFormatMax;
  // The colour masks have meaning only for PixelBitMask, so zeros are printed for other formats.
  BOOLEAN Masks = Info->PixelFormat == PixelBitMask;
  CHAR16 *Text = nullptr;
  if (!DumpAppendId(&Text, STR_GOP_DUMP_MAIN, Mode->MaxMode, Mode->Mode, Mode->FrameBufferBase,
                    (UINT64)Mode->FrameBufferSize, (UINT64)Mode->SizeOfInfo, Info->Version,
                    Info->HorizontalResolution, Info->VerticalResolution, kPixelFormats[Format],
                    Info->PixelsPerScanLine, Masks ? Info->PixelInformation.RedMask : 0,
                    Masks ? Info->PixelInformation.GreenMask : 0,
                    Masks ? Info->PixelInformation.BlueMask : 0) ||
      !DumpAppend(&Text, u"  Supported Resolution List")) {
    return nullptr;
  }
  for (UINT32 Number = 0; Number < Mode->MaxMode; Number++) {
    UINTN Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Queried = nullptr;
    // A mode that cannot be queried is left out. Number is the real mode number, so the list may
    // show gaps.
    if (EFI_ERROR(Graphics->QueryMode(Graphics, Number, &Size, &Queried)) || Queried == nullptr) {
      continue;
    }
    BOOLEAN Appended =
        DumpAppend(&Text,
                   u"\r\n    Resolution[%%H%d%%N]:\r\n      Horizontal........: %%H%d%%N\r\n"
                   u"      Vertical..........: %%H%d%%N",
                   Number, Queried->HorizontalResolution, Queried->VerticalResolution);
    // QueryMode allocates this block and the caller must free it. Freeing before the result is
    // checked covers both ways out.
    FreePool(Queried);
    if (!Appended) {
      return nullptr;
    }
  }
  return Text;
}

CHAR16 *DumpEdidDiscovered(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  return DumpEdid(TheHandle, &gEfiEdidDiscoveredProtocolGuid, Verbose, u"EDIDDiscovered",
                  u"  EDID Discovered Size : %%H0x%08x%%N\r\n", u"  EDID Discovered Data :\r\n");
}

CHAR16 *DumpEdidActive(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  return DumpEdid(TheHandle, &gEfiEdidActiveProtocolGuid, Verbose, u"EDIDActive",
                  u"  EDID Active Size : %%H0x%08x%%N\r\n", u"  EDID Active Data :\r\n");
}
