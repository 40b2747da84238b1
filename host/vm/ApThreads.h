// The application processors of the machine: what INIT, SIPI, NMI and fixed IPIs do to them,
// and the host thread each started AP runs on.
//
// Threading rule: the machine's one lock guards every device, the clock and every processor's
// state. Each KestVm call holds it for the length of its instruction; image code always runs
// with it released. An AP waits (for a SIPI, in HLT, for its turn to start) on this object's
// condition variable, which releases the lock. INIT takes effect at the AP's next wait point
// (HLT, PAUSE) or at once when it is waiting; the AP's thread then leaves the code it was
// running by a jump back to its top. The threads are joined when the machine goes: an AP still
// running image code that never waits would hold that up.
#pragma once

#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/vm/Clock.h"
#include "host/vm/LocalApic.h"

namespace kest::vm {

class Processor;

class ApThreads {
 public:
  // What an AP runs after a SIPI of vector V: the start-up code at V << 12 (natively built), with
  // its BIST in EAX. A return leaves the processor idle until the next INIT.
  using StartupRoutine = std::function<void(uint64_t WakeupBuffer, uint32_t Bist)>;

  // Owner: what CurrentOwner gives on this object's threads (the machine).
  ApThreads(std::mutex &Lock, VirtualClock &Clock, void *Owner)
      : Lock_(Lock), Clock_(Clock), Owner_(Owner) {}
  ~ApThreads();
  ApThreads(const ApThreads &) = delete;
  ApThreads &operator=(const ApThreads &) = delete;

  // Processors in machine order; the first is the BSP, which runs on the threads the machine
  // did not start and takes no INIT or SIPI.
  void Add(Processor &Cpu);
  void SetStartup(StartupRoutine Routine) { Startup_ = std::move(Routine); }

  // Test controls, set before the SIPIs: a stuck AP never answers INIT or SIPI; with an arrival
  // order, the APs one SIPI starts begin one after another in that order of APIC IDs (those not
  // named after them), each once the one before has reached its first wait (or stopped).
  void SetStuck(uint32_t ApicId, bool Stuck = true);
  // The self-test result the AP of ApicId reports in EAX at every start (0 until set).
  void SetBist(uint32_t ApicId, uint32_t Bist);
  void SetArrivalOrder(std::vector<uint32_t> ApicIds) { ArrivalOrder_ = std::move(ApicIds); }

  // The rest is called with the machine's lock held.

  // An IPI from Source's local APIC.
  void Deliver(Processor &Source, const IcrCommand &Ipi);
  // HLT and PAUSE of the calling processor; on an AP they may not return (INIT, machine gone).
  // Both release the lock before they return or jump.
  void Halt(Processor &Cpu);
  void Pause(Processor &Cpu);
  // The end of a failed assertion on an AP: it stays stopped until the next INIT. Releases the
  // lock and does not return.
  [[noreturn]] void Park(Processor &Cpu);
  // TRUE on a thread the machine started.
  static bool OnApThread();
  // The processor of the calling AP thread and its owner, or nullptr.
  static Processor *CurrentAp();
  static void *CurrentOwner();
  // The processor the threads the machine did not start run on: the BSP's, until an exchange.
  Processor &MainProcessor() const;
  // The BSP role exchange: the threads that run the two processors go on each on the other.
  // The BSP's record (no thread, no INIT or SIPI) stays with the machine's own threads.
  void Exchange(Processor &First, Processor &Second);

  // TRUE while the processor of ApicId waits in HLT. An NMI or fixed IPI wakes it then; at any
  // other time it has no effect (no interrupt handler runs on these processors).
  bool Halted(uint32_t ApicId) const;
  // How many SIPIs have started the processor of ApicId (0 for an unknown ID).
  unsigned Starts(uint32_t ApicId) const;
  // TRUE while an AP started by a SIPI has not yet reached its first wait: the virtual clock
  // stands still meanwhile, so that a start takes no machine time however slow the host is.
  bool Starting() const { return Starting_ != 0; }

 private:
  enum class Phase { WaitForSipi, Starting, Running, Idle };
  struct Chain {
    std::vector<bool> Done;
    size_t Next = 0;  // the first member not done
  };
  struct Ap {
    Processor *Cpu;
    bool Bsp;
    Phase State = Phase::WaitForSipi;
    bool Stuck = false;
    uint32_t Bist = 0;
    bool InitPending = false;
    bool WakePending = false;
    bool Halted = false;
    bool HasSipi = false;
    uint32_t Vector = 0;
    unsigned Starts = 0;
    std::shared_ptr<Chain> Order;
    size_t OrderPosition = 0;
    // The start-up code of the current start, taken under the lock: the host build may register
    // it again while this AP runs it.
    StartupRoutine Routine;
    std::jmp_buf Top;
    std::thread Thread;
  };

  Ap *Find(uint32_t ApicId);
  Ap &Of(Processor &Cpu);
  bool Targets(const Ap &Source, const Ap &Target, const IcrCommand &Ipi) const;
  void Init(Ap &Target);
  // The end of a start (arrived or abandoned): the clock may go on, the next in order begins.
  void EndStart(Ap &Target);
  void Arrive(Ap &Target);
  // Back to the top of the AP's thread, the lock released.
  static constexpr int kLeftForInit = 1;
  static constexpr int kStopped = 2;
  [[noreturn]] void Leave(Ap &Target, int Reason);
  void Run(Ap &Target);
  // The start-up code, run until it returns (0) or leaves (its reason).
  int RunStartup(Ap &Target, uint64_t Buffer);

  std::mutex &Lock_;
  VirtualClock &Clock_;
  void *Owner_;
  std::condition_variable_any Changed_;
  std::vector<std::unique_ptr<Ap>> Aps_;
  StartupRoutine Startup_;
  std::vector<uint32_t> ArrivalOrder_;
  unsigned Starting_ = 0;
  bool Stopping_ = false;
};

}  // namespace kest::vm
