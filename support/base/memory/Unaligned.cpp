// Little-endian values at any byte address. The processor is little-endian, so each access is
// one plain load or store; a null Buffer (after its assertion returned in the shell) reads 0
// and writes nothing.
#include "support/base/memory/Unaligned.h"

#include "support/base/debug/Debug.h"

namespace {

template <class T>
T ReadValue(const VOID *Buffer) {
  // clang-format off
  ASSERT(Buffer != ((void *) 0));
  // clang-format on
  if (Buffer == nullptr) {
    return 0;
  }
  T Value;
  __builtin_memcpy(&Value, Buffer, sizeof(Value));
  return Value;
}

template <class T>
T WriteValue(VOID *Buffer, T Value) {
  // clang-format off
  ASSERT(Buffer != ((void *) 0));
  // clang-format on
  if (Buffer != nullptr) {
    __builtin_memcpy(Buffer, &Value, sizeof(Value));
  }
  return Value;
}

}  // namespace

UINT16 UnalignedRead16(const VOID *Buffer) { return ReadValue<UINT16>(Buffer); }

UINT16 UnalignedWrite16(VOID *Buffer, UINT16 Value) { return WriteValue(Buffer, Value); }

UINT32 UnalignedRead24(const VOID *Buffer) {
  // clang-format off
  ASSERT(Buffer != ((void *) 0));
  // clang-format on
  if (Buffer == nullptr) {
    return 0;
  }
  const UINT8 *Bytes = (const UINT8 *)Buffer;
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16);
}

UINT32 UnalignedRead32(const VOID *Buffer) { return ReadValue<UINT32>(Buffer); }

UINT32 UnalignedWrite32(VOID *Buffer, UINT32 Value) { return WriteValue(Buffer, Value); }

UINT64 UnalignedRead64(const VOID *Buffer) { return ReadValue<UINT64>(Buffer); }

UINT64 UnalignedWrite64(VOID *Buffer, UINT64 Value) { return WriteValue(Buffer, Value); }
