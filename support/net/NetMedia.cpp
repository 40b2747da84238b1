// Media detection.
#include "support/net/NetMedia.h"

#include "Protocol/AdapterInformation.h"
#include "Protocol/SimpleNetwork.h"
#include "support/base/debug/Debug.h"
#include "support/net/NetNic.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// What ReceiveFilters must be told to put the filters back as they were.
struct SAVED_FILTERS {
  UINT32 Enable;
  // Supported filters that were off, so that a restore also switches off whatever the reset turned
  // on.
  UINT32 Disable;
  UINT32 MCastCount;
  // Pool copy owned by ProbeInitialized, which frees it before returning; null when MCastCount is
  // 0.
  EFI_MAC_ADDRESS *MCast;
};

[[nodiscard]] EFI_STATUS RestoreFilters(EFI_SIMPLE_NETWORK_PROTOCOL *Snp,
                                        const SAVED_FILTERS &Saved) {
  // An empty saved list asks for a reset of the multicast filter (TRUE); otherwise the saved
  // addresses are handed back.
  return Snp->ReceiveFilters(Snp, Saved.Enable, Saved.Disable, Saved.MCastCount == 0 ? TRUE : FALSE,
                             Saved.MCastCount, Saved.MCast);
}

// Brings a half-reset interface back up: Start when it was left stopped, Initialize when it
// was left started.
VOID Reinitialize(EFI_SIMPLE_NETWORK_PROTOCOL *Snp) {
  // State is read afresh for each step, so an interface that Start brings up goes straight on to
  // Initialize. Failures are dropped here because the caller looks at the final State.
  if (Snp->Mode->State == EfiSimpleNetworkStopped) {
    (VOID) Snp->Start(Snp);
  }
  if (Snp->Mode->State == EfiSimpleNetworkStarted) {
    (VOID) Snp->Initialize(Snp, 0, 0);
  }
}

// The reset of an initialised interface, which is the only way to make some drivers look at
// the link again. A step that fails leaves the interface brought back up with its filters, so
// that its users find it as they left it.
[[nodiscard]] EFI_STATUS ProbeInitialized(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, BOOLEAN *MediaPresent) {
  EFI_SIMPLE_NETWORK_MODE *Mode = Snp->Mode;
  // The XOR leaves the supported filters that are off: mask 0x1F with setting 0x05 gives Disable
  // 0x1A. The count is capped so that the copy below stays inside the MCastFilter array.
  SAVED_FILTERS Saved = {Mode->ReceiveFilterSetting,
                         Mode->ReceiveFilterMask ^ Mode->ReceiveFilterSetting,
                         MIN(Mode->MCastFilterCount, (UINT32)MAX_MCAST_FILTER_CNT), nullptr};
  if (Saved.MCastCount != 0) {
    // Taken before the shutdown, because the driver may rewrite its Mode data during the reset. A
    // failure here returns with the interface still untouched.
    Saved.MCast = (EFI_MAC_ADDRESS *)AllocatePoolCopy(Saved.MCastCount * sizeof(EFI_MAC_ADDRESS),
                                                      Mode->MCastFilter);
    ASSERT(Saved.MCast != nullptr);
    if (Saved.MCast == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // The steps follow the protocol's states: initialised to started, to stopped, and back up again.
  // The first failure skips the remaining steps and is kept in Status.
  EFI_STATUS Status = Snp->Shutdown(Snp);
  if (!EFI_ERROR(Status)) {
    Status = Snp->Stop(Snp);
  }
  if (!EFI_ERROR(Status)) {
    Status = Snp->Start(Snp);
  }
  if (!EFI_ERROR(Status)) {
    Status = Snp->Initialize(Snp, 0, 0);
  }
  if (EFI_ERROR(Status)) {
    // Status keeps the error of the failed step even when this recovery works. Filters can be set
    // only on an initialised interface, hence the check of State below.
    Reinitialize(Snp);
    if (Snp->Mode->State == EfiSimpleNetworkInitialized) {
      (VOID) RestoreFilters(Snp, Saved);
    }
  } else {
    *MediaPresent = Mode->MediaPresent;
    // A failed restore is reported although *MediaPresent already holds the answer.
    Status = RestoreFilters(Snp, Saved);
  }
  if (Saved.MCast != nullptr) {
    FreePool(Saved.MCast);
  }
  return Status;
}

// A stopped or started interface is brought up to read the status and put back.
[[nodiscard]] EFI_STATUS ProbeDown(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, BOOLEAN *MediaPresent) {
  // Remembered to know how far to go back down: Shutdown alone returns a started interface to its
  // former state, a stopped one needs Stop as well.
  EFI_SIMPLE_NETWORK_STATE Former = Snp->Mode->State;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Former == EfiSimpleNetworkStopped) {
    Status = Snp->Start(Snp);
  }
  if (!EFI_ERROR(Status)) {
    // Any failure of Initialize becomes EFI_DEVICE_ERROR and leaves *MediaPresent as the caller
    // set it; an interface started here is still stopped below.
    if (EFI_ERROR(Snp->Initialize(Snp, 0, 0))) {
      Status = EFI_DEVICE_ERROR;
    } else {
      *MediaPresent = Snp->Mode->MediaPresent;
      (VOID) Snp->Shutdown(Snp);
    }
  }
  if (Former == EfiSimpleNetworkStopped && Snp->Mode->State != EfiSimpleNetworkStopped) {
    (VOID) Snp->Stop(Snp);
  }
  return Status;
}

[[nodiscard]] EFI_STATUS ReadMediaState(EFI_ADAPTER_INFORMATION_PROTOCOL *Aip,
                                        EFI_STATUS *MediaState) {
  EFI_GUID Type = gEfiAdapterInfoMediaStateGuid;
  VOID *Block = nullptr;
  UINTN BlockSize = 0;
  EFI_STATUS Status = Aip->GetInformation(Aip, &Type, &Block, &BlockSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The block is pool memory handed over by the protocol, so both this path and the normal one
  // free it. One too short to hold a MediaState is a device error.
  if (Block == nullptr || BlockSize < sizeof(EFI_ADAPTER_INFO_MEDIA_STATE)) {
    if (Block != nullptr) {
      FreePool(Block);
    }
    return EFI_DEVICE_ERROR;
  }
  *MediaState = ((EFI_ADAPTER_INFO_MEDIA_STATE *)Block)->MediaState;
  FreePool(Block);
  return EFI_SUCCESS;
}

// EFI_UNSUPPORTED when the block cannot be had, so that the caller asks the simple network
// protocol instead.
[[nodiscard]] EFI_STATUS WaitWithAdapterInfo(EFI_ADAPTER_INFORMATION_PROTOCOL *Aip, UINT64 Timeout,
                                             EFI_STATUS *MediaState) {
  EFI_STATUS Status = ReadMediaState(Aip, MediaState);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // With less than one interval to spend this is a single read: EFI_SUCCESS is returned even if
  // *MediaState is still EFI_NOT_READY.
  if (*MediaState != EFI_NOT_READY || Timeout < MEDIA_STATE_DETECT_TIME_INTERVAL) {
    return EFI_SUCCESS;
  }
  EFI_EVENT Timer = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer))) {
    return EFI_DEVICE_ERROR;
  }
  do {
    if (EFI_ERROR(gBS->SetTimer(Timer, TimerPeriodic, MEDIA_STATE_DETECT_TIME_INTERVAL))) {
      (VOID) gBS->CloseEvent(Timer);
      return EFI_DEVICE_ERROR;
    }
    while (gBS->CheckEvent(Timer) == EFI_NOT_READY) {
    }
    Status = ReadMediaState(Aip, MediaState);
    if (EFI_ERROR(Status)) {
      (VOID) gBS->CloseEvent(Timer);
      return Status;
    }
    // Only whole intervals are waited for: a Timeout of 2500000 falls to 1500000 and then 500000,
    // so the state is read twice more and the rest is dropped.
    Timeout -= MEDIA_STATE_DETECT_TIME_INTERVAL;
  } while (*MediaState == EFI_NOT_READY && Timeout >= MEDIA_STATE_DETECT_TIME_INTERVAL);
  (VOID) gBS->CloseEvent(Timer);
  return *MediaState == EFI_NOT_READY ? EFI_TIMEOUT : EFI_SUCCESS;
}

}  // namespace

[[nodiscard]] EFI_STATUS NetLibProbeMedia(EFI_HANDLE ServiceHandle, BOOLEAN *MediaPresent) {
  ASSERT(MediaPresent != nullptr);
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
  if (NetLibLocateSnp(ServiceHandle, &Snp) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Snp->Mode->MediaPresentSupported) {
    return EFI_UNSUPPORTED;
  }
  UINT32 InterruptStatus = 0;
  // Called to refresh Mode->MediaPresent, which may be out of date until the driver is asked; the
  // interrupt status itself is not used.
  EFI_STATUS Status = Snp->GetStatus(Snp, &InterruptStatus, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Snp->Mode->MediaPresent) {
    *MediaPresent = TRUE;
    return EFI_SUCCESS;
  }
  // Reached only when no media is reported, so an interface with its link up is spared the reset.
  switch (Snp->Mode->State) {
    case EfiSimpleNetworkInitialized:
      return ProbeInitialized(Snp, MediaPresent);
    case EfiSimpleNetworkStopped:
    case EfiSimpleNetworkStarted:
      return ProbeDown(Snp, MediaPresent);
    default:
      return EFI_DEVICE_ERROR;
  }
}

[[nodiscard]] EFI_STATUS NetLibWaitForMedia(EFI_HANDLE ServiceHandle, UINT64 Timeout,
                                            EFI_STATUS *MediaState) {
  ASSERT(MediaState != nullptr);
  *MediaState = EFI_SUCCESS;
  EFI_HANDLE SnpHandle = NetLibLocateSnp(ServiceHandle, nullptr);
  if (SnpHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_ADAPTER_INFORMATION_PROTOCOL *Aip = nullptr;
  if (!EFI_ERROR(
          gBS->HandleProtocol(SnpHandle, &gEfiAdapterInformationProtocolGuid, (VOID **)&Aip))) {
    EFI_STATUS Status = WaitWithAdapterInfo(Aip, Timeout, MediaState);
    // Only EFI_UNSUPPORTED leads on to the simple network protocol; other results, EFI_TIMEOUT
    // among them, are final.
    if (Status != EFI_UNSUPPORTED) {
      return Status;
    }
    *MediaState = EFI_SUCCESS;
  }
  BOOLEAN MediaPresent = FALSE;
  // A single probe: Timeout plays no part on this path.
  EFI_STATUS Status = NetLibProbeMedia(SnpHandle, &MediaPresent);
  if (!EFI_ERROR(Status)) {
    *MediaState = MediaPresent ? EFI_SUCCESS : EFI_NO_MEDIA;
  }
  return Status;
}
