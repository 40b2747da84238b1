// Consistent mapping names: names for file systems derived from the hardware part of their
// device paths, which stay the same across boots while the hardware does.
#pragma once

#include "Protocol/DevicePath.h"

// The hardware-instance table: device paths closed by NULL.
[[nodiscard]] EFI_STATUS ConsistMappingTableBuild(EFI_DEVICE_PATH_PROTOCOL ***Table);
[[nodiscard]] EFI_STATUS ConsistMappingTableFree(EFI_DEVICE_PATH_PROTOCOL **Table);
// A new pool name such as "HD0a65535a1:", or NULL.
CHAR16 *ConsistMappingName(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                           EFI_DEVICE_PATH_PROTOCOL **Table);
// The hardware part of a path: hardware and ACPI nodes, each after one end-instance node for
// every node skipped so far. A new pool path or NULL.
EFI_DEVICE_PATH_PROTOCOL *ConsistMappingHardwarePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// Two nodes: -1, 0 or 1.
INTN ComparePciNodes(const EFI_DEVICE_PATH_PROTOCOL *Node1, const EFI_DEVICE_PATH_PROTOCOL *Node2);
// -2 when either node is NULL.
INTN CompareAcpiNodes(const EFI_DEVICE_PATH_PROTOCOL *Node1, const EFI_DEVICE_PATH_PROTOCOL *Node2);
INTN CompareNodesBytewise(const EFI_DEVICE_PATH_PROTOCOL *Node1,
                          const EFI_DEVICE_PATH_PROTOCOL *Node2);

// The name being built.
struct MAPPING_TEXT {
  CHAR16 *Str;
  UINTN Len;
};

struct MAPPING_INFO {
  UINTN HardwareIndex;
  UINT32 MediaType;
  MAPPING_TEXT Text;
  BOOLEAN Digital;
};

// Numbers alternate between letters and decimal digits.
[[nodiscard]] EFI_STATUS ConsistMappingAppendNumber(MAPPING_INFO *Info, UINT64 Number);
[[nodiscard]] EFI_STATUS ConsistMappingAppendLetters(MAPPING_INFO *Info, UINT64 Number);
[[nodiscard]] EFI_STATUS ConsistMappingAppendHexText(MAPPING_INFO *Info, const CHAR16 *Text);
