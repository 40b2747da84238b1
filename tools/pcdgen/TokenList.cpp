// Reading the token list of the configuration databases.
#include "tools/pcdgen/TokenList.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "tools/fvbuild/Guid.h"

namespace kest::pcdgen {
namespace {

// Reasons carry no position: ReadTokenList catches them and puts the source name and line number
// in front.
[[noreturn]] void Fail(const std::string &Reason) { throw std::runtime_error(Reason); }

// Splits a line into words; quoted text and {...} stay one word with what surrounds them.
std::vector<std::string> Words(const std::string &Line) {
  std::vector<std::string> Out;
  std::string Word;
  // Quote holds the closing character being waited for, or 0 outside quoted text. While it is set,
  // blanks, '#' and further opening characters are plain text, so hii=V,L"My Var",4 stays one
  // word.
  char Quote = 0;
  for (char C : Line) {
    if (Quote != 0) {
      Word += C;
      if (C == Quote) {
        Quote = 0;
      }
      continue;
    }
    if (C == '#') {
      break;
    }
    if (C == '"') {
      Quote = '"';
    } else if (C == '{') {
      Quote = '}';
    }
    // Carriage return counts as a blank, so lists with CRLF line ends read the same.
    if (C == ' ' || C == '\t' || C == '\r') {
      if (!Word.empty()) {
        Out.push_back(Word);
      }
      Word.clear();
    } else {
      Word += C;
    }
  }
  if (Quote != 0) {
    Fail("unterminated quote or brace");
  }
  if (!Word.empty()) {
    Out.push_back(Word);
  }
  return Out;
}

// Base 0 lets the prefix choose the radix: 0x10 is 16, 10 is ten and 010 is octal 8. Empty text
// makes stoull throw and is refused like any other non-number.
uint64_t Number(const std::string &Text) {
  size_t Used = 0;
  uint64_t Value = 0;
  try {
    Value = std::stoull(Text, &Used, 0);
  } catch (const std::exception &) {
    Fail("not a number: " + Text);
  }
  // stoull stops at the first foreign character and wraps negative input: 12x would read as 12,
  // and -1 as the largest 64-bit value.
  if (Used != Text.size() || Text[0] == '-') {
    Fail("not a number: " + Text);
  }
  return Value;
}

// A number the image keeps in 32 bits: a larger one would be cut.
uint32_t Number32(const std::string &Text, const std::string &What) {
  uint64_t Value = Number(Text);
  if (Value > 0xFFFFFFFF) {
    Fail(What + " has 32 bits: " + Text);
  }
  return uint32_t(Value);
}

Datum ParseType(const std::string &Text) {
  static const std::map<std::string, Datum> Types = {{"bool", Datum::Bool}, {"u8", Datum::U8},
                                                     {"u16", Datum::U16},   {"u32", Datum::U32},
                                                     {"u64", Datum::U64},   {"ptr", Datum::Ptr}};
  auto Found = Types.find(Text);
  if (Found == Types.end()) {
    Fail("unknown type " + Text);
  }
  return Found->second;
}

std::u16string Ucs2(const std::string &Ascii) {
  std::u16string Out;
  // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative and pass
  // the test. Each ASCII character becomes one code unit.
  for (unsigned char C : Ascii) {
    if (C >= 0x80) {
      Fail("only ASCII characters in L\"...\"");
    }
    Out += char16_t(C);
  }
  return Out;
}

// A value of the token's type.
Bytes Value(Datum Type, const std::string &Text) {
  Bytes Out;
  if (Type != Datum::Ptr) {
    uint64_t V = Number(Text);
    uint32_t Size = DatumSize(Type);
    // The Size test comes first because shifting a 64-bit value by 64 is undefined. For u8, 300 >>
    // 8 is 1, so 300 is refused, while 255 >> 8 is 0 and fits.
    if (Size < 8 && (V >> (8 * Size)) != 0) {
      Fail("value too large for its type: " + Text);
    }
    if (Type == Datum::Bool && V > 1) {
      Fail("a boolean is 0 or 1");
    }
    // The low byte goes first: 0x1234 as u16 becomes 34 12.
    for (uint32_t Index = 0; Index < Size; Index++) {
      Out.push_back(uint8_t(V >> (8 * Index)));
    }
    return Out;
  }
  // The terminator is part of the value and counts towards its size: "AB" is the three bytes 41 42
  // 00.
  if (Text.size() >= 2 && Text.front() == '"' && Text.back() == '"') {
    Out.assign(Text.begin() + 1, Text.end() - 1);
    Out.push_back(0);
  } else if (Text.size() >= 3 && Text[0] == 'L' && Text[1] == '"' && Text.back() == '"') {
    // Taking three off the length drops the L and both quotes. Each character gives two bytes, low
    // byte first, and the terminator two more: L"A" is 41 00 00 00.
    for (char16_t C : Ucs2(Text.substr(2, Text.size() - 3))) {
      Out.push_back(uint8_t(C));
      Out.push_back(uint8_t(C >> 8));
    }
    Out.push_back(0);
    Out.push_back(0);
  } else if (Text.size() >= 2 && Text.front() == '{' && Text.back() == '}') {
    std::stringstream List(Text.substr(1, Text.size() - 2));
    std::string Item;
    while (std::getline(List, Item, ',')) {
      Item.erase(std::remove(Item.begin(), Item.end(), ' '), Item.end());
      // Empty items are passed over, so {1,2,} gives two bytes and {} gives none; ParseToken
      // accepts the latter only when max= reserves room.
      if (Item.empty()) {
        continue;
      }
      uint64_t Byte = Number(Item);
      if (Byte > 0xFF) {
        Fail("not a byte: " + Item);
      }
      Out.push_back(uint8_t(Byte));
    }
  } else {
    Fail("a buffer value is \"...\", L\"...\" or {...}: " + Text);
  }
  return Out;
}

// hii=VENDOR,L"NAME",OFFSET
void ParseHii(Token &T, const std::string &Text) {
  // Splitting at the first and last comma lets the variable name hold commas itself: V,L"A,B",4
  // gives V, L"A,B" and 4. A single comma makes both positions equal and is refused.
  size_t First = Text.find(',');
  size_t Last = Text.rfind(',');
  if (First == std::string::npos || Last == First) {
    Fail("hii= takes VENDOR,L\"NAME\",OFFSET");
  }
  T.HiiVendor = Text.substr(0, First);
  std::string Name = Text.substr(First + 1, Last - First - 1);
  if (Name.size() < 3 || Name[0] != 'L' || Name[1] != '"' || Name.back() != '"') {
    Fail("the variable name is L\"...\"");
  }
  T.HiiName = Ucs2(Name.substr(2, Name.size() - 3));
  uint64_t Offset = Number(Text.substr(Last + 1));
  if (Offset > 0xFFFF) {
    Fail("a variable offset is below 0x10000");
  }
  T.HiiOffset = uint16_t(Offset);
  T.Kind = Storage::Hii;
}

// Options may come in any order, so checks that combine them, such as string with vpd or hii, wait
// until all have been read.
Token ParseToken(const std::vector<std::string> &W) {
  if (W.size() < 5) {
    Fail("token SPACE NAME TYPE VALUE [options]");
  }
  Token T;
  T.Space = W[1];
  T.Name = W[2];
  T.Type = ParseType(W[3]);
  const std::string &ValueText = W[4];
  bool IsString = false;
  for (size_t Index = 5; Index < W.size(); Index++) {
    const std::string &Option = W[Index];
    // Without '=' the whole word is the key and the argument is empty. That suits lock and string,
    // while a bare ex or max fails in Number.
    size_t Equals = Option.find('=');
    std::string Key = Option.substr(0, Equals);
    std::string Arg = Equals == std::string::npos ? "" : Option.substr(Equals + 1);
    if (Key == "ex") {
      T.IsEx = true;
      T.ExTokenNumber = Number32(Arg, "an Ex token number");
      // The enumeration of a token space ends at number 0.
      if (T.ExTokenNumber == 0) {
        Fail("an Ex token number is not 0");
      }
    } else if (Key == "max") {
      T.MaxSize = Number32(Arg, "max=");
    } else if (Key == "string") {
      IsString = true;
    } else if (Key == "vpd") {
      T.Kind = Storage::Vpd;
      T.VpdOffset = Number32(Arg, "vpd=");
    } else if (Key == "hii") {
      ParseHii(T, Arg);
    } else if (Key == "attributes") {
      T.Attributes = Number32(Arg, "attributes=");
    } else if (Key == "lock") {
      T.Lock = true;
    } else {
      Fail("unknown token option " + Option);
    }
  }
  T.Value = Value(T.Type, ValueText);
  if (T.Type == Datum::Ptr) {
    // The value's length is the least room reserved, and the default without max=: "ABCDE" with
    // max=4 still reserves 6 bytes, its terminator included.
    T.MaxSize = std::max<uint32_t>(T.MaxSize, uint32_t(T.Value.size()));
    if (T.MaxSize == 0 || T.MaxSize > 0xFFFF) {
      Fail("a buffer token holds 1 to 65535 bytes");
    }
  } else if (IsString) {
    Fail("only buffer tokens are kept in the string table");
  }
  if (IsString) {
    // A variable-backed token stays Hii and only its default moves to the string table; a token
    // kept in the database changes its storage kind altogether.
    if (T.Kind == Storage::Hii) {
      T.StringDefault = true;
    } else if (T.Kind == Storage::Data) {
      T.Kind = Storage::String;
    } else {
      Fail("a VPD token has no string-table value");
    }
  }
  return T;
}

// The partition is stable because token numbers follow list order within the plain and the Ex
// group; an unstable one could renumber tokens.
void Order(Database &Db) {
  std::stable_partition(Db.Tokens.begin(), Db.Tokens.end(), [](const Token &T) { return !T.IsEx; });
}

}  // namespace

// Bool is stored as one byte, like U8. Value relies on these sizes for both its range check and
// the number of bytes it emits.
uint32_t DatumSize(Datum Type) {
  switch (Type) {
    case Datum::Bool:
    case Datum::U8:
      return 1;
    case Datum::U16:
      return 2;
    case Datum::U32:
      return 4;
    case Datum::U64:
      return 8;
    case Datum::Ptr:
      return 0;
  }
  return 0;
}

// Each line is split by Words and dispatched on its first word. Names must be defined before they
// are used, since guid, skus and token lines are looked up as they stood when the current line was
// reached.
TokenList ReadTokenList(const std::string &Text, const std::string &SourceName) {
  TokenList List;
  // Null until the first pei or dxe line. Guid lines are handled before the null check, so they
  // may stand anywhere and serve both databases. A section can be resumed later; its lines are
  // then appended.
  Database *Current = nullptr;
  std::istringstream Lines(Text);
  std::string Line;
  int Number_ = 0;
  while (std::getline(Lines, Line)) {
    Number_++;
    try {
      std::vector<std::string> W = Words(Line);
      if (W.empty()) {
        continue;
      }
      const std::string &Verb = W[0];
      if (Verb == "guid") {
        fvbuild::EFI_GUID_BYTES Bytes;
        if (W.size() != 3 || !fvbuild::ParseGuid(W[2], &Bytes)) {
          Fail("guid NAME GUID");
        }
        if (List.Guids.count(W[1]) != 0) {
          Fail("guid " + W[1] + " is already defined");
        }
        List.Guids[W[1]] = Bytes;
        continue;
      }
      if (Verb == "pei" || Verb == "dxe") {
        Current = Verb == "pei" ? &List.Pei : &List.Dxe;
        continue;
      }
      if (Current == nullptr) {
        Fail("say pei or dxe before " + Verb);
      }
      if (Verb == "names" && W.size() == 2 && (W[1] == "on" || W[1] == "off")) {
        Current->Names = W[1] == "on";
      } else if (Verb == "skus") {
        // Ids are appended, so several skus lines add up.
        for (size_t Index = 1; Index < W.size(); Index++) {
          Current->Skus.push_back(Number(W[Index]));
        }
      } else if (Verb == "uninit" && W.size() == 2) {
        Current->Uninit = Number32(W[1], "uninit");
      } else if (Verb == "token") {
        Token T = ParseToken(W);
        T.Line = Number_;
        // HiiVendor is empty for tokens without hii=, which is why empty names are skipped.
        for (const std::string &Name : {T.Space, T.HiiVendor}) {
          if (!Name.empty() && List.Guids.count(Name) == 0) {
            Fail("no guid named " + Name);
          }
        }
        // Names and Ex numbers need to be unique only within one token space here: the same Ex
        // number may appear under two spaces. The check across databases follows after the loop.
        for (const Token &Other : Current->Tokens) {
          if (Other.Space == T.Space && Other.Name == T.Name) {
            Fail("token " + T.Space + "." + T.Name + " is already listed");
          }
          if (T.IsEx && Other.IsEx && Other.Space == T.Space &&
              Other.ExTokenNumber == T.ExTokenNumber) {
            Fail("Ex token number already used in " + T.Space);
          }
        }
        Current->Tokens.push_back(T);
      } else if (Verb == "sku" && W.size() == 5) {
        uint64_t Sku = Number(W[1]);
        // The search covers only the current database and the tokens read so far, so a sku line
        // must follow its token in the same section.
        auto Found =
            std::find_if(Current->Tokens.begin(), Current->Tokens.end(),
                         [&](const Token &T) { return T.Space == W[2] && T.Name == W[3]; });
        if (Found == Current->Tokens.end()) {
          Fail("no token " + W[2] + "." + W[3] + " above");
        }
        if (Found->Kind != Storage::Data) {
          Fail("only tokens kept in the database have SKU values");
        }
        // The image keeps a delta record only for the SKUs listed.
        if (std::find(Current->Skus.begin(), Current->Skus.end(), Sku) == Current->Skus.end()) {
          Fail("SKU " + W[1] + " is not listed by skus above");
        }
        Bytes V = Value(Found->Type, W[4]);
        // The room was fixed by the token line. A token of "AB" without max= holds 3 bytes, so the
        // SKU value "ABC", 4 bytes with its terminator, is refused.
        if (Found->Type == Datum::Ptr && V.size() > Found->MaxSize) {
          Fail("the SKU value does not fit the token");
        }
        // A second value for the same SKU replaces the first.
        Found->SkuValues[Sku] = V;
      } else {
        Fail("unknown or malformed directive " + Verb);
      }
    } catch (const std::exception &Error) {
      // Failures from the helpers leave here as, for example, list:7: unknown type u128.
      throw std::runtime_error(SourceName + ":" + std::to_string(Number_) + ": " + Error.what());
    }
  }
  // A GUID-qualified token in both databases would be found twice by the enumeration, which
  // passes from the PEI tokens of a space to the DXE ones.
  for (const Token &Pei : List.Pei.Tokens) {
    // This waits for the whole list because pei and dxe sections may come in either order. It lies
    // outside the per-line try, so it takes the position from the DXE token's Line.
    for (const Token &Dxe : List.Dxe.Tokens) {
      if (Pei.IsEx && Dxe.IsEx && Pei.Space == Dxe.Space &&
          Pei.ExTokenNumber == Dxe.ExTokenNumber) {
        throw std::runtime_error(SourceName + ":" + std::to_string(Dxe.Line) +
                                 ": Ex token number already used in " + Dxe.Space +
                                 " by the PEI database");
      }
    }
  }
  // From here a token's index no longer matches its place in the file; Line still does.
  Order(List.Pei);
  Order(List.Dxe);
  return List;
}

}  // namespace kest::pcdgen
