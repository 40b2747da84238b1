// Runs a command line through the shell and keeps its exit code and standard output.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace kest::test {

struct CommandRun {
  int ExitCode;
  std::string Output;
};

inline CommandRun RunCommand(const std::string &CommandLine) {
  CommandRun Result{-1, ""};
  FILE *Pipe = popen(CommandLine.c_str(), "r");
  if (Pipe == nullptr) {
    return Result;
  }
  std::array<char, 4096> Buffer;
  size_t Count;
  while ((Count = fread(Buffer.data(), 1, Buffer.size(), Pipe)) > 0) {
    Result.Output.append(Buffer.data(), Count);
  }
  int Status = pclose(Pipe);
  Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Result;
}

}  // namespace kest::test
