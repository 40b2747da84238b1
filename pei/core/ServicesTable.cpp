// The services-table template and the default CPU I/O and PCI configuration PPIs that its
// slots 19 and 20 point to until a platform PEIM replaces them.
#include "Ppi/CpuIo.h"
#include "Ppi/PciCfg2.h"
#include "pei/core/Dispatcher.h"
#include "pei/core/FwVol.h"
#include "pei/core/Memory.h"
#include "pei/core/Ppi.h"
#include "pei/core/Services.h"
#include "support/base/memory/Memory.h"

namespace {

// Builds the table through which PEIMs reach the core's services. Most slots point straight at
// core functions, while the memory copy and fill go through thin EFIAPI wrappers. The CPU I/O and
// PCI configuration slots hold pointers to default PPIs that touch no hardware: calls with a
// status fail with EFI_NOT_AVAILABLE_YET, plain reads give 0 and plain writes do nothing.
VOID EFIAPI PeiCopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  CopyMem(Destination, Source, Length);
}

VOID EFIAPI PeiSetMem(VOID *Buffer, UINTN Size, UINT8 Value) { SetMem(Buffer, Size, Value); }

// One body fills four slots, read and write for both memory and I/O, because all fail alike.
// Buffer is left untouched, so a caller must check the status before using it.
[[nodiscard]] EFI_STATUS EFIAPI CpuIoMemRw(CONST EFI_PEI_SERVICES **PeiServices,
                                           CONST EFI_PEI_CPU_IO_PPI *This,
                                           EFI_PEI_CPU_IO_PPI_WIDTH Width, UINT64 Address,
                                           UINTN Count, VOID *Buffer) {
  return EFI_NOT_AVAILABLE_YET;
}

// The return value is the data itself, with no room for a status, so a caller cannot tell this 0
// from a real one.
template <class T>
T EFIAPI CpuIoRead(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_CPU_IO_PPI *This,
                   UINT64 Address) {
  return 0;
}

template <class T>
VOID EFIAPI CpuIoWrite(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_CPU_IO_PPI *This,
                       UINT64 Address, T Data) {}

[[nodiscard]] EFI_STATUS EFIAPI PciCfg2Rw(CONST EFI_PEI_SERVICES **PeiServices,
                                          CONST EFI_PEI_PCI_CFG2_PPI *This,
                                          EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address,
                                          VOID *Buffer) {
  return EFI_NOT_AVAILABLE_YET;
}

[[nodiscard]] EFI_STATUS EFIAPI PciCfg2Modify(CONST EFI_PEI_SERVICES **PeiServices,
                                              CONST EFI_PEI_PCI_CFG2_PPI *This,
                                              EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address,
                                              VOID *SetBits, VOID *ClearBits) {
  return EFI_NOT_AVAILABLE_YET;
}

}  // namespace

// Filled by position: the memory and I/O access pairs, then I/O reads, I/O writes, memory reads
// and memory writes, each from 8 to 64 bits. The same instantiations serve I/O and memory.
EFI_PEI_CPU_IO_PPI gPeiDefaultCpuIoPpi = {
    {CpuIoMemRw, CpuIoMemRw}, {CpuIoMemRw, CpuIoMemRw}, CpuIoRead<UINT8>,  CpuIoRead<UINT16>,
    CpuIoRead<UINT32>,        CpuIoRead<UINT64>,        CpuIoWrite<UINT8>, CpuIoWrite<UINT16>,
    CpuIoWrite<UINT32>,       CpuIoWrite<UINT64>,       CpuIoRead<UINT8>,  CpuIoRead<UINT16>,
    CpuIoRead<UINT32>,        CpuIoRead<UINT64>,        CpuIoWrite<UINT8>, CpuIoWrite<UINT16>,
    CpuIoWrite<UINT32>,       CpuIoWrite<UINT64>};

// The trailing 0 is the PCI segment number.
EFI_PEI_PCI_CFG2_PPI gPeiDefaultPciCfg2Ppi = {PciCfg2Rw, PciCfg2Rw, PciCfg2Modify, 0};

// Filled by position, so the order must follow EFI_PEI_SERVICES: a swapped entry would send
// callers to the wrong service. Counting from 1 after the header, PeiResetSystem is 18 and the two
// PPI pointers are 19 and 20. The header's CRC32 starts at 0.
EFI_PEI_SERVICES gPs = {
    {PEI_SERVICES_SIGNATURE, PEI_SERVICES_REVISION, sizeof(EFI_PEI_SERVICES), 0, 0},
    PeiInstallPpi,
    PeiReInstallPpi,
    PeiLocatePpi,
    PeiNotifyPpi,
    PeiGetBootMode,
    PeiSetBootMode,
    PeiGetHobList,
    PeiCreateHob,
    PeiFfsFindNextVolume,
    PeiFfsFindNextFile,
    PeiFfsFindSectionData,
    PeiInstallPeiMemory,
    PeiAllocatePages,
    PeiAllocatePool,
    PeiCopyMem,
    PeiSetMem,
    PeiReportStatusCode,
    PeiResetSystem,
    &gPeiDefaultCpuIoPpi,
    &gPeiDefaultPciCfg2Ppi,
    PeiFfsFindFileByName,
    PeiFfsGetFileInfo,
    PeiFfsGetVolumeInfo,
    PeiRegisterForShadow,
    PeiFfsFindSectionData3,
    PeiFfsGetFileInfo2,
    PeiResetSystem2,
    PeiFreePages};
