// Runs a command line through the shell and keeps its exit code and standard output.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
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

// Runs CommandLine with standard input from a pipe: First is written at once, Then only once
// the output (standard output and error together) shows Ready, as keys typed after the program
// got that far; then the input ends. Ready not shown within a generous bound ends the input too.
inline CommandRun RunCommandTypedLater(const std::string &CommandLine, const std::string &First,
                                       const std::string &Ready, const std::string &Then) {
  CommandRun Result{-1, ""};
  int In[2];
  int Out[2];
  if (pipe(In) != 0 || pipe(Out) != 0) {
    return Result;
  }
  pid_t Child = fork();
  if (Child == 0) {
    dup2(In[0], 0);
    dup2(Out[1], 1);
    dup2(Out[1], 2);
    for (int Fd : {In[0], In[1], Out[0], Out[1]}) close(Fd);
    execl("/bin/sh", "sh", "-c", CommandLine.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(In[0]);
  close(Out[1]);
  auto WriteAll = [&](const std::string &Bytes) {
    for (size_t Done = 0; Done < Bytes.size();) {
      ssize_t Written = write(In[1], Bytes.data() + Done, Bytes.size() - Done);
      if (Written <= 0) return;
      Done += static_cast<size_t>(Written);
    }
  };
  WriteAll(First);
  bool Typed = false;
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::array<char, 4096> Buffer;
  for (;;) {
    if (!Typed && (Result.Output.find(Ready) != std::string::npos ||
                   std::chrono::steady_clock::now() > Deadline)) {
      WriteAll(Then);
      close(In[1]);
      Typed = true;
    }
    struct pollfd Wait = {Out[0], POLLIN, 0};
    if (poll(&Wait, 1, 1000) <= 0) continue;
    ssize_t Count = read(Out[0], Buffer.data(), Buffer.size());
    if (Count <= 0) break;
    Result.Output.append(Buffer.data(), static_cast<size_t>(Count));
  }
  if (!Typed) close(In[1]);
  close(Out[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Result;
}

}  // namespace kest::test
