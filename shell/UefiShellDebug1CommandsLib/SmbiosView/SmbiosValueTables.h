// The value and bit tables of the SMBIOS fields that the listing decodes, each in the order
// the structure definitions give their values.
#pragma once

#include "shell/UefiShellDebug1CommandsLib/SmbiosView/SmbiosPrint.h"

// Gives every lookup table one shape, a pointer to its rows and the number of them, so that
// printing code can pass both parts on together. Value tables turn one number into one text
// through SmbiosValueToText, while bit tables turn a set of flags into a list of names through
// SmbiosPrintBitNames. The lookups run up to Count and look for no closing row, so Count must
// match the array behind Rows. Row order matters in a value table, because the first row that
// matches wins.
struct SMBIOS_VALUES {
  const SMBIOS_VALUE_ROW *Rows;
  UINTN Count;
};

// Each row here names a bit number, not a mask: a row for bit 3 is tested as 1u << 3, that is
// 0x08. Bit numbers must therefore stay below 32. Bits that no row names are reported as reserved.
struct SMBIOS_BITS {
  const SMBIOS_BIT_ROW *Rows;
  UINTN Count;
};

extern const SMBIOS_VALUES gSmbiosStructureTypes;
extern const SMBIOS_VALUES gSmbiosWakeUpTypes;
extern const SMBIOS_BITS gSmbiosBaseboardFeatures;
extern const SMBIOS_VALUES gSmbiosBaseboardTypes;
extern const SMBIOS_VALUES gSmbiosChassisTypes;
extern const SMBIOS_VALUES gSmbiosChassisStates;
extern const SMBIOS_VALUES gSmbiosChassisSecurity;
extern const SMBIOS_VALUES gSmbiosProcessorTypes;
extern const SMBIOS_VALUES gSmbiosProcessorUpgrades;
extern const SMBIOS_BITS gSmbiosProcessorCharacteristics;
extern const SMBIOS_VALUES gSmbiosProcessorFamilies;
extern const SMBIOS_VALUES gSmbiosProcessorArchitectures;
extern const SMBIOS_VALUES gSmbiosMemoryErrorDetecting;
extern const SMBIOS_BITS gSmbiosMemoryErrorCorrecting;
extern const SMBIOS_VALUES gSmbiosMemoryInterleave;
extern const SMBIOS_BITS gSmbiosMemorySpeeds;
extern const SMBIOS_BITS gSmbiosModuleVoltages;
extern const SMBIOS_BITS gSmbiosModuleTypes;
extern const SMBIOS_BITS gSmbiosModuleErrorStatus;
extern const SMBIOS_BITS gSmbiosCacheSramTypes;
extern const SMBIOS_VALUES gSmbiosCacheErrorTypes;
extern const SMBIOS_VALUES gSmbiosCacheSystemTypes;
extern const SMBIOS_VALUES gSmbiosCacheAssociativity;
extern const SMBIOS_VALUES gSmbiosPortConnectorTypes;
extern const SMBIOS_VALUES gSmbiosPortTypes;
extern const SMBIOS_VALUES gSmbiosSlotTypes;
extern const SMBIOS_VALUES gSmbiosSlotDataBusWidths;
extern const SMBIOS_VALUES gSmbiosSlotUsages;
extern const SMBIOS_VALUES gSmbiosSlotLengths;
extern const SMBIOS_BITS gSmbiosSlotCharacteristics1;
extern const SMBIOS_BITS gSmbiosSlotCharacteristics2;
extern const SMBIOS_VALUES gSmbiosOnboardDeviceTypes;
extern const SMBIOS_VALUES gSmbiosEventLogTypes;
extern const SMBIOS_VALUES gSmbiosEventDataFormats;
// Names the bits of the first four data bytes of a format 4 event log record; the table after it
// serves the next four.
extern const SMBIOS_BITS gSmbiosPostResultsFirst;
extern const SMBIOS_BITS gSmbiosPostResultsSecond;
// The event log decoder looks here only for values below 0x31. It handles larger ones by range
// first, so a row added above 0x30 also needs a change in PrintSystemManagementType.
extern const SMBIOS_VALUES gSmbiosSystemManagementTypes;
extern const SMBIOS_VALUES gSmbiosMemoryArrayLocations;
extern const SMBIOS_VALUES gSmbiosMemoryArrayUses;
extern const SMBIOS_VALUES gSmbiosMemoryArrayErrorCorrection;
extern const SMBIOS_VALUES gSmbiosMemoryFormFactors;
extern const SMBIOS_VALUES gSmbiosMemoryDeviceTypes;
extern const SMBIOS_BITS gSmbiosMemoryTypeDetails;
extern const SMBIOS_VALUES gSmbiosMemoryTechnologies;
extern const SMBIOS_BITS gSmbiosMemoryOperatingModes;
extern const SMBIOS_VALUES gSmbiosMemoryErrorTypes;
extern const SMBIOS_VALUES gSmbiosMemoryErrorGranularities;
extern const SMBIOS_VALUES gSmbiosMemoryErrorOperations;
extern const SMBIOS_VALUES gSmbiosPointingDeviceTypes;
extern const SMBIOS_VALUES gSmbiosPointingDeviceInterfaces;
extern const SMBIOS_VALUES gSmbiosBatteryChemistries;
extern const SMBIOS_VALUES gSmbiosProbeStatuses;
extern const SMBIOS_VALUES gSmbiosVoltageProbeLocations;
extern const SMBIOS_VALUES gSmbiosTemperatureProbeLocations;
extern const SMBIOS_VALUES gSmbiosCurrentProbeLocations;
extern const SMBIOS_VALUES gSmbiosCoolingDeviceStatuses;
extern const SMBIOS_VALUES gSmbiosCoolingDeviceTypes;
extern const SMBIOS_VALUES gSmbiosManagementDeviceTypes;
extern const SMBIOS_VALUES gSmbiosManagementAddressTypes;
extern const SMBIOS_VALUES gSmbiosMemoryChannelTypes;
extern const SMBIOS_VALUES gSmbiosBmcInterfaceTypes;
extern const SMBIOS_VALUES gSmbiosHostInterfaceTypes;
