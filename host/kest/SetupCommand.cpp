// `kest setup`: SetupBrowserApp, the setup pages, with every DXE driver of the build started as
// a boot starts them, on the terminal or over a pipe.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/dxe/ImageFile.h"
#include "host/kest/Command.h"
#include "host/kest/PlatformSession.h"
#include "host/kest/Subcommands.h"
#include "host/vm/Machine.h"

namespace kest::program {

// Runs the setup application from option parsing to exit code. The image's headers are checked
// before a PlatformSession is built; then come the pipe console, the configuration database,
// drivers and network, and last the application itself. Problems on the way are thrown as Failure,
// and a status the application returns becomes the exit code.
const char kSetupSynopsis[] =
    "kest setup [--variables FILE] [--virtual-clock] [--time WHEN] [--volume DIR]... "
    "[--disk FILE]... [--net tap:NAME|user]... [--driver FILE]... [--pci host] [--smbios FILE] "
    "[--hob-list FILE]";

namespace {

std::string Usage() {
  return std::string("Usage: ") + kSetupSynopsis +
         "\n"
         "\n"
         "Starts the setup application (the SetupBrowserApp image of this build) after every DXE\n"
         "driver of the build: the front page, the boot manager, device manager and boot\n"
         "maintenance pages. Changes it commits go to the UEFI variables, which --variables keeps\n"
         "in FILE (without it they last for this run only).\n"
         "\n"
         "On a terminal the pages have the whole screen. When standard input is no terminal its\n"
         "bytes are the keys (UTF-8; a line end is Enter, ESC [ B is Down) and its end ends the\n"
         "run; when standard output is no terminal the screen's rows come out as plain UTF-8\n"
         "lines. The debug log goes to standard error.\n"
         "\n"
         "Options:\n" +
         std::string(PlatformArguments::kHelp) +
         "  --help             print this text\n"
         "\n"
         "Exit status: 0 when the application returns (Continue); after a reset the platform's\n"
         "(101 for a cold reset); 125 when kest could not start it, with one line saying why.\n";
}

}  // namespace

int RunSetupCommand(int Argc, char **Argv) {
  PlatformArguments Arguments;
  // Arguments are handled strictly left to right: --help returns before any platform exists, but
  // an unknown argument in front of it throws first.
  for (int Index = 0; Index < Argc; Index++) {
    std::string Argument = Argv[Index];
    if (Argument == "--help" || Argument == "-h") {
      std::fputs(Usage().c_str(), stdout);
      return 0;
    }
    if (!Arguments.Take(Argc, Argv, &Index)) {
      throw Failure("setup: unknown argument '" + Argument +
                    "' (kest setup --help lists the options)");
    }
  }
  // Two levels up from the program's directory: /b/host/kest leads to /b/images.
  std::filesystem::path Images = ProgramDirectory().parent_path().parent_path() / "images";
  std::filesystem::path Setup = Images / "SetupBrowserApp.so";
  std::string Error;
  dxe::ImageFile Image;
  // Checked early so that a missing build is reported before the session takes the terminal or
  // starts drivers.
  if (!dxe::ReadImageFileHeaders(Setup, &Image, &Error)) {
    throw Failure("setup: cannot use the SetupBrowserApp image: " + Error +
                  " (build it: cmake --build --preset host)");
  }
  // Set before the session so that log output of the bring-up goes to standard error too, leaving
  // standard output to the screen.
  vm::TheMachine().Debug.StreamTo(stderr);
  PlatformSession Session(Arguments);
  dxe::Platform &Platform = Session.Platform();
  // The console has to exist before the drivers and the application start.
  Session.UsePipeConsole();
  Session.StartServices(Images.string(), true);
  // With the hang-up ignored, a closed terminal shows as the end of input, and the session's
  // starvation callback ends the run with 125.
  std::signal(SIGHUP, SIG_IGN);

  EFI_HANDLE Handle = nullptr;
  // RunImage would start the configuration database and the --driver images again, so the image is
  // loaded directly.
  if (EFI_ERROR(Platform.Images.LoadFile(Setup, dxe::ImageServices::Kind::Application, &Handle,
                                         &Error))) {
    throw Failure("cannot load " + Setup.string() + ": " + Error);
  }
  // Comes back only when the application returns or exits; a reset ends the process inside this
  // call.
  EFI_STATUS Status = Platform.Images.StartImage(Handle, nullptr, nullptr);
  vm::TheMachine().Debug.FlushStream();
  return StatusExitCode(Status);
}

}  // namespace kest::program
