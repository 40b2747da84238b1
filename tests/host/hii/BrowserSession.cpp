// The in-process session of the form browser, the display engine and the form demo.
#include "tests/host/hii/BrowserSession.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Protocol/HiiDatabase.h"

#include "host/console/Consoles.h"

namespace kest::hii::test {

namespace {

// A step that waits longer than this on the virtual clock will never be ready.
constexpr uint64_t kPatience = 600ull * 10000000;

// The vendor GUID under which DemoData and SetDemoData reach the variable; both must use the same
// one to see the same data.
constexpr EFI_GUID kFormDemoGuid = {
    0x5C7A3E11, 0x6D2B, 0x4F0E, {0x9A, 0x41, 0x2B, 0x7D, 0x10, 0xC4, 0x8E, 0x53}};

}  // namespace

// Input_ calls back into this object through the captured pointer, so the session must stay at its
// address while Input_ is in use. Mode is only stored here and takes effect in Open.
BrowserSession::BrowserSession(std::vector<console::ModeSize> Modes, UINTN Mode,
                               console::ScreenSink *Sink)
    : Output_(std::move(Modes), Sink),
      Input_(Host_.Events, [this](std::vector<EFI_KEY_DATA> *Keys) { User(Keys); }),
      Mode_(Mode) {}

BrowserSession::~BrowserSession() = default;

// Input_ calls this when it wants keys, so the script advances from within the running image's own
// wait for input. Each call takes at most one step: it records the screen and then types that
// step's keys. If no step is ready, it only checks how long the wait has lasted.
void BrowserSession::User(std::vector<EFI_KEY_DATA> *Keys) {
  uint64_t Now = Host_.Time.Now();
  // The next step looks at the screen only once the keys typed before are read.
  if (Input_.Queued() == 0 && Next_ < Steps_.size() && Steps_[Next_].Ready(Output_)) {
    // Runs before the screen is recorded and before Next_ moves on, so the hook receives the index
    // of the step being taken.
    if (OnStep) OnStep(Next_);
    std::vector<std::u16string> Rows;
    for (UINTN Row = 0; Row < Output_.Rows(); Row++) Rows.push_back(Output_.RowText(Row));
    // Seen and SeenCells gain one entry per step, so the same index fits both. Expect does not
    // clear them; a second script in the same session adds to the first one's entries.
    Seen.push_back(Rows);
    std::vector<console::Cell> Cells;
    // Cells are stored row by row, so the one at (Column, Row) is found at Row * Columns + Column.
    for (UINTN Row = 0; Row < Output_.Rows(); Row++) {
      for (UINTN Column = 0; Column < Output_.Columns(); Column++) {
        Cells.push_back(Output_.At(Column, Row));
      }
    }
    SeenCells.push_back(std::move(Cells));
    Decoder_.Feed(Steps_[Next_].Keys, Now, Keys);
    // A lone Escape at the end could be the start of a longer key sequence, so the decoder holds
    // it back. Telling it that the timeout has passed delivers the key now, and does not leave it
    // to merge with the next step's keys.
    Decoder_.Expire(Now + console::VtKeyDecoder::kEscapeTimeout, Keys);
    Next_++;
    Since_ = Now;
    return;
  }
  // Counted from the last step taken, in units of 100 ns: 6000000000 units are 600 seconds. This
  // also applies after the last step, when the image should have ended by itself.
  if (Now - Since_ > kPatience) {
    std::fprintf(stderr, "the session waited in vain for step %zu (%s); the screen:\n", Next_,
                 Next_ < Steps_.size() ? Steps_[Next_].Name.c_str() : "the image's end");
    for (UINTN Row = 0; Row < Output_.Rows(); Row++) {
      std::u16string Text = Output_.RowText(Row);
      std::fprintf(stderr, "%s\n", std::string(Text.begin(), Text.end()).c_str());
    }
    // The image below is still waiting for a key and would wait for ever, so the process is ended
    // here, once the screen has been printed.
    std::abort();
  }
}

// Sets the session up once; later calls return at once, so several scripts can run on the same
// platform. Opened_ is set only after everything has succeeded.
EFI_STATUS BrowserSession::Open() {
  if (Opened_) {
    return EFI_SUCCESS;
  }
  std::string Error;
  EFI_HANDLE TextHandle = nullptr;
  // The chain stops at the first failure, so its order is the order of installation: the host
  // first, and the screen mode only after the console is in place.
  if (!Host_.Open(&Error) || EFI_ERROR(Text_.Install(Host_, &TextHandle)) ||
      EFI_ERROR(InstallHii(Host_, Hii_, nullptr)) || EFI_ERROR(Browser_.Install()) ||
      EFI_ERROR(console::InstallConsole(Host_, Output_, Input_, nullptr)) ||
      EFI_ERROR(Output_.SetMode(Mode_))) {
    return EFI_DEVICE_ERROR;
  }
  // The display engine is a driver image, started after the services installed above and before a
  // form is shown.
  EFI_HANDLE Engine = nullptr;
  if (EFI_ERROR(Host_.Images.LoadFile(KEST_FORM_DISPLAY_DRIVER, dxe::ImageServices::Kind::Driver,
                                      &Engine, &Error)) ||
      EFI_ERROR(Host_.Images.StartImage(Engine, nullptr, nullptr))) {
    std::fprintf(stderr, "cannot start the engine: %s\n", Error.c_str());
    return EFI_LOAD_ERROR;
  }
  Opened_ = true;
  return EFI_SUCCESS;
}

void BrowserSession::Expect(std::vector<Step> Steps) {
  Steps_ = std::move(Steps);
  Next_ = 0;
  // Restarts the patience, so virtual time spent before this script does not count against its
  // first step.
  Since_ = Host_.Time.Now();
}

bool BrowserSession::AllStepsTaken(const char *Who) const {
  if (Next_ == Steps_.size()) {
    return true;
  }
  std::fprintf(stderr, "%s ended before step %zu (%s)\n", Who, Next_, Steps_[Next_].Name.c_str());
  return false;
}

EFI_STATUS BrowserSession::Run(std::vector<Step> Steps) {
  return Launch(KEST_FORM_DEMO_IMAGE, std::move(Steps));
}

// StartImage returns when the image ends, and the steps are taken through User in the meantime.
// The image's own status is passed on only if the script was used up; otherwise the result is
// EFI_ABORTED, even if the image reported success.
EFI_STATUS BrowserSession::Launch(const std::string &Image, std::vector<Step> Steps) {
  EFI_STATUS Status = Open();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Expect(std::move(Steps));
  std::string Error;
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(
          Host_.Images.LoadFile(Image, dxe::ImageServices::Kind::Application, &Handle, &Error))) {
    std::fprintf(stderr, "cannot start %s: %s\n", Image.c_str(), Error.c_str());
    return EFI_LOAD_ERROR;
  }
  Status = Host_.Images.StartImage(Handle, nullptr, nullptr);
  return AllStepsTaken(Image.c_str()) ? Status : EFI_ABORTED;
}

EFI_STATUS BrowserSession::Browse(EFI_HII_HANDLE Page, std::vector<Step> Steps,
                                  EFI_BROWSER_ACTION_REQUEST *Request) {
  EFI_STATUS Status = Open();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Expect(std::move(Steps));
  // Gives SendForm a place for the requested action when the caller does not want it.
  EFI_BROWSER_ACTION_REQUEST Ignored = EFI_BROWSER_ACTION_REQUEST_NONE;
  Status =
      Browser_.SendForm(&Page, 1, nullptr, 0, nullptr, Request != nullptr ? Request : &Ignored);
  return AllStepsTaken("the browser") ? Status : EFI_ABORTED;
}

EFI_STATUS BrowserSession::Drive(std::vector<Step> Steps, const std::function<EFI_STATUS()> &Body) {
  EFI_STATUS Status = Open();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Expect(std::move(Steps));
  Status = Body();
  return AllStepsTaken("the test's code") ? Status : EFI_ABORTED;
}

bool Shows(const BrowserSession::Screen &Screen, std::u16string_view Text) {
  return RowOf(Screen, Text) >= 0;
}

// Returns the topmost row that contains Text, or -1. Rows are searched one at a time, so text
// wrapped over two rows is not found.
int RowOf(const BrowserSession::Screen &Screen, std::u16string_view Text) {
  for (UINTN Row = 0; Row < Screen.Rows(); Row++) {
    if (Screen.RowText(Row).find(Text) != std::u16string::npos) return int(Row);
  }
  return -1;
}

// Looks for a row whose text between the outermost vertical bars, without the spaces around it, is
// exactly Text. A row with "│  Save changes  │" matches "Save changes" but not "Save".
bool DialogLine(const BrowserSession::Screen &Screen, std::u16string_view Text) {
  for (UINTN Row = 0; Row < Screen.Rows(); Row++) {
    std::u16string Line = Screen.RowText(Row);
    size_t Left = Line.find(u'│');
    size_t Right = Line.rfind(u'│');
    // Skips rows without a bar, and rows with a single one, where Left and Right are the same
    // position.
    if (Left == std::u16string::npos || Right <= Left) continue;
    std::u16string Inside = Line.substr(Left + 1, Right - Left - 1);
    size_t First = Inside.find_first_not_of(u' ');
    size_t Last = Inside.find_last_not_of(u' ');
    // A row that is blank between its bars has no first character, so an empty Text never matches.
    if (First != std::u16string::npos && Inside.substr(First, Last - First + 1) == Text) {
      return true;
    }
  }
  return false;
}

std::vector<EFI_HII_HANDLE> PackageListsOf(dxe::Platform &Host, const EFI_GUID &PackageListGuid) {
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  std::vector<EFI_HII_HANDLE> Found;
  if (EFI_ERROR(Host.BootServices()->LocateProtocol(
          const_cast<EFI_GUID *>(&gEfiHiiDatabaseProtocolGuid), nullptr, (VOID **)&Database))) {
    return Found;
  }
  UINTN Size = 0;
  std::vector<EFI_HII_HANDLE> Handles;
  // Asks with a size of zero first. An answer other than EFI_BUFFER_TOO_SMALL leaves Handles
  // empty, and so the result as well.
  if (Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr) ==
      EFI_BUFFER_TOO_SMALL) {
    // The size is in bytes: 16 bytes make two handles of 8 bytes.
    Handles.resize(Size / sizeof(EFI_HII_HANDLE));
    if (EFI_ERROR(Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size,
                                             Handles.data()))) {
      Handles.clear();
    }
  }
  for (EFI_HII_HANDLE Handle : Handles) {
    // Each list is exported whole just to read the GUID at the start of its header. One that does
    // not fit into 64 KiB fails to export and is left out.
    std::vector<UINT8> List(64 * 1024);
    UINTN ListSize = List.size();
    if (!EFI_ERROR(Database->ExportPackageLists(Database, Handle, &ListSize,
                                                (EFI_HII_PACKAGE_LIST_HEADER *)List.data())) &&
        std::memcmp(List.data(), &PackageListGuid, sizeof(EFI_GUID)) == 0) {
      Found.push_back(Handle);
    }
  }
  return Found;
}

// Returns the variable's bytes, or nothing if it is missing or longer than the 64 bytes offered.
std::vector<UINT8> DemoData(dxe::Platform &Host) {
  std::vector<UINT8> Data(64);
  UINTN Size = Data.size();
  UINT32 Attributes = 0;
  if (EFI_ERROR(Host.RuntimeServices()->GetVariable(const_cast<CHAR16 *>(u"FormDemoData"),
                                                    const_cast<EFI_GUID *>(&kFormDemoGuid),
                                                    &Attributes, &Size, Data.data()))) {
    return {};
  }
  // GetVariable has set Size to the stored length, so the unused end of the buffer is cut off.
  Data.resize(Size);
  return Data;
}

// Writes the variable that DemoData reads. Empty data deletes it, since SetVariable takes a size
// of zero as removal.
void SetDemoData(dxe::Platform &Host, std::vector<UINT8> Data) {
  (void)Host.RuntimeServices()->SetVariable(
      const_cast<CHAR16 *>(u"FormDemoData"), const_cast<EFI_GUID *>(&kFormDemoGuid),
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Data.size(), Data.data());
}

}  // namespace kest::hii::test
