// Events, timers and TPLs on the platform clock.
#include "host/dxe/Events.h"

#include <algorithm>
#include <cstring>

#include "host/dxe/Fault.h"

namespace kest::dxe {

namespace {

// The type combinations CreateEvent accepts (UEFI 2.10, 7.1).
constexpr UINT32 kValidTypes[] = {
    0,
    EVT_TIMER,
    EVT_TIMER | EVT_NOTIFY_WAIT,
    EVT_TIMER | EVT_NOTIFY_SIGNAL,
    EVT_NOTIFY_WAIT,
    EVT_NOTIFY_SIGNAL,
    EVT_SIGNAL_EXIT_BOOT_SERVICES,
    EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE,
    EVT_RUNTIME | EVT_NOTIFY_SIGNAL,
    EVT_RUNTIME | EVT_TIMER | EVT_NOTIFY_SIGNAL,
};

}  // namespace

// Comparing raw bytes is exact here, as the GUID's fields of 4, 2, 2 and 8 bytes fill its 16
// without padding.
bool SameGuid(const EFI_GUID &First, const EFI_GUID &Second) {
  return std::memcmp(&First, &Second, sizeof(EFI_GUID)) == 0;
}

EventServices::EventServices(Clock &Clock) : Clock_(Clock) {}

EventServices::~EventServices() = default;

// A handle is the address of its event, yet it is looked up and not cast, so that a null or closed
// handle gives null and is never dereferenced.
EventServices::Event *EventServices::Find(EFI_EVENT Handle) const {
  auto It = Events_.find(Handle);
  return It == Events_.end() ? nullptr : It->second.get();
}

// Runs no notify itself. The level returned is what the caller must later hand to RestoreTpl.
EFI_TPL EventServices::RaiseTpl(EFI_TPL NewTpl) {
  if (NewTpl < Tpl_ || NewTpl > TPL_HIGH_LEVEL) {
    PlatformFault("RaiseTPL to a level below the current one");
  }
  EFI_TPL Old = Tpl_;
  Tpl_ = NewTpl;
  return Old;
}

void EventServices::RestoreTpl(EFI_TPL OldTpl) {
  if (OldTpl > Tpl_) {
    PlatformFault("RestoreTPL to a level above the current one");
  }
  // Timers that fell due while interrupts were off are signalled as the level drops.
  if (Tpl_ >= TPL_HIGH_LEVEL && OldTpl < TPL_HIGH_LEVEL) {
    FireDueTimers();
  }
  Dispatch(OldTpl);
}

// Runs queued notifies until none is left above Below. The search starts from the top after each
// one, since a notify may have queued another at a higher level than those still waiting.
void EventServices::Dispatch(EFI_TPL Below) {
  for (;;) {
    EFI_TPL Level = TPL_HIGH_LEVEL;
    while (Level > Below && Pending_[Level].empty()) {
      Level--;
    }
    if (Level <= Below) {
      break;
    }
    Event *Next = Pending_[Level].front();
    Pending_[Level].pop_front();
    // Cleared before the call, so that a notify which signals its own event queues it once more.
    // Next is not touched after the call, because the notify may close it.
    Next->Queued = false;
    // Nobody waits on such an event, so the signal is taken back here; left set, it would make
    // SignalOne ignore the signals that follow.
    if ((Next->Type & EVT_NOTIFY_SIGNAL) != 0) {
      Next->Signaled = false;
    }
    Tpl_ = Level;
    Next->Notify(Next, Next->Context);
  }
  Tpl_ = Below;
}

void EventServices::Queue(Event *Target) {
  if (!Target->Queued) {
    Target->Queued = true;
    Pending_[Target->NotifyTpl].push_back(Target);
  }
}

EFI_STATUS EventServices::CreateEvent(UINT32 Type, EFI_TPL NotifyTpl,
                                      EFI_EVENT_NOTIFY NotifyFunction, const VOID *NotifyContext,
                                      const EFI_GUID *EventGroup, EFI_EVENT *Event) {
  // The whole value is compared, so valid bits in an unlisted combination, such as both notify
  // kinds together, are refused.
  if (Event == nullptr ||
      std::find(std::begin(kValidTypes), std::end(kValidTypes), Type) == std::end(kValidTypes)) {
    return EFI_INVALID_PARAMETER;
  }
  std::optional<EFI_GUID> Group;
  // These two types stand for membership in a fixed group, which lets SignalGroup reach them like
  // other members. A group passed as well would compete with it.
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (EventGroup != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Group =
        Type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? kExitBootServicesGroup : kVirtualAddressChangeGroup;
  } else if (EventGroup != nullptr) {
    Group = *EventGroup;
  }
  if ((Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0) {
    // The level must lie strictly between the two, so that the notify can run once the level is
    // back at TPL_APPLICATION and is held off at TPL_HIGH_LEVEL.
    if (NotifyFunction == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL) {
      return EFI_INVALID_PARAMETER;
    }
  } else {
    NotifyFunction = nullptr;
    NotifyTpl = 0;
  }
  auto New = std::make_unique<EventServices::Event>();
  New->Type = Type;
  New->NotifyTpl = NotifyTpl;
  New->Notify = NotifyFunction;
  New->Context = const_cast<VOID *>(NotifyContext);
  New->Group = Group;
  EFI_EVENT Handle = New.get();
  Order_.push_back(New.get());
  // Ownership passes to the map. The event itself does not move, so Handle and the pointer in
  // Order_ stay valid.
  Events_.emplace(Handle, std::move(New));
  *Event = Handle;
  return EFI_SUCCESS;
}

EFI_STATUS EventServices::SetTimer(EFI_EVENT Handle, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  Event *Target = Find(Handle);
  if (Target == nullptr || (Target->Type & EVT_TIMER) == 0 || Type > TimerRelative) {
    return EFI_INVALID_PARAMETER;
  }
  Target->TimerArmed = Type != TimerCancel;
  Target->Period = 0;
  if (Type == TimerPeriodic) {
    // A Period of 0 marks a one-shot timer, so a periodic request for 0 must be stored as the tick
    // period: 100000 units of 100 ns, or 10 ms.
    Target->Period = TriggerTime == 0 ? kTickPeriod : TriggerTime;
    Target->TriggerTime = Clock_.Now() + Target->Period;
  } else if (Type == TimerRelative) {
    Target->TriggerTime = Clock_.Now() + TriggerTime;
  }
  return EFI_SUCCESS;
}

// An event already signalled is not queued again, so repeated signals before it is handled count
// as one. Without EVT_NOTIFY_SIGNAL the flag stays set until CheckEvent takes it.
void EventServices::SignalOne(Event *Target) {
  if (Target->Signaled) {
    return;
  }
  Target->Signaled = true;
  if ((Target->Type & EVT_NOTIFY_SIGNAL) != 0) {
    Queue(Target);
  }
}

void EventServices::SignalGroup(const EFI_GUID &Group) {
  // At this level no notify runs, so Order_ cannot change during the walk and the members are all
  // signalled before the first notify starts.
  EFI_TPL Old = RaiseTpl(TPL_HIGH_LEVEL);
  for (Event *Member : Order_) {
    if (Member->Group && SameGuid(*Member->Group, Group)) {
      SignalOne(Member);
    }
  }
  RestoreTpl(Old);
}

EFI_STATUS EventServices::SignalEvent(EFI_EVENT Handle) {
  Event *Target = Find(Handle);
  if (Target == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Target->Group) {
    SignalGroup(*Target->Group);
    return EFI_SUCCESS;
  }
  EFI_TPL Old = RaiseTpl(TPL_HIGH_LEVEL);
  SignalOne(Target);
  RestoreTpl(Old);
  return EFI_SUCCESS;
}

EFI_STATUS EventServices::CloseEvent(EFI_EVENT Handle) {
  Event *Target = Find(Handle);
  if (Target == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The hooks run while the event still exists; HandleDatabase uses one to drop registrations that
  // would otherwise keep a dead handle.
  for (auto &Hook : CloseHooks_) {
    Hook(Handle);
  }
  // A queued event must leave its queue before it is freed, or Dispatch would call through a
  // dangling pointer.
  if (Target->Queued) {
    auto &Queue = Pending_[Target->NotifyTpl];
    Queue.erase(std::remove(Queue.begin(), Queue.end(), Target), Queue.end());
  }
  Order_.erase(std::remove(Order_.begin(), Order_.end(), Target), Order_.end());
  Events_.erase(Handle);
  return EFI_SUCCESS;
}

EFI_STATUS EventServices::CheckEvent(EFI_EVENT Handle) {
  Event *Target = Find(Handle);
  if (Target == nullptr || (Target->Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  Tick();
  if (!Target->Signaled && (Target->Type & EVT_NOTIFY_WAIT) != 0) {
    // The wait notify may signal the event; it runs now if its level is above ours.
    EFI_TPL Old = RaiseTpl(TPL_HIGH_LEVEL);
    Queue(Target);
    RestoreTpl(Old);
    // The notify may have closed the event, so the handle is looked up again before Target is
    // read.
    if (Find(Handle) == nullptr) {
      return EFI_NOT_READY;
    }
  }
  if (Target->Signaled) {
    // A successful check uses the signal up; the next check needs a new one.
    Target->Signaled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

void EventServices::FireDueTimers() {
  uint64_t Now = Clock_.Now();
  std::vector<Event *> Due;
  for (Event *Candidate : Order_) {
    if (Candidate->TimerArmed && Candidate->TriggerTime <= Now) {
      Due.push_back(Candidate);
    }
  }
  // Timers due at 300 and 200 are signalled as 200, then 300, whatever order they were created in;
  // equal times keep creation order.
  std::stable_sort(Due.begin(), Due.end(),
                   [](const Event *A, const Event *B) { return A->TriggerTime < B->TriggerTime; });
  for (Event *Timer : Due) {
    if (Timer->Period != 0) {
      // Periods missed while the platform was busy are one signal, as on a real timer.
      while (Timer->TriggerTime <= Now) {
        // With a trigger at 100, a period of 50 and Now at 230, this steps over 150 and 200 to
        // 250.
        Timer->TriggerTime += Timer->Period;
      }
    } else {
      Timer->TimerArmed = false;
    }
    if (Timer->Group) {
      for (Event *Member : Order_) {
        if (Member->Group && SameGuid(*Member->Group, *Timer->Group)) {
          SignalOne(Member);
        }
      }
    } else {
      SignalOne(Timer);
    }
  }
}

void EventServices::Tick() {
  if (Tpl_ >= TPL_HIGH_LEVEL) {
    return;
  }
  EFI_TPL Old = RaiseTpl(TPL_HIGH_LEVEL);
  FireDueTimers();
  RestoreTpl(Old);
}

std::optional<uint64_t> EventServices::NextTrigger() const {
  std::optional<uint64_t> Next;
  for (const Event *Candidate : Order_) {
    if (Candidate->TimerArmed && (!Next || Candidate->TriggerTime < *Next)) {
      Next = Candidate->TriggerTime;
    }
  }
  return Next;
}

// Stops the clock at each trigger in turn, so that a notify sees the time its timer was set for.
// NextTrigger is asked again each round, as a notify may have armed or cancelled timers.
void EventServices::Advance(uint64_t Time) {
  uint64_t Target = Clock_.Now() + Time;
  for (;;) {
    std::optional<uint64_t> Next = NextTrigger();
    if (!Next || *Next > Target) {
      break;
    }
    Clock_.WaitUntil(*Next);
    if (Tpl_ >= TPL_HIGH_LEVEL) {
      // Interrupts are off: the timers wait until the level drops.
      break;
    }
    Tick();
  }
  Clock_.WaitUntil(Target);
  Tick();
}

EFI_STATUS EventServices::Stall(UINTN Microseconds) {
  // One microsecond is 10 units of 100 ns; the limit keeps the product below from wrapping round.
  if (Microseconds > UINT64_MAX / 10) {
    return EFI_INVALID_PARAMETER;
  }
  Advance(Microseconds * 10);
  return EFI_SUCCESS;
}

bool EventServices::Poll() {
  bool Progress = false;
  for (auto &Poller : Pollers_) {
    // The poller is called before Progress is tested; the other way round, the first success would
    // keep the remaining pollers from running.
    Progress = Poller() || Progress;
  }
  return Progress;
}

EFI_STATUS EventServices::WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  if (NumberOfEvents == 0 || Event == nullptr || Index == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Tpl_ != TPL_APPLICATION) {
    return EFI_UNSUPPORTED;
  }
  // The real clock is looked at this often while nothing happens.
  constexpr uint64_t kIdleSleep = 10000;
  for (;;) {
    for (UINTN Number = 0; Number < NumberOfEvents; Number++) {
      EFI_STATUS Status = CheckEvent(Event[Number]);
      // An error ends the wait too, and Index then names the event that caused it.
      if (Status != EFI_NOT_READY) {
        *Index = Number;
        return Status;
      }
    }
    if (Poll()) {
      continue;
    }
    std::optional<uint64_t> Next = NextTrigger();
    if (Clock_.IsVirtual()) {
      if (!Next) {
        PlatformFault("WaitForEvent waits for events that nothing can signal");
      }
      // A virtual clock can jump straight to the next timer, as nothing else would happen in
      // between.
      Clock_.WaitUntil(*Next);
    } else {
      uint64_t Until = Clock_.Now() + kIdleSleep;
      // The sleep lasts at most 10000 units, or 1 ms, so that the pollers are asked again soon
      // even when the next timer is far off.
      Clock_.WaitUntil(Next ? std::min(*Next, Until) : Until);
    }
    Tick();
  }
}

}  // namespace kest::dxe
