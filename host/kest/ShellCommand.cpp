// `kest shell`: the Shell image with its arguments as load options, FS0: a scratch directory
// unless drives are given, on the terminal or over a pipe.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Protocol/LoadedImage.h"
#include "host/dxe/ImageFile.h"
#include "host/kest/Command.h"
#include "host/kest/PlatformSession.h"
#include "host/kest/ScratchVolume.h"
#include "host/kest/Subcommands.h"
#include "host/vm/Machine.h"

namespace kest::program {

const char kShellSynopsis[] =
    "kest shell [--variables FILE] [--virtual-clock] [--time WHEN] [--volume DIR]... "
    "[--disk FILE]... [--net tap:NAME|user]... [--driver FILE]... [--pci host] [--smbios FILE] "
    "[--hob-list FILE] [-- SHELL-ARGUMENTS]";

namespace {

namespace fs = std::filesystem;

std::string Usage() {
  return std::string("Usage: ") + kShellSynopsis +
         "\n"
         "\n"
         "Starts the shell (the Shell image of this build) with SHELL-ARGUMENTS as its command "
         "line,\n"
         "for example `kest shell -- -nostartup` or `kest shell -- -exit script.nsh a b`. Without\n"
         "--volume or --disk, FS0: is a new empty directory that is removed when the shell ends.\n"
         "\n"
         "On a terminal the shell has the whole screen. When standard input is no terminal its "
         "bytes\n"
         "are the keys (UTF-8; a line end is Enter) and its end ends the shell; when standard "
         "output\n"
         "is no terminal the screen's rows come out as plain UTF-8 lines. So\n"
         "    printf 'echo hi\\nexit\\n' | kest shell\n"
         "works in a pipeline. The images of this build are on the shell's path by their names "
         "with\n"
         "\".efi\" (KestTestImage.efi, ...) once such a file is on a drive. The debug log goes to\n"
         "standard error.\n"
         "\n"
         "Options:\n" +
         std::string(PlatformArguments::kHelp) +
         "  --help             print this text\n"
         "\n"
         "Exit status: the shell's exit code (`exit 3` gives 3); for an error status, its code "
         "below\n"
         "100, else 100; 125 when kest could not start the shell, with one line saying why.\n";
}

std::u16string Utf16(const std::string &Text) {
  std::u16string Out;
  for (size_t Index = 0; Index < Text.size();) {
    auto Byte = static_cast<unsigned char>(Text[Index]);
    char32_t Code = Byte;
    size_t Length = Byte < 0x80         ? 1
                    : (Byte >> 5) == 6  ? 2
                    : (Byte >> 4) == 14 ? 3
                    : (Byte >> 3) == 30 ? 4
                                        : 1;
    if (Length > 1 && Index + Length <= Text.size()) {
      Code = Byte & (0x7F >> Length);
      for (size_t Next = 1; Next < Length; Next++) {
        Code = (Code << 6) | (static_cast<unsigned char>(Text[Index + Next]) & 0x3F);
      }
    }
    // UCS-2 has no room for what lies beyond the first plane.
    Out.push_back(Code > 0xFFFF ? u'?' : static_cast<char16_t>(Code));
    Index += Length;
  }
  return Out;
}

// The command line as the shell reads it: its own name, then each argument, quoted when it
// holds a blank or is empty.
std::u16string LoadOptions(const std::vector<std::string> &Arguments) {
  std::u16string Line = u"Shell.efi";
  for (const std::string &Argument : Arguments) {
    std::u16string Word = Utf16(Argument);
    bool Quote = Word.empty() || Word.find_first_of(u" \t") != std::u16string::npos;
    Line += u" ";
    Line += Quote ? u"\"" + Word + u"\"" : Word;
  }
  return Line;
}

// Every image of the build is found by "<Name>.efi" (and the shell by the name it was loaded
// under, for the nested shells it starts).
void RegisterImages(dxe::ImageServices &Images, const fs::path &Folder, const fs::path &Shell) {
  std::error_code Error;
  for (const fs::directory_entry &Entry : fs::directory_iterator(Folder, Error)) {
    if (Entry.path().extension() != ".so") {
      continue;
    }
    std::string Message;
    dxe::ImageFile Image;
    if (!dxe::ReadImageFileHeaders(Entry.path(), &Image, &Message) ||
        (Image.Kind != dxe::ImageKind::Application && Image.Kind != dxe::ImageKind::Driver)) {
      continue;
    }
    auto Kind = Image.Kind == dxe::ImageKind::Driver ? dxe::ImageServices::Kind::Driver
                                                     : dxe::ImageServices::Kind::Application;
    Images.RegisterImage(Utf16(Entry.path().stem().string() + ".efi"), Entry.path(), Kind);
  }
  Images.RegisterImage(Utf16(Shell.filename().string()), Shell,
                       dxe::ImageServices::Kind::Application);
}

// A shell exit code is a plain number; any error status gives its code as `kest IMAGE` does.
int ShellExitCode(EFI_STATUS Status) {
  return !EFI_ERROR(Status) && Status < 100 ? static_cast<int>(Status) : StatusExitCode(Status);
}

}  // namespace

int RunShellCommand(int Argc, char **Argv) {
  PlatformArguments Arguments;
  std::vector<std::string> ShellArguments;
  for (int Index = 0; Index < Argc; Index++) {
    std::string Argument = Argv[Index];
    if (Argument == "--help" || Argument == "-h") {
      std::fputs(Usage().c_str(), stdout);
      return 0;
    }
    if (Argument == "--") {
      ShellArguments.assign(Argv + Index + 1, Argv + Argc);
      break;
    }
    if (!Arguments.Take(Argc, Argv, &Index)) {
      throw Failure("shell: unknown argument '" + Argument +
                    "' (kest shell --help lists the options; shell arguments go after --)");
    }
  }
  fs::path Images = ProgramDirectory().parent_path().parent_path() / "images";
  fs::path Shell = Images / "Shell.so";
  std::string Error;
  dxe::ImageFile Image;
  if (!dxe::ReadImageFileHeaders(Shell, &Image, &Error)) {
    throw Failure("shell: cannot use the Shell image: " + Error +
                  " (build it: cmake --build --preset host)");
  }
  if (Arguments.Drives.empty()) {
    Arguments.Drives.emplace_back(true, MakeScratchVolume());
  }

  vm::TheMachine().Debug.StreamTo(stderr);
  PlatformSession Session(Arguments);
  dxe::Platform &Platform = Session.Platform();
  // The session gives a terminal its console; output into a pipe or file gets plain lines.
  Session.UsePipeConsole();
  RegisterImages(Platform.Images, Images, Shell);
  Session.StartServices(Images.string(), true);
  // A terminal that goes away (its window closed) ends the input: the shell then ends as at the
  // end of a pipe, and the scratch FS0: goes with it, instead of kest dying of the hang-up.
  std::signal(SIGHUP, SIG_IGN);
  // Installed after the console, whose terminal restore then runs after the removal.
  RemoveScratchVolumeOnSignals();

  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(Platform.Images.LoadFile(Shell, dxe::ImageServices::Kind::Application, &Handle,
                                         &Error))) {
    throw Failure("cannot load " + Shell.string() + ": " + Error);
  }
  // Keys from a pipe are the commands to run: the countdown before startup.nsh would take the
  // first of them, so it is off (a "-delay" among the arguments still sets it).
  if (isatty(STDIN_FILENO) == 0) {
    ShellArguments.insert(ShellArguments.begin(), {"-delay", "0"});
  }
  std::u16string Options = LoadOptions(ShellArguments);
  VOID *Interface = nullptr;
  if (EFI_ERROR(
          Platform.Handles.HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, &Interface))) {
    throw Failure("the Shell image has no loaded image protocol");
  }
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  Loaded->LoadOptions = Options.data();
  Loaded->LoadOptionsSize = static_cast<UINT32>((Options.size() + 1) * sizeof(char16_t));
  EFI_STATUS Status = Platform.Images.StartImage(Handle, nullptr, nullptr);
  vm::TheMachine().Debug.FlushStream();
  return ShellExitCode(Status);
}

}  // namespace kest::program
