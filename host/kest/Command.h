// What kest's subcommands share: their table row, kest's own failures and exit statuses.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "Uefi/BaseType.h"

namespace kest::program {

// kest itself failed (arguments, files, loading): not the image's status.
constexpr int kPlatformFailure = 125;

// kest's own failure. main prints it as one line, "kest: WHAT", and exits with kPlatformFailure.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One `kest NAME ...` subcommand. Run gets the arguments after NAME and returns the exit status.
struct Subcommand {
  const char *Name;
  const char *Synopsis;  // its usage line, for `kest --help`
  int (*Run)(int Argc, char **Argv);
};

// The subcommands' usage lines, one per line, for the main help text.
std::string SubcommandSynopses();

// 0 for EFI_SUCCESS; the status code of an error below 100; 100 for any other status.
int StatusExitCode(EFI_STATUS Status);

// The folder of the running kest file, found through symbolic links and PATH alike.
std::filesystem::path ProgramDirectory();

// Fails with "OPTION needs a VALUE" when Argv[Index] is the last argument.
const char *OptionValue(int Argc, char **Argv, int *Index, const char *Value);

}  // namespace kest::program
