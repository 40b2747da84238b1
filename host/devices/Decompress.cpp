// The UEFI compressed-data decoder and the decompress protocol around it.
#include "host/devices/Decompress.h"

#include <array>
#include <cstring>
#include <vector>

namespace kest::devices {

namespace {

// Decodes UEFI compressed data, which mixes literal bytes with copies of earlier output under
// Huffman codes, and offers it as the decompress protocol. GetInfo checks the 8-byte header, and
// DecompressData repeats that check before it passes the payload to DecodeUefiCompressed. Each
// block brings an item count and three tables, read in a fixed order because the extra table
// decodes the lengths of the character table. All reads advance one BitReader, which yields zeros
// past the end, so the decoder has to ask it about overruns. Decoding stops when the expected
// output is full.
constexpr size_t kHeaderSize = 8;
constexpr unsigned kMaxCodeLength = 16;
constexpr unsigned kCharSymbols = 510;     // 256 literals and match lengths 3..256
constexpr unsigned kPositionSymbols = 14;  // bit lengths 0..13 of a distance
constexpr unsigned kExtraSymbols = 19;     // the code-length table's alphabet
constexpr unsigned kMatchBias = 253;       // a match of length L is symbol L + 253
constexpr uint32_t kScratchSize = 4096;    // what a caller is asked for; the tables live here

class BitReader {
 public:
  BitReader(const uint8_t *Data, size_t Size) : Data_(Data), Size_(Size) {}
  // Bits past the end read as 0; Overrun tells whether more were taken than the input holds.
  uint32_t Bits(unsigned Count) {
    uint32_t Value = 0;
    for (unsigned Index = 0; Index < Count; Index++) {
      size_t Byte = Position_ >> 3;
      // Bits come from the top of each byte down: Bits(3) on 0xA0 gives binary 101, which is 5.
      uint32_t Bit = Byte < Size_ ? (Data_[Byte] >> (7 - (Position_ & 7))) & 1 : 0;
      Value = Value << 1 | Bit;
      // The position also advances past the end; Overrun depends on that.
      Position_++;
    }
    return Value;
  }
  // Taking exactly the last bit is no overrun: with 2 bytes, position 16 passes and 17 does not.
  bool Overrun() const { return Position_ > Size_ * 8; }

 private:
  const uint8_t *Data_;
  size_t Size_;
  size_t Position_ = 0;
};

// A canonical Huffman code: codes of one length are consecutive, in symbol order.
class HuffmanTable {
 public:
  // A table that always yields Symbol and reads no bits.
  bool SetSingle(unsigned Symbol, unsigned Symbols) {
    // The symbol comes from the input, whose field can hold more than the alphabet: 9 bits reach
    // 511, but there are only 510 character symbols.
    if (Symbol >= Symbols) {
      return false;
    }
    Single_ = true;
    SingleSymbol_ = Symbol;
    return true;
  }
  // FALSE for lengths that over-subscribe the code space.
  bool Build(const uint8_t *Lengths, unsigned Symbols) {
    // Tables are reused from block to block, so an earlier single-symbol state must be cleared.
    Single_ = false;
    Counts_.fill(0);
    for (unsigned Symbol = 0; Symbol < Symbols; Symbol++) {
      if (Lengths[Symbol] > kMaxCodeLength) {
        return false;
      }
      Counts_[Lengths[Symbol]]++;
    }
    // Length 0 marks a symbol without a code, which must take no part in the counts.
    Counts_[0] = 0;
    // Room is the number of codes still free at a length, doubled with each further bit. Lengths
    // 1, 2, 2 leave 1 and then 0; three codes of length 1 exceed the 2 available. Leftover room is
    // accepted, and Decode fails on the codes nobody has.
    uint32_t Room = 1;
    for (unsigned Length = 1; Length <= kMaxCodeLength; Length++) {
      Room = Room * 2;
      if (Counts_[Length] > Room) {
        return false;
      }
      Room -= Counts_[Length];
    }
    // Offsets[L] is where the symbols of length L start in Sorted_. For lengths {2, 1, 0, 2} the
    // starts are 0 for length 1 and 1 for length 2, and Sorted_ becomes {1, 0, 3}.
    std::array<uint16_t, kMaxCodeLength + 2> Offsets{};
    for (unsigned Length = 1; Length <= kMaxCodeLength; Length++) {
      Offsets[Length + 1] = uint16_t(Offsets[Length] + Counts_[Length]);
    }
    Sorted_.assign(Offsets[kMaxCodeLength + 1], 0);
    for (unsigned Symbol = 0; Symbol < Symbols; Symbol++) {
      if (Lengths[Symbol] != 0) {
        Sorted_[Offsets[Lengths[Symbol]]++] = uint16_t(Symbol);
      }
    }
    return true;
  }
  // FALSE for a bit sequence that no symbol has.
  bool Decode(BitReader &Reader, unsigned *Symbol) const {
    if (Single_) {
      *Symbol = SingleSymbol_;
      return true;
    }
    uint32_t Code = 0;
    // First is the lowest code of the current length and Index its place in Sorted_. With Sorted_
    // {1, 0, 3} from lengths {2, 1, 0, 2}, the bits 11 miss at length 1, then First is 2, Code is
    // 3 and Index is 1, giving Sorted_[2], symbol 3.
    uint32_t First = 0;
    uint32_t Index = 0;
    for (unsigned Length = 1; Length <= kMaxCodeLength; Length++) {
      Code |= Reader.Bits(1);
      uint32_t Count = Counts_[Length];
      // Code never falls below First, because a miss means it was at least First + Count, so the
      // unsigned difference cannot wrap.
      if (Code - First < Count) {
        *Symbol = Sorted_[Index + Code - First];
        return true;
      }
      Index += Count;
      First = (First + Count) << 1;
      Code <<= 1;
    }
    return false;
  }

 private:
  bool Single_ = false;
  unsigned SingleSymbol_ = 0;
  std::array<uint16_t, kMaxCodeLength + 1> Counts_{};
  std::vector<uint16_t> Sorted_;
};

// The extra and position tables: a count, then 3-bit lengths with a unary extension past 6,
// and after the length at SpecialIndex - 1 a 2-bit run of zero lengths.
bool ReadShortLengths(BitReader &Reader, unsigned Symbols, unsigned CountBits, int SpecialIndex,
                      HuffmanTable *Table) {
  unsigned Count = Reader.Bits(CountBits);
  if (Count == 0) {
    // A count of 0 means one symbol stands for the whole table; its number follows in a field of
    // the same width.
    return Table->SetSingle(Reader.Bits(CountBits), Symbols);
  }
  // This also keeps the writes within Lengths, as both alphabets fit kExtraSymbols.
  if (Count > Symbols) {
    return false;
  }
  std::array<uint8_t, kExtraSymbols> Lengths{};
  for (unsigned Index = 0; Index < Count;) {
    unsigned Length = Reader.Bits(3);
    // Values 0 to 6 stand as they are. After 7 each 1 bit adds one and a 0 bit ends it, so 111 110
    // means 9.
    if (Length == 7) {
      while (Reader.Bits(1) == 1) {
        if (++Length > kMaxCodeLength || Reader.Overrun()) {
          return false;
        }
      }
    }
    Lengths[Index++] = uint8_t(Length);
    if (SpecialIndex >= 0 && Index == unsigned(SpecialIndex)) {
      unsigned Zeros = Reader.Bits(2);
      // The run may not pass the announced count. After the third length of the extra table, a run
      // of 2 makes index 5 the next to be read.
      if (Index + Zeros > Count) {
        return false;
      }
      Index += Zeros;
    }
  }
  return Table->Build(Lengths.data(), Symbols);
}

bool ReadCharLengths(BitReader &Reader, const HuffmanTable &Extra, HuffmanTable *Table) {
  unsigned Count = Reader.Bits(9);
  if (Count == 0) {
    return Table->SetSingle(Reader.Bits(9), kCharSymbols);
  }
  if (Count > kCharSymbols) {
    return false;
  }
  std::array<uint8_t, kCharSymbols> Lengths{};
  for (unsigned Index = 0; Index < Count;) {
    unsigned Symbol = 0;
    if (!Extra.Decode(Reader, &Symbol)) {
      return false;
    }
    if (Symbol > 2) {
      // Symbols 3 to 18 stand for lengths 1 to 16.
      Lengths[Index++] = uint8_t(Symbol - 2);
      continue;
    }
    // Symbol 0 is a single zero, 1 a run of 3 to 18, and 2 a run of 20 to 531, which the next test
    // limits to Count.
    unsigned Zeros = Symbol == 0 ? 1 : Symbol == 1 ? Reader.Bits(4) + 3 : Reader.Bits(9) + 20;
    if (Index + Zeros > Count) {
      return false;
    }
    Index += Zeros;  // the lengths are already 0
  }
  return Table->Build(Lengths.data(), kCharSymbols);
}

}  // namespace

EFI_STATUS DecodeUefiCompressed(const uint8_t *Source, size_t SourceSize, uint8_t *Destination,
                                size_t DestinationSize) {
  BitReader Reader(Source, SourceSize);
  HuffmanTable Extra, Chars, Positions;
  size_t Out = 0;
  // An expected size of 0 succeeds without reading any input.
  while (Out < DestinationSize) {
    unsigned Items = Reader.Bits(16);
    if (Reader.Overrun() || Items == 0 || !ReadShortLengths(Reader, kExtraSymbols, 5, 3, &Extra) ||
        !ReadCharLengths(Reader, Extra, &Chars) ||
        !ReadShortLengths(Reader, kPositionSymbols, 4, -1, &Positions)) {
      return EFI_INVALID_PARAMETER;
    }
    for (; Items > 0 && Out < DestinationSize; Items--) {
      unsigned Symbol = 0;
      // Zeros read past the end can still form a valid code, so a decoded symbol alone does not
      // prove that the input held it.
      if (!Chars.Decode(Reader, &Symbol) || Reader.Overrun()) {
        return EFI_INVALID_PARAMETER;
      }
      if (Symbol < 256) {
        Destination[Out++] = uint8_t(Symbol);
        continue;
      }
      // Symbol 256 gives length 3 and symbol 509 gives 256.
      size_t Length = Symbol - kMatchBias;
      unsigned Bits = 0;
      if (!Positions.Decode(Reader, &Bits)) {
        return EFI_INVALID_PARAMETER;
      }
      // Bits is the bit length of the distance; its top 1 is implied and only the rest is read.
      // For 4, three more bits give 8 to 15.
      size_t Distance = Bits <= 1 ? Bits : (size_t(1) << (Bits - 1)) | Reader.Bits(Bits - 1);
      // The stored distance is one less than the step back, so 0 means the previous byte. The
      // match must start within the output written so far and fit in what is left.
      if (Distance + 1 > Out || Length > DestinationSize - Out || Reader.Overrun()) {
        return EFI_INVALID_PARAMETER;
      }
      // Byte by byte: a match may overlap what it writes.
      for (size_t From = Out - Distance - 1; Length > 0; Length--) {
        Destination[Out++] = Destination[From++];
      }
    }
  }
  return EFI_SUCCESS;
}

namespace {

[[nodiscard]] EFI_STATUS EFIAPI GetInfo(EFI_DECOMPRESS_PROTOCOL *, VOID *Source, UINT32 SourceSize,
                                        UINT32 *DestinationSize, UINT32 *ScratchSize) {
  if (Source == nullptr || DestinationSize == nullptr || ScratchSize == nullptr ||
      SourceSize < kHeaderSize) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Bytes = static_cast<const uint8_t *>(Source);
  uint32_t Compressed = 0;
  uint32_t Original = 0;
  std::memcpy(&Compressed, Bytes, 4);
  std::memcpy(&Original, Bytes + 4, 4);
  // Added in 64 bits so that a huge stored size cannot wrap. Bytes after the payload are
  // tolerated.
  if (uint64_t(Compressed) + kHeaderSize > SourceSize) {
    return EFI_INVALID_PARAMETER;
  }
  *DestinationSize = Original;
  *ScratchSize = kScratchSize;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI DecompressData(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source,
                                               UINT32 SourceSize, VOID *Destination,
                                               UINT32 DestinationSize, VOID *Scratch,
                                               UINT32 ScratchSize) {
  UINT32 Needed = 0;
  UINT32 Scratched = 0;
  EFI_STATUS Status = GetInfo(This, Source, SourceSize, &Needed, &Scratched);
  // A null destination is accepted only when there is nothing to write.
  if (EFI_ERROR(Status) || Scratch == nullptr || ScratchSize < Scratched ||
      (Destination == nullptr && Needed != 0) || DestinationSize < Needed) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Bytes = static_cast<const uint8_t *>(Source);
  uint32_t Compressed = 0;
  std::memcpy(&Compressed, Bytes, 4);
  // The decoder gets the size from the header, not the buffer's: it runs until that many bytes are
  // out, and a larger figure would make it look for blocks that do not exist.
  return DecodeUefiCompressed(Bytes + kHeaderSize, Compressed, static_cast<uint8_t *>(Destination),
                              Needed);
}

}  // namespace

Decompress::Decompress(dxe::Platform &Platform)
    : Platform_(Platform), Protocol_{GetInfo, DecompressData} {}

Decompress::~Decompress() {
  // Handle_ stays null if nothing was installed; otherwise the protocol must be withdrawn before
  // Protocol_ is destroyed.
  if (Handle_ != nullptr) {
    (void)Platform_.Handles.UninstallMultipleProtocolInterfaces(
        Handle_, {{&gEfiDecompressProtocolGuid, &Protocol_}});
  }
}

EFI_STATUS Decompress::Install() {
  return Platform_.Handles.InstallMultipleProtocolInterfaces(
      &Handle_, {{&gEfiDecompressProtocolGuid, &Protocol_}});
}

}  // namespace kest::devices
