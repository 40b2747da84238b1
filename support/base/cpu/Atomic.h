// Interlocked operations on 32-bit words shared between processors.
#pragma once

#include "Base.h"

// The start signal an AP waits on: the four characters "STAP" in memory order.
inline constexpr UINT32 ATOMIC_START_SIGNAL = 0x50415453;

// Locked exchange-add of -1; the new value.
UINT32 AtomicDecrement32(volatile UINT32 *Value);
// Locked compare-exchange of *Value against the start signal; the value found.
UINT32 AtomicCompareExchange32(volatile UINT32 *Value, UINT32 ExchangeValue);
