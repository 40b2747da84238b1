// Printing with colour codes onto the scripted screen and into a redirected file, string
// replacement, prompts over scripted keys, the line reader, help and hex dumps.
#include "shell/lib/ShellPrint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Protocol/SimpleTextOut.h"
#include "host/hii/HiiServices.h"
#include "host/vm/Machine.h"
#include "shell/lib/ShellLib.h"
#include "support/uefi/MemoryAllocation.h"
#include "tests/host/hii/PackageBytes.h"
#include "tests/shell/lib/FakeShell.h"

namespace {

using kest::test::ShellLibTest;

// Light gray on blue is 0x17: the background sits in the high four bits and the foreground in the
// low four. The attributes expected below keep the 1 and change only the second digit.
constexpr UINTN kInitial = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLUE);

// Gives every test a known attribute to return to, a look at single screen cells and a way to send
// standard output to a file.
class ShellPrintTest : public ShellLibTest {
 protected:
  ShellPrintTest() {
    Out = Console.Output().Protocol();
    EXPECT_EQ(Out->SetAttribute(Out, kInitial), EFI_SUCCESS);
  }

  UINT8 AttributeAt(UINTN Column, UINTN Row) { return Console.Output().At(Column, Row).Attribute; }

  // Standard output goes to a file; returns its text as UCS-2.
  void Redirect() { Shell->Parameters.StdOut = Shell->OpenForTest(u"FS0:\\out.txt"); }
  // Takes the whole file as text and skips no byte order mark, so a mark written by the printing
  // code would appear in the comparison.
  std::u16string Redirected() {
    const std::vector<UINT8> &Data = Shell->Find(u"FS0:\\out.txt")->Data;
    return std::u16string((const char16_t *)Data.data(), Data.size() / 2);
  }

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = nullptr;
};

TEST_F(ShellPrintTest, ColourCodesSetTheAttributeOnTheCurrentBackgroundAndAreRestored) {
  // "%H" makes the four letters white on blue, 0x1F, and "%N" returns to 0x17 before the
  // exclamation mark. The codes take up no columns.
  ASSERT_EQ(ShellPrintFormatted(-1, -1, u"%Hname%N!"), EFI_SUCCESS);
  EXPECT_EQ(ScreenRow(0), u"name!");
  EXPECT_EQ(AttributeAt(0, 0), 0x1F);
  EXPECT_EQ(AttributeAt(3, 0), 0x1F);
  EXPECT_EQ(AttributeAt(4, 0), kInitial);
  EXPECT_EQ((UINTN)Out->Mode->Attribute, kInitial);

  ASSERT_EQ(ShellPrintFormatted(0, 1, u"%N1%E2%H3%B4%V5"), EFI_SUCCESS);
  EXPECT_EQ(ScreenRow(1), u"12345");
  // In the order of the string: normal, then yellow for E, white for H, light blue for B and light
  // green for V, each on the blue background.
  constexpr UINT8 kExpected[] = {0x17, 0x1E, 0x1F, 0x19, 0x1A};
  for (UINTN Column = 0; Column < 5; Column++) {
    EXPECT_EQ(AttributeAt(Column, 1), kExpected[Column]) << Column;
  }
  // Left in another colour, the attribute still comes back.
  ASSERT_EQ(ShellPrintFormatted(0, 2, u"%E"), EFI_SUCCESS);
  EXPECT_EQ((UINTN)Out->Mode->Attribute, kInitial);
}

TEST_F(ShellPrintTest, CaretEscapesAndCodesInArgumentsAndOtherPercents) {
  // The caret turns the code behind it into plain text and is not shown on the screen itself.
  ASSERT_EQ(ShellPrintFormatted(0, 0, u"100^%N"), EFI_SUCCESS);
  EXPECT_EQ(ScreenRow(0), u"100%N");
  EXPECT_EQ(AttributeAt(4, 0), kInitial);

  // A code inside an argument is text like every other percent sign in one.
  ASSERT_EQ(ShellPrintFormatted(0, 1, u"%s", u"a%Eb ^%N %x 50%"), EFI_SUCCESS);
  EXPECT_EQ(ScreenRow(1), u"a%Eb ^%N %x 50%");
  EXPECT_EQ(AttributeAt(0, 1), kInitial);
  EXPECT_EQ(AttributeAt(1, 1), kInitial);
  EXPECT_EQ(AttributeAt(2, 1), kInitial);

  ASSERT_EQ(ShellPrintFormatted(0, 2, u"%d-%s", 42, u"x"), EFI_SUCCESS);
  EXPECT_EQ(ScreenRow(2), u"42-x");
}

TEST_F(ShellPrintTest, TheCursorMovesOnlyWithBothColumnAndRow) {
  ASSERT_EQ(Out->SetCursorPosition(Out, 2, 3), EFI_SUCCESS);
  // One coordinate of -1 is enough to leave the cursor alone, so "a" lands at column 2 of row 3
  // and "b" follows it. Only the call with 10 and 4 moves.
  ASSERT_EQ(ShellPrintFormatted(5, -1, u"a"), EFI_SUCCESS);
  ASSERT_EQ(ShellPrintFormatted(-1, 7, u"b"), EFI_SUCCESS);
  EXPECT_EQ(ScreenRow(3), u"  ab");
  ASSERT_EQ(ShellPrintFormatted(10, 4, u"c"), EFI_SUCCESS);
  EXPECT_EQ(ScreenRow(4), u"          c");
  // A missing format is an error, while an empty one is a success that prints nothing.
  EXPECT_EQ(ShellPrintFormatted(0, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellPrintFormatted(0, 0, u""), EFI_SUCCESS);
}

TEST_F(ShellPrintTest, RedirectedOutputCarriesTheTextAndTheCaretButNoCodes) {
  Redirect();
  ASSERT_EQ(ShellPrintFormatted(-1, -1, u"%Hx^%Ny%N %s\r\n", u"z%V!"), EFI_SUCCESS);
  // The codes of the format are gone, but the caret of "^%N" stays in the file, unlike on the
  // screen, and the "%V" from the argument is untouched. Neither the screen nor its attribute
  // changes.
  EXPECT_EQ(Redirected(), u"x^%Ny z%V!\r\n");
  EXPECT_EQ(ScreenRow(0), u"");
  EXPECT_EQ((UINTN)Out->Mode->Attribute, kInitial);
}

// Text past the format buffer's size comes out whole: cut, a long value written to a file would
// be lost without a word.
TEST_F(ShellPrintTest, LongTextIsPrintedWhole) {
  // The first length fills the buffer exactly, with one character left for the NUL, so the added
  // "!" is the first one too many. The other two need far more room.
  for (size_t Length : {size_t(SHELL_PRINT_BUFFER_SIZE / 2 - 1), size_t(9000), size_t(20480)}) {
    // The comparison takes the whole file, so each round has to begin with an empty one.
    Redirect();
    std::u16string Long(Length, u'w');
    ASSERT_EQ(ShellPrintFormatted(-1, -1, u"%s%s", Long.c_str(), u"!"), EFI_SUCCESS) << Length;
    EXPECT_EQ(Redirected(), Long + u"!") << Length;
  }
}

TEST_F(ShellPrintTest, HexDumpsRowsOfSixteen) {
  Redirect();
  UINT8 Data[20];
  // Twenty bytes make one full row and a short one. The last four are 'A' to 'D', so the second
  // row also shows text.
  for (UINT8 Index = 0; Index < sizeof(Data); Index++) {
    Data[Index] = Index < 16 ? Index : (UINT8)('A' + Index - 16);
  }
  // 0x7E and 0x7F lie on either side of the printable limit: the first appears as '~', the second
  // as a dot.
  Data[1] = 0x7E;
  Data[2] = 0x7F;
  // The first argument indents by 2 and the second is the offset shown, so the next row starts at
  // 0x110. The short row is padded to keep the text column in place.
  PrintHexDump(2, 0x100, sizeof(Data), Data);
  EXPECT_EQ(Redirected(),
            u"  00000100: 00 7E 7F 03 04 05 06 07-08 09 0A 0B 0C 0D 0E 0F  *.~..............*\r\n"
            u"  00000110: 41 42 43 44                                      *ABCD*\r\n");
}

TEST_F(ShellPrintTest, HelpIsTrimmedAndPrintedWithOrWithoutTheName) {
  Redirect();
  // Trailing blanks and line ends are cut and one line end is added. A text of blanks alone
  // therefore prints an empty line and succeeds, while an empty text counts as no help at all and
  // gives EFI_NOT_FOUND.
  Shell->HelpTexts[u"ls"] = u"Lists files.\r\n \r\n";
  Shell->HelpTexts[u"empty"] = u"";
  Shell->HelpTexts[u"blank"] = u"\r\n \n";
  ASSERT_EQ(ShellPrintCommandHelp(u"ls", nullptr, TRUE), EFI_SUCCESS);
  ASSERT_EQ(ShellPrintCommandHelp(u"ls", nullptr, FALSE), EFI_SUCCESS);
  ASSERT_EQ(ShellPrintCommandHelp(u"blank", nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(ShellPrintCommandHelp(u"empty", nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(ShellPrintCommandHelp(u"none", nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(Redirected(), u"ls            - Lists files.\r\nLists files.\r\n\r\n");
}

// The only test of this program that uses HII: the image keeps the string protocol it found.
TEST_F(ShellPrintTest, PackageStringsPrintAndPromptByIdInTheLanguageAsked) {
  using namespace kest::hii::test;
  kest::hii::HiiServices Hii{Host};
  EFI_HANDLE HiiHandle = nullptr;
  ASSERT_EQ(kest::hii::InstallHii(Host, Hii, &HiiHandle), EFI_SUCCESS);
  constexpr EFI_GUID kPackageGuid = {0x5E11F00D, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // Ids follow the order within a package: 1 is the format and 2 the question. Both languages use
  // the same ids, so the language alone selects the text.
  Bytes List = ListBytes(
      kPackageGuid, {StringPackageBytes("en-US", {Ucs2(u"%H%s%N has %d\r\n"), Ucs2(u"Sure? ")}),
                     StringPackageBytes("fr-FR", {Ucs2(u"%s a %d\r\n"), Ucs2(u"Vraiment? ")})});
  EFI_HII_HANDLE Package = nullptr;
  const EFI_HII_DATABASE_PROTOCOL *Db = Hii.Database.Protocol();
  ASSERT_EQ(Db->NewPackageList(Db, AsList(List), nullptr, &Package), EFI_SUCCESS);

  Redirect();
  // Without a language the English text is used. An id that is in no package, such as 9 below,
  // gives EFI_DEVICE_ERROR and adds nothing to the file.
  ASSERT_EQ(ShellPrintStringId(-1, -1, nullptr, 1, Package, u"ls", 3), EFI_SUCCESS);
  ASSERT_EQ(ShellPrintStringId(-1, -1, "fr-FR", 1, Package, u"ls", 4), EFI_SUCCESS);
  EXPECT_EQ(ShellPrintStringId(-1, -1, nullptr, 9, Package), EFI_DEVICE_ERROR);
  // The key has to be waiting before the prompt starts, since the call does not return until it
  // has read an answer.
  Console.QueueText(u"n");
  VOID *Response = nullptr;
  ASSERT_EQ(ShellPromptUserStringId(PromptYesNo, 2, Package, &Response), EFI_SUCCESS);
  EXPECT_EQ(*(PROMPT_ANSWER *)Response, AnswerNo);
  FreePool(Response);
  EXPECT_EQ(Redirected(), u"ls has 3\r\nls a 4\r\nSure? n\r\n");
}

// Size is in bytes and includes the NUL. Expected is compared after failures too, because what is
// left in the buffer is part of the contract.
struct ReplaceCase {
  const char *Name;
  const char16_t *Source;
  const char16_t *Find;
  const char16_t *Replace;
  bool SkipPreCaret;
  UINTN Size;
  EFI_STATUS Status;
  const char16_t *Expected;
};

// "aXYc" and its NUL take exactly 10 bytes. With 8 there is room for three characters: "aXY" is
// kept and only "c" is missing, but "XYZ" after "a" does not fit and is left out whole, not cut.
// With SkipPreCaret a match behind a caret is copied unchanged, caret included. Invalid arguments
// leave the buffer untouched, so it still reads "?".
constexpr ReplaceCase kReplaceCases[] = {
    {"Every", u"a%Nb%N", u"%N", u"%%N", false, 64, EFI_SUCCESS, u"a%%Nb%%N"},
    {"CaretKept", u"a^%Nb%N", u"%N", u"[]", true, 64, EFI_SUCCESS, u"a^%Nb[]"},
    {"CaretIgnored", u"a^%N", u"%N", u"[]", false, 64, EFI_SUCCESS, u"a^[]"},
    {"FirstNeverEscaped", u"%Nx", u"%N", u"[]", true, 64, EFI_SUCCESS, u"[]x"},
    {"CaseSensitive", u"%n", u"%N", u"[]", false, 64, EFI_SUCCESS, u"%n"},
    {"ExactFit", u"abc", u"b", u"XY", false, 10, EFI_SUCCESS, u"aXYc"},
    {"TooSmallKeepsWhatFits", u"abc", u"b", u"XY", false, 8, EFI_BUFFER_TOO_SMALL, u"aXY"},
    {"TooSmallForReplacement", u"abc", u"b", u"XYZ", false, 8, EFI_BUFFER_TOO_SMALL, u"a"},
    {"EmptySearch", u"abc", u"", u"x", false, 64, EFI_INVALID_PARAMETER, u"?"},
    {"EmptySource", u"", u"a", u"x", false, 64, EFI_INVALID_PARAMETER, u"?"},
};

TEST_F(ShellPrintTest, ReplacementFollowsTheTable) {
  for (const ReplaceCase &Case : kReplaceCases) {
    SCOPED_TRACE(Case.Name);
    // Four characters more than Size allows serve as a guard zone. Starting with "?" and a NUL
    // makes an untouched buffer recognizable as the text "?".
    std::vector<CHAR16> Buffer(Case.Size / 2 + 4, u'?');
    Buffer[0] = u'?';
    Buffer[1] = u'\0';
    EXPECT_EQ(StrCopyReplacing(Case.Source, Buffer.data(), Case.Size, Case.Find, Case.Replace,
                               Case.SkipPreCaret),
              Case.Status);
    EXPECT_EQ(std::u16string(Buffer.data()), Case.Expected);
    // Nothing past the given size is touched.
    for (size_t Index = Case.Size / 2; Index < Buffer.size(); Index++) {
      EXPECT_EQ(Buffer[Index], u'?') << Index;
    }
  }
  CHAR16 Buffer[8];
  // Each of the four pointers is NULL once, with the others valid, so every check is reached on
  // its own.
  EXPECT_EQ(StrCopyReplacing(nullptr, Buffer, sizeof(Buffer), u"a", u"b", FALSE),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrCopyReplacing(u"a", nullptr, sizeof(Buffer), u"a", u"b", FALSE),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrCopyReplacing(u"a", Buffer, sizeof(Buffer), nullptr, u"b", FALSE),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrCopyReplacing(u"a", Buffer, sizeof(Buffer), u"a", nullptr, FALSE),
            EFI_INVALID_PARAMETER);
}

// Keys are typed in advance. Echo is how the screen must begin, which shows that keys that are no
// answer are echoed too.
struct PromptCase {
  const char *Name;
  PROMPT_KIND Kind;
  std::u16string Keys;
  PROMPT_ANSWER Answer;
  std::u16string Echo;
};

// Answers are taken in either case, and a key that does not fit is echoed and skipped. Kind 9
// behaves as yes or no, so its "c" is no answer. Control characters such as Enter and \x01 leave
// no echo. The \x01 stands in a literal of its own because a hex escape takes every hex digit
// behind it, and "\x01A" would be the single character 0x1A.
const PromptCase kPromptCases[] = {
    {"YesNoSkipsOtherKeys", PromptYesNo, u"xqY", AnswerYes, u"Go? xqY"},
    {"YesNoNo", PromptYesNo, u"n", AnswerNo, u"Go? n"},
    {"KindsAboveFiveAreYesNo", (PROMPT_KIND)9, u"cN", AnswerNo, u"Go? cN"},
    {"YesNoCancel", PromptYesNoCancel, u"aC", AnswerCancel, u"Go? aC"},
    {"QuitContinueQuit", PromptQuitContinue, u"Q", AnswerQuit, u"Go? Q"},
    {"QuitContinueAnyKey", PromptQuitContinue, u"\r", AnswerContinue, u"Go?"},
    {"AllCancelAll", PromptYesNoAllCancel,
     u"\x01"
     u"A",
     AnswerAll, u"Go? A"},
    {"EnterToContinue", PromptEnterToContinue, u"yn\r", AnswerContinue, u"Go? yn"},
};

TEST_F(ShellPrintTest, PromptsReadKeysUntilTheirAnswer) {
  for (const PromptCase &Case : kPromptCases) {
    SCOPED_TRACE(Case.Name);
    // Clearing also moves the cursor home, so the prompt of each row starts at row 0.
    ASSERT_EQ(Out->ClearScreen(Out), EFI_SUCCESS);
    Console.QueueText(Case.Keys);
    VOID *Response = nullptr;
    ASSERT_EQ(ShellPromptUser(Case.Kind, u"Go? ", &Response), EFI_SUCCESS);
    ASSERT_NE(Response, nullptr);
    EXPECT_EQ(*(PROMPT_ANSWER *)Response, Case.Answer);
    FreePool(Response);
    std::u16string Shown = ScreenRow(0) + ScreenRow(1);
    // Compares only as many characters as Echo has; anything shown after them does not matter
    // here.
    EXPECT_EQ(Shown.substr(0, Case.Echo.size()), Case.Echo);
    // The prompt ends its line.
    EXPECT_EQ(Out->Mode->CursorColumn, 0);
  }
}

TEST_F(ShellPrintTest, FreeformCollectsTextAndABreakAborts) {
  Console.QueueText(u"a\bb\r");
  VOID *Response = nullptr;
  ASSERT_EQ(ShellPromptUser(PromptFreeform, nullptr, &Response), EFI_SUCCESS);
  ASSERT_NE(Response, nullptr);
  // Backspace is kept as a character and does not remove the "a". Enter ends the input and is not
  // part of the text.
  EXPECT_EQ(std::u16string((CHAR16 *)Response), u"a\bb");
  FreePool(Response);

  Console.QueueText(u"\r");
  ASSERT_EQ(ShellPromptUser(PromptFreeform, nullptr, &Response), EFI_SUCCESS);
  // Enter alone succeeds with a NULL answer, so a caller has to test the pointer and not only the
  // status.
  EXPECT_EQ(Response, nullptr);

  // Without a place for the answer it is freed.
  UINTN PoolBefore = Host.Memory.PoolBytesInUse();
  Console.QueueText(u"y");
  ASSERT_EQ(ShellPromptUser(PromptYesNo, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Host.Memory.PoolBytesInUse(), PoolBefore);

  EXPECT_FALSE(ShellBreakRequested());
  ASSERT_EQ(Host.BootServices()->SignalEvent(Shell->Protocol.ExecutionBreak), EFI_SUCCESS);
  EXPECT_TRUE(ShellBreakRequested());
  // Signalled once more right before the prompt, so the abort does not depend on what the check
  // above did with the first signal.
  ASSERT_EQ(Host.BootServices()->SignalEvent(Shell->Protocol.ExecutionBreak), EFI_SUCCESS);
  Console.QueueText(u"y");
  // The break wins although a "y" is waiting. An answer block is handed out even so, holding
  // AnswerNone, and has to be freed.
  ASSERT_EQ(ShellPromptUser(PromptYesNo, nullptr, &Response), EFI_ABORTED);
  ASSERT_NE(Response, nullptr);
  EXPECT_EQ(*(PROMPT_ANSWER *)Response, AnswerNone);
  FreePool(Response);
}

// Builds a little-endian file: the mark FF FE, then the low byte of each character before the high
// one, so 'a' becomes 61 00.
std::vector<UINT8> Ucs2File(const std::u16string &Text) {
  std::vector<UINT8> Bytes = {0xFF, 0xFE};
  for (CHAR16 Char : Text) {
    Bytes.push_back(Char & 0xFF);
    Bytes.push_back(Char >> 8);
  }
  return Bytes;
}

std::vector<std::u16string> AllLines(SHELL_FILE_HANDLE Handle) {
  std::vector<std::u16string> Lines;
  // Passed by address and kept across the whole file, so what the reader notes there in one call
  // is still available in the next.
  BOOLEAN Ascii = FALSE;
  // A bound on the loop, so a reader that fails to report the end cannot hang the test. Files here
  // must stay below twenty lines.
  for (int Guard = 0; Guard < 20; Guard++) {
    CHAR16 *Line = ShellFileReadLineAlloc(Handle, &Ascii);
    if (Line == nullptr) {
      break;
    }
    Lines.push_back(Line);
    FreePool(Line);
  }
  return Lines;
}

TEST_F(ShellPrintTest, LinesAreReadFromUcs2AndEightBitFiles) {
  Shell->AddDirectory(u"FS0:\\");
  Shell->AddFile(u"FS0:\\u.txt", Ucs2File(u"ab\r\nc"));
  Shell->AddFile(u"FS0:\\a.txt", {'x', 'y', '\n', '\n', 'z', '\r', '\r', '\n'});
  Shell->AddFile(u"FS0:\\e.txt", {});
  EXPECT_EQ(AllLines(Shell->OpenForTest(u"FS0:\\u.txt")),
            (std::vector<std::u16string>{u"ab", u"c"}));
  // The empty line between the two line feeds is an empty text, not NULL, so it does not end the
  // loop. The carriage returns before the last line feed are dropped, and that line feed opens no
  // further line.
  EXPECT_EQ(AllLines(Shell->OpenForTest(u"FS0:\\a.txt")),
            (std::vector<std::u16string>{u"xy", u"", u"z"}));
  EXPECT_TRUE(AllLines(Shell->OpenForTest(u"FS0:\\e.txt")).empty());
}

TEST_F(ShellPrintTest, ShortBuffersGetTheNeededSizeAndGoBackUnlessTruncating) {
  Shell->AddDirectory(u"FS0:\\");
  Shell->AddFile(u"FS0:\\a.txt", {'a', 'b', 'c', '\n', 'd'});
  SHELL_FILE_HANDLE Handle = Shell->OpenForTest(u"FS0:\\a.txt");
  CHAR16 Buffer[4] = {u'?', u'?', u'?', u'?'};
  UINTN Size = 4;
  BOOLEAN Ascii = FALSE;
  // "abc" and its NUL need 8 bytes but only 4 are offered. The call reports the 8 and returns to
  // the start of the line, so the caller can try again with a larger buffer.
  EXPECT_EQ(ShellFileHandleReadLine(Handle, Buffer, &Size, FALSE, &Ascii), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 8u);
  EXPECT_EQ(Buffer[2], u'?');
  UINT64 Position = 99;
  ASSERT_EQ(Shell->Protocol.GetFilePosition(Handle, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 0u);

  // Emptied first, so the message looked for below can only come from the truncating call.
  kest::vm::TheMachine().Debug.ClearOutput();
  // Size was overwritten with the needed 8 and must be set back to the real capacity before each
  // call.
  Size = 4;
  EXPECT_EQ(ShellFileHandleReadLine(Handle, Buffer, &Size, TRUE, &Ascii), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 8u);
  EXPECT_EQ(std::u16string(Buffer), u"a");
  EXPECT_NE(kest::vm::TheMachine().Debug.Output().find(
                "The line was truncated in ShellFileHandleReadLine"),
            std::string::npos);
  Size = 4;
  // Truncating has consumed the rest of "abc", so the next line follows. "d" has no line end, and
  // its text arrives together with EFI_END_OF_FILE, so a caller must use the buffer before
  // stopping.
  EXPECT_EQ(ShellFileHandleReadLine(Handle, Buffer, &Size, FALSE, &Ascii), EFI_END_OF_FILE);
  EXPECT_EQ(std::u16string(Buffer), u"d");
  EXPECT_EQ(ShellFileHandleReadLine(nullptr, Buffer, &Size, FALSE, &Ascii), EFI_INVALID_PARAMETER);
}

// An odd size holds its whole characters and their NUL, and not a byte more.
TEST_F(ShellPrintTest, OddSizedBuffersAreNeverWrittenPastTheirEnd) {
  Shell->AddDirectory(u"FS0:\\");
  Shell->AddFile(u"FS0:\\a.txt", {'a', '\n', 'b', 'c', '\n'});
  SHELL_FILE_HANDLE Handle = Shell->OpenForTest(u"FS0:\\a.txt");
  // Aligned because the bytes are also used as 16-bit characters, and a byte array alone would not
  // guarantee that.
  alignas(CHAR16) UINT8 Bytes[8];
  std::memset(Bytes, 0xAB, sizeof(Bytes));
  auto *Buffer = reinterpret_cast<CHAR16 *>(Bytes);
  BOOLEAN Ascii = FALSE;
  // Five bytes hold two whole characters, just enough for "a" and its NUL.
  UINTN Size = 5;
  ASSERT_EQ(ShellFileHandleReadLine(Handle, Buffer, &Size, TRUE, &Ascii), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer), u"a");
  Size = 5;
  // "bc" needs three characters, 6 bytes, which is one byte more than offered. Rounding the size
  // up would have let the NUL spill into byte 5, which the loop below checks along with the rest.
  EXPECT_EQ(ShellFileHandleReadLine(Handle, Buffer, &Size, TRUE, &Ascii), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 6u);
  EXPECT_EQ(std::u16string(Buffer), u"b");
  for (UINTN Index = 5; Index < sizeof(Bytes); Index++) {
    EXPECT_EQ(Bytes[Index], 0xAB) << Index;
  }
}

}  // namespace
