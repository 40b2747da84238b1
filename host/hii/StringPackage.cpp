// Reading and writing string packages.
#include "host/hii/StringPackage.h"

#include <bit>
#include <cstring>

namespace kest::hii {

namespace {

// Converts between the bytes of a string package and a StringPackage. Parsing checks the header,
// then runs a Reader over the blocks; strings and skips are appended in turn, so the order of the
// blocks alone decides the ids. Encoding measures the package with EncodedSize and has a Writer
// fill a buffer of that size, so the two must agree to the byte on every block. The original
// blocks are not kept: SCSU, duplicate and multi-string blocks are written back as single UCS-2
// strings.
constexpr size_t kHeaderFixed = offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);
// Ids are 16 bits wide and 0 names no string, which leaves 65535 usable ones.
constexpr size_t kMaxStringId = 0xFFFF;

// A cursor over the package's bytes that never reads past the end.
class Reader {
 public:
  Reader(const UINT8 *Bytes, size_t Size, size_t Offset)
      : Bytes_(Bytes), Size_(Size), Offset_(Offset) {}
  size_t Offset() const { return Offset_; }
  bool Byte(UINT8 *Out) {
    if (Offset_ >= Size_) return false;
    *Out = Bytes_[Offset_++];
    return true;
  }
  bool Word(UINT16 *Out) {
    // The first test keeps the unsigned subtraction from wrapping.
    if (Offset_ > Size_ || Size_ - Offset_ < 2) return false;
    *Out = static_cast<UINT16>(Bytes_[Offset_] | (Bytes_[Offset_ + 1] << 8));
    Offset_ += 2;
    return true;
  }
  bool Dword(UINT32 *Out) {
    UINT16 Low = 0;
    UINT16 High = 0;
    if (!Word(&Low) || !Word(&High)) return false;
    *Out = Low | (static_cast<UINT32>(High) << 16);
    return true;
  }
  bool Skip(size_t Count) {
    if (Offset_ > Size_ || Size_ - Offset_ < Count) return false;
    Offset_ += Count;
    return true;
  }
  // UCS-2 text up to and without its NUL, which must be there: measured, then taken whole.
  bool Ucs2(std::u16string *Out) {
    // For 41 00 42 00 00 00, End stops 4 bytes on, Out gets 2 characters and the cursor moves 6
    // bytes, past the NUL.
    size_t End = Offset_;
    while (End <= Size_ && Size_ - End >= 2 && (Bytes_[End] | Bytes_[End + 1]) != 0) End += 2;
    if (End > Size_ || Size_ - End < 2) return false;
    Out->resize((End - Offset_) / 2);
    static_assert(std::endian::native == std::endian::little, "packages are little-endian");
    // The text may start at an odd address, so it is copied rather than read through a CHAR16
    // pointer.
    std::memcpy(Out->data(), Bytes_ + Offset_, End - Offset_);
    Offset_ = End + 2;
    return true;
  }
  // SCSU text in its single-byte mode: bytes below 0x80 are ASCII, the rest the initial window
  // at U+0080. Tag bytes that switch windows or modes are refused.
  bool Scsu(std::u16string *Out) {
    Out->clear();
    for (;;) {
      UINT8 Next = 0;
      if (!Byte(&Next)) return false;
      if (Next == 0) return true;
      if (Next < 0x20 && Next != 0x09 && Next != 0x0A && Next != 0x0D) return false;
      // The window starts at U+0080, so byte and character have the same value: 0xE9 is U+00E9.
      Out->push_back(static_cast<CHAR16>(Next));
    }
  }

 private:
  const UINT8 *Bytes_;
  size_t Size_;
  size_t Offset_;
};

// The new string's id is the table's size after the append. Fails once all ids are used.
bool AddString(StringPackage *Package, StringEntry Entry) {
  if (Package->Strings.size() >= kMaxStringId) return false;
  Package->Strings.emplace_back(std::move(Entry));
  return true;
}

// Adds Count empty entries, so that the next string gets an id that much higher. A Count of 0
// changes nothing.
bool SkipIds(StringPackage *Package, size_t Count) {
  if (Package->Strings.size() + Count > kMaxStringId) return false;
  Package->Strings.resize(Package->Strings.size() + Count);
  return true;
}

// Writes into bytes sized beforehand: the package is measured once, then filled.
class Writer {
 public:
  // Nothing here checks for the end of the buffer; EncodedSize has to have counted every byte
  // written.
  explicit Writer(UINT8 *Out) : Out_(Out) {}
  void Byte(UINT8 Value) { Out_[Offset_++] = Value; }
  // Low byte first: 0x1234 is written as 34 12.
  void Word(UINT16 Value) {
    Byte(static_cast<UINT8>(Value));
    Byte(static_cast<UINT8>(Value >> 8));
  }
  void Dword(UINT32 Value) {
    Word(static_cast<UINT16>(Value));
    Word(static_cast<UINT16>(Value >> 16));
  }
  void Text(const std::u16string &Text) {
    for (CHAR16 Char : Text) Word(Char);
    Word(0);
  }

 private:
  UINT8 *Out_;
  size_t Offset_ = 0;
};

// The run of missing ids from Index, at most what one skip block holds.
size_t SkipRun(const StringPackage &Package, size_t Index) {
  // Comes to at least 1 when the entry at Index is missing. Both callers test that first, so their
  // loops move on.
  size_t Run = 0;
  while (Index + Run < Package.Strings.size() && !Package.Strings[Index + Run] && Run < 0xFFFF)
    Run++;
  return Run;
}

size_t EncodedSize(const StringPackage &Package) {
  // The 1 is the NUL after the languages.
  size_t Size = kHeaderFixed + Package.Languages.size() + 1;
  for (const StringFont &Font : Package.Fonts) {
    Size += offsetof(EFI_HII_SIBT_FONT_BLOCK, FontName) + 2 * (Font.FontName.size() + 1);
  }
  for (size_t Index = 0; Index < Package.Strings.size();) {
    const auto &Entry = Package.Strings[Index];
    if (!Entry) {
      size_t Run = SkipRun(Package, Index);
      // A type byte and a count of one or two bytes: a run of 255 takes 2 bytes, one of 256 takes
      // 3.
      Size += Run <= 0xFF ? 2 : 3;
      Index += Run;
      continue;
    }
    // Type byte, font id if there is one, then the text with its NUL: "Hi" without a font takes 1
    // + 2 * 3 = 7 bytes.
    Size += (Entry->FontId ? 2 : 1) + 2 * (Entry->Text.size() + 1);
    Index++;
  }
  return Size + 1;
}

}  // namespace

const StringEntry *StringPackage::Find(EFI_STRING_ID Id) const {
  // Id 0 is refused before Id - 1 is used as an index. The pointer returned is into Strings and
  // may dangle once the table grows.
  if (Id == 0 || Id > Strings.size() || !Strings[Id - 1]) return nullptr;
  return &*Strings[Id - 1];
}

const StringFont *StringPackage::FindFont(UINT8 FontId) const {
  // When two font blocks share an id, the first one is found.
  for (const StringFont &Font : Fonts) {
    if (Font.FontId == FontId) return &Font;
  }
  return nullptr;
}

std::optional<StringPackage> ParseStringPackage(const UINT8 *Bytes, size_t Size) {
  // Makes sure that the fixed fields can be copied below without reading past Size.
  if (Size < kHeaderFixed + 1) return std::nullopt;
  EFI_HII_PACKAGE_HEADER Header;
  std::memcpy(&Header, Bytes, sizeof(Header));
  UINT32 HdrSize = 0;
  UINT32 StringInfoOffset = 0;
  std::memcpy(&HdrSize, Bytes + offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize), sizeof(HdrSize));
  std::memcpy(&StringInfoOffset, Bytes + offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset),
              sizeof(StringInfoOffset));
  // HdrSize must leave at least one byte for the language, so LanguageRoom below cannot wrap. A
  // StringInfoOffset equal to Size passes here, but then the first block read fails.
  if (Header.Type != EFI_HII_PACKAGE_STRINGS || Header.Length != Size || HdrSize <= kHeaderFixed ||
      HdrSize > Size || StringInfoOffset < HdrSize || StringInfoOffset > Size) {
    return std::nullopt;
  }
  StringPackage Package;
  std::memcpy(Package.LanguageWindow.data(),
              Bytes + offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow),
              sizeof(CHAR16) * Package.LanguageWindow.size());
  std::memcpy(&Package.LanguageName, Bytes + offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName),
              sizeof(Package.LanguageName));
  // The language is ASCII up to its NUL, inside the header.
  const char *Language = reinterpret_cast<const char *>(Bytes + kHeaderFixed);
  size_t LanguageRoom = HdrSize - kHeaderFixed;
  size_t LanguageLength = strnlen(Language, LanguageRoom);
  // strnlen gives back the full room when it finds no NUL. An empty language is refused too.
  if (LanguageLength == 0 || LanguageLength == LanguageRoom) return std::nullopt;
  Package.Languages.assign(Language, LanguageLength);
  for (char Char : Package.Languages) {
    if (static_cast<unsigned char>(Char) < 0x20 || static_cast<unsigned char>(Char) >= 0x7F)
      return std::nullopt;
  }

  Reader In(Bytes, Size, StringInfoOffset);
  for (;;) {
    UINT8 Type = 0;
    if (!In.Byte(&Type)) return std::nullopt;
    // Made anew for each block, so no text or font carries over from the one before.
    StringEntry Entry;
    UINT8 Font = 0;
    UINT16 Count = 0;
    switch (Type) {
      case EFI_HII_SIBT_END:
        return Package;
      case EFI_HII_SIBT_STRING_UCS2:
      case EFI_HII_SIBT_STRING_SCSU:
        if (!(Type == EFI_HII_SIBT_STRING_UCS2 ? In.Ucs2(&Entry.Text) : In.Scsu(&Entry.Text)) ||
            !AddString(&Package, std::move(Entry))) {
          return std::nullopt;
        }
        break;
      case EFI_HII_SIBT_STRING_UCS2_FONT:
      case EFI_HII_SIBT_STRING_SCSU_FONT:
        // The font block must come before any string that names it.
        if (!In.Byte(&Font) || !Package.FindFont(Font)) return std::nullopt;
        Entry.FontId = Font;
        if (!(Type == EFI_HII_SIBT_STRING_UCS2_FONT ? In.Ucs2(&Entry.Text)
                                                    : In.Scsu(&Entry.Text)) ||
            !AddString(&Package, std::move(Entry))) {
          return std::nullopt;
        }
        break;
      case EFI_HII_SIBT_STRINGS_UCS2:
      case EFI_HII_SIBT_STRINGS_SCSU:
      case EFI_HII_SIBT_STRINGS_UCS2_FONT:
      case EFI_HII_SIBT_STRINGS_SCSU_FONT: {
        bool HasFont =
            Type == EFI_HII_SIBT_STRINGS_UCS2_FONT || Type == EFI_HII_SIBT_STRINGS_SCSU_FONT;
        bool Ucs2 = Type == EFI_HII_SIBT_STRINGS_UCS2 || Type == EFI_HII_SIBT_STRINGS_UCS2_FONT;
        if (HasFont) {
          if (!In.Byte(&Font) || !Package.FindFont(Font)) return std::nullopt;
          Entry.FontId = Font;
        }
        if (!In.Word(&Count)) return std::nullopt;
        // Each string is stored as a copy of Entry, so FontId stays set for the whole run while
        // Text is replaced. A Count of 0 adds nothing.
        for (UINT16 Index = 0; Index < Count; Index++) {
          if (!(Ucs2 ? In.Ucs2(&Entry.Text) : In.Scsu(&Entry.Text)) ||
              !AddString(&Package, Entry)) {
            return std::nullopt;
          }
        }
        break;
      }
      case EFI_HII_SIBT_DUPLICATE: {
        UINT16 Id = 0;
        if (!In.Word(&Id)) return std::nullopt;
        const StringEntry *Earlier = Package.Find(Id);
        // An id that is skipped or not yet assigned has nothing to copy and fails the package.
        // AddString takes its entry by value, so the copy exists before the table can reallocate
        // and leave Earlier dangling.
        if (Earlier == nullptr || !AddString(&Package, *Earlier)) return std::nullopt;
        break;
      }
      case EFI_HII_SIBT_SKIP1:
        // Font only serves as the 8-bit count here.
        if (!In.Byte(&Font) || !SkipIds(&Package, Font)) return std::nullopt;
        break;
      case EFI_HII_SIBT_SKIP2:
        if (!In.Word(&Count) || !SkipIds(&Package, Count)) return std::nullopt;
        break;
      case EFI_HII_SIBT_EXT1:
      case EFI_HII_SIBT_EXT2:
      case EFI_HII_SIBT_EXT4: {
        // An extension block's length counts from its type byte, which has already been read,
        // hence the 1.
        size_t Start = In.Offset() - 1;
        UINT8 Kind = 0;
        UINT32 Length = 0;
        if (!In.Byte(&Kind)) return std::nullopt;
        if (Type == EFI_HII_SIBT_EXT1) {
          UINT8 Short = 0;
          if (!In.Byte(&Short)) return std::nullopt;
          Length = Short;
        } else if (Type == EFI_HII_SIBT_EXT2) {
          UINT16 Medium = 0;
          if (!In.Word(&Medium)) return std::nullopt;
          Length = Medium;
        } else if (!In.Dword(&Length)) {
          return std::nullopt;
        }
        size_t Consumed = In.Offset() - Start;
        // Consumed is 3, 4 or 6 bytes for EXT1, EXT2 and EXT4. A smaller Length would put End
        // inside the block's own header, or at its start, and the loop could read the same block
        // again for ever. An EXT2 block of length 10 needs 6 more bytes in the package.
        if (Length < Consumed || Length - Consumed > Size - In.Offset()) return std::nullopt;
        size_t End = Start + Length;
        if (Type == EFI_HII_SIBT_EXT2 && Kind == EFI_HII_SIBT_FONT) {
          // A font block: its fields and name must end exactly where its length says.
          Reader Fields(Bytes, End, In.Offset());
          StringFont NewFont;
          if (!Fields.Byte(&NewFont.FontId) || !Fields.Word(&NewFont.FontSize) ||
              !Fields.Dword(&NewFont.FontStyle) || !Fields.Ucs2(&NewFont.FontName) ||
              Fields.Offset() != End) {
            return std::nullopt;
          }
          Package.Fonts.push_back(NewFont);
        }
        // Other extension blocks are stepped over by their length and add no ids; they are not
        // kept, so encoding drops them.
        In = Reader(Bytes, Size, End);
        break;
      }
      default:
        return std::nullopt;
    }
  }
}

std::vector<UINT8> EncodeStringPackage(const StringPackage &Package) {
  std::vector<UINT8> Out(EncodedSize(Package), 0);
  EFI_HII_PACKAGE_HEADER Header;
  Header.Length = static_cast<UINT32>(Out.size());
  Header.Type = EFI_HII_PACKAGE_STRINGS;
  std::memcpy(Out.data(), &Header, sizeof(Header));
  auto HdrSize = static_cast<UINT32>(kHeaderFixed + Package.Languages.size() + 1);
  std::memcpy(Out.data() + offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize), &HdrSize,
              sizeof(HdrSize));
  // The blocks start right after the header, so the offset to them equals the header's size.
  std::memcpy(Out.data() + offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset), &HdrSize,
              sizeof(HdrSize));
  std::memcpy(Out.data() + offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow),
              Package.LanguageWindow.data(), sizeof(CHAR16) * Package.LanguageWindow.size());
  std::memcpy(Out.data() + offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName),
              &Package.LanguageName, sizeof(Package.LanguageName));
  // The NUL after the languages is already there, from the zeros that Out was filled with.
  std::memcpy(Out.data() + kHeaderFixed, Package.Languages.data(), Package.Languages.size());
  Writer To(Out.data() + HdrSize);
  // Fonts go before the strings because ParseStringPackage refuses a string whose font it has not
  // seen yet.
  for (const StringFont &Font : Package.Fonts) {
    To.Byte(EFI_HII_SIBT_EXT2);
    To.Byte(EFI_HII_SIBT_FONT);
    // The length covers the whole block from its type byte: 11 bytes of fields, then the name with
    // its NUL, so a 2-character name gives 11 + 6 = 17.
    To.Word(static_cast<UINT16>(offsetof(EFI_HII_SIBT_FONT_BLOCK, FontName) +
                                2 * (Font.FontName.size() + 1)));
    To.Byte(Font.FontId);
    To.Word(Font.FontSize);
    To.Dword(Font.FontStyle);
    To.Text(Font.FontName);
  }
  for (size_t Index = 0; Index < Package.Strings.size();) {
    const auto &Entry = Package.Strings[Index];
    if (!Entry) {
      // Has to split runs just as EncodedSize does. Missing ids at the end of the table are
      // written too, so its size survives a round trip.
      size_t Run = SkipRun(Package, Index);
      if (Run <= 0xFF) {
        To.Byte(EFI_HII_SIBT_SKIP1);
        To.Byte(static_cast<UINT8>(Run));
      } else {
        To.Byte(EFI_HII_SIBT_SKIP2);
        To.Word(static_cast<UINT16>(Run));
      }
      Index += Run;
      continue;
    }
    if (Entry->FontId) {
      To.Byte(EFI_HII_SIBT_STRING_UCS2_FONT);
      To.Byte(*Entry->FontId);
    } else {
      To.Byte(EFI_HII_SIBT_STRING_UCS2);
    }
    To.Text(Entry->Text);
    Index++;
  }
  To.Byte(EFI_HII_SIBT_END);
  return Out;
}

}  // namespace kest::hii
