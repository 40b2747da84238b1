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

// Shown in two places: at the top of `kest pei --help` and, through the subcommand table, in the
// main help. MACHINE OPTIONS stands for the options that kPeiHelp names in its list.
const char kPeiSynopsis[] =
    "kest pei [--machine pc|q35] [MACHINE OPTIONS] [--core EarlyPhaseCore.so] [--hob-list FILE] [VOLUME]";

namespace {

// Printed through a %s right after the synopsis line, so a percent sign in this text needs no
// doubling. The options here have to be kept in step with the chain of tests in RunPeiCommand.
constexpr char kPeiHelp[] =
    "\n"
    "Boots the PEI phase on the simulated machine from VOLUME, a firmware volume as kest-fvbuild\n"
    "writes it (default: the boot volume the build makes of the foundation and the test PEIMs,\n"
    "found beside this kest program), and prints to standard output the debug log, line by\n"
    "line as it is written, then the HOB list that reaches the DXE loader.\n"
    "\n"
    "Options (MACHINE OPTIONS are --memory, --maxmem, --slots, --cpus, --fw-cfg, --sev,\n"
    "--wake-from-s3 and --load):\n"
    "  --machine pc|q35 boot the machine the hypervisor presents with this chipset (i440FX or\n"
    "                   Q35), its fw_cfg files, CMOS and CPU hot-plug block, on the volume of the\n"
    "                   foundation and the deliverable PEI modules (PlatformVolume.fv); the PEI\n"
    "                   tokens are printed after the HOB list. Any of the next options implies pc\n"
    "  --memory SIZE    RAM, in MiB or with a K, M, G or T suffix (default 128M)\n"
    "  --maxmem SIZE    the most RAM with hot-plugged memory (default: no hot-plug area)\n"
    "  --slots N        memory slots of the hot-plug area (default 1 with --maxmem)\n"
    "  --cpus N[,maxcpus=M]  processors at boot and at most (default 1)\n"
    "  --fw-cfg NAME=FILE    an fw_cfg file NAME with FILE's bytes (replaces a generated one)\n"
    "  --sev on|es      an SEV guest, with SEV-ES for es: encrypted identity page tables of the\n"
    "                   low 4 GB at 0x800000 and the encryption mask left by the earlier stage\n"
    "  --wake-from-s3   the machine wakes from S3 (CMOS byte 0xF is 0xFE): the DXE loader\n"
    "                   resumes through the S3 resume PPI, and the run ends at the OS waking\n"
    "                   vector or where the resume stops. A boot script executor the previous\n"
    "                   boot left in RAM runs as kest's stand-in: an empty script\n"
    "  --load ADDRESS=FILE  RAM at ADDRESS (hexadecimal) holds FILE's bytes when the machine\n"
    "                   starts: what a previous boot left there (lock boxes at 0x806000, ...)\n"
    "  --core FILE      the foundation's host build (default: EarlyPhaseCore.so of this build)\n"
    "  --hob-list FILE  also write the HOB list's bytes to FILE, for `kest --hob-list FILE IMAGE`\n"
    "  --help           print this text\n"
    "\n"
    "Exit status: 0 when the DXE loader was reached, 1 when the phase stopped before it, 125 when\n"
    "kest could not start it or the firmware touched RAM this process cannot back (one line on\n"
    "standard error says why).\n";

// Both files are checked before anything runs: the volume can be read, the core is the foundation.
void CheckFiles(const kest::pei::PeiOptions &Options) {
  // The volume is only shown to be readable; its contents are not examined here, and the buffer is
  // used again for the core.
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
  // The wording knows two cases, so every kind other than a PEI module is called a UEFI image; the
  // exact kind follows in parentheses.
  if (Image.Kind != dxe::ImageKind::PeiCore) {
    throw Failure(Options.Core + " is " +
                  (Image.Kind == dxe::ImageKind::Peim ? "a PEI module" : "a UEFI image") +
                  ", not the PEI foundation (" + dxe::ImageKindName(Image.Kind) + ")");
  }
}

// A size as the hypervisor takes it: a number of MiB, or with a K, M, G or T suffix.
uint64_t ParseSize(const std::string &Option, const std::string &Text) {
  // Splits the text at its first character that is not a digit. "2G" gives one digit and the
  // suffix "G", so the shift is 30 and the result 2 << 30 = 2147483648 bytes; a plain "128" is
  // taken as MiB and gives 128 << 20.
  size_t Digits = 0;
  while (Digits < Text.size() && Text[Digits] >= '0' && Text[Digits] <= '9') {
    Digits++;
  }
  std::string Suffix = Text.substr(Digits);
  unsigned Shift = 20;
  if (Suffix == "K" || Suffix == "k") {
    Shift = 10;
  } else if (Suffix == "M" || Suffix == "m" || Suffix.empty()) {
    Shift = 20;
  } else if (Suffix == "G" || Suffix == "g") {
    Shift = 30;
  } else if (Suffix == "T" || Suffix == "t") {
    Shift = 40;
  } else {
    // An unknown suffix, such as the "GB" of "1GB", is turned into the no-digits case, so that one
    // message below covers both.
    Digits = 0;
  }
  // Twelve digits always fit 64 bits, so stoull below cannot throw its own exception in place of
  // this Failure.
  if (Digits == 0 || Digits > 12) {
    throw Failure("pei: " + Option + " '" + Text + "' is not a size (a number with K, M, G or T)");
  }
  uint64_t Value = std::stoull(Text.substr(0, Digits));
  // The limit is 2^44 bytes, 16T, expressed in the unit of the suffix: for G it is 1 << 14, so
  // 16384G passes and 16385G does not. Testing before the shift means that the shift cannot
  // overflow.
  if (Value == 0 || Value > (1ull << (44 - Shift))) {
    throw Failure("pei: " + Option + " '" + Text + "' is out of range (above 0, at most 16T)");
  }
  return Value << Shift;
}

// Reads a decimal count from 1 to Max. Zero is refused, which lets the callers use 0 for an option
// that was not given.
uint32_t ParseCount(const std::string &Option, const std::string &Text, uint32_t Max) {
  // The order matters: stoul throws on empty text and on numbers too large for it, so the length
  // and digit tests come first. The digit test also refuses signs and spaces, which stoul would
  // accept.
  if (Text.empty() || Text.size() > 6 ||
      Text.find_first_not_of("0123456789") != std::string::npos || std::stoul(Text) == 0 ||
      std::stoul(Text) > Max) {
    throw Failure("pei: " + Option + " '" + Text + "' must be a number from 1 to " +
                  std::to_string(Max));
  }
  return uint32_t(std::stoul(Text));
}

// "2,maxcpus=8" sets Cpus to 2 and MaxCpus to 8. A plain "2" sets only Cpus and leaves MaxCpus as
// it was.
void ParseCpus(const std::string &Text, vm::QemuOptions *Machine) {
  constexpr uint32_t kMaxCpus = 4096;
  std::string Count = Text;
  size_t Comma = Text.find(',');
  if (Comma != std::string::npos) {
    Count = Text.substr(0, Comma);
    std::string Rest = Text.substr(Comma + 1);
    if (Rest.rfind("maxcpus=", 0) != 0) {
      throw Failure("pei: --cpus '" + Text + "': after the count only maxcpus=M may follow");
    }
    // The 8 is the length of "maxcpus=", so only the number itself reaches ParseCount.
    Machine->MaxCpus = ParseCount("--cpus maxcpus", Rest.substr(8), kMaxCpus);
  }
  Machine->Cpus = ParseCount("--cpus", Count, kMaxCpus);
  // MaxCpus 0 means that no maximum was given, and there is nothing to compare then.
  if (Machine->MaxCpus != 0 && Machine->MaxCpus < Machine->Cpus) {
    throw Failure("pei: --cpus '" + Text + "': maxcpus is below the count");
  }
}

// Splits at the first equals sign, so the file's path may contain more of them while the name
// cannot: "opt/a=b=c" is the name opt/a with the file b=c. Neither part may be empty.
vm::FwCfgFileEntry ParseFwCfgFile(const std::string &Text) {
  size_t Equals = Text.find('=');
  if (Equals == 0 || Equals == std::string::npos || Equals + 1 == Text.size()) {
    throw Failure("pei: --fw-cfg '" + Text + "' is not NAME=FILE");
  }
  vm::FwCfgFileEntry Entry;
  Entry.Name = Text.substr(0, Equals);
  // A name of exactly kFileNameSize characters is refused too; the longest one accepted is a
  // character shorter.
  if (Entry.Name.size() >= vm::FwCfg::kFileNameSize) {
    throw Failure("pei: --fw-cfg name '" + Entry.Name + "' is longer than 55 characters");
  }
  std::string Error;
  if (!io::ReadHostFile(Text.substr(Equals + 1), &Entry.Data, &Error)) {
    throw Failure("pei: --fw-cfg " + Entry.Name + ": cannot read " + Error);
  }
  return Entry;
}

// Takes a hexadecimal address with or without 0x: "0x806000=box.bin" and "806000=box.bin" both
// give 0x806000. The file is read right here, so a missing one is reported before the machine
// starts.
kest::pei::PeiOptions::RamLoad ParseLoad(const std::string &Text) {
  size_t Equals = Text.find('=');
  // Without an equals sign Equals is npos and this takes the whole text; the test below then
  // refuses it.
  std::string Address = Text.substr(0, Equals);
  if (Address.rfind("0x", 0) == 0 || Address.rfind("0X", 0) == 0) {
    Address = Address.substr(2);
  }
  // Sixteen hexadecimal digits are 64 bits, so stoull cannot overflow. It would also accept a sign
  // or leading spaces, which the character test keeps out.
  if (Equals == std::string::npos || Equals + 1 == Text.size() || Address.empty() ||
      Address.size() > 16 ||
      Address.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    throw Failure("pei: --load '" + Text + "' is not ADDRESS=FILE (a hexadecimal address)");
  }
  kest::pei::PeiOptions::RamLoad Load;
  Load.Address = std::stoull(Address, nullptr, 16);
  Load.File = Text.substr(Equals + 1);
  std::string Error;
  if (!io::ReadHostFile(Load.File, &Load.Bytes, &Error)) {
    throw Failure("pei: --load: cannot read " + Error);
  }
  return Load;
}

}  // namespace

// Works in four steps: read the arguments, check the options that depend on each other, fill in
// default paths, then check the files and run. --load and --fw-cfg add an entry each time they are
// given, while a repeated --memory or --core replaces the earlier value.
int RunPeiCommand(int Argc, char **Argv) {
  kest::pei::PeiOptions Options;
  bool VolumeGiven = false;
  for (int Index = 0; Index < Argc; Index++) {
    std::string Argument = Argv[Index];
    if (Argument == "--help" || Argument == "-h") {
      std::printf("Usage: %s\n%s", kPeiSynopsis, kPeiHelp);
      return 0;
    }
    if (Argument == "--machine") {
      std::string Kind = OptionValue(Argc, Argv, &Index, "pc|q35");
      if (Kind != "pc" && Kind != "q35") {
        throw Failure("pei: --machine '" + Kind + "': the machines are pc and q35");
      }
      Options.Machine.Chipset = Kind == "q35" ? vm::ChipsetKind::Q35 : vm::ChipsetKind::I440fx;
      // Every option that describes the machine sets UseMachine, which also decides the default
      // volume further down. A new machine option must set it too; --core and --hob-list leave it
      // alone.
      Options.UseMachine = true;
    } else if (Argument == "--memory") {
      Options.Machine.Memory = ParseSize(Argument, OptionValue(Argc, Argv, &Index, "SIZE"));
      Options.UseMachine = true;
    } else if (Argument == "--maxmem") {
      Options.Machine.MaxMemory = ParseSize(Argument, OptionValue(Argc, Argv, &Index, "SIZE"));
      Options.UseMachine = true;
    } else if (Argument == "--slots") {
      Options.Machine.Slots = ParseCount(Argument, OptionValue(Argc, Argv, &Index, "N"), 256);
      Options.UseMachine = true;
    } else if (Argument == "--cpus") {
      ParseCpus(OptionValue(Argc, Argv, &Index, "N"), &Options.Machine);
      Options.UseMachine = true;
    } else if (Argument == "--sev") {
      std::string Kind = OptionValue(Argc, Argv, &Index, "on|es");
      if (Kind != "on" && Kind != "es") {
        throw Failure("pei: --sev '" + Kind + "': on (SEV) or es (SEV-ES)");
      }
      Options.Machine.Sev = true;
      // Assigned in both cases, so a later `--sev on` takes back an earlier `--sev es`.
      Options.Machine.SevEs = Kind == "es";
      Options.UseMachine = true;
    } else if (Argument == "--wake-from-s3") {
      Options.WakeFromS3 = true;
      Options.UseMachine = true;
    } else if (Argument == "--load") {
      Options.Loads.push_back(ParseLoad(OptionValue(Argc, Argv, &Index, "ADDRESS=FILE")));
      Options.UseMachine = true;
    } else if (Argument == "--fw-cfg") {
      Options.Machine.Files.push_back(ParseFwCfgFile(OptionValue(Argc, Argv, &Index, "NAME=FILE")));
      Options.UseMachine = true;
    } else if (Argument == "--core") {
      Options.Core = OptionValue(Argc, Argv, &Index, "FILE");
    } else if (Argument == "--hob-list") {
      Options.HobListFile = OptionValue(Argc, Argv, &Index, "FILE");
    } else if (Argument.rfind('-', 0) == 0) {
      throw Failure("pei: unknown option '" + Argument + "' (kest pei --help lists the options)");
    } else if (VolumeGiven) {
      throw Failure("pei: one VOLUME at a time: '" + Argument + "' follows " + Options.Volume);
    } else {
      Options.Volume = Argument;
      // A flag of its own records that a volume was named, so even an empty argument counts as one
      // and is not replaced by the default.
      VolumeGiven = true;
    }
  }
  // These checks wait for the end of the loop because the options may come in any order, --slots
  // before --maxmem for instance. Zero stands for "not given" in both fields, as ParseSize and
  // ParseCount accept no zero.
  if (Options.Machine.MaxMemory != 0) {
    if (Options.Machine.MaxMemory <= Options.Machine.Memory) {
      throw Failure("pei: --maxmem must be above --memory");
    }
    if (Options.Machine.Slots == 0) {
      Options.Machine.Slots = 1;
    }
  } else if (Options.Machine.Slots != 0) {
    throw Failure("pei: --slots needs --maxmem");
  }
  // kest lives in build/<preset>/host/kest, the foundation in images and the volume in host/pei.
  if (Options.Core.empty() || !VolumeGiven) {
    // Looked up only when a default is needed, because ProgramDirectory throws when it cannot find
    // the program; a run with both files named does not depend on it.
    std::filesystem::path Self = ProgramDirectory();
    if (Options.Core.empty()) {
      // lexically_normal resolves the ".." parts in the text alone, without asking the file
      // system: from /b/host/kest this gives /b/images/EarlyPhaseCore.so.
      Options.Core = (Self / "../../images/EarlyPhaseCore.so").lexically_normal().string();
    }
    if (!VolumeGiven) {
      // From /b/host/kest this gives /b/host/pei/PlatformVolume.fv when a machine option was
      // given, and /b/host/pei/PeiVolume.fv otherwise.
      Options.Volume =
          (Self / (Options.UseMachine ? "../pei/PlatformVolume.fv" : "../pei/PeiVolume.fv"))
              .lexically_normal()
              .string();
    }
  }
  // Comes after the defaults are filled in, so that a default file absent from the build is
  // reported in the same way as one the user named.
  CheckFiles(Options);
  return kest::pei::RunPei(Options);
}

}  // namespace kest::program
