// The memory status-code handler: the ring HOB and the listener that appends to it.
#include "pei/status-code/StatusReportSink.h"

#include "pei/lib/HobLib.h"
#include "pei/lib/PeiServicesLib.h"
#include "support/base/debug/Debug.h"

// Records status codes in a ring inside a GUID HOB. The entry point finds the router's
// registration PPI, builds the ring and registers the listener, which from then on looks up the
// HOB for each report. The ring's position lives in the HOB's packet header, so the module itself
// holds no state.
EFI_STATUS EFIAPI RecordStatusCodeInMemory(CONST EFI_PEI_SERVICES **PeiServices,
                                           EFI_STATUS_CODE_TYPE CodeType,
                                           EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                           CONST EFI_GUID *CallerId,
                                           CONST EFI_STATUS_CODE_DATA *Data) {
  // A HOB pointer by its raw view, as the assertion has always named it.
  struct {
    UINT8 *Raw;
  } Hob = {(UINT8 *)PeiGetFirstGuidHob(&gMemoryStatusCodeRecordGuid)};
  // clang-format off
  ASSERT(Hob.Raw != ((void *) 0));
  // clang-format on
  if (Hob.Raw == nullptr) {
    return EFI_SUCCESS;
  }
  auto *Ring = (MEMORY_STATUSCODE_HOB *)Hob.Raw;
  MEMORY_STATUSCODE_PACKET_HEADER &Packet = Ring->Packet;
  // RecordIndex is the next slot to write and stays below MaxRecordsNumber between calls. CallerId
  // and Data are not kept.
  MEMORY_STATUSCODE_RECORD &Record = Ring->Record[Packet.RecordIndex];
  Record.CodeType = CodeType;
  Record.Value = Value;
  Record.Instance = Instance;
  Packet.RecordIndex++;
  // PacketIndex counts the completed rounds. With a limit of 4, the write at index 3 moves
  // RecordIndex to 0 and adds one to PacketIndex, and the next report overwrites the oldest
  // record.
  if (Packet.RecordIndex >= Packet.MaxRecordsNumber) {
    Packet.PacketIndex++;
    Packet.RecordIndex = 0;
  }
  return EFI_SUCCESS;
}

IMAGE_ENTRY EFI_STATUS EFIAPI StatusReportSinkEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                    CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_RSC_HANDLER_PPI *RscHandler = nullptr;
  // The PPI is located before the HOB is created, so a failure here leaves no unused ring behind.
  EFI_STATUS Status =
      PeiServicesLocatePpi(&gEfiPeiRscHandlerPpiGuid, 0, nullptr, (VOID **)&RscHandler);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  VOID *Hob = nullptr;
  Status = (*PeiServices)
               ->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION, sizeof(MEMORY_STATUSCODE_HOB),
                           &Hob);
  if (EFI_ERROR(Status)) {
    Hob = nullptr;
  }
  // clang-format off
  ASSERT(Hob != ((void *) 0));
  // clang-format on
  MEMORY_STATUSCODE_PACKET_HEADER *PacketHeader =
      Hob == nullptr ? nullptr : &((MEMORY_STATUSCODE_HOB *)Hob)->Packet;
  // clang-format off
  ASSERT(PacketHeader != ((void *) 0));
  // clang-format on
  if (PacketHeader == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ((MEMORY_STATUSCODE_HOB *)Hob)->Header.Name = gMemoryStatusCodeRecordGuid;
  PacketHeader->PacketIndex = 0;
  PacketHeader->RecordIndex = 0;
  PacketHeader->MaxRecordsNumber = MEMORY_STATUS_CODE_RECORDS;

  // Registration comes last because a report may arrive right after it, and the listener needs the
  // GUID name, the index and the limit in place.
  Status = RscHandler->Register(RecordStatusCodeInMemory);
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;
}
