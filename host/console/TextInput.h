// The simple text input and input ex protocols of the host consoles over one queue of keys:
// key notifications run when a key is typed, and both protocols read from the same queue.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "Protocol/SimpleTextInEx.h"
#include "host/dxe/Events.h"

namespace kest::console {

class TextInput {
 public:
  // Fetches the keys that have arrived since the last call (the terminal reads its input here).
  using Source = std::function<void(std::vector<EFI_KEY_DATA> *Keys)>;

  // When a key from the source counts as typed: its notifications run and it joins the queue.
  enum class Typing {
    // As it arrives: a person typed it at a terminal.
    AsArrived,
    // A pipe or file holds every key at once: each is typed as a person would who waits for the
    // firmware, once every key before it was read and the firmware waits for a key (a wait on
    // the key event, or a read after a read that found none). So no key meets a notification
    // or a read that discards stray keys before the firmware is ready for it.
    WhenWaitedFor,
  };

  // PollPeriod (100-ns units, 0 for none) runs the source from a timer as well, so that key
  // notifications come while nobody reads keys (keys typed when waited for only wait there).
  TextInput(dxe::EventServices &Events, Source Poll, uint64_t PollPeriod = 0,
            Typing When = Typing::AsArrived);
  ~TextInput();
  TextInput(const TextInput &) = delete;
  TextInput &operator=(const TextInput &) = delete;

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Protocol() { return &Simple_.Protocol; }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *ProtocolEx() { return &Ex_.Protocol; }

  // A key arrives: the matching notifications run, then it joins the queue.
  void Deliver(const EFI_KEY_DATA &Key);
  size_t Queued() const { return Keys_.size(); }
  // The input has ended: once every key is read, reads fail with EFI_DEVICE_ERROR and a wait
  // for a key returns, so a reader learns that nothing more will come.
  void EndOfInput() { Ended_ = true; }
  // Called once when the input has ended and the firmware still reads keys time after time: it
  // waits for a key that can never come.
  void OnStarved(std::function<void()> Hook) { Starved_ = std::move(Hook); }

  [[nodiscard]] EFI_STATUS Reset();
  [[nodiscard]] EFI_STATUS ReadKeyStroke(EFI_INPUT_KEY *Key);
  [[nodiscard]] EFI_STATUS ReadKeyStrokeEx(EFI_KEY_DATA *KeyData);
  [[nodiscard]] EFI_STATUS SetState(const EFI_KEY_TOGGLE_STATE *KeyToggleState);
  [[nodiscard]] EFI_STATUS RegisterKeyNotify(const EFI_KEY_DATA *KeyData,
                                             EFI_KEY_NOTIFY_FUNCTION Function, VOID **NotifyHandle);
  [[nodiscard]] EFI_STATUS UnregisterKeyNotify(VOID *NotificationHandle);

  // TRUE when Key is what a notification registered for Registered: the same key, and the
  // same states where the registration gives any.
  static bool Matches(const EFI_KEY_DATA &Registered, const EFI_KEY_DATA &Key);

 private:
  struct SimpleInstance {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;
    TextInput *Self;
  };
  struct ExInstance {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL Protocol;
    TextInput *Self;
  };
  struct Notification {
    EFI_KEY_DATA Key;
    [[nodiscard]] EFI_KEY_NOTIFY_FUNCTION Function;
  };

  void Poll();
  // Types the next key of the backlog when every key typed before was read.
  void TypeNext();
  bool Drained() const { return Ended_ && Backlog_.empty(); }
  static VOID EFIAPI WaitNotify(EFI_EVENT Event, VOID *Context);
  static VOID EFIAPI PollNotify(EFI_EVENT Event, VOID *Context);
  [[nodiscard]] static EFI_STATUS EFIAPI ResetThunk(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This,
                                                    BOOLEAN ExtendedVerification);
  [[nodiscard]] static EFI_STATUS EFIAPI ReadKeyStrokeThunk(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This,
                                                            EFI_INPUT_KEY *Key);
  [[nodiscard]] static EFI_STATUS EFIAPI ResetExThunk(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                      BOOLEAN ExtendedVerification);
  [[nodiscard]] static EFI_STATUS EFIAPI
  ReadKeyStrokeExThunk(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData);
  [[nodiscard]] static EFI_STATUS EFIAPI SetStateThunk(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                       EFI_KEY_TOGGLE_STATE *KeyToggleState);
  [[nodiscard]] static EFI_STATUS EFIAPI
  RegisterKeyNotifyThunk(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData,
                         EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction, VOID **NotifyHandle);
  [[nodiscard]] static EFI_STATUS EFIAPI
  UnregisterKeyNotifyThunk(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, VOID *NotificationHandle);

  dxe::EventServices &Events_;
  Source Source_;
  SimpleInstance Simple_;
  ExInstance Ex_;
  EFI_EVENT PollTimer_ = nullptr;
  Typing When_;
  std::deque<EFI_KEY_DATA> Keys_;
  // Keys from the source not typed yet (Typing::WhenWaitedFor).
  std::deque<EFI_KEY_DATA> Backlog_;
  bool ReadFoundNone_ = false;
  EFI_KEY_TOGGLE_STATE Toggle_ = 0;
  bool Ended_ = false;
  unsigned ReadsAfterEnd_ = 0;
  std::function<void()> Starved_;
  std::vector<std::unique_ptr<Notification>> Notifications_;
};

}  // namespace kest::console
