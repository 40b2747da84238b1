// kest: builds the UEFI system table of the host platform, loads one image and starts it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "host/console/Consoles.h"
#include "host/dxe/Platform.h"
#include "host/hii/HiiServices.h"
#include "host/pei/PeiStage.h"
#include "host/storage/PlatformStorage.h"
#include "host/text/TextServices.h"
#include "host/vm/Machine.h"

namespace {

constexpr int kPlatformFailure = 125;

constexpr const char kUsage[] =
    "Usage: kest [--variables FILE] [--virtual-clock] [--volume DIR]... [--disk FILE]... IMAGE\n"
    "\n"
    "Runs one UEFI image on the host platform: builds the system table (boot services, runtime\n"
    "services), loads IMAGE, the image's host-build shared object (build/host/images/NAME.so),\n"
    "starts it and ends when the image returns or resets the system. The image's debug log\n"
    "(port 0x402) is written to standard error at the end.\n"
    "\n"
    "       kest pei [--core EarlyPhaseCore.so] [VOLUME]\n"
    "\n"
    "Boots the PEI phase on the simulated machine from VOLUME (default: the boot volume the\n"
    "build makes of the foundation and the test PEIMs) and prints the debug log and the HOB\n"
    "list that reach the DXE loader.\n"
    "\n"
    "Options:\n"
    "  --variables FILE   keep non-volatile UEFI variables in FILE (default: for this run only)\n"
    "  --virtual-clock    run timers on a virtual clock that moves only while the image waits\n"
    "  --volume DIR       a file system over the host directory DIR, a drive of its own\n"
    "  --disk FILE        a drive over the disk image FILE, with its GPT or MBR partitions\n"
    "  --help             print this text\n"
    "\n"
    "Exit status: 0 when the image returns EFI_SUCCESS; the status code (EFI_NOT_FOUND gives 14)\n"
    "for an error status below 100; 100 for any other status. A reset ends kest the same way\n"
    "with its reset status when it is a shutdown, and with 101 (cold), 102 (warm) or 103\n"
    "(platform-specific) otherwise. 125: kest itself failed (arguments, loading).\n";

int StatusExitCode(EFI_STATUS Status) {
  if (Status == EFI_SUCCESS) {
    return 0;
  }
  UINTN Code = Status & ~MAX_BIT;
  return EFI_ERROR(Status) && Code < 100 ? static_cast<int>(Code) : 100;
}

void WriteDebugLog() {
  const std::string &Log = kest::vm::TheMachine().Debug.Output();
  std::fwrite(Log.data(), 1, Log.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char **argv) {
  kest::vm::MachineDescription Machine;
  Machine.TraceAccesses = false;
  kest::vm::ResetMachine(Machine);
  if (argc >= 2 && std::strcmp(argv[1], "pei") == 0) {
    return kest::pei::RunPeiCommand(argv[0], argc - 2, argv + 2);
  }
  kest::dxe::PlatformOptions Options;
  Options.ClockKind = kest::dxe::Clock::Kind::Real;
  const char *ImagePath = nullptr;
  std::vector<std::pair<bool, std::string>> Drives;  // volume or disk, in the order given
  for (int Index = 1; Index < argc; Index++) {
    std::string Argument = argv[Index];
    if (Argument == "--help" || Argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (Argument == "--variables" && Index + 1 < argc) {
      Options.VariableFile = argv[++Index];
    } else if (Argument == "--virtual-clock") {
      Options.ClockKind = kest::dxe::Clock::Kind::Virtual;
    } else if ((Argument == "--volume" || Argument == "--disk") && Index + 1 < argc) {
      Drives.emplace_back(Argument == "--volume", argv[++Index]);
    } else if (Argument.rfind("-", 0) != 0 && ImagePath == nullptr) {
      ImagePath = argv[Index];
    } else {
      std::fprintf(stderr, "kest: unexpected argument '%s'\n%s", argv[Index], kUsage);
      return kPlatformFailure;
    }
  }
  if (ImagePath == nullptr) {
    std::fputs(kUsage, stderr);
    return kPlatformFailure;
  }

  kest::dxe::Platform Platform(Options);
  std::string Error;
  if (!Platform.Open(&Error)) {
    std::fprintf(stderr, "kest: %s\n", Error.c_str());
    return kPlatformFailure;
  }
  // The platform's own protocols: device-path text and collation, then HII.
  kest::text::TextServices Text;
  kest::hii::HiiServices Hii(Platform);
  EFI_HANDLE TextHandle = nullptr;
  if (EFI_ERROR(Text.Install(Platform, &TextHandle)) || EFI_ERROR(kest::hii::InstallHii(Platform, Hii, nullptr))) {
    std::fputs("kest: cannot install the platform's text and HII services\n", stderr);
    return kPlatformFailure;
  }
  kest::storage::PlatformStorage Storage(Platform);
  for (const auto &[Volume, Path] : Drives) {
    if ((Volume ? Storage.AddVolume(Path, &Error) : Storage.AddDisk(Path, &Error)) == nullptr) {
      std::fprintf(stderr, "kest: %s\n", Error.c_str());
      return kPlatformFailure;
    }
  }
  // On a terminal the image has it as its console; with the output in a pipe or file it has
  // none and the output holds the debug log only.
  std::optional<kest::console::TerminalConsole> Console;
  if (isatty(STDOUT_FILENO) != 0) {
    Console.emplace(Platform);
    if (EFI_ERROR(kest::console::InstallConsole(Platform, Console->Output(), Console->Input(), nullptr))) {
      std::fputs("kest: cannot install the terminal console\n", stderr);
      return kPlatformFailure;
    }
  }
  Platform.Runtime.OnReset([](EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN, const VOID *) {
    WriteDebugLog();
    // Nothing returns from a reset: the run ends here, inside the image that asked for it.
    std::exit(Type == EfiResetShutdown ? StatusExitCode(Status) : 101 + static_cast<int>(Type));
  });

  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = Platform.Images.LoadFile(ImagePath, kest::dxe::ImageServices::Kind::Application, &Image,
                                               &Error);
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "kest: cannot load %s: %s\n", ImagePath, Error.c_str());
    return kPlatformFailure;
  }
  Status = Platform.Images.StartImage(Image, nullptr, nullptr);
  WriteDebugLog();
  if (Status != EFI_SUCCESS) {
    std::fprintf(stderr, "kest: %s returned 0x%llX\n", ImagePath, static_cast<unsigned long long>(Status));
  }
  return StatusExitCode(Status);
}
