// The bodies of the memory routines, without checks; the checking fronts and the compiler's
// memory intrinsics share them. The calling convention leaves the direction flag clear.
//
// Blocks below SMALL_BLOCK_LIMIT bytes do without the string instructions, whose start-up costs
// more than such a block takes: they move through 8- and 16-byte registers whose first and last
// accesses overlap, so that no length needs a byte loop. Values pass through an empty asm on the
// way, so that the compiler cannot turn these loops back into calls of memcpy or memset, which
// in the images are these very routines.
#pragma once

#include "Base.h"

inline constexpr UINTN SMALL_BLOCK_LIMIT = 256;

// Sixteen bytes in one SSE2 register; the integer operations touch no floating-point state.
using MEMORY_CHUNK = char __attribute__((vector_size(16)));
inline constexpr UINTN MEMORY_CHUNK_SIZE = sizeof(MEMORY_CHUNK);
inline constexpr UINT32 MEMORY_CHUNK_EQUAL = 0xFFFF;
// Enough loads in flight per pass to keep the load ports busy.
inline constexpr UINTN MEMORY_CHUNKS_PER_PASS = 8;

inline MEMORY_CHUNK LoadMemoryChunk(const UINT8 *Address) {
  MEMORY_CHUNK Chunk;
  __builtin_memcpy(&Chunk, Address, sizeof(Chunk));
  __asm__("" : "+x"(Chunk));
  return Chunk;
}

inline VOID StoreMemoryChunk(UINT8 *Address, MEMORY_CHUNK Chunk) {
  __builtin_memcpy(Address, &Chunk, sizeof(Chunk));
}

template <class Word>
Word LoadMemoryWord(const UINT8 *Address) {
  Word Value;
  __builtin_memcpy(&Value, Address, sizeof(Value));
  __asm__("" : "+r"(Value));
  return Value;
}

template <class Word>
VOID StoreMemoryWord(UINT8 *Address, Word Value) {
  __builtin_memcpy(Address, &Value, sizeof(Value));
}

// The first and the last Word of a block of 1 to 2 x sizeof (Word) bytes, both loaded before
// either is stored, so that overlapping blocks copy correctly.
template <class Word>
VOID CopyWordPair(UINT8 *Destination, const UINT8 *Source, UINTN Length) {
  Word First = LoadMemoryWord<Word>(Source);
  Word Last = LoadMemoryWord<Word>(Source + Length - sizeof(Word));
  StoreMemoryWord(Destination, First);
  StoreMemoryWord(Destination + Length - sizeof(Word), Last);
}

inline VOID CopySmallBlock(UINT8 *Destination, const UINT8 *Source, UINTN Length) {
  if (Length <= 16) {
    if (Length >= 8) {
      CopyWordPair<UINT64>(Destination, Source, Length);
    } else if (Length >= 4) {
      CopyWordPair<UINT32>(Destination, Source, Length);
    } else if (Length >= 2) {
      CopyWordPair<UINT16>(Destination, Source, Length);
    } else if (Length == 1) {
      Destination[0] = Source[0];
    }
    return;
  }
  if (Length <= 32) {
    MEMORY_CHUNK First = LoadMemoryChunk(Source);
    MEMORY_CHUNK Last = LoadMemoryChunk(Source + Length - 16);
    StoreMemoryChunk(Destination, First);
    StoreMemoryChunk(Destination + Length - 16, Last);
    return;
  }
  if (Length <= 64) {
    MEMORY_CHUNK A = LoadMemoryChunk(Source);
    MEMORY_CHUNK B = LoadMemoryChunk(Source + 16);
    MEMORY_CHUNK C = LoadMemoryChunk(Source + Length - 32);
    MEMORY_CHUNK D = LoadMemoryChunk(Source + Length - 16);
    StoreMemoryChunk(Destination, A);
    StoreMemoryChunk(Destination + 16, B);
    StoreMemoryChunk(Destination + Length - 32, C);
    StoreMemoryChunk(Destination + Length - 16, D);
    return;
  }
  // Each chunk is loaded before it is stored, walking away from the overlap: forwards when the
  // destination lies below the source (or apart from it), backwards when above. The chunk at
  // the far end is loaded first and stored last.
  if ((UINTN)(Destination - Source) >= Length) {
    MEMORY_CHUNK Tail = LoadMemoryChunk(Source + Length - 16);
    for (UINTN Offset = 0; Offset + 16 < Length; Offset += 16) {
      StoreMemoryChunk(Destination + Offset, LoadMemoryChunk(Source + Offset));
    }
    StoreMemoryChunk(Destination + Length - 16, Tail);
  } else {
    MEMORY_CHUNK Head = LoadMemoryChunk(Source);
    for (UINTN End = Length; End > 16; End -= 16) {
      StoreMemoryChunk(Destination + End - 16, LoadMemoryChunk(Source + End - 16));
    }
    StoreMemoryChunk(Destination, Head);
  }
}

inline VOID SetSmallBlock(UINT8 *Buffer, UINTN Length, UINT8 Value) {
  UINT64 Word = 0x0101010101010101ULL * Value;
  if (Length <= 16) {
    if (Length >= 8) {
      StoreMemoryWord(Buffer, Word);
      StoreMemoryWord(Buffer + Length - 8, Word);
    } else if (Length >= 4) {
      StoreMemoryWord(Buffer, (UINT32)Word);
      StoreMemoryWord(Buffer + Length - 4, (UINT32)Word);
    } else if (Length >= 2) {
      StoreMemoryWord(Buffer, (UINT16)Word);
      StoreMemoryWord(Buffer + Length - 2, (UINT16)Word);
    } else if (Length == 1) {
      Buffer[0] = Value;
    }
    return;
  }
  MEMORY_CHUNK Chunk = (MEMORY_CHUNK)(UINT64 __attribute__((vector_size(16)))){Word, Word};
  if (Length <= 64) {
    // Two or four stores, the last ones ending at Length.
    StoreMemoryChunk(Buffer, Chunk);
    StoreMemoryChunk(Buffer + Length - 16, Chunk);
    if (Length > 32) {
      StoreMemoryChunk(Buffer + 16, Chunk);
      StoreMemoryChunk(Buffer + Length - 32, Chunk);
    }
    return;
  }
  for (UINTN Offset = 0; Offset + 16 < Length; Offset += 16) {
    __asm__("" : "+x"(Chunk));
    StoreMemoryChunk(Buffer + Offset, Chunk);
  }
  StoreMemoryChunk(Buffer + Length - 16, Chunk);
}

// Quadwords first, then the remaining bytes; a rep with nothing to do still pays its start-up,
// so an empty byte tail is skipped.
inline VOID ZeroMemWorker(VOID *Buffer, UINTN Length) {
  if (Length < SMALL_BLOCK_LIMIT) {
    SetSmallBlock((UINT8 *)Buffer, Length, 0);
    return;
  }
  UINTN Quadwords = Length / sizeof(UINT64);
  UINTN Bytes = Length % sizeof(UINT64);
  __asm__ volatile("rep stosq" : "+D"(Buffer), "+c"(Quadwords) : "a"(0ULL) : "memory");
  if (Bytes != 0) {
    __asm__ volatile("rep stosb" : "+D"(Buffer), "+c"(Bytes) : "a"(0ULL) : "memory");
  }
}

inline VOID SetMemWorker(VOID *Buffer, UINTN Length, UINT8 Value) {
  if (Length < SMALL_BLOCK_LIMIT) {
    SetSmallBlock((UINT8 *)Buffer, Length, Value);
    return;
  }
  __asm__ volatile("rep stosb" : "+D"(Buffer), "+c"(Length) : "a"(Value) : "memory");
}

inline VOID SetMem16Worker(VOID *Buffer, UINTN Length, UINT16 Value) {
  UINTN Words = Length / sizeof(UINT16);
  __asm__ volatile("rep stosw" : "+D"(Buffer), "+c"(Words) : "a"(Value) : "memory");
}

inline VOID CopyMemWorker(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  if (Length < SMALL_BLOCK_LIMIT) {
    CopySmallBlock((UINT8 *)DestinationBuffer, (const UINT8 *)SourceBuffer, Length);
    return;
  }
  UINTN Destination = (UINTN)DestinationBuffer;
  UINTN Source = (UINTN)SourceBuffer;
  if (Source < Destination && Source + Length - 1 >= Destination) {
    // The destination overlaps the source from above: backwards, so that no byte is read
    // after it was overwritten.
    UINTN DestinationLast = Destination + Length - 1;
    UINTN SourceLast = Source + Length - 1;
    __asm__ volatile(
        "std\n\t"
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

// The first difference of two words loaded from memory: the lowest differing byte.
template <class Word>
INTN WordDifference(const UINT8 *First, const UINT8 *Second, UINTN Offset, BOOLEAN *Found) {
  UINT64 Bits =
      (UINT64)(LoadMemoryWord<Word>(First + Offset) ^ LoadMemoryWord<Word>(Second + Offset));
  *Found = Bits != 0;
  return Bits == 0 ? 0 : ByteDifference(First, Second, Offset + (UINTN)__builtin_ctzll(Bits) / 8);
}

// Below 16 bytes: the first and the last word, overlapping; the first word's difference comes
// first in the block.
template <class Word>
INTN CompareWordPair(const UINT8 *First, const UINT8 *Second, UINTN Length) {
  BOOLEAN Found;
  INTN Difference = WordDifference<Word>(First, Second, 0, &Found);
  return Found ? Difference : WordDifference<Word>(First, Second, Length - sizeof(Word), &Found);
}

// The first difference among Count chunks from Offset, one of which is known to differ.
inline INTN ChunkRunDifference(const UINT8 *First, const UINT8 *Second, UINTN Offset, UINTN Count) {
  for (UINTN Chunk = 0; Chunk < Count; Chunk++, Offset += MEMORY_CHUNK_SIZE) {
    UINT32 Mask = ZeroBytesMask(ChunkDifference(First, Second, Offset));
    if (Mask != MEMORY_CHUNK_EQUAL) {
      return ByteDifference(First, Second, Offset + (UINTN)__builtin_ctz(~Mask));
    }
  }
  return 0;
}

// The differing bits of Count chunks from Offset, ORed as a tree of independent pairs: the loads
// stay in flight together, and no optimisation setting (the images ship -Os) rolls the pass back
// into a loop with one serial reduction.
template <UINTN Count>
__attribute__((always_inline)) inline MEMORY_CHUNK ChunkRunDifferenceBits(const UINT8 *First,
                                                                          const UINT8 *Second,
                                                                          UINTN Offset) {
  if constexpr (Count == 1) {
    return ChunkDifference(First, Second, Offset);
  } else {
    constexpr UINTN Half = Count / 2;
    return ChunkRunDifferenceBits<Half>(First, Second, Offset) |
           ChunkRunDifferenceBits<Count - Half>(First, Second, Offset + Half * MEMORY_CHUNK_SIZE);
  }
}

// TRUE when Count chunks from Offset are equal in both blocks.
template <UINTN Count>
__attribute__((always_inline)) inline BOOLEAN ChunkRunEqual(const UINT8 *First, const UINT8 *Second,
                                                            UINTN Offset) {
  return ZeroBytesMask(ChunkRunDifferenceBits<Count>(First, Second, Offset)) == MEMORY_CHUNK_EQUAL;
}

// The result of comparing byte by byte, found a run of chunks at a time: the bytes before the
// first differing run are equal, and the lowest clear bit of its first differing chunk's mask
// is the first difference. The last run ends at Length and may overlap the run before it, whose
// bytes are equal.
__attribute__((always_inline)) inline INTN CompareMemWorker(const VOID *DestinationBuffer,
                                                            const VOID *SourceBuffer,
                                                            UINTN Length) {
  const UINT8 *First = (const UINT8 *)DestinationBuffer;
  const UINT8 *Second = (const UINT8 *)SourceBuffer;
  if (Length < MEMORY_CHUNK_SIZE) {
    if (Length >= 8) {
      return CompareWordPair<UINT64>(First, Second, Length);
    }
    if (Length >= 4) {
      return CompareWordPair<UINT32>(First, Second, Length);
    }
    for (UINTN Offset = 0; Offset < Length; Offset++) {
      if (First[Offset] != Second[Offset]) {
        return ByteDifference(First, Second, Offset);
      }
    }
    return 0;
  }
  // Up to 64 bytes: a run at the start and one that ends at Length, tested together.
  if (Length <= 4 * MEMORY_CHUNK_SIZE) {
    UINTN Run = Length <= 2 * MEMORY_CHUNK_SIZE ? 1 : 2;
    UINTN Last = Length - Run * MEMORY_CHUNK_SIZE;
    MEMORY_CHUNK Difference =
        ChunkDifference(First, Second, 0) | ChunkDifference(First, Second, Last);
    if (Run == 2) {
      Difference |= ChunkDifference(First, Second, MEMORY_CHUNK_SIZE) |
                    ChunkDifference(First, Second, Last + MEMORY_CHUNK_SIZE);
    }
    if (ZeroBytesMask(Difference) == MEMORY_CHUNK_EQUAL) {
      return 0;
    }
    BOOLEAN HeadEqual =
        Run == 1 ? ChunkRunEqual<1>(First, Second, 0) : ChunkRunEqual<2>(First, Second, 0);
    return HeadEqual ? ChunkRunDifference(First, Second, Last, Run)
                     : ChunkRunDifference(First, Second, 0, Run);
  }
  constexpr UINTN PassSize = MEMORY_CHUNKS_PER_PASS * MEMORY_CHUNK_SIZE;
  constexpr UINTN RunSize = 4 * MEMORY_CHUNK_SIZE;
  UINTN Offset = 0;
  for (; Length - Offset >= PassSize; Offset += PassSize) {
    if (!ChunkRunEqual<MEMORY_CHUNKS_PER_PASS>(First, Second, Offset)) {
      return ChunkRunDifference(First, Second, Offset, MEMORY_CHUNKS_PER_PASS);
    }
  }
  for (; Length - Offset >= RunSize; Offset += RunSize) {
    if (!ChunkRunEqual<4>(First, Second, Offset)) {
      return ChunkRunDifference(First, Second, Offset, 4);
    }
  }
  if (Offset == Length) {
    return 0;
  }
  Offset = Length - RunSize;
  return ChunkRunEqual<4>(First, Second, Offset) ? 0 : ChunkRunDifference(First, Second, Offset, 4);
}
