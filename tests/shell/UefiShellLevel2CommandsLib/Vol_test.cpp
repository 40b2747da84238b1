// vol: the volume's label, size and free space, setting and clearing the label with the result
// read back on the host side, and the label checks.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

#include <string>

#include "shell/core/ShellInfo.h"
#include "tests/shell/UefiShellLevel2CommandsLib/Level2Fixture.h"

namespace kest::shell::test {
namespace {

// Runs the vol command on a volume backed by a host directory and checks both the printed text and
// the host's own view of it. The label is read back from an extended attribute of that directory,
// and the expected size comes from statvfs. The label tests depend on order, because each command
// starts from the label the previous one left.
class VolTest : public Level2Test {
 protected:
  std::string HostLabel() {
    char Buffer[256];
    // getxattr adds no terminator, so the string is built from the returned length. A negative
    // result, as for a missing attribute, counts as an empty label.
    ssize_t Length =
        getxattr(Harness.Directory().c_str(), "user.kest.label", Buffer, sizeof(Buffer));
    return Length < 0 ? std::string() : std::string(Buffer, static_cast<size_t>(Length));
  }
  // The line end stays in the result, so the expected strings carry it too; the text must contain
  // one.
  std::u16string FirstLine(const std::u16string &Text) {
    return Text.substr(0, Text.find(u"\r\n") + 2);
  }
};

TEST_F(VolTest, ShowsTheVolumeOfThePathOrOfTheCurrentDirectory) {
  MakeDirectory("dir", 0);
  // The current directory is below the root, so the test also shows that vol finds the volume from
  // there and, further down, that it leaves the directory unchanged.
  ASSERT_EQ(Harness.Shell()->SetCurDir(nullptr, u"FS0:\\dir"), EFI_SUCCESS);
  EXPECT_EQ(Run(u"vol"), SHELL_SUCCESS);
  std::u16string Shown = TakeOutput();
  EXPECT_EQ(std::u16string(Harness.Shell()->GetCurDir(nullptr)), u"FS0:\\dir");

  struct statvfs Host = {};
  ASSERT_EQ(statvfs(Harness.Directory().c_str(), &Host), 0);
  // f_blocks counts units of f_frsize bytes. The cast makes the product 64 bits wide.
  std::string Total = std::to_string(static_cast<uint64_t>(Host.f_blocks) * Host.f_frsize);
  std::u16string Expected = u"Volume  (rw)\r\n" + std::u16string(Total.begin(), Total.end()) +
                            u" bytes total disk space\r\n";
  EXPECT_EQ(Shown.substr(0, Expected.size()), Expected);
  // Free space can change between the command and a host query, so only the wording of these lines
  // is checked.
  EXPECT_NE(Shown.find(u" bytes available on disk\r\n"), std::u16string::npos);
  EXPECT_NE(Shown.find(u" bytes in each allocation unit\r\n"), std::u16string::npos);

  EXPECT_EQ(Run(u"vol fs0:\\dir"), SHELL_SUCCESS);
  EXPECT_EQ(FirstLine(TakeOutput()), u"Volume  (rw)\r\n");
}

TEST_F(VolTest, SetsGrowsAndClearsTheLabel) {
  EXPECT_EQ(Run(u"vol -n KEST"), SHELL_SUCCESS);
  EXPECT_EQ(FirstLine(TakeOutput()), u"Volume KEST (rw)\r\n");
  EXPECT_EQ(HostLabel(), "KEST");
  // Longer than the label the record was read with.
  EXPECT_EQ(Run(u"vol FS0: -n KESTVOLUME1"), SHELL_SUCCESS);
  EXPECT_EQ(FirstLine(TakeOutput()), u"Volume KESTVOLUME1 (rw)\r\n");
  EXPECT_EQ(HostLabel(), "KESTVOLUME1");
  EXPECT_EQ(Run(u"vol -d"), SHELL_SUCCESS);
  EXPECT_EQ(FirstLine(TakeOutput()), u"Volume  (rw)\r\n");
  EXPECT_EQ(HostLabel(), "");
}

TEST_F(VolTest, RefusedLabelsAndArguments) {
  // This label is the reference for the whole test: the last check expects it still in place after
  // every refusal.
  EXPECT_EQ(Run(u"vol -n KEEP"), SHELL_SUCCESS);
  TakeOutput();
  const struct {
    std::u16string Line;
    SHELL_STATUS Status;
    std::u16string Output;
  } Cases[] = {
      {u"vol -n ABCDEFGHIJKL", SHELL_INVALID_PARAMETER,
       u"vol: Bad value - 'ABCDEFGHIJKL' for flag - '-n'\r\n"},
      {u"vol -d -n x", SHELL_INVALID_PARAMETER, u"vol: Flags conflict with - '-d' and '-n'\r\n"},
      {u"vol -n", SHELL_INVALID_PARAMETER, u"vol: Missing argument for flag - '-n'\r\n"},
      {u"vol fs0: fs1:", SHELL_INVALID_PARAMETER, u"vol: Too many arguments.\r\n"},
      {u"vol fs9:", SHELL_ACCESS_DENIED, u"vol: Cannot open file - 'fs9:\\'\r\n"},
      {u"vol -z", SHELL_INVALID_PARAMETER, u"vol: Unknown flag - '-z'\r\n"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(Case.Line), Case.Status) << Case.Line.size();
    EXPECT_EQ(TakeOutput(), Case.Output);
  }
  // The words are passed as a list, so characters such as the quote reach the command as part of
  // the label.
  for (const char16_t *Label : {u"A*B", u"A:B", u"A/B", u"A?", u"A[1]", u"x=y", u"a\"b"}) {
    EXPECT_EQ(RunWords({u"vol", u"-n", Label}), SHELL_INVALID_PARAMETER);
    EXPECT_EQ(TakeOutput(), u"vol: Invalid argument - '" + std::u16string(Label) + u"'\r\n");
  }
  // A blank would split the label in a plain command line. Only the status matters here, so the
  // text is dropped.
  EXPECT_EQ(RunWords({u"vol", u"-n", u"A B"}), SHELL_INVALID_PARAMETER);
  TakeOutput();
  EXPECT_EQ(HostLabel(), "KEEP");
}

}  // namespace
}  // namespace kest::shell::test
