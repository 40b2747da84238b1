// One form set shown by the form browser: its forms read from the HII database (again whenever a
// page changed them), its values, the page's configuration access calls, the stack of forms the
// user went through, and the loop that hands each page to the display engine and acts on what
// comes back.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Protocol/HiiConfigAccess.h"
#include "host/hii/FormPage.h"
#include "host/hii/FormValues.h"
#include "host/hii/IfrEvaluate.h"
#include "host/hii/IfrForms.h"

namespace kest::hii {

class FormBrowser;

class FormSession {
 public:
  // How a session ended: back to the form set it was entered from, or out of the browser.
  enum class End { Back, Exit };

  FormSession(FormBrowser &Browser, EFI_HII_HANDLE Handle, const EFI_GUID *FormSetGuid,
              EFI_FORM_ID FormId);
  FormSession(const FormSession &) = delete;
  FormSession &operator=(const FormSession &) = delete;

  // EFI_NOT_FOUND when the handle holds no such form set.
  [[nodiscard]] EFI_STATUS Open();
  End Run();

  // The browser's values of a store as "OFFSET=..&WIDTH=..&VALUE=.." elements, and back.
  [[nodiscard]] EFI_STATUS Results(const EFI_GUID *Guid, const CHAR16 *Name, std::u16string *Text);
  [[nodiscard]] EFI_STATUS TakeResults(const EFI_GUID *Guid, const CHAR16 *Name,
                                       std::u16string_view Text);
  // The display engine's password check of a statement of the page shown.
  [[nodiscard]] EFI_STATUS CheckPassword(DISPLAY_STATEMENT *Statement, CHAR16 *Password);

 private:
  struct Visit {
    EFI_FORM_ID FormId;
    bool Opened = false;
    // The statement the engine last had highlighted on this form, by its place in the form.
    std::optional<size_t> Highlight;
  };
  // A browser status to report over the next page, with a copy of the opcode it names.
  struct Status {
    UINT32 Code = 0;
    std::vector<UINT8> OpCode;
  };
  enum class Step { Stay, LeaveForm, Exit };

  bool Reload();
  const IfrFormSet &Set() const { return Forms_->FormSets[SetIndex_]; }
  const IfrStatement *Question(EFI_QUESTION_ID Id) const;
  // The questions' numbers, for conditions and checks.
  QuestionNumber Numbers() const;
  bool Condition(const std::vector<size_t> &Conditions, IfrConditionKind Kind) const;
  void LoadStore(BrowserStore &Store);
  // Reads the store's questions of Elements (all of a variable) into Bytes; FALSE when it cannot.
  bool ReadStore(const IfrStore &Store, const std::u16string &Elements, std::vector<UINT8> &Bytes);
  // The questions a form update brought in, read from their stores into both copies.
  void ReadNewQuestions(const IfrFormSet &Before);
  void LoadDefaults(EFI_DEFAULT_ID Id, EFI_VARSTORE_ID OnlyStore, bool OnlyLoose);
  bool Submit();
  bool StoreOne(BrowserStore &Store);

  [[nodiscard]] EFI_STATUS Callback(EFI_BROWSER_ACTION Action, const IfrStatement &Question,
                                    BrowserValue *Value, EFI_BROWSER_ACTION_REQUEST *Request);
  void FormCallbacks(const IfrForm &Form, EFI_BROWSER_ACTION Action);
  Step Requested(EFI_BROWSER_ACTION_REQUEST Request);
  Step Chosen(const IfrStatement &Statement, const DISPLAY_USER_INPUT &Input);
  Step Changed(const IfrStatement &Statement, BrowserValue Value);
  Step Goto(const IfrStatement &Statement);
  // The form set shown from the first of Handles that holds it, until it is left.
  Step EnterFormSet(const EFI_GUID &FormSet, EFI_FORM_ID FormId,
                    const std::vector<EFI_HII_HANDLE> &Handles);
  Step Actions(UINT32 Action, UINT16 DefaultId);
  // FORM_CLOSE for the form shown, which the user leaves (back, or on to another form).
  void CloseForm();
  Step LeaveForm();
  BrowserValue TakeInput(const IfrStatement &Statement, const DISPLAY_USER_INPUT &Input);
  EFI_STRING_ID StringFor(EFI_QUESTION_ID Id, const std::u16string &Text);
  // The device path that a string of the form set's package names as text; nothing when the
  // string is missing or is no device path.
  std::optional<std::vector<UINT8>> PathOfString(EFI_STRING_ID Id);
  void RefreshTimer(const IfrForm &Form);
  // The clock's date and time into the form's store-less dates and times; the strings that
  // name the form's string values.
  void ReadClock(const IfrForm &Form);
  std::map<EFI_QUESTION_ID, EFI_STRING_ID> NameStrings(const IfrForm &Form);

  FormBrowser &Browser_;
  EFI_HII_HANDLE Handle_;
  std::optional<EFI_GUID> Wanted_;
  EFI_FORM_ID FirstForm_;
  std::unique_ptr<IfrForms> Forms_;
  std::vector<std::unique_ptr<IfrForms>> Retired_;
  std::vector<UINT8> FormBytes_;  // the form packages that Forms_ was read from
  size_t SetIndex_ = 0;
  EFI_GUID SetGuid_{};
  std::map<EFI_QUESTION_ID, const IfrStatement *> Questions_;
  FormValues Values_;
  FormPage Page_;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access_ = nullptr;
  std::vector<UINT8> Path_;
  std::vector<Visit> Visits_;
  Status Pending_;
  std::map<EFI_QUESTION_ID, EFI_STRING_ID> Strings_;
  EFI_EVENT Refresh_ = nullptr;
  UINT8 RefreshSeconds_ = 0;
};

}  // namespace kest::hii
