// The browser's loop over one form set.
#include "host/hii/FormSession.h"

#include <algorithm>
#include <cstring>

#include "Protocol/DevicePath.h"
#include "Protocol/DevicePathFromText.h"
#include "Protocol/HiiDatabase.h"
#include "Protocol/HiiString.h"
#include "host/hii/FormBrowser.h"
#include "host/hii/FormSessionServices.h"
#include "host/hii/IfrEvaluate.h"

namespace kest::hii {

namespace {

// 100-ns units per second, for the refresh timer.
constexpr UINT64 kTicksPerSecond = 10000000;

// The copy runs from the first node through the end node, so two paths can be compared byte by
// byte. A 12-byte node followed by the 4-byte end node gives 16 bytes. A null path and a path
// without a usable end both give an empty vector.
std::vector<UINT8> PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  std::vector<UINT8> Bytes;
  if (Path == nullptr) {
    return Bytes;
  }
  const UINT8 *At = reinterpret_cast<const UINT8 *>(Path);
  // A path is followed to its end node, no farther than any path can reach.
  for (size_t Total = 0; Total < 0x10000;) {
    // A node's length is little-endian in its third and fourth bytes and covers its own 4-byte
    // header: 0x0C 0x00 is 12. A smaller value than 4 cannot be a node, and a length of 0 would
    // keep the walk on the same spot for ever.
    UINTN Length = UINTN(At[Total + 2] | At[Total + 3] << 8);
    if (Length < 4) {
      return {};
    }
    bool End = At[Total] == 0x7F && At[Total + 1] == 0xFF;
    Total += Length;
    if (End) {
      Bytes.assign(At, At + Total);
      return Bytes;
    }
  }
  return {};
}

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(A)) == 0; }

// The device path of the driver that published a package list; empty for none.
std::vector<UINT8> DriverPathOf(dxe::Platform &Platform, EFI_HII_DATABASE_PROTOCOL *Database,
                                EFI_HII_HANDLE Handle) {
  EFI_HANDLE Driver = nullptr;
  VOID *Path = nullptr;
  // Each step needs the result of the one before it: the list's driver handle first, then the path
  // installed on that handle. A failure at either step gives the same empty result as a driver
  // without a path.
  if (Database == nullptr || EFI_ERROR(Database->GetPackageListHandle(Database, Handle, &Driver)) ||
      Driver == nullptr ||
      EFI_ERROR(Platform.BootServices()->HandleProtocol(
          Driver, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid), &Path))) {
    return {};
  }
  return PathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path));
}

// The package lists that hold forms, in the database's order.
std::vector<EFI_HII_HANDLE> FormHandles(EFI_HII_DATABASE_PROTOCOL *Database) {
  UINTN Size = 0;
  std::vector<EFI_HII_HANDLE> Handles;
  // The first call passes no room, so EFI_BUFFER_TOO_SMALL is the answer that means there is
  // something to fetch, with Size in bytes. Another status, success included, leaves the list
  // empty.
  if (Database != nullptr && Database->ListPackageLists(Database, EFI_HII_PACKAGE_FORMS, nullptr,
                                                        &Size, nullptr) == EFI_BUFFER_TOO_SMALL) {
    Handles.resize(Size / sizeof(EFI_HII_HANDLE));
    if (EFI_ERROR(Database->ListPackageLists(Database, EFI_HII_PACKAGE_FORMS, nullptr, &Size,
                                             Handles.data()))) {
      Handles.clear();
    }
  }
  return Handles;
}

}  // namespace

FormSession::FormSession(FormBrowser &Browser, EFI_HII_HANDLE Handle, const EFI_GUID *FormSetGuid,
                         EFI_FORM_ID FormId)
    : Browser_(Browser), Handle_(Handle), FirstForm_(FormId) {
  // Without a GUID Wanted_ stays empty, and the first Reload then takes the first form set of the
  // package list.
  if (FormSetGuid != nullptr) {
    Wanted_ = *FormSetGuid;
  }
}

// Run depends on this having succeeded: Set() dereferences Forms_, which Reload fills, and the
// loop reads the last entry of Visits_, which is pushed at the end. A driver without configuration
// access is no failure; Access_ stays null and Callback answers EFI_UNSUPPORTED.
EFI_STATUS FormSession::Open() {
  if (!Reload()) {
    return EFI_NOT_FOUND;
  }
  dxe::Platform &Platform = Browser_.Platform();
  auto *Database = Locate<EFI_HII_DATABASE_PROTOCOL>(Platform, gEfiHiiDatabaseProtocolGuid);
  EFI_HANDLE Driver = nullptr;
  if (Database != nullptr &&
      !EFI_ERROR(Database->GetPackageListHandle(Database, Handle_, &Driver)) && Driver != nullptr) {
    VOID *Access = nullptr;
    if (!EFI_ERROR(Platform.BootServices()->HandleProtocol(
            Driver, const_cast<EFI_GUID *>(&gEfiHiiConfigAccessProtocolGuid), &Access))) {
      Access_ = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Access);
    }
  }
  Path_ = DriverPathOf(Platform, Database, Handle_);
  // Store-less questions start from their standard defaults; the stores from their drivers.
  LoadDefaults(EFI_HII_DEFAULT_CLASS_STANDARD, 0, true);
  // The stores are loaded after the defaults, and Saved comes last so that it sees the values of
  // both.
  for (auto &[Key, Store] : Values_.Stores()) {
    LoadStore(Store);
  }
  Values_.Saved();
  const IfrForm *First = FirstForm_ != 0 ? Set().FindForm(FirstForm_)
                                         : (Set().Forms.empty() ? nullptr : &Set().Forms[0]);
  // A requested form that is not in the set still gets its visit, under the id asked for. Open
  // succeeds all the same, and Run reports the missing form on its first round. A requested id of
  // 0 means the first form of the set.
  Visits_.push_back({First != nullptr ? First->Id : FirstForm_, false, std::nullopt});
  return EFI_SUCCESS;
}

// Returns whether the database could be read and a form set is in use. Once forms are loaded, a
// list that no longer parses or no longer holds the set leaves the old forms in place and still
// returns true. The callers after Open ignore the result and go on with whatever Forms_ holds, so
// no path here may leave Forms_ null once it was set.
bool FormSession::Reload() {
  dxe::Platform &Platform = Browser_.Platform();
  auto *Database = Locate<EFI_HII_DATABASE_PROTOCOL>(Platform, gEfiHiiDatabaseProtocolGuid);
  if (Database == nullptr) {
    return false;
  }
  UINTN Size = 0;
  if (Database->ExportPackageLists(Database, Handle_, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return false;
  }
  std::vector<UINT8> Bytes(Size);
  if (EFI_ERROR(Database->ExportPackageLists(
          Database, Handle_, &Size,
          reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Bytes.data())))) {
    return false;
  }
  // Only a change of the forms is read again; a new string (the browser's own) is not.
  std::vector<UINT8> FormBytes;
  // Each package starts with a 24-bit little-endian length, header included, and a type byte: 0x10
  // 0x02 0x00 is 528 bytes. A length that is below the header size or runs past the list ends the
  // walk, which keeps the copy within Bytes.
  for (UINTN Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER); Offset + 4 <= Bytes.size();) {
    UINTN Length = UINTN(Bytes[Offset] | Bytes[Offset + 1] << 8 | Bytes[Offset + 2] << 16);
    if (Length < 4 || Length > Bytes.size() - Offset) {
      break;
    }
    if (Bytes[Offset + 3] == EFI_HII_PACKAGE_FORMS) {
      FormBytes.insert(FormBytes.end(), Bytes.begin() + Offset, Bytes.begin() + Offset + Length);
    }
    Offset += Length;
  }
  // With equal bytes the parsed forms are not touched, so the statement pointers held by callers
  // and by Questions_ stay good. This also makes it cheap to call Reload after every callback.
  if (Forms_ != nullptr && FormBytes == FormBytes_) {
    return true;
  }
  std::string Error;
  std::unique_ptr<IfrForms> Read = ReadIfrForms(Bytes.data(), Bytes.size(), &Error);
  if (Read == nullptr) {
    std::fprintf(stderr, "form browser: the forms of a package list are refused: %s\n",
                 Error.c_str());
    return Forms_ != nullptr;
  }
  std::optional<size_t> Found;
  for (size_t Index = 0; Index < Read->FormSets.size() && !Found; Index++) {
    const EFI_GUID &Guid = Read->FormSets[Index].Guid;
    // The first load goes by the GUID asked for, or takes any set. Later loads look for the GUID
    // that was found then, because the set may have moved to another index in the new list.
    if (Forms_ != nullptr ? SameGuid(Guid, SetGuid_) : (!Wanted_ || SameGuid(Guid, *Wanted_))) {
      Found = Index;
    }
  }
  if (!Found) {
    return Forms_ != nullptr;
  }
  // What was read before stays until the loop's next round: the statements being acted on
  // point into it.
  const IfrFormSet *Before = Forms_ != nullptr ? &Set() : nullptr;
  if (Forms_ != nullptr) {
    Retired_.push_back(std::move(Forms_));
  }
  Forms_ = std::move(Read);
  FormBytes_ = std::move(FormBytes);
  SetIndex_ = *Found;
  SetGuid_ = Set().Guid;
  // The map points into the forms just replaced, so it is built anew. Questions with id 0 are left
  // out since they cannot be looked up, and where an id occurs twice the first statement keeps it.
  Questions_.clear();
  for (const IfrForm &Form : Set().Forms) {
    for (const IfrStatement &Statement : Form.Statements) {
      if (Statement.IsQuestion && Statement.QuestionId != 0) {
        Questions_.try_emplace(Statement.QuestionId, &Statement);
      }
    }
  }
  Values_.AddStores(Set());
  // On the first load there is no earlier set to compare with, and Open fills the values itself.
  if (Before != nullptr) {
    ReadNewQuestions(*Before);
  }
  return true;
}

const IfrStatement *FormSession::Question(EFI_QUESTION_ID Id) const {
  auto Found = Questions_.find(Id);
  return Found == Questions_.end() ? nullptr : Found->second;
}

// The function looks up the question and its value at the time it is called, not when it is made.
// Changed relies on this: it makes one function and uses it both for the trial value and for the
// final one. It holds this session's address and must not outlive it.
QuestionNumber FormSession::Numbers() const {
  return [this](EFI_QUESTION_ID Id) -> std::optional<uint64_t> {
    const IfrStatement *Found = Question(Id);
    return Found != nullptr ? Values_.Get(*Found).Number() : std::nullopt;
  };
}

// One holding guard of the asked kind is enough, and guards of other kinds are passed over. A
// statement under a gray-out that holds and a suppress that does not is therefore shown, but
// grayed. An empty list gives false.
bool FormSession::Condition(const std::vector<size_t> &Conditions, IfrConditionKind Kind) const {
  QuestionNumber Number = Numbers();
  for (size_t Index : Conditions) {
    const IfrCondition &Guard = Set().Conditions[Index];
    if (Guard.Kind == Kind && EvaluateCondition(Guard.Expression, Number)) {
      return true;
    }
  }
  return false;
}

std::optional<std::vector<UINT8>> FormSession::PathOfString(EFI_STRING_ID Id) {
  dxe::Platform &Platform = Browser_.Platform();
  auto *Strings = Locate<EFI_HII_STRING_PROTOCOL>(Platform, gEfiHiiStringProtocolGuid);
  auto *FromText =
      Locate<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL>(Platform, gEfiDevicePathFromTextProtocolGuid);
  UINTN Size = 0;
  if (Strings == nullptr || FromText == nullptr ||
      Strings->GetString(Strings, "en-US", Handle_, Id, nullptr, &Size, nullptr) !=
          EFI_BUFFER_TOO_SMALL) {
    return std::nullopt;
  }
  // Size is in bytes, so 40 bytes make room for 20 characters.
  std::u16string Text(Size / sizeof(CHAR16), u'\0');
  if (EFI_ERROR(Strings->GetString(Strings, "en-US", Handle_, Id, Text.data(), &Size, nullptr))) {
    return std::nullopt;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = FromText->ConvertTextToDevicePath(Text.c_str());
  if (Path == nullptr) {
    return std::nullopt;
  }
  // The converted path is pool memory that belongs to the caller, so its bytes are copied out
  // before it is freed. An empty copy is turned into no result below, which lets Goto compare
  // without ever matching a driver that has no path.
  std::vector<UINT8> Bytes = PathBytes(Path);
  (void)Platform.BootServices()->FreePool(Path);
  if (Bytes.empty()) {
    return std::nullopt;
  }
  return Bytes;
}

EFI_STRING_ID FormSession::StringFor(EFI_QUESTION_ID Id, const std::u16string &Text) {
  auto *Strings = Locate<EFI_HII_STRING_PROTOCOL>(Browser_.Platform(), gEfiHiiStringProtocolGuid);
  if (Strings == nullptr) {
    return 0;
  }
  // Each question keeps one string id for the whole session, with 0 standing for none yet. The
  // text is replaced under the same id from then on; a new string for every page built would make
  // the package list grow without end.
  EFI_STRING_ID &Kept = Strings_[Id];
  if (Kept == 0) {
    (void)Strings->NewString(Strings, Handle_, &Kept, "en-US", nullptr, Text.c_str(), nullptr);
  } else {
    (void)Strings->SetString(Strings, Handle_, Kept, "en-US", Text.c_str(), nullptr);
  }
  return Kept;
}

EFI_STATUS FormSession::Callback(EFI_BROWSER_ACTION Action, const IfrStatement &Question,
                                 BrowserValue *Value, EFI_BROWSER_ACTION_REQUEST *Request) {
  *Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // The request is cleared before this test, so callers may hand it to Requested even when no call
  // was made. They treat EFI_UNSUPPORTED as a page that has no objection, unlike other errors.
  if (Access_ == nullptr || (Question.QuestionFlags & EFI_IFR_FLAG_CALLBACK) == 0) {
    return EFI_UNSUPPORTED;
  }
  EFI_IFR_TYPE_VALUE Passed = Value->Value;
  UINT8 Type = Value->Type;
  // Callbacks take a string by id, so the text is first put into the package list. An action
  // question has no stored value and passes its configuration string instead, or 0 when its opcode
  // is too short to carry one.
  if (Type == EFI_IFR_TYPE_STRING) {
    Passed.string = StringFor(Question.QuestionId, Value->Text());
  } else if (Question.Op == EFI_IFR_ACTION_OP) {
    Type = EFI_IFR_TYPE_ACTION;
    Passed.string = Question.Length >= sizeof(EFI_IFR_ACTION)
                        ? reinterpret_cast<const EFI_IFR_ACTION *>(Question.OpCode)->QuestionConfig
                        : 0;
  } else if (Question.Op == EFI_IFR_REF_OP) {
    Type = EFI_IFR_TYPE_REF;
  }
  EFI_STATUS Status =
      Access_->Callback(Access_, Action, Question.QuestionId, Type, &Passed, Request);
  // Only numbers, booleans, times and dates are taken back from the page; these are the types up
  // to EFI_IFR_TYPE_DATE. For a string the union holds an id, which would mean nothing as the
  // question's value.
  if (!EFI_ERROR(Status) && Type <= EFI_IFR_TYPE_DATE) {
    Value->Value = Passed;
  }
  return Status;
}

void FormSession::FormCallbacks(const IfrForm &Form, EFI_BROWSER_ACTION Action) {
  // The callbacks may change the form; what they change is read after the walk.
  std::vector<EFI_QUESTION_ID> Ids;
  for (const IfrStatement &Statement : Form.Statements) {
    if (Statement.IsQuestion && (Statement.QuestionFlags & EFI_IFR_FLAG_CALLBACK) != 0) {
      Ids.push_back(Statement.QuestionId);
    }
  }
  for (EFI_QUESTION_ID Id : Ids) {
    // Looked up anew for each id, because the Reload at the end of the round before may have
    // replaced the statements. A question that an earlier callback removed is skipped.
    const IfrStatement *Statement = Question(Id);
    if (Statement == nullptr) {
      continue;
    }
    BrowserValue Value = Values_.Get(*Statement);
    EFI_BROWSER_ACTION_REQUEST Request;
    EFI_STATUS Status = Callback(Action, *Statement, &Value, &Request);
    if (Action == EFI_BROWSER_ACTION_RETRIEVE && !EFI_ERROR(Status)) {
      // A retrieved value is the question's value as read, not a change.
      Values_.SetRead(*Statement, Value);
    }
    (void)Reload();
  }
}

// One timer serves the whole form and runs at the shortest interval asked for; 0 means no refresh.
// Statements with 5, 0 and 2 give 2 seconds, which is set as 20000000 units of 100 ns.
void FormSession::RefreshTimer(const IfrForm &Form) {
  UINT8 Seconds = 0;
  for (const IfrStatement &Statement : Form.Statements) {
    if (Statement.RefreshInterval != 0 && (Seconds == 0 || Statement.RefreshInterval < Seconds)) {
      Seconds = Statement.RefreshInterval;
    }
  }
  EFI_BOOT_SERVICES *Boot = Browser_.Platform().BootServices();
  // A timer that already has the right period is left running, so that building the page again
  // does not start its period over. The second test compares the need for an event with its
  // presence: if creating it failed last time, the next page tries again.
  if (Seconds == RefreshSeconds_ && (Seconds == 0) == (Refresh_ == nullptr)) {
    return;
  }
  if (Refresh_ != nullptr) {
    (void)Boot->CloseEvent(Refresh_);
    Refresh_ = nullptr;
  }
  RefreshSeconds_ = Seconds;
  if (Seconds != 0 &&
      !EFI_ERROR(Boot->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Refresh_))) {
    (void)Boot->SetTimer(Refresh_, TimerPeriodic, Seconds * kTicksPerSecond);
  }
}

void FormSession::ReadClock(const IfrForm &Form) {
  EFI_TIME Now{};
  bool Read = false;
  for (const IfrStatement &Statement : Form.Statements) {
    if ((Statement.Op != EFI_IFR_DATE_OP && Statement.Op != EFI_IFR_TIME_OP) ||
        Statement.VarStoreId != 0) {
      continue;
    }
    // The clock is read at most once for a form, at the first store-less date or time, so all of
    // them show the same moment. If it cannot be read, the values are left as they were.
    if (!Read && EFI_ERROR(Browser_.Platform().RuntimeServices()->GetTime(&Now, nullptr))) {
      return;
    }
    Read = true;
    BrowserValue Value;
    if (Statement.Op == EFI_IFR_DATE_OP) {
      Value.Type = EFI_IFR_TYPE_DATE;
      Value.Value.date = {Now.Year, Now.Month, Now.Day};
    } else {
      Value.Type = EFI_IFR_TYPE_TIME;
      Value.Value.time = {Now.Hour, Now.Minute, Now.Second};
    }
    Values_.SetRead(Statement, Value);
  }
}

std::map<EFI_QUESTION_ID, EFI_STRING_ID> FormSession::NameStrings(const IfrForm &Form) {
  std::map<EFI_QUESTION_ID, EFI_STRING_ID> Names;
  for (const IfrStatement &Statement : Form.Statements) {
    if (Statement.Op != EFI_IFR_STRING_OP) {
      continue;
    }
    // This also creates or updates the string in the package list, so the names must be gathered
    // before the page that shows them is built. The form packages are not changed by it, and the
    // next Reload finds nothing new.
    Names[Statement.QuestionId] = StringFor(Statement.QuestionId, Values_.Get(Statement).Text());
  }
  return Names;
}

// Turns what a callback asked for into the loop's next step, after doing the storing or discarding
// itself. Requests without a case, the empty one among them, stay on the form.
FormSession::Step FormSession::Requested(EFI_BROWSER_ACTION_REQUEST Request) {
  switch (Request) {
    case EFI_BROWSER_ACTION_REQUEST_RESET:
      Browser_.RequireReset();
      return Step::Exit;
    case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
    case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY:
    case EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY:
      (void)Submit();
      return Step::Stay;
    case EFI_BROWSER_ACTION_REQUEST_EXIT:
      return Step::Exit;
    case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
      // The form is left only when the values were stored. After a failed submit the user stays
      // with the changes still there.
      return Submit() ? Step::LeaveForm : Step::Stay;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
      Values_.Discard();
      return Step::LeaveForm;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD:
      Values_.Discard();
      return Step::Stay;
    default:
      return Step::Stay;
  }
}

BrowserValue FormSession::TakeInput(const IfrStatement &Statement,
                                    const DISPLAY_USER_INPUT &Input) {
  BrowserValue Value;
  Value.Type = Input.InputValue.Type;
  Value.Value = Input.InputValue.Value;
  std::optional<QuestionLayout> Layout = LayoutOf(Statement);
  if (Input.InputValue.Buffer != nullptr) {
    // The engine's pool copy is the browser's now: kept here, wiped and freed there.
    Value.Buffer.assign(Input.InputValue.Buffer,
                        Input.InputValue.Buffer + Input.InputValue.BufferLen);
    std::memset(Input.InputValue.Buffer, 0, Input.InputValue.BufferLen);
    (void)Browser_.Platform().BootServices()->FreePool(Input.InputValue.Buffer);
  } else if (Layout &&
             (Layout->Type == EFI_IFR_TYPE_STRING || Layout->Type == EFI_IFR_TYPE_BUFFER)) {
    // For a string or buffer question, no buffer means the engine returned no new content. The
    // current value is used, as the empty one built above would otherwise erase it.
    Value = Values_.Get(Statement);
  }
  // The type the question is stored with wins over the one the engine reported.
  if (Layout) {
    Value.Type = Layout->Type;
  }
  return Value;
}

// The order matters. The new value is tried against the inconsistent-if checks and taken back, the
// page is asked while the old value is still in place, and only then is the value set for good.
// Warnings are evaluated after that, and CHANGED is sent last.
FormSession::Step FormSession::Changed(const IfrStatement &Statement, BrowserValue Value) {
  // An inconsistent-if that holds with the new value refuses it.
  BrowserValue Old = Values_.Get(Statement);
  (void)Values_.Set(Statement, Value);
  QuestionNumber Number = Numbers();
  for (const IfrCheck &Check : Statement.Checks) {
    if (Check.OpCode[0] == EFI_IFR_INCONSISTENT_IF_OP &&
        EvaluateCondition(Check.Expression, Number)) {
      (void)Values_.Set(Statement, Old);
      // Run reports this over the next page. The opcode is copied because the forms it lies in may
      // be replaced before then.
      Pending_ = {BROWSER_INCONSISTENT_IF, CopyOf(Check.OpCode)};
      return Step::Stay;
    }
  }
  (void)Values_.Set(Statement, Old);
  EFI_BROWSER_ACTION_REQUEST Request;
  EFI_STATUS Status = Callback(EFI_BROWSER_ACTION_CHANGING, Statement, &Value, &Request);
  // A callback error refuses the change, and the old value is already back in place. The request
  // that came with the refusal is still carried out.
  if (EFI_ERROR(Status) && Status != EFI_UNSUPPORTED) {
    return Requested(Request);
  }
  // The value set here is the one the callback may have altered, not necessarily what the user
  // entered. If it is not accepted, no CHANGED call follows.
  if (!Values_.Set(Statement, Value)) {
    return Step::Stay;
  }
  if ((Statement.Op == EFI_IFR_DATE_OP || Statement.Op == EFI_IFR_TIME_OP) &&
      Statement.VarStoreId == 0) {
    // A date or time without a store is the real-time clock's.
    EFI_TIME Now{};
    EFI_RUNTIME_SERVICES *Runtime = Browser_.Platform().RuntimeServices();
    // The clock is set as a whole, so the current time is read first and only one half is
    // replaced. Changing the date at 14:30:05 keeps 14:30:05 as the time of day, give or take the
    // moment the call takes.
    if (!EFI_ERROR(Runtime->GetTime(&Now, nullptr))) {
      if (Statement.Op == EFI_IFR_DATE_OP) {
        Now.Year = Value.Value.date.Year;
        Now.Month = Value.Value.date.Month;
        Now.Day = Value.Value.date.Day;
      } else {
        Now.Hour = Value.Value.time.Hour;
        Now.Minute = Value.Value.time.Minute;
        Now.Second = Value.Value.time.Second;
      }
      (void)Runtime->SetTime(&Now);
    }
  }
  for (const IfrCheck &Check : Statement.Checks) {
    // A warning does not undo the change. If several hold, the last one is the one reported, since
    // each overwrites Pending_.
    if (Check.OpCode[0] == EFI_IFR_WARNING_IF_OP && EvaluateCondition(Check.Expression, Number)) {
      Pending_ = {BROWSER_WARNING_IF, CopyOf(Check.OpCode)};
    }
  }
  Step Next = Requested(Request);
  if (Next != Step::Stay) {
    return Next;
  }
  (void)Callback(EFI_BROWSER_ACTION_CHANGED, Statement, &Value, &Request);
  return Requested(Request);
}

// The page is asked first and may stop the goto with a request or an error. After that the target
// is sought from the far end: a named device, then another form set, then a form of this set,
// which is the one case that adds a visit here.
FormSession::Step FormSession::Goto(const IfrStatement &Statement) {
  BrowserValue Value;
  Value.Type = EFI_IFR_TYPE_REF;
  EFI_BROWSER_ACTION_REQUEST Request;
  EFI_STATUS Status = Callback(EFI_BROWSER_ACTION_CHANGING, Statement, &Value, &Request);
  Step Next = Requested(Request);
  if (Next != Step::Stay || (EFI_ERROR(Status) && Status != EFI_UNSUPPORTED)) {
    return Next;
  }
  // The page may have rebuilt the form the goto leads to; take the goto from the forms now.
  std::vector<UINT8> Ref(reinterpret_cast<const UINT8 *>(Statement.OpCode),
                         reinterpret_cast<const UINT8 *>(Statement.OpCode) + Statement.Length);
  (void)Reload();
  (void)Callback(EFI_BROWSER_ACTION_CHANGED, Statement, &Value, &Request);
  Next = Requested(Request);
  if (Next != Step::Stay) {
    return Next;
  }
  EFI_FORM_ID FormId = UINT16(Ref[13] | Ref[14] << 8);
  // Each longer goto opcode extends the shorter one, so the size tells which fields are present.
  // The fields are copied out with memcpy because opcode bytes have no alignment to rely on.
  if (Ref.size() >= sizeof(EFI_IFR_REF3)) {
    EFI_GUID FormSet;
    std::memcpy(&FormSet, Ref.data() + offsetof(EFI_IFR_REF3, FormSetId), sizeof(FormSet));
    EFI_STRING_ID PathId = 0;
    if (Ref.size() >= sizeof(EFI_IFR_REF4)) {
      std::memcpy(&PathId, Ref.data() + offsetof(EFI_IFR_REF4, DevicePath), sizeof(PathId));
    }
    auto *Database =
        Locate<EFI_HII_DATABASE_PROTOCOL>(Browser_.Platform(), gEfiHiiDatabaseProtocolGuid);
    if (PathId != 0) {
      // The form set of the device the path names: only its driver's package lists.
      std::optional<std::vector<UINT8>> Device = PathOfString(PathId);
      if (!Device) {
        Pending_ = {BROWSER_PROTOCOL_NOT_FOUND, {}};
        return Step::Stay;
      }
      std::vector<EFI_HII_HANDLE> Handles;
      for (EFI_HII_HANDLE Candidate : FormHandles(Database)) {
        if (DriverPathOf(Browser_.Platform(), Database, Candidate) == *Device) {
          Handles.push_back(Candidate);
        }
      }
      // A path may lead back to this very form set. In that case no nested session is opened and
      // the goto continues below as one within the set.
      bool Here = SameGuid(FormSet, SetGuid_) &&
                  std::find(Handles.begin(), Handles.end(), Handle_) != Handles.end();
      if (!Here) {
        return EnterFormSet(FormSet, FormId, Handles);
      }
    } else if (!SameGuid(FormSet, SetGuid_)) {
      // Another form set: in this package list or in any other of the database.
      std::vector<EFI_HII_HANDLE> Handles = FormHandles(Database);
      // This package list goes first so that its own form set is preferred when several lists hold
      // the same GUID; EnterFormSet stops at the first that opens.
      Handles.insert(Handles.begin(), Handle_);
      return EnterFormSet(FormSet, FormId, Handles);
    }
  }
  // An id of 0 names no form, and a goto to the form already shown would only pile up a second
  // visit to it.
  if (FormId == 0 || FormId == Visits_.back().FormId) {
    return Step::Stay;
  }
  // Tested before CloseForm, so that a goto to a missing form leaves the current one open and
  // shown again with the report.
  if (Set().FindForm(FormId) == nullptr) {
    Pending_ = {BROWSER_FORM_NOT_FOUND, {}};
    return Step::Stay;
  }
  CloseForm();
  Visits_.push_back({FormId, false, std::nullopt});
  return Step::Stay;
}

FormSession::Step FormSession::EnterFormSet(const EFI_GUID &FormSet, EFI_FORM_ID FormId,
                                            const std::vector<EFI_HII_HANDLE> &Handles) {
  for (EFI_HII_HANDLE Candidate : Handles) {
    FormSession Nested(Browser_, Candidate, &FormSet, FormId);
    // The nested session must open before the current form is closed. If no handle holds the form
    // set, this form has seen no FORM_CLOSE and simply gets the report.
    if (EFI_ERROR(Nested.Open())) {
      continue;
    }
    CloseForm();
    Browser_.Enter(&Nested);
    End Ended = Nested.Run();
    Browser_.Leave();
    (void)Reload();
    // Going back from the nested form set returns to this form, which opens again because
    // CloseForm cleared its mark. Leaving the browser from there ends this session as well, and so
    // on outwards through every session it was entered from.
    return Ended == End::Exit ? Step::Exit : Step::Stay;
  }
  Pending_ = {BROWSER_FORM_NOT_FOUND, {}};
  return Step::Stay;
}

FormSession::Step FormSession::Chosen(const IfrStatement &Statement,
                                      const DISPLAY_USER_INPUT &Input) {
  switch (Statement.Op) {
    case EFI_IFR_REF_OP:
      return Goto(Statement);
    case EFI_IFR_ACTION_OP: {
      BrowserValue Value;
      EFI_BROWSER_ACTION_REQUEST Request;
      (void)Callback(EFI_BROWSER_ACTION_CHANGING, Statement, &Value, &Request);
      // The request alone decides for an action; the status of its callbacks is not looked at.
      Step Next = Requested(Request);
      if (Next != Step::Stay) {
        return Next;
      }
      (void)Callback(EFI_BROWSER_ACTION_CHANGED, Statement, &Value, &Request);
      return Requested(Request);
    }
    case EFI_IFR_RESET_BUTTON_OP:
      LoadDefaults(reinterpret_cast<const EFI_IFR_RESET_BUTTON *>(Statement.OpCode)->DefaultId, 0,
                   false);
      return Step::Stay;
    case EFI_IFR_PASSWORD_OP: {
      // The new password goes to the page through its check, then every copy is wiped.
      BrowserValue Value = TakeInput(Statement, Input);
      if (!Value.Buffer.empty()) {
        // Two zero bytes make the 16-bit terminator that CheckPassword needs, as it takes the text
        // without a length.
        Value.Buffer.push_back(0);
        Value.Buffer.push_back(0);
        DISPLAY_STATEMENT *Record = Page_.RecordOf(&Statement);
        if (Record != nullptr) {
          (void)CheckPassword(Record, reinterpret_cast<CHAR16 *>(Value.Buffer.data()));
        }
        std::memset(Value.Buffer.data(), 0, Value.Buffer.size());
      }
      return Step::Stay;
    }
    default:
      // Text and other statements that hold no answer have nothing to change.
      if (!Statement.IsQuestion) {
        return Step::Stay;
      }
      return Changed(Statement, TakeInput(Statement, Input));
  }
}

void FormSession::CloseForm() {
  const IfrForm *Form = Set().FindForm(Visits_.back().FormId);
  // The mark pairs the calls: FORM_CLOSE goes only to a form that had its FORM_OPEN. A form that
  // has since vanished from the set gets none.
  if (Form != nullptr && Visits_.back().Opened) {
    FormCallbacks(*Form, EFI_BROWSER_ACTION_FORM_CLOSE);
  }
  // Shown again, it is opened again.
  Visits_.back().Opened = false;
}

FormSession::Step FormSession::LeaveForm() {
  CloseForm();
  // The first visit is never popped, so Visits_ always has a last entry to read. Step::Exit from
  // here means that the session is done, and Run turns it into End::Back rather than an exit from
  // the browser.
  if (Visits_.size() > 1) {
    Visits_.pop_back();
    return Step::Stay;
  }
  return Step::Exit;
}

// The action is a set of bits carried out in this fixed order. Default together with submit loads
// the defaults and then stores them, and submit with reset stores before the reset. A failed
// submit drops the steps after it, so nothing is left or reset with unsaved values.
FormSession::Step FormSession::Actions(UINT32 Action, UINT16 DefaultId) {
  if ((Action & FormActionDiscard) != 0) {
    Values_.Discard();
  }
  if ((Action & FormActionDefault) != 0) {
    LoadDefaults(DefaultId, 0, false);
  }
  if ((Action & FormActionSubmit) != 0 && !Submit()) {
    return Step::Stay;
  }
  if ((Action & FormActionReset) != 0) {
    Browser_.RequireReset();
    return Step::Exit;
  }
  if ((Action & FormActionExit) != 0) {
    return Step::Exit;
  }
  if ((Action & FormActionExitForm) != 0) {
    // Only leaving the session's first form asks about changes. Going back from a deeper form
    // keeps them in the session, where they can still be submitted or discarded. An answer other
    // than submit or discard stays on the form.
    if (Visits_.size() == 1 && Values_.Changed(Set())) {
      UINTN Answer = Browser_.Display()->AskSubmitChanges();
      if (Answer == FormActionSubmit) {
        if (!Submit()) {
          return Step::Stay;
        }
      } else if (Answer == FormActionDiscard) {
        Values_.Discard();
      } else {
        return Step::Stay;
      }
    }
    return Step::LeaveForm;
  }
  return Step::Stay;
}

FormSession::End FormSession::Run() {
  for (;;) {
    // No statement pointer from the round before is used past this point, so the replaced forms
    // can go. Clearing them earlier would pull statements from under the callbacks still working
    // on them.
    Retired_.clear();
    const IfrForm *Form = Set().FindForm(Visits_.back().FormId);
    if (Form == nullptr) {
      Pending_ = {BROWSER_FORM_NOT_FOUND, {}};
    } else if (!Visits_.back().Opened) {
      Visits_.back().Opened = true;
      // The id is kept because each walk of callbacks may replace the forms. The form is looked up
      // again after each one, and a callback may even have removed it.
      EFI_FORM_ID Id = Form->Id;
      FormCallbacks(*Form, EFI_BROWSER_ACTION_FORM_OPEN);
      Form = Set().FindForm(Id);
      if (Form != nullptr) {
        FormCallbacks(*Form, EFI_BROWSER_ACTION_RETRIEVE);
        Form = Set().FindForm(Id);
      }
    }
    if (Form == nullptr) {
      // Nothing to draw: the engine reports it over an empty page and the form is left.
      static const IfrForm kEmpty{0, 0, false, {}};
      Page_.Build(
          Set(), kEmpty, Handle_, Values_, [](const IfrStatement &) { return StatementState{}; },
          [](const IfrOption &) { return true; }, {}, nullptr);
      Page_.Data()->BrowserStatus = BROWSER_FORM_NOT_FOUND;
      DISPLAY_USER_INPUT Input{};
      (void)Browser_.Display()->ShowForm(Page_.Data(), &Input);
      Pending_ = {};
      // The missing form is taken off the stack and the one before it is shown next. If it was the
      // only one, the session ends.
      if (Visits_.size() == 1) {
        return End::Back;
      }
      Visits_.pop_back();
      continue;
    }
    RefreshTimer(*Form);
    ReadClock(*Form);
    auto State = [this](const IfrStatement &Statement) {
      StatementState Decided{};
      // Suppress and disable hide a statement alike. The other three only mark a shown statement,
      // and more than one mark can apply at once.
      Decided.Shown = !Condition(Statement.Conditions, IfrConditionKind::Suppress) &&
                      !Condition(Statement.Conditions, IfrConditionKind::Disable);
      if (Condition(Statement.Conditions, IfrConditionKind::GrayOut)) {
        Decided.Attribute |= HII_DISPLAY_STATEMENT_GRAYOUT;
      }
      if (Statement.Locked) {
        Decided.Attribute |= HII_DISPLAY_STATEMENT_LOCK;
      }
      if ((Statement.QuestionFlags & EFI_IFR_FLAG_READ_ONLY) != 0) {
        Decided.Attribute |= HII_DISPLAY_STATEMENT_READONLY;
      }
      return Decided;
    };
    auto OptionShown = [this](const IfrOption &Option) {
      return !Condition(Option.Conditions, IfrConditionKind::Suppress);
    };
    Page_.Build(Set(), *Form, Handle_, Values_, State, OptionShown, Browser_.HotKeys(),
                &FormBrowser::PasswordCheck, NameStrings(*Form));
    DISPLAY_FORM_DATA *Data = Page_.Data();
    Data->ScreenArea = Browser_.Screen();
    Data->RefreshEvent = Refresh_;
    // The engine is told which statement was highlighted, so that a page built again after an
    // answer (a change, a goto back, a hot key) keeps its highlight and scroll position.
    std::optional<size_t> &Highlight = Visits_.back().Highlight;
    // The place may be past the end when a callback made the form shorter, and then no highlight
    // is asked for.
    if (Highlight && *Highlight < Form->Statements.size()) {
      Data->HighlightedStatement = Page_.RecordOf(&Form->Statements[*Highlight]);
    }
    // Taken out before the page is shown so that it is reported once, and so that the steps below
    // can leave a new status for the next round.
    Status Reported = std::move(Pending_);
    Pending_ = {};
    if (Reported.Code != 0) {
      Data->BrowserStatus = Reported.Code;
      if (!Reported.OpCode.empty()) {
        // This overrides the remembered highlight: while a status is reported, the highlighted
        // record stands for the check that caused it.
        Data->HighlightedStatement = Page_.Standalone(Reported.OpCode);
      }
    }
    DISPLAY_USER_INPUT Input{};
    EFI_STATUS Shown = Browser_.Display()->ShowForm(Data, &Input);
    if (EFI_ERROR(Shown)) {
      return End::Exit;
    }
    if (const IfrStatement *Highlighted = Page_.StatementOf(Input.SelectedStatement)) {
      // Kept as an index because a pointer would not survive a reload of the forms. It must be
      // stored before the answer is acted on: a goto adds to Visits_, which can move its entries
      // and leave this reference dangling.
      Highlight = size_t(Highlighted - Form->Statements.data());
    }
    Step Next = Step::Stay;
    // While a status was reported, the input is only the reply to it. A selected statement or
    // another action in it is not carried out.
    if (Reported.Code != 0) {
      // The answer to a status report: discard, or keep the changes and go on.
      if (Input.Action == FormActionDiscard) {
        Values_.Discard();
      }
    } else if (Input.Action != 0) {
      if (Input.Action == FormActionNone) {
        // The refresh event: values of the clock and of the page are read again.
        FormCallbacks(*Form, EFI_BROWSER_ACTION_RETRIEVE);
      } else {
        Next = Actions(Input.Action, Input.DefaultId);
      }
    } else if (Input.SelectedStatement != nullptr) {
      const IfrStatement *Statement = Page_.StatementOf(Input.SelectedStatement);
      if (Statement != nullptr) {
        Next = Chosen(*Statement, Input);
      }
    }
    (void)Reload();
    if (Next == Step::Exit) {
      return End::Exit;
    }
    // The Reload just before lets CloseForm work on the current forms. Leaving a form with another
    // below it continues the loop with that one.
    if (Next == Step::LeaveForm && LeaveForm() == Step::Exit) {
      return End::Back;
    }
  }
}

EFI_STATUS FormSession::CheckPassword(DISPLAY_STATEMENT *Record, CHAR16 *Password) {
  const IfrStatement *Statement = Page_.StatementOf(Record);
  if (Statement == nullptr || Statement->Op != EFI_IFR_PASSWORD_OP) {
    return EFI_INVALID_PARAMETER;
  }
  if (Access_ == nullptr || (Statement->QuestionFlags & EFI_IFR_FLAG_CALLBACK) == 0) {
    return EFI_UNSUPPORTED;
  }
  // The page reads the text through a string of the form's package that holds it only for the
  // call: it is emptied at once.
  EFI_IFR_TYPE_VALUE Value{};
  Value.string = Password != nullptr ? StringFor(Statement->QuestionId, Password) : 0;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // The driver is called directly and not through Callback, as the caller wants the bare status.
  // The request it may return is not acted on, and without a password the string id is 0.
  EFI_STATUS Status = Access_->Callback(Access_, EFI_BROWSER_ACTION_CHANGING, Statement->QuestionId,
                                        EFI_IFR_TYPE_STRING, &Value, &Request);
  if (Password != nullptr) {
    (void)StringFor(Statement->QuestionId, u"");
  }
  return Status;
}

}  // namespace kest::hii
