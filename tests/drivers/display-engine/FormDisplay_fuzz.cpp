// libFuzzer target of the display engine's reading of the browser's page: statements, nested
// statements, form-set level opcodes and options over the opcode bytes of the input, each in a
// buffer exactly its length, with values and buffers from the input, handed to ShowForm as the
// browser hands them. Keys: every read gets Enter (so each dialog closes) and the key event
// never fires, so the form's refresh event, signalled before the call, ends it.
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "drivers/display-engine/FormDisplay.h"
#include "host/console/Consoles.h"
#include "host/hii/HiiServices.h"
#include "support/base/list/List.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tools/strpkg/StringPackage.h"

namespace {

using kest::console::ScriptedConsole;

// Succeeds on every call and never reports that no key is waiting.
[[nodiscard]] EFI_STATUS EFIAPI AlwaysEnter(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *Key) {
  *Key = {SCAN_NULL, CHAR_CARRIAGE_RETURN};
  return EFI_SUCCESS;
}

struct Machine {
  // Host must stay the first member: Console and Hii are built from it, and members are
  // constructed in the order of declaration.
  kest::dxe::Platform Host;
  ScriptedConsole Console{Host};
  kest::hii::HiiServices Hii{Host};
  FORM_DISPLAY_PROTOCOL *Display = nullptr;
  EFI_HII_HANDLE Page = nullptr;
  EFI_EVENT Refresh = nullptr;

  Machine() {
    // The order matters: the driver's entry point gets the console's handle and runs on a platform
    // that already has console and HII, and its protocol can be located only afterwards.
    EFI_HANDLE Handle = nullptr;
    (void)kest::console::InstallConsole(Host, Console.Output(), Console.Input(), &Handle);
    EFI_HANDLE HiiHandle = nullptr;
    (void)kest::hii::InstallHii(Host, Hii, &HiiHandle);
    (void)FormDisplayDriverEntry(Handle, Host.SystemTable());
    (void)gBS->LocateProtocol(&gFormDisplayProtocolGuid, nullptr, (VOID **)&Display);
    EFI_EVENT Never = nullptr;
    (void)gBS->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &Never);
    // Replaced only after the console is installed, since these two lines overwrite members of the
    // input protocol that gST->ConIn then points to.
    gST->ConIn->ReadKeyStroke = AlwaysEnter;
    gST->ConIn->WaitForKey = Never;
    (void)gBS->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &Refresh);
    kest::strpkg::StringTable Table;
    Table.Languages = {"en-US"};
    // Only ids 1 to 7 have a text, and id 3 is the one long enough to wrap. Ids taken from the
    // input can also name strings that do not exist.
    for (UINT16 Id = 1; Id < 8; Id++) {
      Table.Strings["en-US"][Id] =
          Id == 3 ? u"a long line of text that wraps in the prompt column" : u"Text";
    }
    std::vector<uint8_t> Bytes = kest::strpkg::EncodePackageArray(Table);
    constexpr EFI_GUID Guid = {0x5D1E0C27, 0x14A9, 0x4F3B, {1, 2, 3, 4, 5, 6, 7, 8}};
    Page = HiiAddPackageList(&Guid, nullptr, Bytes.data(), nullptr);
  }
};

// Statuses whose report Enter closes (the choices wait for their letters).
constexpr UINT32 kStatuses[] = {0, BROWSER_WARNING_IF, BROWSER_INCONSISTENT_IF, BROWSER_ERROR};

// A cursor over the input that keeps At <= Size, so the subtraction in Has cannot wrap. Byte gives
// 0 at the end without moving; code that advances At itself has to check or clip the count first.
struct Reader {
  const uint8_t *Data;
  size_t Size;
  size_t At = 0;
  bool Has(size_t Count) const { return Size - At >= Count; }
  uint8_t Byte() { return Has(1) ? Data[At++] : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // Built on the first input and kept for the whole process, so platform state carries over from
  // one input to the next.
  static Machine *M = new Machine;
  Reader In{Data, Size};
  // Deques, because adding at the end leaves the earlier elements where they are. The form's lists
  // link straight into Statements and Options, and a vector would move them as it grew.
  std::deque<std::vector<UINT8>> OpCodes;
  std::deque<std::vector<UINT8>> Buffers;
  std::deque<DISPLAY_STATEMENT> Statements;
  std::deque<QUESTION_OPTION_ENTRY> Options;

  DISPLAY_FORM_DATA Form{};
  InitListHead(&Form.StatementList);
  InitListHead(&Form.OutOfScopeStatementList);
  InitListHead(&Form.HotKeyList);
  Form.HiiHandle = M->Page;
  Form.FormTitle = 1;
  // Bits 0-1 pick the status, 2 modal, 3 grayout, 4 changed settings, 5 a highlight and 6-7 its
  // statement. 0x65 gives BROWSER_WARNING_IF, modal, with statement 1 highlighted if there are
  // two.
  uint8_t Flags = In.Byte();
  Form.BrowserStatus = kStatuses[Flags & 3];
  Form.Attribute = (Flags & 4 ? HII_DISPLAY_MODAL : 0) | (Flags & 8 ? HII_DISPLAY_GRAYOUT : 0);
  Form.SettingChanged = (Flags & 16) != 0;
  Form.RefreshEvent = M->Refresh;

  // Last takes the options that follow, wherever that statement is listed; LastTop takes the
  // nested statements.
  DISPLAY_STATEMENT *Last = nullptr;
  DISPLAY_STATEMENT *LastTop = nullptr;
  // Three bytes cover the kind and the two-byte opcode header, which keeps the length read below
  // inside the input.
  while (In.Has(3) && Statements.size() < 64) {
    uint8_t Kind = In.Byte();
    // The length is the second header byte without its top bit, the scope flag: 0x8E means 14. The
    // header is only peeked at, since it belongs to the bytes copied later.
    uint8_t Length = In.Data[In.At + 1] & 0x7F;
    if (Length < 2 || !In.Has(Length)) {
      break;
    }
    // The low two bits choose the role: 0 top level, 1 nested, 2 out of scope, 3 an option.
    if ((Kind & 3) == 3) {
      // The browser's reader refuses an option shorter than its fixed part.
      if (Last == nullptr || Length < offsetof(EFI_IFR_ONE_OF_OPTION, Value)) {
        // The refused option's bytes are skipped so that the next record starts at its own kind
        // byte.
        In.At += Length;
        continue;
      }
      std::vector<UINT8> &Bytes = OpCodes.emplace_back(In.Data + In.At, In.Data + In.At + Length);
      In.At += Length;
      QUESTION_OPTION_ENTRY &Option = Options.emplace_back();
      Option.Signature = QUESTION_OPTION_ENTRY_SIGNATURE;
      Option.OptionOpCode = (EFI_IFR_ONE_OF_OPTION *)Bytes.data();
      InsertNodeAtTail(&Last->OptionList, &Option.Link);
      continue;
    }
    std::vector<UINT8> &Bytes = OpCodes.emplace_back(In.Data + In.At, In.Data + In.At + Length);
    In.At += Length;
    DISPLAY_STATEMENT &Statement = Statements.emplace_back();
    Statement.Signature = DISPLAY_STATEMENT_SIGNATURE;
    Statement.OpCode = (EFI_IFR_OP_HEADER *)Bytes.data();
    InitListHead(&Statement.NestedStatementList);
    InitListHead(&Statement.OptionList);
    // Bit 5 of Kind feeds both the attribute (bits 5-7) and the type (bits 2-5): 0x2C gives
    // attribute 1 and type 11, a buffer.
    Statement.Attribute = Kind >> 5;
    Statement.CurrentValue.Type = (Kind >> 2) & 0x0F;
    for (size_t Index = 0; Index < 8; Index++) {
      ((UINT8 *)&Statement.CurrentValue.Value)[Index] = In.Byte();
    }
    if (Statement.CurrentValue.Type == EFI_IFR_TYPE_BUFFER ||
        Statement.CurrentValue.Type == EFI_IFR_TYPE_STRING) {
      size_t Count = In.Byte();
      // A count beyond the input is clipped: 200 with 30 bytes left takes 30.
      Count = In.Has(Count) ? Count : In.Size - In.At;
      std::vector<UINT8> &Buffer = Buffers.emplace_back(In.Data + In.At, In.Data + In.At + Count);
      In.At += Count;
      Statement.CurrentValue.Buffer = Buffer.empty() ? nullptr : Buffer.data();
      Statement.CurrentValue.BufferLen = (UINT16)Buffer.size();
    }
    LIST_LINK *List = &Form.StatementList;
    // A nested statement with no top-level one before it falls through to the last branch and
    // becomes top level itself.
    if ((Kind & 3) == 1 && LastTop != nullptr) {
      List = &LastTop->NestedStatementList;
    } else if ((Kind & 3) == 2) {
      List = &Form.OutOfScopeStatementList;
    } else {
      LastTop = &Statement;
    }
    InsertNodeAtTail(List, &Statement.DisplayLink);
    Last = &Statement;
  }
  if (!Statements.empty() && (Flags & 32) != 0) {
    // The index is 0 to 3 and falls back to 0 when there are fewer statements. It counts in input
    // order, so nested and out-of-scope statements can be highlighted too.
    Form.HighlightedStatement = &Statements[Flags >> 6 < Statements.size() ? Flags >> 6 : 0];
  }
  (void)gBS->SignalEvent(M->Refresh);
  DISPLAY_USER_INPUT Input{};
  (void)M->Display->ShowForm(&Form, &Input);
  // Input starts zeroed, so a buffer here came from ShowForm and is the caller's to free;
  // otherwise each such run would leak it.
  if (Input.InputValue.Buffer != nullptr) {
    FreePool(Input.InputValue.Buffer);
  }
  return 0;
}
