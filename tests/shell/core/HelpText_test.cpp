// Help pages: the title and section walk over pages in memory and in files, and GetHelpText
// over each source: a command's string, a dynamic command, a ".man" file along the path or on
// the shell's own device, and an image named after the page.
#include <gtest/gtest.h>

#include <tuple>

#include "Protocol/HiiPackageList.h"
#include "Protocol/ShellDynamicCommand.h"
#include "host/vm/Machine.h"
#include "shell/core/FileObjects.h"
#include "shell/core/HelpText.h"
#include "shell/core/ShellInfo.h"
#include "shell/core/ShellServices.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/HiiProtocols.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/host/hii/PackageBytes.h"
#include "tests/shell/ShellHarness.h"

namespace kest::shell::test {
namespace {

// Checks how help text is found and cut out of a page. The lower tests call ManFileFindTitle and
// then ManFileFindSection on one open file, because the second reads on from where the first
// stopped. The higher ones go through Help, which calls GetHelpText in the shell's protocol table
// and hands the result to Take for copying and release. The fixture publishes the harness's shell
// in gEfiShellProtocol for the length of a test. The image test also swaps three boot services,
// whose replacements share their counters through gImages, and puts the real ones back at its end.
constexpr char16_t kPage[] =
    u"# a comment before the page\r\n"
    u".TH ls 0 \"lists files\"\r\n"
    u"text before any section\r\n"
    u".SH NAME\r\n"
    u"ls - lists files\r\n"
    u"# a comment inside a section\r\n"
    u".SH OPTIONS\r\n"
    u"  -r recursive\r\n"
    u".SH   SYNOPSIS\r\n"
    u"ls [-r]\r\n"
    u".SH SYNOPSISX\r\n"
    u"not asked for\r\n"
    u".TH other 0\r\n"
    u".SH NAME\r\n"
    u"other\r\n";

SHELL_STATUS EFIAPI Handler(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_SUCCESS; }
const CHAR16 *EFIAPI DemoManFile() { return u"demo"; }
// No test writes a page under this name, so text for a command registered with it has to come from
// its string package.
const CHAR16 *EFIAPI CommandsManFile() { return u"ShellCommands"; }

class HelpTextTest : public testing::Test {
 protected:
  // The volume count goes straight to the harness, so a derived fixture can ask for a second
  // device.
  explicit HelpTextTest(size_t Volumes = 1) : Harness(Volumes) {
    gEfiShellProtocol = Harness.Shell();
  }
  // Runs before the Harness member is destroyed, so the global never points at a shell that is
  // already gone.
  ~HelpTextTest() override { gEfiShellProtocol = nullptr; }

  // A UCS-2 memory file holding Text, at its start.
  static EFI_FILE_PROTOCOL *Page(const std::u16string &Text) {
    EFI_FILE_PROTOCOL *File = MemoryFileCreate(TRUE);
    // The size is in bytes, two for each character; the terminating NUL is not written.
    UINTN Size = Text.size() * 2;
    EXPECT_EQ(File->Write(File, &Size, const_cast<char16_t *>(Text.data())), EFI_SUCCESS);
    // The write leaves the position at the end of the data, and a title walk from there would find
    // nothing.
    EXPECT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
    return File;
  }

  // Takes ownership of pool text: copies it, then frees it. Null becomes "(none)", so a missing
  // result and an empty one compare differently.
  static std::u16string Take(CHAR16 *Text) {
    std::u16string Result = Text == nullptr ? u"(none)" : Text;
    if (Text != nullptr) {
      FreePool(Text);
    }
    return Result;
  }

  // GetHelpText through the protocol table, as the help command calls it.
  std::u16string Help(const std::u16string &Command, const CHAR16 *Sections = u"NAME",
                      EFI_STATUS *Status = nullptr) {
    CHAR16 *Text = nullptr;
    EFI_STATUS Result = Harness.Shell()->GetHelpText(Command.c_str(), Sections, &Text);
    if (Status != nullptr) {
      *Status = Result;
    }
    // Holds for each lookup made here: an error comes without text and a success comes with it, so
    // no caller has to test the pointer itself.
    EXPECT_EQ(EFI_ERROR(Result), Text == nullptr) << Narrow(Command);
    return Take(Text);
  }

  ShellHarness Harness;
};

// One title line, the command looked up against it and the status the walk has to give.
struct TitleCase {
  const char *Name;
  std::u16string Title;
  std::u16string Command;
  EFI_STATUS Status;
};

TEST_F(HelpTextTest, TheFirstTitleLineDecidesWhoseThePageIs) {
  // The title's word is matched over its own length: "ls" fits the command "lsx", but "lsx" does
  // not fit "ls". The word also needs a blank after it, so ".TH ls" cut off by the line end is
  // refused. A first title for "cp" settles the search, even with a title for "ls" right below it.
  const TitleCase Cases[] = {
      {"Exact", u".TH ls 0\r\n", u"ls", EFI_SUCCESS},
      {"AnyCase", u".TH LS 0\r\n", u"ls", EFI_SUCCESS},
      {"TabAndBlanks", u"  .TH\t  ls\t0\r\n", u"ls", EFI_SUCCESS},
      {"PrefixOfTheCommand", u".TH ls 0\r\n", u"lsx", EFI_SUCCESS},
      {"LongerThanTheCommand", u".TH lsx 0\r\n", u"ls", EFI_NOT_FOUND},
      {"EndedByTheLineEnd", u".TH ls\r\n", u"ls", EFI_NOT_FOUND},
      {"LeadingPathIgnored", u".TH ls 0\r\n", u"FS0:\\efi\\tools/ls", EFI_SUCCESS},
      {"NoBlankAfterTH", u".THls 0\r\n", u"ls", EFI_NOT_FOUND},
      {"FirstTitleNamesAnother", u".TH cp 0\r\n.TH ls 0\r\n", u"ls", EFI_NOT_FOUND},
      {"NoTitleAtAll", u"# only\r\ntext\r\n", u"ls", EFI_NOT_FOUND},
  };
  for (const TitleCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EFI_FILE_PROTOCOL *File = Page(Case.Title + u".SH NAME\r\nx\r\n");
    // Starts as the opposite of the expected answer, so the check below proves that the call set
    // it, also in the cases where no title matches.
    BOOLEAN Ascii = TRUE;
    EXPECT_EQ(ManFileFindTitle(File, Case.Command.c_str(), &Ascii), Case.Status);
    EXPECT_FALSE(Ascii);
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  }
  BOOLEAN Ascii = FALSE;
  EXPECT_EQ(ManFileFindTitle(nullptr, u"ls", &Ascii), EFI_INVALID_PARAMETER);
}

// Sections is a comma-separated list, or null for the whole page. Text is compared with what Take
// returns, hence "(none)" where nothing is found.
struct SectionCase {
  const char *Name;
  const CHAR16 *Sections;
  EFI_STATUS Status;
  std::u16string Text;
};

TEST_F(HelpTextTest, ChosenSectionsAreCopiedInPageOrderUpToTheNextTitle) {
  // "SYNOPSIS,NAME" still yields NAME first, because the order of the page wins over the order of
  // the request. With null, the heading lines, the "#" lines and the text before the first section
  // are left out, and the second ".TH" keeps "other" from being copied. SYNOPSISX must not pick up
  // the SYNOPSIS section, nor the reverse.
  const SectionCase Cases[] = {
      {"NameAndSynopsis", u"SYNOPSIS,NAME", EFI_SUCCESS, u"ls - lists files\r\nls [-r]\r\n"},
      {"Brief", u"NAME", EFI_SUCCESS, u"ls - lists files\r\n"},
      {"Everything", nullptr, EFI_SUCCESS,
       u"ls - lists files\r\n  -r recursive\r\nls [-r]\r\nnot asked for\r\n"},
      {"WholeItemsOnly", u"SYNOPSISX", EFI_SUCCESS, u"not asked for\r\n"},
      {"NothingMatches", u"EXAMPLES", EFI_NOT_FOUND, u"(none)"},
  };
  for (const SectionCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EFI_FILE_PROTOCOL *File = Page(kPage);
    BOOLEAN Ascii = FALSE;
    // Has to come first: it moves the file past the title line and sets Ascii, and the section
    // walk continues with both.
    ASSERT_EQ(ManFileFindTitle(File, u"ls", &Ascii), EFI_SUCCESS);
    CHAR16 *Text = nullptr;
    UINTN Size = 0;
    EXPECT_EQ(ManFileFindSection(File, Case.Sections, &Text, &Size, &Ascii), Case.Status);
    EXPECT_EQ(Take(Text), Case.Text);
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  }
  UINTN Size = 0;
  BOOLEAN Ascii = FALSE;
  // A null file is refused, as are the calls below that each lack one of the other required
  // arguments.
  EXPECT_EQ(ManFileFindSection(nullptr, nullptr, nullptr, &Size, &Ascii), EFI_INVALID_PARAMETER);
  CHAR16 *Text = nullptr;
  EXPECT_EQ(ManPageHelpText(nullptr, u"ls", nullptr, &Text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ManPageHelpText(u"ls", nullptr, nullptr, &Text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ManPageHelpText(u"ls", u"ls", nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The protocol member reports a missing argument as a programming error, then refuses it.
  for (const auto &[Command, Place, Expected] :
       {std::tuple{(const CHAR16 *)nullptr, &Text, "CommandString != ((void *) 0)"},
        std::tuple{(const CHAR16 *)u"ls", (CHAR16 **)nullptr, "HelpText != ((void *) 0)"}}) {
    // The log keeps growing, so its length is noted before the call; the search below starts there
    // and cannot match a message from the previous round.
    size_t Logged = vm::TheMachine().Debug.Output().size();
    EXPECT_EQ(Harness.Shell()->GetHelpText(Command, nullptr, Place), EFI_INVALID_PARAMETER);
    EXPECT_NE(vm::TheMachine().Debug.Output().find(std::string(": ") + Expected, Logged),
              std::string::npos)
        << Expected;
  }
}

// ".man" files: 8-bit or UCS-2, found as named, under the current directory or along "path";
// a name ending in ".efi" has the page of the name without it.
TEST_F(HelpTextTest, ManFilesAreFoundAlongThePath) {
  // The run of 1500 characters is one line, longer than the reader delivers; the lines after it
  // show that the walk recovers at the next line.
  std::string Page8 = ".TH demo 1 test\n.SH NAME\ndemo - an 8-bit page\n" + std::string(1500, 'x') +
                      "\n.SH SYNOPSIS\ndemo\n";
  WriteHostFile(Harness.HostPath("demo.man"), Page8);
  // Begins with the byte order mark U+FEFF, which marks the file as UCS-2. The hex escape ends at
  // the dot, as that is no hex digit.
  std::u16string Wide16 = u"\xFEFF.TH Tool 1\r\n.SH NAME\r\nTool - a UCS-2 page\r\n";
  WriteHostFile(Harness.HostPath("efi/tools/Tool.man"),
                std::string(reinterpret_cast<const char *>(Wide16.data()), Wide16.size() * 2));

  // Of the 1500 characters 511 remain, and the rest of that line does not turn up as further
  // lines. The "\n" endings of the 8-bit file come back as "\r\n".
  EXPECT_EQ(Help(u"demo"), u"demo - an 8-bit page\r\n" + std::u16string(511, u'x') + u"\r\n");
  EXPECT_EQ(Help(u"demo", u"SYNOPSIS"), u"demo\r\n");
  EXPECT_EQ(Help(u"demo.man"), u"demo - an 8-bit page\r\n" + std::u16string(511, u'x') + u"\r\n");
  EXPECT_EQ(Help(u"Tool.EFI"), u"Tool - a UCS-2 page\r\n");
  EXPECT_EQ(Help(u"Tool.efi"), u"Tool - a UCS-2 page\r\n");

  // A registered command with a man file name reads that file for its own title.
  ASSERT_EQ(ShellCommandRegister(u"dem", Handler, DemoManFile, 0, u"", TRUE, nullptr, 0),
            EFI_SUCCESS);
  // The file demo.man is there, but its title "demo" is longer than "dem", so the page is not this
  // command's.
  EXPECT_EQ(Help(u"dem"), u"(none)");
  ASSERT_EQ(ShellCommandRegister(u"demox", Handler, DemoManFile, 0, u"", TRUE, nullptr, 0),
            EFI_SUCCESS);
  EFI_STATUS Status = EFI_SUCCESS;
  // Here the same file serves: its title "demo" matches the first four characters of "demox".
  EXPECT_EQ(Help(u"demox", u"SYNOPSIS", &Status), u"demo\r\n");

  EXPECT_EQ(Help(u"missing", u"NAME", &Status), u"(none)");
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

class TwoVolumeHelpTest : public HelpTextTest {
 protected:
  // The second volume, FS1:, plays the device the shell was loaded from.
  TwoVolumeHelpTest() : HelpTextTest(2) {}
};

// With nothing along the path, the page is looked for on the device the shell came from.
TEST_F(TwoVolumeHelpTest, AManFileOnTheShellsDeviceIsFound) {
  WriteHostFile(Harness.HostPath("side.man", 1), ".TH side 1\n.SH NAME\nside - beside the shell\n");
  // Cuts the path down to the first volume. Otherwise the page on FS1: could be found along the
  // path, and the lookup below would not show that the device alone made the difference.
  ASSERT_EQ(Harness.Shell()->SetEnv(u"path", u"FS0:\\", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Help(u"side"), u"(none)");
  const EFI_DEVICE_PATH_PROTOCOL *Device = Harness.Shell()->GetDevicePathFromMap(u"FS1:");
  ASSERT_NE(Device, nullptr);
  // A copy from pool, since the path returned for the map still belongs to the map; the copy is
  // freed below and the field set back to null so nothing later follows it.
  ShellInfoObject.ImageDevicePath = DuplicateDevicePath(Device);
  EXPECT_EQ(Help(u"side"), u"side - beside the shell\r\n");
  FreePool(ShellInfoObject.ImageDevicePath);
  ShellInfoObject.ImageDevicePath = nullptr;
}

// An image named after the page that cannot be loaded gives its load failure and no text.
TEST_F(HelpTextTest, AnImageThatCannotBeLoadedGivesItsFailure) {
  // Carries the two-byte signature of an executable and then ends, so the load has to fail.
  WriteHostFile(Harness.HostPath("broken.efi"), "MZ but nothing more");
  EFI_STATUS Status = EFI_SUCCESS;
  EXPECT_EQ(Help(u"broken", u"NAME", &Status), u"(none)");
  EXPECT_TRUE(EFI_ERROR(Status));
  // "Not found" would say that there was no image to ask; the status must tell the two apart.
  EXPECT_NE(Status, EFI_NOT_FOUND);
}

// An image's load and unload, as the platform would do them, for an image whose resources hold
// a package list of two strings, the second a help page.
struct FakeImages {
  // Installed by address as the interface of the loaded handle, so the bytes must stay in place
  // until that handle is unloaded.
  kest::hii::test::Bytes List;
  EFI_HANDLE Loaded = nullptr;
  int Loads = 0;
  int Unloads = 0;
  int Starts = 0;
  // The three real services, saved before the swap so that they can be put back.
  EFI_IMAGE_LOAD RealLoad = nullptr;
  EFI_IMAGE_UNLOAD RealUnload = nullptr;
  EFI_IMAGE_START RealStart = nullptr;
};
// Boot services take no context argument, so the replacements find their state here. Set for the
// length of one test and null otherwise.
FakeImages *gImages = nullptr;

// Ignores the path and the source buffer: whatever is loaded, the result is a new handle carrying
// the same package list. Installing on a null handle is what creates it.
[[nodiscard]] EFI_STATUS EFIAPI FakeLoadImage(BOOLEAN, EFI_HANDLE, const EFI_DEVICE_PATH_PROTOCOL *,
                                              VOID *, UINTN, EFI_HANDLE *ImageHandle) {
  gImages->Loads++;
  *ImageHandle = nullptr;
  EFI_STATUS Status = gBS->InstallProtocolInterface(
      ImageHandle, const_cast<EFI_GUID *>(&gEfiHiiPackageListProtocolGuid), EFI_NATIVE_INTERFACE,
      gImages->List.data());
  gImages->Loaded = *ImageHandle;
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI FakeUnloadImage(EFI_HANDLE ImageHandle) {
  gImages->Unloads++;
  // Must name the same interface pointer that the load installed. Removing the last protocol of a
  // handle deletes the handle, and the handle count in the test relies on that.
  return gBS->UninstallProtocolInterface(
      ImageHandle, const_cast<EFI_GUID *>(&gEfiHiiPackageListProtocolGuid), gImages->List.data());
}

// Refuses and counts, so a start shows up in the counter.
[[nodiscard]] EFI_STATUS EFIAPI FakeStartImage(EFI_HANDLE, UINTN *, CHAR16 **) {
  gImages->Starts++;
  return EFI_UNSUPPORTED;
}

// The image is loaded for its strings and unloaded again, never started; the handle that held
// its package list is gone afterwards.
TEST_F(HelpTextTest, AnImagesStringsGiveItsPage) {
  using namespace kest::hii::test;
  FakeImages Images;
  constexpr EFI_GUID kListGuid = {0x5E11F00D, 0x3, 0x4, {3, 4, 5, 6, 7, 8, 9, 10}};
  // The strings get the ids 1 and 2. The first has a title for "other", so the walk must go on to
  // the second to find "tool".
  Images.List = ListBytes(
      kListGuid, {StringPackageBytes(
                     "en-US", {Ucs2(u".TH other 0\r\n.SH NAME\r\nno\r\n"),
                               Ucs2(u".TH tool 0\r\n.SH NAME\r\ntool - from its image\r\n")})});
  gImages = &Images;
  Images.RealLoad = gBS->LoadImage;
  Images.RealUnload = gBS->UnloadImage;
  Images.RealStart = gBS->StartImage;
  gBS->LoadImage = FakeLoadImage;
  gBS->UnloadImage = FakeUnloadImage;
  gBS->StartImage = FakeStartImage;
  // The contents do not matter because the load is replaced, but the file has to exist for the
  // image to be found by name.
  WriteHostFile(Harness.HostPath("tool.efi"), "image");
  UINTN HandlesBefore = 0;
  EFI_HANDLE *Buffer = nullptr;
  // Just the count is needed, so the buffer goes back at once.
  ASSERT_EQ(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &HandlesBefore, &Buffer),
            EFI_SUCCESS);
  FreePool(Buffer);

  EXPECT_EQ(Help(u"tool"), u"tool - from its image\r\n");
  EXPECT_EQ(Help(u"tool.man"), u"tool - from its image\r\n");
  EFI_STATUS Status = EFI_SUCCESS;
  // No string holds the page: the walk ends at the first id that has none.
  WriteHostFile(Harness.HostPath("none.efi"), "image");
  EXPECT_EQ(Help(u"none", u"NAME", &Status), u"(none)");
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  // One load for each of the lookups "tool", "tool.man" and "none", and below one unload for each,
  // including the one that found no page.
  EXPECT_EQ(Images.Loads, 3);
  EXPECT_EQ(Images.Unloads, 3);
  EXPECT_EQ(Images.Starts, 0);
  UINTN HandlesAfter = 0;
  ASSERT_EQ(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &HandlesAfter, &Buffer),
            EFI_SUCCESS);
  FreePool(Buffer);
  EXPECT_EQ(HandlesAfter, HandlesBefore);

  // Put back before Images goes out of scope, as the replacements would otherwise reach it through
  // gImages.
  gBS->LoadImage = Images.RealLoad;
  gBS->UnloadImage = Images.RealUnload;
  gBS->StartImage = Images.RealStart;
  gImages = nullptr;
}

// The caller frees the text, so it gets a pool copy rather than the static page; sizeof counts the
// NUL as well.
CHAR16 *EFIAPI DynamicHelp(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *, const CHAR8 *Language) {
  EXPECT_STREQ(Language, "en");
  static constexpr char16_t kDynamicPage[] = u".TH dyn 0\r\n.SH NAME\r\ndyn - from a driver\r\n";
  return static_cast<CHAR16 *>(AllocatePoolCopy(sizeof(kDynamicPage), kDynamicPage));
}

SHELL_STATUS EFIAPI DynamicHandler(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *, EFI_SYSTEM_TABLE *,
                                   EFI_SHELL_PARAMETERS_PROTOCOL *, EFI_SHELL_PROTOCOL *) {
  return SHELL_SUCCESS;
}

TEST_F(HelpTextTest, BuiltInAndDynamicCommandsHaveTheirOwnPages) {
  using namespace kest::hii::test;
  constexpr EFI_GUID kPackageGuid = {0x5E11F00D, 0x2, 0x3, {3, 4, 5, 6, 7, 8, 9, 10}};
  // The page is the second string and so has the id 2, which the registration below passes along
  // with the package handle.
  Bytes List =
      ListBytes(kPackageGuid, {StringPackageBytes("en-US", {Ucs2(u"unused"), Ucs2(kPage)})});
  EFI_HII_HANDLE Package = nullptr;
  const EFI_HII_DATABASE_PROTOCOL *Db = LocateHiiDatabase();
  ASSERT_EQ(Db->NewPackageList(Db, AsList(List), nullptr, &Package), EFI_SUCCESS);
  ASSERT_EQ(ShellCommandRegister(u"ls", Handler, CommandsManFile, 0, u"", TRUE, Package, 2),
            EFI_SUCCESS);
  // Asked for in upper case although registered as "ls": the command name is matched without
  // regard to case.
  EXPECT_EQ(Help(u"LS", u"NAME,SYNOPSIS"), u"ls - lists files\r\nls [-r]\r\n");

  // Lives on the stack and is installed by address, so it has to be uninstalled before the test
  // returns.
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL Dynamic = {u"dyn", DynamicHandler, DynamicHelp};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(
                &Handle, const_cast<EFI_GUID *>(&gEfiShellDynamicCommandProtocolGuid),
                EFI_NATIVE_INTERFACE, &Dynamic),
            EFI_SUCCESS);
  EXPECT_EQ(Help(u"dyn"), u"dyn - from a driver\r\n");
  ASSERT_EQ(gBS->UninstallProtocolInterface(
                Handle, const_cast<EFI_GUID *>(&gEfiShellDynamicCommandProtocolGuid), &Dynamic),
            EFI_SUCCESS);
  // The page goes away with the protocol, so the lookup asks the installed drivers anew and keeps
  // no earlier answer.
  EXPECT_EQ(Help(u"dyn"), u"(none)");
  ASSERT_EQ(Db->RemovePackageList(Db, Package), EFI_SUCCESS);
}

}  // namespace
}  // namespace kest::shell::test
