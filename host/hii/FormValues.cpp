// Question values over the browser's store copies.
#include "host/hii/FormValues.h"

#include <algorithm>
#include <cstring>

namespace kest::hii {

namespace {

// Fills from the right with a fixed number of digits: Hex(0x12C, 4) is "012c". Higher digits that
// do not fit are dropped.
std::u16string Hex(uint64_t Number, int Digits) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string Text(size_t(Digits), u'0');
  for (int Index = Digits; Index-- > 0; Number >>= 4) {
    Text[size_t(Index)] = kDigits[Number & 0xF];
  }
  return Text;
}

// Four digits cover the whole 16-bit id, so different ids never share a key.
std::u16string StoreKey(EFI_VARSTORE_ID Id) { return Hex(Id, 4); }

// The width of the value a question of Type keeps in EFI_IFR_TYPE_VALUE.
UINTN ValueWidth(UINT8 Type) {
  // Zero or less from IfrValueWidth becomes 0, which callers take as a type without a fixed width.
  int Width = IfrValueWidth(Type);
  return Width > 0 ? UINTN(Width) : 0;
}

}  // namespace

bool BrowserValue::operator==(const BrowserValue &Other) const {
  if (Type != Other.Type || Buffer != Other.Buffer) {
    return false;
  }
  // Only the bytes that the type uses are compared, since the rest of the union may differ between
  // equal values. With width 0, the type and Buffer alone decide.
  UINTN Width = ValueWidth(Type);
  return std::memcmp(&Value, &Other.Value, Width) == 0;
}

// Types that are not plain numbers, such as strings, dates and buffers, give nothing. A boolean is
// read through u8, the first byte of the union.
std::optional<uint64_t> BrowserValue::Number() const {
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN:
      return uint64_t(Value.u8);
    case EFI_IFR_TYPE_NUM_SIZE_16:
      return uint64_t(Value.u16);
    case EFI_IFR_TYPE_NUM_SIZE_32:
      return uint64_t(Value.u32);
    case EFI_IFR_TYPE_NUM_SIZE_64:
      return uint64_t(Value.u64);
    default:
      return std::nullopt;
  }
}

std::u16string BrowserValue::Text() const {
  // Copied rather than cast, because Buffer holds bytes with no promise of alignment for char16_t.
  // An odd last byte is left out.
  std::u16string Characters(Buffer.size() / 2, u'\0');
  if (!Characters.empty()) {
    std::memcpy(Characters.data(), Buffer.data(), Characters.size() * 2);
  }
  // Cuts at the first NUL, which removes the padding that fills a string up to its question's
  // width. The string's own terminator stops the count when Buffer holds no NUL.
  Characters.resize(std::char_traits<char16_t>::length(Characters.c_str()));
  return Characters;
}

// Tells where a value's size comes from for each question opcode. Width is in bytes; an opcode
// without a value layout gives nothing, which callers treat as a question they cannot read or
// write.
std::optional<QuestionLayout> LayoutOf(const IfrStatement &Question) {
  const UINT8 *Op = reinterpret_cast<const UINT8 *>(Question.OpCode);
  switch (Question.Op) {
    case EFI_IFR_CHECKBOX_OP:
      return QuestionLayout{EFI_IFR_TYPE_BOOLEAN, 1};
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_ONE_OF_OP: {
      // The size bits run from 0 to 3 and serve twice: as the matching EFI_IFR_TYPE_NUM_SIZE_*
      // type and as the shift for the width, so 2 means a 32-bit number of 1 << 2 = 4 bytes.
      UINT8 Size = Op[13] & EFI_IFR_NUMERIC_SIZE;
      return QuestionLayout{Size, UINTN(1) << Size};
    }
    case EFI_IFR_DATE_OP:
      return QuestionLayout{EFI_IFR_TYPE_DATE, sizeof(EFI_HII_DATE)};
    case EFI_IFR_TIME_OP:
      return QuestionLayout{EFI_IFR_TYPE_TIME, sizeof(EFI_HII_TIME)};
    case EFI_IFR_STRING_OP:
      // The opcode counts characters, two bytes each: 20 characters need 40 bytes.
      return QuestionLayout{EFI_IFR_TYPE_STRING, UINTN(Op[14]) * 2};
    case EFI_IFR_PASSWORD_OP:
      // This count is 16 bits wide, low byte first: bytes 0x20 and 0x01 make 288 characters, or
      // 576 bytes.
      return QuestionLayout{EFI_IFR_TYPE_STRING, UINTN(Op[15] | Op[16] << 8) * 2};
    case EFI_IFR_ORDERED_LIST_OP: {
      // The first option's type sets the entry size for the whole list; a list without options is
      // taken as bytes. Six entries of a 16-bit type take 12 bytes. A type that is not a plain
      // number gives no layout.
      UINT8 EntryType =
          Question.Options.empty() ? EFI_IFR_TYPE_NUM_SIZE_8 : Question.Options[0].OpCode->Type;
      UINTN Entry = ValueWidth(EntryType);
      if (Entry == 0 || EntryType > EFI_IFR_TYPE_NUM_SIZE_64) {
        return std::nullopt;
      }
      return QuestionLayout{EFI_IFR_TYPE_BUFFER, UINTN(Op[13]) * Entry, Entry};
    }
    default:
      return std::nullopt;
  }
}

void FormValues::AddStores(const IfrFormSet &Set) {
  for (const IfrStore &Store : Set.Stores) {
    // Name/value stores get no byte copy, so their questions are kept by question id with the
    // store-less ones.
    if (Store.Op == EFI_IFR_VARSTORE_NAME_VALUE_OP) {
      continue;
    }
    // A store already present keeps its definition and both copies, so adding the stores of reread
    // forms does not lose edits. A new one starts as zeros, with Edit and Saved the same size,
    // which the comparisons between them rely on.
    auto [Entry, Added] = Stores_.try_emplace(StoreKey(Store.Id));
    if (Added) {
      Entry->second.Definition = Store;
      Entry->second.Edit.assign(Store.Size, 0);
      Entry->second.Saved = Entry->second.Edit;
    }
  }
}

BrowserStore *FormValues::Store(EFI_VARSTORE_ID Id) {
  auto Found = Stores_.find(StoreKey(Id));
  return Found == Stores_.end() ? nullptr : &Found->second;
}

BrowserStore *FormValues::StoreByName(const EFI_GUID &Guid, const std::u16string &Name) {
  for (auto &[Key, Store] : Stores_) {
    if (std::memcmp(&Store.Definition.Guid, &Guid, sizeof(Guid)) == 0 &&
        Store.Definition.Name == Name) {
      return &Store;
    }
  }
  return nullptr;
}

BrowserStore *FormValues::DefaultStore() {
  for (auto &[Key, Store] : Stores_) {
    // Only a buffer store can be the default; variable stores are passed over, and a form set
    // without a buffer store gives nullptr.
    if (Store.Definition.Op == EFI_IFR_VARSTORE_OP) {
      return &Store;
    }
  }
  return nullptr;
}

// Both arguments null select the default store. Giving just one of them matches nothing.
BrowserStore *FormValues::Named(const EFI_GUID *Guid, const CHAR16 *Name) {
  if (Guid == nullptr && Name == nullptr) {
    return DefaultStore();
  }
  return Guid != nullptr && Name != nullptr ? StoreByName(*Guid, Name) : nullptr;
}

BrowserValue FormValues::Get(const IfrStatement &Question) const {
  std::optional<QuestionLayout> Layout = LayoutOf(Question);
  if (!Layout) {
    return {};
  }
  auto Found = Stores_.find(StoreKey(Question.VarStoreId));
  // Id 0 means no store, and a store without a copy is handled the same way. A value never set
  // reads as zeros, with strings and buffers at full width.
  if (Question.VarStoreId == 0 || Found == Stores_.end()) {
    auto Loose = Loose_.find(Question.QuestionId);
    if (Loose != Loose_.end()) {
      return Loose->second;
    }
    BrowserValue Empty;
    Empty.Type = Layout->Type;
    if (Layout->Type == EFI_IFR_TYPE_STRING || Layout->Type == EFI_IFR_TYPE_BUFFER) {
      Empty.Buffer.assign(Layout->Width, 0);
    }
    return Empty;
  }
  const std::vector<UINT8> &Bytes = Found->second.Edit;
  BrowserValue Value;
  Value.Type = Layout->Type;
  // The offset is checked first so that the subtraction cannot wrap. In an 8-byte store, offset 6
  // leaves 2 bytes, so a width of 4 is refused and an empty value returned.
  if (Question.VarOffset > Bytes.size() || Layout->Width > Bytes.size() - Question.VarOffset) {
    return {};
  }
  const UINT8 *At = Bytes.data() + Question.VarOffset;
  if (Layout->Type == EFI_IFR_TYPE_STRING || Layout->Type == EFI_IFR_TYPE_BUFFER) {
    Value.Buffer.assign(At, At + Layout->Width);
  } else {
    std::memcpy(&Value.Value, At, Layout->Width);
  }
  return Value;
}

// Writes into whichever copy the caller passes: Edit, Saved or a block just read. All checks come
// before the first write, so FALSE means that Bytes is unchanged.
bool FormValues::Put(const IfrStatement &Question, const BrowserValue &Value,
                     std::vector<UINT8> &Bytes) {
  std::optional<QuestionLayout> Layout = LayoutOf(Question);
  if (!Layout || Question.VarOffset > Bytes.size() ||
      Layout->Width > Bytes.size() - Question.VarOffset) {
    return false;
  }
  // A string shorter than the question's room is padded with NULs; a longer one is refused.
  bool Buffered = Layout->Type == EFI_IFR_TYPE_STRING || Layout->Type == EFI_IFR_TYPE_BUFFER;
  if (Buffered && Value.Buffer.size() > Layout->Width) {
    return false;
  }
  UINT8 *At = Bytes.data() + Question.VarOffset;
  if (Buffered) {
    // Cleared first, so the tail of a longer earlier string does not survive behind a shorter one.
    std::memset(At, 0, Layout->Width);
    std::copy(Value.Buffer.begin(), Value.Buffer.end(), At);
  } else {
    std::memcpy(At, &Value.Value, Layout->Width);
  }
  return true;
}

bool FormValues::Set(const IfrStatement &Question, const BrowserValue &Value) {
  std::optional<QuestionLayout> Layout = LayoutOf(Question);
  if (!Layout) {
    return false;
  }
  auto Found = Stores_.find(StoreKey(Question.VarStoreId));
  if (Question.VarStoreId != 0 && Found != Stores_.end()) {
    return Put(Question, Value, Found->second.Edit);
  }
  BrowserValue Kept = Value;
  // The question's layout decides the type, whatever the caller put in Value.
  Kept.Type = Layout->Type;
  if (Layout->Type == EFI_IFR_TYPE_STRING || Layout->Type == EFI_IFR_TYPE_BUFFER) {
    if (Kept.Buffer.size() > Layout->Width) {
      return false;
    }
    // Padded to full width as in a store, so the same text compares equal however long its buffer
    // was.
    Kept.Buffer.resize(Layout->Width, 0);
  }
  Loose_[Question.QuestionId] = Kept;
  return true;
}

// Sets a value as if it had been read: both copies get it, so it does not count as a change.
// Unlike TakeRead, this overwrites an edit the user has made.
void FormValues::SetRead(const IfrStatement &Question, const BrowserValue &Value) {
  auto Found = Stores_.find(StoreKey(Question.VarStoreId));
  if (Question.VarStoreId != 0 && Found != Stores_.end()) {
    if (Put(Question, Value, Found->second.Saved)) {
      (void)Put(Question, Value, Found->second.Edit);
    }
    return;
  }
  if (Set(Question, Value)) {
    // Copies the stored form, with its type and padding settled by Set, rather than Value, so the
    // two compare equal.
    LooseSaved_[Question.QuestionId] = Loose_[Question.QuestionId];
  }
}

void FormValues::TakeRead(const IfrStatement &Question, const std::vector<UINT8> &Read) {
  std::optional<QuestionLayout> Layout = LayoutOf(Question);
  BrowserStore *Kept = Store(Question.VarStoreId);
  if (!Layout || Kept == nullptr || Read.size() != Kept->Saved.size() ||
      Question.VarOffset > Read.size() || Layout->Width > Read.size() - Question.VarOffset) {
    return;
  }
  auto From = Read.begin() + Question.VarOffset;
  auto Saved = Kept->Saved.begin() + Question.VarOffset;
  auto Edit = Kept->Edit.begin() + Question.VarOffset;
  // Compared before Saved is overwritten, since equality is what shows that the user has not
  // edited the question. With Saved 1 and Edit 1, reading 5 sets both to 5; with Edit 3, the edit
  // stays and only Saved becomes 5.
  if (std::equal(Saved, Saved + Layout->Width, Edit)) {
    std::copy(From, From + Layout->Width, Edit);
  }
  std::copy(From, From + Layout->Width, Saved);
}

// Looks only at bytes that questions of Set cover, so a difference elsewhere in a store does not
// count. Store-less values are compared as a whole, whichever form set they belong to.
bool FormValues::Changed(const IfrFormSet &Set) const {
  for (const IfrForm &Form : Set.Forms) {
    for (const IfrStatement &Question : Form.Statements) {
      auto Found = Stores_.find(StoreKey(Question.VarStoreId));
      std::optional<QuestionLayout> Layout = LayoutOf(Question);
      if (!Question.IsQuestion || Question.VarStoreId == 0 || Found == Stores_.end() || !Layout) {
        continue;
      }
      const BrowserStore &Kept = Found->second;
      if (Question.VarOffset <= Kept.Edit.size() &&
          Layout->Width <= Kept.Edit.size() - Question.VarOffset &&
          std::memcmp(Kept.Edit.data() + Question.VarOffset, Kept.Saved.data() + Question.VarOffset,
                      Layout->Width) != 0) {
        return true;
      }
    }
  }
  return Loose_ != LooseSaved_;
}

// Writes nothing to any store; it only records the edited values as the saved ones, so the storing
// must have succeeded before.
void FormValues::Saved() {
  for (auto &[Key, Store] : Stores_) {
    Store.Saved = Store.Edit;
  }
  LooseSaved_ = Loose_;
}

void FormValues::Discard() {
  for (auto &[Key, Store] : Stores_) {
    Store.Edit = Store.Saved;
  }
  // A store-less value that was set but never saved disappears here and reads as zeros again.
  Loose_ = LooseSaved_;
}

// An explicit default for Id comes first, then the flags of a checkbox or of a one-of's options.
// Nothing is returned when none applies, and callers then leave the value alone.
std::optional<BrowserValue> FormValues::DefaultOf(const IfrStatement &Question, EFI_DEFAULT_ID Id) {
  std::optional<QuestionLayout> Layout = LayoutOf(Question);
  if (!Layout) {
    return std::nullopt;
  }
  BrowserValue Value;
  Value.Type = Layout->Type;
  for (const IfrDefault &Default : Question.Defaults) {
    UINTN Width = ValueWidth(Default.Type);
    // Skips a default whose opcode is too short for its type. Strings and buffers take no default
    // from this list.
    if (Default.Id != Id || Width == 0 || Width > Default.Length ||
        Layout->Type == EFI_IFR_TYPE_STRING || Layout->Type == EFI_IFR_TYPE_BUFFER) {
      continue;
    }
    // The smaller width limits the copy: a 16-bit default of 0x0105 gives an 8-bit question 0x05.
    std::memcpy(&Value.Value, Default.Value, std::min(Width, Layout->Width));
    return Value;
  }
  if (Question.Op == EFI_IFR_CHECKBOX_OP) {
    UINT8 Flags = reinterpret_cast<const UINT8 *>(Question.OpCode)[13];
    UINT8 Bit = Id == EFI_HII_DEFAULT_CLASS_STANDARD        ? EFI_IFR_CHECKBOX_DEFAULT
                : Id == EFI_HII_DEFAULT_CLASS_MANUFACTURING ? EFI_IFR_CHECKBOX_DEFAULT_MFG
                                                            : 0;
    // For the standard and manufacturing classes a checkbox has a default even with its flag
    // clear: false. Other classes have no flag to look at.
    if (Bit != 0) {
      Value.Value.b = (Flags & Bit) != 0;
      return Value;
    }
  }
  if (Question.Op == EFI_IFR_ONE_OF_OP) {
    UINT8 Bit = Id == EFI_HII_DEFAULT_CLASS_STANDARD        ? EFI_IFR_OPTION_DEFAULT
                : Id == EFI_HII_DEFAULT_CLASS_MANUFACTURING ? EFI_IFR_OPTION_DEFAULT_MFG
                                                            : 0;
    for (const IfrOption &Option : Question.Options) {
      // The first option flagged for the class wins.
      if (Bit != 0 && (Option.OpCode->Flags & Bit) != 0) {
        std::memcpy(&Value.Value, &Option.OpCode->Value,
                    std::min<UINTN>(Layout->Width, sizeof(UINT64)));
        return Value;
      }
    }
  }
  return std::nullopt;
}

// GUID and path are written byte by byte in memory order, the name as four digits per character:
// "ab" becomes "00610062". There is no '&' at the end, because each element from ConfigElements
// starts with one.
std::u16string ConfigHeader(const EFI_GUID &Guid, const std::u16string &Name,
                            const std::vector<UINT8> &PathBytes) {
  std::u16string Header = u"GUID=";
  const UINT8 *GuidBytes = reinterpret_cast<const UINT8 *>(&Guid);
  for (UINTN Index = 0; Index < sizeof(Guid); Index++) {
    Header += Hex(GuidBytes[Index], 2);
  }
  Header += u"&NAME=";
  for (char16_t Char : Name) {
    Header += Hex(Char, 4);
  }
  Header += u"&PATH=";
  for (UINT8 Byte : PathBytes) {
    Header += Hex(Byte, 2);
  }
  return Header;
}

std::u16string ConfigElements(const IfrFormSet &Set, EFI_VARSTORE_ID Store) {
  std::vector<const IfrStatement *> Questions;
  for (const IfrForm &Form : Set.Forms) {
    for (const IfrStatement &Question : Form.Statements) {
      Questions.push_back(&Question);
    }
  }
  return ConfigElements(Questions, Store);
}

std::u16string ConfigElements(const std::vector<const IfrStatement *> &Questions,
                              EFI_VARSTORE_ID Store) {
  std::u16string Elements;
  for (const IfrStatement *Question : Questions) {
    std::optional<QuestionLayout> Layout = LayoutOf(*Question);
    // Width 0 is left out as well, since such an element would ask for no bytes.
    if (!Question->IsQuestion || Question->VarStoreId != Store || !Layout || Layout->Width == 0) {
      continue;
    }
    // Offset 0x10 and width 2 give "&OFFSET=0010&WIDTH=0002". An earlier element is followed by
    // the '&' of the next one, except for the last, so the test below searches with a '&' added
    // and compares the tail separately.
    std::u16string Element =
        u"&OFFSET=" + Hex(Question->VarOffset, 4) + u"&WIDTH=" + Hex(Layout->Width, 4);
    // A question shown on several forms is asked for once.
    if (Elements.find(Element + u"&") == std::u16string::npos &&
        (Elements.size() < Element.size() ||
         Elements.compare(Elements.size() - Element.size(), Element.size(), Element) != 0)) {
      Elements += Element;
    }
  }
  return Elements;
}

}  // namespace kest::hii
