// `kest pei`: the PEI phase on the simulated machine, from a boot volume.
#include <cstdio>
#include <string>
#include <vector>

#include "host/dxe/ImageFile.h"
#include "host/io/HostFile.h"
#include "host/kest/Command.h"
#include "host/kest/Subcommands.h"
#include "host/pei/PeiStage.h"

namespace kest::program {

const char kPeiSynopsis[] = "kest pei [--core EarlyPhaseCore.so] [--hob-list FILE] [VOLUME]";

namespace {

constexpr char kPeiHelp[] =
    "\n"
    "Boots the PEI phase on the simulated machine from VOLUME, a firmware volume as kest-fvbuild\n"
    "writes it (default: the boot volume the build makes of the foundation and the test PEIMs,\n"
    "found beside this kest program), and prints to standard output the debug log, line by\n"
    "line as it is written, then the HOB list that reaches the DXE loader.\n"
    "\n"
    "Options:\n"
    "  --core FILE      the foundation's host build (default: EarlyPhaseCore.so of this build)\n"
    "  --hob-list FILE  also write the HOB list's bytes to FILE, for `kest --hob-list FILE IMAGE`\n"
    "  --help           print this text\n"
    "\n"
    "Exit status: 0 when the DXE loader was reached, 1 when the phase stopped before it, 125 when\n"
    "kest could not start it (one line on standard error says why).\n";

// Both files are checked before anything runs: the volume can be read, the core is the foundation.
void CheckFiles(const kest::pei::PeiOptions &Options) {
  std::vector<uint8_t> Bytes;
  std::string Error;
  if (!io::ReadHostFile(Options.Volume, &Bytes, &Error)) {
    throw Failure("cannot read the volume " + Error);
  }
  if (!io::ReadHostFile(Options.Core, &Bytes, &Error)) {
    throw Failure("cannot read the core " + Error);
  }
  dxe::ImageFile Image;
  if (!dxe::ReadImageFile(Bytes, &Image, &Error)) {
    throw Failure(Options.Core + ": " + Error);
  }
  if (Image.Kind != dxe::ImageKind::PeiCore) {
    throw Failure(Options.Core + " is " + (Image.Kind == dxe::ImageKind::Peim ? "a PEI module" : "a UEFI image") +
                  ", not the PEI foundation (" + dxe::ImageKindName(Image.Kind) + ")");
  }
}

}  // namespace

int RunPeiCommand(int Argc, char **Argv) {
  kest::pei::PeiOptions Options;
  bool VolumeGiven = false;
  for (int Index = 0; Index < Argc; Index++) {
    std::string Argument = Argv[Index];
    if (Argument == "--help" || Argument == "-h") {
      std::printf("Usage: %s\n%s", kPeiSynopsis, kPeiHelp);
      return 0;
    }
    if (Argument == "--core") {
      Options.Core = OptionValue(Argc, Argv, &Index, "FILE");
    } else if (Argument == "--hob-list") {
      Options.HobListFile = OptionValue(Argc, Argv, &Index, "FILE");
    } else if (Argument.rfind('-', 0) == 0) {
      throw Failure("pei: unknown option '" + Argument + "' (kest pei --help lists the options)");
    } else if (VolumeGiven) {
      throw Failure("pei: one VOLUME at a time: '" + Argument + "' follows " + Options.Volume);
    } else {
      Options.Volume = Argument;
      VolumeGiven = true;
    }
  }
  // kest lives in build/<preset>/host/kest, the foundation in images and the volume in host/pei.
  if (Options.Core.empty() || !VolumeGiven) {
    std::filesystem::path Self = ProgramDirectory();
    if (Options.Core.empty()) {
      Options.Core = (Self / "../../images/EarlyPhaseCore.so").lexically_normal().string();
    }
    if (!VolumeGiven) {
      Options.Volume = (Self / "../pei/PeiVolume.fv").lexically_normal().string();
    }
  }
  CheckFiles(Options);
  return kest::pei::RunPei(Options);
}

}  // namespace kest::program
