// Events, timers and task priority levels (UEFI 2.10, 7.1): notify functions run in TPL order,
// highest first and in signal order within a level, when the TPL drops below theirs.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Uefi/SystemTable.h"
#include "host/dxe/Clock.h"

namespace kest::dxe {

// Group GUIDs of UEFI 2.10, 7.1 that the platform signals itself.
inline constexpr EFI_GUID kExitBootServicesGroup = {
    0x27ABF055, 0xB1B8, 0x4C26, {0x80, 0x48, 0x74, 0x8F, 0x37, 0xBA, 0xA2, 0xDF}};
inline constexpr EFI_GUID kVirtualAddressChangeGroup = {
    0x13FA7698, 0xC831, 0x49C7, {0x87, 0xEA, 0x8F, 0x43, 0xFC, 0xC2, 0x51, 0x96}};

bool SameGuid(const EFI_GUID &First, const EFI_GUID &Second);

class EventServices {
 public:
  // Period of the timer interrupt: a periodic timer of 0 fires on every tick.
  static constexpr uint64_t kTickPeriod = 100000;

  explicit EventServices(Clock &Clock);
  ~EventServices();

  EFI_TPL RaiseTpl(EFI_TPL NewTpl);
  void RestoreTpl(EFI_TPL OldTpl);
  EFI_TPL CurrentTpl() const { return Tpl_; }

  [[nodiscard]] EFI_STATUS CreateEvent(UINT32 Type, EFI_TPL NotifyTpl,
                                       EFI_EVENT_NOTIFY NotifyFunction, const VOID *NotifyContext,
                                       const EFI_GUID *EventGroup, EFI_EVENT *Event);
  [[nodiscard]] EFI_STATUS SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  [[nodiscard]] EFI_STATUS WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
  [[nodiscard]] EFI_STATUS SignalEvent(EFI_EVENT Event);
  [[nodiscard]] EFI_STATUS CloseEvent(EFI_EVENT Event);
  [[nodiscard]] EFI_STATUS CheckEvent(EFI_EVENT Event);
  [[nodiscard]] EFI_STATUS Stall(UINTN Microseconds);
  // Signals every event of a group, as InstallConfigurationTable and ExitBootServices do.
  void SignalGroup(const EFI_GUID &Group);

  bool IsEvent(EFI_EVENT Event) const { return Events_.count(Event) != 0; }
  // Moves the clock forward by Time (100-ns units), firing the timers that fall due on the way,
  // each at its own time. On the real clock this sleeps.
  void Advance(uint64_t Time);
  // The timer interrupt: signals the timers that are due and runs the notifies it may.
  void Tick();
  // Sources a wait polls (keyboard, network); each returns TRUE when it did something.
  void AddPoller(std::function<bool()> Poller) { Pollers_.push_back(std::move(Poller)); }
  // Told before an event is freed, so that its registrations go with it.
  void OnClose(std::function<void(EFI_EVENT)> Hook) { CloseHooks_.push_back(std::move(Hook)); }

 private:
  struct Event {
    UINT32 Type;
    EFI_TPL NotifyTpl;
    EFI_EVENT_NOTIFY Notify;
    VOID *Context;
    std::optional<EFI_GUID> Group;
    bool Signaled = false;
    bool Queued = false;
    bool TimerArmed = false;
    uint64_t TriggerTime = 0;
    uint64_t Period = 0;
  };

  Event *Find(EFI_EVENT Handle) const;
  void SignalOne(Event *Target);
  void Queue(Event *Target);
  void Dispatch(EFI_TPL Below);
  void FireDueTimers();
  std::optional<uint64_t> NextTrigger() const;
  bool Poll();

  Clock &Clock_;
  EFI_TPL Tpl_ = TPL_APPLICATION;
  std::unordered_map<EFI_EVENT, std::unique_ptr<Event>> Events_;
  // Creation order, so that a group is signalled in the order its members were made.
  std::vector<Event *> Order_;
  std::array<std::deque<Event *>, TPL_HIGH_LEVEL + 1> Pending_;
  std::vector<std::function<bool()>> Pollers_;
  std::vector<std::function<void(EFI_EVENT)>> CloseHooks_;
};

}  // namespace kest::dxe
