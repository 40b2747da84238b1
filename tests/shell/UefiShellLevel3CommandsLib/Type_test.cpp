// type on files of FS0:: 8-bit and UCS-2 text, byte-order marks, forced forms, line ends and
// control characters, chunk borders, and the messages for what cannot be typed.
#include <gtest/gtest.h>

#include <string>

#include "shell/UefiShellLevel3CommandsLib/UefiShellLevel3CommandsLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/UefiShellLevel3CommandsLib/Level3Fixture.h"

namespace kest::shell::test {
namespace {

constexpr size_t kChunk = 0x20000;

// The bytes of UCS-2 text, little-endian, optionally after the byte-order mark.
std::string Ucs2(const std::u16string &Text, bool Mark = true) {
  std::string Bytes = Mark ? std::string("\xFF\xFE", 2) : std::string();
  for (char16_t Char : Text) {
    Bytes.push_back((char)(Char & 0xFF));
    Bytes.push_back((char)(Char >> 8));
  }
  return Bytes;
}

class TypeTest : public Level3Test {
 protected:
  std::u16string Type(const std::string &Bytes, const std::u16string &Options = u"",
                      SHELL_STATUS Expected = SHELL_SUCCESS) {
    WriteHostFile(Harness.HostPath("t.txt"), Bytes);
    EXPECT_EQ(Run(u"type " + Options + u" t.txt"), Expected);
    return TakeOutput();
  }
};

TEST_F(TypeTest, FormsLineEndsAndControlCharacters) {
  const struct {
    const char *Name;
    std::string Bytes;
    const char16_t *Options;
    std::u16string Output;
  } Cases[] = {
      {"8-bit LF ends", "one\ntwo\n", u"", u"one\r\ntwo\r\n\r\n"},
      {"8-bit CR LF kept", "one\r\ntwo", u"", u"one\r\ntwo\r\n"},
      {"8-bit lone CR", "a\rb", u"", u"a\rb\r\n"},
      {"8-bit LF first", "\nx", u"", u"\r\nx\r\n"},
      {"8-bit tab, DEL and high bytes", std::string("a\tb\x7F\x80\xFFz", 7), u"", u"a.b...z\r\n"},
      {"empty", "", u"", u"\r\n"},
      {"UCS-2 with mark", Ucs2(u"h\u00E9llo\n\u4E2D\u0001"), u"", u"h\u00E9llo\r\n\u4E2D.\r\n"},
      {"UCS-2 mark only", Ucs2(u""), u"", u"\r\n"},
      // -a shows the mark's bytes and every 0 byte as '.'.
      {"-a on UCS-2", Ucs2(u"hi"), u"-a", u"..h.i.\r\n"},
      {"-u without mark", Ucs2(u"hi\r\n", false), u"-u", u"hi\r\n\r\n"},
      {"-u with mark", Ucs2(u"hi"), u"-U", u"hi\r\n"},
      // An odd last byte of UCS-2 text is the character it starts.
      {"-u odd size", Ucs2(u"ab", false) + "c", u"-u", u"abc\r\n"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Type(Case.Bytes, Case.Options), Case.Output) << Case.Name;
  }
}

// A CR that ends one read and the LF that starts the next are one line end; a file of exactly
// one chunk reads a second, empty one.
TEST_F(TypeTest, ChunkBordersAreInvisible) {
  std::string Ascii(kChunk - 1, 'x');
  Ascii += "\r\ny";
  std::u16string Expected(kChunk - 1, u'x');
  Expected += u"\r\ny\r\n";
  EXPECT_EQ(Type(Ascii), Expected);

  std::string Exact(kChunk, 'z');
  EXPECT_EQ(Type(Exact), std::u16string(kChunk, u'z') + u"\r\n");

  // UCS-2: the mark and 65534 characters fill the first chunk up to a CR.
  std::u16string Wide(kChunk / 2 - 2, u'w');
  Wide += u"\r\nv";
  std::u16string WideExpected(kChunk / 2 - 2, u'w');
  WideExpected += u"\r\nv\r\n";
  EXPECT_EQ(Type(Ucs2(Wide)), WideExpected);
}

// Only the file's first character can be its mark: a U+FEFF that happens to start a later
// chunk is text.
TEST_F(TypeTest, AMarkAtALaterChunkStartIsText) {
  std::u16string Text(kChunk / 2 - 1, u'a');
  Text += u"\uFEFFb";
  std::u16string Expected(kChunk / 2 - 1, u'a');
  Expected += u"\uFEFFb\r\n";
  EXPECT_EQ(Type(Ucs2(Text)), Expected);
  EXPECT_EQ(Type(Ucs2(Text), u"-u"), Expected);
}

TEST_F(TypeTest, PatternsAndWhatCannotBeTyped) {
  WriteHostFile(Harness.HostPath("a.txt"), "A");
  WriteHostFile(Harness.HostPath("b.txt"), "B");
  std::filesystem::create_directories(Harness.HostPath("dir"));
  const struct {
    const char16_t *Line;
    SHELL_STATUS Status;
    const char16_t *Output;
  } Cases[] = {
      {u"type *.txt", SHELL_SUCCESS, u"A\r\nB\r\n"},
      {u"type dir", SHELL_NOT_FOUND, u"type: 'dir' is a directory\r\n"},
      {u"type none.txt a.txt", SHELL_NOT_FOUND, u"type: Cannot open file - 'none.txt'\r\n"},
      {u"type -a -u a.txt", SHELL_INVALID_PARAMETER, u"type: Invalid argument - '-a & -u'\r\n"},
      {u"type", SHELL_INVALID_PARAMETER, u"type: Too few arguments\r\n"},
      {u"type -x a.txt", SHELL_INVALID_PARAMETER, u"type: Unknown flag - '-x'\r\n"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(Case.Line), Case.Status) << Narrow(Case.Line);
    EXPECT_EQ(TakeOutput(), Case.Output) << Narrow(Case.Line);
  }
  EXPECT_TRUE(ShellCommandIsAlias(u"cat"));
}

TEST_F(TypeTest, ABreakStopsIt) {
  WriteHostFile(Harness.HostPath("a.txt"), "A");
  ASSERT_EQ(gBS->SignalEvent(Harness.Shell()->ExecutionBreak), EFI_SUCCESS);
  EXPECT_EQ(Run(u"type a.txt"), SHELL_ABORTED);
  EXPECT_EQ(TakeOutput(), u"");
}

}  // namespace
}  // namespace kest::shell::test
