// kest-pcdgen LIST PEI-IMAGE DXE-IMAGE: the configuration databases of both phases from a
// token list.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "tools/pcdgen/DatabaseImage.h"

namespace {

// Writes the image; the reason of a failure goes to *Reason.
bool Write(const std::string &Path, const kest::pcdgen::Bytes &Data, std::string *Reason) {
  std::error_code Code;
  if (std::filesystem::is_directory(Path, Code)) {
    *Reason = "it is a directory";
    return false;
  }
  // The stream calls report only that they failed, so errno is cleared first: a nonzero value
  // afterwards belongs to this attempt, and zero selects the fallback text.
  errno = 0;
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write((const char *)Data.data(), std::streamsize(Data.size()));
  // Closing flushes the buffered bytes, so an error that shows only then, such as a full disk, is
  // still caught by the test below.
  Out.close();
  if (!Out) {
    *Reason = errno != 0 ? std::strerror(errno) : "the write failed";
    return false;
  }
  return true;
}

}  // namespace

int main(int Argc, char **Argv) {
  if (Argc != 4) {
    std::cerr << "usage: kest-pcdgen TOKEN-LIST PEI-IMAGE DXE-IMAGE\n";
    return 2;
  }
  std::error_code Code;
  // On POSIX systems a directory can open as a stream and yield no text, which would then pass as
  // an empty token list.
  if (std::filesystem::is_directory(Argv[1], Code)) {
    std::cerr << "kest-pcdgen: " << Argv[1] << " is a directory\n";
    return 1;
  }
  errno = 0;
  std::ifstream In(Argv[1], std::ios::binary);
  if (!In) {
    std::cerr << "kest-pcdgen: cannot read " << Argv[1] << ": "
              << (errno != 0 ? std::strerror(errno) : "unreadable") << "\n";
    return 1;
  }
  std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  try {
    // Both images are built before either file is opened for writing, so an error in the list
    // leaves existing outputs untouched.
    kest::pcdgen::Images Images =
        kest::pcdgen::BuildDatabases(kest::pcdgen::ReadTokenList(Text, Argv[1]));
    for (auto [Path, Data] : {std::pair{Argv[2], &Images.Pei}, std::pair{Argv[3], &Images.Dxe}}) {
      std::string Reason;
      if (!Write(Path, *Data, &Reason)) {
        std::cerr << "kest-pcdgen: cannot write " << Path << ": " << Reason << "\n";
        return 1;
      }
    }
  } catch (const std::exception &Error) {
    std::cerr << "kest-pcdgen: " << Error.what() << "\n";
    return 1;
  }
  return 0;
}
