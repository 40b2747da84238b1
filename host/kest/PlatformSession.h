// The host platform as kest brings it up for an image: its options, the system table with the
// platform's own services, drives and the terminal console. Every command that runs images
// (`kest IMAGE`, and those to come) starts from here.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/console/Consoles.h"
#include "host/devices/PlatformDevices.h"
#include "host/dxe/Platform.h"
#include "host/hii/FormBrowser.h"
#include "host/hii/HiiServices.h"
#include "host/net/PlatformNetwork.h"
#include "host/storage/PlatformStorage.h"
#include "host/text/TextServices.h"

namespace kest::program {

// The options every image-running command takes.
struct PlatformArguments {
  PlatformArguments();

  // Takes the platform option at Argv[*Index] with its value, moving *Index past it; FALSE when
  // the argument is none of them. A missing value is a Failure.
  bool Take(int Argc, char **Argv, int *Index);

  // Their lines for a command's help text.
  static const char kHelp[];

  dxe::PlatformOptions Options;
  std::vector<std::pair<bool, std::string>> Drives;  // volume (true) or disk, in the order given
  std::string HobListFile;           // the HOB list DXE gets, as `kest pei --hob-list` saved it
  std::vector<std::string> Nics;     // --net values, in the order given
  std::vector<std::string> Drivers;  // --driver images, started in this order
  std::string ClockStart;            // --time: what the clock shows at the start
  bool HostPci = false;              // --pci host: this machine's PCI functions, read-only
  std::string SmbiosFile;            // --smbios FILE: SMBIOS tables of a dmidecode dump
};

class PlatformSession {
 public:
  // Brings the platform up; a Failure says why it could not.
  explicit PlatformSession(const PlatformArguments &Arguments);
  ~PlatformSession();
  PlatformSession(const PlatformSession &) = delete;
  PlatformSession &operator=(const PlatformSession &) = delete;

  dxe::Platform &Platform() { return Platform_; }

  // Loads the image's shared object and starts it; a reset from inside it ends the process
  // with the exit status that the reset asks for.
  [[nodiscard]] EFI_STATUS RunImage(const std::string &Path, dxe::ImageServices::Kind Kind);
  // Before an image that is not run through RunImage: the configuration database of
  // ImagesFolder, the --driver images, with BuildDrivers every DXE driver of the build as a
  // boot starts them, then the network; a Failure says what could not start.
  void StartServices(const std::string &ImagesFolder, bool BuildDrivers = false);
  // With standard output in a pipe or file, the console reads the keys from standard input and
  // writes the screen's rows as plain lines (a terminal already has its console).
  void UsePipeConsole();

 private:
  // With NICs, starts the IPv4 stack of ImagesFolder on them (Started: its image, already
  // started); a Failure says why it could not.
  void StartNetwork(const std::string &ImagesFolder, EFI_HANDLE Started = nullptr);
  [[nodiscard]] EFI_STATUS StartConfigDatabase(const std::string &ImagesFolder);
  void CheckConfigDatabase(EFI_STATUS DriverStatus);

  dxe::Platform Platform_;
  text::TextServices Text_;
  hii::HiiServices Hii_;
  hii::FormBrowser Browser_;
  storage::PlatformStorage Storage_;
  net::PlatformNetwork Network_;
  devices::PlatformDevices Devices_;
  std::optional<console::TerminalConsole> Console_;
  std::optional<console::TerminalConsole> PipeConsole_;
  std::string HobListFile_;
  std::vector<EFI_HANDLE> Nics_;
  std::vector<std::string> Drivers_;
};

}  // namespace kest::program
