// A whole form-browser session in one process: the host platform on a virtual clock with HII,
// the form browser and a console, FormDisplayDriver started from its shared object, then the
// form demo image, which sends its form set, or a driver's page sent by the test. A scripted
// user types at it: each step waits until the screen shows what it needs (never for a time) and
// then types its keys.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/console/TextInput.h"
#include "host/console/TextOutput.h"
#include "host/console/VtKeys.h"
#include "host/dxe/Platform.h"
#include "host/hii/FormBrowser.h"
#include "host/hii/HiiServices.h"
#include "host/text/TextServices.h"

namespace kest::hii::test {

class BrowserSession {
 public:
  using Screen = console::TextOutput;
  struct Step {
    std::string Name;
    std::function<bool(const Screen &)> Ready;
    std::string Keys;  // as a terminal sends them: "\x1b[B" is Down
  };

  // Modes as the console offers them (mode 0 must be 80 x 25); Mode is set before the demo runs.
  // Sink, when given, sees every change of the screen, as a terminal would.
  explicit BrowserSession(std::vector<console::ModeSize> Modes = {{80, 25}}, UINTN Mode = 0,
                          console::ScreenSink *Sink = nullptr);
  ~BrowserSession();

  // Runs the demo with the steps; its status. The screen as each step found it is in Seen.
  [[nodiscard]] EFI_STATUS Run(std::vector<Step> Steps);
  // The same with another application image (a shared object of the host build).
  [[nodiscard]] EFI_STATUS Launch(const std::string &Image, std::vector<Step> Steps);

  // The platform, its services and the display engine, before a test starts drivers of its own
  // (Run opens it too); EFI_DEVICE_ERROR or EFI_LOAD_ERROR with a message on stderr.
  [[nodiscard]] EFI_STATUS Open();
  // Sends the form sets of Page to the browser with the steps; SendForm's status, or
  // EFI_ABORTED when the browser returned before the last step.
  [[nodiscard]] EFI_STATUS Browse(EFI_HII_HANDLE Page, std::vector<Step> Steps,
                                  EFI_BROWSER_ACTION_REQUEST *Request = nullptr);

  // Runs Body (code of the test's own that sends forms, such as a library's page) with the
  // steps; Body's status, or EFI_ABORTED when it returned before the last step.
  [[nodiscard]] EFI_STATUS Drive(std::vector<Step> Steps, const std::function<EFI_STATUS()> &Body);

  dxe::Platform &Host() { return Host_; }
  const Screen &Output() const { return Output_; }
  // The screen's rows, and its cells, as each step found it.
  std::vector<std::vector<std::u16string>> Seen;
  std::vector<std::vector<console::Cell>> SeenCells;
  // Called as each step is ready, before its keys are typed (a benchmark's clock).
  std::function<void(size_t Step)> OnStep;

 private:
  void User(std::vector<EFI_KEY_DATA> *Keys);
  void Expect(std::vector<Step> Steps);
  bool AllStepsTaken(const char *Who) const;

  dxe::Platform Host_;
  text::TextServices Text_;
  HiiServices Hii_{Host_};
  FormBrowser Browser_{Host_};
  console::TextOutput Output_;
  console::TextInput Input_;
  console::VtKeyDecoder Decoder_;
  UINTN Mode_;
  bool Opened_ = false;
  std::vector<Step> Steps_;
  size_t Next_ = 0;
  uint64_t Since_ = 0;
};

// Screen tests.
bool Shows(const BrowserSession::Screen &Screen, std::u16string_view Text);
// The row on which Text starts, or -1.
int RowOf(const BrowserSession::Screen &Screen, std::u16string_view Text);
// A line of a dialog box holding only Text between its borders.
bool DialogLine(const BrowserSession::Screen &Screen, std::u16string_view Text);

// The HII handles of the package lists with the GUID, in database order.
std::vector<EFI_HII_HANDLE> PackageListsOf(dxe::Platform &Host, const EFI_GUID &PackageListGuid);

// The demo's store as its variable holds it, and a store to start from.
std::vector<UINT8> DemoData(dxe::Platform &Host);
void SetDemoData(dxe::Platform &Host, std::vector<UINT8> Data);

}  // namespace kest::hii::test
