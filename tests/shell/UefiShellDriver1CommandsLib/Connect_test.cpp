// The driver1 registrations, and connect, disconnect, reconnect, openinfo and unload against
// the test image, with their effects read back from the handle database.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Guid/GlobalVariable.h"
#include "shell/UefiShellDriver1CommandsLib/Driver1Command.h"
#include "shell/UefiShellDriver1CommandsLib/UefiShellDriver1CommandsLib.h"
#include "shell/lib/HandleParsingLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/UefiShellDriver1CommandsLib/Driver1Fixture.h"

namespace kest::shell::test {
namespace {

using ConnectTest = Driver1Test;

// Runs the driver commands as typed lines and checks three things about them: the returned status,
// the exact text, and the state left in the handle database. A test starts from the fixture's
// state, where the test image is started but nothing is connected. Run executes a line, TakeOutput
// removes what has been printed so far, and Children and OpenedByDriver query the live database.
// Text gathers until it is taken, so output that is not of interest has to be dropped before the
// line whose text is compared. Expected handle numbers are built with Number at run time rather
// than written out.
TEST_F(ConnectTest, RegistersItsCommandsWithTheirPackageAndHelpPages) {
  struct Expected {
    const char16_t *Name;
    EFI_STRING_ID HelpId;
  };
  // Rows are looked up by name further down, so their order here carries no meaning. HelpId is the
  // string id expected in ManFormatHelp.
  const Expected Commands[] = {{u"connect", 93},    {u"devices", 92},   {u"openinfo", 94},
                               {u"disconnect", 89}, {u"reconnect", 96}, {u"unload", 97},
                               {u"drvdiag", 95},    {u"dh", 90},        {u"drivers", 88},
                               {u"devtree", 91},    {u"drvcfg", 87}};
  // The returned array is a pool allocation that the caller must free. The library's own handle is
  // expected as its first entry.
  EFI_HII_HANDLE *Lists = HiiGetAllHandles(&gShellDriver1HiiGuid);
  ASSERT_NE(Lists, nullptr);
  EXPECT_EQ(Lists[0], gShellDriver1HiiHandle);
  FreePool(Lists);
  std::vector<std::u16string> Order;
  // The list is circular and its head is a bare link, so the walk ends on coming back to the head.
  // The cast in the body relies on the link being the first member of COMMAND_REGISTRATION.
  for (LIST_LINK *Node = gShellCommandList.ForwardLink; Node != &gShellCommandList;
       Node = Node->ForwardLink) {
    auto *Command = (const COMMAND_REGISTRATION *)Node;
    // Other libraries register into the same list, so entries are picked by their HII handle.
    if (Command->HiiHandle == gShellDriver1HiiHandle) {
      Order.push_back(Command->CommandString);
      EXPECT_TRUE(Command->LastError);
      EXPECT_EQ(std::u16string(Command->GetManFileName()), u"Driver1Commands");
      // The page is a fresh pool copy, freed at the end of this block.
      CHAR16 *Page = HiiGetStringById(Command->HiiHandle, Command->ManFormatHelp);
      ASSERT_NE(Page, nullptr);
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The space after the name keeps a longer command name that begins the same way from
      // passing.
      EXPECT_EQ(
          std::u16string(Page).rfind(u".TH " + std::u16string(Command->CommandString) + u" ", 0),
          0u)
          << Narrow(Page);
      FreePool(Page);
    }
  }
  // The count catches a registration missing from the table, which the lookups by name below could
  // not notice.
  EXPECT_EQ(Order.size(), std::size(Commands));
  for (const Expected &Command : Commands) {
    const COMMAND_REGISTRATION *Found = ShellCommandFindRegistration(Command.Name);
    ASSERT_NE(Found, nullptr) << Narrow(Command.Name);
    EXPECT_EQ(Found->HiiHandle, gShellDriver1HiiHandle);
    EXPECT_EQ(Found->ManFormatHelp, Command.HelpId) << Narrow(Command.Name);
  }
}

TEST_F(ConnectTest, ConnectBindsTheBusThenRecursivelyTheDevicesAndDisconnectUndoesIt) {
  EFI_HANDLE Root = this->Root();
  EXPECT_TRUE(Children().empty());
  EXPECT_EQ(Run(u"connect"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Connect - Handle [" + Number(Root) + u"] Result Success.\r\n");
  EXPECT_EQ(OpenedByDriver(Root, kTestBusIoGuid), std::vector<EFI_HANDLE>{BusDriver});
  ASSERT_EQ(Children().size(), 2u);
  // A plain connect stops at the handle it was run for: the bus driver has made the children, but
  // no device driver is on them yet.
  EXPECT_TRUE(OpenedByDriver(Children()[0], kTestDeviceIoGuid).empty());

  // The root has its driver already, so nothing new starts on it (no success to report),
  // but the recursion still binds the device driver below it.
  EXPECT_EQ(Run(u"connect -r " + Number(Root)), SHELL_DEVICE_ERROR);
  EXPECT_EQ(TakeOutput(), u"Connect No drivers could be connected.\r\n");
  EXPECT_EQ(OpenedByDriver(Children()[0], kTestDeviceIoGuid),
            std::vector<EFI_HANDLE>{DeviceDriver()});
  // Stopping the root's driver first gives connect -r something to start there, so the recursion
  // that reported an error a moment ago now reports success.
  EXPECT_EQ(Run(u"disconnect " + Number(Root)), SHELL_SUCCESS);
  EXPECT_EQ(Run(u"connect -r"), SHELL_SUCCESS);
  for (EFI_HANDLE Child : Children()) {
    EXPECT_EQ(OpenedByDriver(Child, kTestDeviceIoGuid), std::vector<EFI_HANDLE>{DeviceDriver()});
  }
  TakeOutput();

  // A child given alone stops only the device driver on it.
  EFI_HANDLE First = Children()[0];
  // One handle word names just the controller. The driver and child that were not given are
  // printed as 00.
  EXPECT_EQ(Run(u"disconnect " + Number(First)), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Disconnect - (" + Number(First) + u",00,00) Result Success.\r\n");
  EXPECT_TRUE(OpenedByDriver(First, kTestDeviceIoGuid).empty());

  // The second word limits the stop to that driver. Stopping the bus driver also removes the
  // children it made, which the two checks after the output confirm.
  EXPECT_EQ(Run(u"disconnect " + Number(Root) + u" " + Number(BusDriver)), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Disconnect - (" + Number(Root) + u"," + Number(BusDriver) +
                              u",00) Result Success.\r\n");
  EXPECT_TRUE(Children().empty());
  EXPECT_TRUE(OpenedByDriver(Root, kTestBusIoGuid).empty());

  // A driver handle connects itself to every controller it supports.
  EXPECT_EQ(Run(u"connect " + Number(BusDriver)), SHELL_SUCCESS);
  // The line names the controller that was connected, not the driver handle typed on the command
  // line.
  EXPECT_EQ(TakeOutput(), u"Connect - Handle [" + Number(Root) + u"] Result Success.\r\n");
  EXPECT_EQ(Children().size(), 2u);
  // The pair is already bound, so nothing can start. With both handles named, the command prints a
  // result for the controller and then the general failure line.
  EXPECT_EQ(Run(u"connect " + Number(Root) + u" " + Number(BusDriver)), SHELL_DEVICE_ERROR);
  EXPECT_EQ(TakeOutput(), u"Connect - Handle [" + Number(Root) +
                              u"] Result Not Found.\r\nConnect No drivers could be connected.\r\n");
}

TEST_F(ConnectTest, ReconnectStopsAndStartsTheDriversOfAController) {
  EFI_HANDLE Root = this->Root();
  ASSERT_EQ(Run(u"connect " + Number(Root)), SHELL_SUCCESS);
  // Kept to compare handle values after the reconnect.
  std::vector<EFI_HANDLE> Before = Children();
  ASSERT_EQ(Before.size(), 2u);
  TakeOutput();
  EXPECT_EQ(Run(u"reconnect " + Number(Root) + u" " + Number(BusDriver)), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Disconnect - (" + Number(Root) + u"," + Number(BusDriver) +
                              u",00) Result Success.\r\nConnect - Handle [" + Number(Root) +
                              u"] Result Success.\r\n");
  // Different handles show that the bus driver was really stopped and its children made again. The
  // count alone would also pass if nothing had happened.
  EXPECT_NE(Children(), Before);
  EXPECT_EQ(Children().size(), 2u);
  EXPECT_EQ(OpenedByDriver(Root, kTestBusIoGuid), std::vector<EFI_HANDLE>{BusDriver});

  // Three words are accepted: the child alone is stopped, so the bus driver cannot start again.
  std::vector<EFI_HANDLE> Now = Children();
  // The disconnect half removes the second child and leaves the bus driver running on the root for
  // the first one. The connect half then finds nothing to start, and its error becomes the status
  // of the whole command.
  EXPECT_EQ(Run(u"reconnect " + Number(Root) + u" " + Number(BusDriver) + u" " + Number(Now[1])),
            SHELL_DEVICE_ERROR);
  std::u16string Text = TakeOutput();
  // A prefix test again: just the disconnect line is pinned, and the text of the failed connect
  // after it is left open.
  EXPECT_EQ(Text.rfind(u"Disconnect - (" + Number(Root) + u"," + Number(BusDriver) + u"," +
                           Number(Now[1]) + u") Result Success.\r\n",
                       0),
            0u)
      << Narrow(Text);
  EXPECT_EQ(Children(), std::vector<EFI_HANDLE>{Now[0]});

  // The full run repairs the half-removed state left above: stopping and starting the bus driver
  // brings back both children, and the recursion binds the device driver to them.
  EXPECT_EQ(Run(u"reconnect -r"), SHELL_SUCCESS);
  ASSERT_EQ(Children().size(), 2u);
  for (EFI_HANDLE Child : Children()) {
    EXPECT_EQ(OpenedByDriver(Child, kTestDeviceIoGuid), std::vector<EFI_HANDLE>{DeviceDriver()});
  }
}

TEST_F(ConnectTest, ConnectConsolesWalksTheConsoleVariablesPaths) {
  // Nothing named: every variable fails, and that is the command's failure.
  EXPECT_EQ(Run(u"connect -c"), SHELL_DEVICE_ERROR);
  EXPECT_TRUE(Children().empty());
  // ConOut names the root (two instances, the second one unknown): the root gets its driver,
  // while the five other variables still fail the command.
  static constexpr UINT8 kPaths[] = {1,    4,    20,   0,    0x2E, 0x6A, 0x0C, 0x5D, 0x43, 0x1B,
                                     0x7E, 0x4C, 0x9A, 0x51, 0x6E, 0x1F, 0x2A, 0x90, 0x47, 0xB3,
                                     0x7F, 0x01, 4,    0,    1,    4,    20,   0,    1,    2,
                                     3,    4,    5,    6,    7,    8,    9,    10,   11,   12,
                                     13,   14,   15,   16,   0x7F, 0xFF, 4,    0};
  // Without the non-volatile attribute the variable is kept in memory only. The size passed is
  // that of the whole array, so the stored value ends exactly where the table does.
  ASSERT_EQ(gRT->SetVariable((CHAR16 *)u"ConOut", (EFI_GUID *)&gEfiGlobalVariableGuid,
                             EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                             sizeof(kPaths), (VOID *)kPaths),
            EFI_SUCCESS);
  EXPECT_EQ(Run(u"connect -c"), SHELL_DEVICE_ERROR);
  // With -c the command prints nothing even though a driver was started, so the proof has to come
  // from the handle database on the next line.
  EXPECT_EQ(TakeOutput(), u"");
  EXPECT_EQ(OpenedByDriver(Root(), kTestBusIoGuid), std::vector<EFI_HANDLE>{BusDriver});
  EXPECT_EQ(ConnectConsoleVariable(u"ConOut"), EFI_NOT_FOUND);  // connected already: nothing new
  // ConIn is not set in this test. A missing variable gives the same status as one whose device is
  // already connected, so the status alone does not tell the two apart.
  EXPECT_EQ(ConnectConsoleVariable(u"ConIn"), EFI_NOT_FOUND);
}

TEST_F(ConnectTest, AMalformedConsoleVariableIsNoDevicePathAndNothingReadsPastIt) {
  // Each variable is stored at its exact size, so a walk past it reads outside the pool block.
  struct Case {
    const char *What;
    std::vector<UINT8> Bytes;
  };
  // Each row breaks one rule of a device path. The label is printed when a check fails, because
  // the loop would otherwise not show which row it was on.
  const Case Cases[] = {
      {"no end node", {1, 4, 8, 0, 1, 2, 3, 4}},
      {"a node shorter than its header", {1, 4, 2, 0, 0x7F, 0xFF, 4, 0}},
      {"a node longer than the variable", {1, 4, 40, 0, 0x7F, 0xFF, 4, 0}},
      {"a cut header", {1, 4}},
      {"an end-of-instance node last", {1, 4, 4, 0, 0x7F, 0x01, 4, 0}},
      {"an end node longer than its header", {0x7F, 0xFF, 8, 0, 0, 0, 0, 0}},
  };
  for (const Case &Each : Cases) {
    // A pool block of exactly the row's size is used as the source. SetVariable takes its own
    // copy, which is why the block can be freed before the variable is read back.
    auto *Stored = (UINT8 *)AllocatePool(Each.Bytes.size());
    std::copy(Each.Bytes.begin(), Each.Bytes.end(), Stored);
    ASSERT_EQ(gRT->SetVariable((CHAR16 *)u"ConIn", (EFI_GUID *)&gEfiGlobalVariableGuid,
                               EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                               Each.Bytes.size(), Stored),
              EFI_SUCCESS)
        << Each.What;
    FreePool(Stored);
    // A malformed value is told apart from a missing one: this is EFI_UNSUPPORTED, where an unset
    // variable gives EFI_NOT_FOUND.
    EXPECT_EQ(ConnectConsoleVariable(u"ConIn"), EFI_UNSUPPORTED) << Each.What;
    EXPECT_EQ(Run(u"connect -c"), SHELL_DEVICE_ERROR) << Each.What;
    // The bad variable is still set while these two lines run, and it must not make them fail. The
    // reconnect leaves the controllers connected, so in the next round the disconnect has drivers
    // to stop.
    EXPECT_EQ(Run(u"disconnect -r"), SHELL_SUCCESS) << Each.What;
    EXPECT_EQ(Run(u"reconnect -r"), SHELL_SUCCESS) << Each.What;
    TakeOutput();
  }
}

TEST_F(ConnectTest, BadCommandLinesAreRefusedBeforeAnythingIsTouched) {
  const std::u16string Root = Number(this->Root());
  const std::u16string Device = Number(DeviceDriver());
  struct Case {
    std::u16string Line;
    std::u16string Output;
  };
  // In the rows, zz is not a hexadecimal number, while 7FF is one with no handle behind it; both
  // get the same message. Giving the root twice fails on the second word, which has to be a
  // driver. A bare reconnect reports under the name disconnect, because the argument check that
  // answers is the one in its disconnect half.
  const Case Cases[] = {
      {u"connect -c 5", u"connect: Too many arguments\r\n"},
      {u"connect -c -r", u"connect: Too many arguments\r\n"},
      {u"connect -r 5 6", u"connect: Too many arguments\r\n"},
      {u"connect 1 2 3", u"connect: Too many arguments\r\n"},
      {u"connect -x", u"connect: Unknown flag - '-x'\r\n"},
      {u"connect zz", u"connect: Handle - 'zz' not found\r\n"},
      {u"connect 7FF", u"connect: Handle - '7FF' not found\r\n"},
      {u"connect " + Root + u" " + Root, u"connect: Handle - '" + Root + u"' not found\r\n"},
      {u"disconnect -nc", u"disconnect: Too few arguments\r\n"},
      {u"disconnect", u"disconnect: Too few arguments\r\n"},
      {u"disconnect -r 5", u"disconnect: Too many arguments\r\n"},
      {u"disconnect 1 2 3 4", u"disconnect: Too many arguments\r\n"},
      {u"disconnect " + Root + u" zz", u"disconnect: Handle - 'zz' not found\r\n"},
      {u"disconnect " + Root + u" " + Root,
       u"disconnect: Handle [" + Root + u"] is not a valid driver handle\r\n"},
      {u"reconnect -z", u"reconnect: Unknown flag - '-z'\r\n"},
      {u"reconnect", u"disconnect: Too few arguments\r\n"},
      {u"openinfo", u"openinfo: Too few arguments\r\n"},
      {u"openinfo 1 2", u"openinfo: Too many arguments\r\n"},
      {u"openinfo zz", u"openinfo: Handle - 'zz' not found\r\n"},
      {u"openinfo 7FF", u"openinfo: Handle - '7FF' not found\r\n"},
      {u"unload", u"unload: Too few arguments\r\n"},
      {u"unload 7FF", u"unload: Handle - '7FF' not found\r\n"},
      {u"unload -q 1", u"unload: Unknown flag - '-q'\r\n"},
  };
  for (const Case &Each : Cases) {
    EXPECT_EQ(Run(Each.Line), SHELL_INVALID_PARAMETER) << Narrow(Each.Line);
    EXPECT_EQ(TakeOutput(), Each.Output) << Narrow(Each.Line);
  }
  // Several rows start with a valid root handle and go wrong on a later word. Children here would
  // mean that the first word had been acted on before the second was checked.
  EXPECT_TRUE(Children().empty());
  EXPECT_FALSE(Device.empty());
}

TEST_F(ConnectTest, OpeninfoListsEveryOpenOfEveryNamedProtocol) {
  // openinfo prints protocols that have a registered name. The bus protocol is private to the test
  // image, so without this call its block would be missing from the listing.
  ASSERT_EQ(RegisterGuidName(&kTestBusIoGuid, u"KestTestBusIo"), EFI_SUCCESS);
  ASSERT_EQ(Run(u"connect " + Number(Root())), SHELL_SUCCESS);
  TakeOutput();
  EXPECT_EQ(Run(u"openinfo " + Number(Root())), SHELL_SUCCESS);
  std::u16string Text = TakeOutput();
  const std::u16string Bus = Number(BusDriver);
  // The bus driver holds the root's protocol once as its driver and once more for each child, so
  // the block has one Driver line followed by two Child lines.
  std::u16string Expected = u"KestTestBusIo\r\n  Drv[" + Bus + u"] Ctrl[" + Number(Root()) +
                            u"] Cnt(01) Driver    Image(Kest Test Bus Driver)\r\n";
  for (EFI_HANDLE Child : Children()) {
    Expected += u"  Drv[" + Bus + u"] Ctrl[" + Number(Child) +
                u"] Cnt(01) Child     Image(Kest Test Bus Driver)\r\n";
  }
  // A search is used instead of equality because the root's other protocols may print blocks
  // around this one.
  EXPECT_NE(Text.find(Expected), std::u16string::npos) << Narrow(Text);
  EXPECT_EQ(Text.rfind(u"Handle " + Number(Root()) + u" (", 0), 0u) << Narrow(Text);
  // A protocol without a name is left out: the children's device protocol never shows.
  EXPECT_EQ(Run(u"openinfo " + Number(Children()[0])), SHELL_SUCCESS);
  Text = TakeOutput();
  // 5D0C6A2F is the first field of kTestDeviceIoGuid, which would show if the unnamed protocol
  // were printed by its GUID.
  EXPECT_EQ(Text.find(u"5D0C6A2F"), std::u16string::npos) << Narrow(Text);
}

TEST_F(ConnectTest, UnloadRefusesWhileTheImageManagesControllersAndSucceedsAfter) {
  const std::u16string Image = Number(BusDriver);
  ASSERT_EQ(Run(u"connect " + Number(Root())), SHELL_SUCCESS);
  TakeOutput();
  // No answer is queued, since -n skips the question. The refusal comes back as SHELL_NOT_FOUND,
  // while the printed line carries the real reason, Access Denied.
  EXPECT_EQ(Run(u"unload -n " + Image), SHELL_NOT_FOUND);
  EXPECT_EQ(TakeOutput(), u"Unload - Handle [" + Image + u"] Result Access Denied.\r\n");
  // "n" unloads nothing and is no failure.
  Console.QueueText(u"n");
  // The answer must be queued before Run, because the command reads it while running. It is echoed
  // after the prompt, which accounts for the lone n in the expected text.
  EXPECT_EQ(Run(u"unload " + Image), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Unload - Handle [" + Image + u"].  [y/n]?\r\nn\r\n");
  // Releases the controllers that made the first unload fail. From here on the same image can be
  // unloaded.
  ASSERT_EQ(Run(u"disconnect " + Number(Root())), SHELL_SUCCESS);
  TakeOutput();
  Console.QueueText(u"y");
  EXPECT_EQ(Run(u"unload -v " + Image), SHELL_SUCCESS);
  std::u16string Text = TakeOutput();
  // The verbose form prints image details as well, so the result line is searched for rather than
  // compared with the whole text.
  EXPECT_NE(Text.find(u"Unload - Handle [" + Image + u"] Result Success.\r\n"),
            std::u16string::npos)
      << Narrow(Text);
  EXPECT_NE(Text.find(u"KestDriverModelTestDriver.so"), std::u16string::npos) << Narrow(Text);
  // A %H left in the text would mean that a highlighting code was printed instead of being carried
  // out.
  EXPECT_EQ(Text.find(u"%H"), std::u16string::npos) << Narrow(Text);
  // BusDriver is used here as a bare value, since the image it named is gone. Its number must no
  // longer lead to a handle.
  EXPECT_EQ(IndexToHandle(HandleToIndex(BusDriver)), nullptr);
  // The root controller was made by the image too, so it has to disappear with it.
  EXPECT_TRUE(HandlesWith(kTestBusIoGuid).empty());
}

}  // namespace
}  // namespace kest::shell::test
