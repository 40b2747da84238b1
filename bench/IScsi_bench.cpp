// Sequential READ and WRITE of a 64 MiB tgt disk on loopback in 64 KiB commands, one at a
// time: through the driver's extended SCSI pass-thru (a session on the host platform's TCP),
// against libiscsi's synchronous calls (the library of libiscsi's own tools) on a second
// session of the same tgt, their commands alternating; time is per 64 MiB at the median
// command's time. The counters "pdus_out" and "pdus_in" are PDUs per command, counted by a
// relay between initiator and tgt. And the read timed alone against iscsi-perf itself
// (libiscsi-bin; it only reads, until stopped: four seconds with one 128-block request
// outstanding, its average rate).
#include <benchmark/benchmark.h>
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/network/iscsi/TgtPassThru.h"

namespace {

using kest::test::TgtPassThru;
using kest::test::TgtTarget;

constexpr UINT32 kCommandBytes = 64 * 1024;
constexpr UINT32 kDiskBytes = 64u << 20;
constexpr UINT32 kCommands = kDiskBytes / kCommandBytes;
constexpr UINT32 kCountedCommands = 64;
constexpr UINT32 kPasses = 3;
constexpr UINT16 kBlocks = kCommandBytes / TgtPassThru::kBlock;
constexpr UINT8 kRead10 = 0x28, kWrite10 = 0x2A;

// One connection between an initiator and tgt, relayed byte for byte; each direction's stream
// is cut into PDUs (48-byte header, additional header segments, data padded to 4 bytes; no
// digests, which neither side asks for) and counted.
class PduRelay {
 public:
  explicit PduRelay(unsigned short TargetPort) : TargetPort_(TargetPort) {
    Listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address = Loopback(0);
    socklen_t Length = sizeof(Address);
    if (Listener_ < 0 || bind(Listener_, reinterpret_cast<sockaddr *>(&Address), Length) != 0 ||
        listen(Listener_, 1) != 0 ||
        getsockname(Listener_, reinterpret_cast<sockaddr *>(&Address), &Length) != 0) {
      return;
    }
    Port_ = ntohs(Address.sin_port);
    Thread_ = std::thread([this] { Relay(); });
  }
  ~PduRelay() {
    Stop_ = true;
    if (Thread_.joinable()) {
      Thread_.join();
    }
    close(Listener_);
  }

  unsigned short Port() const { return Port_; }
  void Reset() {
    Out_.Pdus = 0;
    In_.Pdus = 0;
  }
  unsigned long long Out() const { return Out_.Pdus; }
  unsigned long long In() const { return In_.Pdus; }

 private:
  struct Direction {
    std::atomic<unsigned long long> Pdus{0};
    UINT8 Header[48];
    size_t HeaderBytes = 0;
    unsigned long long Skip = 0;

    void Count(const UINT8 *Bytes, size_t Length) {
      while (Length != 0) {
        if (Skip != 0) {
          size_t Taken = Length < Skip ? Length : static_cast<size_t>(Skip);
          Skip -= Taken;
          Bytes += Taken;
          Length -= Taken;
          continue;
        }
        size_t Taken = Length < 48 - HeaderBytes ? Length : 48 - HeaderBytes;
        std::memcpy(Header + HeaderBytes, Bytes, Taken);
        HeaderBytes += Taken;
        Bytes += Taken;
        Length -= Taken;
        if (HeaderBytes == 48) {
          unsigned long long Data =
              (UINT32(Header[5]) << 16) | (UINT32(Header[6]) << 8) | Header[7];
          Skip = 4ull * Header[4] + (Data + 3) / 4 * 4;
          HeaderBytes = 0;
          Pdus++;
        }
      }
    }
  };

  static sockaddr_in Loopback(unsigned short Port) {
    sockaddr_in Address = {};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Address.sin_port = htons(Port);
    return Address;
  }

  void Relay() {
    pollfd Waiting = {Listener_, POLLIN, 0};
    while (!Stop_ && poll(&Waiting, 1, 50) == 0) {
    }
    if (Stop_) {
      return;
    }
    int Initiator = accept4(Listener_, nullptr, nullptr, SOCK_CLOEXEC);
    int Target = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address = Loopback(TargetPort_);
    if (Initiator >= 0 && Target >= 0 &&
        connect(Target, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)) == 0) {
      std::vector<UINT8> Buffer(1 << 20);
      pollfd Ends[2] = {{Initiator, POLLIN, 0}, {Target, POLLIN, 0}};
      while (!Stop_) {
        if (poll(Ends, 2, 50) <= 0) {
          continue;
        }
        if (!Forward(Ends[0], Target, Out_, Buffer) || !Forward(Ends[1], Initiator, In_, Buffer)) {
          break;
        }
      }
    }
    close(Initiator);
    close(Target);
  }

  static bool Forward(const pollfd &From, int To, Direction &Counter, std::vector<UINT8> &Buffer) {
    if ((From.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      return true;
    }
    ssize_t Count = read(From.fd, Buffer.data(), Buffer.size());
    if (Count <= 0) {
      return false;
    }
    Counter.Count(Buffer.data(), static_cast<size_t>(Count));
    for (ssize_t Sent = 0; Sent < Count;) {
      ssize_t Written = write(To, Buffer.data() + Sent, static_cast<size_t>(Count - Sent));
      if (Written <= 0) {
        return false;
      }
      Sent += Written;
    }
    return true;
  }

  unsigned short TargetPort_;
  int Listener_ = -1;
  unsigned short Port_ = 0;
  std::atomic<bool> Stop_{false};
  Direction Out_, In_;
  std::thread Thread_;
};

// A libiscsi session to LUN 1 through Port, its unit attention taken.
struct LibIscsiSession {
  iscsi_context *Context = iscsi_create_context("iqn.2026-12.org.kest:bench-reference");

  bool Connect(unsigned short Port) {
    std::string Portal = "127.0.0.1:" + std::to_string(Port);
    if (Context == nullptr || iscsi_set_targetname(Context, TgtTarget::kTargetName) != 0 ||
        iscsi_set_session_type(Context, ISCSI_SESSION_NORMAL) != 0 ||
        iscsi_set_header_digest(Context, ISCSI_HEADER_DIGEST_NONE) != 0 ||
        iscsi_full_connect_sync(Context, Portal.c_str(), 1) != 0) {
      return false;
    }
    for (int Try = 0; Try < 2; Try++) {
      scsi_task *Task = iscsi_testunitready_sync(Context, 1);
      bool Good = Task != nullptr && Task->status == SCSI_STATUS_GOOD;
      if (Task != nullptr) {
        scsi_free_scsi_task(Task);
      }
      if (Good) {
        return true;
      }
    }
    return false;
  }
  ~LibIscsiSession() {
    if (Context != nullptr) {
      (void)iscsi_logout_sync(Context);
      iscsi_destroy_context(Context);
    }
  }
};

// A command of one side: the Index-th 64 KiB of the disk; FALSE when it failed.
using Command = std::function<bool(UINT32 Index)>;

// What one opcode gave: each side's median command time, and its PDUs per command.
struct Outcome {
  std::string Error;
  double Seconds[2] = {};
  double PdusOut[2] = {}, PdusIn[2] = {};
};

double Median(std::vector<double> Times) {
  std::nth_element(Times.begin(), Times.begin() + Times.size() / 2, Times.end());
  return Times[Times.size() / 2];
}

// Both sides on sessions of one tgt, their commands alternating (ours, then libiscsi's, block
// for block) over kPasses passes of the disk, each command timed: a burst of load from
// elsewhere on the machine meets both sides alike, and the medians leave it out. Then each
// side logs in again through a relay of its own and runs kCountedCommands counted commands.
// Measured once per opcode and run; both benchmarks of the pair report it.
const Outcome &Compare(UINT8 Opcode) {
  static std::map<UINT8, Outcome> Done;
  if (Done.count(Opcode) != 0) {
    return Done[Opcode];
  }
  Outcome &Out = Done[Opcode];
  TgtPassThru Disk;
  PduRelay Relays[2] = {PduRelay(Disk.Target.Port()), PduRelay(Disk.Target.Port())};
  auto Session = std::make_unique<LibIscsiSession>();
  if (!Disk.Start()) {
    Out.Error = "no session with tgt (scripts/setup installs tgt)";
    return Out;
  }
  if (!Session->Connect(Disk.Target.Port())) {
    Out.Error = "no libiscsi session with tgt (scripts/setup installs libiscsi-dev)";
    return Out;
  }
  std::vector<UINT8> Buffer(kCommandBytes, 0xA5);
  Command Sides[2] = {
      [&](UINT32 Index) {
        return Disk.ReadWrite10(Opcode, Index * kBlocks, kBlocks, Buffer.data());
      },
      [&](UINT32 Index) {
        scsi_task *Task =
            Opcode == kRead10
                ? iscsi_read10_sync(Session->Context, 1, Index * kBlocks, kCommandBytes,
                                    TgtPassThru::kBlock, 0, 0, 0, 0, 0)
                : iscsi_write10_sync(Session->Context, 1, Index * kBlocks, Buffer.data(),
                                     kCommandBytes, TgtPassThru::kBlock, 0, 0, 0, 0, 0);
        bool Good = Task != nullptr && Task->status == SCSI_STATUS_GOOD;
        if (Task != nullptr) {
          scsi_free_scsi_task(Task);
        }
        return Good;
      }};
  std::vector<double> Times[2];
  for (UINT32 Pass = 0; Pass < kPasses; Pass++) {
    for (UINT32 Index = 0; Index < kCommands; Index++) {
      for (int Side = 0; Side < 2; Side++) {
        auto Begin = std::chrono::steady_clock::now();
        if (!Sides[Side](Index)) {
          Out.Error = Side == 0 ? "a command of ours failed" : "a command of libiscsi's failed";
          return Out;
        }
        Times[Side].push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin).count());
      }
    }
  }
  Session = std::make_unique<LibIscsiSession>();
  if (!Disk.Start(Relays[0].Port()) || !Session->Connect(Relays[1].Port())) {
    Out.Error = "no session through a counting relay";
    return Out;
  }
  for (int Side = 0; Side < 2; Side++) {
    Out.Seconds[Side] = Median(Times[Side]);
    Relays[Side].Reset();
    for (UINT32 Index = 0; Index < kCountedCommands; Index++) {
      if (!Sides[Side](Index)) {
        Out.Error = "a command through a counting relay failed";
        return Out;
      }
    }
    Out.PdusOut[Side] = static_cast<double>(Relays[Side].Out()) / kCountedCommands;
    Out.PdusIn[Side] = static_cast<double>(Relays[Side].In()) / kCountedCommands;
  }
  return Out;
}

// One side of the pair: its median command time for each command of the disk.
void Report(benchmark::State &State, UINT8 Opcode, int Side) {
  const Outcome &Out = Compare(Opcode);
  if (!Out.Error.empty()) {
    State.SkipWithError(Out.Error.c_str());
    return;
  }
  for (auto _ : State) {
    State.SetIterationTime(Out.Seconds[Side] * kCommands);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * kDiskBytes);
  State.counters["pdus_out"] = Out.PdusOut[Side];
  State.counters["pdus_in"] = Out.PdusIn[Side];
}

// Our read timed alone, as iscsi-perf is.
void OursAlone(benchmark::State &State) {
  TgtPassThru Disk;
  if (!Disk.Start()) {
    State.SkipWithError("no session with tgt (scripts/setup installs tgt)");
    return;
  }
  std::vector<UINT8> Buffer(kCommandBytes);
  for (auto _ : State) {
    auto Begin = std::chrono::steady_clock::now();
    for (UINT32 Index = 0; Index < kCommands; Index++) {
      if (!Disk.ReadWrite10(kRead10, Index * kBlocks, kBlocks, Buffer.data())) {
        State.SkipWithError("a command failed");
        return;
      }
    }
    State.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin).count());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * kDiskBytes);
}

// iscsi-perf's time for kCommands commands at its average rate over four seconds.
void PerfReference(benchmark::State &State) {
  TgtTarget Target;
  if (!Target.Ready()) {
    State.SkipWithError("tgtd did not start (scripts/setup installs tgt)");
    return;
  }
  std::string Command = "timeout -s INT 4 iscsi-perf -m 1 -b " + std::to_string(kBlocks) +
                        " iscsi://127.0.0.1:" + std::to_string(Target.Port()) + "/" +
                        TgtTarget::kTargetName + "/1 2>&1";
  for (auto _ : State) {
    FILE *Pipe = popen(Command.c_str(), "r");
    std::string Output;
    char Chunk[4096];
    for (size_t Count; Pipe != nullptr && (Count = fread(Chunk, 1, sizeof(Chunk), Pipe)) != 0;) {
      Output.append(Chunk, Count);
    }
    if (Pipe != nullptr) {
      (void)pclose(Pipe);
    }
    size_t At = Output.rfind("iops average ");
    double Iops = At == std::string::npos ? 0 : std::atof(Output.c_str() + At + 13);
    if (Iops <= 0) {
      State.SkipWithError("iscsi-perf gave no rate (scripts/setup installs libiscsi-bin)");
      return;
    }
    State.SetIterationTime(kCommands / Iops);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * kDiskBytes);
}

void BM_IScsiSequentialRead(benchmark::State &State) { Report(State, kRead10, 0); }
void BM_IScsiSequentialRead_Reference(benchmark::State &State) { Report(State, kRead10, 1); }
void BM_IScsiSequentialWrite(benchmark::State &State) { Report(State, kWrite10, 0); }
void BM_IScsiSequentialWrite_Reference(benchmark::State &State) { Report(State, kWrite10, 1); }
void BM_IScsiReadAgainstPerf(benchmark::State &State) { OursAlone(State); }
void BM_IScsiReadAgainstPerf_Reference(benchmark::State &State) { PerfReference(State); }

BENCHMARK(BM_IScsiSequentialRead)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_IScsiSequentialRead_Reference)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(BM_IScsiSequentialWrite)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_IScsiSequentialWrite_Reference)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
// iscsi-perf runs four seconds an iteration.
BENCHMARK(BM_IScsiReadAgainstPerf)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
BENCHMARK(BM_IScsiReadAgainstPerf_Reference)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
