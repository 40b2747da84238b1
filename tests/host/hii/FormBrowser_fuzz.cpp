// libFuzzer target for the form browser's walk over form packages: the bytes are the opcodes of
// the form package of a page's package list, registered in the HII database as a driver would;
// SendForm then reads them, loads the page's store and hands pages to an engine that reads
// every record it gets and chooses each statement in turn.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Protocol/DevicePath.h"
#include "host/hii/FormBrowser.h"
#include "host/hii/HiiServices.h"
#include "tests/host/hii/PackageBytes.h"

namespace {

using namespace kest;

// Size of the page's store in bytes. Extract and Route both pass it as the limit, so a form that
// names a range beyond it gets an error from the routing.
constexpr size_t kStoreSize = 0x100;
// Bounds the work for one input: a form could otherwise keep the browser showing pages without
// end.
constexpr int kPagesPerInput = 8;

// Built once by Get and kept for every input. The protocols are installed by pointer to its
// members, so it must neither move nor be freed. Hii and Browser are built on Host and must come
// after it.
struct Harness {
  dxe::Platform Host;
  hii::HiiServices Hii{Host};
  hii::FormBrowser Browser{Host};
  std::vector<UINT8> Store = std::vector<UINT8>(kStoreSize, 0x5A);
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access;
  FORM_DISPLAY_PROTOCOL Engine;
  EFI_HANDLE Driver = nullptr;
  int Pages = 0;
  struct {
    EFI_DEVICE_PATH_PROTOCOL Vendor;
    EFI_GUID Guid;
    EFI_DEVICE_PATH_PROTOCOL End;
  } Path{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {20, 0}},
         {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}},
         {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
};
// The protocol functions below reach their state through this pointer.
Harness *gHarness = nullptr;

[[nodiscard]] EFI_STATUS EFIAPI Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL *,
                                        const CHAR16 *Request, EFI_STRING *Progress,
                                        EFI_STRING *Results) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = gHarness->Hii.Routing.Protocol();
  return Routing->BlockToConfig(Routing, Request, gHarness->Store.data(), kStoreSize, Results,
                                Progress);
}

// Size is a fresh local on each call because ConfigToBlock overwrites it.
EFI_STATUS EFIAPI Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const CHAR16 *Configuration,
                        EFI_STRING *Progress) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = gHarness->Hii.Routing.Protocol();
  UINTN Size = kStoreSize;
  return Routing->ConfigToBlock(Routing, Configuration, gHarness->Store.data(), &Size, Progress);
}

// The answers depend only on the question id, so an input replays the same way. Id 13 asks for
// action 2 and succeeds; id 12 asks for action 1 and still returns EFI_UNSUPPORTED, so the browser
// also meets a request that comes with an error.
EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION Action,
                           EFI_QUESTION_ID Id, UINT8, EFI_IFR_TYPE_VALUE *,
                           EFI_BROWSER_ACTION_REQUEST *Request) {
  // Some questions ask for something, as pages do.
  if (Action == EFI_BROWSER_ACTION_CHANGED) {
    *Request = Id % 11;
  }
  return Id % 3 == 0 ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

// Volatile, so the compiler has to keep the reads stored here; their purpose is to touch each byte
// of a record under the sanitizers.
volatile UINT8 gSink;

// Numbers the statements depth first, a parent before its nested ones, with Seen shared by the
// whole recursion, and returns the one numbered Wanted, or null. It goes on after a match so that
// the remaining records are read too; a Wanted of -1 reads without choosing.
DISPLAY_STATEMENT *Walk(LIST_LINK *Head, int Wanted, int *Seen) {
  DISPLAY_STATEMENT *Chosen = nullptr;
  for (LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    auto *Statement = reinterpret_cast<DISPLAY_STATEMENT *>(
        reinterpret_cast<UINT8 *>(Link) - offsetof(DISPLAY_STATEMENT, DisplayLink));
    // A wrong signature means the link is not part of a statement, so the list itself is broken.
    if (Statement->Signature != DISPLAY_STATEMENT_SIGNATURE) std::abort();
    const UINT8 *Op = reinterpret_cast<const UINT8 *>(Statement->OpCode);
    // The second byte of an opcode holds its length in the low seven bits; the top bit is the
    // scope flag and has to be masked off.
    for (UINTN Index = 0; Index < (Op[1] & 0x7FU); Index++) gSink = Op[Index];
    if (Statement->CurrentValue.Buffer != nullptr) {
      for (UINTN Index = 0; Index < Statement->CurrentValue.BufferLen; Index++) {
        gSink = Statement->CurrentValue.Buffer[Index];
      }
    }
    for (LIST_LINK *Entry = Statement->OptionList.ForwardLink; Entry != &Statement->OptionList;
         Entry = Entry->ForwardLink) {
      auto *Option = reinterpret_cast<QUESTION_OPTION_ENTRY *>(
          reinterpret_cast<UINT8 *>(Entry) - offsetof(QUESTION_OPTION_ENTRY, Link));
      const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Option->OptionOpCode);
      for (UINTN Index = 0; Index < (Bytes[1] & 0x7FU); Index++) gSink = Bytes[Index];
    }
    if ((*Seen)++ == Wanted) Chosen = Statement;
    // Called even when Chosen is already set, because the nested records must be read and counted
    // either way.
    DISPLAY_STATEMENT *Nested = Walk(&Statement->NestedStatementList, Wanted, Seen);
    if (Chosen == nullptr) Chosen = Nested;
  }
  return Chosen;
}

[[nodiscard]] EFI_STATUS EFIAPI Show(DISPLAY_FORM_DATA *Form, DISPLAY_USER_INPUT *Input) {
  // The page number is also the index of the statement to choose: page 0 takes the first, page 3
  // the fourth.
  int Page = gHarness->Pages++;
  if (Page >= kPagesPerInput) {
    Input->Action = FormActionExit;
    return EFI_SUCCESS;
  }
  int Seen = 0;
  Walk(&Form->OutOfScopeStatementList, -1, &Seen);
  // Restarted so that the out-of-scope statements do not shift the numbering of the visible ones.
  Seen = 0;
  DISPLAY_STATEMENT *Chosen = Walk(&Form->StatementList, Page, &Seen);
  // Reached when the browser reports a status or the form has no statement with this number. Even
  // pages leave the form; odd ones load defaults and submit, so both paths are exercised.
  if (Form->BrowserStatus != 0 || Chosen == nullptr) {
    Input->Action = Page % 2 == 0 ? FormActionExitForm : FormActionDefault | FormActionSubmit;
    return EFI_SUCCESS;
  }
  Input->SelectedStatement = Chosen;
  Input->InputValue = Chosen->CurrentValue;
  // Flips the lowest bit so that the answer differs from the current value and counts as a change.
  Input->InputValue.Value.u64 ^= 1;
  if (Chosen->CurrentValue.Buffer != nullptr) {
    // Strings and lists come back as the engine's pool copies, which the browser takes.
    VOID *Copy = nullptr;
    // InputValue was copied from CurrentValue, so its BufferLen stays Size; the two extra bytes of
    // the allocation are not counted in it.
    UINTN Size = Chosen->CurrentValue.BufferLen;
    if (EFI_ERROR(
            gHarness->Host.BootServices()->AllocatePool(EfiBootServicesData, Size + 2, &Copy))) {
      std::abort();
    }
    std::memcpy(Copy, Chosen->CurrentValue.Buffer, Size);
    Input->InputValue.Buffer = static_cast<UINT8 *>(Copy);
  }
  return EFI_SUCCESS;
}
VOID EFIAPI Clear() {}
UINTN EFIAPI Ask() { return FormActionDiscard; }

// Builds the harness on the first input. Both protocol tables are filled before they are
// installed, and any failure aborts, since no input could be tested without them.
Harness &Get() {
  if (gHarness == nullptr) {
    gHarness = new Harness;
    Harness &H = *gHarness;
    H.Access = {Extract, Route, Callback};
    H.Engine = {Show, Clear, Ask};
    EFI_HANDLE Engine = nullptr;
    if (EFI_ERROR(hii::InstallHii(H.Host, H.Hii, nullptr)) || EFI_ERROR(H.Browser.Install()) ||
        EFI_ERROR(H.Host.Handles.InstallMultipleProtocolInterfaces(
            &Engine, {{&gFormDisplayProtocolGuid, &H.Engine}})) ||
        EFI_ERROR(H.Host.Handles.InstallMultipleProtocolInterfaces(
            &H.Driver, {{&gEfiDevicePathProtocolGuid, &H.Path},
                        {&gEfiHiiConfigAccessProtocolGuid, &H.Access}}))) {
      std::abort();
    }
  }
  return *gHarness;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size >= 0x100000) return 0;
  Harness &H = Get();
  using namespace kest::hii::test;
  Bytes Forms = FormPackageBytes(Bytes(Data, Data + Size));
  Bytes List = ListBytes(H.Path.Guid, {Forms, StringPackageBytes("en-US", {Ucs2(u"Text")})});
  const EFI_HII_DATABASE_PROTOCOL *Db = H.Hii.Database.Protocol();
  EFI_HII_HANDLE Handle = nullptr;
  // A list the database refuses leaves nothing registered, so there is nothing to remove.
  if (EFI_ERROR(Db->NewPackageList(Db, AsList(List), H.Driver, &Handle))) return 0;
  // The harness outlives the input, so the page count and the store are reset here; otherwise a
  // result would depend on the inputs before it.
  H.Pages = 0;
  H.Store.assign(kStoreSize, 0x5A);
  EFI_BROWSER_ACTION_REQUEST Request;
  // The status of SendForm is ignored because malformed forms may well be refused; only aborts and
  // sanitizer reports count as findings.
  EFI_FORM_BROWSER2_PROTOCOL *Browser2 = H.Browser.Protocol();
  (void)Browser2->SendForm(Browser2, &Handle, 1, nullptr, 0, nullptr, &Request);
  // A list left behind would pile up in the database and affect later inputs.
  if (EFI_ERROR(Db->RemovePackageList(Db, Handle))) std::abort();
  return 0;
}
