// The listing of the event log (15), the pointing device, battery, reset, security, power,
// probe and cooling structures (21 to 30), the management structures (34 to 36, 38, 42), the
// power supply (39), additional information (40), on-board devices (41), TPM (43) and the
// processor's additional information (44).
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/SmbiosView/SmbiosFields.h"

BOOLEAN SmbiosListDevices(SmbiosListing *Listing) { return FALSE; }
