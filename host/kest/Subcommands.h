// kest's commands, each in a file of its own (NAMECommand.cpp); Main.cpp lists them.
#pragma once

namespace kest::program {

// `kest [options] IMAGE` (ImageCommand.cpp).
int RunImageCommand(int Argc, char **Argv);

// `kest pei` (PeiCommand.cpp).
extern const char kPeiSynopsis[];
int RunPeiCommand(int Argc, char **Argv);

// `kest shell` (ShellCommand.cpp).
extern const char kShellSynopsis[];
int RunShellCommand(int Argc, char **Argv);

// `kest setup` (SetupCommand.cpp).
extern const char kSetupSynopsis[];
int RunSetupCommand(int Argc, char **Argv);

}  // namespace kest::program
