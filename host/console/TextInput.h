// The simple text input and input ex protocols of the host consoles over one queue of keys:
// key notifications run when a key arrives, and both protocols read from the same queue.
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

  // PollPeriod (100-ns units, 0 for none) runs the source from a timer as well, so that key
  // notifications come while nobody reads keys.
  TextInput(dxe::EventServices &Events, Source Poll, uint64_t PollPeriod = 0);
  ~TextInput();
  TextInput(const TextInput &) = delete;
  TextInput &operator=(const TextInput &) = delete;

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Protocol() { return &Simple_.Protocol; }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *ProtocolEx() { return &Ex_.Protocol; }

  // A key arrives: the matching notifications run, then it joins the queue.
  void Deliver(const EFI_KEY_DATA &Key);
  size_t Queued() const { return Keys_.size(); }
  // The input has ended: once the queue is empty, reads fail with EFI_DEVICE_ERROR and a wait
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
  std::deque<EFI_KEY_DATA> Keys_;
  EFI_KEY_TOGGLE_STATE Toggle_ = 0;
  bool Ended_ = false;
  unsigned ReadsAfterEnd_ = 0;
  std::function<void()> Starved_;
  std::vector<std::unique_ptr<Notification>> Notifications_;
};

}  // namespace kest::console
