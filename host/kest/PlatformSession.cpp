// Bringing the host platform up for kest's image-running commands.
#include "host/kest/PlatformSession.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Protocol/Pcd.h"
#include "host/kest/ClockStart.h"
#include "host/kest/Command.h"
#include "host/kest/ConfigDatabaseStart.h"
#include "host/kest/DriverStart.h"
#include "host/kest/NetworkStart.h"
#include "host/vm/Machine.h"

namespace kest::program {

// Turns command-line options into a running UEFI platform for one image. Take gathers the options,
// and the PlatformSession constructor uses them to open the variable store, install the platform's
// services, set the clock and add drives, NICs, devices and a console. After that a caller either
// hands one image to RunImage, or calls StartServices and loads its image itself. Both ways start
// the configuration database first, then the --driver images, then the network, using what the
// constructor kept in HobListFile_, Drivers_ and Nics_. Setup errors are thrown as Failure, while
// a reset or starved input leaves through std::exit.
const char PlatformArguments::kHelp[] =
    "  --variables FILE   keep non-volatile UEFI variables in FILE (default: for this run only);\n"
    "                     one kest at a time uses a FILE\n"
    "  --virtual-clock    run timers on a virtual clock that moves only while the image waits\n"
    "  --time WHEN        start the real-time clock at WHEN, a local time YYYY-MM-DD HH:MM[:SS]\n"
    "  --volume DIR       a file system over the host directory DIR, a drive of its own\n"
    "  --disk FILE        a drive over the disk image FILE, with its GPT or MBR partitions\n"
    "  --net tap:NAME     a NIC on the host's TAP device NAME (made if missing: needs CAP_NET_ADMIN)\n"
    "  --net user         a NIC on a private link to a gateway at 10.0.2.2 that answers ARP and\n"
    "                     ping and leases 10.0.2.15 by DHCP; TCP of every NIC goes through the\n"
    "                     host's own sockets\n"
    "  --driver FILE      load and start the DXE driver image FILE first (repeatable)\n"
    "  --pci host         PCI functions: this machine's own from /sys/bus/pci, read-only\n"
    "                     (default: the simulated machine's)\n"
    "  --smbios FILE      SMBIOS tables of FILE, in `dmidecode --dump-bin` form (default: kest's\n"
    "                     own small set)\n"
    "  --hob-list FILE    hand DXE the HOB list that `kest pei --hob-list FILE` saved (default:\n"
    "                     one holding the build's PEI configuration database)\n";

namespace {
// A firmware that keeps asking for keys after the input ended would wait for ever: the run
// ends with one line instead.
void EndWhenInputStarves(console::TextInput &Input) {
  // std::exit does not unwind the stack, so a session held in a local variable is not destroyed
  // and its destructor cannot flush the debug log. That is why the log is flushed by hand here,
  // before the message.
  Input.OnStarved([] {
    vm::TheMachine().Debug.FlushStream();
    std::fprintf(stderr, "kest: the input ended while the firmware waited for a key\n");
    std::exit(125);
  });
}
}  // namespace

PlatformArguments::PlatformArguments() { Options.ClockKind = dxe::Clock::Kind::Real; }

// FALSE leaves both *Index and the options as they were, so a caller can test its own options
// before or after this call. When --variables, --time, --hob-list or --smbios is repeated the last
// value wins; drives, NICs and drivers add up instead.
bool PlatformArguments::Take(int Argc, char **Argv, int *Index) {
  std::string Argument = Argv[*Index];
  if (Argument == "--variables") {
    Options.VariableFile = OptionValue(Argc, Argv, Index, "FILE");
  } else if (Argument == "--virtual-clock") {
    Options.ClockKind = dxe::Clock::Kind::Virtual;
  } else if (Argument == "--time") {
    ClockStart = OptionValue(Argc, Argv, Index, "WHEN");
  } else if (Argument == "--volume") {
    // Volumes and disks share one list so that their order relative to each other survives:
    // `--disk a --volume b --disk c` gives (false, a), (true, b), (false, c), and the constructor
    // adds them in that order.
    Drives.emplace_back(true, OptionValue(Argc, Argv, Index, "DIR"));
  } else if (Argument == "--disk") {
    Drives.emplace_back(false, OptionValue(Argc, Argv, Index, "FILE"));
  } else if (Argument == "--hob-list") {
    HobListFile = OptionValue(Argc, Argv, Index, "FILE");
  } else if (Argument == "--driver") {
    Drivers.push_back(OptionValue(Argc, Argv, Index, "FILE"));
  } else if (Argument == "--pci") {
    std::string Value = OptionValue(Argc, Argv, Index, "source (host)");
    if (Value != "host") {
      throw Failure("--pci takes 'host', not '" + Value + "'");
    }
    HostPci = true;
  } else if (Argument == "--smbios") {
    SmbiosFile = OptionValue(Argc, Argv, Index, "FILE");
  } else if (Argument == "--net") {
    Nics.push_back(OptionValue(Argc, Argv, Index, "tap:NAME|user"));
  } else {
    return false;
  }
  return true;
}

// Platform_ is declared first in the class, so it is built before the members that take a
// reference to it and destroyed after them. Moving its declaration down would hand them an object
// not yet constructed.
PlatformSession::PlatformSession(const PlatformArguments &Arguments)
    : Platform_(Arguments.Options),
      Hii_(Platform_),
      Browser_(Platform_),
      Storage_(Platform_),
      Network_(Platform_),
      Devices_(Platform_),
      HobListFile_(Arguments.HobListFile) {
  std::string Error;
  if (!Platform_.Open(&Error)) {
    throw Failure("variable store " + Error);
  }
  // The platform's own protocols: device-path text and collation, then HII and the form
  // browser (which draws through the display engine a driver brings).
  EFI_HANDLE TextHandle = nullptr;
  if (EFI_ERROR(Text_.Install(Platform_, &TextHandle)) ||
      EFI_ERROR(hii::InstallHii(Platform_, Hii_, nullptr)) || EFI_ERROR(Browser_.Install())) {
    throw Failure("cannot install the platform's text, HII and form browser services");
  }
  if (!Arguments.ClockStart.empty()) {
    EFI_TIME Start;
    if (!ParseClockStart(Arguments.ClockStart, &Start, &Error) ||
        EFI_ERROR(Platform_.Runtime.Time().SetTime(&Start))) {
      throw Failure(Error);
    }
  }
  // The first drive that cannot be added ends the bring-up; those after it are not tried.
  for (const auto &[Volume, Path] : Arguments.Drives) {
    if ((Volume ? Storage_.AddVolume(Path, &Error) : Storage_.AddDisk(Path, &Error)) == nullptr) {
      throw Failure(Error);
    }
  }
  for (const std::string &Nic : Arguments.Nics) {
    EFI_HANDLE Handle = Network_.AddNic(Nic, &Error);
    if (Handle == nullptr) {
      throw Failure(Error);
    }
    // The handles stay in --net order for StartNetwork and the iSCSI connection, which run long
    // after this constructor.
    Nics_.push_back(Handle);
  }
  // The devices learn only whether there is a drive at all, but the exact number of NICs: two
  // --disk options and one --net give true and 1.
  if (!Devices_.Install(Arguments.HostPci, !Arguments.Drives.empty(),
                        static_cast<unsigned>(Arguments.Nics.size()), Arguments.SmbiosFile,
                        &Error)) {
    throw Failure(Error);
  }
  // On a terminal the image has it as its console; with the output in a pipe or file it has
  // none and the output holds the debug log only.
  if (isatty(STDOUT_FILENO) != 0) {
    // Asked before the console object exists, so an unusable terminal ends the run with its reason
    // and no console is set up on it.
    if (std::optional<std::string> Why = console::TerminalConsole::Unusable(STDOUT_FILENO)) {
      throw Failure(*Why);
    }
    Console_.emplace(Platform_);
    // The starvation callback is in place before the console is installed, so nothing can read
    // keys through the protocol without it.
    EndWhenInputStarves(Console_->Input());
    if (EFI_ERROR(
            console::InstallConsole(Platform_, Console_->Output(), Console_->Input(), nullptr))) {
      throw Failure("cannot install the terminal console");
    }
  }
  // A shutdown exits with the code of the status passed to the reset. The other types add their
  // enum value to 101: cold (0) gives 101, warm (1) gives 102 and platform-specific (3) gives 104.
  Platform_.Runtime.OnReset([](EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN, const VOID *) {
    vm::TheMachine().Debug.FlushStream();
    // Nothing returns from a reset: the run ends here, inside the image that asked for it.
    std::exit(Type == EfiResetShutdown ? StatusExitCode(Status) : 101 + static_cast<int>(Type));
  });
  // Only remembered here: the drivers may read configuration tokens, so they have to wait until
  // RunImage or StartServices has started the database.
  Drivers_ = Arguments.Drivers;
}

PlatformSession::~PlatformSession() { vm::TheMachine().Debug.FlushStream(); }

EFI_STATUS PlatformSession::RunImage(const std::string &Path, dxe::ImageServices::Kind Kind) {
  // Run itself, the configuration database gets the same volume and HOB list and its status is
  // the run's.
  std::filesystem::path File = Path;
  // Made absolute first because a bare name such as App.so has an empty parent path; this way the
  // folder is the current directory.
  std::string Folder = std::filesystem::absolute(File).parent_path().string();
  EFI_STATUS DriverStatus = StartConfigDatabase(Folder);
  // The driver has already run in the call above, so loading it again as the image would start it
  // twice.
  if (File.filename() == "ConfigDatabaseDriver.so") {
    vm::TheMachine().Debug.FlushStream();
    return DriverStatus;
  }
  // Past this check the status is either no error or EFI_NOT_FOUND, the one error that lets the
  // run go on.
  CheckConfigDatabase(DriverStatus);
  if (DriverStatus == EFI_NOT_FOUND) {
    // Without the driver beside it an image that reads a configuration token would stop at a
    // failed assertion: kest says what is missing and ends instead.
    Platform_.Handles.OnProtocolMissing(
        [Folder, Name = File.filename().string()](const EFI_GUID &Protocol) {
          // Asking for a protocol that is absent is ordinary for an image, so only the PCD
          // protocol ends the run. The names are captured by value because the handle database
          // keeps this callback after the locals here are gone.
          if (std::memcmp(&Protocol, &gPcdServiceProtocolGuid, sizeof(EFI_GUID)) == 0) {
            vm::TheMachine().Debug.FlushStream();
            std::fprintf(stderr,
                         "kest: %s reads the configuration database, but there is no "
                         "ConfigDatabaseDriver.so beside it in %s\n",
                         Name.c_str(), Folder.c_str());
            std::exit(125);
          }
        });
  }
  (void)StartDrivers(Platform_, Drivers_);
  StartNetwork(Folder);
  EFI_HANDLE Image = nullptr;
  std::string Error;
  if (EFI_ERROR(Platform_.Images.LoadFile(Path, Kind, &Image, &Error))) {
    throw Failure("cannot load " + Path + ": " + Error);
  }
  // A failed load throws, but an error status from the image itself is its result and goes back to
  // the caller.
  EFI_STATUS Status = Platform_.Images.StartImage(Image, nullptr, nullptr);
  vm::TheMachine().Debug.FlushStream();
  return Status;
}

void PlatformSession::StartServices(const std::string &ImagesFolder, bool BuildDrivers) {
  CheckConfigDatabase(StartConfigDatabase(ImagesFolder));
  (void)StartDrivers(Platform_, Drivers_);
  // Both stay null without BuildDrivers, or when the build has no such driver; a null Ipv4 tells
  // StartNetwork that no stack image is running yet.
  EFI_HANDLE Ipv4 = nullptr;
  EFI_HANDLE IScsi = nullptr;
  if (BuildDrivers) {
    std::vector<std::string> Files = BuildDriverFiles(ImagesFolder);
    std::vector<EFI_HANDLE> Images = StartDrivers(Platform_, Files, false);
    for (size_t Index = 0; Index < Files.size(); Index++) {
      std::filesystem::path Name = std::filesystem::path(Files[Index]).filename();
      if (Name == "Ipv4StackDriver.so") {
        // StartDrivers returns its handles in step with Files, so the same index names the file
        // and its image. Passing this handle on keeps the IPv4 stack from being started a second
        // time.
        Ipv4 = Images[Index];
      } else if (Name == "IscsiInitiatorDriver.so") {
        IScsi = Images[Index];
      }
    }
  }
  StartNetwork(ImagesFolder, Ipv4);
  ConnectIScsiInitiator(Platform_, Nics_, IScsi);
}

void PlatformSession::UsePipeConsole() {
  // The constructor makes its console on the opposite outcome of this same test, so at most one of
  // Console_ and PipeConsole_ is filled. Standard input plays no part in the choice.
  if (isatty(STDOUT_FILENO) != 0) {
    return;
  }
  PipeConsole_.emplace(Platform_, STDIN_FILENO, STDOUT_FILENO, true);
  EndWhenInputStarves(PipeConsole_->Input());
  if (EFI_ERROR(console::InstallConsole(Platform_, PipeConsole_->Output(), PipeConsole_->Input(),
                                        nullptr))) {
    throw Failure("cannot install the console");
  }
}

// The configuration database runs before any driver or image that may read tokens, as in a
// boot; its entry's status (EFI_NOT_FOUND: the folder has no such driver).
EFI_STATUS PlatformSession::StartConfigDatabase(const std::string &ImagesFolder) {
  EFI_STATUS DriverStatus = EFI_NOT_FOUND;
  std::string Error;
  // The program:: prefix is needed: inside the class the bare name finds this member function, not
  // the free one. False means the start could not be carried out and throws; the driver's own
  // status comes back separately.
  if (!program::StartConfigDatabase(Platform_, ImagesFolder, HobListFile_, &DriverStatus, &Error)) {
    throw Failure(Error);
  }
  return DriverStatus;
}

void PlatformSession::CheckConfigDatabase(EFI_STATUS DriverStatus) {
  // EFI_NOT_FOUND is itself an error code, so it has to be let through by name.
  if (DriverStatus != EFI_NOT_FOUND && EFI_ERROR(DriverStatus)) {
    // Sixteen hex digits and the terminator fit: EFI_DEVICE_ERROR prints as 8000000000000007 on a
    // 64-bit build.
    char Text[20];
    std::snprintf(Text, sizeof(Text), "%llX", (unsigned long long)DriverStatus);
    throw Failure("ConfigDatabaseDriver.so did not start: status 0x" + std::string(Text));
  }
}

void PlatformSession::StartNetwork(const std::string &ImagesFolder, EFI_HANDLE Started) {
  // The NICs have IPv4 before the image looks for it.
  std::string Error;
  if (!StartNetworkStack(Platform_, ImagesFolder, Nics_, &Error, Started)) {
    throw Failure(Error);
  }
}

}  // namespace kest::program
