// The two MP services PPIs of the processor start-up module, and the list that installs them.
#pragma once

#include "Pi/PeiServices.h"
#include "Ppi/MpServices.h"

extern EFI_PEI_MP_SERVICES_PPI mMpServicesPpi;
extern PEI_MP_SERVICES2_PPI mMpServices2Ppi;
// The second form first, then the first form, which ends the list.
extern EFI_PEI_PPI_DESCRIPTOR mPeiCpuMpPpiList[2];
