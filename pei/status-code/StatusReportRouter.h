// StatusReportRouter: the PEI status-code PPI, which passes every status code to the listeners
// registered through the handler-registration PPI; the listener tables live in HOBs.
#pragma once

#include "Guid/StatusCodeHobs.h"
#include "Ppi/ReportStatusCodeHandler.h"
#include "Ppi/StatusCode.h"
#include "images/FileGuids.h"  // the module's file name, from images/CMakeLists.txt

// The router's delivery state: whether a report is being passed to the listeners now, so that a
// listener that reports a status code itself does not start another round.
inline constexpr EFI_GUID gStatusCodeRouterStateGuid = {
    0x4E3C1A61, 0x2F8B, 0x4D7E, {0x9A, 0x51, 0x6C, 0x0D, 0x3B, 0x82, 0xE4, 0x17}};

struct STATUS_CODE_ROUTER_STATE_HOB {
  EFI_HOB_GUID_TYPE Header;
  UINT64 Delivering;
};
static_assert(sizeof(STATUS_CODE_ROUTER_STATE_HOB) == 32);

IMAGE_ENTRY EFI_STATUS EFIAPI StatusReportRouterEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                      CONST EFI_PEI_SERVICES **PeiServices);

// A new, empty listener table HOB; the address of its NumberOfEntries.
UINT64 *CreateListenerTableHob();

[[nodiscard]] EFI_STATUS EFIAPI Register(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
[[nodiscard]] EFI_STATUS EFIAPI Unregister(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
[[nodiscard]] EFI_STATUS EFIAPI ReportDispatcher(CONST EFI_PEI_SERVICES **PeiServices,
                                                 EFI_STATUS_CODE_TYPE CodeType,
                                                 EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                 CONST EFI_GUID *CallerId,
                                                 CONST EFI_STATUS_CODE_DATA *Data);
