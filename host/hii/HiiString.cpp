// Strings of the HII database by id and language.
#include "host/hii/HiiString.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kest::hii {

namespace {

// Implements the HII string protocol on the string packages that the database holds, one package
// per primary language. An id is a position in a package's Strings counted from 1, and the same id
// means the same text in each language, so new ids are taken above the highest of the whole list.
// Writers find their package by exact primary language, while GetString falls back to related
// ones. A writer marks the package stale after its change, so that its bytes are encoded again.
// Ids are 16 bits wide, which sets the limit here.
constexpr size_t kMaxStringId = 0xFFFF;

// Ignores the case of ASCII letters only, so "en-US" equals "EN-us" in any locale. The sizes are
// compared first, as std::equal would otherwise read past a shorter Second.
bool SameLanguage(std::string_view First, std::string_view Second) {
  return First.size() == Second.size() &&
         std::equal(First.begin(), First.end(), Second.begin(), [](char A, char B) {
           // The upper and lower case letters of ASCII lie 32 apart: 'A' is 65 and 'a' is 97.
           return (A >= 'A' && A <= 'Z' ? A + 32 : A) == (B >= 'A' && B <= 'Z' ? B + 32 : B);
         });
}

// Cuts "en-US;en;fr" into three parts and an empty list into none; a trailing semicolon adds no
// empty part. The parts are views into the caller's string, which must outlive them.
std::vector<std::string_view> SplitLanguages(std::string_view List) {
  std::vector<std::string_view> Parts;
  while (!List.empty()) {
    size_t Semicolon = List.find(';');
    Parts.push_back(List.substr(0, Semicolon));
    if (Semicolon == std::string_view::npos) break;
    List.remove_prefix(Semicolon + 1);
  }
  return Parts;
}

// Matches the whole tag without any fallback, so asking for "en" does not find "en-US". With
// duplicates the first package wins. The result points into the package vector and is no longer
// valid once a package is added or removed.
Package *PrimaryPackage(HiiDatabase::ListRecord *Record, std::string_view Language) {
  for (Package &Each : Record->List.Packages) {
    if (Each.Strings && SameLanguage(Each.Strings->PrimaryLanguage(), Language)) return &Each;
  }
  return nullptr;
}

// The package for a language that GetString reads: the primary language, a secondary
// language, then each shorter RFC 4646 prefix ("en-GB" to "en"), which also matches a package
// whose language extends it ("en" finds "en-US").
Package *LookupPackage(HiiDatabase::ListRecord *Record, std::string Language) {
  // Each round tries one tag and then drops its last part, so the loop ends. With packages "en-US"
  // and "fr", the tag "en-GB" fails the first round, becomes "en", and then finds "en-US" by the
  // prefix test.
  for (;;) {
    if (Package *Found = PrimaryPackage(Record, Language)) return Found;
    for (Package &Each : Record->List.Packages) {
      if (!Each.Strings) continue;
      std::vector<std::string_view> Languages = SplitLanguages(Each.Strings->Languages);
      // Starts at 1 because entry 0 is the primary language, which PrimaryPackage has already
      // tried.
      for (size_t Index = 1; Index < Languages.size(); Index++) {
        if (SameLanguage(Languages[Index], Language)) return &Each;
      }
    }
    for (Package &Each : Record->List.Packages) {
      std::string Primary = Each.Strings ? Each.Strings->PrimaryLanguage() : std::string();
      // The length test keeps the index within Primary, and the dash makes the prefix end at a
      // subtag: "en" matches "en-US" but not "eng".
      if (Primary.size() > Language.size() && Primary[Language.size()] == '-' &&
          SameLanguage(std::string_view(Primary).substr(0, Language.size()), Language)) {
        return &Each;
      }
    }
    size_t Dash = Language.rfind('-');
    // No dash means that the shortest form has been tried. A dash at the front would leave an
    // empty tag, so the search stops there too.
    if (Dash == std::string::npos || Dash == 0) return nullptr;
    Language.resize(Dash);
  }
}

// The highest id any language of the list holds or skips to.
size_t HighestId(const HiiDatabase::ListRecord &Record) {
  // As id n is stored at index n - 1, a package's size is also its highest id. A list without
  // string packages gives 0, which makes 1 the first new id.
  size_t Highest = 0;
  for (const Package &Each : Record.List.Packages) {
    if (Each.Strings) Highest = std::max(Highest, Each.Strings->Strings.size());
  }
  return Highest;
}

// Lets GetString tell an id missing only in the chosen language from one that the list has
// nowhere.
bool IdExistsAnywhere(const HiiDatabase::ListRecord &Record, EFI_STRING_ID Id) {
  return std::any_of(
      Record.List.Packages.begin(), Record.List.Packages.end(),
      [Id](const Package &Each) { return Each.Strings && Each.Strings->Find(Id) != nullptr; });
}

// Copies up to the terminating zero; String must not be null, which the callers check.
std::u16string Text(const CHAR16 *String) {
  std::u16string Out;
  for (; *String != 0; String++) Out.push_back(*String);
  return Out;
}

// The package's font block for a font, added when it has none yet.
UINT8 FontIdFor(StringPackage *Strings, const EFI_FONT_INFO &Font) {
  // Two fonts are the same when size, style and name all agree, and then the existing id is
  // shared. Otherwise the new id lies one above the highest in use rather than in a gap: with ids
  // 0 and 3 taken it is 4, and the first is 0.
  std::u16string Name = Text(Font.FontName);
  UINT8 NextId = 0;
  for (const StringFont &Each : Strings->Fonts) {
    if (Each.FontSize == Font.FontSize && Each.FontStyle == Font.FontStyle && Each.FontName == Name)
      return Each.FontId;
    NextId = static_cast<UINT8>(std::max<unsigned>(NextId, Each.FontId + 1u));
  }
  Strings->Fonts.push_back(StringFont{NextId, Font.FontSize, Font.FontStyle, Name});
  return NextId;
}

// Size counts bytes with the terminating zero, so "en;fr" needs 6 and an empty result 1. Out may
// be null only with a size of 0, and that always returns before the copy because at least 1 byte
// is needed.
[[nodiscard]] EFI_STATUS CopyLanguages(const std::string &Languages, CHAR8 *Out, UINTN *Size) {
  UINTN Needed = Languages.size() + 1;
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Out, Languages.c_str(), Needed);
  *Size = Needed;
  return EFI_SUCCESS;
}

}  // namespace

// Both references are borrowed: the database and the arena must outlive this object. The offset
// assertion backs the cast in From.
HiiStrings::HiiStrings(HiiDatabase &Database, dxe::MemoryArena &Memory)
    : Database_(Database), Memory_(Memory), Instance_{} {
  static_assert(offsetof(Instance, Protocol) == 0);
  Instance_.Protocol.NewString = NewStringThunk;
  Instance_.Protocol.GetString = GetStringThunk;
  Instance_.Protocol.SetString = SetStringThunk;
  Instance_.Protocol.GetLanguages = GetLanguagesThunk;
  Instance_.Protocol.GetSecondaryLanguages = GetSecondaryLanguagesThunk;
  Instance_.Self = this;
}

// Adds a string under an id that no language of the list uses yet, creating the language's package
// if needed. With a highest id of 5, a new language with a name gives the name id 6 and the string
// id 7, and 7 is returned; without a name the string gets 6.
EFI_STATUS HiiStrings::NewString(EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId,
                                 const CHAR8 *Language, const CHAR16 *LanguageName,
                                 const CHAR16 *String, const EFI_FONT_INFO *StringFontInfo) {
  if (StringId == nullptr || Language == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  HiiDatabase::ListRecord *Record = Database_.Find(PackageList);
  if (Record == nullptr) return EFI_NOT_FOUND;
  // Taken over all languages, not just the target's, so the id is free everywhere and SetString
  // can later fill in its translations.
  size_t Next = HighestId(*Record) + 1;
  Package *Target = PrimaryPackage(Record, Language);
  bool Created = Target == nullptr;
  // A new language takes the name as a string of its own, just before the new string.
  size_t Needed = Created && LanguageName != nullptr ? 2 : 1;
  // The sum is the last id that would be used. With 0xFFFE taken, one string still fits as 0xFFFF
  // but a name and a string do not. Checking here means that a failure changes nothing.
  if (Next + Needed - 1 > kMaxStringId) return EFI_OUT_OF_RESOURCES;
  // A new package is built aside and joins the list only when complete, because AddPackage
  // notifies at once.
  Package Fresh{EFI_HII_PACKAGE_STRINGS, {}, {}, StringPackage{}};
  StringPackage *Strings = Created ? &*Fresh.Strings : &*Target->Strings;
  if (Created) {
    Strings->Languages = Language;
    if (LanguageName != nullptr) {
      // Pads with empty entries so that the push lands at index Next - 1, where the id Next is
      // looked up.
      Strings->Strings.resize(Next - 1);
      Strings->Strings.push_back(StringEntry{Text(LanguageName), std::nullopt});
      Strings->LanguageName = static_cast<EFI_STRING_ID>(Next);
      Next++;
    }
  }
  // An existing package may be shorter than the list's highest id. If it has 4 strings and the
  // highest is 9, it is padded to 9 and the new string becomes id 10.
  Strings->Strings.resize(Next - 1);
  StringEntry Entry{Text(String), std::nullopt};
  // Font ids belong to a package, so the font is looked up in, or added to, the one that gets the
  // string.
  if (StringFontInfo != nullptr) Entry.FontId = FontIdFor(Strings, *StringFontInfo);
  Strings->Strings.push_back(Entry);
  *StringId = static_cast<EFI_STRING_ID>(Next);
  if (Created) {
    // Marked before the move, as AddPackage passes the package's encoded bytes to the callbacks.
    HiiDatabase::StringsChanged(&Fresh);
    Database_.AddPackage(Record, std::move(Fresh));
  } else {
    // A string added to an existing package sends no notification.
    HiiDatabase::StringsChanged(Target);
  }
  return EFI_SUCCESS;
}

// Chooses the package by language first and then looks for the id in that one alone. If it is
// missing there, other languages are consulted only to choose the error, not to supply the text.
EFI_STATUS HiiStrings::GetString(const CHAR8 *Language, EFI_HII_HANDLE PackageList,
                                 EFI_STRING_ID StringId, EFI_STRING String, UINTN *StringSize,
                                 EFI_FONT_INFO **StringFontInfo) {
  // A null String is accepted with a size of 0, so the caller can ask how much room is needed. Id
  // 0 is never valid, as ids start at 1.
  if (Language == nullptr || StringSize == nullptr || (String == nullptr && *StringSize != 0) ||
      StringId == 0) {
    return EFI_INVALID_PARAMETER;
  }
  HiiDatabase::ListRecord *Record = Database_.Find(PackageList);
  if (Record == nullptr) return EFI_NOT_FOUND;
  Package *Found = LookupPackage(Record, Language);
  const StringEntry *Entry = Found != nullptr ? Found->Strings->Find(StringId) : nullptr;
  if (Entry == nullptr) {
    return IdExistsAnywhere(*Record, StringId) ? EFI_INVALID_LANGUAGE : EFI_NOT_FOUND;
  }
  // Sizes are in bytes and include the terminating zero: "OK" needs 3 characters of 2 bytes, so 6.
  UINTN Needed = (Entry->Text.size() + 1) * sizeof(CHAR16);
  if (*StringSize < Needed) {
    *StringSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(String, Entry->Text.c_str(), Needed);
  *StringSize = Needed;
  // A string without a font yields a null pointer and still succeeds. Otherwise the caller gets a
  // newly allocated block that is not tracked here.
  if (StringFontInfo != nullptr) {
    *StringFontInfo = nullptr;
    const StringFont *Font = Entry->FontId ? Found->Strings->FindFont(*Entry->FontId) : nullptr;
    if (Font != nullptr) {
      // FontName is the variable tail of the structure, so the size is its offset plus the name
      // with its zero. A name of 3 characters adds 8 bytes to the offset.
      UINTN Size = offsetof(EFI_FONT_INFO, FontName) + (Font->FontName.size() + 1) * sizeof(CHAR16);
      auto *Info = static_cast<EFI_FONT_INFO *>(Memory_.AllocateBootData(Size));
      if (Info == nullptr) return EFI_OUT_OF_RESOURCES;
      Info->FontStyle = Font->FontStyle;
      Info->FontSize = Font->FontSize;
      std::memcpy(Info->FontName, Font->FontName.c_str(),
                  (Font->FontName.size() + 1) * sizeof(CHAR16));
      *StringFontInfo = Info;
    }
  }
  return EFI_SUCCESS;
}

// Replaces the text of an id in one language, or supplies it there for the first time. The
// language must already have a package with exactly that primary tag; unlike NewString, this
// creates none.
EFI_STATUS HiiStrings::SetString(EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                 const CHAR8 *Language, const CHAR16 *String,
                                 const EFI_FONT_INFO *StringFontInfo) {
  if (Language == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  HiiDatabase::ListRecord *Record = Database_.Find(PackageList);
  if (Record == nullptr) return EFI_NOT_FOUND;
  Package *Target = PrimaryPackage(Record, Language);
  // Only an id that the list holds in some language can be set.
  if (Target == nullptr || StringId == 0 || StringId > HighestId(*Record)) return EFI_NOT_FOUND;
  StringPackage &Strings = *Target->Strings;
  // The id may come from another language that has more strings, so a shorter package grows until
  // the index exists.
  if (Strings.Strings.size() < StringId) Strings.Strings.resize(StringId);
  StringEntry Entry{Text(String), std::nullopt};
  if (StringFontInfo != nullptr) Entry.FontId = FontIdFor(&Strings, *StringFontInfo);
  // The whole entry is replaced, so leaving out StringFontInfo also drops the font that the old
  // string had.
  Strings.Strings[StringId - 1] = Entry;
  HiiDatabase::StringsChanged(Target);
  return EFI_SUCCESS;
}

// Joins the primary language of each string package in package order, as in "en-US;fr". A list
// without string packages gives an empty string and succeeds.
EFI_STATUS HiiStrings::GetLanguages(EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                                    UINTN *LanguagesSize) const {
  if (PackageList == nullptr || LanguagesSize == nullptr ||
      (Languages == nullptr && *LanguagesSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  HiiDatabase::ListRecord *Record = Database_.Find(PackageList);
  if (Record == nullptr) return EFI_NOT_FOUND;
  std::string All;
  for (const Package &Each : Record->List.Packages) {
    if (!Each.Strings) continue;
    if (!All.empty()) All += ';';
    All += Each.Strings->PrimaryLanguage();
  }
  return CopyLanguages(All, Languages, LanguagesSize);
}

// Returns what follows the first semicolon of the package's languages: "en-US;en;en-GB" gives
// "en;en-GB". A package with only a primary language gives an empty string and succeeds, while an
// unknown primary language is EFI_INVALID_LANGUAGE.
EFI_STATUS HiiStrings::GetSecondaryLanguages(EFI_HII_HANDLE PackageList,
                                             const CHAR8 *PrimaryLanguage,
                                             CHAR8 *SecondaryLanguages,
                                             UINTN *SecondaryLanguagesSize) const {
  if (PackageList == nullptr || PrimaryLanguage == nullptr || SecondaryLanguagesSize == nullptr ||
      (SecondaryLanguages == nullptr && *SecondaryLanguagesSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  HiiDatabase::ListRecord *Record = Database_.Find(PackageList);
  if (Record == nullptr) return EFI_NOT_FOUND;
  Package *Primary = PrimaryPackage(Record, PrimaryLanguage);
  if (Primary == nullptr) return EFI_INVALID_LANGUAGE;
  const std::string &Languages = Primary->Strings->Languages;
  size_t Semicolon = Languages.find(';');
  return CopyLanguages(
      Semicolon == std::string::npos ? std::string() : Languages.substr(Semicolon + 1),
      SecondaryLanguages, SecondaryLanguagesSize);
}

// The table is the first member of Instance, so its address can be cast back. This must be
// non-null and come from Protocol().
HiiStrings &HiiStrings::From(const EFI_HII_STRING_PROTOCOL *This) {
  return *reinterpret_cast<const Instance *>(This)->Self;
}

// As with the other thunks here, only This is checked, because From reads through it; the method
// judges the rest.
EFI_STATUS EFIAPI HiiStrings::NewStringThunk(const EFI_HII_STRING_PROTOCOL *This,
                                             EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId,
                                             const CHAR8 *Language, const CHAR16 *LanguageName,
                                             const CHAR16 *String,
                                             const EFI_FONT_INFO *StringFontInfo) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : From(This).NewString(PackageList, StringId, Language, LanguageName,
                                                String, StringFontInfo);
}

EFI_STATUS EFIAPI HiiStrings::GetStringThunk(const EFI_HII_STRING_PROTOCOL *This,
                                             const CHAR8 *Language, EFI_HII_HANDLE PackageList,
                                             EFI_STRING_ID StringId, EFI_STRING String,
                                             UINTN *StringSize, EFI_FONT_INFO **StringFontInfo) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : From(This).GetString(Language, PackageList, StringId, String, StringSize,
                                                StringFontInfo);
}

EFI_STATUS EFIAPI HiiStrings::SetStringThunk(const EFI_HII_STRING_PROTOCOL *This,
                                             EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                             const CHAR8 *Language, const CHAR16 *String,
                                             const EFI_FONT_INFO *StringFontInfo) {
  return This == nullptr
             ? EFI_INVALID_PARAMETER
             : From(This).SetString(PackageList, StringId, Language, String, StringFontInfo);
}

EFI_STATUS EFIAPI HiiStrings::GetLanguagesThunk(const EFI_HII_STRING_PROTOCOL *This,
                                                EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                                                UINTN *LanguagesSize) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : From(This).GetLanguages(PackageList, Languages, LanguagesSize);
}

EFI_STATUS EFIAPI HiiStrings::GetSecondaryLanguagesThunk(const EFI_HII_STRING_PROTOCOL *This,
                                                         EFI_HII_HANDLE PackageList,
                                                         const CHAR8 *PrimaryLanguage,
                                                         CHAR8 *SecondaryLanguages,
                                                         UINTN *SecondaryLanguagesSize) {
  return This == nullptr
             ? EFI_INVALID_PARAMETER
             : From(This).GetSecondaryLanguages(PackageList, PrimaryLanguage, SecondaryLanguages,
                                                SecondaryLanguagesSize);
}

}  // namespace kest::hii
