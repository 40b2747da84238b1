// Writes the sample forms' opcodes, the bytes the fuzzers frame into a form package, as their
// seed: IfrSeeds FILE.
#include <cstdio>

#include "tests/host/hii/SampleForms.h"

int main(int Argc, char **Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: IfrSeeds FILE\n");
    return 2;
  }
  FILE *Out = std::fopen(Argv[1], "wb");
  if (Out == nullptr) {
    std::perror(Argv[1]);
    return 1;
  }
  const auto &Forms = kest::hii::test::kForms;
  bool Written = std::fwrite(Forms.Data + 4, 1, Forms.Size - 4, Out) == Forms.Size - 4;
  return std::fclose(Out) == 0 && Written ? 0 : 1;
}
