// Key queue, reads and key notifications of the host consoles (UEFI 2.10, 12.2 and 12.3).
#include "host/console/TextInput.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "host/dxe/Fault.h"

namespace kest::console {

namespace {

// Key notifications and the input source run at TPL_NOTIFY, or higher when called from there.
EFI_TPL RaiseToNotify(dxe::EventServices &Events) {
  // Raising to a TPL below the current one is not allowed in UEFI, hence the maximum: a caller at
  // TPL_CALLBACK goes up to TPL_NOTIFY, one at TPL_HIGH_LEVEL stays there. The old TPL comes back
  // and has to be handed to RestoreTpl.
  return Events.RaiseTpl(std::max<EFI_TPL>(Events.CurrentTpl(), TPL_NOTIFY));
}

}  // namespace

TextInput::TextInput(dxe::EventServices &Events, Source Poll, uint64_t PollPeriod, Typing When)
    : Events_(Events), Source_(std::move(Poll)), Simple_{}, Ex_{}, When_(When) {
  // The thunks cast the protocol pointer the firmware passes straight to the instance around it,
  // which works only while Protocol sits at offset 0.
  static_assert(offsetof(SimpleInstance, Protocol) == 0 && offsetof(ExInstance, Protocol) == 0);
  Simple_.Protocol.Reset = ResetThunk;
  Simple_.Protocol.ReadKeyStroke = ReadKeyStrokeThunk;
  Simple_.Self = this;
  Ex_.Protocol.Reset = ResetExThunk;
  Ex_.Protocol.ReadKeyStrokeEx = ReadKeyStrokeExThunk;
  Ex_.Protocol.SetState = SetStateThunk;
  Ex_.Protocol.RegisterKeyNotify = RegisterKeyNotifyThunk;
  Ex_.Protocol.UnregisterKeyNotify = UnregisterKeyNotifyThunk;
  Ex_.Self = this;
  // Both protocols get a wait event of their own with the same notify function, as they share one
  // queue. WaitNotify signals whichever event it was called for.
  if (EFI_ERROR(Events_.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitNotify, this, nullptr,
                                    &Simple_.Protocol.WaitForKey)) ||
      EFI_ERROR(Events_.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitNotify, this, nullptr,
                                    &Ex_.Protocol.WaitForKeyEx))) {
    dxe::PlatformFault("cannot create the console's key events");
  }
  // With a period of 0 PollTimer_ stays null, and the source is then asked only from reads, resets
  // and waits on the key events.
  if (PollPeriod != 0 && (EFI_ERROR(Events_.CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY,
                                                        PollNotify, this, nullptr, &PollTimer_)) ||
                          EFI_ERROR(Events_.SetTimer(PollTimer_, TimerPeriodic, PollPeriod)))) {
    dxe::PlatformFault("cannot create the console's input timer");
  }
}

TextInput::~TextInput() {
  for (EFI_EVENT Event : {Simple_.Protocol.WaitForKey, Ex_.Protocol.WaitForKeyEx, PollTimer_}) {
    // PollTimer_ is null without a poll period, and an event that the event services no longer
    // know must not be closed again.
    if (Event != nullptr && Events_.IsEvent(Event)) {
      (void)Events_.CloseEvent(Event);
    }
  }
}

// A state that is given has to be equal as a whole, not just contained: a registration for left
// Ctrl does not match a key typed with left Ctrl and left Shift together.
bool TextInput::Matches(const EFI_KEY_DATA &Registered, const EFI_KEY_DATA &Key) {
  if (Registered.Key.ScanCode != Key.Key.ScanCode ||
      Registered.Key.UnicodeChar != Key.Key.UnicodeChar) {
    return false;
  }
  // A state of 0 in the registration means any state.
  if (Registered.KeyState.KeyShiftState != 0 &&
      Registered.KeyState.KeyShiftState != Key.KeyState.KeyShiftState) {
    return false;
  }
  return Registered.KeyState.KeyToggleState == 0 ||
         Registered.KeyState.KeyToggleState == Key.KeyState.KeyToggleState;
}

void TextInput::Deliver(const EFI_KEY_DATA &Arrived) {
  EFI_KEY_DATA Key = Arrived;
  // Once SetState has stored a valid toggle state, it replaces whatever the source reported for
  // the key, both for matching and for the reader.
  if ((Toggle_ & EFI_TOGGLE_STATE_VALID) != 0) {
    Key.KeyState.KeyToggleState = Toggle_;
  }
  EFI_TPL Old = RaiseToNotify(Events_);
  // A notification may unregister itself or others: walk a copy.
  std::vector<Notification> Due;
  for (const auto &Entry : Notifications_) {
    if (Matches(Entry->Key, Key)) {
      Due.push_back(*Entry);
    }
  }
  for (Notification &Entry : Due) {
    // The function gets a pointer it may write through, so each call has its own copy; a change
    // reaches neither the next notification nor the queue.
    EFI_KEY_DATA Copy = Key;
    (void)Entry.Function(&Copy);
  }
  // Queued only after the notifications have run: one that resets the console or reads keys does
  // not take the very key it is being told about.
  Keys_.push_back(Key);
  Events_.RestoreTpl(Old);
}

void TextInput::Poll() {
  // With this many keys waiting the source is not asked for more: what a pipe holds is read
  // as it is taken, so the keys waiting stay bounded.
  static constexpr size_t kWaitingKeysLimit = 64 * 1024;
  bool Typed = When_ == Typing::AsArrived;
  // The limit is tested before a fetch, so one batch can still take the queue past it. Keys typed
  // when waited for are fetched only once the backlog is used up.
  if (!Source_ || (Typed ? Keys_.size() >= kWaitingKeysLimit : !Backlog_.empty())) {
    return;
  }
  std::vector<EFI_KEY_DATA> Arrived;
  // Raised around the source as well, so the poll timer's notification at TPL_NOTIFY cannot run in
  // the middle of a fetch. Deliver raises again from here, which leaves the level unchanged.
  EFI_TPL Old = RaiseToNotify(Events_);
  Source_(&Arrived);
  for (const EFI_KEY_DATA &Key : Arrived) {
    if (Typed) {
      Deliver(Key);
    } else {
      Backlog_.push_back(Key);
    }
  }
  Events_.RestoreTpl(Old);
}

void TextInput::TypeNext() {
  Poll();
  // At most one key is typed at a time: while one is still unread, the backlog waits.
  if (!Keys_.empty() || Backlog_.empty()) {
    return;
  }
  EFI_KEY_DATA Key = Backlog_.front();
  // The key leaves the backlog before its notifications run; otherwise one that reads keys could
  // have the same key typed a second time.
  Backlog_.pop_front();
  Deliver(Key);
}

VOID EFIAPI TextInput::WaitNotify(EFI_EVENT Event, VOID *Context) {
  auto *Self = static_cast<TextInput *>(Context);
  if (Self->When_ == Typing::WhenWaitedFor) {
    Self->TypeNext();
  } else {
    Self->Poll();
  }
  // The end of the input signals the event too. The wait then returns, and the read after it
  // reports EFI_DEVICE_ERROR instead of the firmware waiting for ever.
  if (!Self->Keys_.empty() || Self->Drained()) {
    (void)Self->Events_.SignalEvent(Event);
  }
}

VOID EFIAPI TextInput::PollNotify(EFI_EVENT Event, VOID *Context) {
  static_cast<TextInput *>(Context)->Poll();
}

EFI_STATUS TextInput::Reset() {
  // Polling first brings in keys that have arrived but were not fetched yet, so they are discarded
  // too. For keys typed when waited for it only fills the backlog, which the clear leaves alone: a
  // reset does not lose piped input.
  Poll();
  Keys_.clear();
  return EFI_SUCCESS;
}

EFI_STATUS TextInput::ReadKeyStrokeEx(EFI_KEY_DATA *KeyData) {
  if (KeyData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // With "ab" piped in, the first read only fills the backlog and returns EFI_NOT_READY, the
  // second types and returns 'a', the third finds none again and the fourth returns 'b'. A loop
  // that reads until nothing is left thus stops after one key.
  if (When_ == Typing::WhenWaitedFor && Keys_.empty() && ReadFoundNone_) {
    TypeNext();
  } else {
    Poll();
  }
  // Taken before the key is removed, so a read that returns the last key counts as one that found
  // something.
  ReadFoundNone_ = Keys_.empty();
  if (Keys_.empty()) {
    if (!Drained()) {
      return EFI_NOT_READY;
    }
    // A reader that learns of the end stops within a few reads; one that retries on every
    // failure would spin for ever.
    constexpr unsigned kReadsBeforeStarved = 1024;
    // Compared for equality, so the hook runs at the 1024th failed read and not at each one after
    // it.
    if (++ReadsAfterEnd_ == kReadsBeforeStarved && Starved_) {
      Starved_();
    }
    return EFI_DEVICE_ERROR;
  }
  *KeyData = Keys_.front();
  Keys_.pop_front();
  return EFI_SUCCESS;
}

EFI_STATUS TextInput::ReadKeyStroke(EFI_INPUT_KEY *Key) {
  if (Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_KEY_DATA Data;
  EFI_STATUS Status = ReadKeyStrokeEx(&Data);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Without a shift state, Ctrl+letter is the control character of the letter.
  CHAR16 Char = Data.Key.UnicodeChar;
  UINT32 Control = EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED;
  // Ctrl+C arrives as 'c' with a Ctrl state and leaves as 'c' - 'a' + 1 = 3; a capital 'C' gives 3
  // as well. Characters other than letters pass unchanged.
  if ((Data.KeyState.KeyShiftState & EFI_SHIFT_STATE_VALID) != 0 &&
      (Data.KeyState.KeyShiftState & Control) != 0) {
    if (Char >= u'a' && Char <= u'z') {
      Data.Key.UnicodeChar = static_cast<CHAR16>(Char - u'a' + 1);
    } else if (Char >= u'A' && Char <= u'Z') {
      Data.Key.UnicodeChar = static_cast<CHAR16>(Char - u'A' + 1);
    }
  }
  *Key = Data.Key;
  return EFI_SUCCESS;
}

EFI_STATUS TextInput::SetState(const EFI_KEY_TOGGLE_STATE *KeyToggleState) {
  if (KeyToggleState == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((*KeyToggleState & EFI_TOGGLE_STATE_VALID) == 0) {
    return EFI_UNSUPPORTED;
  }
  // Applies to keys delivered from now on; those already queued keep the state they came with.
  Toggle_ = *KeyToggleState;
  return EFI_SUCCESS;
}

EFI_STATUS TextInput::RegisterKeyNotify(const EFI_KEY_DATA *KeyData,
                                        EFI_KEY_NOTIFY_FUNCTION Function, VOID **NotifyHandle) {
  if (KeyData == nullptr || Function == nullptr || NotifyHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The same key and function registered again keeps its first handle.
  for (const auto &Entry : Notifications_) {
    // Field by field: the padding after KeyToggleState is whatever the caller's buffer held.
    const EFI_KEY_DATA &Known = Entry->Key;
    if (Entry->Function == Function && Known.Key.ScanCode == KeyData->Key.ScanCode &&
        Known.Key.UnicodeChar == KeyData->Key.UnicodeChar &&
        Known.KeyState.KeyShiftState == KeyData->KeyState.KeyShiftState &&
        Known.KeyState.KeyToggleState == KeyData->KeyState.KeyToggleState) {
      *NotifyHandle = Entry.get();
      return EFI_SUCCESS;
    }
  }
  // The handle is the address of the heap object, so it stays valid when the vector grows and
  // moves its pointers.
  Notifications_.push_back(std::make_unique<Notification>(Notification{*KeyData, Function}));
  *NotifyHandle = Notifications_.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS TextInput::UnregisterKeyNotify(VOID *NotificationHandle) {
  // The handle is only compared with the known addresses and not followed, so a stale or foreign
  // one ends in EFI_INVALID_PARAMETER.
  auto It = std::find_if(
      Notifications_.begin(), Notifications_.end(),
      [NotificationHandle](const auto &Entry) { return Entry.get() == NotificationHandle; });
  if (NotificationHandle == nullptr || It == Notifications_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  Notifications_.erase(It);
  return EFI_SUCCESS;
}

// Both reset thunks end in the same Reset, which takes no verification flag; a reset through
// either protocol empties the queue for both.
EFI_STATUS EFIAPI TextInput::ResetThunk(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This,
                                        BOOLEAN ExtendedVerification) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : reinterpret_cast<SimpleInstance *>(This)->Self->Reset();
}

EFI_STATUS EFIAPI TextInput::ReadKeyStrokeThunk(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This,
                                                EFI_INPUT_KEY *Key) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : reinterpret_cast<SimpleInstance *>(This)->Self->ReadKeyStroke(Key);
}

EFI_STATUS EFIAPI TextInput::ResetExThunk(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                          BOOLEAN ExtendedVerification) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : reinterpret_cast<ExInstance *>(This)->Self->Reset();
}

EFI_STATUS EFIAPI TextInput::ReadKeyStrokeExThunk(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                  EFI_KEY_DATA *KeyData) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : reinterpret_cast<ExInstance *>(This)->Self->ReadKeyStrokeEx(KeyData);
}

EFI_STATUS EFIAPI TextInput::SetStateThunk(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                           EFI_KEY_TOGGLE_STATE *KeyToggleState) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : reinterpret_cast<ExInstance *>(This)->Self->SetState(KeyToggleState);
}

EFI_STATUS EFIAPI TextInput::RegisterKeyNotifyThunk(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                    EFI_KEY_DATA *KeyData,
                                                    EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction,
                                                    VOID **NotifyHandle) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : reinterpret_cast<ExInstance *>(This)->Self->RegisterKeyNotify(
                               KeyData, KeyNotificationFunction, NotifyHandle);
}

EFI_STATUS EFIAPI TextInput::UnregisterKeyNotifyThunk(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                      VOID *NotificationHandle) {
  return This == nullptr
             ? EFI_INVALID_PARAMETER
             : reinterpret_cast<ExInstance *>(This)->Self->UnregisterKeyNotify(NotificationHandle);
}

}  // namespace kest::console
