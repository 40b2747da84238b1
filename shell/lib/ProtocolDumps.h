// The text dumps of protocol instances that the name table's entries carry, and the hex-dump
// text two of them share. Each dump gives a new pool text (the caller frees it) or NULL when
// its protocol is not on the handle; the texts hold %H and %N colour codes for the printer.
#pragma once

#include "Uefi/BaseType.h"

CHAR16 *DumpLoadedImage(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpDevicePath(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpImageDevicePath(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpBusSpecificDriverOverride(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpSupportedEfiSpecVersion(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpSimpleTextOut(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpGraphicsOutput(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpEdidDiscovered(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpEdidActive(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpBlockIo(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpPciRootBridgeIo(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpPciIo(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpUsbIo(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpDebugSupport(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpFirmwareManagement(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpAdapterInfo(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpPartitionInfo(EFI_HANDLE TheHandle, BOOLEAN Verbose);

// Rows of 16 bytes ("    OOOOOOOO: hex  *chars*") appended to Text, which is freed; NULL when
// memory ran out (Text is freed then too).
CHAR16 *HexDumpToString(CHAR16 *Text, UINTN DataSize, const VOID *UserData);
