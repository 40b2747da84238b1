// The map of the start-up code: where each build has it, at the fixed offsets of the buffer.
#include "pei/cpu/ap-startup/ApStartup.h"

// The start-up code with the return-to-real-mode code after it, and the routine the map reports
// that nothing calls.
extern "C" UINT8 KestApStartupCode[];
extern "C" UINT8 KestApUnusedRoutine[];

VOID GetStartupCodeMap(AP_STARTUP_CODE_MAP *Map) {
  PrepareStartupCode();
  Map->StartupCode = (UINTN)KestApStartupCode;
  Map->LongModeEntryOffset = AP_STARTUP_ENTRY64_OFFSET;
  Map->StartupCodeSize = AP_STARTUP_CODE_SIZE;
  Map->UnusedRoutine = (UINTN)KestApUnusedRoutine;
  Map->UnusedRoutineSize = AP_UNUSED_ROUTINE_SIZE;
  Map->ProtectedModeEntryOffset = AP_STARTUP_ENTRY32_OFFSET;
  Map->RealModeReturnSize = AP_REAL_MODE_RETURN_SIZE;
  Map->RealModeReturnOffset = AP_REAL_MODE_RETURN_OFFSET;
  Map->RealModeReturnFromEntry32 = AP_REAL_MODE_RETURN_OFFSET - AP_STARTUP_ENTRY32_OFFSET;
  Map->RealModeReturn16Offset = AP_REAL_MODE_RETURN16_OFFSET;
  Map->RealModeReturn16Size = AP_REAL_MODE_RETURN16_SIZE;
}
