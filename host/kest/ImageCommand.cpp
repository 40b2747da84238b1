// `kest [options] IMAGE`: one image's host build started as LoadImage/StartImage would.
#include <cstdio>
#include <string>
#include <vector>

#include "host/dxe/ImageFile.h"
#include "host/io/HostFile.h"
#include "host/kest/Command.h"
#include "host/kest/PlatformSession.h"
#include "host/kest/Subcommands.h"
#include "host/vm/Machine.h"

namespace kest::program {
namespace {

// Built at each call, since the middle comes from the subcommand table and the option list from
// PlatformArguments; a new subcommand shows up here by its table row alone.
std::string Usage() {
  return "Usage: kest [--variables FILE] [--virtual-clock] [--time WHEN] [--volume DIR]... "
         "[--disk FILE]... [--net tap:NAME|user]... [--driver FILE]... [--pci host] "
         "[--smbios FILE] [--hob-list FILE] IMAGE\n" +
         SubcommandSynopses() +
         "\n"
         "Runs one UEFI image on the host platform: builds the system table (boot services, runtime\n"
         "services), loads IMAGE, the image's host-build shared object (build/host/images/NAME.so),\n"
         "starts it and ends when the image returns or resets the system. The image's debug log\n"
         "(port 0x402) goes to standard error line by line as it is written. `kest COMMAND --help`\n"
         "describes each command.\n"
         "\n"
         "Options:\n" +
         PlatformArguments::kHelp +
         "  --help             print this text\n"
         "\n"
         "Exit status: 0 when the image returns EFI_SUCCESS; the status code (EFI_NOT_FOUND gives 14)\n"
         "for an error status below 100; 100 for any other status. A reset ends kest the same way\n"
         "with its reset status when it is a shutdown, and with 101 (cold), 102 (warm) or 103\n"
         "(platform-specific) otherwise. 125: kest itself failed (arguments, files, loading), with\n"
         "one line on standard error saying why.\n";
}

// The image's kind from its marker, read before anything of the file runs.
dxe::ImageKind CheckImage(const std::string &Path) {
  // The file is only read as bytes here, not loaded as a shared object, so a wrong file is refused
  // without any of its code being run.
  std::vector<uint8_t> Bytes;
  std::string Error;
  if (!io::ReadHostFile(Path, &Bytes, &Error)) {
    throw Failure("cannot read " + Error);
  }
  dxe::ImageFile Image;
  if (!dxe::ReadImageFile(Bytes, &Image, &Error)) {
    throw Failure(Path + ": " + Error);
  }
  // The two PEI kinds get messages of their own that point to `kest pei`, the command that can run
  // them.
  if (Image.Kind == dxe::ImageKind::PeiCore) {
    throw Failure(Path +
                  " is the PEI foundation, not a UEFI image: boot it with `kest pei --core " +
                  Path + "`");
  }
  if (Image.Kind == dxe::ImageKind::Peim) {
    throw Failure(
        Path +
        " is a PEI module, not a UEFI image: `kest pei` runs PEI modules from a boot volume");
  }
  return Image.Kind;
}

}  // namespace

// Arguments are taken from left to right, and options may stand before or after IMAGE. --help ends
// the command as soon as it is reached, so a bad argument before it is still reported as a
// Failure.
int RunImageCommand(int Argc, char **Argv) {
  PlatformArguments Arguments;
  const char *ImagePath = nullptr;
  for (int Index = 0; Index < Argc; Index++) {
    std::string Argument = Argv[Index];
    if (Argument == "--help" || Argument == "-h") {
      std::fputs(Usage().c_str(), stdout);
      return 0;
    }
    // The platform options get the first try at each argument. Index goes by pointer so that an
    // option with a value can move the loop past it.
    if (Arguments.Take(Argc, Argv, &Index)) {
      continue;
    }
    // Only the first character is tested, so an image file whose name starts with a dash has to be
    // given with a folder, as in ./-name.so.
    if (Argument.rfind('-', 0) == 0) {
      throw Failure("unknown option '" + Argument + "' (kest --help lists the options)");
    }
    if (ImagePath != nullptr) {
      throw Failure("one IMAGE at a time: '" + Argument + "' follows " + ImagePath);
    }
    // Points into Argv, not at Argument: that string ends with this round of the loop, and the
    // path is needed after it.
    ImagePath = Argv[Index];
  }
  if (ImagePath == nullptr) {
    throw Failure("no IMAGE to run (kest --help says how)");
  }
  // Checked before the session exists, so a missing or unsuitable file costs no platform start.
  dxe::ImageKind Kind = CheckImage(ImagePath);

  // Set before the session is built, so that debug output written during its construction is
  // streamed too.
  vm::TheMachine().Debug.StreamTo(stderr);
  PlatformSession Session(Arguments);
  // CheckImage has already refused both PEI kinds, so whatever is not a driver is started as an
  // application.
  EFI_STATUS Status = Session.RunImage(ImagePath, Kind == dxe::ImageKind::Driver
                                                      ? dxe::ImageServices::Kind::Driver
                                                      : dxe::ImageServices::Kind::Application);
  // Compared with EFI_SUCCESS rather than tested with EFI_ERROR, so a warning is printed as well.
  // The line shows the full status, which the exit status cannot carry: each status without a code
  // of its own ends as 100.
  if (Status != EFI_SUCCESS) {
    std::fprintf(stderr, "kest: %s returned 0x%llX\n", ImagePath,
                 static_cast<unsigned long long>(Status));
  }
  return StatusExitCode(Status);
}

}  // namespace kest::program
