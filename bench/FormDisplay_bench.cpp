// One Down key on a full 80 x 25 form of the display engine, drawn on a terminal sink: a
// session of 14 Down keys (the highlight walks the screen without scrolling) against 14 full
// repaints of the same form (ClearDisplay and ShowForm), the cost a redraw-everything engine
// pays per key. Counters: BytesPerKey, the terminal bytes one key costs (ours: the session less
// the same session without keys, per key; the reference: one whole repaint).
#include <benchmark/benchmark.h>

#include <deque>
#include <string>
#include <vector>

#include "drivers/display-engine/FormDisplay.h"
#include "host/console/AnsiScreen.h"
#include "host/console/Consoles.h"
#include "host/hii/HiiServices.h"
#include "support/base/List.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/UefiGlobals.h"
#include "tools/strpkg/StringPackage.h"

namespace {

using namespace kest;

constexpr int kKeys = 14;
constexpr UINTN kActions = 30;

// The engine on a terminal sink that only counts what it is sent.
struct Bench {
  dxe::Platform Host;
  size_t Bytes = 0;
  console::AnsiScreen Screen{[this](std::string_view Sent) { Bytes += Sent.size(); }};
  console::TextOutput Output{{{80, 25}}, &Screen};
  console::TextInput Input{Host.Events, [](std::vector<EFI_KEY_DATA> *) {}};
  hii::HiiServices Hii{Host};
  FORM_DISPLAY_PROTOCOL *Display = nullptr;
  std::deque<std::vector<UINT8>> OpCodes;
  std::deque<DISPLAY_STATEMENT> Statements;
  DISPLAY_FORM_DATA Form{};

  Bench() {
    EFI_HANDLE Handle = nullptr;
    (void)console::InstallConsole(Host, Output, Input, &Handle);
    EFI_HANDLE HiiHandle = nullptr;
    (void)hii::InstallHii(Host, Hii, &HiiHandle);
    (void)FormDisplayDriverEntry(Handle, Host.SystemTable());
    (void)gBS->LocateProtocol(&gFormDisplayProtocolGuid, nullptr, (VOID **)&Display);
    strpkg::StringTable Table;
    Table.Languages = {"en-US"};
    Table.Strings["en-US"][1] = u"Device Configuration";
    for (UINT16 Id = 2; Id < 2 + kActions; Id++) {
      Table.Strings["en-US"][Id] = u"Setting number " + std::u16string(1, u'A' + Id % 26);
    }
    Table.Strings["en-US"][100] = u"What this setting does, in a help text of a few words.";
    std::vector<uint8_t> Bytes = strpkg::EncodePackageArray(Table);
    constexpr EFI_GUID Guid = {0x7E3A41C0, 0x2B19, 0x4D55, {1, 2, 3, 4, 5, 6, 7, 9}};
    InitListHead(&Form.StatementList);
    InitListHead(&Form.OutOfScopeStatementList);
    InitListHead(&Form.HotKeyList);
    Form.HiiHandle = HiiAddPackageList(&Guid, nullptr, Bytes.data(), nullptr);
    Form.FormTitle = 1;
    Form.FormId = 1;
    for (UINT16 Index = 0; Index < kActions; Index++) {
      // An action: prompt, help, question id, varstore, offset, flags, config string.
      UINT16 Prompt = 2 + Index;
      UINT16 QuestionId = 1 + Index;
      std::vector<UINT8> &Op =
          OpCodes.emplace_back(std::vector<UINT8>{EFI_IFR_ACTION_OP, 15, (UINT8)Prompt, 0, 100, 0,
                                                  (UINT8)QuestionId, 0, 0, 0, 0, 0, 0, 0, 0});
      DISPLAY_STATEMENT &Statement = Statements.emplace_back();
      Statement.Signature = DISPLAY_STATEMENT_SIGNATURE;
      Statement.OpCode = (EFI_IFR_OP_HEADER *)Op.data();
      InitListHead(&Statement.NestedStatementList);
      InitListHead(&Statement.OptionList);
      InsertNodeAtTail(&Form.StatementList, &Statement.DisplayLink);
    }
  }

  void Key(UINT16 ScanCode, CHAR16 Char) {
    EFI_KEY_DATA Data{};
    Data.Key = {ScanCode, Char};
    Input.Deliver(Data);
  }

  // One ShowForm call: Downs Down keys, then Enter chooses.
  size_t Session(int Downs, bool FullClear) {
    if (FullClear) {
      Display->ClearDisplay();
    }
    for (int Index = 0; Index < Downs; Index++) {
      Key(SCAN_DOWN, 0);
    }
    Key(SCAN_NULL, CHAR_CARRIAGE_RETURN);
    size_t Before = Bytes;
    DISPLAY_USER_INPUT UserInput{};
    (void)Display->ShowForm(&Form, &UserInput);
    return Bytes - Before;
  }
};

Bench &TheBench() {
  static Bench *B = new Bench;
  return *B;
}

void BM_FormDownKey(benchmark::State &State) {
  Bench &B = TheBench();
  size_t Walk = 0;
  size_t Still = 0;
  for (auto _ : State) {
    Walk = B.Session(kKeys, false);
  }
  Still = B.Session(0, false);
  State.counters["BytesPerKey"] = double(Walk - Still) / kKeys;
  State.SetItemsProcessed(State.iterations() * kKeys);
}
BENCHMARK(BM_FormDownKey);

void BM_FormDownKey_Reference(benchmark::State &State) {
  Bench &B = TheBench();
  size_t Repaint = 0;
  for (auto _ : State) {
    for (int Index = 0; Index < kKeys; Index++) {
      Repaint = B.Session(0, true);
    }
  }
  State.counters["BytesPerKey"] = double(Repaint);
  State.SetItemsProcessed(State.iterations() * kKeys);
}
BENCHMARK(BM_FormDownKey_Reference);

}  // namespace

BENCHMARK_MAIN();
