// The values the form browser holds for one form set: each buffer or variable store as an edit
// copy beside the copy last read or submitted, the values of questions without a store, and the
// conversions between a question and its bytes, its defaults and configuration strings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/hii/IfrForms.h"

namespace kest::hii {

// A question's value: numbers, booleans, dates, times and string ids in Value; strings (UCS-2
// without NUL), passwords and ordered lists in Buffer.
struct BrowserValue {
  UINT8 Type = EFI_IFR_TYPE_UNDEFINED;
  EFI_IFR_TYPE_VALUE Value{};
  std::vector<UINT8> Buffer;

  bool operator==(const BrowserValue &Other) const;
  // The number in the value's width, for expressions; nothing for strings and buffers.
  std::optional<uint64_t> Number() const;
  // A string's text, up to its first NUL.
  std::u16string Text() const;
};

// How a question keeps its value: its type, the bytes it takes in a store, and for an ordered
// list the width of one entry.
struct QuestionLayout {
  UINT8 Type;
  UINTN Width;
  UINTN EntryWidth = 0;
};
std::optional<QuestionLayout> LayoutOf(const IfrStatement &Question);

struct BrowserStore {
  IfrStore Definition;
  std::vector<UINT8> Edit;
  std::vector<UINT8> Saved;
};

class FormValues {
 public:
  // Stores of Set not yet known get their edit copies (zeroed, Size bytes).
  void AddStores(const IfrFormSet &Set);
  BrowserStore *Store(EFI_VARSTORE_ID Id);
  BrowserStore *StoreByName(const EFI_GUID &Guid, const std::u16string &Name);
  // The first buffer store, which the form set's pages mean when they name none.
  BrowserStore *DefaultStore();
  // The store a page names with both its GUID and name, or the default one with neither.
  BrowserStore *Named(const EFI_GUID *Guid, const CHAR16 *Name);

  // The question's value now; Undefined for a question that has none.
  BrowserValue Get(const IfrStatement &Question) const;
  // Sets it in its store (or among the store-less values); FALSE when the value does not fit.
  bool Set(const IfrStatement &Question, const BrowserValue &Value);
  // Sets the question's value as read from where it lives (the clock, the page): in both copies,
  // so it is no change.
  void SetRead(const IfrStatement &Question, const BrowserValue &Value);
  // The question's bytes of Read (its store's bytes as read) into the saved copy, and into the
  // edit copy unless the user changed them there.
  void TakeRead(const IfrStatement &Question, const std::vector<UINT8> &Read);
  // TRUE when a question of Set holds another value than it did at the last Save or Discard;
  // store bytes no question keeps are never submitted, so they change nothing.
  bool Changed(const IfrFormSet &Set) const;
  void Saved();
  void Discard();

  // The default of DefaultId the question has: a default opcode, a default option or the check
  // box's default flag; nothing when it has none.
  static std::optional<BrowserValue> DefaultOf(const IfrStatement &Question, EFI_DEFAULT_ID Id);
  // Puts the value into a store's bytes at the question's place; FALSE when it does not fit.
  static bool Put(const IfrStatement &Question, const BrowserValue &Value,
                  std::vector<UINT8> &Bytes);

  std::map<std::u16string, BrowserStore> &Stores() { return Stores_; }

 private:
  std::map<std::u16string, BrowserStore> Stores_;  // by id in hexadecimal
  std::map<EFI_QUESTION_ID, BrowserValue> Loose_;
  std::map<EFI_QUESTION_ID, BrowserValue> LooseSaved_;
};

// "GUID=...&NAME=...&PATH=..." of a store of the driver whose device path is PathBytes.
std::u16string ConfigHeader(const EFI_GUID &Guid, const std::u16string &Name,
                            const std::vector<UINT8> &PathBytes);
// "&OFFSET=..&WIDTH=.." of each question of the form set that is kept in Store, in form order.
std::u16string ConfigElements(const IfrFormSet &Set, EFI_VARSTORE_ID Store);
// The same of the questions given.
std::u16string ConfigElements(const std::vector<const IfrStatement *> &Questions,
                              EFI_VARSTORE_ID Store);

}  // namespace kest::hii
