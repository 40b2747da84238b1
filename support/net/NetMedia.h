// Whether a network interface has its cable in: the simple network protocol's status, or the
// adapter information protocol's media-state block.
#pragma once

#include "Uefi/BaseType.h"

// Media-state polling period, in 100-ns units (100 ms).
inline constexpr UINT64 MEDIA_STATE_DETECT_TIME_INTERVAL = 1000000;

// Asks the simple network protocol; a stopped or started interface is brought up for the
// question and left as it was found, an initialised one is reset (filters kept).
[[nodiscard]] EFI_STATUS NetLibProbeMedia(EFI_HANDLE ServiceHandle, BOOLEAN *MediaPresent);
// *MediaState: EFI_SUCCESS with media, EFI_NO_MEDIA without, EFI_NOT_READY while undecided.
// With the adapter information protocol the state is read again every 100 ms for up to Timeout
// (100-ns units).
[[nodiscard]] EFI_STATUS NetLibWaitForMedia(EFI_HANDLE ServiceHandle, UINT64 Timeout,
                                            EFI_STATUS *MediaState);
