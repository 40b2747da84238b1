// bcfg on the test shell over the host variable store: every form, the messages byte for byte,
// the Boot#### variables it writes decoded by efibootdump and the Key#### ones by Python's
// zlib, and options written as an operating system could (short, lengths past the end, no NUL
// in the description) listed and changed safely.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Guid/GlobalVariable.h"
#include "Protocol/DriverBinding.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/SimpleTextOut.h"
#include "host/console/Consoles.h"
#include "host/vm/Machine.h"
#include "shell/UefiShellBcfgCommandLib/UefiShellBcfgCommandLib.h"
#include "shell/core/FileObjects.h"
#include "shell/lib/HandleParsingLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/setup/boot-manager-lib/LoadOptionBytes.h"
#include "tests/shell/ShellHarness.h"

namespace kest::shell::test {
namespace {

using kest::test::Bytes;
using kest::test::FilePath;
using kest::test::LoadOption;
using kest::test::Order;
using kest::test::WideBytes;
constexpr UINT32 kAttributes = 7;

std::u16string gConsole;
[[nodiscard]] EFI_STATUS EFIAPI RecordConsole(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *,
                                              const CHAR16 *String) {
  gConsole += String;
  return EFI_SUCCESS;
}

// What a program prints for bytes given to it as a file.
std::string Decode(const std::string &Program, const Bytes &Data) {
  auto File = std::filesystem::temp_directory_path() / ("kest-bcfg-" + std::to_string(getpid()));
  std::ofstream(File, std::ios::binary).write((const char *)Data.data(), Data.size());
  std::string Command = Program + " " + File.string() + " 2>&1";
  FILE *Pipe = popen(Command.c_str(), "r");
  std::string Output;
  char Line[512];
  while (Pipe != nullptr && fgets(Line, sizeof(Line), Pipe) != nullptr) {
    Output += Line;
  }
  int Status = Pipe != nullptr ? pclose(Pipe) : -1;
  std::filesystem::remove(File);
  EXPECT_EQ(Status, 0) << Output;
  size_t Colon = Output.find(": ");
  return Colon != std::string::npos && Output.compare(0, Colon, File.string()) == 0
             ? Output.substr(Colon + 2)
             : Output;
}

// Variable services that fail for one name, over the platform's own.
EFI_GET_VARIABLE gRealGetVariable;
EFI_SET_VARIABLE gRealSetVariable;
std::u16string gFailRead;
std::u16string gFailWrite;
[[nodiscard]] EFI_STATUS EFIAPI FailingGetVariable(const CHAR16 *Name, const EFI_GUID *Guid,
                                                   UINT32 *Attributes, UINTN *Size, VOID *Data) {
  return Name == gFailRead ? EFI_DEVICE_ERROR
                           : gRealGetVariable(Name, Guid, Attributes, Size, Data);
}
[[nodiscard]] EFI_STATUS EFIAPI FailingSetVariable(const CHAR16 *Name, const EFI_GUID *Guid,
                                                   UINT32 Attributes, UINTN Size,
                                                   const VOID *Data) {
  return Name == gFailWrite ? EFI_WRITE_PROTECTED
                            : gRealSetVariable(Name, Guid, Attributes, Size, Data);
}

class Bcfg : public testing::Test {
 protected:
  Bcfg() {
    EXPECT_EQ(
        console::InstallConsole(Harness.Host(), Console.Output(), Console.Input(), &ConsoleHandle),
        EFI_SUCCESS);
    Console.Output().Protocol()->OutputString = RecordConsole;
    gConsole.clear();
    Output = MemoryFileCreate(TRUE);
    Parameters.StdIn = &FileInterfaceNulFile;
    Parameters.StdOut = Output;
    Parameters.StdErr = &FileInterfaceStdErr;
    EFI_HANDLE Image = Harness.Image();
    EXPECT_EQ(Harness.Host().Handles.InstallProtocolInterface(
                  &Image, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE, &Parameters),
              EFI_SUCCESS);
    ShellLibConstructor();
    EXPECT_EQ(BcfgCommandLibConstructor(Harness.Image(), gST), EFI_SUCCESS);
    // The handle numbers are kept from their first use on: made here, they are no leak below.
    EXPECT_EQ(HandleIndexListInit(), EFI_SUCCESS);
    WriteHostFile(Harness.HostPath("x.efi"), "image");
    WriteHostFile(Harness.HostPath("data.bin"), std::string("\x01\x02\x03", 3));
  }
  ~Bcfg() override {
    BcfgCommandLibDestructor(Harness.Image(), gST);
    HandleParsingLibDestructor();
    (VOID) ShellLibraryRelease(Harness.Image());
    (VOID) Output->Close(Output);
  }

  // Runs bcfg with these words after its name, as the dispatcher would.
  SHELL_STATUS Run(std::vector<std::u16string> Words) {
    Words.insert(Words.begin(), u"bcfg");
    std::vector<CHAR16 *> Argv;
    for (auto &Word : Words) {
      Argv.push_back(Word.data());
    }
    Parameters.Argv = Argv.data();
    Parameters.Argc = Argv.size();
    UINTN PoolInUse = Harness.Host().Memory.PoolBytesInUse();
    SHELL_STATUS Status = CmdBcfg(nullptr, gST);
    Parameters.Argv = nullptr;
    Parameters.Argc = 0;
    Harness.EndCommandLine();
    // Every form gives back all it took (what it printed lives in the output file's buffer).
    auto *File = (MEMORY_FILE *)Output;
    if (File->BufferSize == OutputBufferSize) {
      EXPECT_EQ(Harness.Host().Memory.PoolBytesInUse(), PoolInUse)
          << Narrow(Words[1] + u" " + Words[2]);
    }
    OutputBufferSize = File->BufferSize;
    return Status;
  }
  // What it printed since the last call: standard output, then what went straight to ConOut.
  std::u16string Take() {
    auto *File = (MEMORY_FILE *)Output;
    std::u16string Text((const char16_t *)File->Buffer, (size_t)File->FileSize / 2);
    if (!Text.empty() && Text[0] == u'\uFEFF') {
      Text.erase(0, 1);
    }
    EXPECT_EQ(Output->SetPosition(Output, 0), EFI_SUCCESS);
    File->FileSize = 0;
    Text += gConsole;
    gConsole.clear();
    return Text;
  }

  void Set(const std::u16string &Name, const Bytes &Data) {
    EFI_GUID Guid = gEfiGlobalVariableGuid;
    ASSERT_EQ(gRT->SetVariable(Name.c_str(), &Guid, kAttributes, Data.size(), (VOID *)Data.data()),
              EFI_SUCCESS);
  }
  bool Get(const std::u16string &Name, Bytes *Data) {
    UINTN Size = 0;
    EFI_GUID Guid = gEfiGlobalVariableGuid;
    if (gRT->GetVariable(Name.c_str(), &Guid, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return false;
    }
    Data->resize(Size);
    return gRT->GetVariable(Name.c_str(), &Guid, nullptr, &Size, Data->data()) == EFI_SUCCESS;
  }
  Bytes Variable(const std::u16string &Name) {
    Bytes Data;
    EXPECT_TRUE(Get(Name, &Data)) << Narrow(Name);
    return Data;
  }
  bool Exists(const std::u16string &Name) {
    Bytes Data;
    return Get(Name, &Data);
  }
  // Three boot options 0000, 0001 and 0003 in the order 0003 0001 0000.
  void ThreeOptions() {
    Set(u"Boot0000", LoadOption(1, u"zero", FilePath(u"\\0.efi")));
    Set(u"Boot0001", LoadOption(1, u"one", FilePath(u"\\1.efi"), {'o', 'p', 't'}));
    Set(u"Boot0003", LoadOption(0, u"three", FilePath(u"\\3.efi")));
    Set(u"BootOrder", Order({3, 1, 0}));
  }

  ShellHarness Harness;
  console::ScriptedConsole Console{Harness.Host()};
  EFI_HANDLE ConsoleHandle = nullptr;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  EFI_FILE_PROTOCOL *Output = nullptr;
  UINT64 OutputBufferSize = 0;
};

TEST_F(Bcfg, RegistersItselfOnceWithoutTouchingLastError) {
  const COMMAND_REGISTRATION *Found = nullptr;
  for (LIST_LINK *Node = gShellCommandList.ForwardLink; Node != &gShellCommandList;
       Node = Node->ForwardLink) {
    if (std::u16string(((COMMAND_REGISTRATION *)Node)->CommandString) == u"bcfg") {
      Found = (const COMMAND_REGISTRATION *)Node;
    }
  }
  ASSERT_NE(Found, nullptr);
  EXPECT_FALSE(Found->LastError);
  EXPECT_EQ(Found->ManFormatHelp, 27);
  EXPECT_EQ(std::u16string(Found->GetManFileName()), u"ShellCommands");
  EXPECT_NE(gShellBcfgHiiHandle, nullptr);
  EFI_HII_HANDLE First = gShellBcfgHiiHandle;
  EXPECT_EQ(BcfgCommandLibConstructor(Harness.Image(), gST), EFI_SUCCESS);
  EXPECT_EQ(gShellBcfgHiiHandle, First) << "a second start registers nothing";
}

TEST_F(Bcfg, LineErrorsAreReportedWithTheirMessages) {
  ThreeOptions();
  struct {
    std::vector<std::u16string> Words;
    SHELL_STATUS Status;
    std::u16string Text;
  } const Cases[] = {
      {{u"boot"}, SHELL_INVALID_PARAMETER, u"bcfg: Too few arguments.\r\n"},
      {{u"boot", u"-x"}, SHELL_INVALID_PARAMETER, u"bcfg: Unknown flag - '-x'\r\n"},
      {{u"disk", u"dump"}, SHELL_INVALID_PARAMETER, u"bcfg: Driver or Boot must be selected.\r\n"},
      {{u"boot", u"dump", u"x"}, SHELL_INVALID_PARAMETER, u"bcfg: Too many arguments\r\n"},
      {{u"boot", u"rm", u"0", u"-v"},
       SHELL_INVALID_PARAMETER,
       u"bcfg: Invalid argument - '-v (without dump)'\r\n"},
      {{u"boot", u"rm", u"3"}, SHELL_INVALID_PARAMETER, u"bcfg: Numbers must be under 3.\r\n"},
      {{u"boot", u"mv", u"1", u"1"},
       SHELL_INVALID_PARAMETER,
       u"bcfg: Numbers must be under 3.\r\n"},
      {{u"boot", u"rm", u"zz"}, SHELL_INVALID_PARAMETER, u"bcfg: Invalid argument - 'zz'\r\n"},
      {{u"boot", u"add", u"0", u"x.efi"}, SHELL_INVALID_PARAMETER, u"bcfg: Too few arguments.\r\n"},
      {{u"boot", u"frob"}, SHELL_INVALID_PARAMETER, u"bcfg: Invalid argument - 'frob'\r\n"},
      {{u"boot", u"add", u"0", u"x.efi", u"a", u"add", u"1", u"x.efi", u"b"},
       SHELL_INVALID_PARAMETER,
       u"bcfg: Invalid argument - 'add'\r\n"},
      {{u"boot", u"-opt"},
       SHELL_INVALID_PARAMETER,
       u"bcfg: Missing argument for flag - '-opt'\r\n"},
      {{u"boot", u"add", u"0", u"nothing.efi", u"d"},
       SHELL_INVALID_PARAMETER,
       u"bcfg: Cannot open file - 'nothing.efi'\r\n"},
      // A number is not cut to 16 bits: 0x10000 is not index 0, nor position 0, nor handle 1.
      {{u"boot", u"rm", u"0x10000"},
       SHELL_INVALID_PARAMETER,
       u"bcfg: Numbers must be under 3.\r\n"},
      {{u"boot", u"mv", u"10001", u"0"},
       SHELL_INVALID_PARAMETER,
       u"bcfg: Numbers must be under 3.\r\n"},
      {{u"boot", u"mv", u"0", u"10002"},
       SHELL_INVALID_PARAMETER,
       u"bcfg: Numbers must be under 3.\r\n"},
      {{u"boot", u"mod", u"10000", u"x"},
       SHELL_INVALID_PARAMETER,
       u"bcfg: Numbers must be under 3.\r\n"},
      {{u"boot", u"add", u"10000", u"x.efi", u"d"},
       SHELL_INVALID_PARAMETER,
       u"bcfg: Invalid argument - '10000'\r\n"},
      {{u"boot", u"addh", u"0", u"10001", u"d"},
       SHELL_INVALID_PARAMETER,
       u"bcfg: Invalid argument - '10001'\r\n"},
      {{u"boot", u"modh", u"0", u"10001"},
       SHELL_INVALID_PARAMETER,
       u"bcfg: Invalid argument - '10001'\r\n"},
  };
  for (const auto &Case : Cases) {
    std::u16string Line;
    for (const auto &Word : Case.Words) {
      Line += Word + u" ";
    }
    EXPECT_EQ(Run(Case.Words), Case.Status) << Narrow(Line);
    EXPECT_EQ(Take(), Case.Text) << Narrow(Line);
  }
  EXPECT_EQ(Variable(u"BootOrder"), Order({3, 1, 0})) << "no failed line changed anything";
  EXPECT_TRUE(Exists(u"Boot0003"));
  EXPECT_FALSE(Exists(u"Boot0002"));
}

// A parse failure that no option word explains is a fault of the shell, never a success.
TEST_F(Bcfg, AnUnexpectedParseFailureIsAFailure) {
  ThreeOptions();
  Parameters.Argv = nullptr;
  Parameters.Argc = 1;
  UINT64 Before = vm::TheMachine().Cpu.Breakpoints();
  EXPECT_NE(CmdBcfg(nullptr, gST), SHELL_SUCCESS);
  EXPECT_GT(vm::TheMachine().Cpu.Breakpoints(), Before);
  Parameters.Argc = 0;
  Harness.EndCommandLine();
  EXPECT_EQ(Variable(u"BootOrder"), Order({3, 1, 0}));
}

TEST_F(Bcfg, DumpListsEachOptionAndItsDataWithVerbose) {
  EXPECT_EQ(Run({u"boot", u"dump"}), SHELL_SUCCESS);
  EXPECT_EQ(Take(), u"No options found.\r\n");
  ThreeOptions();
  EXPECT_EQ(Run({u"Boot", u"DUMP", u"-v"}), SHELL_SUCCESS);
  std::u16string Text = Take();
  EXPECT_EQ(
      Text.substr(0, Text.find(u"Option: 01")),
      u"Option: 00. Variable: Boot0003   \r\n  Desc    - three\r\n  DevPath - \\3.efi\r\n  Optional- N\r\n");
  EXPECT_NE(
      Text.find(
          u"Option: 01. Variable: Boot0001   \r\n  Desc    - one\r\n  DevPath - \\1.efi\r\n  Optional- Y\r\n"),
      std::u16string::npos)
      << Narrow(Text);
  EXPECT_NE(Text.find(u"6F 70 74"), std::u16string::npos)
      << "the optional data's dump: " << Narrow(Text);
  EXPECT_NE(Text.find(u"Option: 02. Variable: Boot0000"), std::u16string::npos);
}

// Options an operating system could write: each is listed without reading past its variable,
// the bad ones are reported and the listing goes on.
TEST_F(Bcfg, DumpOfMalformedOptionsStaysInsideEachVariable) {
  const Bytes Path = FilePath(u"\\ok.efi");
  Set(u"Boot0000", LoadOption(1, u"good", Path));
  Set(u"Boot0001", Bytes{1, 0, 0, 0, 8, 0, 'a'});                // 7 bytes
  Set(u"Boot0002", Bytes{1, 0, 0, 0, 0x10, 0, 'a', 0, 'b', 0});  // no NUL
  Set(u"Boot0003", LoadOption(1, u"long", Path, {}, 0x400));     // list past the end
  Set(u"Boot0004",
      LoadOption(1, u"nodes", Bytes{4, 4, 0xF0, 0, 0x7F, 0xFF, 4, 0}));  // node past the list
  Set(u"BootOrder", Order({0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(Run({u"boot", u"dump", u"-v"}), SHELL_INVALID_PARAMETER);
  std::u16string Text = Take();
  EXPECT_NE(Text.find(u"Variable: Boot0000   \r\n  Desc    - good\r\n  DevPath - \\ok.efi\r\n"),
            std::u16string::npos);
  EXPECT_NE(Text.find(u"bcfg: Variable 'Boot0001' corrupt.\r\n"), std::u16string::npos)
      << Narrow(Text);
  EXPECT_NE(Text.find(u"bcfg: Variable 'Boot0002' corrupt.\r\n"), std::u16string::npos);
  EXPECT_NE(Text.find(u"bcfg: Variable 'Boot0003' corrupt.\r\n"), std::u16string::npos);
  EXPECT_NE(
      Text.find(u"Variable: Boot0004   \r\n  Desc    - nodes\r\n  DevPath - <null string>\r\n"),
      std::u16string::npos)
      << Narrow(Text);
  EXPECT_NE(Text.find(u"bcfg: Unable to read from 'Boot0005'\r\n"), std::u16string::npos);
}

TEST_F(Bcfg, AddTakesTheLowestFreeNumberAndInsertsIt) {
  ThreeOptions();
  EXPECT_EQ(Run({u"boot", u"add", u"10", u"x.efi", u"d"}), SHELL_SUCCESS);
  EXPECT_EQ(Take(), u"Target = 0002.\r\nbcfg: Add Boot0002 as 3\r\n");
  EXPECT_EQ(Variable(u"BootOrder"), Order({3, 1, 0, 2}));
  // An option variable that no order lists is not overwritten.
  Set(u"Boot0004", LoadOption(1, u"an OS's", FilePath(u"\\os.efi")));
  EXPECT_EQ(Run({u"boot", u"add", u"0", u"x.efi", u"Kest disk"}), SHELL_SUCCESS);
  EXPECT_EQ(Take(), u"Target = 0005.\r\nbcfg: Add Boot0005 as 0\r\n");
  EXPECT_EQ(Variable(u"BootOrder"), Order({5, 3, 1, 0, 2}));
  EXPECT_EQ(Variable(u"Boot0004"), LoadOption(1, u"an OS's", FilePath(u"\\os.efi")));

  // efibootmgr's reader decodes what bcfg wrote: active, the description, the file.
  std::string Decoded = Decode("efibootdump -f", Variable(u"Boot0005"));
  EXPECT_THAT(Decoded, testing::StartsWith("* Kest disk ")) << Decoded;
  EXPECT_THAT(Decoded, testing::HasSubstr("File(\\x.efi)")) << Decoded;

  // Driver options have their own numbers and order.
  EXPECT_EQ(Run({u"driver", u"add", u"0", u"x.efi", u"drv"}), SHELL_SUCCESS);
  EXPECT_EQ(Take(), u"Target = 0000.\r\nbcfg: Add Driver0000 as 0\r\n");
  EXPECT_EQ(Variable(u"DriverOrder"), Order({0}));
  // addp keeps the path from its hard-drive node on.
  EXPECT_EQ(Run({u"boot", u"addp", u"0", u"x.efi", u"partition"}), SHELL_SUCCESS);
  EXPECT_EQ(Take(), u"Target = 0006.\r\nbcfg: Add Boot0006 as 0\r\n");
  Bytes Partition = Variable(u"Boot0006");
  const size_t PathAt = 6 + WideBytes(u"partition").size();
  ASSERT_GT(Partition.size(), PathAt + 2);
  EXPECT_EQ(Partition[PathAt], 0x04);
  EXPECT_EQ(Partition[PathAt + 1], 0x01);
  EXPECT_THAT(Decode("efibootdump -f", Partition), testing::StartsWith("* partition HD("));
}

TEST_F(Bcfg, AFailedOrderReadOrWriteLeavesNoOrphan) {
  ThreeOptions();
  gRealGetVariable = gRT->GetVariable;
  gRealSetVariable = gRT->SetVariable;
  gRT->GetVariable = FailingGetVariable;
  gRT->SetVariable = FailingSetVariable;
  // The order cannot be written: the new option is taken away again.
  gFailWrite = u"BootOrder";
  EXPECT_EQ(Run({u"boot", u"add", u"0", u"x.efi", u"d"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Take(), u"Target = 0002.\r\nbcfg: Unable to write to 'BootOrder'\r\n");
  EXPECT_FALSE(Exists(u"Boot0002"));
  // rm: the order cannot change, so the option stays.
  EXPECT_EQ(Run({u"boot", u"rm", u"0"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Take(), u"bcfg: Unable to write to 'BootOrder'\r\n");
  EXPECT_TRUE(Exists(u"Boot0003"));
  // rm: the option cannot go, so the order gets it back.
  gFailWrite = u"Boot0003";
  EXPECT_EQ(Run({u"boot", u"rm", u"0"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Take(), u"bcfg: Unable to write to 'Boot0003'\r\n");
  EXPECT_EQ(Variable(u"BootOrder"), Order({3, 1, 0}));
  gFailWrite.clear();

  // The order cannot be read: it is not taken for an empty one.
  gFailRead = u"BootOrder";
  EXPECT_EQ(Run({u"boot", u"add", u"0", u"x.efi", u"d"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Take(), u"bcfg: Unable to read from 'BootOrder'\r\n");
  gFailRead.clear();
  gRT->GetVariable = gRealGetVariable;
  gRT->SetVariable = gRealSetVariable;
  EXPECT_EQ(Variable(u"BootOrder"), Order({3, 1, 0}));
  EXPECT_FALSE(Exists(u"Boot0002"));
}

TEST_F(Bcfg, RmAndMvChangeTheOrder) {
  ThreeOptions();
  EXPECT_EQ(Run({u"boot", u"mv", u"0", u"2"}), SHELL_SUCCESS);
  EXPECT_EQ(Variable(u"BootOrder"), Order({1, 0, 3}));
  EXPECT_EQ(Run({u"boot", u"mv", u"2", u"0"}), SHELL_SUCCESS);
  EXPECT_EQ(Variable(u"BootOrder"), Order({3, 1, 0}));
  EXPECT_EQ(Run({u"boot", u"rm", u"1"}), SHELL_SUCCESS);
  EXPECT_EQ(Variable(u"BootOrder"), Order({3, 0}));
  EXPECT_FALSE(Exists(u"Boot0001"));
  // A number the order lists twice goes with its option: no entry is left naming nothing.
  Set(u"Boot0001", LoadOption(1, u"one", FilePath(u"\\1.efi")));
  Set(u"BootOrder", Order({1, 3, 1, 0}));
  EXPECT_EQ(Run({u"boot", u"rm", u"2"}), SHELL_SUCCESS);
  EXPECT_EQ(Variable(u"BootOrder"), Order({3, 0}));
  EXPECT_FALSE(Exists(u"Boot0001"));
  // An entry whose option is already gone is dropped.
  Set(u"BootOrder", Order({3, 9, 0}));
  EXPECT_EQ(Run({u"boot", u"rm", u"1"}), SHELL_SUCCESS);
  EXPECT_EQ(Variable(u"BootOrder"), Order({3, 0}));
  EXPECT_EQ(Take(), u"");
}

TEST_F(Bcfg, OptReplacesTheOptionalDataFromQuotesOrAFile) {
  ThreeOptions();
  EXPECT_EQ(Run({u"boot", u"-opt", u"1", u"\"abc\""}), SHELL_SUCCESS);
  EXPECT_EQ(Variable(u"Boot0001"), LoadOption(1, u"one", FilePath(u"\\1.efi"), WideBytes(u"abc")));
  EXPECT_EQ(Run({u"boot", u"-opt", u"1", u"\"xy\""}), SHELL_SUCCESS);
  EXPECT_EQ(Variable(u"Boot0001"), LoadOption(1, u"one", FilePath(u"\\1.efi"), WideBytes(u"xy")));
  // The line's quotes are gone when the command runs: a word that holds a blank was quoted,
  // so it is data, never a hot key.
  EXPECT_EQ(Run({u"boot", u"-opt", u"1", u"a b"}), SHELL_SUCCESS);
  EXPECT_EQ(Variable(u"Boot0001"), LoadOption(1, u"one", FilePath(u"\\1.efi"), WideBytes(u"a b")));
  EXPECT_EQ(Run({u"boot", u"-opt", u"1", u" 1 2 3 "}), SHELL_SUCCESS);
  EXPECT_EQ(Variable(u"Boot0001"),
            LoadOption(1, u"one", FilePath(u"\\1.efi"), WideBytes(u" 1 2 3 ")));
  EXPECT_FALSE(Exists(u"Key0000"));
  EXPECT_EQ(Run({u"boot", u"-opt", u"0", u"data.bin"}), SHELL_SUCCESS);
  EXPECT_EQ(Variable(u"Boot0003"), LoadOption(0, u"three", FilePath(u"\\3.efi"), {1, 2, 3}));
  EXPECT_EQ(Take(), u"");
  std::string Decoded = Decode("efibootdump -f", Variable(u"Boot0001"));
  EXPECT_THAT(Decoded, testing::StartsWith("* one File(\\1.efi)")) << Decoded;

  struct {
    std::vector<std::u16string> Words;
    SHELL_STATUS Status;
    std::u16string Text;
  } const Cases[] = {
      {{u"boot", u"-opt", u"0"},
       SHELL_INVALID_PARAMETER,
       u"bcfg: Invalid argument - 'Option Index'\r\n"},
      {{u"boot", u"-opt", u"5", u"\"abc\""},
       SHELL_INVALID_PARAMETER,
       u"bcfg: Invalid argument - 'Option Index'\r\n"},
      {{u"boot", u"-opt", u"0", u"\"ab\"c"},
       SHELL_INVALID_PARAMETER,
       u"bcfg: Invalid argument - '\"ab\"c'\r\n"},
      {{u"boot", u"-opt", u"0", u"missing.bin"},
       SHELL_INVALID_PARAMETER,
       u"bcfg: File not found - 'missing.bin'\r\n"},
      {{u"driver", u"-opt", u"0", u"0x40000200", u"0", u"0x42"},
       SHELL_INVALID_PARAMETER,
       u"bcfg: Boot must be selected for hot key options.\r\n"},
      // A hot key with no keys would never start anything.
      {{u"boot", u"-opt", u"0", u"0x200", u"0", u"0x42"},
       SHELL_INVALID_PARAMETER,
       u"bcfg: Invalid argument - '0x200 0 0x42'\r\n"},
      {{u"boot", u"-opt", u"0", u"a", u"b"},
       SHELL_INVALID_PARAMETER,
       u"bcfg: Invalid argument - 'a b'\r\n"},
  };
  Set(u"Driver0000", LoadOption(1, u"driver", FilePath(u"\\d.efi")));
  Set(u"DriverOrder", Order({0}));
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(Case.Words), Case.Status) << Narrow(Case.Words.back());
    EXPECT_EQ(Take(), Case.Text) << Narrow(Case.Words.back());
  }
  EXPECT_FALSE(Exists(u"Key0000"));
}

// A corrupt option gets no new data: its lengths would place it past the variable.
TEST_F(Bcfg, OptRefusesAnOptionWhoseHeadRunsPastItsVariable) {
  Set(u"Boot0000", LoadOption(1, u"long", FilePath(u"\\x"), {}, 0x400));
  Set(u"BootOrder", Order({0}));
  EXPECT_EQ(Run({u"boot", u"-opt", u"0", u"\"abc\""}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Take(), u"bcfg: Variable 'Boot0000' corrupt.\r\n");
  EXPECT_EQ(Variable(u"Boot0000"), LoadOption(1, u"long", FilePath(u"\\x"), {}, 0x400));
}

TEST_F(Bcfg, HotKeyRecordsTheOptionsCrcAndNumber) {
  ThreeOptions();
  EXPECT_EQ(Run({u"boot", u"-opt", u"0", u"0x40000200", u"0", u"0x42"}), SHELL_SUCCESS);
  EXPECT_EQ(Take(), u"");
  Bytes Key = Variable(u"Key0000");
  ASSERT_EQ(Key.size(), 14u);
  // Python's zlib as the independent CRC-32 of the boot option's whole variable.
  Bytes Record = Variable(u"Boot0003");
  Record.insert(Record.end(), Key.begin(), Key.end());
  std::string Check = Decode(
      "python3 -c \"import struct,sys,zlib; d=open(sys.argv[1],'rb').read(); b,k=d[:-14],d[-14:]; "
      "kd,crc,opt,sc,uc=struct.unpack('<IIHHH',k); print(hex(kd),crc==zlib.crc32(b),opt,sc,hex(uc))\"",
      Record);
  EXPECT_EQ(Check, "0x40000200 True 3 0 0x42\n");
  // The next key takes the next number; a decimal key count works too.
  EXPECT_EQ(Run({u"boot", u"-opt", u"1", u"1073742336", u"0x17", u"0"}), SHELL_SUCCESS);
  EXPECT_EQ(Variable(u"Key0001").size(), 14u);
  // A bad key number is reported and nothing written.
  EXPECT_EQ(Run({u"boot", u"-opt", u"0", u"0x40000200", u"0x10000", u"0x42"}),
            SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Take(), u"bcfg: Invalid argument - '0x10000 0x42'\r\n");
  EXPECT_FALSE(Exists(u"Key0002"));
}

// A key for an option that cannot be read would carry a CRC of 0 and never match.
TEST_F(Bcfg, HotKeyForAnUnreadableOptionWritesNothing) {
  Set(u"BootOrder", Order({7}));
  EXPECT_EQ(Run({u"boot", u"-opt", u"0", u"0x40000200", u"0", u"0x42"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Take(), u"bcfg: Unable to read from 'Boot0007'\r\n");
  EXPECT_FALSE(Exists(u"Key0000"));
}

TEST_F(Bcfg, ModChangesOnlyTheDescriptionOrThePath) {
  ThreeOptions();
  EXPECT_EQ(Run({u"boot", u"mod", u"1", u"renamed"}), SHELL_SUCCESS);
  EXPECT_EQ(Variable(u"Boot0001"),
            LoadOption(1, u"renamed", FilePath(u"\\1.efi"), {'o', 'p', 't'}));
  EXPECT_EQ(Run({u"boot", u"modf", u"1", u"x.efi"}), SHELL_SUCCESS);
  Bytes Changed = Variable(u"Boot0001");
  std::string Decoded = Decode("efibootdump -f", Changed);
  EXPECT_THAT(Decoded, testing::StartsWith("* renamed ")) << Decoded;
  EXPECT_THAT(Decoded, testing::HasSubstr("File(\\x.efi)opt")) << Decoded;
  // modp: the path from the file's hard-drive node on; the optional data stays.
  EXPECT_EQ(Run({u"boot", u"modp", u"1", u"x.efi"}), SHELL_SUCCESS);
  Decoded = Decode("efibootdump -f", Variable(u"Boot0001"));
  EXPECT_THAT(Decoded, testing::StartsWith("* renamed HD(")) << Decoded;
  EXPECT_THAT(Decoded, testing::HasSubstr("File(\\x.efi)opt")) << Decoded;
  EXPECT_EQ(Run({u"boot", u"modf", u"1", u"none.efi"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Take(), u"bcfg: Cannot open file - 'none.efi'\r\n");
  // A malformed option is not found; a handle that is no controller cannot be a boot path.
  Set(u"Boot0000", LoadOption(1, u"bad", FilePath(u"\\0.efi"), {}, 0));
  EXPECT_EQ(Run({u"boot", u"mod", u"2", u"x"}), SHELL_NOT_FOUND);
  EXPECT_EQ(Take(), u"No options found.\r\n");
  EXPECT_EQ(Run({u"boot", u"modh", u"0", u"0"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Run({u"boot", u"modh", u"0", u"FFFF"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Take(), u"bcfg: Invalid argument - 'Handle Number'\r\n");
  EXPECT_EQ(Run({u"boot", u"modh", u"0", u"1"}), SHELL_NOT_FOUND);
  EXPECT_EQ(Take(), u"bcfg: Invalid argument - 'Handle should point to controller.'\r\n");
  EXPECT_EQ(Variable(u"Boot0003"), LoadOption(0, u"three", FilePath(u"\\3.efi")));
}

TEST_F(Bcfg, AddhRefusesAHandleThatIsNoController) {
  ThreeOptions();
  // FS0's handle: a device with a path and a file system on it.
  EXPECT_EQ(HandleIndexListInit(), EFI_SUCCESS);
  UINTN Volume = 0;
  for (UINTN Index = 1; Index < 200 && Volume == 0; Index++) {
    EFI_HANDLE Handle = IndexToHandle(Index);
    VOID *Interface = nullptr;
    if (Handle != nullptr &&
        !EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, &Interface))) {
      Volume = Index;
    }
  }
  ASSERT_NE(Volume, 0u);
  char Number[16];
  std::snprintf(Number, sizeof(Number), "%zx", (size_t)Volume);
  // A host volume has a path but no driver managing it, no parent and no child: it is no
  // controller a boot option could start.
  EXPECT_EQ(Run({u"boot", u"addh", u"0", Wide(Number), u"volume"}), SHELL_INVALID_PARAMETER);
  std::snprintf(Number, sizeof(Number), "%02zX", (size_t)Volume);
  EXPECT_EQ(Take(), u"bcfg: The handle [" + Wide(Number) + u"] does not have DevicePath.\r\n");
  EXPECT_EQ(Variable(u"BootOrder"), Order({3, 1, 0}));
  EXPECT_EQ(Run({u"boot", u"addh", u"0", u"FFFF", u"d"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Take(), u"bcfg: Invalid argument - 'Handle Number'\r\n");
}

// A controller a driver manages, and a driver image loaded from it: addh takes the
// controller's own path for a boot option and the image's whole path for a driver option; the
// mod family refuses the wrong kind of handle.
TEST_F(Bcfg, AddhAndModhTakeAControllerOrADriverImage) {
  constexpr EFI_GUID Io = {
      0x3A5B0C11, 0x2D6E, 0x4F70, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}};
  // Hardware vendor node (type 1, sub-type 4) of GUID 165A028F-0BB2-4B5F-8747-77592E3F6499.
  static const UINT8 ControllerPath[] = {0x01, 0x04, 0x14, 0x00, 0x8F, 0x02, 0x5A, 0x16,
                                         0xB2, 0x0B, 0x5F, 0x4B, 0x87, 0x47, 0x77, 0x59,
                                         0x2E, 0x3F, 0x64, 0x99, 0x7F, 0xFF, 0x04, 0x00};
  static int IoInterface = 0;
  static EFI_DRIVER_BINDING_PROTOCOL Binding = {};
  auto &Handles = Harness.Host().Handles;
  EFI_HANDLE Controller = nullptr;
  ASSERT_EQ(Handles.InstallProtocolInterface(&Controller, &gEfiDevicePathProtocolGuid,
                                             EFI_NATIVE_INTERFACE, (VOID *)ControllerPath),
            EFI_SUCCESS);
  ASSERT_EQ(Handles.InstallProtocolInterface(&Controller, &Io, EFI_NATIVE_INTERFACE, &IoInterface),
            EFI_SUCCESS);
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ(Handles.InstallProtocolInterface(&Driver, &gEfiDriverBindingProtocolGuid,
                                             EFI_NATIVE_INTERFACE, &Binding),
            EFI_SUCCESS);
  VOID *Opened = nullptr;
  ASSERT_EQ(
      gBS->OpenProtocol(Controller, &Io, &Opened, Driver, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
      EFI_SUCCESS);
  static Bytes ImageFile = FilePath(u"\\drv.efi");
  static EFI_LOADED_IMAGE_PROTOCOL Loaded = {};
  Loaded.DeviceHandle = Controller;
  Loaded.FilePath = (EFI_DEVICE_PATH_PROTOCOL *)ImageFile.data();
  EFI_HANDLE ImageHandle = nullptr;
  ASSERT_EQ(Handles.InstallProtocolInterface(&ImageHandle, &gEfiLoadedImageProtocolGuid,
                                             EFI_NATIVE_INTERFACE, &Loaded),
            EFI_SUCCESS);
  ASSERT_EQ(HandleIndexListInit(), EFI_SUCCESS);
  char Number[16];
  std::snprintf(Number, sizeof(Number), "%zx", (size_t)HandleToIndex(Controller));
  const std::u16string ControllerNumber = Wide(Number);
  std::snprintf(Number, sizeof(Number), "%zx", (size_t)HandleToIndex(ImageHandle));
  const std::u16string ImageNumber = Wide(Number);

  const Bytes Controller20(ControllerPath, ControllerPath + sizeof(ControllerPath));
  EXPECT_EQ(Run({u"boot", u"addh", u"0", ControllerNumber, u"device"}), SHELL_SUCCESS);
  EXPECT_EQ(Take(), u"Target = 0000.\r\nbcfg: Add Boot0000 as 0\r\n");
  EXPECT_EQ(Variable(u"Boot0000"), LoadOption(1, u"device", Controller20));
  EXPECT_EQ(Decode("efibootdump -f", Variable(u"Boot0000")),
            "* device VenHw(165a028f-0bb2-4b5f-8747-77592e3f6499)\n");
  EXPECT_EQ(Run({u"driver", u"addh", u"0", ImageNumber, u"driver"}), SHELL_SUCCESS);
  Bytes Whole(ControllerPath, ControllerPath + 20);
  Whole.insert(Whole.end(), ImageFile.begin(), ImageFile.end());
  EXPECT_EQ(Variable(u"Driver0000"), LoadOption(1, u"driver", Whole));
  EXPECT_EQ(Take(), u"Target = 0000.\r\nbcfg: Add Driver0000 as 0\r\n");

  // The wrong kind of handle for each list.
  EXPECT_EQ(Run({u"driver", u"addh", u"0", ControllerNumber, u"d"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Take(), u"bcfg: Invalid argument - 'Handle Number'\r\n");
  EXPECT_EQ(Run({u"boot", u"modh", u"0", ImageNumber}), SHELL_NOT_FOUND);
  EXPECT_EQ(Take(), u"bcfg: Invalid argument - 'Handle should point to controller.'\r\n");
  EXPECT_EQ(Run({u"driver", u"modh", u"0", ControllerNumber}), SHELL_NOT_FOUND);
  EXPECT_EQ(Take(), u"bcfg: Invalid argument - 'Handle should point to driver image.'\r\n");
  // modh on the right kinds rewrites the path and keeps the rest.
  EXPECT_EQ(Run({u"driver", u"mod", u"0", u"renamed"}), SHELL_SUCCESS);
  EXPECT_EQ(Run({u"boot", u"modh", u"0", ControllerNumber}), SHELL_SUCCESS);
  EXPECT_EQ(Run({u"driver", u"modh", u"0", ImageNumber}), SHELL_SUCCESS);
  EXPECT_EQ(Variable(u"Driver0000"), LoadOption(1, u"renamed", Whole));
  EXPECT_EQ(Take(), u"");
  (VOID) gBS->CloseProtocol(Controller, &Io, Driver, Controller);
}

// An image loaded from memory has no device handle, so no path a driver option could load.
TEST_F(Bcfg, DriverAddhOfAnImageWithoutADevicePathSaysWhy) {
  static EFI_LOADED_IMAGE_PROTOCOL Loaded = {};
  EFI_HANDLE ImageHandle = nullptr;
  ASSERT_EQ(Harness.Host().Handles.InstallProtocolInterface(
                &ImageHandle, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &Loaded),
            EFI_SUCCESS);
  ASSERT_EQ(HandleIndexListInit(), EFI_SUCCESS);
  char Number[16];
  std::snprintf(Number, sizeof(Number), "%zx", (size_t)HandleToIndex(ImageHandle));
  EXPECT_EQ(Run({u"driver", u"addh", u"0", Wide(Number), u"d"}), SHELL_INVALID_PARAMETER);
  std::snprintf(Number, sizeof(Number), "%02zX", (size_t)HandleToIndex(ImageHandle));
  EXPECT_EQ(Take(), u"bcfg: The handle [" + Wide(Number) + u"] does not have DevicePath.\r\n");
  EXPECT_FALSE(Exists(u"DriverOrder"));
  EXPECT_FALSE(Exists(u"Driver0000"));
}

}  // namespace
}  // namespace kest::shell::test
