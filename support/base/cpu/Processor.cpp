// Processor helpers shared by both builds.
#include "support/base/cpu/Processor.h"

UINT32 ReadCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  return ReadCpuidEx(Index, 0, Eax, Ebx, Ecx, Edx);
}
