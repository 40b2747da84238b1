// Building the display engine's records of a page.
#include "host/hii/FormPage.h"

#include <cstring>

namespace kest::hii {

// Turns a parsed form and its current values into the linked records that a display engine reads.
// Build empties the page, then fills containers that own the records and threads circular lists
// through them, with the list heads in Data_. The links are raw pointers, so neither the records
// nor Data_ may move once linked, and the next Build ends the life of every pointer handed out
// before. StatementOf and RecordOf translate between the engine's records and the parsed
// statements.
void ListInit(LIST_LINK *Head) {
  Head->ForwardLink = Head;
  Head->BackLink = Head;
}

// Inserts before the head, which is the tail of a circular list. In an empty list BackLink is the
// head itself, so its ForwardLink becomes the entry with no special case. This relies on the head
// having gone through ListInit.
void ListAppend(LIST_LINK *Head, LIST_LINK *Entry) {
  Entry->ForwardLink = Head;
  Entry->BackLink = Head->BackLink;
  Head->BackLink->ForwardLink = Entry;
  Head->BackLink = Entry;
}

// Creates the record and fills in its value but puts it on no list; Build does the linking.
DISPLAY_STATEMENT *FormPage::Add(const IfrStatement &Statement, const FormValues &Values,
                                 PASSWORD_CHECK PasswordCheck,
                                 const std::map<EFI_QUESTION_ID, EFI_STRING_ID> &StringIds) {
  Record &Added = Records_.emplace_back();
  Added.Statement = &Statement;
  DISPLAY_STATEMENT &Display = Added.Display;
  Display.Signature = DISPLAY_STATEMENT_SIGNATURE;
  Display.OpCode = const_cast<EFI_IFR_OP_HEADER *>(Statement.OpCode);
  ListInit(&Display.NestedStatementList);
  ListInit(&Display.OptionList);
  Display.PasswordCheck = PasswordCheck;
  BrowserValue Value = Values.Get(Statement);
  Display.CurrentValue.Type = Value.Type;
  Display.CurrentValue.Value = Value.Value;
  // A string's value also names the string of the form's package that holds its text.
  auto Named = StringIds.find(Statement.QuestionId);
  if (Statement.Op == EFI_IFR_STRING_OP && Named != StringIds.end()) {
    Display.CurrentValue.Value.string = Named->second;
  }
  if (!Value.Buffer.empty()) {
    // Room for a NUL after a string that fills its question.
    Added.Buffer = Value.Buffer;
    Added.Buffer.resize(Added.Buffer.size() + sizeof(CHAR16), 0);
    // Taken after the resize, which may move the bytes.
    Display.CurrentValue.Buffer = Added.Buffer.data();
    // The length leaves out the added NUL: a 20-byte value sits in a 22-byte buffer and reports
    // 20.
    Display.CurrentValue.BufferLen = UINT16(Value.Buffer.size());
  }
  return &Display;
}

void FormPage::Build(const IfrFormSet &Set, const IfrForm &Form, EFI_HII_HANDLE Handle,
                     const FormValues &Values, const StateOf &State, const OptionShown &Shown,
                     const std::vector<HotKey> &HotKeys, PASSWORD_CHECK PasswordCheck,
                     const std::map<EFI_QUESTION_ID, EFI_STRING_ID> &StringIds) {
  Records_.clear();
  Options_.clear();
  HotKeys_.clear();
  Keys_.clear();
  Texts_.clear();
  Data_ = DISPLAY_FORM_DATA{};
  // A zeroed head is not an empty list, so each head must be set up again after Data_ is reset and
  // before anything is appended.
  ListInit(&Data_.StatementList);
  ListInit(&Data_.OutOfScopeStatementList);
  ListInit(&Data_.HotKeyList);
  Data_.FormSetGuid = Set.Guid;
  Data_.HiiHandle = Handle;
  Data_.FormId = Form.Id;
  Data_.FormTitle = Form.Title;
  Data_.Attribute = Form.Modal ? HII_DISPLAY_MODAL : 0;
  Data_.SettingChanged = Values.Changed(Set);

  for (const EFI_IFR_OP_HEADER *OpCode : Set.OutOfScope) {
    Record &Added = Records_.emplace_back();
    // With no parsed statement behind it, StatementOf gives null for such a record.
    Added.Statement = nullptr;
    Added.Display.Signature = DISPLAY_STATEMENT_SIGNATURE;
    Added.Display.OpCode = const_cast<EFI_IFR_OP_HEADER *>(OpCode);
    ListInit(&Added.Display.NestedStatementList);
    ListInit(&Added.Display.OptionList);
    ListAppend(&Data_.OutOfScopeStatementList, &Added.Display.DisplayLink);
  }

  // Each shown statement joins the page's list, or the list of the shown statement it is
  // nested in; a statement inside one not shown is not shown either.
  std::vector<DISPLAY_STATEMENT *> ByIndex(Form.Statements.size(), nullptr);
  for (size_t Index = 0; Index < Form.Statements.size(); Index++) {
    const IfrStatement &Statement = Form.Statements[Index];
    StatementState Decided = State(Statement);
    if (!Decided.Shown) {
      continue;
    }
    LIST_LINK *List = &Data_.StatementList;
    if (Statement.IsNested) {
      // Parents must come before their children in Statements, since ByIndex is filled as the loop
      // goes. Hiding spreads downwards: if statement 2 is hidden, 3 inside it is skipped and its
      // slot stays null, so 4 inside 3 is skipped too.
      if (ByIndex[Statement.Parent] == nullptr) {
        continue;
      }
      List = &ByIndex[Statement.Parent]->NestedStatementList;
    }
    DISPLAY_STATEMENT *Display = Add(Statement, Values, PasswordCheck, StringIds);
    Display->Attribute = Decided.Attribute;
    ByIndex[Index] = Display;
    for (const IfrOption &Option : Statement.Options) {
      if (!Shown(Option)) {
        continue;
      }
      // One container owns the options of the whole page; the link alone ties an entry to its
      // statement.
      QUESTION_OPTION_ENTRY &Entry = Options_.emplace_back();
      Entry.Signature = QUESTION_OPTION_ENTRY_SIGNATURE;
      Entry.OptionOpCode = const_cast<EFI_IFR_ONE_OF_OPTION *>(Option.OpCode);
      ListAppend(&Display->OptionList, &Entry.Link);
    }
    ListAppend(List, &Display->DisplayLink);
  }

  // A modal form leaves the hot key list empty.
  if (!Form.Modal) {
    for (const HotKey &Key : HotKeys) {
      DISPLAY_HOT_KEY &Entry = HotKeys_.emplace_back();
      Entry.Signature = DISPLAY_HOT_KEY_SIGNATURE;
      // The key and its help text are copied into the page, so a later RegisterHotKey does not
      // disturb the page on display.
      Entry.KeyData = &Keys_.emplace_back(Key.Key);
      Entry.Action = Key.Action;
      Entry.DefaultId = Key.DefaultId;
      Entry.HelpString = Texts_.emplace_back(Key.Help).data();
      ListAppend(&Data_.HotKeyList, &Entry.Link);
    }
  }
}

// Compares addresses, so only a record of this page is found, not a copy of one. Null means an
// unknown record or one without a parsed statement.
const IfrStatement *FormPage::StatementOf(const DISPLAY_STATEMENT *Display) const {
  for (const Record &Entry : Records_) {
    if (&Entry.Display == Display) {
      return Entry.Statement;
    }
  }
  return nullptr;
}

DISPLAY_STATEMENT *FormPage::RecordOf(const IfrStatement *Statement) {
  for (Record &Entry : Records_) {
    // Out-of-scope and standalone records have a null Statement; without the null test, a null
    // argument would match the first of them.
    if (Statement != nullptr && Entry.Statement == Statement) {
      return &Entry.Display;
    }
  }
  return nullptr;
}

// Makes a record for an opcode outside the form. It joins no list and lasts until the next Build.
DISPLAY_STATEMENT *FormPage::Standalone(const std::vector<UINT8> &OpCode) {
  Record &Added = Records_.emplace_back();
  Added.Statement = nullptr;
  Added.Buffer = OpCode;
  Added.Display.Signature = DISPLAY_STATEMENT_SIGNATURE;
  // Points at the record's own copy, so the caller's vector may go away.
  Added.Display.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(Added.Buffer.data());
  ListInit(&Added.Display.NestedStatementList);
  ListInit(&Added.Display.OptionList);
  return &Added.Display;
}

}  // namespace kest::hii
