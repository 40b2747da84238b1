// setvar's data items and attributes, and dmpstore's listing, deletion and its save file: a
// round trip restores the variables in order, a damaged file restores nothing, a failed save
// keeps the old file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Guid/GlobalVariable.h"
#include "host/storage/HostVolume.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/UefiShellDebug1CommandsLib/Debug1Fixture.h"

namespace kest::shell::test {
namespace {

// Runs shell command lines through Output and compares their text and status, then looks at the
// variables through gRT or at the host files behind the shell's volume. VariablesTest supplies
// Read, Write and Delete, which go straight to the runtime services, so a command's effect is
// judged without trusting another command. DmpstoreTest builds on it with two variables under the
// global GUID and one under kOtherGuid, which shows where a command stops without -all. Records
// and Crc32 decode a saved file independently of the command that wrote it.
constexpr EFI_GUID kOtherGuid = {
    0x4C2F7B10, 0x55AA, 0x4E0D, {0x9B, 0x3A, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}};
// The two bits are 2 and 4, so listings of variables written with this default show 0x6, or RT+BS
// in the plain form.
constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class VariablesTest : public Debug1Test {
 protected:
  // The variable's bytes, or nothing when it is absent.
  bool Read(const std::u16string &Name, std::vector<uint8_t> *Data, UINT32 *Attributes = nullptr,
            const EFI_GUID &Guid = gEfiGlobalVariableGuid) {
    // A zero size makes the first GetVariable call a probe: an existing variable answers
    // EFI_BUFFER_TOO_SMALL and puts its length in Size. Any other answer counts as absent, and
    // Data and Attributes are then left as they were.
    UINTN Size = 0;
    UINT32 Held = 0;
    if (gRT->GetVariable((CHAR16 *)Name.c_str(), &Guid, &Held, &Size, nullptr) !=
        EFI_BUFFER_TOO_SMALL) {
      return false;
    }
    Data->assign(Size, 0);
    EXPECT_EQ(gRT->GetVariable((CHAR16 *)Name.c_str(), &Guid, &Held, &Size, Data->data()),
              EFI_SUCCESS);
    if (Attributes != nullptr) {
      *Attributes = Held;
    }
    return true;
  }
  void Write(const std::u16string &Name, std::vector<uint8_t> Data,
             const EFI_GUID &Guid = gEfiGlobalVariableGuid, UINT32 Attributes = kBsRt) {
    ASSERT_EQ(gRT->SetVariable((CHAR16 *)Name.c_str(), &Guid, Attributes, Data.size(), Data.data()),
              EFI_SUCCESS);
  }
  // A write with no attributes and no data deletes the variable. The status is dropped on purpose,
  // so deleting one that is already gone is harmless and cleanup can run after a test has removed
  // it.
  void Delete(const std::u16string &Name, const EFI_GUID &Guid = gEfiGlobalVariableGuid) {
    (VOID) gRT->SetVariable((CHAR16 *)Name.c_str(), &Guid, 0, 0, nullptr);
  }
};

TEST_F(VariablesTest, SetvarItemsBecomeTheseBytes) {
  // A 0x number takes the smallest of 1, 2, 4 or 8 bytes that holds it, low byte first: 0x12345
  // becomes 45 23 01 00, and a bare 0x adds nothing. Without a prefix, an even count of hex digits
  // is read as bytes and an odd count as text, hence abcd gives two bytes but abc three letters.
  // H, S, L and P force hex, ASCII, UCS-2 and device path, and -- also means a device path. The
  // paths end with the four-byte end node 7F FF 04 00.
  const struct {
    const char16_t *Items;
    std::vector<uint8_t> Bytes;
  } Cases[] = {
      {u"=0x1 =0x0102", {0x01, 0x02, 0x01}},
      {u"=abc", {'a', 'b', 'c'}},
      {u"=abcd", {0xAB, 0xCD}},
      {u"=H0102FF", {0x01, 0x02, 0xFF}},
      {u"=Sabc", {'a', 'b', 'c'}},
      {u"=Lab", {'a', 0, 'b', 0}},
      {u"=0x =0x12345", {0x45, 0x23, 0x01, 0x00}},
      {u"=0x123456789", {0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0}},
      {u"=PPciRoot(0x0)",
       {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 0x7F, 0xFF, 0x04, 0x00}},
      {u"=--PciRoot(0x1)",
       {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 1, 0, 0, 0, 0x7F, 0xFF, 0x04, 0x00}},
  };
  for (const auto &Case : Cases) {
    SHELL_STATUS Status;
    EXPECT_EQ(Output(u"setvar KestItems -bs " + std::u16string(Case.Items), &Status), u"")
        << Narrow(Case.Items);
    EXPECT_EQ(Status, SHELL_SUCCESS) << Narrow(Case.Items);
    std::vector<uint8_t> Data;
    ASSERT_TRUE(Read(u"KestItems", &Data)) << Narrow(Case.Items);
    EXPECT_EQ(Data, Case.Bytes) << Narrow(Case.Items);
    // Removing the variable makes the next case create it anew, so the bytes read there can't be
    // left over from this one.
    Delete(u"KestItems");
  }
  Write(u"KestShown", {1, 2, 1});
  EXPECT_EQ(Output(u"setvar KestShown"),
            u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C - KestShown - 0003 Bytes\r\n01 02 01 \r\n");
  // "=" alone deletes.
  EXPECT_EQ(Output(u"setvar KestShown ="), u"");
  std::vector<uint8_t> Data;
  EXPECT_FALSE(Read(u"KestShown", &Data));
}

TEST_F(VariablesTest, SetvarRefusesBadItemsAndWritesNothing) {
  // Bad data items give two lines, the item and then the variable that was not set, while errors
  // in the flags give only one. The long number has 17 hex digits, one more than 64 bits hold, and
  // the GUID has 13 digits in its last group instead of 12. Flags match without regard to case,
  // and the duplicate is reported in its first spelling.
  const struct {
    const char16_t *Line;
    const char16_t *Says;
  } Cases[] = {
      {u"setvar KestBad -bs =Hxyz",
       u"setvar: Invalid argument - 'Hxyz'\r\n"
       u"setvar: Unable to set - 8BE4DF61-93CA-11D2-AA0D-00E098032B8C - KestBad\r\n"},
      {u"setvar KestBad -bs =0x12345678901234567",
       u"setvar: Invalid argument - '0x12345678901234567'\r\n"
       u"setvar: Unable to set - 8BE4DF61-93CA-11D2-AA0D-00E098032B8C - KestBad\r\n"},
      {u"setvar KestBad -bs =01 02",
       u"setvar: Invalid argument - '02'\r\n"
       u"setvar: Unable to set - 8BE4DF61-93CA-11D2-AA0D-00E098032B8C - KestBad\r\n"},
      {u"setvar KestBad -guid 4C2F7B10-55AA-4E0D-9B3A-102030405060A =01",
       u"setvar: Invalid argument - '4C2F7B10-55AA-4E0D-9B3A-102030405060A'\r\n"},
      {u"setvar KestBad -bs -bs =01", u"setvar: Duplicate flag - '-bs'\r\n"},
      {u"setvar KestBad -BS -bs =01", u"setvar: Duplicate flag - '-BS'\r\n"},
      {u"setvar", u"setvar: Too few arguments.\r\n"},
      {u"setvar KestBad -guid", u"setvar: Missing argument for flag - '-guid'\r\n"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Output(Case.Line), Case.Says) << Narrow(Case.Line);
    std::vector<uint8_t> Data;
    EXPECT_FALSE(Read(u"KestBad", &Data)) << Narrow(Case.Line);
  }
  // Showing a variable that doesn't exist ends in SHELL_ACCESS_DENIED, unlike dmpstore, which
  // reports SHELL_NOT_FOUND when nothing matches.
  SHELL_STATUS Status;
  Output(u"setvar NoSuchKestVariable", &Status);
  EXPECT_EQ(Status, SHELL_ACCESS_DENIED);
}

TEST_F(VariablesTest, SetvarKeepsTheAttributesOfAnExistingVariable) {
  // The variable starts with boot service access only. The command then asks for -nv and -rt, and
  // the checks below expect the new data with the old attributes.
  Write(u"KestKept", {9}, kOtherGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(Output(u"setvar KestKept -guid 4C2F7B10-55AA-4E0D-9B3A-102030405060 -nv -rt =0x07"),
            u"");
  std::vector<uint8_t> Data;
  UINT32 Attributes = 0;
  ASSERT_TRUE(Read(u"KestKept", &Data, &Attributes, kOtherGuid));
  EXPECT_EQ(Data, std::vector<uint8_t>{7});
  EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  Delete(u"KestKept", kOtherGuid);
}

// CRC-32 of IEEE 802.3, bit by bit: the reference the records are checked against here.
uint32_t Crc32(const uint8_t *Data, size_t Size) {
  // The register starts as all ones and is inverted at the end, so empty input gives 0.
  uint32_t Crc = 0xFFFFFFFF;
  for (size_t Index = 0; Index < Size; Index++) {
    Crc ^= Data[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      // Bits are taken lowest first, so the register shifts right and the polynomial is in its
      // reflected form.
      Crc = (Crc >> 1) ^ ((Crc & 1) ? 0xEDB88320u : 0);
    }
  }
  return ~Crc;
}

// One decoded record. In the file it is laid out as name size, data size, name with its
// terminator, GUID, attributes, data and CRC, with no padding between them.
struct RECORD {
  std::u16string Name;
  EFI_GUID Guid;
  uint32_t Attributes;
  std::vector<uint8_t> Data;
};

// The save file read back record by record, each checked against its CRC.
std::vector<RECORD> Records(const std::string &File) {
  std::vector<RECORD> Result;
  const auto *Bytes = (const uint8_t *)File.data();
  for (size_t At = 0; At < File.size();) {
    uint32_t NameSize, DataSize;
    std::memcpy(&NameSize, Bytes + At, 4);
    std::memcpy(&DataSize, Bytes + At + 4, 4);
    // The 32 fixed bytes are two sizes (8), the GUID (16), the attributes (4) and the CRC (4).
    // KestA has a 12-byte name and 3 data bytes, so its record takes 47 bytes: name at 8, GUID at
    // 20, attributes at 36, data at 40 and CRC at 43.
    size_t Size = NameSize + DataSize + 32;
    EXPECT_LE(At + Size, File.size());
    // EXPECT_LE only records the failure and carries on, so the loop must be left here before the
    // copies below run past the end of the file.
    if (At + Size > File.size()) {
      break;
    }
    RECORD Record;
    // NameSize counts bytes and includes the terminator: 12 / 2 - 1 gives the five characters of
    // KestA.
    Record.Name.assign((const char16_t *)(Bytes + At + 8), NameSize / 2 - 1);
    std::memcpy(&Record.Guid, Bytes + At + 8 + NameSize, 16);
    std::memcpy(&Record.Attributes, Bytes + At + 24 + NameSize, 4);
    Record.Data.assign(Bytes + At + 28 + NameSize, Bytes + At + 28 + NameSize + DataSize);
    uint32_t Stored;
    std::memcpy(&Stored, Bytes + At + Size - 4, 4);
    // The CRC covers the whole record before it, the two size fields included.
    EXPECT_EQ(Stored, Crc32(Bytes + At, Size - 4)) << Narrow(Record.Name);
    Result.push_back(Record);
    At += Size;
  }
  return Result;
}

// Holds three variables for the length of a test: KestA and KestB under the global GUID and KestC
// under kOtherGuid. A pattern such as Kest* therefore matches two without -all and three with it.
class DmpstoreTest : public VariablesTest {
 protected:
  DmpstoreTest() {
    Write(u"KestA", {1, 2, 3});
    Write(u"KestB", {4});
    Write(u"KestC", {5, 6}, kOtherGuid);
  }
  ~DmpstoreTest() override {
    Delete(u"KestA");
    Delete(u"KestB");
    Delete(u"KestC", kOtherGuid);
  }
};

TEST_F(DmpstoreTest, ShowsAndSaysWhatMatchedNothing) {
  SHELL_STATUS Status;
  std::u16string Shown = Output(u"dmpstore KestA", &Status);
  EXPECT_EQ(Status, SHELL_SUCCESS);
  // The text is checked in two pieces because the GUID stands between them.
  EXPECT_NE(Shown.find(u"Variable RT+BS '"), std::u16string::npos) << Narrow(Shown);
  EXPECT_NE(Shown.find(u":KestA' DataSize = 0x03\r\n  00000000: 01 02 03"), std::u16string::npos)
      << Narrow(Shown);
  // The last variable enumerated comes first.
  EXPECT_EQ(Output(u"dmpstore Kest? -sfo"),
            u"ShellCommand,\"dmpstore\"\r\n"
            u"VariableInfo,\"KestB\",\"8BE4DF61-93CA-11D2-AA0D-00E098032B8C\",\"0x6\",\"0x1\","
            u"\"04\"\r\n"
            u"VariableInfo,\"KestA\",\"8BE4DF61-93CA-11D2-AA0D-00E098032B8C\",\"0x6\",\"0x3\","
            u"\"010203\"\r\n");
  EXPECT_EQ(Output(u"dmpstore NoSuchKest", &Status),
            u"dmpstore: No matching variables found. Guid 8BE4DF61-93CA-11D2-AA0D-00E098032B8C, "
            u"Name NoSuchKest\r\n");
  EXPECT_EQ(Status, SHELL_NOT_FOUND);
  // With -all no single GUID was searched, so the message names only the variable.
  EXPECT_EQ(Output(u"dmpstore -all NoSuchKest"),
            u"dmpstore: No matching variables found. Name NoSuchKest\r\n");
  EXPECT_EQ(Output(u"dmpstore -all -guid 4C2F7B10-55AA-4E0D-9B3A-102030405060"),
            u"dmpstore: Flags conflict with - '-all' and '-guid'\r\n");
  // The conflict message names -l before -s whatever their order on the command line.
  EXPECT_EQ(Output(u"dmpstore -s a -l b"), u"dmpstore: Flags conflict with - '-l' and '-s'\r\n");
  EXPECT_EQ(Output(u"dmpstore -d -s a"),
            u"dmpstore: Flags conflict with - '-l or -s' and '-d'\r\n");
}

TEST_F(DmpstoreTest, DeleteRecordsOnlyWhatWasDeleted) {
  // A deleted variable is listed with its attributes, size and data empty. KestC is not listed and
  // must survive, as the command has no -all.
  EXPECT_EQ(Output(u"dmpstore -d Kest* -sfo"),
            u"ShellCommand,\"dmpstore\"\r\n"
            u"VariableInfo,\"KestB\",\"8BE4DF61-93CA-11D2-AA0D-00E098032B8C\",\"\",\"\",\"\"\r\n"
            u"VariableInfo,\"KestA\",\"8BE4DF61-93CA-11D2-AA0D-00E098032B8C\",\"\",\"\",\"\"\r\n");
  std::vector<uint8_t> Data;
  EXPECT_FALSE(Read(u"KestA", &Data));
  EXPECT_TRUE(Read(u"KestC", &Data, nullptr, kOtherGuid));
}

// A variable store that refuses to delete KestB.
EFI_SET_VARIABLE gRealSetVariable = nullptr;
// Stands in for gRT->SetVariable and passes on whatever is not a deletion of KestB, recognised by
// a data size of zero. gRealSetVariable must be set before this is installed, since other calls go
// through it.
[[nodiscard]] EFI_STATUS EFIAPI RefuseDeletingKestB(const CHAR16 *Name, const EFI_GUID *Guid,
                                                    UINT32 Attributes, UINTN DataSize,
                                                    const VOID *Data) {
  if (DataSize == 0 && std::u16string(Name) == u"KestB") {
    return EFI_WRITE_PROTECTED;
  }
  return gRealSetVariable(Name, Guid, Attributes, DataSize, Data);
}

TEST_F(DmpstoreTest, AFailedDeleteFailsTheCommand) {
  gRealSetVariable = gRT->SetVariable;
  gRT->SetVariable = RefuseDeletingKestB;
  SHELL_STATUS Status;
  std::u16string Said = Output(u"dmpstore -d Kest?", &Status);
  // The real service goes back before the checks and before the fixture's destructor, whose
  // deletion of KestB would otherwise be refused and leave the variable behind.
  gRT->SetVariable = gRealSetVariable;
  EXPECT_NE(Said.find(u":KestB': Write Protected\r\n"), std::u16string::npos) << Narrow(Said);
  EXPECT_NE(Said.find(u":KestA': Success\r\n"), std::u16string::npos) << Narrow(Said);
  // One refusal decides the status but doesn't end the run: KestB is enumerated before KestA, yet
  // KestA is still deleted.
  EXPECT_EQ(Status, SHELL_NOT_READY);
  std::vector<uint8_t> Data;
  EXPECT_FALSE(Read(u"KestA", &Data));
  EXPECT_TRUE(Read(u"KestB", &Data));
}

TEST_F(DmpstoreTest, SaveAndLoadRoundTrip) {
  SHELL_STATUS Status;
  std::u16string Said = Output(u"dmpstore -all Kest* -s vars.bin", &Status);
  EXPECT_EQ(Status, SHELL_SUCCESS) << Narrow(Said);
  EXPECT_EQ(Said.find(u"Save variable to file: vars.bin.\r\n"), 0u);
  std::string File = ReadHostFile(Harness.HostPath("vars.bin"));
  std::vector<RECORD> Saved = Records(File);
  ASSERT_EQ(Saved.size(), 3u);
  // The records in the order the lines named them.
  size_t Last = 0;
  for (const RECORD &Record : Saved) {
    // The colon and the closing quote pin the match to a whole name. Positions that never go down
    // show that the file follows the printed order.
    size_t At = Said.find(u":" + Record.Name + u"' DataSize");
    EXPECT_NE(At, std::u16string::npos);
    EXPECT_GE(At, Last);
    Last = At;
  }
  // Nothing else is left beside it.
  size_t Entries = 0;
  for ([[maybe_unused]] auto &Entry : std::filesystem::directory_iterator(Harness.Directory())) {
    Entries++;
  }
  EXPECT_EQ(Entries, 1u);

  // With the variables gone, whatever is read after the load must have come from the file.
  Delete(u"KestA");
  Delete(u"KestB");
  Delete(u"KestC", kOtherGuid);
  Said = Output(u"dmpstore -all -l vars.bin", &Status);
  EXPECT_EQ(Status, SHELL_SUCCESS) << Narrow(Said);
  std::vector<uint8_t> Data;
  UINT32 Attributes = 0;
  ASSERT_TRUE(Read(u"KestA", &Data, &Attributes));
  EXPECT_EQ(Data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(Attributes, kBsRt);
  ASSERT_TRUE(Read(u"KestC", &Data, nullptr, kOtherGuid));
  EXPECT_EQ(Data, (std::vector<uint8_t>{5, 6}));

  // Without -all only the global ones come back.
  Delete(u"KestA");
  Delete(u"KestC", kOtherGuid);
  Output(u"dmpstore -l vars.bin");
  EXPECT_TRUE(Read(u"KestA", &Data));
  EXPECT_FALSE(Read(u"KestC", &Data, nullptr, kOtherGuid));
}

TEST_F(DmpstoreTest, ADamagedFileRestoresNothing) {
  ASSERT_EQ(Output(u"dmpstore -all Kest* -s vars.bin").find(u"Save"), 0u);
  std::string Good = ReadHostFile(Harness.HostPath("vars.bin"));
  ASSERT_GT(Good.size(), 40u);
  std::string Flipped = Good;
  // The last four bytes are the record's CRC, so this byte lies in the part it covers. The records
  // before it stay valid, so a loader that set variables while still reading would be caught.
  Flipped[Flipped.size() - 6] ^= 0x01;  // in the last record's data
  std::string HugeName = Good;
  // The little-endian name size becomes 0xFFFFFFF0. Adding the 32 fixed bytes in 32-bit arithmetic
  // would wrap to 16, making the record look small enough to fit.
  HugeName[0] = '\xF0', HugeName[1] = '\xFF', HugeName[2] = '\xFF', HugeName[3] = '\xFF';
  std::string HugeData = Good;
  // Offset 4 holds the first record's data size. As 0xFFFFFFFF it acts like -1 in a 32-bit sum: 12
  // + 32 - 1 gives 43, which would pass as a plausible record length.
  std::memset(HugeData.data() + 4, 0xFF, 4);
  const struct {
    const char *Name;
    std::string Bytes;
  } Cases[] = {
      {"a flipped byte", Flipped},
      {"a cut last record", Good.substr(0, Good.size() - 3)},
      {"a name size past the file", HugeName},
      {"a data size that wraps 32 bits", HugeData},
      {"a trailing byte", Good + "x"},
  };
  for (const auto &Case : Cases) {
    WriteHostFile(Harness.HostPath("bad.bin"), Case.Bytes);
    // Deleting inside the loop keeps a variable restored by one case from being blamed on the
    // next.
    Delete(u"KestA");
    Delete(u"KestB");
    Delete(u"KestC", kOtherGuid);
    SHELL_STATUS Status;
    EXPECT_EQ(Output(u"dmpstore -all -l bad.bin", &Status),
              u"Load and set variables from file: bad.bin.\r\n"
              u"dmpstore: Incorrect file format.\r\n")
        << Case.Name;
    EXPECT_EQ(Status, SHELL_VOLUME_CORRUPTED) << Case.Name;
    std::vector<uint8_t> Data;
    EXPECT_FALSE(Read(u"KestA", &Data)) << Case.Name;
    EXPECT_FALSE(Read(u"KestB", &Data)) << Case.Name;
    EXPECT_FALSE(Read(u"KestC", &Data, nullptr, kOtherGuid)) << Case.Name;
  }
}

TEST_F(DmpstoreTest, AFailedSaveKeepsTheOldFile) {
  WriteHostFile(Harness.HostPath("vars.bin"), "old content");
  // The three records need 47 + 45 + 46 = 138 bytes, so a free space of 10 makes the save fail.
  Harness.Storage().Volume(0)->Faults().SetFreeSpace(10);
  SHELL_STATUS Status;
  std::u16string Said = Output(u"dmpstore -all Kest* -s vars.bin", &Status);
  // The fault is lifted before the read-only case below, so the failure there comes from the
  // file's permissions and not from lack of space.
  Harness.Storage().Volume(0)->Faults().Clear();
  EXPECT_EQ(Status, SHELL_DEVICE_ERROR) << Narrow(Said);
  EXPECT_NE(Said.find(u"dmpstore: Write file error - 'vars.bin'\r\n"), std::u16string::npos);
  EXPECT_EQ(ReadHostFile(Harness.HostPath("vars.bin")), "old content");
  // A single entry means the failed save left no partial or temporary file beside the old one.
  size_t Entries = 0;
  for ([[maybe_unused]] auto &Entry : std::filesystem::directory_iterator(Harness.Directory())) {
    Entries++;
  }
  EXPECT_EQ(Entries, 1u);
  // Nor is a read-only one replaced.
  WriteHostFile(Harness.HostPath("vars.bin"), "old content");
  // Without an option argument the permissions are replaced, leaving owner read alone. The content
  // can still be read back for comparison.
  std::filesystem::permissions(Harness.HostPath("vars.bin"), std::filesystem::perms::owner_read);
  EXPECT_NE(Output(u"dmpstore -all Kest* -s vars.bin", &Status)
                .find(u"dmpstore: Write file error - 'vars.bin'\r\n"),
            std::u16string::npos);
  EXPECT_EQ(Status, SHELL_DEVICE_ERROR);
  EXPECT_EQ(ReadHostFile(Harness.HostPath("vars.bin")), "old content");
  Entries = 0;
  for ([[maybe_unused]] auto &Entry : std::filesystem::directory_iterator(Harness.Directory())) {
    Entries++;
  }
  EXPECT_EQ(Entries, 1u);
  std::filesystem::permissions(Harness.HostPath("vars.bin"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  // A directory is no save file.
  std::filesystem::create_directory(Harness.HostPath("folder"));
  // A directory as target is refused as a bad parameter with its own message, not as the write
  // error and SHELL_DEVICE_ERROR seen above.
  EXPECT_EQ(Output(u"dmpstore -s folder", &Status),
            u"dmpstore: The file 'folder' is a directory.\r\n");
  EXPECT_EQ(Status, SHELL_INVALID_PARAMETER);
}

}  // namespace
}  // namespace kest::shell::test
