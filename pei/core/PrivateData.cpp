// The foundation's instance as seen from services that are given no services pointer.
#include "pei/core/PeiMain.h"

#include "pei/lib/PeiServicesTablePointer.h"

PEI_FOUNDATION_PRIVATE_DATA *CurrentPrivate() {
  return PrivateFromPeiServices(GetPeiServicesTablePointer());
}
