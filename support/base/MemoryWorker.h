// The bodies of the memory routines, without checks; the checking fronts and the compiler's
// memory intrinsics share them. The calling convention leaves the direction flag clear.
#pragma once

#include "Base.h"

// Quadwords first, then the remaining bytes; a rep with nothing to do still pays its start-up,
// so an empty byte tail is skipped.
inline VOID ZeroMemWorker(VOID *Buffer, UINTN Length) {
  UINTN Quadwords = Length / sizeof(UINT64);
  UINTN Bytes = Length % sizeof(UINT64);
  __asm__ volatile("rep stosq" : "+D"(Buffer), "+c"(Quadwords) : "a"(0ULL) : "memory");
  if (Bytes != 0) {
    __asm__ volatile("rep stosb" : "+D"(Buffer), "+c"(Bytes) : "a"(0ULL) : "memory");
  }
}

inline VOID SetMemWorker(VOID *Buffer, UINTN Length, UINT8 Value) {
  __asm__ volatile("rep stosb" : "+D"(Buffer), "+c"(Length) : "a"(Value) : "memory");
}

inline VOID SetMem16Worker(VOID *Buffer, UINTN Length, UINT16 Value) {
  UINTN Words = Length / sizeof(UINT16);
  __asm__ volatile("rep stosw" : "+D"(Buffer), "+c"(Words) : "a"(Value) : "memory");
}

inline VOID CopyMemWorker(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  UINTN Destination = (UINTN)DestinationBuffer;
  UINTN Source = (UINTN)SourceBuffer;
  if (Source < Destination && Source + Length - 1 >= Destination) {
    // The destination overlaps the source from above: backwards, so that no byte is read
    // after it was overwritten.
    UINTN DestinationLast = Destination + Length - 1;
    UINTN SourceLast = Source + Length - 1;
    __asm__ volatile("std\n\t"
                     "rep movsb\n\t"
                     "cld"
                     : "+D"(DestinationLast), "+S"(SourceLast), "+c"(Length)
                     :
                     : "memory");
    return;
  }
  // Forwards, as ZeroMemWorker stores: quadwords, then the bytes that remain.
  UINTN Quadwords = Length / sizeof(UINT64);
  UINTN Bytes = Length % sizeof(UINT64);
  __asm__ volatile("rep movsq" : "+D"(Destination), "+S"(Source), "+c"(Quadwords) : : "memory");
  if (Bytes != 0) {
    __asm__ volatile("rep movsb" : "+D"(Destination), "+S"(Source), "+c"(Bytes) : : "memory");
  }
}

// Sixteen bytes in one SSE2 register; the integer compares touch no floating-point state.
using MEMORY_CHUNK = char __attribute__((vector_size(16)));
inline constexpr UINTN MEMORY_CHUNK_SIZE = sizeof(MEMORY_CHUNK);
inline constexpr UINT32 MEMORY_CHUNK_EQUAL = 0xFFFF;
// Enough loads in flight per pass to keep the load ports busy.
inline constexpr UINTN MEMORY_CHUNKS_PER_PASS = 8;

inline MEMORY_CHUNK LoadMemoryChunk(const UINT8 *Address) {
  MEMORY_CHUNK Chunk;
  __builtin_memcpy(&Chunk, Address, sizeof(Chunk));
  return Chunk;
}

// The bits that differ between the chunks of both blocks at Offset.
inline MEMORY_CHUNK ChunkDifference(const UINT8 *First, const UINT8 *Second, UINTN Offset) {
  return LoadMemoryChunk(First + Offset) ^ LoadMemoryChunk(Second + Offset);
}

// Bit N is set when byte N of Difference is zero.
inline UINT32 ZeroBytesMask(MEMORY_CHUNK Difference) {
  return (UINT32)__builtin_ia32_pmovmskb128((MEMORY_CHUNK)(Difference == MEMORY_CHUNK{}));
}

inline INTN ByteDifference(const UINT8 *First, const UINT8 *Second, UINTN Offset) {
  return (INTN)First[Offset] - (INTN)Second[Offset];
}

// The result of comparing byte by byte, found sixteen bytes at a time: the bytes before the
// first differing chunk are equal, and the lowest clear bit of its mask is the first difference.
inline INTN CompareMemWorker(const VOID *DestinationBuffer, const VOID *SourceBuffer,
                             UINTN Length) {
  const UINT8 *First = (const UINT8 *)DestinationBuffer;
  const UINT8 *Second = (const UINT8 *)SourceBuffer;
  UINTN Offset = 0;
  if (Length < MEMORY_CHUNK_SIZE) {
    while (Offset < Length && First[Offset] == Second[Offset]) {
      Offset++;
    }
    return Offset == Length ? 0 : ByteDifference(First, Second, Offset);
  }
  // Whole passes while they are equal; the chunk loop below then finds the difference inside
  // the pass that holds it.
  constexpr UINTN PassSize = MEMORY_CHUNKS_PER_PASS * MEMORY_CHUNK_SIZE;
  for (; Length - Offset >= PassSize; Offset += PassSize) {
    MEMORY_CHUNK Difference = ChunkDifference(First, Second, Offset);
    for (UINTN Chunk = 1; Chunk < MEMORY_CHUNKS_PER_PASS; Chunk++) {
      Difference |= ChunkDifference(First, Second, Offset + Chunk * MEMORY_CHUNK_SIZE);
    }
    if (ZeroBytesMask(Difference) != MEMORY_CHUNK_EQUAL) {
      break;
    }
  }
  for (; Length - Offset >= MEMORY_CHUNK_SIZE; Offset += MEMORY_CHUNK_SIZE) {
    UINT32 Mask = ZeroBytesMask(ChunkDifference(First, Second, Offset));
    if (Mask != MEMORY_CHUNK_EQUAL) {
      return ByteDifference(First, Second, Offset + (UINTN)__builtin_ctz(~Mask));
    }
  }
  if (Offset == Length) {
    return 0;
  }
  // The last chunk ends at Length; the bytes it shares with the chunk before are equal.
  Offset = Length - MEMORY_CHUNK_SIZE;
  UINT32 Mask = ZeroBytesMask(ChunkDifference(First, Second, Offset));
  return Mask == MEMORY_CHUNK_EQUAL
             ? 0
             : ByteDifference(First, Second, Offset + (UINTN)__builtin_ctz(~Mask));
}
