// The DNS look-up of an attempt's target host name (TargetUrl).
#pragma once

#include "network/iscsi/IScsiAttempt.h"

// Resolves TargetUrl into TargetIp through the DNS protocol of the IP version on Controller.
// The look-up's own failure is returned (EFI_DEVICE_ERROR for a reply without addresses).
[[nodiscard]] EFI_STATUS IScsiDnsLookup(EFI_HANDLE Image, EFI_HANDLE Controller,
                                        ISCSI_ATTEMPT_RECORD *Attempt, BOOLEAN Ipv6);
