// Replies per second to `ping -f -c 10000` from Linux: the driver over a TAP device in a
// network namespace of this program's own, against Linux answering the same pings from a
// second namespace over a veth pair. Needs root (namespaces, TAP, flood ping). The driver's
// side is polled the way a consumer polls it: MNP Poll in a loop, the clock kept with the real
// one. Time is per reply.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/network/ipv4/Ip4Machine.h"

namespace {

constexpr int kCount = 10000;

bool OwnNamespace() {
  static bool Made = unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up") == 0;
  return Made;
}

void BM_PingFloodReplies(benchmark::State &State) {
  if (!OwnNamespace()) {
    State.SkipWithError("no network namespace (root is needed)");
    return;
  }
  kest::test::Ip4Machine Machine;
  EFI_HANDLE Nic = Machine.AddNic("tap:kipb");
  if (std::system("ip link set kipb up && ip addr add 10.0.2.2/24 dev kipb") != 0) {
    State.SkipWithError("cannot set the TAP device up");
    return;
  }
  Machine.SetStatic(Nic, "10.0.2.15", "255.255.255.0");
  kest::test::Ip4Consumer Poller(Machine, Nic);
  EFI_IP4_CONFIG_DATA Config = kest::test::Ip4Consumer::DefaultConfig(1);
  (void)Poller.Configure(&Config);
  auto Start = std::chrono::steady_clock::now();
  for (auto _ : State) {
    std::atomic<int> Result{-1};
    auto Begin = std::chrono::steady_clock::now();
    std::thread Ping([&] {
      Result = std::system(
          ("ping -f -q -c " + std::to_string(kCount) + " 10.0.2.15 >/dev/null").c_str());
    });
    while (Result.load() == -1) {
      (void)Poller.Ip4->Poll(Poller.Ip4);
      uint64_t Real = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                std::chrono::steady_clock::now() - Start)
                                                .count() /
                                            100);
      if (Real > Machine.Host.Time.Now()) {
        Machine.Host.Events.Advance(Real - Machine.Host.Time.Now());
      }
    }
    Ping.join();
    auto End = std::chrono::steady_clock::now();
    if (Result.load() != 0) {
      State.SkipWithError("ping lost replies");
      break;
    }
    State.SetIterationTime(std::chrono::duration<double>(End - Begin).count() / kCount);
  }
}

void BM_PingFloodReplies_Reference(benchmark::State &State) {
  if (!OwnNamespace()) {
    State.SkipWithError("no network namespace (root is needed)");
    return;
  }
  std::string Peer = "kest-ping-" + std::to_string(getpid());
  std::string Setup = "ip netns add " + Peer +
                      " && ip link add kvpa type veth peer name kvpb && "
                      "ip link set kvpb netns " +
                      Peer +
                      " && ip addr add 10.0.3.1/24 dev kvpa && "
                      "ip link set kvpa up && ip -n " +
                      Peer + " addr add 10.0.3.2/24 dev kvpb && ip -n " + Peer +
                      " link set kvpb up && ip -n " + Peer + " link set lo up";
  if (std::system(Setup.c_str()) != 0) {
    State.SkipWithError("cannot make the second namespace");
    return;
  }
  for (auto _ : State) {
    auto Begin = std::chrono::steady_clock::now();
    int Result =
        std::system(("ping -f -q -c " + std::to_string(kCount) + " 10.0.3.2 >/dev/null").c_str());
    auto End = std::chrono::steady_clock::now();
    if (Result != 0) {
      State.SkipWithError("ping lost replies");
      break;
    }
    State.SetIterationTime(std::chrono::duration<double>(End - Begin).count() / kCount);
  }
  (void)std::system(("ip netns del " + Peer).c_str());
}

BENCHMARK(BM_PingFloodReplies)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PingFloodReplies_Reference)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
