// The form browser over a page of our own and a display engine that the test plays: each page the
// browser hands over is recorded, and each answer is what a user at the engine would give.
#include "host/hii/FormBrowser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Protocol/DevicePath.h"
#include "host/hii/HiiServices.h"
#include "host/text/TextServices.h"
#include "support/uefi/IfrBuilder.h"
#include "tests/host/hii/PackageBytes.h"
#include "tests/host/hii/SampleForms.h"

namespace kest::hii {
namespace {

using namespace kest::hii::test;

// The page: its store, the callbacks it saw, and what it answers.
struct Page {
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
  const EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  EFI_HII_HANDLE Handle = nullptr;
  FormBrowser *Browser = nullptr;
  std::vector<UINT8> Store = std::vector<UINT8>(kStoreSize, 0);
  std::vector<std::u16string> Routed;
  std::vector<std::pair<EFI_BROWSER_ACTION, EFI_QUESTION_ID>> Calls;
  std::vector<std::u16string> Passwords;
  std::u16string BrowserData;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  const EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  int Rebuilds = 0;
  bool Refuse = false;  // RouteConfig fails
  // What the n-th rebuild puts between the labels (the last one for later rebuilds); a text
  // line more each time when empty.
  std::vector<Bytes> Updates;
  bool PushOnOpen = false;  // the page hands its whole store to the browser after a rebuild
  dxe::Platform *Host = nullptr;
};
Page *gPage = nullptr;

std::u16string StringOf(EFI_STRING_ID Id) {
  CHAR16 Text[64] = {};
  UINTN Size = sizeof(Text);
  if (EFI_ERROR(gPage->Strings->GetString(gPage->Strings, "en-US", gPage->Handle, Id, Text, &Size,
                                          nullptr))) {
    return u"<none>";
  }
  return Text;
}

// What a page does on form open (the RAM disk and driver health pages): the opcodes between
// the start label 0x1000 and the end label become one more text statement each time.
void RebuildList() {
  const EFI_HII_DATABASE_PROTOCOL *Db = gPage->Database;
  UINTN Size = 0;
  ASSERT_EQ(Db->ExportPackageLists(Db, gPage->Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  Bytes List(Size);
  ASSERT_EQ(Db->ExportPackageLists(Db, gPage->Handle, &Size,
                                   reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data())),
            EFI_SUCCESS);
  constexpr auto kStart = ifr::Label(0x1000);
  constexpr auto kLine = ifr::Text(1, 1, 0);
  auto At = std::search(List.begin(), List.end(), kStart.Data, kStart.Data + kStart.Size);
  ASSERT_NE(At, List.end());
  size_t Offset = size_t(At - List.begin()) + kStart.Size;
  gPage->Rebuilds++;
  Bytes Lines;
  for (int Line = 0; Line < gPage->Rebuilds; Line++)
    Lines.insert(Lines.end(), kLine.Data, kLine.Data + kLine.Size);
  if (!gPage->Updates.empty()) {
    Lines = gPage->Updates[std::min<size_t>(size_t(gPage->Rebuilds), gPage->Updates.size()) - 1];
  }
  // The lines of an earlier rebuild go: what stands between the labels is replaced.
  constexpr auto kEnd = ifr::Label(0xFFFF);
  auto End = std::search(List.begin() + Offset, List.end(), kEnd.Data, kEnd.Data + kEnd.Size);
  ASSERT_NE(End, List.end());
  size_t Removed = size_t(End - List.begin()) - Offset;
  List.erase(List.begin() + Offset, End);
  List.insert(List.begin() + Offset, Lines.begin(), Lines.end());
  // The form package (the first package) and the list grow by the difference.
  auto Grow = [&](size_t At, size_t Mask) {
    UINT32 Value;
    std::memcpy(&Value, List.data() + At, 4);
    Value = UINT32((Value & ~Mask) | ((Value & Mask) + Lines.size() - Removed));
    std::memcpy(List.data() + At, &Value, 4);
  };
  Grow(16, 0xFFFFFFFF);
  Grow(20, 0x00FFFFFF);
  ASSERT_EQ(Db->UpdatePackageList(Db, gPage->Handle, AsList(List)), EFI_SUCCESS);
}

[[nodiscard]] EFI_STATUS EFIAPI PageExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL *,
                                            const CHAR16 *Request, EFI_STRING *Progress,
                                            EFI_STRING *Results) {
  return gPage->Routing->BlockToConfig(gPage->Routing, Request, gPage->Store.data(),
                                       gPage->Store.size(), Results, Progress);
}

[[nodiscard]] EFI_STATUS EFIAPI PageRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL *,
                                          const CHAR16 *Configuration, EFI_STRING *Progress) {
  gPage->Routed.push_back(Configuration);
  if (gPage->Refuse) {
    *Progress = const_cast<EFI_STRING>(Configuration);
    return EFI_DEVICE_ERROR;
  }
  UINTN Size = gPage->Store.size();
  return gPage->Routing->ConfigToBlock(gPage->Routing, Configuration, gPage->Store.data(), &Size,
                                       Progress);
}

[[nodiscard]] EFI_STATUS EFIAPI PageCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *,
                                             EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                             UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                             EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  gPage->Calls.emplace_back(Action, QuestionId);
  if (QuestionId == kPassword && Action == EFI_BROWSER_ACTION_CHANGING) {
    gPage->Passwords.push_back(Value->string == 0 ? u"<null>" : StringOf(Value->string));
    return EFI_SUCCESS;
  }
  if (QuestionId == kHidden && Action == EFI_BROWSER_ACTION_FORM_OPEN) {
    RebuildList();
    if (gPage->PushOnOpen) {
      // As the boot maintenance pages do: all of the page's map, also where no question is yet.
      std::u16string Request =
          u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00&OFFSET=0000&WIDTH=0010";
      EFI_STRING Config = nullptr, Progress = nullptr;
      EXPECT_EQ(gPage->Routing->BlockToConfig(gPage->Routing, Request.c_str(), gPage->Store.data(),
                                              gPage->Store.size(), &Config, &Progress),
                EFI_SUCCESS);
      std::u16string Text = Config;
      (void)gPage->Host->BootServices()->FreePool(Config);
      EFI_FORM_BROWSER2_PROTOCOL *Browser2 = gPage->Browser->Protocol();
      UINTN Size = (Text.size() + 1) * sizeof(CHAR16);
      EXPECT_EQ(Browser2->BrowserCallback(Browser2, &Size, Text.data(), FALSE, nullptr, nullptr),
                EFI_SUCCESS);
    }
    return EFI_SUCCESS;
  }
  if (QuestionId == kAction && Action == EFI_BROWSER_ACTION_CHANGED) {
    // A page reads the browser's values of its store while the browser waits for it.
    EFI_FORM_BROWSER2_PROTOCOL *Browser2 = gPage->Browser->Protocol();
    CHAR16 Data[256] = {};
    UINTN Size = sizeof(Data);
    if (!EFI_ERROR(Browser2->BrowserCallback(Browser2, &Size, Data, TRUE, nullptr, nullptr))) {
      gPage->BrowserData = Data;
    }
    *ActionRequest = gPage->Request;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

struct VendorPath {
  EFI_DEVICE_PATH_PROTOCOL Vendor;
  EFI_GUID Guid;
  EFI_DEVICE_PATH_PROTOCOL End;
};

// What a page looked like when the browser handed it over.
struct Shown {
  EFI_FORM_ID FormId;
  std::vector<UINT8> Ops;
  std::vector<UINT32> Attributes;
  std::vector<EFI_QUESTION_ID> Questions;
  bool SettingChanged;
  UINT32 BrowserStatus;
  UINT8 HighlightedOp;
  EFI_QUESTION_ID Highlighted;
  size_t HotKeys;
  bool Refreshed;  // the page has a refresh event
  std::optional<SCREEN_AREA> Area;
};

EFI_QUESTION_ID QuestionOf(const DISPLAY_STATEMENT *Statement) {
  const UINT8 *Op = reinterpret_cast<const UINT8 *>(Statement->OpCode);
  return Op[0] != EFI_IFR_GUID_OP && (Op[1] & 0x7F) >= 13 ? UINT16(Op[6] | Op[7] << 8) : 0;
}

// The engine: each answer gets the page and fills the user input.
using Answer = std::function<void(DISPLAY_FORM_DATA *, DISPLAY_USER_INPUT *)>;
struct Engine {
  FORM_DISPLAY_PROTOCOL Protocol;
  std::vector<Shown> Pages;
  std::deque<Answer> Answers;
  std::deque<UINTN> SubmitAnswers;
  size_t Asked = 0;
  dxe::Platform *Host = nullptr;
};
Engine *gEngine = nullptr;

[[nodiscard]] EFI_STATUS EFIAPI EngineShow(DISPLAY_FORM_DATA *Form, DISPLAY_USER_INPUT *Input) {
  Shown Page{Form->FormId,        {}, {}, {}, Form->SettingChanged != 0,
             Form->BrowserStatus, 0,  0,  0,  Form->RefreshEvent != nullptr,
             std::nullopt};
  if (Form->ScreenArea != nullptr) Page.Area = *Form->ScreenArea;
  for (LIST_LINK *Link = Form->StatementList.ForwardLink; Link != &Form->StatementList;
       Link = Link->ForwardLink) {
    auto *Statement = reinterpret_cast<DISPLAY_STATEMENT *>(
        reinterpret_cast<UINT8 *>(Link) - offsetof(DISPLAY_STATEMENT, DisplayLink));
    EXPECT_EQ(Statement->Signature, DISPLAY_STATEMENT_SIGNATURE);
    Page.Ops.push_back(Statement->OpCode->OpCode);
    Page.Attributes.push_back(Statement->Attribute);
    Page.Questions.push_back(QuestionOf(Statement));
  }
  for (LIST_LINK *Link = Form->HotKeyList.ForwardLink; Link != &Form->HotKeyList;
       Link = Link->ForwardLink) {
    Page.HotKeys++;
  }
  if (Form->HighlightedStatement != nullptr) {
    Page.HighlightedOp = Form->HighlightedStatement->OpCode->OpCode;
    Page.Highlighted = QuestionOf(Form->HighlightedStatement);
  }
  gEngine->Pages.push_back(Page);
  if (gEngine->Answers.empty()) {
    ADD_FAILURE() << "the browser showed a page no answer was left for";
    return EFI_DEVICE_ERROR;
  }
  Answer Next = gEngine->Answers.front();
  gEngine->Answers.pop_front();
  Next(Form, Input);
  return EFI_SUCCESS;
}
VOID EFIAPI EngineClear() {}
UINTN EFIAPI EngineAsk() {
  gEngine->Asked++;
  UINTN Answer = gEngine->SubmitAnswers.empty() ? FormActionNone : gEngine->SubmitAnswers.front();
  if (!gEngine->SubmitAnswers.empty()) gEngine->SubmitAnswers.pop_front();
  return Answer;
}

DISPLAY_STATEMENT *Find(DISPLAY_FORM_DATA *Form, EFI_QUESTION_ID Id) {
  for (LIST_LINK *Link = Form->StatementList.ForwardLink; Link != &Form->StatementList;
       Link = Link->ForwardLink) {
    auto *Statement = reinterpret_cast<DISPLAY_STATEMENT *>(
        reinterpret_cast<UINT8 *>(Link) - offsetof(DISPLAY_STATEMENT, DisplayLink));
    if (QuestionOf(Statement) == Id) return Statement;
  }
  ADD_FAILURE() << "question " << Id << " is not on the page";
  return nullptr;
}

// Answers as the engine gives them.
Answer Choose(EFI_QUESTION_ID Id) {
  return [Id](DISPLAY_FORM_DATA *Form, DISPLAY_USER_INPUT *Input) {
    Input->SelectedStatement = Find(Form, Id);
  };
}
Answer Set(EFI_QUESTION_ID Id, UINT8 Type, UINT64 Number) {
  return [=](DISPLAY_FORM_DATA *Form, DISPLAY_USER_INPUT *Input) {
    Input->SelectedStatement = Find(Form, Id);
    Input->InputValue.Type = Type;
    Input->InputValue.Value.u64 = Number;
  };
}
Answer Act(UINT32 Action, UINT16 DefaultId = 0) {
  return [=](DISPLAY_FORM_DATA *, DISPLAY_USER_INPUT *Input) {
    Input->Action = Action;
    Input->DefaultId = DefaultId;
  };
}
// A string as the engine hands it over: a pool copy the browser takes.
Answer Type(EFI_QUESTION_ID Id, std::u16string Text, bool Password = false) {
  return [=](DISPLAY_FORM_DATA *Form, DISPLAY_USER_INPUT *Input) {
    DISPLAY_STATEMENT *Statement = Find(Form, Id);
    if (Password) {
      EXPECT_EQ(Statement->PasswordCheck(Form, Statement, const_cast<CHAR16 *>(u"")), EFI_SUCCESS);
    }
    Input->SelectedStatement = Statement;
    Input->InputValue.Type = EFI_IFR_TYPE_STRING;
    VOID *Copy = nullptr;
    ASSERT_EQ(gEngine->Host->BootServices()->AllocatePool(EfiBootServicesData, Text.size() * 2 + 2,
                                                          &Copy),
              EFI_SUCCESS);
    std::memcpy(Copy, Text.c_str(), Text.size() * 2 + 2);
    Input->InputValue.Buffer = static_cast<UINT8 *>(Copy);
    Input->InputValue.BufferLen = UINT16(Text.size() * 2 + 2);
  };
}

class FormBrowserTest : public ::testing::Test {
 protected:
  dxe::Platform Host;
  HiiServices Hii{Host};
  FormBrowser Browser{Host};
  Page ThePage;
  Engine TheEngine;
  VendorPath Path{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {20, 0}},
                  kFormSetGuid,
                  {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  EFI_HANDLE DriverHandle = nullptr;
  EFI_HANDLE EngineHandle = nullptr;

  void SetUp() override {
    gPage = &ThePage;
    gEngine = &TheEngine;
    TheEngine.Host = &Host;
    TheEngine.Protocol = {EngineShow, EngineClear, EngineAsk};
    ThePage.Access = {PageExtract, PageRoute, PageCallback};
    ThePage.Routing = Hii.Routing.Protocol();
    ThePage.Strings = Hii.Strings.Protocol();
    ThePage.Browser = &Browser;
    ThePage.Host = &Host;
    ThePage.Database = Hii.Database.Protocol();
    ASSERT_EQ(InstallHii(Host, Hii, nullptr), EFI_SUCCESS);
    ASSERT_EQ(Browser.Install(), EFI_SUCCESS);
    ASSERT_EQ(Host.Handles.InstallMultipleProtocolInterfaces(
                  &EngineHandle, {{&gFormDisplayProtocolGuid, &TheEngine.Protocol}}),
              EFI_SUCCESS);
    ASSERT_EQ(Host.Handles.InstallMultipleProtocolInterfaces(
                  &DriverHandle, {{&gEfiDevicePathProtocolGuid, &Path},
                                  {&gEfiHiiConfigAccessProtocolGuid, &ThePage.Access}}),
              EFI_SUCCESS);
    Bytes Forms(kForms.Data, kForms.Data + kForms.Size);
    Bytes List = ListBytes(kFormSetGuid, {Forms, StringPackageBytes("en-US", {Ucs2(u"Prompt")})});
    const EFI_HII_DATABASE_PROTOCOL *Db = Hii.Database.Protocol();
    ASSERT_EQ(Db->NewPackageList(Db, AsList(List), DriverHandle, &ThePage.Handle), EFI_SUCCESS);
  }

  EFI_STATUS Send(std::vector<Answer> Answers, EFI_BROWSER_ACTION_REQUEST *Request = nullptr,
                  const EFI_GUID *FormSet = nullptr,
                  const EFI_SCREEN_DESCRIPTOR *Screen = nullptr) {
    TheEngine.Answers.assign(Answers.begin(), Answers.end());
    EFI_FORM_BROWSER2_PROTOCOL *Browser2 = Browser.Protocol();
    EFI_STATUS Status = Browser2->SendForm(Browser2, &ThePage.Handle, 1,
                                           const_cast<EFI_GUID *>(FormSet), 0, Screen, Request);
    EXPECT_TRUE(TheEngine.Answers.empty()) << TheEngine.Answers.size() << " answers left";
    return Status;
  }
};

TEST_F(FormBrowserTest, ValuesComeFromThePageAndConditionsFollowThem) {
  ThePage.Store[0] = 1;  // the check box set: the one-of shown, the number grey
  ThePage.Store[2] = 9;
  ASSERT_EQ(Send({Set(kBox, EFI_IFR_TYPE_BOOLEAN, 0), Act(FormActionExit)}), EFI_SUCCESS);
  ASSERT_EQ(TheEngine.Pages.size(), 2u);
  const Shown &First = TheEngine.Pages[0];
  EXPECT_EQ(First.FormId, 1);
  // The subtitle, the questions, then the labels with the text the page put between them.
  EXPECT_EQ(First.Questions,
            (std::vector<EFI_QUESTION_ID>{0, kBox, kChoice, kNumber, kText, kAction, kGoto,
                                          kGotoOther, kPassword, 0, 0, 0}));
  EXPECT_EQ(First.Attributes[3], HII_DISPLAY_STATEMENT_GRAYOUT);
  EXPECT_FALSE(First.SettingChanged);
  // Unchecked: the one-of is suppressed, the number no longer grey, and the form set changed.
  const Shown &Second = TheEngine.Pages[1];
  EXPECT_EQ(Second.Questions[2], kNumber);
  EXPECT_EQ(Second.Attributes[2], 0u);
  EXPECT_TRUE(Second.SettingChanged);
  // Exit leaves without storing anything.
  EXPECT_TRUE(ThePage.Routed.empty());
}

// A page that rebuilds a list between labels when its form opens (through a question that is
// never shown) has the list read again: the form shows what the update put there.
TEST_F(FormBrowserTest, AFormRebuiltOnOpenIsShownAsRebuilt) {
  ASSERT_EQ(Send({Choose(kGoto), Act(FormActionExitForm), Act(FormActionExit)}), EFI_SUCCESS);
  ASSERT_EQ(TheEngine.Pages.size(), 3u);
  auto Texts = [](const Shown &Page) {
    return std::count(Page.Ops.begin(), Page.Ops.end(), EFI_IFR_TEXT_OP);
  };
  EXPECT_EQ(Texts(TheEngine.Pages[0]), 1);
  // Opened again on the way back from the second form: rebuilt once more.
  EXPECT_EQ(Texts(TheEngine.Pages[2]), 2);
  EXPECT_EQ(ThePage.Rebuilds, 2);
  // The hidden question itself is never on a page.
  for (const Shown &Page : TheEngine.Pages) {
    EXPECT_EQ(std::count(Page.Questions.begin(), Page.Questions.end(), kHidden), 0);
  }
}

// Questions a form update brings in have the values of their stores (a store-less one its
// default) in the browser's edit and saved copies alike: nothing is changed until the user
// changes something, and what the user changed before the update stays changed.
TEST_F(FormBrowserTest, QuestionsAFormUpdateBringsInAreNoChange) {
  constexpr EFI_QUESTION_ID kNew = 0x500, kLoose = 0x501;
  constexpr auto kText = ifr::Text(1, 1, 0);
  constexpr auto kNewNumber = ifr::Numeric<EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC>(
      {.Id = kNew, .VarStore = 1, .Offset = 15, .Prompt = 1, .Help = 1}, 0, 200, 1);
  constexpr auto kLooseBox =
      ifr::CheckBox({.Id = kLoose, .Prompt = 1, .Help = 1}, EFI_IFR_CHECKBOX_DEFAULT);
  const Bytes Text(kText.Data, kText.Data + kText.Size);
  Bytes Questions(kNewNumber.Data, kNewNumber.Data + kNewNumber.Size);
  Questions.insert(Questions.end(), kLooseBox.Data, kLooseBox.Data + kLooseBox.Size);
  // The value a question shows on a page.
  auto ValueOf = [](DISPLAY_FORM_DATA *Form, EFI_QUESTION_ID Id) {
    DISPLAY_STATEMENT *Statement = Find(Form, Id);
    return Statement != nullptr ? int(Statement->CurrentValue.Value.u8) : -1;
  };
  struct Row {
    const char *Name;
    std::vector<Bytes> Updates;
    bool Push;
    bool UserChange;  // the check box set before the update
  };
  const Row Rows[] = {
      {"the new questions on the first open, the page pushing its map", {Questions}, true, false},
      {"the page's map pushed where no question keeps it", {Text}, true, false},
      {"the new questions on the second open, after a change", {Text, Questions}, false, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row from the forms as published, without what an earlier row's update put there.
    Bytes Forms(kForms.Data, kForms.Data + kForms.Size);
    Bytes List = ListBytes(kFormSetGuid, {Forms, StringPackageBytes("en-US", {Ucs2(u"Prompt")})});
    const EFI_HII_DATABASE_PROTOCOL *Db = Hii.Database.Protocol();
    ASSERT_EQ(Db->UpdatePackageList(Db, ThePage.Handle, AsList(List)), EFI_SUCCESS);
    ThePage.Store.assign(kStoreSize, 0);
    ThePage.Store[15] = 5;
    ThePage.Rebuilds = 0;
    ThePage.Routed.clear();
    ThePage.Updates = R.Updates;
    ThePage.PushOnOpen = R.Push;
    TheEngine.Pages.clear();
    TheEngine.Asked = 0;
    TheEngine.SubmitAnswers = {FormActionSubmit};
    bool HasQuestions = R.Updates.back() == Questions;
    std::vector<Answer> Answers;
    if (R.UserChange) {
      Answers = {Set(kBox, EFI_IFR_TYPE_BOOLEAN, 1), Choose(kGoto), Act(FormActionExitForm)};
    }
    Answers.push_back([&](DISPLAY_FORM_DATA *Form, DISPLAY_USER_INPUT *Input) {
      EXPECT_EQ(Form->SettingChanged != 0, R.UserChange);
      EXPECT_EQ(ValueOf(Form, kBox), R.UserChange ? 1 : 0);
      if (HasQuestions) {
        EXPECT_EQ(ValueOf(Form, kNew), 5);
        EXPECT_EQ(ValueOf(Form, kLoose), 1);
      }
      Input->Action = FormActionExitForm;
    });
    ASSERT_EQ(Send(Answers), EFI_SUCCESS);
    // Asked only about the user's change, which is then submitted with what was read.
    EXPECT_EQ(TheEngine.Asked, R.UserChange ? 1u : 0u);
    EXPECT_EQ(ThePage.Routed.size(), R.UserChange ? 1u : 0u);
    EXPECT_EQ(ThePage.Store[0], R.UserChange ? 1 : 0);
    EXPECT_EQ(ThePage.Store[15], 5);
  }
}

TEST_F(FormBrowserTest, SubmitRoutesEveryQuestionOfTheStoreToThePage) {
  ASSERT_EQ(Send({Set(kNumber, EFI_IFR_TYPE_NUM_SIZE_16, 42), Type(kText, u"ab"),
                  Act(FormActionSubmit), Act(FormActionExit)}),
            EFI_SUCCESS);
  ASSERT_EQ(ThePage.Routed.size(), 1u);
  const std::u16string &Config = ThePage.Routed[0];
  EXPECT_NE(Config.find(u"&OFFSET=0002&WIDTH=0002&VALUE=002a"), std::u16string::npos)
      << std::string(Config.begin(), Config.end());
  EXPECT_NE(Config.find(u"&OFFSET=0000&WIDTH=0001&VALUE=00"), std::u16string::npos);
  EXPECT_EQ(ThePage.Store[2], 42);
  EXPECT_EQ(ThePage.Store[4], 'a');
  EXPECT_EQ(ThePage.Store[6], 'b');
  EXPECT_FALSE(TheEngine.Pages.back().SettingChanged);
}

TEST_F(FormBrowserTest, AnInconsistentValueIsReportedAndRefused) {
  ASSERT_EQ(Send({Set(kNumber, EFI_IFR_TYPE_NUM_SIZE_16, 50), Act(0), Act(FormActionExit)}),
            EFI_SUCCESS);
  ASSERT_EQ(TheEngine.Pages.size(), 3u);
  EXPECT_EQ(TheEngine.Pages[1].BrowserStatus, BROWSER_INCONSISTENT_IF);
  EXPECT_EQ(TheEngine.Pages[1].HighlightedOp, EFI_IFR_INCONSISTENT_IF_OP);
  EXPECT_EQ(TheEngine.Pages[2].BrowserStatus, 0u);
  EXPECT_FALSE(TheEngine.Pages[2].SettingChanged);
}

TEST_F(FormBrowserTest, DefaultsComeFromTheFormsDefaults) {
  ThePage.Store[2] = 9;
  ThePage.Store[1] = 1;
  ASSERT_EQ(Send({Act(FormActionDefault, EFI_HII_DEFAULT_CLASS_STANDARD), Act(FormActionSubmit),
                  Act(FormActionExit)}),
            EFI_SUCCESS);
  EXPECT_EQ(ThePage.Store[2], 7);  // the default opcode
  EXPECT_EQ(ThePage.Store[1], 0);  // the default option
}

TEST_F(FormBrowserTest, GotoAndEscapeWalkTheFormsAndAskBeforeLosingChanges) {
  TheEngine.SubmitAnswers = {FormActionNone, FormActionDiscard};
  ASSERT_EQ(Send({Choose(kGoto), Act(FormActionExitForm), Set(kBox, EFI_IFR_TYPE_BOOLEAN, 1),
                  Act(FormActionExitForm), Act(FormActionExitForm)}),
            EFI_SUCCESS);
  ASSERT_EQ(TheEngine.Pages.size(), 5u);
  EXPECT_EQ(TheEngine.Pages[1].FormId, 2);
  // Back on the first form with the goto highlighted.
  EXPECT_EQ(TheEngine.Pages[2].FormId, 1);
  EXPECT_EQ(TheEngine.Pages[2].Highlighted, kGoto);
  // ESC with a change pending asks; no answer (ESC) stays, discard leaves without storing.
  EXPECT_EQ(TheEngine.Asked, 2u);
  EXPECT_TRUE(ThePage.Routed.empty());
  std::vector<std::pair<EFI_BROWSER_ACTION, EFI_QUESTION_ID>> GotoCalls;
  for (auto Call : ThePage.Calls) {
    if (Call.second == kGoto) GotoCalls.push_back(Call);
  }
  EXPECT_EQ(GotoCalls.front(), std::make_pair(EFI_BROWSER_ACTION_FORM_OPEN, kGoto));
  EXPECT_NE(std::find(GotoCalls.begin(), GotoCalls.end(),
                      std::make_pair(EFI_BROWSER_ACTION_CHANGING, kGoto)),
            GotoCalls.end());
  // The first form was opened twice (at the start, and back from the second) and closed twice
  // (for the second form, and at the end).
  EXPECT_EQ(std::count(GotoCalls.begin(), GotoCalls.end(),
                       std::make_pair(EFI_BROWSER_ACTION_FORM_OPEN, kGoto)),
            2);
  EXPECT_EQ(std::count(GotoCalls.begin(), GotoCalls.end(),
                       std::make_pair(EFI_BROWSER_ACTION_FORM_CLOSE, kGoto)),
            2);
}

TEST_F(FormBrowserTest, LeavingWithChangesSubmitsWhenTheUserSaysSo) {
  TheEngine.SubmitAnswers = {FormActionSubmit};
  ASSERT_EQ(Send({Set(kBox, EFI_IFR_TYPE_BOOLEAN, 1), Act(FormActionExitForm)}), EFI_SUCCESS);
  EXPECT_EQ(TheEngine.Asked, 1u);
  EXPECT_EQ(ThePage.Store[0], 1);
}

TEST_F(FormBrowserTest, AnotherFormSetIsEnteredAndLeft) {
  ASSERT_EQ(Send({Choose(kGotoOther), Act(FormActionExitForm), Act(FormActionExit)}), EFI_SUCCESS);
  ASSERT_EQ(TheEngine.Pages.size(), 3u);
  EXPECT_EQ(TheEngine.Pages[1].FormId, 7);
  EXPECT_EQ(TheEngine.Pages[2].FormId, 1);
}

// A goto that names a device path enters the form set of that device's package list, also where
// two drivers publish the same form set; a path that is no device path, or that no driver has,
// is reported over the page.
TEST_F(FormBrowserTest, AGotoWithADevicePathEntersThatDevicesFormSet) {
  text::TextServices Text;
  EFI_HANDLE TextHandle = nullptr;
  ASSERT_EQ(Text.Install(Host, &TextHandle), EFI_SUCCESS);
  constexpr EFI_GUID kChooser = {0x6A1B2C3D, 0x1111, 0x4222, {0x83, 0x33, 7, 7, 7, 7, 7, 7}};
  struct Device {
    EFI_GUID Vendor;
    VendorPath Path{};
    EFI_HANDLE Driver = nullptr;
  };
  Device Devices[2] = {};
  Devices[0].Vendor = {0x6A1B2C3D, 0x1111, 0x4222, {0x83, 0x33, 0xA, 0xA, 0xA, 0xA, 0xA, 0xA}};
  Devices[1].Vendor = {0x6A1B2C3D, 0x1111, 0x4222, {0x83, 0x33, 0xB, 0xB, 0xB, 0xB, 0xB, 0xB}};
  // The same form set from both drivers, its first form 8 on the first and 9 on the second.
  constexpr auto kFormsA = ifr::FormPackage(ifr::FormSet(
      kOtherFormSetGuid, 1, 1, ifr::Classes(kClass), ifr::Form(8, 1, ifr::Subtitle(1))));
  constexpr auto kFormsB = ifr::FormPackage(ifr::FormSet(
      kOtherFormSetGuid, 1, 1, ifr::Classes(kClass), ifr::Form(9, 1, ifr::Subtitle(1))));
  const Bytes DeviceForms[] = {Bytes(kFormsA.Data, kFormsA.Data + kFormsA.Size),
                               Bytes(kFormsB.Data, kFormsB.Data + kFormsB.Size)};
  const EFI_HII_DATABASE_PROTOCOL *Db = Hii.Database.Protocol();
  for (size_t Index = 0; Index < 2; Index++) {
    Device &D = Devices[Index];
    D.Path = {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {20, 0}},
              D.Vendor,
              {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
    ASSERT_EQ(Host.Handles.InstallMultipleProtocolInterfaces(
                  &D.Driver, {{&gEfiDevicePathProtocolGuid, &D.Path}}),
              EFI_SUCCESS);
    Bytes List = ListBytes(kOtherFormSetGuid,
                           {DeviceForms[Index], StringPackageBytes("en-US", {Ucs2(u"Prompt")})});
    EFI_HII_HANDLE Handle = nullptr;
    ASSERT_EQ(Db->NewPackageList(Db, AsList(List), D.Driver, &Handle), EFI_SUCCESS);
  }
  // Gotos into the form set by device: the second, the first, a text that is no device path,
  // and a device that publishes nothing.
  constexpr auto RefDevice = [](EFI_QUESTION_ID Id, EFI_STRING_ID Path) {
    return ifr::OpCode(EFI_IFR_REF_OP, false,
                       ifr::QuestionHeader({.Id = Id, .Prompt = 1, .Help = 1}), ifr::U16(0),
                       ifr::U16(0), ifr::Guid(kOtherFormSetGuid), ifr::U16(Path));
  };
  constexpr auto kChooserForms =
      ifr::FormPackage(ifr::FormSet(kChooser, 1, 1, ifr::Classes(kClass),
                                    ifr::Form(1, 1, RefDevice(0x501, 2), RefDevice(0x502, 3),
                                              RefDevice(0x503, 4), RefDevice(0x504, 5))));
  Bytes List = ListBytes(
      kChooser,
      {Bytes(kChooserForms.Data, kChooserForms.Data + kChooserForms.Size),
       StringPackageBytes(
           "en-US", {Ucs2(u"Prompt"), Ucs2(u"VenHw(6A1B2C3D-1111-4222-8333-0A0A0A0A0A0A)"),
                     Ucs2(u"VenHw(6A1B2C3D-1111-4222-8333-0B0B0B0B0B0B)"), Ucs2(u"VenHw(no-guid)"),
                     Ucs2(u"VenHw(6A1B2C3D-1111-4222-8333-0C0C0C0C0C0C)")})});
  EFI_HII_HANDLE Chooser = nullptr;
  ASSERT_EQ(Db->NewPackageList(Db, AsList(List), nullptr, &Chooser), EFI_SUCCESS);
  TheEngine.Answers = {Choose(0x502),           Act(FormActionExitForm), Choose(0x501),
                       Act(FormActionExitForm), Choose(0x503),           Act(FormActionNone),
                       Choose(0x504),           Act(FormActionNone),     Act(FormActionExit)};
  EFI_FORM_BROWSER2_PROTOCOL *Browser2 = Browser.Protocol();
  ASSERT_EQ(Browser2->SendForm(Browser2, &Chooser, 1, nullptr, 0, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(TheEngine.Answers.empty());
  std::vector<std::pair<EFI_FORM_ID, UINT32>> Seen;
  for (const Shown &Page : TheEngine.Pages) Seen.emplace_back(Page.FormId, Page.BrowserStatus);
  const std::vector<std::pair<EFI_FORM_ID, UINT32>> Expected = {
      {1, 0}, {9, 0},
      {1, 0}, {8, 0},
      {1, 0}, {1, BROWSER_PROTOCOL_NOT_FOUND},
      {1, 0}, {1, BROWSER_FORM_NOT_FOUND},
      {1, 0}};
  EXPECT_EQ(Seen, Expected);
}

// What an action's callback asks the browser to do.
TEST_F(FormBrowserTest, ActionRequests) {
  struct Case {
    const char *Name;
    EFI_BROWSER_ACTION_REQUEST Request;
    std::vector<Answer> After;  // answers after the action
    bool Stored;
    EFI_BROWSER_ACTION_REQUEST Returned;
  };
  const Case kCases[] = {
      {"exit", EFI_BROWSER_ACTION_REQUEST_EXIT, {}, false, EFI_BROWSER_ACTION_REQUEST_NONE},
      {"reset", EFI_BROWSER_ACTION_REQUEST_RESET, {}, false, EFI_BROWSER_ACTION_REQUEST_RESET},
      {"submit",
       EFI_BROWSER_ACTION_REQUEST_SUBMIT,
       {Act(FormActionExit)},
       true,
       EFI_BROWSER_ACTION_REQUEST_NONE},
      {"submit and exit",
       EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT,
       {},
       true,
       EFI_BROWSER_ACTION_REQUEST_NONE},
      {"discard and exit",
       EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT,
       {},
       false,
       EFI_BROWSER_ACTION_REQUEST_NONE},
      {"apply",
       EFI_BROWSER_ACTION_REQUEST_FORM_APPLY,
       {Act(FormActionExit)},
       true,
       EFI_BROWSER_ACTION_REQUEST_NONE},
  };
  for (const Case &Row : kCases) {
    ThePage.Store.assign(kStoreSize, 0);
    ThePage.Routed.clear();
    ThePage.Request = Row.Request;
    std::vector<Answer> Answers = {Set(kBox, EFI_IFR_TYPE_BOOLEAN, 1), Choose(kAction)};
    Answers.insert(Answers.end(), Row.After.begin(), Row.After.end());
    EFI_BROWSER_ACTION_REQUEST Returned = 99;
    EXPECT_EQ(Send(Answers, &Returned), EFI_SUCCESS) << Row.Name;
    EXPECT_EQ(ThePage.Store[0], Row.Stored ? 1 : 0) << Row.Name;
    EXPECT_EQ(Returned, Row.Returned) << Row.Name;
    // The page read the browser's values, the unsubmitted change among them.
    EXPECT_NE(ThePage.BrowserData.find(u"OFFSET=0000&WIDTH=0010&VALUE="), std::u16string::npos)
        << Row.Name;
    EXPECT_EQ(ThePage.BrowserData.back(), u'1') << Row.Name;
  }
}

TEST_F(FormBrowserTest, APasswordReachesThePageOnlyThroughItsCheckAndIsWipedAfter) {
  ASSERT_EQ(Send({Type(kPassword, u"secret", true), Act(FormActionExit)}), EFI_SUCCESS);
  EXPECT_EQ(ThePage.Passwords, (std::vector<std::u16string>{u"", u"secret"}));
  // The string that carried it holds nothing now.
  bool Found = false;
  for (EFI_STRING_ID Id = 1; Id < 8; Id++) {
    EXPECT_NE(StringOf(Id), u"secret") << Id;
    Found |= StringOf(Id) == u"";
  }
  EXPECT_TRUE(Found);
  EXPECT_TRUE(ThePage.Routed.empty());
}

// A submit the page refuses, or that a no-submit-if forbids, is reported over the next page;
// the user's answer discards the changes or keeps them.
TEST_F(FormBrowserTest, SubmitsThatFailAreReportedAndAnsweredByTheUser) {
  struct Case {
    const char *Name;
    UINT64 Number;
    bool Refused;  // by the page
    UINT32 Status;
    UINT32 Answer;
    bool StillChanged;
  };
  const Case kCases[] = {
      {"refused, discarded", 5, true, BROWSER_SUBMIT_FAIL, FormActionDiscard, false},
      {"refused, kept", 5, true, BROWSER_SUBMIT_FAIL, FormActionKeep, true},
      {"no-submit-if, discarded", 99, false, BROWSER_SUBMIT_FAIL_NO_SUBMIT_IF, FormActionDiscard,
       false},
  };
  for (const Case &Row : kCases) {
    TheEngine.Pages.clear();
    ThePage.Routed.clear();
    ThePage.Refuse = Row.Refused;
    ASSERT_EQ(Send({Set(kNumber, EFI_IFR_TYPE_NUM_SIZE_16, Row.Number), Act(FormActionSubmit),
                    Act(Row.Answer), Act(FormActionExit)}),
              EFI_SUCCESS)
        << Row.Name;
    ASSERT_EQ(TheEngine.Pages.size(), 4u) << Row.Name;
    EXPECT_EQ(TheEngine.Pages[2].BrowserStatus, Row.Status) << Row.Name;
    EXPECT_EQ(TheEngine.Pages[3].SettingChanged, Row.StillChanged) << Row.Name;
    EXPECT_EQ(ThePage.Store[2], 0) << Row.Name;
  }
}

TEST_F(FormBrowserTest, TheScreenAndTheRefreshEventReachTheEngine) {
  EFI_SCREEN_DESCRIPTOR Screen = {2, 78, 1, 24};
  ASSERT_EQ(Send({Choose(kGoto), Act(FormActionExitForm), Act(FormActionExit)}, nullptr, nullptr,
                 &Screen),
            EFI_SUCCESS);
  ASSERT_EQ(TheEngine.Pages.size(), 3u);
  ASSERT_TRUE(TheEngine.Pages[0].Area.has_value());
  EXPECT_EQ(TheEngine.Pages[0].Area->LeftColumn, 2u);
  EXPECT_EQ(TheEngine.Pages[0].Area->BottomRow, 24u);
  // The second form's time refreshes every second: its page has the event, the first has none.
  EXPECT_FALSE(TheEngine.Pages[0].Refreshed);
  EXPECT_TRUE(TheEngine.Pages[1].Refreshed);
  EXPECT_FALSE(TheEngine.Pages[2].Refreshed);
  EFI_SCREEN_DESCRIPTOR Empty = {5, 5, 1, 24};
  EFI_FORM_BROWSER2_PROTOCOL *Browser2 = Browser.Protocol();
  EXPECT_EQ(Browser2->SendForm(Browser2, &ThePage.Handle, 1, nullptr, 0, &Empty, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(FormBrowserTest, HotKeysJoinEveryPageAndSendFormChecksItsArguments) {
  EFI_INPUT_KEY F10{0x14, 0};
  FORM_BROWSER_EXTENSION_PROTOCOL *Extension = Browser.Extension();
  ASSERT_EQ(Extension->RegisterHotKey(&F10, FormActionSubmit, 0, const_cast<CHAR16 *>(u"F10=Save")),
            EFI_SUCCESS);
  ASSERT_EQ(Send({Act(FormActionExit)}), EFI_SUCCESS);
  EXPECT_EQ(TheEngine.Pages[0].HotKeys, 1u);
  EFI_FORM_BROWSER2_PROTOCOL *Browser2 = Browser.Protocol();
  EXPECT_EQ(Browser2->SendForm(Browser2, nullptr, 1, nullptr, 0, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  EFI_GUID Missing = kClass;
  EXPECT_EQ(Browser2->SendForm(Browser2, &ThePage.Handle, 1, &Missing, 0, nullptr, nullptr),
            EFI_NOT_FOUND);
}

}  // namespace
}  // namespace kest::hii
