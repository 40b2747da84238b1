// The signature checks of the packet-buffer records, spelled as their assertion texts read.
#pragma once

#include "support/base/debug/Debug.h"

// Builds record signatures from four characters and checks at compile time that they equal the
// constants the records use.
#define NET_SIGNATURE_16(A, B) ((A) | (B << 8))
// The first character lands in the lowest byte: 'n','b','u','f' gives 0x6675626E.
#define NET_SIGNATURE_32(A, B, C, D) (NET_SIGNATURE_16(A, B) | (NET_SIGNATURE_16(C, D) << 16))

#define NET_NBUF_SIGNATURE NET_SIGNATURE_32('n', 'b', 'u', 'f')
#define NET_VECTOR_SIGNATURE NET_SIGNATURE_32('n', 'v', 'e', 'c')
#define NET_QUE_SIGNATURE NET_SIGNATURE_32('n', 'b', 'q', 'u')

// PData is evaluated twice, so pass an expression without side effects.
#define NET_CHECK_SIGNATURE(PData, SIGNATURE) \
  ASSERT(((PData) != nullptr) && ((PData)->Signature == (SIGNATURE)))

static_assert(NET_NBUF_SIGNATURE == NBUF_SIGNATURE &&
              NET_VECTOR_SIGNATURE == NBUF_VECTOR_SIGNATURE &&
              NET_QUE_SIGNATURE == NBUF_QUE_SIGNATURE);
