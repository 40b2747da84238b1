// One page as the display engine takes it: the DISPLAY_FORM_DATA of a form with a
// DISPLAY_STATEMENT per statement shown (nested ones in their parent's list), the options of
// each one-of and ordered list, and the hot keys. The records live until the next page is built.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Protocol/FormDisplayEngine.h"
#include "host/hii/FormValues.h"

namespace kest::hii {

// What the browser decided about a statement: shown or not, and its attribute bits.
struct StatementState {
  bool Shown;
  UINT32 Attribute;
};

// A registered hot key.
struct HotKey {
  EFI_INPUT_KEY Key;
  UINT32 Action;
  UINT16 DefaultId;
  std::u16string Help;
};

class FormPage {
 public:
  using StateOf = std::function<StatementState(const IfrStatement &)>;
  using OptionShown = std::function<bool(const IfrOption &)>;

  FormPage() = default;
  FormPage(const FormPage &) = delete;
  FormPage &operator=(const FormPage &) = delete;

  // Builds the page of Form; nothing of an earlier page is kept.
  void Build(const IfrFormSet &Set, const IfrForm &Form, EFI_HII_HANDLE Handle,
             const FormValues &Values, const StateOf &State, const OptionShown &Shown,
             const std::vector<HotKey> &HotKeys, PASSWORD_CHECK PasswordCheck,
             const std::map<EFI_QUESTION_ID, EFI_STRING_ID> &StringIds = {});

  DISPLAY_FORM_DATA *Data() { return &Data_; }
  // The statement behind a record of this page, or nullptr.
  const IfrStatement *StatementOf(const DISPLAY_STATEMENT *Record) const;
  // The record of a statement of this page (to highlight it), or nullptr.
  DISPLAY_STATEMENT *RecordOf(const IfrStatement *Statement);
  // A record for an opcode that is no statement of the page (the check a browser status names).
  DISPLAY_STATEMENT *Standalone(const std::vector<UINT8> &OpCode);

 private:
  struct Record {
    DISPLAY_STATEMENT Display;
    const IfrStatement *Statement;
    std::vector<UINT8> Buffer;
  };
  DISPLAY_STATEMENT *Add(const IfrStatement &Statement, const FormValues &Values,
                         PASSWORD_CHECK PasswordCheck,
                         const std::map<EFI_QUESTION_ID, EFI_STRING_ID> &StringIds);

  DISPLAY_FORM_DATA Data_{};
  std::deque<Record> Records_;
  std::deque<QUESTION_OPTION_ENTRY> Options_;
  std::deque<DISPLAY_HOT_KEY> HotKeys_;
  std::deque<EFI_INPUT_KEY> Keys_;
  std::deque<std::u16string> Texts_;
};

// List operations on the records' links, without the image library.
void ListInit(LIST_LINK *Head);
void ListAppend(LIST_LINK *Head, LIST_LINK *Entry);

}  // namespace kest::hii
