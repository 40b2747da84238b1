// The application processors of the machine and their threads.
#include "host/vm/ApThreads.h"

#include <algorithm>

#include "host/vm/Processor.h"

namespace kest::vm {
namespace {
// The record of the calling AP thread: its processor may change (Exchange).
thread_local void *tCurrentAp = nullptr;
thread_local void *tOwner = nullptr;

constexpr uint32_t kXApicBroadcast = 0xFF;
constexpr uint32_t kX2ApicBroadcast = 0xFFFFFFFF;
}  // namespace

ApThreads::~ApThreads() {
  {
    std::lock_guard Guard(Lock_);
    Stopping_ = true;
  }
  Changed_.notify_all();
  for (auto &Target : Aps_) {
    if (Target->Thread.joinable()) {
      Target->Thread.join();
    }
  }
}

void ApThreads::Add(Processor &Cpu) {
  auto Target = std::make_unique<Ap>();
  Target->Cpu = &Cpu;
  Target->Bsp = Aps_.empty();
  Target->State = Target->Bsp ? Phase::Running : Phase::WaitForSipi;
  Aps_.push_back(std::move(Target));
}

void ApThreads::SetStuck(uint32_t ApicId, bool Stuck) {
  if (Ap *Target = Find(ApicId)) {
    Target->Stuck = Stuck;
  }
}

void ApThreads::SetBist(uint32_t ApicId, uint32_t Bist) {
  if (Ap *Target = Find(ApicId)) {
    Target->Bist = Bist;
  }
}

bool ApThreads::OnApThread() { return tCurrentAp != nullptr; }

Processor *ApThreads::CurrentAp() {
  return tCurrentAp != nullptr ? static_cast<Ap *>(tCurrentAp)->Cpu : nullptr;
}

Processor &ApThreads::MainProcessor() const { return *Aps_.front()->Cpu; }

void ApThreads::Exchange(Processor &First, Processor &Second) {
  std::swap(Of(First).Cpu, Of(Second).Cpu);
}

void *ApThreads::CurrentOwner() { return tOwner; }

unsigned ApThreads::Starts(uint32_t ApicId) const {
  for (const auto &Target : Aps_) {
    if (Target->Cpu->Apic.Id() == ApicId) {
      return Target->Starts;
    }
  }
  return 0;
}

bool ApThreads::Halted(uint32_t ApicId) const {
  for (const auto &Target : Aps_) {
    if (Target->Cpu->Apic.Id() == ApicId) {
      return Target->Halted;
    }
  }
  return false;
}

ApThreads::Ap *ApThreads::Find(uint32_t ApicId) {
  for (auto &Target : Aps_) {
    if (Target->Cpu->Apic.Id() == ApicId) {
      return Target.get();
    }
  }
  return nullptr;
}

ApThreads::Ap &ApThreads::Of(Processor &Cpu) {
  for (auto &Target : Aps_) {
    if (Target->Cpu == &Cpu) {
      return *Target;
    }
  }
  // Every processor of the machine was added; nothing else can call.
  std::abort();
}

bool ApThreads::Targets(const Ap &Source, const Ap &Target, const IcrCommand &Ipi) const {
  switch (Ipi.Shorthand()) {
    case LocalApic::ToSelf:
      return &Source == &Target;
    case LocalApic::ToAllIncludingSelf:
      return true;
    case LocalApic::ToAllExcludingSelf:
      return &Source != &Target;
    default:
      break;
  }
  // Physical destinations only: the firmware never addresses processors logically.
  if (Ipi.Logical()) {
    return false;
  }
  uint32_t Broadcast = Ipi.X2Apic ? kX2ApicBroadcast : kXApicBroadcast;
  uint32_t Id = Ipi.X2Apic ? Target.Cpu->Apic.Id() : (Target.Cpu->Apic.Id() & 0xFF);
  return Ipi.Destination == Broadcast || Ipi.Destination == Id;
}

void ApThreads::Deliver(Processor &Source, const IcrCommand &Ipi) {
  uint32_t Mode = Ipi.DeliveryMode();
  // The de-assert half of a level-triggered INIT does nothing on these processors.
  if (Mode == LocalApic::ModeInit && !Ipi.LevelAssert() && Ipi.LevelTriggered()) {
    return;
  }
  Ap &From = Of(Source);
  std::vector<Ap *> Started;
  for (auto &Target : Aps_) {
    if (Target->Bsp || Target->Stuck || !Targets(From, *Target, Ipi)) {
      continue;
    }
    switch (Mode) {
      case LocalApic::ModeInit:
        Init(*Target);
        break;
      case LocalApic::ModeStartup:
        // Only a processor waiting for its SIPI takes one: the second of a pair is ignored.
        if (Target->State == Phase::WaitForSipi) {
          Target->State = Phase::Starting;
          Target->HasSipi = true;
          Target->Vector = Ipi.Vector();
          Target->Starts++;
          Starting_++;
          Started.push_back(Target.get());
        }
        break;
      case LocalApic::ModeNmi:
      case LocalApic::ModeFixed:
        if (Target->Halted) {
          Target->WakePending = true;
        }
        break;
      default:
        break;
    }
  }
  if (Started.size() > 1 && !ArrivalOrder_.empty()) {
    auto Rank = [this](const Ap *Target) {
      auto Found = std::find(ArrivalOrder_.begin(), ArrivalOrder_.end(), Target->Cpu->Apic.Id());
      return size_t(Found - ArrivalOrder_.begin());
    };
    std::stable_sort(Started.begin(), Started.end(),
                     [&](const Ap *A, const Ap *B) { return Rank(A) < Rank(B); });
    auto Order = std::make_shared<Chain>();
    Order->Done.assign(Started.size(), false);
    for (size_t Position = 0; Position < Started.size(); Position++) {
      Started[Position]->Order = Order;
      Started[Position]->OrderPosition = Position;
    }
  }
  for (Ap *Target : Started) {
    if (!Target->Thread.joinable()) {
      Target->Thread = std::thread([this, Target] { Run(*Target); });
    }
  }
  Changed_.notify_all();
}

void ApThreads::Init(Ap &Target) {
  if (Target.State == Phase::Starting) {
    EndStart(Target);
    if (Target.HasSipi) {
      // A SIPI its thread has not taken yet is simply forgotten.
      Target.HasSipi = false;
    } else {
      Target.InitPending = true;
    }
  } else if (Target.State == Phase::Running) {
    Target.InitPending = true;
  }
  // A pending INIT stays: the thread may still be in the code of an earlier start.
  Target.State = Phase::WaitForSipi;
  Target.WakePending = false;
  Target.Cpu->Init();
}

void ApThreads::EndStart(Ap &Target) {
  Starting_--;
  if (Target.Order) {
    Chain &Order = *Target.Order;
    Order.Done[Target.OrderPosition] = true;
    while (Order.Next < Order.Done.size() && Order.Done[Order.Next]) {
      Order.Next++;
    }
    Target.Order.reset();
  }
  Changed_.notify_all();
}

void ApThreads::Arrive(Ap &Target) {
  if (Target.State != Phase::Starting) {
    return;
  }
  Target.State = Phase::Running;
  EndStart(Target);
}

void ApThreads::Leave(Ap &Target, int Reason) {
  Target.Halted = false;
  Lock_.unlock();
  std::longjmp(Target.Top, Reason);
}

void ApThreads::Halt(Processor &Cpu) {
  if (!OnApThread()) {
    // Nothing wakes the BSP from outside: it goes on at once.
    Lock_.unlock();
    return;
  }
  Ap &Target = Of(Cpu);
  // A pending INIT means this code belongs to a start that is over: it arrives nowhere.
  if (Stopping_ || Target.InitPending) {
    Leave(Target, kLeftForInit);
  }
  Arrive(Target);
  Target.Halted = true;
  Changed_.wait(Lock_, [&] { return Stopping_ || Target.InitPending || Target.WakePending; });
  Target.Halted = false;
  if (Stopping_ || Target.InitPending) {
    Leave(Target, kLeftForInit);
  }
  Target.WakePending = false;
  Lock_.unlock();
}

void ApThreads::Pause(Processor &Cpu) {
  bool Ap = OnApThread();
  if (Ap) {
    auto &Target = Of(Cpu);
    if (Stopping_ || Target.InitPending) {
      Leave(Target, kLeftForInit);
    }
    Arrive(Target);
  }
  bool Frozen = Starting_ != 0;
  if (!Frozen) {
    Clock_.Advance(Clock_.TicksPerPause());
  }
  Lock_.unlock();
  // Let the other processors' threads on while this one waits.
  if (Frozen || Ap) {
    std::this_thread::yield();
  }
}

void ApThreads::Park(Processor &Cpu) {
  Ap &Target = Of(Cpu);
  if (Stopping_ || Target.InitPending) {
    Leave(Target, kLeftForInit);
  }
  Leave(Target, kStopped);
}

int ApThreads::RunStartup(Ap &Target, uint64_t Buffer) {
  int Reason = setjmp(Target.Top);
  if (Reason == 0) {
    Target.Routine(Buffer, Target.Bist);
  }
  return Reason;
}

void ApThreads::Run(Ap &Target) {
  tCurrentAp = &Target;
  tOwner = Owner_;
  std::unique_lock Guard(Lock_);
  for (;;) {
    Changed_.wait(Guard, [&] { return Stopping_ || Target.HasSipi; });
    if (Stopping_) {
      return;
    }
    Target.HasSipi = false;
    uint64_t Buffer = uint64_t(Target.Vector) << 12;
    Changed_.wait(Guard, [&] {
      return Stopping_ || Target.InitPending || !Target.Order ||
             Target.Order->Next >= Target.OrderPosition;
    });
    if (Stopping_) {
      return;
    }
    if (Target.InitPending) {
      Target.InitPending = false;
      continue;
    }
    int Reason = 0;
    Target.Routine = Startup_;
    if (Target.Routine) {
      Guard.unlock();
      Reason = RunStartup(Target, Buffer);
      Guard.lock();
    }
    // The start-up code returned or stopped: the processor is idle until the next INIT, which
    // may have come meanwhile (and then a SIPI too).
    if (Reason != kLeftForInit && !Target.InitPending) {
      Arrive(Target);
      Target.State = Phase::Idle;
    }
    Target.InitPending = false;
  }
}

}  // namespace kest::vm
