// Encoding, decoding and the crash-safe save of the variable file.
#include "host/runtime/VariableFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <unordered_set>

#include "Uefi/RuntimeServices.h"
#include "host/runtime/Crc32.h"

namespace kest::runtime {

namespace {

// Turns the list of variables into a checksummed byte image and back, and keeps that image in a
// locked file. Opening follows symbolic links, locks the file they lead to, then reads and decodes
// it; saving encodes the whole list into a sibling file, locks that and renames it over the old
// one. The descriptor in Fd_ carries the lock from one save to the next, and Save refuses to run
// until Open has set it. Numbers are stored in the machine's own byte order.
constexpr char kMagic[8] = {'K', 'E', 'S', 'T', 'V', 'A', 'R', '1'};

// Copies the raw bytes of Value, so T must be trivially copyable and free of padding, whose bytes
// would be indeterminate.
template <class T>
void Put(std::vector<UINT8> *Out, const T &Value) {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Value);
  Out->insert(Out->end(), Bytes, Bytes + sizeof(T));
}

// Reads forward through the first End bytes and refuses a request that would pass them. It holds a
// reference, so the vector must outlive it unchanged.
class Reader {
 public:
  Reader(const std::vector<UINT8> &Bytes, size_t End) : Bytes_(Bytes), End_(End) {}
  bool Take(void *Out, size_t Size) {
    // Offset_ never passes End_, so this subtraction cannot wrap, whereas Offset_ + Size could for
    // a huge Size.
    if (End_ - Offset_ < Size) {
      return false;
    }
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes; a
    // record without data gets here.
    if (Size == 0) {
      return true;
    }
    std::memcpy(Out, Bytes_.data() + Offset_, Size);
    Offset_ += Size;
    return true;
  }
  bool AtEnd() const { return Offset_ == End_; }
  size_t Remaining() const { return End_ - Offset_; }

 private:
  const std::vector<UINT8> &Bytes_;
  size_t End_;
  size_t Offset_ = 0;
};

// Reads errno, so it has to be called before a close or unlink that could overwrite the value.
std::string Errno(const std::filesystem::path &What) {
  return What.string() + ": " + std::strerror(errno);
}

bool WriteAll(int Fd, const std::vector<UINT8> &Bytes) {
  for (size_t Written = 0; Written < Bytes.size();) {
    ssize_t Count = write(Fd, Bytes.data() + Written, Bytes.size() - Written);
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      return false;
    }
    Written += Count;
  }
  return true;
}

}  // namespace

std::vector<UINT8> EncodeVariables(const std::vector<Variable> &Variables) {
  std::vector<UINT8> Out(std::begin(kMagic), std::end(kMagic));
  UINT32 Count = 0;
  // The count precedes the records, so it needs a pass of its own, with the same test as the loop
  // below.
  for (const Variable &Item : Variables) {
    Count += (Item.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  }
  Put(&Out, Count);
  for (const Variable &Item : Variables) {
    if ((Item.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      continue;
    }
    Put(&Out, Item.Attributes);
    Put(&Out, Item.Guid);
    // The size is in bytes and includes the NUL: a name of four characters is stored as (4 + 1) *
    // 2 = 10.
    Put(&Out, static_cast<UINT32>((Item.Name.size() + 1) * sizeof(char16_t)));
    Put(&Out, static_cast<UINT32>(Item.Data.size()));
    for (char16_t Char : Item.Name) {
      Put(&Out, Char);
    }
    Put(&Out, char16_t(0));
    Out.insert(Out.end(), Item.Data.begin(), Item.Data.end());
  }
  Put(&Out, Crc32(Out.data(), Out.size()));
  return Out;
}

// On failure Variables may still hold the records decoded before the bad one, so the caller must
// discard it.
bool DecodeVariables(const std::vector<UINT8> &Bytes, std::vector<Variable> *Variables,
                     std::string *Error) {
  Variables->clear();
  UINT32 Stored = 0;
  // The shortest file let through has 8 + 4 + 4 = 16 bytes (magic, count, checksum), which keeps
  // the size subtractions below from wrapping.
  if (Bytes.size() < sizeof(kMagic) + 2 * sizeof(UINT32) ||
      std::memcmp(Bytes.data(), kMagic, sizeof(kMagic)) != 0) {
    *Error = "not a variable file";
    return false;
  }
  std::memcpy(&Stored, Bytes.data() + Bytes.size() - sizeof(Stored), sizeof(Stored));
  if (Crc32(Bytes.data(), Bytes.size() - sizeof(Stored)) != Stored) {
    *Error = "checksum mismatch";
    return false;
  }
  Reader In(Bytes, Bytes.size() - sizeof(Stored));
  char Magic[sizeof(kMagic)];
  UINT32 Count = 0;
  In.Take(Magic, sizeof(Magic));
  In.Take(&Count, sizeof(Count));
  std::unordered_set<VariableKey, VariableKeyHash> Seen;
  // The count comes from the file: no more records than its bytes can hold are made room for.
  constexpr size_t kSmallestRecord = 16 + 3 * sizeof(UINT32) + 2 * sizeof(char16_t);
  // The smallest record takes 16 + 12 + 4 = 32 bytes, so a file with 320 bytes left reserves room
  // for at most 10 keys, however large its count.
  Seen.reserve(std::min<size_t>(Count, In.Remaining() / kSmallestRecord));
  for (UINT32 Index = 0; Index < Count; Index++) {
    Variable Item;
    UINT32 NameSize = 0;
    UINT32 DataSize = 0;
    // The smallest name is one character and its NUL, 4 bytes, and an odd size cannot be whole
    // characters. The sum is taken in 64 bits, since two large 32-bit sizes could wrap to a small
    // number and pass.
    if (!In.Take(&Item.Attributes, sizeof(Item.Attributes)) ||
        !In.Take(&Item.Guid, sizeof(Item.Guid)) || !In.Take(&NameSize, sizeof(NameSize)) ||
        !In.Take(&DataSize, sizeof(DataSize)) || NameSize < 2 * sizeof(char16_t) ||
        NameSize % sizeof(char16_t) != 0 || uint64_t(NameSize) + DataSize > In.Remaining()) {
      // Sizes are checked against the file before anything is allocated for them.
      *Error = "malformed record";
      return false;
    }
    std::u16string Name(NameSize / sizeof(char16_t), u'\0');
    Item.Data.resize(DataSize);
    if (!In.Take(Name.data(), NameSize) || !In.Take(Item.Data.data(), DataSize) ||
        Name.back() != 0) {
      *Error = "malformed record";
      return false;
    }
    Name.pop_back();
    // The final NUL is gone by now; another one inside would make a name that a NUL-terminated
    // string could not ask for.
    if (Name.find(u'\0') != std::u16string::npos) {
      *Error = "malformed record";
      return false;
    }
    if (!Seen.insert(VariableKey{Name, Item.Guid}).second) {
      // Enumeration could never pass the second one.
      *Error = "two records of the variable ";
      for (char16_t Char : Name) {
        Error->push_back(Char >= 0x20 && Char < 0x7F ? static_cast<char>(Char) : '?');
      }
      return false;
    }
    Item.Name = std::move(Name);
    Variables->push_back(std::move(Item));
  }
  if (!In.AtEnd()) {
    *Error = "trailing bytes";
    return false;
  }
  return true;
}

namespace {

// The end of File's chain of symbolic links, which may not exist yet.
bool ResolveLinks(const std::filesystem::path &File, std::filesystem::path *Target,
                  std::string *Error) {
  // Bounds the walk, so that links forming a circle end in the ELOOP message instead of running
  // forever.
  constexpr int kMaximumLinks = 40;
  std::filesystem::path At = File;
  for (int Links = 0; Links < kMaximumLinks; Links++) {
    std::error_code Failed;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(At, Failed))) {
      *Target = At;
      return true;
    }
    std::filesystem::path Next = std::filesystem::read_symlink(At, Failed);
    if (Failed) {
      *Error = At.string() + ": " + Failed.message();
      return false;
    }
    // A relative link counts from the folder that holds the link, not from the working directory.
    At = Next.is_absolute() ? Next : At.parent_path() / Next;
  }
  *Error = File.string() + ": " + std::strerror(ELOOP);
  return false;
}

// The whole contents of an open file, from its start.
bool ReadAll(int Fd, std::vector<UINT8> *Bytes) {
  Bytes->clear();
  UINT8 Chunk[65536];
  for (off_t Offset = 0;;) {
    ssize_t Count = pread(Fd, Chunk, sizeof(Chunk), Offset);
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count < 0) {
      return false;
    }
    if (Count == 0) {
      return true;
    }
    Bytes->insert(Bytes->end(), Chunk, Chunk + Count);
    Offset += Count;
  }
}

bool SameFile(const struct stat &First, const struct stat &Second) {
  return First.st_dev == Second.st_dev && First.st_ino == Second.st_ino;
}

}  // namespace

VariableFile::~VariableFile() {
  if (Fd_ >= 0) {
    close(Fd_);
  }
}

bool VariableFile::Open(const std::filesystem::path &File, std::vector<Variable> *Variables,
                        std::string *Error) {
  Variables->clear();
  if (!ResolveLinks(File, &Target_, Error)) {
    return false;
  }
  // The lock is on the file's inode, which every save replaces (the new one is locked before the
  // rename): a lock taken on a file that is no longer the store's is let go and taken again.
  constexpr int kAttempts = 100;
  for (int Attempt = 0; Fd_ < 0; Attempt++) {
    int Fd = open(Target_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (Fd < 0) {
      *Error = Errno(Target_.string());
      return false;
    }
    struct stat Opened;
    if (fstat(Fd, &Opened) != 0 || !S_ISREG(Opened.st_mode)) {
      *Error = Target_.string() + ": not a regular file";
      close(Fd);
      return false;
    }
    // Write permission counts even where the process could write regardless (as root does).
    if ((Opened.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      *Error = Target_.string() + ": the store is read-only";
      close(Fd);
      return false;
    }
    // LOCK_NB makes a store held by another process fail at once instead of waiting for it.
    if (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
      *Error = errno == EWOULDBLOCK
                   ? Target_.string() + ": in use by another kest (the store is locked)"
                   : Errno(Target_.string());
      close(Fd);
      return false;
    }
    struct stat Current;
    // The path may have been renamed over between open and flock, which would leave the lock on an
    // orphaned inode; only a match of device and inode keeps the descriptor.
    if (stat(Target_.c_str(), &Current) == 0 && SameFile(Opened, Current)) {
      Fd_ = Fd;
    } else {
      close(Fd);
      if (Attempt == kAttempts) {
        *Error = Target_.string() + ": replaced again and again while opening it";
        return false;
      }
    }
  }
  std::filesystem::path Directory = Target_.parent_path().empty() ? "." : Target_.parent_path();
  if (access(Directory.c_str(), W_OK) != 0) {
    *Error = Errno(Directory.string()) + " (saves write the store anew in its folder)";
    return false;
  }
  std::vector<UINT8> Bytes;
  if (!ReadAll(Fd_, &Bytes)) {
    *Error = Errno(Target_.string());
    return false;
  }
  if (!Bytes.empty() && !DecodeVariables(Bytes, Variables, Error)) {
    *Error = Target_.string() + ": " + *Error;
    return false;
  }
  return true;
}

bool VariableFile::Save(const std::vector<Variable> &Variables, std::string *Error) {
  std::vector<UINT8> Bytes = EncodeVariables(Variables);
  struct stat Old;
  if (Fd_ < 0 || fstat(Fd_, &Old) != 0) {
    *Error = Fd_ < 0 ? Target_.string() + ": the store is not open" : Errno(Target_.string());
    return false;
  }
  // The new file lies in the target's own folder because rename cannot cross file systems.
  std::filesystem::path Temporary = Target_;
  Temporary += ".new";
  // A newly created file starts open to its owner alone; the store's own mode comes with fchmod
  // below.
  int Fd = open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (Fd < 0) {
    *Error = Errno(Temporary);
    return false;
  }
  struct stat New;
  // Each step below runs only if those before it succeeded. The owner is set before the mode
  // because a change of owner can clear set-id bits, and the data is synced before the rename so
  // that the store's name does not lead to contents still missing from the disk.
  bool Written = fstat(Fd, &New) == 0;
  if (!Written) {
    *Error = Errno(Temporary);
  }
  // The new file takes the old one's owner and mode; a store that cannot keep them is not saved.
  if (Written && (New.st_uid != Old.st_uid || New.st_gid != Old.st_gid) &&
      fchown(Fd, Old.st_uid, Old.st_gid) != 0) {
    *Error = Errno(Temporary) + " (keeping the store's owner)";
    Written = false;
  } else if (Written && fchmod(Fd, Old.st_mode & 07777) != 0) {
    *Error = Errno(Temporary) + " (keeping the store's mode)";
    Written = false;
  } else if (Written && (!WriteAll(Fd, Bytes) || fsync(Fd) != 0)) {
    *Error = Errno("write " + Temporary.string());
    Written = false;
  } else if (Written && flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    *Error = Errno(Temporary) + " (locking it)";
    Written = false;
  }
  if (!Written) {
    close(Fd);
    unlink(Temporary.c_str());
    return false;
  }
  if (rename(Temporary.c_str(), Target_.c_str()) != 0) {
    *Error = Errno("rename " + Temporary.string());
    close(Fd);
    unlink(Temporary.c_str());
    return false;
  }
  // The old lock is let go only now, when the path already leads to the locked new file, so
  // another process finds no moment at which the store is free.
  close(Fd_);
  Fd_ = Fd;
  // The rename reaches the disk with the directory. The new contents are in place whatever
  // that sync answers, so the save counts as done.
  std::filesystem::path Directory = Target_.parent_path().empty() ? "." : Target_.parent_path();
  int DirectoryFd = open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DirectoryFd >= 0) {
    fsync(DirectoryFd);
    close(DirectoryFd);
  }
  return true;
}

}  // namespace kest::runtime
