// The UEFI compressor: a compressed suffix tree of the window finds the longest match at each
// position, matching is lazy by one position, and every block of items is sent with its own
// Huffman tables (an extra table coding the char/length code lengths, the char/length table,
// the position table).
#include "shell/UefiShellDebug1CommandsLib/Compress.h"

#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

constexpr UINT32 kWindowBits = 13;
constexpr INT32 kWindow = 1 << kWindowBits;  // 8192
constexpr INT32 kMaxMatch = 256;
constexpr INT32 kThreshold = 3;
constexpr UINT32 kCharSymbols = 510;                  // NC
constexpr UINT32 kCharBits = 9;                       // CBIT
constexpr UINT32 kPositionSymbols = kWindowBits + 1;  // NP
constexpr UINT32 kPositionBits = 4;                   // PBIT
constexpr UINT32 kExtraSymbols = 19;                  // NT
constexpr UINT32 kExtraBits = 5;                      // TBIT
constexpr UINT32 kShortSymbols =
    kExtraSymbols > kPositionSymbols ? kExtraSymbols : kPositionSymbols;
// The items of a block are collected in this many bytes before they are coded; AllocateCompressor
// accepts less, down to the minimum below, when memory is short.
constexpr UINT32 kItemBufferSize = 1 << 14;
constexpr UINT32 kItemBufferMinimum = 4 * 1024;
constexpr UINT32 kMaxCodeLength = 16;
// Inner nodes are numbered from 1, which leaves 0 free to mean "no node" and to serve as the end
// of the child chains.
constexpr INT16 kNone = 0;
constexpr UINT16 kRenewMark = 0x8000;  // a node's position must be renewed when a leaf goes
// Chain heads of the children of node q for byte c: 2 * window + q + 16 * c.
constexpr INT32 kHashHeads = 2 * kWindow;
constexpr INT32 kNextSize = 3 * kWindow + (kWindow / 512 + 1) * 255 + 1;  // 28912
constexpr UINT32 kHeaderSize = 8;

// Children of all nodes share one table of chains. For the root of byte 97 (8192 + 97) and the
// next byte 98 the head is 8289 + 1568 + 16384 = 26241. Other pairs can give the same head, so a
// walk must also check the parent. The largest result, for node 8447 and byte 255, is 28911, the
// last entry of Next.
constexpr INT32 Hash(INT32 Node, UINT32 Byte) {
  return Node + (INT32)(Byte << (kWindowBits - 9)) + kHashHeads;
}

struct COMPRESSOR {
  const UINT8 *Source;
  const UINT8 *SourceEnd;
  UINT8 *Destination;
  UINT8 *DestinationEnd;
  // Counts the bytes produced, including those that did not fit the destination, but not the
  // header.
  UINT32 CompressedSize;
  UINT32 OriginalSize;

  // Bits waiting for their byte.
  UINT32 PendingByte;
  // Stays between 1 and 8: a byte is sent as soon as it is full.
  UINT32 FreeBits;

  // The window and its match tree.
  UINT8 *Text;
  // Level, ChildCount and NodePosition cover the inner nodes below kWindow and the 256 roots from
  // kWindow on. Leaves need none of them. A root shares its number with a leaf, so a number from
  // kWindow on means a root where a parent is expected and a leaf where a child is.
  UINT8 *Level;
  UINT8 *ChildCount;
  UINT16 *NodePosition;
  INT16 *Parent;
  INT16 *Prev;
  // Has three uses: the next sibling in a child chain, the next free inner node, and, for a leaf
  // replaced by an equal one, the newer leaf.
  INT16 *Next;
  INT16 FreeNode;
  // The input bytes in Text from Position on that are not yet coded.
  INT32 Remainder;
  INT32 Position;
  INT32 MatchLength;
  INT32 MatchPosition;

  // The items of the current block.
  UINT8 *Items;
  UINT32 ItemsSize;
  UINT32 OutputPosition;
  // The flag bit of the latest item. It starts at 0, so the first RecordItem opens a flag byte.
  UINT32 OutputMask;
  UINT32 FlagPosition;

  // Frequencies have room for the inner nodes the Huffman builder adds.
  UINT16 CharFrequency[2 * kCharSymbols - 1];
  UINT16 PositionFrequency[2 * kPositionSymbols - 1];
  UINT16 ExtraFrequency[2 * kExtraSymbols - 1];
  UINT8 CharLength[kCharSymbols];
  UINT16 CharCode[kCharSymbols];
  UINT8 ShortLength[kShortSymbols];
  UINT16 ShortCode[kShortSymbols];

  // The Huffman builder's work.
  INT16 Heap[kCharSymbols + 1];
  UINT16 Left[2 * kCharSymbols - 1];
  UINT16 Right[2 * kCharSymbols - 1];
  UINT16 SortedLeaves[kCharSymbols];
  UINT16 DepthCount[kMaxCodeLength + 1];
  INT32 HeapSize;
};

// The one compression under way.
constinit COMPRESSOR *mCompressor = nullptr;

// ---- Output ----

VOID PutByte(COMPRESSOR &C, UINT32 Byte) {
  // Bytes past the end are dropped but still counted, which lets CompressBuffer report the size
  // needed even with no destination.
  if (C.Destination < C.DestinationEnd) {
    *C.Destination++ = (UINT8)Byte;
  }
  C.CompressedSize++;
}

// Sends the low Count bits of Value, highest first. Count is at most 16 and Value must have no
// bits above Count, or they would spoil pending bits. With 3 bits free, sending the 5 bits 10110
// completes a byte with 101 and leaves 10 at the top of the next one, with 6 free.
VOID EmitBits(COMPRESSOR &C, UINT32 Count, UINT32 Value) {
  if (Count < C.FreeBits) {
    C.FreeBits -= Count;
    C.PendingByte |= Value << C.FreeBits;
    return;
  }
  Count -= C.FreeBits;
  PutByte(C, C.PendingByte | (Value >> Count));
  if (Count < 8) {
    C.FreeBits = 8 - Count;
  } else {
    PutByte(C, Value >> (Count - 8));
    C.FreeBits = 16 - Count;
  }
  C.PendingByte = (Value << C.FreeBits) & 0xFF;
}

VOID EmitUint32(COMPRESSOR &C, UINT32 Value) {
  // Lowest byte first. CompressedSize is left alone, because these bytes are the header.
  for (UINT32 Shift = 0; Shift < 32; Shift += 8) {
    if (C.Destination < C.DestinationEnd) {
      *C.Destination++ = (UINT8)(Value >> Shift);
    }
  }
}

INT32 ReadSourceBytes(COMPRESSOR &C, UINT8 *To, INT32 Count) {
  INT32 Read = 0;
  while (Read < Count && C.Source < C.SourceEnd) {
    To[Read++] = *C.Source++;
  }
  C.OriginalSize += (UINT32)Read;
  return Read;
}

// ---- Huffman codes ----

VOID SiftDown(COMPRESSOR &C, const UINT16 *Frequency, INT32 Index) {
  // Restores a heap, numbered from 1, whose least frequent entry is at the top, by moving
  // Heap[Index] down past children with smaller frequencies.
  INT16 Entry = C.Heap[Index];
  for (INT32 Child = 2 * Index; Child <= C.HeapSize; Child = 2 * Index) {
    if (Child < C.HeapSize && Frequency[C.Heap[Child]] > Frequency[C.Heap[Child + 1]]) {
      Child++;
    }
    if (Frequency[Entry] <= Frequency[C.Heap[Child]]) {
      break;
    }
    C.Heap[Index] = C.Heap[Child];
    Index = Child;
  }
  C.Heap[Index] = Entry;
}

VOID CountLeafDepths(COMPRESSOR &C, UINT32 Symbols, UINT32 Node, UINT32 Depth) {
  if (Node < Symbols) {
    // Depths beyond 16 are counted as 16, which can leave more codes than 16 bits allow;
    // BuildHuffmanCode repairs the counts.
    C.DepthCount[Depth < kMaxCodeLength ? Depth : kMaxCodeLength]++;
    return;
  }
  CountLeafDepths(C, Symbols, C.Left[Node], Depth + 1);
  CountLeafDepths(C, Symbols, C.Right[Node], Depth + 1);
}

// The code lengths and codes of the symbols; the root, or the only symbol used (whose length
// stays 0 and whose code is 0).
UINT32 BuildHuffmanCode(COMPRESSOR &C, UINT32 Symbols, UINT16 *Frequency, UINT8 *Lengths,
                        UINT16 *Codes) {
  C.HeapSize = 0;
  // With no symbol used at all the result is then symbol 0.
  C.Heap[1] = 0;
  for (UINT32 Symbol = 0; Symbol < Symbols; Symbol++) {
    Lengths[Symbol] = 0;
    if (Frequency[Symbol] != 0) {
      C.Heap[++C.HeapSize] = (INT16)Symbol;
    }
  }
  if (C.HeapSize < 2) {
    Codes[C.Heap[1]] = 0;
    return (UINT32)C.Heap[1];
  }
  for (INT32 Index = C.HeapSize / 2; Index >= 1; Index--) {
    SiftDown(C, Frequency, Index);
  }
  UINT32 Sorted = 0;
  UINT32 Node = Symbols;
  UINT32 Root = 0;
  do {
    UINT32 First = (UINT32)C.Heap[1];
    if (First < Symbols) {
      C.SortedLeaves[Sorted++] = (UINT16)First;
    }
    // The least frequent entry is taken out and the next one is replaced in place by their joint
    // node, so each round shrinks the heap by one. Leaves are noted in order of rising frequency
    // as they leave.
    C.Heap[1] = C.Heap[C.HeapSize--];
    SiftDown(C, Frequency, 1);
    UINT32 Second = (UINT32)C.Heap[1];
    if (Second < Symbols) {
      C.SortedLeaves[Sorted++] = (UINT16)Second;
    }
    Root = Node++;
    Frequency[Root] = (UINT16)(Frequency[First] + Frequency[Second]);
    C.Heap[1] = (INT16)Root;
    SiftDown(C, Frequency, 1);
    C.Left[Root] = (UINT16)First;
    C.Right[Root] = (UINT16)Second;
  } while (C.HeapSize > 1);

  SetMem(C.DepthCount, sizeof(C.DepthCount), 0);
  CountLeafDepths(C, Symbols, Root, 0);
  // Leaves deeper than 16 were counted at 16: move codes up until the lengths form a code.
  UINT32 Total = 0;
  // Measured in units of a 16-bit code, a leaf at Depth takes 2^(16 - Depth), and a complete code
  // adds up to exactly 65536.
  for (UINT32 Depth = kMaxCodeLength; Depth > 0; Depth--) {
    Total += (UINT32)C.DepthCount[Depth] << (kMaxCodeLength - Depth);
  }
  while (Total != (1U << kMaxCodeLength)) {
    // One leaf gives up its 16-bit code, and the deepest shorter leaf moves down one level to
    // share its place with it. The number of leaves stays the same and the total falls by exactly
    // 1.
    C.DepthCount[kMaxCodeLength]--;
    for (UINT32 Depth = kMaxCodeLength - 1; Depth > 0; Depth--) {
      if (C.DepthCount[Depth] != 0) {
        C.DepthCount[Depth]--;
        C.DepthCount[Depth + 1] = (UINT16)(C.DepthCount[Depth + 1] + 2);
        break;
      }
    }
    Total--;
  }
  // The least frequent leaves left the heap first and get the longest codes.
  UINT32 Next = 0;
  for (UINT32 Depth = kMaxCodeLength; Depth > 0; Depth--) {
    for (UINT32 Count = C.DepthCount[Depth]; Count > 0; Count--) {
      Lengths[C.SortedLeaves[Next++]] = (UINT8)Depth;
    }
  }
  UINT16 Start[kMaxCodeLength + 2];
  Start[1] = 0;
  for (UINT32 Depth = 1; Depth <= kMaxCodeLength; Depth++) {
    // Codes of one length are consecutive and follow the shorter ones. For lengths 1, 2, 2 the
    // first 2-bit code is (0 + 1) << 1 = 2, giving 0, 10 and 11, so the lengths alone are enough
    // to rebuild the codes.
    Start[Depth + 1] = (UINT16)((Start[Depth] + C.DepthCount[Depth]) << 1);
  }
  for (UINT32 Symbol = 0; Symbol < Symbols; Symbol++) {
    Codes[Symbol] = Start[Lengths[Symbol]]++;
  }
  return Root;
}

// ---- Blocks ----

VOID CountExtraFrequencies(COMPRESSOR &C) {
  // Must split the lengths exactly as WriteCharLengths does: a symbol sent there but not counted
  // here could have no code.
  SetMem(C.ExtraFrequency, sizeof(C.ExtraFrequency), 0);
  UINT32 Count = kCharSymbols;
  while (Count > 0 && C.CharLength[Count - 1] == 0) {
    Count--;
  }
  for (UINT32 Index = 0; Index < Count;) {
    UINT32 Length = C.CharLength[Index++];
    if (Length != 0) {
      C.ExtraFrequency[Length + 2]++;
      continue;
    }
    UINT32 Zeros = 1;
    while (Index < Count && C.CharLength[Index] == 0) {
      Index++;
      Zeros++;
    }
    if (Zeros <= 2) {
      C.ExtraFrequency[0] = (UINT16)(C.ExtraFrequency[0] + Zeros);
    } else if (Zeros <= 18) {
      // A run of 19 zeros lies between the forms for 3 to 18 and for 20 or more, so it counts as
      // one single zero and a run of 18.
      C.ExtraFrequency[1]++;
    } else if (Zeros == 19) {
      C.ExtraFrequency[0]++;
      C.ExtraFrequency[1]++;
    } else {
      C.ExtraFrequency[2]++;
    }
  }
}

// The extra or position table's lengths; SpecialIndex -1 for none.
VOID WriteShortLengths(COMPRESSOR &C, UINT32 Symbols, UINT32 CountBits, INT32 SpecialIndex) {
  // Trailing zero lengths are left out; the count sent first tells where the list ends.
  while (Symbols > 0 && C.ShortLength[Symbols - 1] == 0) {
    Symbols--;
  }
  EmitBits(C, CountBits, Symbols);
  for (UINT32 Index = 0; Index < Symbols;) {
    UINT32 Length = C.ShortLength[Index++];
    if (Length <= 6) {
      EmitBits(C, 3, Length);
    } else {
      // A length above 6 is sent as ones closed by a zero: 7 as 1110, 8 as 11110. The three
      // leading ones set it apart from the 3-bit values 0 to 6.
      EmitBits(C, Length - 3, (1U << (Length - 3)) - 2);
    }
    // After the third length, two bits tell how many of the next three are zero, and those are
    // skipped.
    if ((INT32)Index == SpecialIndex) {
      while (Index < 6 && C.ShortLength[Index] == 0) {
        Index++;
      }
      EmitBits(C, 2, (Index - 3) & 3);
    }
  }
}

VOID EmitExtraSymbol(COMPRESSOR &C, UINT32 Symbol) {
  ASSERT(Symbol < kExtraSymbols);
  EmitBits(C, C.ShortLength[Symbol], C.ShortCode[Symbol]);
}

// Sends the lengths coded with the extra table, so that table must be the one in ShortLength and
// ShortCode. Symbol 0 is a single zero, 1 a run of 3 to 18, 2 a run of 20 or more, and a length L
// is symbol L + 2.
VOID WriteCharLengths(COMPRESSOR &C) {
  UINT32 Count = kCharSymbols;
  while (Count > 0 && C.CharLength[Count - 1] == 0) {
    Count--;
  }
  EmitBits(C, kCharBits, Count);
  for (UINT32 Index = 0; Index < Count;) {
    UINT32 Length = C.CharLength[Index++];
    if (Length != 0) {
      EmitExtraSymbol(C, Length + 2);
      continue;
    }
    UINT32 Zeros = 1;
    while (Index < Count && C.CharLength[Index] == 0) {
      Index++;
      Zeros++;
    }
    if (Zeros <= 2) {
      for (UINT32 Zero = 0; Zero < Zeros; Zero++) {
        EmitExtraSymbol(C, 0);
      }
    } else if (Zeros <= 18) {
      EmitExtraSymbol(C, 1);
      EmitBits(C, 4, Zeros - 3);
    } else if (Zeros == 19) {
      EmitExtraSymbol(C, 0);
      EmitExtraSymbol(C, 1);
      EmitBits(C, 4, 15);
    } else {
      EmitExtraSymbol(C, 2);
      EmitBits(C, kCharBits, Zeros - 20);
    }
  }
}

UINT32 BitLength(UINT32 Value) {
  UINT32 Bits = 0;
  for (; Value != 0; Value >>= 1) {
    Bits++;
  }
  return Bits;
}

VOID FlushBlock(COMPRESSOR &C) {
  UINT32 Root = BuildHuffmanCode(C, kCharSymbols, C.CharFrequency, C.CharLength, C.CharCode);
  // The root's frequency is the sum over all symbols, and a lone symbol's is its own count, so
  // either way this is the number of items in the block.
  UINT32 Size = C.CharFrequency[Root];
  EmitBits(C, 16, Size);
  if (Root >= kCharSymbols) {
    CountExtraFrequencies(C);
    Root = BuildHuffmanCode(C, kExtraSymbols, C.ExtraFrequency, C.ShortLength, C.ShortCode);
    if (Root >= kExtraSymbols) {
      WriteShortLengths(C, kExtraSymbols, kExtraBits, 3);
    } else {
      // A count of 0 followed by a symbol stands for a table with one symbol, whose items then
      // take no bits.
      EmitBits(C, kExtraBits, 0);
      EmitBits(C, kExtraBits, Root);
    }
    WriteCharLengths(C);
  } else {
    EmitBits(C, kExtraBits, 0);
    EmitBits(C, kExtraBits, 0);
    EmitBits(C, kCharBits, 0);
    EmitBits(C, kCharBits, Root);
  }
  // ShortLength and ShortCode are used again here, so the extra table had to be finished with
  // before this call.
  Root = BuildHuffmanCode(C, kPositionSymbols, C.PositionFrequency, C.ShortLength, C.ShortCode);
  if (Root >= kPositionSymbols) {
    WriteShortLengths(C, kPositionSymbols, kPositionBits, -1);
  } else {
    EmitBits(C, kPositionBits, 0);
    EmitBits(C, kPositionBits, Root);
  }
  UINT32 Read = 0;
  UINT32 Flags = 0;
  for (UINT32 Item = 0; Item < Size; Item++) {
    // Each flag byte covers eight items, highest bit first, matching the groups RecordItem lays
    // out.
    Flags = Item % 8 == 0 ? C.Items[Read++] : Flags << 1;
    if ((Flags & 0x80) == 0) {
      UINT32 Char = C.Items[Read++];
      EmitBits(C, C.CharLength[Char], C.CharCode[Char]);
      continue;
    }
    UINT32 Char = C.Items[Read++] + 256U;
    EmitBits(C, C.CharLength[Char], C.CharCode[Char]);
    UINT32 Distance = (UINT32)C.Items[Read] << 8 | C.Items[Read + 1];
    Read += 2;
    UINT32 Bits = BitLength(Distance);
    // The position symbol is the number of bits in Distance, and the top bit, known to be 1, is
    // not sent. Distance 20 (10100) gives symbol 5 and then the four bits 0100.
    EmitBits(C, C.ShortLength[Bits], C.ShortCode[Bits]);
    if (Bits > 1) {
      EmitBits(C, Bits - 1, Distance & (0xFFFFU >> (17 - Bits)));
    }
  }
  SetMem(C.CharFrequency, kCharSymbols * sizeof(UINT16), 0);
  SetMem(C.PositionFrequency, kPositionSymbols * sizeof(UINT16), 0);
}

VOID RecordItem(COMPRESSOR &C, UINT32 Char, UINT32 Distance) {
  C.OutputMask >>= 1;
  if (C.OutputMask == 0) {
    C.OutputMask = 0x80;
    // A group takes up to 25 bytes, one for flags and three for each of eight matches, so it is
    // opened only where it fits whole. Flushing here, before the item is counted, keeps it out of
    // the finished block's frequencies and starts the next block on a flag byte.
    if (C.OutputPosition >= C.ItemsSize - 3 * 8) {
      FlushBlock(C);
      C.OutputPosition = 0;
    }
    C.FlagPosition = C.OutputPosition++;
    C.Items[C.FlagPosition] = 0;
  }
  // Match symbols from 256 on lose their high bit in the byte; the flag set below tells FlushBlock
  // to add the 256 again.
  C.Items[C.OutputPosition++] = (UINT8)Char;
  C.CharFrequency[Char]++;
  if (Char >= 256) {
    C.Items[C.FlagPosition] = (UINT8)(C.Items[C.FlagPosition] | C.OutputMask);
    C.Items[C.OutputPosition++] = (UINT8)(Distance >> 8);
    C.Items[C.OutputPosition++] = (UINT8)Distance;
    C.PositionFrequency[BitLength(Distance)]++;
  }
}

// ---- The match tree ----

INT16 FindTreeChild(COMPRESSOR &C, INT32 Node, UINT32 Byte) {
  // The chain may hold children of other nodes. Giving entry 0 this parent makes the walk stop at
  // the chain's end without a second test, and kNone is returned when there is no such child.
  INT16 Child = C.Next[Hash(Node, Byte)];
  C.Parent[kNone] = (INT16)Node;  // the sentinel ends the walk
  while (C.Parent[Child] != Node) {
    Child = C.Next[Child];
  }
  return Child;
}

VOID LinkTreeChild(COMPRESSOR &C, INT32 Node, UINT32 Byte, INT32 Child) {
  INT32 Head = Hash(Node, Byte);
  INT16 First = C.Next[Head];
  C.Next[Head] = (INT16)Child;
  C.Next[Child] = First;
  C.Prev[First] = (INT16)Child;
  C.Prev[Child] = (INT16)Head;
  C.Parent[Child] = (INT16)Node;
  C.ChildCount[Node]++;
}

// A new inner node takes Old's place, at the length matched so far, over Old and the current
// position.
VOID SplitNode(COMPRESSOR &C, INT32 Old) {
  // The next free node is read before Next[New] is overwritten. New takes over Old's neighbours
  // before Old is linked below it, since that link replaces Old's Prev and Next.
  INT16 New = C.FreeNode;
  C.FreeNode = C.Next[New];
  C.ChildCount[New] = 0;
  INT16 Before = C.Prev[Old];
  C.Prev[New] = Before;
  C.Next[Before] = New;
  INT16 After = C.Next[Old];
  C.Next[New] = After;
  C.Prev[After] = New;
  C.Parent[New] = C.Parent[Old];
  C.Level[New] = (UINT8)C.MatchLength;
  C.NodePosition[New] = (UINT16)C.Position;
  LinkTreeChild(C, New, C.Text[C.MatchPosition + C.MatchLength], Old);
  LinkTreeChild(C, New, C.Text[C.Position + C.MatchLength], C.Position);
}

VOID InsertPosition(COMPRESSOR &C) {
  INT32 Node = 0;
  INT32 Child = 0;
  if (C.MatchLength >= 4) {
    // The match at the previous position, one shorter, starts one further: begin the walk at
    // its deepest node that is still short enough.
    C.MatchLength--;
    // Setting the kWindow bit turns a position in either half of Text into its leaf number.
    Child = (C.MatchPosition + 1) | kWindow;
    Node = C.Parent[Child];
    // A leaf without a parent was replaced by a newer equal one, and its Next leads there.
    while (Node == kNone) {
      Child = C.Next[Child];
      Node = C.Parent[Child];
    }
    // Ends at a root at the latest, because roots have level 1 and MatchLength is at least 3 here.
    while (C.Level[Node] >= C.MatchLength) {
      Child = Node;
      Node = C.Parent[Node];
    }
    INT32 Up = Node;
    // Marked nodes take the new position and lose their mark, and the first unmarked inner node
    // gets one. The ancestors above are thus renewed only now and then, not at each insertion.
    // Roots carry no mark, so the walk stops there.
    while ((C.NodePosition[Up] & kRenewMark) != 0) {
      C.NodePosition[Up] = (UINT16)C.Position;
      Up = C.Parent[Up];
    }
    if (Up < kWindow) {
      C.NodePosition[Up] = (UINT16)(C.Position | kRenewMark);
    }
  } else {
    Node = C.Text[C.Position] + kWindow;
    UINT32 Byte = C.Text[C.Position + 1];
    Child = FindTreeChild(C, Node, Byte);
    if (Child == kNone) {
      LinkTreeChild(C, Node, Byte, C.Position);
      C.MatchLength = 1;
      return;
    }
    C.MatchLength = 2;
  }
  for (;;) {
    INT32 Limit = 0;
    if (Child >= kWindow) {
      Limit = kMaxMatch;
      C.MatchPosition = Child;
    } else {
      Limit = C.Level[Child];
      C.MatchPosition = C.NodePosition[Child] & ~kRenewMark;
    }
    // A number not below the current position is left from the previous pass through the window,
    // and its text now lies one window lower.
    if (C.MatchPosition >= C.Position) {
      C.MatchPosition -= kWindow;
    }
    const UINT8 *Here = &C.Text[C.Position + C.MatchLength];
    const UINT8 *There = &C.Text[C.MatchPosition + C.MatchLength];
    while (C.MatchLength < Limit) {
      if (*Here != *There) {
        SplitNode(C, Child);
        return;
      }
      C.MatchLength++;
      Here++;
      There++;
    }
    if (C.MatchLength >= kMaxMatch) {
      break;
    }
    C.NodePosition[Child] = (UINT16)C.Position;
    // The text agrees for the whole length of this inner node, so the walk goes on with the child
    // for the next byte, which then counts as matched too.
    Node = Child;
    Child = FindTreeChild(C, Node, *Here);
    if (Child == kNone) {
      LinkTreeChild(C, Node, *Here, C.Position);
      return;
    }
    C.MatchLength++;
  }
  // A whole match: the current position replaces the older equal leaf, which points to it.
  INT16 Before = C.Prev[Child];
  C.Prev[C.Position] = Before;
  C.Next[Before] = (INT16)C.Position;
  INT16 After = C.Next[Child];
  C.Next[C.Position] = After;
  C.Prev[After] = (INT16)C.Position;
  C.Parent[C.Position] = (INT16)Node;
  C.Parent[Child] = kNone;
  C.Next[Child] = (INT16)C.Position;
}

// The leaf of the current position's text, which leaves the window, goes from the tree.
VOID RemoveLeaf(COMPRESSOR &C) {
  INT32 Leaf = C.Position;
  // The leaf was already replaced by an equal one, or none was made for this number.
  if (C.Parent[Leaf] == kNone) {
    return;
  }
  INT16 Before = C.Prev[Leaf];
  INT16 After = C.Next[Leaf];
  C.Next[Before] = After;
  C.Prev[After] = Before;
  INT32 Node = C.Parent[Leaf];
  C.Parent[Leaf] = kNone;
  if (Node >= kWindow) {
    return;
  }
  C.ChildCount[Node]--;
  // A node with two or more children still separates texts and stays. With one left it is removed,
  // so inner nodes stay fewer than leaves and the free list cannot run out.
  if (C.ChildCount[Node] > 1) {
    return;
  }
  // The node's position must lie in the current window, because its text is read below to find the
  // remaining child.
  INT32 Newest = C.NodePosition[Node] & ~kRenewMark;
  if (Newest >= C.Position) {
    Newest -= kWindow;
  }
  INT32 Latest = Newest;
  INT32 Up = C.Parent[Node];
  INT32 UpPosition = C.NodePosition[Up];
  // Before the node goes, its position is passed up through marked ancestors, which keep the
  // newest position seen and lose their mark. The first unmarked inner node takes it too and
  // becomes marked.
  while ((UpPosition & kRenewMark) != 0) {
    UpPosition &= ~kRenewMark;
    if (UpPosition >= C.Position) {
      UpPosition -= kWindow;
    }
    if (UpPosition > Latest) {
      Latest = UpPosition;
    }
    C.NodePosition[Up] = (UINT16)(Latest | kWindow);
    Up = C.Parent[Up];
    UpPosition = C.NodePosition[Up];
  }
  if (Up < kWindow) {
    if (UpPosition >= C.Position) {
      UpPosition -= kWindow;
    }
    if (UpPosition > Latest) {
      Latest = UpPosition;
    }
    C.NodePosition[Up] = (UINT16)(Latest | kWindow | kRenewMark);
  }
  // The one child left takes the node's place; the node goes back to the free list.
  INT32 Only = FindTreeChild(C, Node, C.Text[Newest + C.Level[Node]]);
  // The child is unhooked first and the node's neighbours are read afterwards: both can be in the
  // same hash chain, even next to each other.
  Before = C.Prev[Only];
  After = C.Next[Only];
  C.Next[Before] = After;
  C.Prev[After] = Before;
  Before = C.Prev[Node];
  C.Next[Before] = (INT16)Only;
  C.Prev[Only] = Before;
  After = C.Next[Node];
  C.Prev[After] = (INT16)Only;
  C.Next[Only] = After;
  C.Parent[Only] = C.Parent[Node];
  C.Parent[Node] = kNone;
  C.Next[Node] = C.FreeNode;
  C.FreeNode = (INT16)Node;
}

[[nodiscard]] EFI_STATUS AdvancePosition(COMPRESSOR &C) {
  C.Remainder--;
  C.Position++;
  // The upper window and the 256 bytes after it move down, and a full window of new input follows.
  // Leaf numbers stay valid, as they repeat with the same period. The two ranges overlap by 256
  // bytes, hence the temporary copy.
  if (C.Position == 2 * kWindow) {
    constexpr UINTN kKept = kWindow + kMaxMatch;
    auto *Temporary = (UINT8 *)AllocatePool(kKept);
    if (Temporary == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    CopyMem(Temporary, &C.Text[kWindow], kKept);
    CopyMem(&C.Text[0], Temporary, kKept);
    Debug1FreePool(Temporary);
    C.Remainder += ReadSourceBytes(C, &C.Text[kKept], kWindow);
    C.Position = kWindow;
  }
  // The leaf from one window ago has the number the new one needs, so it must go first.
  RemoveLeaf(C);
  InsertPosition(C);
  return EFI_SUCCESS;
}

// ---- Memory ----

VOID FreeCompressorMemory(COMPRESSOR *C) {
  if (C == nullptr) {
    return;
  }
  Debug1FreePool(C->Text);
  Debug1FreePool(C->Level);
  Debug1FreePool(C->ChildCount);
  Debug1FreePool(C->NodePosition);
  Debug1FreePool(C->Parent);
  Debug1FreePool(C->Prev);
  Debug1FreePool(C->Next);
  Debug1FreePool(C->Items);
  Debug1FreePool(C);
}

// The zeroed memory also supplies the starting state of the counts, frequencies and flag mask.
// Either everything was allocated or NULL is returned and nothing is kept.
COMPRESSOR *AllocateCompressor() {
  auto *C = (COMPRESSOR *)AllocateZeroedPool(sizeof(COMPRESSOR));
  if (C == nullptr) {
    return nullptr;
  }
  C->Text = (UINT8 *)AllocateZeroedPool(2 * kWindow + kMaxMatch);
  C->Level = (UINT8 *)AllocateZeroedPool(kWindow + 256);
  C->ChildCount = (UINT8 *)AllocateZeroedPool(kWindow + 256);
  C->NodePosition = (UINT16 *)AllocateZeroedPool((kWindow + 256) * sizeof(UINT16));
  C->Parent = (INT16 *)AllocateZeroedPool(2 * kWindow * sizeof(INT16));
  C->Prev = (INT16 *)AllocateZeroedPool(2 * kWindow * sizeof(INT16));
  C->Next = (INT16 *)AllocateZeroedPool(kNextSize * sizeof(INT16));
  C->ItemsSize = kItemBufferSize;
  C->Items = (UINT8 *)AllocateZeroedPool(C->ItemsSize);
  while (C->Items == nullptr) {
    // A smaller item buffer just makes blocks shorter, so it is reduced by a tenth at a time
    // (16384, 14742, ...) before giving up.
    C->ItemsSize = C->ItemsSize / 10 * 9;
    if (C->ItemsSize < kItemBufferMinimum) {
      break;
    }
    C->Items = (UINT8 *)AllocateZeroedPool(C->ItemsSize);
  }
  if (C->Text == nullptr || C->Level == nullptr || C->ChildCount == nullptr ||
      C->NodePosition == nullptr || C->Parent == nullptr || C->Prev == nullptr ||
      C->Next == nullptr || C->Items == nullptr) {
    FreeCompressorMemory(C);
    return nullptr;
  }
  return C;
}

VOID InitialiseTree(COMPRESSOR &C) {
  for (INT32 Root = kWindow; Root <= kWindow + 255; Root++) {
    C.Level[Root] = 1;
    C.NodePosition[Root] = 0;
  }
  for (INT32 Leaf = kWindow; Leaf < 2 * kWindow; Leaf++) {
    C.Parent[Leaf] = kNone;
  }
  C.FreeNode = 1;
  // Nodes 1 to kWindow - 1 form the free list. Each inner node has at least two children, so the
  // at most kWindow leaves need no more than these.
  for (INT32 Node = 1; Node < kWindow - 1; Node++) {
    C.Next[Node] = (INT16)(Node + 1);
  }
  C.Next[kWindow - 1] = kNone;
  for (INT32 Head = kHashHeads; Head < kNextSize; Head++) {
    C.Next[Head] = kNone;
  }
}

[[nodiscard]] EFI_STATUS Encode(COMPRESSOR &C) {
  InitialiseTree(C);
  C.FreeBits = 8;
  C.PendingByte = 0;
  C.Items[0] = 0;
  C.Remainder = ReadSourceBytes(C, &C.Text[kWindow], kWindow + kMaxMatch);
  C.MatchLength = 0;
  C.Position = kWindow;
  InsertPosition(C);
  // Text behind the end of the input can match by chance, so a match is cut to the bytes that
  // remain.
  if (C.MatchLength > C.Remainder) {
    C.MatchLength = C.Remainder;
  }
  while (C.Remainder > 0) {
    INT32 LastLength = C.MatchLength;
    INT32 LastPosition = C.MatchPosition;
    if (EFI_STATUS Status = AdvancePosition(C); EFI_ERROR(Status)) {
      return Status;
    }
    if (C.MatchLength > C.Remainder) {
      C.MatchLength = C.Remainder;
    }
    // The match found one position earlier is held back until this one is known. If the new match
    // is longer, or the old one is under 3 bytes, the earlier byte goes out as itself and the new
    // match becomes the candidate.
    if (C.MatchLength > LastLength || LastLength < kThreshold) {
      RecordItem(C, C.Text[C.Position - 1], 0);
      continue;
    }
    // Lengths 3 to 256 become symbols 256 to 509. The distance is stored less one, and the mask
    // keeps it right across a window move: a match at 16380 for position 16383, with Position now
    // 8192, gives -8190 & 8191 = 2.
    RecordItem(C, (UINT32)(LastLength + (256 - kThreshold)),
               (UINT32)((C.Position - LastPosition - 2) & (kWindow - 1)));
    // One position was already passed while looking ahead, so LastLength - 1 are left. They are
    // entered in the tree too, and later matches can start inside this one.
    while (--LastLength > 0) {
      if (EFI_STATUS Status = AdvancePosition(C); EFI_ERROR(Status)) {
        return Status;
      }
    }
    if (C.MatchLength > C.Remainder) {
      C.MatchLength = C.Remainder;
    }
  }
  FlushBlock(C);
  // Seven more bits push out a partly filled last byte and add none if nothing is pending.
  EmitBits(C, 7, 0);
  return EFI_SUCCESS;
}

}  // namespace

// DestinationSize must not be null, while Destination may be: then nothing is written and the
// needed size comes back with EFI_BUFFER_TOO_SMALL, so a caller can ask first and allocate after.
// An empty source still yields a block with no items. If memory runs out, *DestinationSize is
// unchanged.
EFI_STATUS CompressBuffer(const VOID *Source, UINT32 SourceSize, VOID *Destination,
                          UINT32 *DestinationSize) {
  ASSERT(mCompressor == nullptr);
  COMPRESSOR *C = AllocateCompressor();
  if (C == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  mCompressor = C;
  C->Source = (const UINT8 *)Source;
  C->SourceEnd = C->Source + SourceSize;
  C->Destination = (UINT8 *)Destination;
  C->DestinationEnd = C->Destination + (Destination == nullptr ? 0 : *DestinationSize);
  // Room for the header, written at the end.
  EmitUint32(*C, 0);
  EmitUint32(*C, 0);
  EFI_STATUS Status = Encode(*C);
  if (!EFI_ERROR(Status)) {
    if (C->Destination < C->DestinationEnd) {
      *C->Destination++ = 0;
    }
    // Back to the start to fill in the header: the compressed size, which includes the closing
    // zero byte but not the header, then the original size.
    C->Destination = (UINT8 *)Destination;
    EmitUint32(*C, C->CompressedSize + 1);
    EmitUint32(*C, C->OriginalSize);
  }
  // Taken before the compressor is freed.
  UINT32 Needed = C->CompressedSize + 1 + kHeaderSize;
  mCompressor = nullptr;
  FreeCompressorMemory(C);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Compared with the caller's size before that is overwritten with the size needed.
  BOOLEAN Fits = Needed <= *DestinationSize && Destination != nullptr;
  *DestinationSize = Needed;
  return Fits ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}
