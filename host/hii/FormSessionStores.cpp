// The form browser's stores: read through configuration routing from the page (or from their
// variable), defaults, submits, and the values a page asks the browser for.
#include <cstring>
#include <map>
#include <set>

#include "Protocol/HiiConfigRouting.h"
#include "host/hii/FormBrowser.h"
#include "host/hii/FormSession.h"
#include "host/hii/FormSessionServices.h"
#include "host/hii/IfrEvaluate.h"

namespace kest::hii {

namespace {

// The header part of a results or configuration string, skipped.
std::u16string_view Body(std::u16string_view Text) {
  // Text without a header comes back whole, so bare elements can go through here as well as full
  // strings.
  if (Text.rfind(u"GUID=", 0) != 0) {
    return Text;
  }
  // The second search starts one past the '&' of "&PATH=", or it would find that one again.
  // "GUID=..&NAME=..&PATH=00&OFFSET=0000" gives "OFFSET=0000", without a leading '&'; a header
  // with nothing behind it gives an empty view. The view points into Text's characters, which must
  // outlive it.
  size_t Path = Text.find(u"&PATH=");
  size_t Next = Path == std::u16string_view::npos ? Path : Text.find(u'&', Path + 1);
  return Next == std::u16string_view::npos ? std::u16string_view() : Text.substr(Next + 1);
}

// The header a page puts before the browser's values to convert them.
const char16_t kPlaceholderHeader[] = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00&";

}  // namespace

// Bytes must come in at the store's size, which is the size read. A variable store is read whole
// and ignores Elements; any other store is asked through ExtractConfig, and ConfigToBlock then
// fills in the ranges that the answer names.
bool FormSession::ReadStore(const IfrStore &Definition, const std::u16string &Elements,
                            std::vector<UINT8> &Bytes) {
  dxe::Platform &Platform = Browser_.Platform();
  if (Definition.Op == EFI_IFR_VARSTORE_EFI_OP) {
    // Read into a scratch buffer, so Bytes keeps its contents on failure. A variable larger than
    // the store fails in GetVariable; a shorter one, say 6 bytes for an 8-byte store, is caught by
    // the size comparison.
    std::vector<UINT8> Read(Bytes.size());
    UINTN Size = Read.size();
    UINT32 Attributes = 0;
    if (EFI_ERROR(Platform.RuntimeServices()->GetVariable(
            const_cast<CHAR16 *>(Definition.Name.c_str()), const_cast<EFI_GUID *>(&Definition.Guid),
            &Attributes, &Size, Read.data())) ||
        Size != Read.size()) {
      return false;
    }
    Bytes = std::move(Read);
    return true;
  }
  auto *Routing =
      Locate<EFI_HII_CONFIG_ROUTING_PROTOCOL>(Platform, gEfiHiiConfigRoutingProtocolGuid);
  // Having nothing to ask for counts as a failure too, which sends LoadStore to the defaults.
  if (Routing == nullptr || Elements.empty() || Path_.empty()) {
    return false;
  }
  std::u16string Request = ConfigHeader(Definition.Guid, Definition.Name, Path_) + Elements;
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;
  EFI_STATUS Status = Routing->ExtractConfig(Routing, Request.c_str(), &Progress, &Results);
  // Taken over before the status is checked, so the pool string is freed on the failure path as
  // well.
  std::u16string Answer = Owned(Platform, Results);
  if (EFI_ERROR(Status)) {
    return false;
  }
  UINTN Size = Bytes.size();
  return !EFI_ERROR(
      Routing->ConfigToBlock(Routing, Answer.c_str(), Bytes.data(), &Size, &Progress));
}

void FormSession::LoadStore(BrowserStore &Store) {
  // This fills Edit alone and leaves Saved as it was. After a failed read, a question without a
  // standard default keeps the bytes already in Edit.
  if (!ReadStore(Store.Definition, ConfigElements(Set(), Store.Definition.Id), Store.Edit)) {
    LoadDefaults(EFI_HII_DEFAULT_CLASS_STANDARD, Store.Definition.Id, false);
  }
}

// Set() must already return the new forms, and Before the old ones. For a question with a store,
// its place is store, offset and width: one that moved or changed width is read again, one that
// only changed its id is not.
void FormSession::ReadNewQuestions(const IfrFormSet &Before) {
  // A question is new when nothing of the forms before kept a value in its place.
  std::map<EFI_VARSTORE_ID, std::u16string> Kept;
  std::set<EFI_QUESTION_ID> KeptLoose;
  for (const IfrForm &Form : Before.Forms) {
    for (const IfrStatement &Statement : Form.Statements) {
      if (Statement.IsQuestion && Values_.Store(Statement.VarStoreId) == nullptr) {
        KeptLoose.insert(Statement.QuestionId);
      }
    }
  }
  for (const auto &[Key, Store] : Values_.Stores()) {
    // The added '&' closes the last element, so the search for Element + "&" below can match it
    // like the others.
    Kept[Store.Definition.Id] = ConfigElements(Before, Store.Definition.Id) + u"&";
  }
  std::map<EFI_VARSTORE_ID, std::vector<const IfrStatement *>> New;
  for (const IfrForm &Form : Set().Forms) {
    for (const IfrStatement &Statement : Form.Statements) {
      if (!Statement.IsQuestion) {
        continue;
      }
      std::u16string Element = ConfigElements({&Statement}, Statement.VarStoreId);
      if (Values_.Store(Statement.VarStoreId) == nullptr) {
        std::optional<BrowserValue> Default =
            FormValues::DefaultOf(Statement, EFI_HII_DEFAULT_CLASS_STANDARD);
        // The insertion succeeds only for an id not met before, which passes over questions the
        // old forms had and repeats of a new one on several forms.
        if (KeptLoose.insert(Statement.QuestionId).second && Default) {
          Values_.SetRead(Statement, *Default);
        }
      } else if (!Element.empty() &&
                 Kept[Statement.VarStoreId].find(Element + u"&") == std::u16string::npos) {
        New[Statement.VarStoreId].push_back(&Statement);
      }
    }
  }
  for (const auto &[Id, Questions] : New) {
    BrowserStore *Store = Values_.Store(Id);
    // Starting from Saved means that a question with neither a read value nor a default keeps its
    // last saved bytes.
    std::vector<UINT8> Read = Store->Saved;
    if (!ReadStore(Store->Definition, ConfigElements(Questions, Id), Read)) {
      for (const IfrStatement *Question : Questions) {
        std::optional<BrowserValue> Default =
            FormValues::DefaultOf(*Question, EFI_HII_DEFAULT_CLASS_STANDARD);
        if (Default) {
          (void)FormValues::Put(*Question, *Default, Read);
        }
      }
    }
    for (const IfrStatement *Question : Questions) {
      // Only this question's bytes are taken over, so anything else that a whole-variable read
      // returned is ignored.
      Values_.TakeRead(*Question, Read);
    }
  }
}

// OnlyStore 0 sets no limit by store; OnlyLoose keeps to questions whose VarStoreId is 0. The
// defaults go into the edited values only, so they remain unsaved changes until a submit. A
// question without a default for Id keeps its value.
void FormSession::LoadDefaults(EFI_DEFAULT_ID Id, EFI_VARSTORE_ID OnlyStore, bool OnlyLoose) {
  for (const IfrForm &Form : Set().Forms) {
    for (const IfrStatement &Statement : Form.Statements) {
      if (!Statement.IsQuestion || (OnlyLoose && Statement.VarStoreId != 0) ||
          (OnlyStore != 0 && Statement.VarStoreId != OnlyStore)) {
        continue;
      }
      std::optional<BrowserValue> Default = FormValues::DefaultOf(Statement, Id);
      if (Default) {
        (void)Values_.Set(Statement, *Default);
      }
    }
  }
}

// Writes out Edit but does not touch Saved, which Submit updates on success. A variable is written
// whole, while configuration routing gets only the ranges that questions cover.
bool FormSession::StoreOne(BrowserStore &Store) {
  dxe::Platform &Platform = Browser_.Platform();
  const IfrStore &Definition = Store.Definition;
  if (Definition.Op == EFI_IFR_VARSTORE_EFI_OP) {
    return !EFI_ERROR(Platform.RuntimeServices()->SetVariable(
        const_cast<CHAR16 *>(Definition.Name.c_str()), const_cast<EFI_GUID *>(&Definition.Guid),
        Definition.Attributes, Store.Edit.size(), Store.Edit.data()));
  }
  auto *Routing =
      Locate<EFI_HII_CONFIG_ROUTING_PROTOCOL>(Platform, gEfiHiiConfigRoutingProtocolGuid);
  std::u16string Elements = ConfigElements(Set(), Definition.Id);
  if (Routing == nullptr || Path_.empty()) {
    return false;
  }
  // With no question in the store there is nothing to route, which counts as stored.
  if (Elements.empty()) {
    return true;
  }
  std::u16string Request = ConfigHeader(Definition.Guid, Definition.Name, Path_) + Elements;
  EFI_STRING Progress = nullptr;
  EFI_STRING Config = nullptr;
  if (EFI_ERROR(Routing->BlockToConfig(Routing, Request.c_str(), Store.Edit.data(),
                                       Store.Edit.size(), &Config, &Progress))) {
    return false;
  }
  std::u16string Configuration = Owned(Platform, Config);
  return !EFI_ERROR(Routing->RouteConfig(Routing, Configuration.c_str(), &Progress));
}

// All checks on all forms run before the first store is written, so a refusal cannot leave some
// stores written and others not.
bool FormSession::Submit() {
  // A no-submit-if that holds keeps everything as it is.
  for (const IfrForm &Form : Set().Forms) {
    for (const IfrStatement &Statement : Form.Statements) {
      for (const IfrCheck &Check : Statement.Checks) {
        QuestionNumber Number = Numbers();
        if (Check.OpCode[0] == EFI_IFR_NO_SUBMIT_IF_OP &&
            EvaluateCondition(Check.Expression, Number)) {
          Pending_ = {BROWSER_SUBMIT_FAIL_NO_SUBMIT_IF, CopyOf(Check.OpCode)};
          return false;
        }
      }
    }
  }
  bool Stored = true;
  bool ResetNeeded = false;
  for (auto &[Key, Store] : Values_.Stores()) {
    if (Store.Edit == Store.Saved) {
      continue;
    }
    for (const IfrForm &Form : Set().Forms) {
      for (const IfrStatement &Statement : Form.Statements) {
        if (Statement.IsQuestion && Statement.VarStoreId == Store.Definition.Id &&
            (Statement.QuestionFlags & EFI_IFR_FLAG_RESET_REQUIRED) != 0) {
          std::optional<QuestionLayout> Layout = LayoutOf(Statement);
          // Only the question's own bytes count: offset 4 and width 2 compare bytes 4 and 5. This
          // has to run before Saved is overwritten below, or the difference would be gone.
          if (Layout && Statement.VarOffset + Layout->Width <= Store.Edit.size() &&
              std::memcmp(Store.Edit.data() + Statement.VarOffset,
                          Store.Saved.data() + Statement.VarOffset, Layout->Width) != 0) {
            ResetNeeded = true;
          }
        }
      }
    }
    if (StoreOne(Store)) {
      // Updated store by store, so after a partial failure the next submit writes only the stores
      // that still differ.
      Store.Saved = Store.Edit;
    } else {
      Stored = false;
    }
  }
  if (!Stored) {
    Pending_ = {BROWSER_SUBMIT_FAIL, {}};
    return false;
  }
  if (ResetNeeded) {
    Browser_.RequireReset();
  }
  // The stores already match here; this call brings the saved copy of the store-less values up to
  // date, before the callbacks run.
  Values_.Saved();
  for (const IfrForm &Form : Set().Forms) {
    FormCallbacks(Form, EFI_BROWSER_ACTION_SUBMITTED);
  }
  return true;
}

// Returns the edited values, including changes not yet submitted.
EFI_STATUS FormSession::Results(const EFI_GUID *Guid, const CHAR16 *Name, std::u16string *Text) {
  BrowserStore *Store = Values_.Named(Guid, Name);
  auto *Routing = Locate<EFI_HII_CONFIG_ROUTING_PROTOCOL>(Browser_.Platform(),
                                                          gEfiHiiConfigRoutingProtocolGuid);
  if (Store == nullptr || Routing == nullptr || Store->Edit.empty()) {
    return EFI_NOT_FOUND;
  }
  static const char16_t kHex[] = u"0123456789abcdef";
  // One element asks for the whole store from offset 0, with the width as four hex digits, highest
  // first: 300 bytes give "012c".
  std::u16string Full = std::u16string(kPlaceholderHeader) + u"OFFSET=0000&WIDTH=";
  for (int Shift = 12; Shift >= 0; Shift -= 4) {
    Full += kHex[(Store->Edit.size() >> Shift) & 0xF];
  }
  EFI_STRING Config = nullptr;
  EFI_STRING Progress = nullptr;
  if (EFI_ERROR(Routing->BlockToConfig(Routing, Full.c_str(), Store->Edit.data(),
                                       Store->Edit.size(), &Config, &Progress))) {
    return EFI_DEVICE_ERROR;
  }
  *Text = std::u16string(Body(Owned(Browser_.Platform(), Config)));
  return EFI_SUCCESS;
}

// Takes Text with or without a header. Only Edit changes, so new values count as unsaved and go
// out with the next submit.
EFI_STATUS FormSession::TakeResults(const EFI_GUID *Guid, const CHAR16 *Name,
                                    std::u16string_view Text) {
  BrowserStore *Store = Values_.Named(Guid, Name);
  auto *Routing = Locate<EFI_HII_CONFIG_ROUTING_PROTOCOL>(Browser_.Platform(),
                                                          gEfiHiiConfigRoutingProtocolGuid);
  if (Store == nullptr || Routing == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Dropping the header's final '&' and adding one only when Elements lacks it leaves exactly one
  // separator, for "OFFSET=.." and "&OFFSET=.." alike.
  std::u16string Config = std::u16string(kPlaceholderHeader);
  Config.pop_back();
  std::u16string_view Elements = Body(Text);
  if (!Elements.empty() && Elements[0] != u'&') {
    Config += u'&';
  }
  Config += Elements;
  // Converted into a copy, so text that fails partway leaves Edit unchanged. Bytes that the text
  // does not name keep their edited values.
  std::vector<UINT8> Block = Store->Edit;
  UINTN Size = Block.size();
  EFI_STRING Progress = nullptr;
  if (EFI_ERROR(Routing->ConfigToBlock(Routing, Config.c_str(), Block.data(), &Size, &Progress))) {
    return EFI_INVALID_PARAMETER;
  }
  Store->Edit = Block;
  return EFI_SUCCESS;
}

}  // namespace kest::hii
