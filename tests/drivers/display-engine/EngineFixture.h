// FormDisplayDriver started on a host platform with the scripted console and the HII stand-in,
// and a small stand-in for the browser: pages of statements over real IFR opcode bytes, handed
// to the engine's ShowForm as the browser hands them.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Protocol/FormDisplayEngine.h"
#include "Protocol/HiiPopup.h"
#include "Protocol/LoadedImage.h"
#include "host/console/Consoles.h"
#include "host/hii/HiiServices.h"

namespace kest::test {

// One machine per test program: the support library keeps the HII protocols it found for the
// life of the image, as an image would, so the platform lives as long as the program.
class EngineMachine {
 public:
  // Console modes: 0 is 80 x 25, then 80 x 50, 200 x 60 and two small ones.
  static constexpr UINTN kMode80x25 = 0;
  static constexpr UINTN kMode200x60 = 2;
  static constexpr UINTN kMode40x12 = 3;
  static constexpr UINTN kMode30x7 = 4;

  EngineMachine();
  ~EngineMachine();
  // The one machine, with the console in Mode, cleared, no keys queued and the engine's full
  // clear pending.
  static EngineMachine &Get(UINTN Mode = kMode80x25);

  // Runs the driver's entry on the image handle, and its unload.
  void Start();
  void Stop();

  // Registers a page's strings (en-US) by id; returns its HII handle.
  EFI_HII_HANDLE AddPage(const std::map<UINT16, std::u16string> &Strings);

  // The screen row, and the text between two columns of it.
  std::u16string Row(UINTN Row) { return Console.Row(Row); }
  std::u16string Cells(UINTN Row, UINTN From, UINTN To) {
    return Console.Row(Row).substr(From, To - From);
  }
  UINT8 Attribute(UINTN Column, UINTN Row) { return Console.Output().At(Column, Row).Attribute; }
  // The first row holding Text, or -1.
  int FindRow(const std::u16string &Text);
  void Keys(std::u16string_view Text) { Console.QueueText(Text); }
  void Key(UINT16 ScanCode, CHAR16 Char = 0) { Console.QueueKey(ScanCode, Char); }

  // Every text the console was given since Get(), so that boxes the engine draws and then
  // covers can still be looked for.
  std::u16string Drawn;

  dxe::Platform Host;
  console::ScriptedConsole Console;
  hii::HiiServices Hii;
  EFI_HANDLE ConsoleHandle = nullptr;
  EFI_HANDLE HiiHandle = nullptr;
  EFI_HANDLE ImageHandle = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL LoadedImage{};
  UINT32 Pages = 0;
  FORM_DISPLAY_PROTOCOL *Display = nullptr;
  EFI_HII_POPUP_PROTOCOL *Popup = nullptr;
};

// One page as a browser would build it. Every statement owns its opcode bytes; the lists are
// linked as the browser links them.
class Page {
 public:
  explicit Page(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID Title = 1);
  Page(const Page &) = delete;
  Page &operator=(const Page &) = delete;

  DISPLAY_STATEMENT &Add(std::vector<UINT8> OpCode, DISPLAY_STATEMENT *Parent = nullptr);
  DISPLAY_STATEMENT &OutOfScope(std::vector<UINT8> OpCode);
  DISPLAY_STATEMENT &Subtitle(EFI_STRING_ID Prompt);
  DISPLAY_STATEMENT &Text(EFI_STRING_ID Prompt, EFI_STRING_ID Help = 0, EFI_STRING_ID Two = 0);
  DISPLAY_STATEMENT &Action(UINT16 QuestionId, EFI_STRING_ID Prompt, EFI_STRING_ID Help = 0);
  DISPLAY_STATEMENT &Ref(UINT16 QuestionId, EFI_STRING_ID Prompt, EFI_STRING_ID Help = 0);
  DISPLAY_STATEMENT &CheckBox(UINT16 QuestionId, EFI_STRING_ID Prompt, bool Value);
  // Flags as the numeric opcode has them: size bits and display bits.
  DISPLAY_STATEMENT &Numeric(UINT16 QuestionId, EFI_STRING_ID Prompt, UINT8 Flags, UINT64 Min,
                             UINT64 Max, UINT64 Step, UINT64 Value, EFI_STRING_ID Help = 0);
  DISPLAY_STATEMENT &OneOf(UINT16 QuestionId, EFI_STRING_ID Prompt, UINT8 Type,
                           const std::vector<std::pair<EFI_STRING_ID, UINT64>> &Options,
                           UINT64 Value);
  // Entries of Type, MaxContainers of them in a buffer of MaxContainers entries.
  DISPLAY_STATEMENT &OrderedList(UINT16 QuestionId, EFI_STRING_ID Prompt, UINT8 Type,
                                 UINT8 MaxContainers,
                                 const std::vector<std::pair<EFI_STRING_ID, UINT64>> &Options,
                                 const std::vector<UINT64> &Entries);
  DISPLAY_STATEMENT &Date(UINT16 QuestionId, EFI_STRING_ID Prompt, UINT16 Year, UINT8 Month,
                          UINT8 Day, UINT8 Flags = 0);
  DISPLAY_STATEMENT &Time(UINT16 QuestionId, EFI_STRING_ID Prompt, UINT8 Hour, UINT8 Minute,
                          UINT8 Second);
  DISPLAY_STATEMENT &String(UINT16 QuestionId, EFI_STRING_ID Prompt, UINT8 MinSize, UINT8 MaxSize,
                            const std::u16string &Value, UINT16 BufferLen = 0);
  DISPLAY_STATEMENT &Password(UINT16 QuestionId, EFI_STRING_ID Prompt, UINT16 MinSize,
                              UINT16 MaxSize, PASSWORD_CHECK Check);
  DISPLAY_STATEMENT &WarningIf(EFI_STRING_ID Warning, UINT8 TimeOut);
  DISPLAY_HOT_KEY &HotKey(UINT16 ScanCode, UINT32 Action, const std::u16string &Help,
                          UINT16 DefaultId = 0);

  // Calls ShowForm through the installed protocol, with a fresh user input.
  [[nodiscard]] EFI_STATUS Show(EngineMachine &Machine);

  DISPLAY_FORM_DATA Form{};
  DISPLAY_USER_INPUT Input{};
  SCREEN_AREA Area{};

 private:
  std::deque<std::vector<UINT8>> OpCodes_;
  std::deque<DISPLAY_STATEMENT> Statements_;
  std::deque<QUESTION_OPTION_ENTRY> Options_;
  std::deque<DISPLAY_HOT_KEY> HotKeys_;
  std::deque<EFI_INPUT_KEY> Keys_;
  std::deque<std::u16string> Texts_;
  std::deque<std::vector<UINT8>> Buffers_;
};

// IFR opcode bytes: the header with the length of Fields and the fields after it.
std::vector<UINT8> OpCodeBytes(UINT8 OpCode, std::vector<UINT8> Fields, bool Scope = false);
void PutUint16(std::vector<UINT8> &Bytes, UINT16 Value);
void PutUint(std::vector<UINT8> &Bytes, UINT64 Value, UINTN Size);
// Prompt, help, question id, varstore 0, offset 0, flags 0: a question header.
std::vector<UINT8> QuestionHeader(EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT16 QuestionId);

}  // namespace kest::test
