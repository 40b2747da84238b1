// dh -d and devtree over a synthetic handle database of 500 to 8,000 handles: roots
// opened by a bus driver, each with children it made, each child opened by a device driver.
// The reference is a plain dh of the same database (one line per handle, no relations), so a
// ratio that stays flat as the database grows says the listings grow as a plain walk does;
// each benchmark also reports its time per handle.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Protocol/DevicePath.h"
#include "Protocol/DriverBinding.h"
#include "host/console/Consoles.h"
#include "shell/UefiShellDriver1CommandsLib/UefiShellDriver1CommandsLib.h"
#include "shell/core/FileObjects.h"
#include "shell/lib/HandleParsingLib.h"
#include "shell/lib/ShellLib.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/ShellHarness.h"

namespace {

using kest::shell::test::ShellHarness;

// Fills a handle database with a made-up device tree and times shell commands that list it.
// Database creates the handles and records who opened what, which is where the parent and child
// relations come from. ListingSetup puts the harness, a console and the shell libraries around it,
// and its Run calls a command directly with an argument list. Listing builds one setup per
// benchmark run, outside the timed loop, and repeats the command on it.
constexpr EFI_GUID kBusIo = {
    0x6E1D7B3F, 0x2C54, 0x4D8F, {0xAB, 0x62, 0x7F, 0x20, 0x3B, 0xA1, 0x58, 0xC4}};
constexpr EFI_GUID kDeviceIo = {
    0x6E1D7B40, 0x2C54, 0x4D8F, {0xAB, 0x62, 0x7F, 0x20, 0x3B, 0xA1, 0x58, 0xC4}};
constexpr size_t kChildrenPerRoot = 24;

#pragma pack(push, 1)
// Three device path nodes end to end: a vendor node of 20 bytes, a controller node of 8 and the
// end node of 4. The lengths written in NewDevice must match this layout, so it is packed.
struct PATH {
  UINT8 Type, SubType, Length[2];
  EFI_GUID Guid;
  UINT8 CtrlType, CtrlSubType, CtrlLength[2];
  UINT32 Number;
  UINT8 EndType, EndSubType, EndLength[2];
};
#pragma pack(pop)

class Database {
 public:
  explicit Database(size_t Handles) {
    EFI_HANDLE *All = nullptr;
    UINTN Existing = 0;
    (VOID) gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Existing, &All);
    gBS->FreePool(All);
    // Each handle keeps a pointer to its element of Paths_, so the vector must not reallocate.
    // Fewer than Handles devices are made, so this reservation is enough.
    Paths_.reserve(Handles);
    Install(&Bus_, &gEfiDriverBindingProtocolGuid, &Binding_);
    Install(&Device_, &gEfiDriverBindingProtocolGuid, &Binding_);
    // Counts the handles already there and the two drivers. With 498 asked for and 6 existing, 490
    // are made: 19 full groups of a root and 24 children, then a root with 14.
    for (size_t Count = Existing + 2; Count < Handles;) {
      EFI_HANDLE Root = NewDevice(&kBusIo);
      VOID *Io = nullptr;
      (VOID) gBS->OpenProtocol(Root, &kBusIo, &Io, Bus_, Root, EFI_OPEN_PROTOCOL_BY_DRIVER);
      Count++;
      for (size_t Child = 0; Child < kChildrenPerRoot && Count < Handles; Child++, Count++) {
        // The bus driver's open of the root, naming the child as controller, records the parent
        // and child relation; the second open records the device driver as managing the child.
        EFI_HANDLE Made = NewDevice(&kDeviceIo);
        (VOID) gBS->OpenProtocol(Root, &kBusIo, &Io, Bus_, Made,
                                 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
        (VOID) gBS->OpenProtocol(Made, &kDeviceIo, &Io, Device_, Made, EFI_OPEN_PROTOCOL_BY_DRIVER);
      }
    }
  }

 private:
  VOID Install(EFI_HANDLE *Handle, const EFI_GUID *Protocol, VOID *Interface) {
    (VOID) gBS->InstallProtocolInterface(Handle, Protocol, EFI_NATIVE_INTERFACE, Interface);
  }
  EFI_HANDLE NewDevice(const EFI_GUID *Io) {
    UINT32 Number = (UINT32)Paths_.size();
    // Number is the count of paths so far, so no two paths are equal. A child's path does not
    // extend its root's; only the opens tie them together.
    Paths_.push_back({1, 4, {20, 0}, kBusIo, 1, 5, {8, 0}, Number, 0x7F, 0xFF, {4, 0}});
    EFI_HANDLE Handle = nullptr;
    Install(&Handle, &gEfiDevicePathProtocolGuid, &Paths_.back());
    // Every device shares this one byte as its interface, which gives the protocol a non-null
    // address.
    Install(&Handle, Io, &Marker_);
    return Handle;
  }

  EFI_DRIVER_BINDING_PROTOCOL Binding_ = {};
  EFI_HANDLE Bus_ = nullptr;
  EFI_HANDLE Device_ = nullptr;
  std::vector<PATH> Paths_;
  UINT8 Marker_ = 0;
};

struct ListingSetup {
  // Two short of the count asked for, leaving room for handles made outside Database, such as the
  // console's below.
  explicit ListingSetup(size_t Handles) : Synthetic(Handles - 2) {
    (VOID) kest::console::InstallConsole(Harness.Host(), Console.Output(), Console.Input(),
                                         &ConsoleHandle);
    Parameters.StdIn = &FileInterfaceNulFile;
    // The listing's text is discarded, so no terminal output is timed.
    Parameters.StdOut = &FileInterfaceNulFile;
    Parameters.StdErr = &FileInterfaceNulFile;
    // The protocol is installed by address, so the Argv and Argc that Run sets later reach the
    // command without installing it again.
    EFI_HANDLE Image = Harness.Image();
    (VOID) Harness.Host().Handles.InstallProtocolInterface(&Image, &gEfiShellParametersProtocolGuid,
                                                           EFI_NATIVE_INTERFACE, &Parameters);
    ShellLibConstructor();
    (VOID) ShellDriver1CommandsLibConstructor(Harness.Image(), gST);
  }
  // Runs before the members are destroyed, so the libraries shut down while the harness and the
  // database still exist.
  ~ListingSetup() {
    ShellDriver1CommandsLibDestructor(Harness.Image(), gST);
    HandleParsingLibDestructor();
  }

  SHELL_STATUS Run(SHELL_STATUS(EFIAPI *Command)(EFI_HANDLE, EFI_SYSTEM_TABLE *),
                   std::vector<std::u16string> Words) {
    // Points into Words, the by-value copy, so the arguments are valid only until Run returns.
    std::vector<CHAR16 *> Argv;
    for (auto &Word : Words) {
      Argv.push_back(Word.data());
    }
    Parameters.Argv = Argv.data();
    Parameters.Argc = Argv.size();
    SHELL_STATUS Status = Command(nullptr, gST);
    Harness.EndCommandLine();
    return Status;
  }

  // Order matters: the console is built from the harness's host, and Database uses boot services
  // in its constructor, so both follow Harness.
  ShellHarness Harness;
  kest::console::ScriptedConsole Console{Harness.Host()};
  EFI_HANDLE ConsoleHandle = nullptr;
  Database Synthetic;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
};

void Listing(benchmark::State &State, SHELL_STATUS(EFIAPI *Command)(EFI_HANDLE, EFI_SYSTEM_TABLE *),
             std::vector<std::u16string> Words) {
  ListingSetup Setup((size_t)State.range(0));
  for (auto _ : State) {
    if (Setup.Run(Command, Words) != SHELL_SUCCESS) {
      State.SkipWithError("the listing failed");
      break;
    }
  }
  // The inverted rate is time divided by handles and rounds: 2 ms a round over 1,000 handles shows
  // as 2 µs.
  State.counters["per_handle"] =
      benchmark::Counter((double)State.range(0), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

void BM_DhDriverInfo(benchmark::State &State) { Listing(State, CmdDh, {u"dh", u"-d"}); }
void BM_DhDriverInfo_Reference(benchmark::State &State) { Listing(State, CmdDh, {u"dh"}); }
void BM_Devtree(benchmark::State &State) { Listing(State, CmdDevtree, {u"devtree"}); }
// The same plain dh again, registered under devtree's name so that each listing has its own
// reference.
void BM_Devtree_Reference(benchmark::State &State) { Listing(State, CmdDh, {u"dh"}); }

void HandleCounts(benchmark::internal::Benchmark *Benchmark) {
  for (int Handles : {500, 1000, 2000, 4000, 8000}) {
    Benchmark->Arg(Handles);
  }
  Benchmark->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_DhDriverInfo)->Apply(HandleCounts);
BENCHMARK(BM_DhDriverInfo_Reference)->Apply(HandleCounts);
BENCHMARK(BM_Devtree)->Apply(HandleCounts);
BENCHMARK(BM_Devtree_Reference)->Apply(HandleCounts);
BENCHMARK_MAIN();
