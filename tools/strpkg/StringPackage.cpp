// The string package encoder and its decoder.
#include "tools/strpkg/StringPackage.h"

#include <cstring>

#include "Uefi/HiiPackages.h"

namespace kest::strpkg {
namespace {

// Turns a string table into the bytes of an HII package array and back. Encoding builds each
// language's package on its own, patches its lengths in once they are known, and appends it behind
// the array's length. Decoding nests its bounds: one Reader walks the packages within the array,
// and further Readers cover the header and the blocks of the package at hand, so a length that
// does not fit throws InputError. Both directions keep string ids implicit, as a counter from 1
// that strings and skips advance.
constexpr size_t PACKAGE_ARRAY_LENGTH_SIZE = 4;
constexpr size_t PACKAGE_LENGTH_LIMIT = 0xFFFFFF;
constexpr size_t LANGUAGE_OFFSET = offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);

void Put16(std::vector<uint8_t> &Out, uint16_t Value) {
  Out.push_back((uint8_t)Value);
  Out.push_back((uint8_t)(Value >> 8));
}

// Overwrites four existing bytes, low byte first; Out must already reach At + 4, so callers
// reserve the space beforehand.
void Put32At(std::vector<uint8_t> &Out, size_t At, uint32_t Value) {
  for (int Index = 0; Index < 4; Index++) {
    Out[At + Index] = (uint8_t)(Value >> (8 * Index));
  }
}

// Count 0 writes nothing. Up to 255 takes the two-byte form, above that the three-byte one: a gap
// of 300 becomes SKIP2 with the bytes 2C 01.
void PutSkip(std::vector<uint8_t> &Out, unsigned Count) {
  while (Count > 0) {
    if (Count <= 0xFF) {
      Out.push_back(EFI_HII_SIBT_SKIP1);
      Out.push_back((uint8_t)Count);
      return;
    }
    unsigned Step = Count > 0xFFFF ? 0xFFFF : Count;
    Out.push_back(EFI_HII_SIBT_SKIP2);
    Put16(Out, (uint16_t)Step);
    Count -= Step;
  }
}

std::vector<uint8_t> EncodePackage(const std::string &Language,
                                   const std::map<uint16_t, std::u16string> &Strings) {
  std::vector<uint8_t> Out(LANGUAGE_OFFSET, 0);
  Out.insert(Out.end(), Language.begin(), Language.end());
  Out.push_back(0);
  // The blocks follow directly after the language's NUL, so one value serves as header size and
  // string offset. For "en-US" it is LANGUAGE_OFFSET + 6.
  uint32_t HdrSize = (uint32_t)Out.size();
  Put32At(Out, offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize), HdrSize);
  Put32At(Out, offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset), HdrSize);
  unsigned Next = 1;
  for (const auto &[Id, Text] : Strings) {
    // Only the gaps between ids are written: for ids 1, 2 and 5, Next is 3 before the last string
    // and a skip of 2 goes out. The map yields ids in ascending order, so the unsigned difference
    // holds as long as no id is 0.
    PutSkip(Out, Id - Next);
    Out.push_back(EFI_HII_SIBT_STRING_UCS2);
    for (char16_t C : Text) {
      Put16(Out, (uint16_t)C);
    }
    Put16(Out, 0);
    Next = Id + 1u;
  }
  Out.push_back(EFI_HII_SIBT_END);
  // Length and type share one 32-bit word, so a longer package would spill into the type byte at
  // the top.
  if (Out.size() > PACKAGE_LENGTH_LIMIT) {
    throw InputError("the " + Language + " string package is larger than 16 MiB");
  }
  Put32At(Out, 0, (uint32_t)Out.size() | ((uint32_t)EFI_HII_PACKAGE_STRINGS << 24));
  return Out;
}

// Bounds-checked reads over the decoder's input.
class Reader {
 public:
  // Begin must not exceed End, nor End the size of Bytes; neither is checked here. Bytes is held
  // by reference and has to outlive the Reader.
  Reader(const std::vector<uint8_t> &Bytes, size_t Begin, size_t End)
      : Bytes_(Bytes), At_(Begin), End_(End) {}
  size_t At() const { return At_; }
  bool AtEnd() const { return At_ >= End_; }
  void Need(size_t Count, const char *What) const {
    // At_ stays at or below End_, so this subtraction cannot wrap, whereas adding a huge Count to
    // At_ could.
    if (End_ - At_ < Count) {
      throw InputError(std::string("string package: ") + What + " runs past the package");
    }
  }
  uint8_t U8(const char *What) {
    Need(1, What);
    return Bytes_[At_++];
  }
  uint16_t U16(const char *What) {
    Need(2, What);
    uint16_t Value = (uint16_t)(Bytes_[At_] | (Bytes_[At_ + 1] << 8));
    At_ += 2;
    return Value;
  }
  uint32_t U32(const char *What) {
    Need(4, What);
    uint32_t Value = 0;
    for (int Index = 3; Index >= 0; Index--) {
      Value = (Value << 8) | Bytes_[At_ + Index];
    }
    At_ += 4;
    return Value;
  }
  void Skip(size_t Count, const char *What) {
    Need(Count, What);
    At_ += Count;
  }
  std::u16string Ucs2(const char *What) {
    std::u16string Text;
    for (uint16_t C; (C = U16(What)) != 0;) {
      Text += (char16_t)C;
    }
    return Text;
  }

 private:
  const std::vector<uint8_t> &Bytes_;
  size_t At_;
  size_t End_;
};

void DecodeBlocks(Reader &Blocks, std::map<uint16_t, std::u16string> &Strings) {
  unsigned Id = 1;
  // Id is wider than the map's key so that 65536 is caught here instead of being stored as 0. A
  // skip to 65536 passes; storing a string there fails.
  auto Add = [&](std::u16string Text) {
    if (Id > 0xFFFF) {
      throw InputError("string package: more than 65535 strings");
    }
    Strings[(uint16_t)Id++] = std::move(Text);
  };
  while (true) {
    uint8_t Type = Blocks.U8("a block type");
    switch (Type) {
      case EFI_HII_SIBT_END:
        return;
      case EFI_HII_SIBT_STRING_UCS2_FONT:
        Blocks.Skip(1, "a font identifier");
        [[fallthrough]];
      case EFI_HII_SIBT_STRING_UCS2:
        Add(Blocks.Ucs2("a string"));
        break;
      case EFI_HII_SIBT_STRINGS_UCS2_FONT:
        Blocks.Skip(1, "a font identifier");
        [[fallthrough]];
      case EFI_HII_SIBT_STRINGS_UCS2: {
        for (uint16_t Count = Blocks.U16("a string count"); Count > 0; Count--) {
          Add(Blocks.Ucs2("a string"));
        }
        break;
      }
      case EFI_HII_SIBT_DUPLICATE: {
        uint16_t Earlier = Blocks.U16("a duplicate's id");
        auto Found = Strings.find(Earlier);
        if (Found == Strings.end()) {
          throw InputError("string package: duplicate of a string that has no text");
        }
        Add(Found->second);
        break;
      }
      case EFI_HII_SIBT_SKIP1:
        Id += Blocks.U8("a skip count");
        break;
      case EFI_HII_SIBT_SKIP2:
        Id += Blocks.U16("a skip count");
        break;
      case EFI_HII_SIBT_EXT1:
      case EFI_HII_SIBT_EXT2:
      case EFI_HII_SIBT_EXT4: {
        // The block length counts from the type byte, already read, hence the step back. An EXT2
        // header takes 4 bytes, so a length of 10 leaves 6 to skip; a length under 4 would make
        // the subtraction wrap.
        size_t Start = Blocks.At() - 1;
        Blocks.U8("an extended block type");
        size_t Length = Type == EFI_HII_SIBT_EXT1   ? Blocks.U8("a block length")
                        : Type == EFI_HII_SIBT_EXT2 ? Blocks.U16("a block length")
                                                    : Blocks.U32("a block length");
        size_t Taken = Blocks.At() - Start;
        if (Length < Taken) {
          throw InputError("string package: an extended block shorter than its header");
        }
        Blocks.Skip(Length - Taken, "an extended block");
        break;
      }
      default:
        throw InputError("string package: block type " + std::to_string(Type) +
                         " is not a UCS-2 block");
    }
  }
}

}  // namespace

std::vector<uint8_t> EncodePackageArray(const StringTable &Table) {
  std::vector<uint8_t> Out(PACKAGE_ARRAY_LENGTH_SIZE, 0);
  for (const std::string &Language : Table.Languages) {
    std::vector<uint8_t> Package = EncodePackage(Language, Table.Strings.at(Language));
    Out.insert(Out.end(), Package.begin(), Package.end());
  }
  // The length counts its own four bytes, so a table without languages encodes to the number 4
  // alone.
  Put32At(Out, 0, (uint32_t)Out.size());
  return Out;
}

StringTable DecodePackageArray(const std::vector<uint8_t> &Bytes) {
  Reader Array(Bytes, 0, Bytes.size());
  uint32_t ArrayLength = Array.U32("the package array's length");
  if (ArrayLength < PACKAGE_ARRAY_LENGTH_SIZE || ArrayLength > Bytes.size()) {
    throw InputError("string package: the array's length does not fit its bytes");
  }
  StringTable Table;
  Reader Packages(Bytes, PACKAGE_ARRAY_LENGTH_SIZE, ArrayLength);
  while (!Packages.AtEnd()) {
    size_t Start = Packages.At();
    uint32_t Header = Packages.U32("a package header");
    size_t Length = Header & 0xFFFFFF;
    if ((Header >> 24) != EFI_HII_PACKAGE_STRINGS) {
      throw InputError("string package: a package that is not a string package");
    }
    if (Length < LANGUAGE_OFFSET + 1 || Length > ArrayLength - Start) {
      throw InputError("string package: a package length that does not fit");
    }
    Reader Package(Bytes, Start, Start + Length);
    Package.Skip(4, "the header");
    uint32_t HdrSize = Package.U32("the header size");
    uint32_t StringInfoOffset = Package.U32("the string offset");
    // These bounds keep the language scan below inside the package and leave it at least one byte.
    if (HdrSize <= LANGUAGE_OFFSET || HdrSize > Length || StringInfoOffset < HdrSize ||
        StringInfoOffset > Length) {
      throw InputError("string package: header sizes that do not fit");
    }
    const char *Language = (const char *)&Bytes[Start + LANGUAGE_OFFSET];
    size_t LanguageLength = strnlen(Language, HdrSize - LANGUAGE_OFFSET);
    if (LanguageLength == HdrSize - LANGUAGE_OFFSET) {
      throw InputError("string package: the language has no NUL in the header");
    }
    std::string Name(Language, LanguageLength);
    if (Table.Strings.count(Name) != 0) {
      throw InputError("string package: two packages of " + Name);
    }
    Table.Languages.push_back(Name);
    Reader Blocks(Bytes, Start + StringInfoOffset, Start + Length);
    // Indexing creates the language's entry even when the package holds no strings, so the check
    // for a second package sees it and Languages and Strings stay in step.
    DecodeBlocks(Blocks, Table.Strings[Name]);
    // The package's length decides where the next one starts, wherever the end block stood; its
    // first 4 bytes were read above.
    Packages.Skip(Length - 4, "a package");
  }
  return Table;
}

}  // namespace kest::strpkg
