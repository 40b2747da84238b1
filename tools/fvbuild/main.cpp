// kest-fvbuild MANIFEST OUTPUT: builds the firmware volume a manifest describes.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "tools/fvbuild/Manifest.h"

// Builds the whole volume in memory before the output is opened, so a bad manifest leaves an
// existing output file untouched; failures return 1, a wrong argument count 2.
int main(int Argc, char **Argv) {
  if (Argc != 3) {
    std::cerr << "usage: kest-fvbuild MANIFEST OUTPUT\n";
    return 2;
  }
  try {
    kest::fvbuild::Bytes Volume = kest::fvbuild::BuildFromManifest(Argv[1]);
    errno = 0;
    std::ofstream Out(Argv[2], std::ios::binary);
    Out.write((const char *)Volume.data(), std::streamsize(Volume.size()));
    // Flushing before the test brings out write errors that buffering would hide.
    Out.flush();
    if (!Out) {
      std::cerr << "kest-fvbuild: cannot write " << Argv[2] << ": "
                << std::strerror(errno != 0 ? errno : EIO) << "\n";
      return 1;
    }
  } catch (const std::exception &Error) {
    std::cerr << "kest-fvbuild: " << Error.what() << "\n";
    return 1;
  }
  return 0;
}
