// The IPv4 driver's inner paths on the host platform. Reassembly of a 64 KiB datagram, time per
// fragment: in 8-byte fragments (8,189 of them) against 1,400-byte ones (47), so the ratio says
// whether the cost of a fragment grows with their number (the ordered list must not make it
// quadratic). Route lookup among 1,000 routes of every prefix length, each lookup a pair not
// cached yet, against a plain longest-prefix scan over a vector.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "host/dxe/Platform.h"
#include "network/ipv4/Ip4Reassembly.h"
#include "network/ipv4/Ip4Route.h"
#include "support/uefi/UefiGlobals.h"

namespace {

kest::dxe::Platform &Host() {
  static kest::dxe::Platform *Platform = [] {
    auto *Made = new kest::dxe::Platform();
    UefiImageInitialize(nullptr, Made->SystemTable());
    return Made;
  }();
  return *Platform;
}

constexpr uint32_t kDatagram = 65512;

NBUF *Fragment(uint32_t Start, uint32_t Length, bool More) {
  NBUF *Packet = NbufCreate(20 + Length);
  UINT8 *Bytes = NbufExtend(Packet, 20 + Length, FALSE);
  auto *Head = reinterpret_cast<IP4_HEAD *>(Bytes);
  *Head = {};
  Head->Ver = 4;
  Head->HeadLen = 5;
  Head->Id = 9;
  Head->Fragment = static_cast<UINT16>((More ? IP4_HEAD_MF_MASK : 0) | (Start / 8));
  Head->Protocol = 17;
  Head->Src = 0x0A000202;
  Head->Dst = 0x0A00020F;
  Packet->Ip.Ip4 = Head;
  NbufShrink(Packet, 20, TRUE);
  IP4_CLIP_INFO *Info = IP4_GET_CLIP_INFO(Packet);
  *Info = {};
  Info->Start = static_cast<INT32>(Start);
  Info->Length = static_cast<INT32>(Length);
  Info->End = static_cast<INT32>(Start + Length);
  return Packet;
}

// Time per fragment of reassembling one datagram cut into Size-byte fragments.
void Reassemble(benchmark::State &State, uint32_t Size) {
  Host();
  LIST_LINK Table[IP4_ASSEMLE_HASH_SIZE];
  Ip4InitAssembleTable(Table);
  std::vector<NBUF *> Parts;
  for (auto _ : State) {
    Parts.clear();
    for (uint32_t Start = 0; Start < kDatagram; Start += Size) {
      uint32_t Length = std::min(Size, kDatagram - Start);
      Parts.push_back(Fragment(Start, Length, Start + Length < kDatagram));
    }
    auto Begin = std::chrono::steady_clock::now();
    NBUF *Whole = nullptr;
    for (NBUF *Part : Parts) {
      Whole = Ip4Reassemble(Table, Part);
    }
    auto End = std::chrono::steady_clock::now();
    if (Whole == nullptr || Whole->TotalSize != kDatagram) {
      State.SkipWithError("the datagram was not reassembled");
      break;
    }
    NbufRelease(Whole);
    State.SetIterationTime(std::chrono::duration<double>(End - Begin).count() /
                           static_cast<double>(Parts.size()));
  }
}

void BM_ReassemblyPerFragment(benchmark::State &State) { Reassemble(State, 8); }
void BM_ReassemblyPerFragment_Reference(benchmark::State &State) { Reassemble(State, 1400); }
BENCHMARK(BM_ReassemblyPerFragment)->UseManualTime()->Iterations(200);
BENCHMARK(BM_ReassemblyPerFragment_Reference)->UseManualTime()->Iterations(200);

struct Route {
  IP4_ADDR Dest;
  IP4_ADDR Mask;
  IP4_ADDR Gateway;
};

std::vector<Route> ThousandRoutes() {
  std::mt19937 Random(7);
  std::vector<Route> Routes;
  for (int Index = 0; Index < 1000; Index++) {
    int Length = 8 + Index % 25;
    IP4_ADDR Mask = gIp4AllMasks[Length];
    Routes.push_back({static_cast<IP4_ADDR>(Random()) & Mask, Mask,
                      0x0A000001 + static_cast<IP4_ADDR>(Index % 200)});
  }
  Routes.push_back({0, 0, 0x0A000001});
  return Routes;
}

void BM_RouteLookup1000(benchmark::State &State) {
  Host();
  IP4_ROUTING_TABLE *Table = Ip4CreateRouteTable();
  for (const Route &R : ThousandRoutes()) {
    (void)Ip4AddRoute(Table, R.Dest, R.Mask, R.Gateway);
  }
  std::mt19937 Random(11);
  IP4_ADDR Source = 0x0A000002;
  for (auto _ : State) {
    // A new source each time: the pair is never in the cache.
    IP4_ROUTE_CACHE_RECORD *Entry =
        Ip4Route(Table, static_cast<IP4_ADDR>(Random()), Source++, 0xFFFFFF00, FALSE);
    benchmark::DoNotOptimize(Entry);
    Ip4FreeRouteCacheEntry(Entry);
  }
  Ip4FreeRouteTable(Table);
}

void BM_RouteLookup1000_Reference(benchmark::State &State) {
  std::vector<Route> Routes = ThousandRoutes();
  std::stable_sort(Routes.begin(), Routes.end(),
                   [](const Route &A, const Route &B) { return A.Mask > B.Mask; });
  std::mt19937 Random(11);
  for (auto _ : State) {
    IP4_ADDR Dest = static_cast<IP4_ADDR>(Random());
    const Route *Found = nullptr;
    for (const Route &R : Routes) {
      if (((R.Dest ^ Dest) & R.Mask) == 0) {
        Found = &R;
        break;
      }
    }
    benchmark::DoNotOptimize(Found);
  }
}
BENCHMARK(BM_RouteLookup1000);
BENCHMARK(BM_RouteLookup1000_Reference);

// The same 100 destinations again and again: every lookup after the first is a cache hit.
void BM_RouteLookup1000Cached(benchmark::State &State) {
  Host();
  IP4_ROUTING_TABLE *Table = Ip4CreateRouteTable();
  for (const Route &R : ThousandRoutes()) {
    (void)Ip4AddRoute(Table, R.Dest, R.Mask, R.Gateway);
  }
  std::mt19937 Random(11);
  std::vector<IP4_ADDR> Destinations(100);
  for (IP4_ADDR &Dest : Destinations) {
    Dest = static_cast<IP4_ADDR>(Random());
  }
  size_t Next = 0;
  for (auto _ : State) {
    IP4_ROUTE_CACHE_RECORD *Entry =
        Ip4Route(Table, Destinations[Next++ % 100], 0x0A000002, 0xFFFFFF00, FALSE);
    benchmark::DoNotOptimize(Entry);
    Ip4FreeRouteCacheEntry(Entry);
  }
  Ip4FreeRouteTable(Table);
}
void BM_RouteLookup1000Cached_Reference(benchmark::State &State) {
  BM_RouteLookup1000_Reference(State);
}
BENCHMARK(BM_RouteLookup1000Cached);
BENCHMARK(BM_RouteLookup1000Cached_Reference);

}  // namespace

BENCHMARK_MAIN();
