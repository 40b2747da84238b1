// Diagnostic log on the debug console port and the report of a failed assertion.
#include "support/base/debug/Debug.h"

#include "support/base/cpu/IoPort.h"
#include "support/base/cpu/Processor.h"
#include "support/base/print/Print.h"

namespace {

// Probed at the first message of the image and kept for its life; a racing second probe reads
// the same port and stores the same answer.
BOOLEAN mDebugIoPortProbed = FALSE;
BOOLEAN mDebugIoPortFound = FALSE;

}  // namespace

BOOLEAN DebugIoPortPresent() {
  if (!mDebugIoPortProbed) {
    mDebugIoPortFound = ReadIoPort8(DEBUG_PORT) == DEBUG_PORT_PRESENT_VALUE;
    mDebugIoPortProbed = TRUE;
  }
  return mDebugIoPortFound;
}

VOID EFIAPI DebugLog(UINT32 ErrorLevel, const CHAR8 *Format, ...) {
  if ((ErrorLevel & DEBUG_LEVEL_ENABLED_MASK) == 0) {
    return;
  }
  if (!DebugIoPortPresent()) {
    return;
  }
  CHAR8 Buffer[DEBUG_MESSAGE_BUFFER_SIZE];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = PrintFormatEngine(Buffer, sizeof(Buffer), 0, Format, Marker);
  VA_END(Marker);
  WriteIoPortBlock8(DEBUG_PORT, Length, Buffer);
}

VOID ReportAssertFailure(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  CHAR8 Buffer[DEBUG_MESSAGE_BUFFER_SIZE];
  // Formatted before the port test, so the text exists even where nobody listens.
  UINTN Length = AsciiBufferPrint(Buffer, sizeof(Buffer), "ASSERT %a(%Lu): %a\n", FileName,
                                  (UINT64)LineNumber, Description);
  if (DebugIoPortPresent()) {
    WriteIoPortBlock8(DEBUG_PORT, Length, Buffer);
  }
  InternalAssertEnding();
}

BOOLEAN IsDebugLogOn() { return TRUE; }

BOOLEAN IsDebugCodeOn() { return TRUE; }

VOID SpinForever() {
  CpuEnterDeadLoop();
  volatile UINT64 Index = 0;
  while (Index == 0) {
  }
}
