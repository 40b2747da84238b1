// The browser's status report before a form is drawn: a message with Enter, a two-way choice
// that answers in the user input, or a warning that counts itself down.
#include "DisplayEngineStrings.h"
#include "drivers/display-engine/FormDisplay.h"
#include "support/base/print/Print.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Turns a nonzero browser status into one box on the screen and returns when the user has answered
// it or its time has run out. The message comes from the highlighted statement's opcode if that
// fits the status, else from the form's error string, else from a table of texts. The status then
// decides the box: a choice whose answer goes to gUserInput, a countdown, or a plain wait for
// Enter. In the countdown a timer callback draws and counts while the loop reads keys, and the two
// share one TIMED_WARNING on the loop's stack.
constexpr UINT64 kOneSecond = 10000000;  // 100-ns units

// The timed warning's state while its box is shown.
struct TIMED_WARNING {
  // Signalled by the tick when the count has run out, to wake the waiting loop.
  EFI_EVENT WaitEvent;
  EFI_EVENT Timer;
  // Seconds still to show; the tick draws the value first and lowers it afterwards.
  UINTN Counter;
  const CHAR16 *Message;
};

// CreateEvent refuses an EVT_NOTIFY_WAIT event without a notify function. This one has nothing to
// do, since the tick signals the event itself.
VOID EFIAPI FormDisplayNoOp(EFI_EVENT Event, VOID *Context) {}

// With a Counter of 3, the ticks draw 3, 2 and 1, and the fourth finds 0 and ends the wait. As the
// first tick comes at once, the box stays for about three seconds. Testing for zero before the
// decrement keeps the unsigned counter from wrapping.
VOID EFIAPI TimedWarningTick(EFI_EVENT Event, VOID *Context) {
  auto *Warning = (TIMED_WARNING *)Context;
  if (Warning->Counter == 0) {
    // Closed here, once: the loop that waits learns it from Timer being NULL.
    (VOID) gBS->CloseEvent(Warning->Timer);
    Warning->Timer = nullptr;
    (VOID) gBS->SignalEvent(Warning->WaitEvent);
    return;
  }
  CHAR16 Count[24];
  UnicodeBufferPrint(Count, sizeof(Count), u"%d", Warning->Counter);
  // The null key pointer makes ShowDialog draw and return, so the callback never waits for a key;
  // the loop in ShowTimedWarning reads them.
  ShowDialog(nullptr, EngineText(STR_EMPTY), Warning->Message, EngineText(STR_PRESS_ENTER),
             EngineText(STR_EMPTY), Count, nullptr);
  Warning->Counter--;
}

VOID ShowTimedWarning(const CHAR16 *Message, UINTN TimeOut) {
  TIMED_WARNING Warning = {nullptr, nullptr, TimeOut, Message};
  EFI_STATUS Status =
      gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, FormDisplayNoOp, nullptr, &Warning.WaitEvent);
  ASSERT_EFI_ERROR(Status);
  Status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TimedWarningTick, &Warning,
                            &Warning.Timer);
  ASSERT_EFI_ERROR(Status);
  if (Warning.WaitEvent == nullptr || Warning.Timer == nullptr) {
    if (Warning.WaitEvent != nullptr) {
      (VOID) gBS->CloseEvent(Warning.WaitEvent);
    }
    return;
  }
  // At once, then every second.
  Status = gBS->SignalEvent(Warning.Timer);
  ASSERT_EFI_ERROR(Status);
  Status = gBS->SetTimer(Warning.Timer, TimerPeriodic, kOneSecond);
  ASSERT_EFI_ERROR(Status);
  for (;;) {
    EFI_INPUT_KEY Key;
    // Reading comes before waiting, so keys already queued are used up first. Anything but Enter
    // is dropped and the next key is read.
    Status = gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
    if (!EFI_ERROR(Status)) {
      if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
        break;
      }
      continue;
    }
    // The order gives Index its meaning: 0 is the end of the count, 1 is a key, which the next
    // pass reads.
    EFI_EVENT Events[] = {Warning.WaitEvent, gST->ConIn->WaitForKey};
    UINTN Index = 0;
    Status = gBS->WaitForEvent(2, Events, &Index);
    ASSERT_EFI_ERROR(Status);
    // A failed wait also leaves the loop, which would otherwise spin without pause.
    if (EFI_ERROR(Status) || Index == 0) {
      break;
    }
  }
  // After Enter the timer is still running and would call back into this stack frame, so it is
  // closed here. After the count has run out, the tick has already closed it.
  if (Warning.Timer != nullptr) {
    (VOID) gBS->CloseEvent(Warning.Timer);
  }
  (VOID) gBS->CloseEvent(Warning.WaitEvent);
}

struct StatusText {
  UINT32 Status;
  EFI_STRING_ID Text;
};
// Used only when neither the opcode nor the form supplies a message. A status without a row, such
// as BROWSER_WARNING_IF, keeps the general browser error text.
constexpr StatusText kStatusTexts[] = {
    {BROWSER_SUBMIT_FAIL, STR_SAVE_FAILED},
    {BROWSER_ERROR, STR_BROWSER_ERROR},
    {BROWSER_FORM_NOT_FOUND, STR_FORM_NOT_FOUND},
    {BROWSER_FORM_SUPPRESS, STR_FORM_SUPPRESSED},
    {BROWSER_PROTOCOL_NOT_FOUND, STR_DEVICE_PATH_FAILED},
    {BROWSER_INCONSISTENT_IF, STR_BROWSER_ERROR},
    {BROWSER_SUBMIT_FAIL_NO_SUBMIT_IF, STR_NO_SUBMIT_IF_FAILED},
    {BROWSER_RECONNECT_REQUIRED, STR_RECONNECT_REQUIRED},
    {BROWSER_RECONNECT_FAIL, STR_RECONNECT_FAILED},
    {BROWSER_RECONNECT_SAVE_CHANGES, STR_RECONNECT_CONFIRM},
};

// The statuses that ask a question: its text, and the two letters with their actions.
struct StatusChoice {
  UINT32 Status;
  EFI_STRING_ID Question;
  EFI_STRING_ID FirstKey;
  UINT32 FirstAction;
  EFI_STRING_ID SecondKey;
  UINT32 SecondAction;
};
// Each status here also has a row in kStatusTexts: that one can supply the message, this one the
// question below it. In the last row the first key is No, so the first action is again the
// discard.
constexpr StatusChoice kStatusChoices[] = {
    {BROWSER_SUBMIT_FAIL, STR_DISCARD_OR_GO, STR_DISCARD_KEY, FormActionDiscard, STR_GO_KEY,
     FormActionKeep},
    {BROWSER_SUBMIT_FAIL_NO_SUBMIT_IF, STR_DISCARD_OR_CHECK, STR_DISCARD_KEY, FormActionDiscard,
     STR_CHECK_KEY, FormActionKeep},
    {BROWSER_RECONNECT_SAVE_CHANGES, STR_SAVE_OR_DISCARD, STR_NO_KEY, FormActionDiscard,
     STR_YES_KEY, FormActionKeep},
};

// Setting bit 0x20 folds ASCII case: D is 0x44 and becomes 0x64, which is d. Keys without a
// character, such as the arrows, arrive as 0 and are turned away before the bit could make them
// look like a space.
BOOLEAN SameLetter(CHAR16 Typed, EFI_STRING_ID Key) {
  return Typed != 0 && (Typed | 0x20) == (EngineText(Key)[0] | 0x20);
}

}  // namespace

VOID ShowBrowserStatus() {
  DISPLAY_FORM_DATA *FormData = gFormData;
  UINT32 Status = FormData->BrowserStatus;
  if (Status == 0) {
    return;
  }
  const UINT8 *OpCode = FormData->HighlightedStatement != nullptr
                            ? (const UINT8 *)FormData->HighlightedStatement->OpCode
                            : nullptr;
  UINTN OpLength = OpCode != nullptr ? ((const EFI_IFR_OP_HEADER *)OpCode)->Length : 0;
  EFI_STRING_ID MessageId = 0;
  UINTN TimeOut = 0;
  // The length test ensures that bytes 2 and 3, which hold the string ID, lie inside the opcode.
  if (OpCode != nullptr && OpLength >= sizeof(EFI_IFR_INCONSISTENT_IF)) {
    UINT8 Op = OpCode[0];
    // A warning without its opcode falls back to the texts below.
    if ((Status == BROWSER_WARNING_IF && Op == EFI_IFR_WARNING_IF_OP) ||
        (Status == BROWSER_ERROR && Op == EFI_IFR_NO_SUBMIT_IF_OP) ||
        (Status == BROWSER_INCONSISTENT_IF && Op == EFI_IFR_INCONSISTENT_IF_OP)) {
      // The ID follows the two-byte header, low byte first: 0x34, 0x12 gives 0x1234. All three
      // opcodes keep it at that place.
      MessageId = (EFI_STRING_ID)(OpCode[2] | OpCode[3] << 8);
    }
    // The warning opcode is longer than the minimum tested above. One too short to hold a timeout
    // leaves TimeOut at 0 and gets the box that waits for Enter.
    if (Status == BROWSER_WARNING_IF && Op == EFI_IFR_WARNING_IF_OP &&
        OpLength >= sizeof(EFI_IFR_WARNING_IF)) {
      TimeOut = OpCode[offsetof(EFI_IFR_WARNING_IF, TimeOut)];
    }
  }
  // Set only when the message was allocated by GetFormString. The other messages belong to the
  // form or the string cache and must not be freed at the end.
  CHAR16 *Owned = nullptr;
  const CHAR16 *Message;
  if (MessageId != 0) {
    Owned = GetFormString(MessageId);
    Message = Owned;
  } else if (FormData->ErrorString != nullptr) {
    Message = FormData->ErrorString;
  } else {
    Message = EngineText(STR_BROWSER_ERROR);
    for (const StatusText &Entry : kStatusTexts) {
      if (Entry.Status == Status) {
        Message = EngineText(Entry.Text);
      }
    }
  }

  const StatusChoice *Choice = nullptr;
  for (const StatusChoice &Entry : kStatusChoices) {
    if (Entry.Status == Status) {
      Choice = &Entry;
    }
  }
  if (Choice != nullptr) {
    ASSERT(gUserInput != nullptr);
    for (;;) {
      EFI_INPUT_KEY Key;
      ShowDialog(&Key, EngineText(STR_EMPTY), Message, EngineText(Choice->Question),
                 EngineText(STR_EMPTY), nullptr);
      if (SameLetter(Key.UnicodeChar, Choice->FirstKey)) {
        // The assertion may be compiled out, so the pointer is tested again; without a user input
        // the box still closes on a valid letter.
        if (gUserInput != nullptr) {
          gUserInput->Action = Choice->FirstAction;
        }
        break;
      }
      if (SameLetter(Key.UnicodeChar, Choice->SecondKey)) {
        if (gUserInput != nullptr) {
          gUserInput->Action = Choice->SecondAction;
        }
        break;
      }
    }
  } else if (TimeOut != 0) {
    ShowTimedWarning(Message, TimeOut);
  } else {
    ShowMessageUntilEnter(Message);
  }
  if (Owned != nullptr) {
    FreePool(Owned);
  }
}
