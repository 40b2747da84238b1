// drvcfg against the test image: the HII listing, the configuration protocol's operations with
// their headings, export of the HII database to a file and import of it again, and the checks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "Protocol/DriverConfiguration.h"
#include "Protocol/HiiDatabase.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/UefiShellDriver1CommandsLib/Driver1Fixture.h"

namespace kest::shell::test {
namespace {

// Runs drvcfg on a shell whose controllers are already connected and checks its listings, its
// configuration operations and its file export and import. Database exports straight from the HII
// protocol, giving a reference that does not pass through the command. Tests that use files call
// Harness.Remap first and then reach the same files from the host side through HostPath. Some
// tests swap a field or function in a live protocol; they save the original first and put it back
// before they end.
class DrvcfgTest : public ConnectedTest {
 protected:
  std::string Database() {
    EFI_HII_DATABASE_PROTOCOL *Hii = nullptr;
    EXPECT_EQ(gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&Hii),
              EFI_SUCCESS);
    UINTN Size = 0;
    // A call with size 0 fails on purpose and reports the size needed; the second call fills a
    // buffer of that size. The null handle asks for every package list.
    EXPECT_EQ(Hii->ExportPackageLists(Hii, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::string Bytes(Size, '\0');
    EXPECT_EQ(
        Hii->ExportPackageLists(Hii, nullptr, &Size, (EFI_HII_PACKAGE_LIST_HEADER *)Bytes.data()),
        EFI_SUCCESS);
    return Bytes;
  }
};

TEST_F(DrvcfgTest, ListsConfigAccessHandlesAndConfigurableControllers) {
  EXPECT_EQ(Run(u"drvcfg"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Handle[" + R +
                              u"]                        HII Config Access\r\nDriver[" + B +
                              u"]  Ctrl[" + R + u"]  Lang[en-US]    Driver Configuration");
  // Two handle words put the command in protocol mode; -c lists the children too.
  EXPECT_EQ(Run(u"drvcfg -c " + B + u" " + R), SHELL_SUCCESS);
  // Protocol entries carry no line end, so one entry runs straight into the next in the expected
  // text.
  EXPECT_EQ(TakeOutput(),
            u"Driver[" + B + u"]  Ctrl[" + R + u"]  Lang[en-US]    Driver ConfigurationDriver[" +
                B + u"]  Ctrl[" + R + u"]  Child[" + Number(Kids[0]) +
                u"]  Lang[en-US]    Driver ConfigurationDriver[" + B + u"]  Ctrl[" + R +
                u"]  Child[" + Number(Kids[1]) + u"]  Lang[en-US]    Driver Configuration");
  // A single controller word stays in HII mode, so the driver lines from the first listing are
  // absent.
  EXPECT_EQ(Run(u"drvcfg " + R), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Handle[" + R + u"]                        HII Config Access\r\n");
}

TEST_F(DrvcfgTest, ForcesDefaultsValidatesAndSetsOptions) {
  const std::u16string Line =
      u"Driver[" + B + u"]  Ctrl[" + R + u"]  Lang[en-US]    Driver Configuration";
  struct Case {
    std::u16string Command;
    SHELL_STATUS Result;
    std::u16string Output;
  };
  // The driver accepts default type 0 and answers Unsupported for type 1, which the command turns
  // into SHELL_DEVICE_ERROR. The eng row shows that a three-letter code is accepted and the
  // language still prints as en-US. Setting options without a controller word runs once for the
  // driver as a whole, hence Ctrl[--].
  const Case Cases[] = {
      {u"drvcfg -f 0 " + B, SHELL_SUCCESS,
       u"Force Default Configuration to DefaultType 00000000\r\n" + Line +
           u" - Defaults forced.  Action Required is None\r\n"},
      {u"drvcfg -f 1 " + B, SHELL_DEVICE_ERROR,
       u"Force Default Configuration to DefaultType 00000001\r\n" + Line +
           u" - Force of defaults failed.  Status = Unsupported\r\n"},
      {u"drvcfg -v " + B, SHELL_SUCCESS,
       u"Validate Configuration Options\r\n" + Line + u" - Options valid\r\n"},
      {u"drvcfg -v -l eng " + B, SHELL_SUCCESS,
       u"Validate Configuration Options\r\n" + Line + u" - Options valid\r\n"},
      {u"drvcfg -s " + B, SHELL_SUCCESS,
       u"Set Configuration Options\r\nDriver[" + B +
           u"]  Ctrl[--]  Lang[en-US]    Driver Configuration - Options set.  Action Required is "
           u"None\r\n"},
      // -c switches -s off without a child handle.
      {u"drvcfg -c -s " + B + u" " + R, SHELL_SUCCESS,
       Line + u"Driver[" + B + u"]  Ctrl[" + R + u"]  Child[" + Number(Kids[0]) +
           u"]  Lang[en-US]    Driver ConfigurationDriver[" + B + u"]  Ctrl[" + R + u"]  Child[" +
           Number(Kids[1]) + u"]  Lang[en-US]    Driver Configuration"},
      // A driver without a configuration protocol.
      {u"drvcfg -v " + Number(DeviceDriver()), SHELL_UNSUPPORTED,
       u"Validate Configuration Options\r\nHandle [" + Number(DeviceDriver()) +
           u"] does not support configuration.\r\n"},
  };
  for (const Case &Each : Cases) {
    EXPECT_EQ(Run(Each.Command), Each.Result) << Narrow(Each.Command);
    EXPECT_EQ(TakeOutput(), Each.Output) << Narrow(Each.Command);
  }
}

TEST_F(DrvcfgTest, ADriverWithNoLanguageInCommonHasAMessageOfItsOwn) {
  EFI_DRIVER_CONFIGURATION_PROTOCOL *Configuration = nullptr;
  // This is the driver's live protocol structure, not a copy, so a change to it is what the
  // command will see.
  ASSERT_EQ(gBS->HandleProtocol(BusDriver, &gEfiDriverConfiguration2ProtocolGuid,
                                (VOID **)&Configuration),
            EFI_SUCCESS);
  CHAR8 *Languages = Configuration->SupportedLanguages;
  Configuration->SupportedLanguages = (CHAR8 *)"";
  EXPECT_EQ(Run(u"drvcfg -v -l fr-FR " + B), SHELL_INVALID_PARAMETER);
  // Put back straight after the run, so that the shortened life of the replacement covers just
  // that one command.
  Configuration->SupportedLanguages = Languages;
  EXPECT_EQ(TakeOutput(), u"Validate Configuration Options\r\ndrvcfg: Driver [" + B +
                              u"] offers no language in common with 'fr-FR'\r\n");
}

TEST_F(DrvcfgTest, ExportThenImportRoundTripsThePackageLists) {
  ASSERT_EQ(Harness.Remap(), EFI_SUCCESS);
  EXPECT_EQ(Run(u"drvcfg -o all.hii"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"DrvCfg - operation complete.\r\n");
  std::string Exported = ReadHostFile(Harness.HostPath("all.hii"));
  // The file must equal a direct export byte for byte, with nothing added before or after the
  // package lists.
  EXPECT_EQ(Exported, Database());
  // The root's own list alone, found by its device path.
  EXPECT_EQ(Run(u"drvcfg -o root.hii " + R), SHELL_SUCCESS);
  TakeOutput();
  std::string Root = ReadHostFile(Harness.HostPath("root.hii"));
  // The 52 bytes are a 20-byte list header, a 28-byte device path package (4 header, 20 for the
  // vendor node, 4 for the end node) and a 4-byte end package. Later tests compute their offsets
  // from this layout.
  ASSERT_EQ(Root.size(), 52u);
  EXPECT_NE(Exported.find(Root), std::string::npos);

  EXPECT_EQ(Run(u"drvcfg -i all.hii"), SHELL_SUCCESS);
  EXPECT_EQ(
      TakeOutput(),
      u"Handle[" + R + u"] successfully updated from file.\r\nDrvCfg - operation complete.\r\n");
  // Importing what was just exported must be neutral: the lists are replaced by equal ones.
  EXPECT_EQ(Database(), Exported);
  // With a handle on the line the target is already known, so no line about an updated handle is
  // printed.
  EXPECT_EQ(Run(u"drvcfg -i root.hii " + R), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"DrvCfg - operation complete.\r\n");

  // A list whose device is not in the database is skipped with its path.
  std::string Other = Root;
  // The path starts at 24, after the list header (20) and package header (4), and its node header
  // takes 4 more, so this is byte 28. The GUID's first field is stored low byte first: 0x2E
  // becomes 0x2F, and 5D0C6A2E turns into the 5D0C6A2F seen in the message.
  Other[24 + 4] ^= 0x01;  // the first byte of the vendor GUID in the path
  WriteHostFile(Harness.HostPath("other.hii"), Other);
  // A skipped list is no failure, so the command still finishes with success.
  EXPECT_EQ(Run(u"drvcfg -i other.hii"), SHELL_SUCCESS);
  EXPECT_EQ(
      TakeOutput(),
      u"DevicePath 'VenHw(5D0C6A2F-1B43-4C7E-9A51-6E1F2A9047B3)' from file not found in HII DB. "
      u"Skipped.\r\nDrvCfg - operation complete.\r\n");
}

TEST_F(DrvcfgTest, AnImportFileWhoseLengthsLieIsRefused) {
  ASSERT_EQ(Harness.Remap(), EFI_SUCCESS);
  ASSERT_EQ(Run(u"drvcfg -o root.hii " + R), SHELL_SUCCESS);
  TakeOutput();
  const std::string Root = ReadHostFile(Harness.HostPath("root.hii"));
  struct Case {
    const char *Name;
    size_t Offset;
    char Value;
  };
  // Offset 16 is the low byte of the list length, 20 that of the path package's length, and 26
  // that of the first path node's length. 0x7F is 127, well past the 52 bytes of the file, and
  // 0x04 is less than the 20-byte list header. A length of 0 would keep a walk from moving
  // forward.
  const Case Cases[] = {
      {"list longer than the file", 16, 0x7F},  {"list shorter than its header", 16, 0x04},
      {"package of length 0", 20, 0x00},        {"package past its list", 20, 0x7F},
      {"path node past its package", 26, 0x7F}, {"path node of length 0", 26, 0x00},
  };
  for (const Case &Each : Cases) {
    // Starts again from the good bytes, so a case has exactly one wrong value.
    std::string Bad = Root;
    Bad[Each.Offset] = Each.Value;
    WriteHostFile(Harness.HostPath("bad.hii"), Bad);
    EXPECT_EQ(Run(u"drvcfg -i bad.hii"), SHELL_DEVICE_ERROR) << Each.Name;
    EXPECT_EQ(TakeOutput(), u"drvcfg: Read file error - 'bad.hii'\r\n") << Each.Name;
  }
  // A truncated file given to one device is refused before the database sees it.
  WriteHostFile(Harness.HostPath("cut.hii"), Root.substr(0, 30));
  EXPECT_EQ(Run(u"drvcfg -i cut.hii " + R), SHELL_DEVICE_ERROR);
  EXPECT_EQ(TakeOutput(), u"drvcfg: Read file error - 'cut.hii'\r\n");
}

TEST_F(DrvcfgTest, BadLinesAreRefused) {
  ASSERT_EQ(Harness.Remap(), EFI_SUCCESS);
  // The file has to exist for two rows: -o must find its name taken, and the -i row with two
  // handles must not fail for want of a file.
  WriteHostFile(Harness.HostPath("a.hii"), "");
  struct Case {
    std::u16string Line;
    std::u16string Output;
  };
  // A missing value and a bad value for -f have separate messages. Two handle words select
  // protocol mode, where -i is not a known flag, so that row reports it as unknown rather than
  // complaining about the handles.
  const Case Cases[] = {
      {u"drvcfg -f 0 -v", u"drvcfg: Flags conflict with - '-v' and '-f'\r\n"},
      {u"drvcfg -v -s", u"drvcfg: Flags conflict with - '-v' and '-s'\r\n"},
      {u"drvcfg -f 0 -s", u"drvcfg: Flags conflict with - '-s' and '-f'\r\n"},
      {u"drvcfg -i a.hii -o b.hii", u"drvcfg: Flags conflict with - '-i' and '-o'\r\n"},
      {u"drvcfg -i none.hii", u"drvcfg: File not found - 'none.hii'\r\n"},
      {u"drvcfg -o a.hii", u"drvcfg: File already exists - 'a.hii'\r\n"},
      {u"drvcfg -f", u"drvcfg: Missing argument for flag - '-f'\r\n"},
      {u"drvcfg -f x", u"drvcfg: Bad value - 'x' for flag - '-f'\r\n"},
      {u"drvcfg -l", u"drvcfg: Missing argument for flag - '-l'\r\n"},
      {u"drvcfg -i", u"drvcfg: Missing argument for flag - '-i'\r\n"},
      {u"drvcfg 1 2 3 4", u"drvcfg: Too many arguments\r\n"},
      {u"drvcfg -i a.hii 1 1", u"drvcfg: Unknown flag - '-i'\r\n"},
      // A mistyped handle never widens the run to every driver.
      {u"drvcfg -v zz", u"drvcfg: Handle - 'zz' not found\r\n"},
      {u"drvcfg -v 7FF", u"drvcfg: Handle - '7FF' not found\r\n"},
  };
  for (const Case &Each : Cases) {
    EXPECT_EQ(Run(Each.Line), SHELL_INVALID_PARAMETER) << Narrow(Each.Line);
    EXPECT_EQ(TakeOutput(), Each.Output) << Narrow(Each.Line);
  }
  // -s with -o does nothing.
  EXPECT_EQ(Run(u"drvcfg -s -o b.hii"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"");
}

// The database's update and export as the command calls them, over the platform's own.
EFI_HII_DATABASE_UPDATE_PACK gRealUpdate;
// The replacement functions are plain callbacks with no room for state, so the saved originals and
// the switches are globals. An original must be saved before its replacement is installed, because
// the replacement calls through it.
EFI_HII_DATABASE_EXPORT_PACKS gRealExport;
UINTN gUpdates = 0;
// While this holds an error, FailingExport returns it; with EFI_SUCCESS, calls go through to the
// real export.
EFI_STATUS gExportFailure = EFI_SUCCESS;
// Counts the call and then passes it on, so an update that should not happen is seen in the
// counter and still has its usual effect.
[[nodiscard]] EFI_STATUS EFIAPI CountingUpdate(const EFI_HII_DATABASE_PROTOCOL *This,
                                               EFI_HII_HANDLE Handle,
                                               const EFI_HII_PACKAGE_LIST_HEADER *List) {
  gUpdates++;
  return gRealUpdate(This, Handle, List);
}
// The failure is returned before Size or Buffer is touched.
[[nodiscard]] EFI_STATUS EFIAPI FailingExport(const EFI_HII_DATABASE_PROTOCOL *This,
                                              EFI_HII_HANDLE Handle, UINTN *Size,
                                              EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  return EFI_ERROR(gExportFailure) ? gExportFailure : gRealExport(This, Handle, Size, Buffer);
}

// A database trusts what it is given: a file is checked whole before any of it is handed over,
// with or without a handle, and a file that ends inside a list is no success.
TEST_F(DrvcfgTest, AnImportFileIsCheckedWholeBeforeTheDatabaseSeesIt) {
  ASSERT_EQ(Harness.Remap(), EFI_SUCCESS);
  ASSERT_EQ(Run(u"drvcfg -o root.hii " + R), SHELL_SUCCESS);
  TakeOutput();
  const std::string Root = ReadHostFile(Harness.HostPath("root.hii"));
  ASSERT_EQ(Root.size(), 52u);
  std::string NoEnd = Root.substr(0, 48);
  // The length is lowered to 48 to match the shortened bytes. The header is then consistent, and
  // the missing end package is the one thing wrong.
  NoEnd[16] = 48;
  std::string BadAfterPath = Root;
  // The end package begins at 48, after 20 bytes of list header and 28 of path package.
  BadAfterPath[48] = 0;  // the end package's length
  struct Case {
    const char *Name;
    std::string Bytes;
  };
  // Two rows put a complete, valid list before a broken one, so a check made list by list would
  // already have updated the database by the time it failed. In the last row the length grows from
  // 52 to 56 to cover four extra zero bytes: it agrees with the file size, yet the end package is
  // not where the list ends.
  const Case Cases[] = {
      {"a package of length 0 after the path", BadAfterPath},
      {"a list without its end package", NoEnd},
      {"the header of a second list cut", Root + Root.substr(0, 10)},
      {"a second list cut after its path", Root + Root.substr(0, 40)},
      {"bytes after the end package",
       Root.substr(0, 16) + std::string(1, 56) + Root.substr(17) + std::string(4, '\0')},
  };
  EFI_HII_DATABASE_PROTOCOL *Hii = nullptr;
  ASSERT_EQ(gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&Hii), EFI_SUCCESS);
  // The function table belongs to the database that the command uses, so the command's own calls
  // reach the counter.
  gRealUpdate = Hii->UpdatePackageList;
  Hii->UpdatePackageList = CountingUpdate;
  const std::string Before = Database();
  for (const Case &Each : Cases) {
    WriteHostFile(Harness.HostPath("bad.hii"), Each.Bytes);
    // Both ways of importing are tried: matching lists by their device path, and handing the file
    // to one named device.
    for (const std::u16string &Line :
         {std::u16string(u"drvcfg -i bad.hii"), u"drvcfg -i bad.hii " + R}) {
      // Reset for each line, so a failure points at the line that caused it.
      gUpdates = 0;
      EXPECT_EQ(Run(Line), SHELL_DEVICE_ERROR) << Each.Name << ": " << Narrow(Line);
      EXPECT_EQ(TakeOutput(), u"drvcfg: Read file error - 'bad.hii'\r\n")
          << Each.Name << ": " << Narrow(Line);
      // Zero calls means that even a valid first list was held back.
      EXPECT_EQ(gUpdates, 0u) << Each.Name << ": " << Narrow(Line);
    }
  }
  Hii->UpdatePackageList = gRealUpdate;
  // The counter sees calls to one function; comparing the bytes also covers changes made in some
  // other way.
  EXPECT_EQ(Database(), Before);
}

TEST_F(DrvcfgTest, AFailedExportIsAFailureAndLeavesNoFile) {
  ASSERT_EQ(Harness.Remap(), EFI_SUCCESS);
  EFI_HII_DATABASE_PROTOCOL *Hii = nullptr;
  ASSERT_EQ(gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&Hii), EFI_SUCCESS);
  gRealExport = Hii->ExportPackageLists;
  Hii->ExportPackageLists = FailingExport;
  // Set after the replacement is installed and cleared again before the retry, so just the next
  // run sees the error.
  gExportFailure = EFI_DEVICE_ERROR;
  EXPECT_EQ(Run(u"drvcfg -o out.hii"), SHELL_DEVICE_ERROR);
  gExportFailure = EFI_SUCCESS;
  Hii->ExportPackageLists = gRealExport;
  EXPECT_EQ(TakeOutput(),
            u"drvcfg: UEFI function 'HiiDatabase->ExportPackageLists' returned: Device Error\r\n");
  // drvcfg -o refuses a name that already exists, so a leftover file would make the retry below
  // fail.
  EXPECT_FALSE(std::filesystem::exists(Harness.HostPath("out.hii")));
  // Nothing stands in the way of the next try.
  EXPECT_EQ(Run(u"drvcfg -o out.hii"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"DrvCfg - operation complete.\r\n");
}

}  // namespace
}  // namespace kest::shell::test
