// Reading whole host files with errno reasons (the stream library throws on a directory).
#include "host/io/HostFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kest::io {

std::string ErrnoText(const std::filesystem::path &Path) {
  return Path.string() + ": " + std::strerror(errno);
}

int OpenHostFile(const std::filesystem::path &Path, uint64_t *Size, std::string *Error) {
  // Without O_NONBLOCK a FIFO would block the open until a writer came, before the check
  // below could refuse it; a regular file reads the same either way.
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (Fd < 0) {
    *Error = ErrnoText(Path);
    return -1;
  }
  struct stat Status;
  if (fstat(Fd, &Status) != 0) {
    *Error = ErrnoText(Path);
    close(Fd);
    return -1;
  }
  if (!S_ISREG(Status.st_mode)) {
    errno = S_ISDIR(Status.st_mode) ? EISDIR : 0;
    *Error = S_ISDIR(Status.st_mode) ? ErrnoText(Path) : Path.string() + ": not a regular file";
    close(Fd);
    return -1;
  }
  *Size = static_cast<uint64_t>(Status.st_size);
  return Fd;
}

bool ReadHostFile(const std::filesystem::path &Path, std::vector<uint8_t> *Bytes,
                  std::string *Error) {
  Bytes->clear();
  uint64_t Size = 0;
  int Fd = OpenHostFile(Path, &Size, Error);
  if (Fd < 0) {
    return false;
  }
  Bytes->resize(static_cast<size_t>(Size));
  size_t Done = 0;
  while (true) {
    if (Done == Bytes->size()) {
      Bytes->resize(Done + 4096);  // the file may have grown since fstat
    }
    ssize_t Count = read(Fd, Bytes->data() + Done, Bytes->size() - Done);
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count < 0) {
      *Error = ErrnoText(Path);
      close(Fd);
      Bytes->clear();
      return false;
    }
    if (Count == 0) {
      break;
    }
    Done += static_cast<size_t>(Count);
  }
  Bytes->resize(Done);
  close(Fd);
  return true;
}

}  // namespace kest::io
