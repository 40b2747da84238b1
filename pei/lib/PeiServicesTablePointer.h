// The services pointer of the PEI phase, kept in the 8 bytes just below the IDT base.
#pragma once

#include "Pi/PeiServices.h"

CONST EFI_PEI_SERVICES **GetPeiServicesTablePointer();
VOID SetPeiServicesTablePointer(CONST EFI_PEI_SERVICES **PeiServicesTablePointer);
