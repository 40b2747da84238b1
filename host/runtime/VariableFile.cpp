// Encoding, decoding and the crash-safe save of the variable file.
#include "host/runtime/VariableFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "host/io/HostFile.h"
#include "host/runtime/Crc32.h"
#include "Uefi/RuntimeServices.h"

namespace kest::runtime {

namespace {

constexpr char kMagic[8] = {'K', 'E', 'S', 'T', 'V', 'A', 'R', '1'};

template <class T>
void Put(std::vector<UINT8> *Out, const T &Value) {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Value);
  Out->insert(Out->end(), Bytes, Bytes + sizeof(T));
}

class Reader {
 public:
  Reader(const std::vector<UINT8> &Bytes, size_t End) : Bytes_(Bytes), End_(End) {}
  bool Take(void *Out, size_t Size) {
    if (End_ - Offset_ < Size) {
      return false;
    }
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

std::string Errno(const std::string &What) { return What + ": " + std::strerror(errno); }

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

bool DecodeVariables(const std::vector<UINT8> &Bytes, std::vector<Variable> *Variables, std::string *Error) {
  Variables->clear();
  UINT32 Stored = 0;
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
  for (UINT32 Index = 0; Index < Count; Index++) {
    Variable Item;
    UINT32 NameSize = 0;
    UINT32 DataSize = 0;
    if (!In.Take(&Item.Attributes, sizeof(Item.Attributes)) || !In.Take(&Item.Guid, sizeof(Item.Guid)) ||
        !In.Take(&NameSize, sizeof(NameSize)) || !In.Take(&DataSize, sizeof(DataSize)) ||
        NameSize < 2 * sizeof(char16_t) || NameSize % sizeof(char16_t) != 0 ||
        uint64_t(NameSize) + DataSize > In.Remaining()) {
      // Sizes are checked against the file before anything is allocated for them.
      *Error = "malformed record";
      return false;
    }
    std::u16string Name(NameSize / sizeof(char16_t), u'\0');
    Item.Data.resize(DataSize);
    if (!In.Take(Name.data(), NameSize) || !In.Take(Item.Data.data(), DataSize) || Name.back() != 0) {
      *Error = "malformed record";
      return false;
    }
    Name.pop_back();
    if (Name.find(u'\0') != std::u16string::npos) {
      *Error = "malformed record";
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

bool ReadVariableFile(const std::filesystem::path &File, std::vector<Variable> *Variables, std::string *Error) {
  Variables->clear();
  std::vector<UINT8> Bytes;
  if (!io::ReadHostFile(File, &Bytes, Error)) {
    // A missing file is an empty store: the first save makes it.
    return errno == ENOENT;
  }
  if (!DecodeVariables(Bytes, Variables, Error)) {
    *Error = File.string() + ": " + *Error;
    return false;
  }
  return true;
}

bool WriteVariableFile(const std::filesystem::path &File, const std::vector<Variable> &Variables,
                       std::string *Error) {
  std::vector<UINT8> Bytes = EncodeVariables(Variables);
  std::filesystem::path Temporary = File;
  Temporary += ".new";
  int Fd = open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) {
    *Error = Errno("open " + Temporary.string());
    return false;
  }
  bool Written = WriteAll(Fd, Bytes) && fsync(Fd) == 0;
  *Error = Written ? "" : Errno("write " + Temporary.string());
  if (close(Fd) != 0 && Written) {
    *Error = Errno("close " + Temporary.string());
    Written = false;
  }
  if (!Written) {
    unlink(Temporary.c_str());
    return false;
  }
  if (rename(Temporary.c_str(), File.c_str()) != 0) {
    *Error = Errno("rename " + Temporary.string());
    unlink(Temporary.c_str());
    return false;
  }
  // The rename reaches the disk with the directory. The new contents are in place whatever
  // that sync answers, so the save counts as done.
  std::filesystem::path Directory = File.parent_path().empty() ? "." : File.parent_path();
  int DirectoryFd = open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DirectoryFd >= 0) {
    fsync(DirectoryFd);
    close(DirectoryFd);
  }
  return true;
}

}  // namespace kest::runtime
