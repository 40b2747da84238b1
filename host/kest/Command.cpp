// Helpers of every kest subcommand.
#include "host/kest/Command.h"

#include <system_error>

namespace kest::program {

// Success is taken out first; what remains is split by the error bit, so only errors can give a
// code of their own.
int StatusExitCode(EFI_STATUS Status) {
  if (Status == EFI_SUCCESS) {
    return 0;
  }
  // EFI_NOT_FOUND is the error bit plus 14, so masking that bit leaves 14. A warning lacks the bit
  // and gives 100.
  UINTN Code = Status & ~MAX_BIT;
  return EFI_ERROR(Status) && Code < 100 ? static_cast<int>(Code) : 100;
}

std::filesystem::path ProgramDirectory() {
  std::error_code Error;
  std::filesystem::path Self = std::filesystem::read_symlink("/proc/self/exe", Error);
  if (Error) {
    throw Failure("cannot find the kest program: /proc/self/exe: " + Error.message());
  }
  return Self.parent_path();
}

const char *OptionValue(int Argc, char **Argv, int *Index, const char *Value) {
  if (*Index + 1 >= Argc) {
    throw Failure(std::string(Argv[*Index]) + " needs a " + Value);
  }
  return Argv[++*Index];
}

}  // namespace kest::program
