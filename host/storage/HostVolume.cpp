// The simple file system and file handles of a host-directory volume. Every host access goes
// through descriptors of directories already inside the volume, one validated component at a
// time, never following a symbolic link; ".." is walked along the nodes, so nothing reaches
// above the volume's directory.
#include "host/storage/HostVolume.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "Guid/FileInfo.h"
#include "Guid/FileSystemInfo.h"
#include "Guid/FileSystemVolumeLabelInfo.h"
#include "host/dxe/Events.h"
#include "host/dxe/Fault.h"
#include "host/runtime/RealTimeClock.h"
#include "host/storage/FileInfoRecords.h"
#include "host/storage/HostNames.h"

namespace kest::storage {

struct HostNode {
  ~HostNode() {
    if (DirectoryFd >= 0) {
      close(DirectoryFd);
    }
  }
  std::shared_ptr<HostNode> Parent;  // nullptr at the root
  std::string Name;                  // the host name; empty at the root
  dev_t Device = 0;
  ino_t Inode = 0;
  bool Directory = false;
  bool Deleted = false;
  int DirectoryFd = -1;  // directories: where the lookups of their entries start
  // Directories: the host names of the entries by their case-folded volume names (each list
  // sorted), read at the first lookup that misses an exact name and kept current by the
  // volume's own creates, renames and deletes, so that a create in a large directory costs no
  // read of it. The directory's modification time when the index was last known current: a
  // change from outside moves it, and the index is read again.
  std::unordered_map<std::u16string, std::vector<std::string>> Names;
  bool NamesRead = false;
  struct timespec NamesTime = {};
};

namespace {

bool SameTime(const struct timespec &A, const struct timespec &B) {
  return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec;
}

// Records a change the volume made to Dir: Name is added to its index or taken out of it.
void NoteChange(HostNode &Dir, const std::string &Name, bool Added) {
  if (!Dir.NamesRead) {
    return;
  }
  std::optional<std::u16string> Shown = VolumeNameOf(Name);
  if (Shown) {
    std::vector<std::string> &Held = Dir.Names[FoldedName(*Shown)];
    auto At = std::lower_bound(Held.begin(), Held.end(), Name);
    if (Added && (At == Held.end() || *At != Name)) {
      Held.insert(At, Name);
    } else if (!Added && At != Held.end() && *At == Name) {
      Held.erase(At);
    }
  }
  struct stat Status;
  if (fstat(Dir.DirectoryFd, &Status) == 0) {
    Dir.NamesTime = Status.st_mtim;
  } else {
    Dir.NamesRead = false;
  }
}

// The node's host path below the volume's directory.
std::string PathOf(const HostNode &Node) {
  std::string Path = Node.Name;
  for (const HostNode *Above = Node.Parent.get(); Above != nullptr && Above->Parent != nullptr;
       Above = Above->Parent.get()) {
    Path.insert(0, 1, '/').insert(0, Above->Name);
  }
  return Path;
}

constexpr UINT32 kVolumeSignature = SIGNATURE_32('h', 'v', 'o', 'l');
constexpr UINT32 kFileSignature = SIGNATURE_32('h', 'f', 'i', 'l');

// The host keeps no hidden, system or archive bits: they live in an extended attribute, and
// the label in another on the volume's directory.
constexpr char kAttributesName[] = "user.kest.attributes";
constexpr char kLabelName[] = "user.kest.label";
constexpr UINT64 kStoredAttributes = EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_ARCHIVE;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

[[nodiscard]] EFI_STATUS StatusOfErrno(int Error) {
  switch (Error) {
    case ENOENT:
    case ENOTDIR:
      return EFI_NOT_FOUND;
    case EEXIST:
    case ENOTEMPTY:
    case EACCES:
    case EPERM:
    case ELOOP:
    case EISDIR:
    case EBUSY:
    case EINVAL:
      return EFI_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return EFI_VOLUME_FULL;
    case EROFS:
      return EFI_WRITE_PROTECTED;
    case ENAMETOOLONG:
      return EFI_INVALID_PARAMETER;
    case ENOMEM:
    case EMFILE:
    case ENFILE:
      return EFI_OUT_OF_RESOURCES;
    case ENOTSUP:
      return EFI_UNSUPPORTED;
    default:
      return EFI_DEVICE_ERROR;
  }
}

// Host times are shown as UTC with an unspecified zone, as the platform's clock gives them.
EFI_TIME TimeOf(int64_t Seconds, uint32_t Nanoseconds) {
  struct tm Broken = {};
  time_t Value = static_cast<time_t>(Seconds);
  gmtime_r(&Value, &Broken);
  EFI_TIME Time = {};
  Time.Year = static_cast<UINT16>(std::clamp(Broken.tm_year + 1900, 1900, 9999));
  Time.Month = static_cast<UINT8>(Broken.tm_mon + 1);
  Time.Day = static_cast<UINT8>(Broken.tm_mday);
  Time.Hour = static_cast<UINT8>(Broken.tm_hour);
  Time.Minute = static_cast<UINT8>(Broken.tm_min);
  Time.Second = static_cast<UINT8>(Broken.tm_sec);
  Time.Nanosecond = Nanoseconds;
  Time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return Time;
}

struct timespec StampOf(const EFI_TIME &Time) {
  struct tm Broken = {};
  Broken.tm_year = Time.Year - 1900;
  Broken.tm_mon = Time.Month - 1;
  Broken.tm_mday = Time.Day;
  Broken.tm_hour = Time.Hour;
  Broken.tm_min = Time.Minute;
  Broken.tm_sec = Time.Second;
  int64_t Seconds = timegm(&Broken);
  // Local time = UTC - TimeZone.
  if (Time.TimeZone != EFI_UNSPECIFIED_TIMEZONE) {
    Seconds += static_cast<int64_t>(Time.TimeZone) * 60;
  }
  return {static_cast<time_t>(Seconds), static_cast<long>(Time.Nanosecond)};
}

bool IsZeroTime(const EFI_TIME &Time) {
  static constexpr EFI_TIME kZero = {};
  return std::memcmp(&Time, &kZero, sizeof(Time)) == 0;
}

bool SameTime(const EFI_TIME &A, const EFI_TIME &B) {
  return A.Year == B.Year && A.Month == B.Month && A.Day == B.Day && A.Hour == B.Hour &&
         A.Minute == B.Minute && A.Second == B.Second && A.Nanosecond == B.Nanosecond &&
         A.TimeZone == B.TimeZone;
}

UINT64 StoredAttributesOf(int Fd, bool Directory) {
  unsigned char Value = 0;
  if (Fd >= 0 && fgetxattr(Fd, kAttributesName, &Value, 1) == 1) {
    return Value & kStoredAttributes;
  }
  return Directory ? 0 : EFI_FILE_ARCHIVE;
}

// The attributes stored on the entry Name of DirFd. A directory read asks this of every entry,
// so it is one call where the host kernel has getxattrat (Linux 6.13) and a descriptor opened
// for the purpose elsewhere.
UINT64 StoredAttributesAt(int DirFd, const char *Name, bool Directory) {
  static std::atomic<bool> NoGetXattrAt = false;
  if (!NoGetXattrAt.load(std::memory_order_relaxed)) {
    constexpr long kGetXattrAt = 464;  // the same on every architecture
    unsigned char Value = 0;
    struct {
      uint64_t Value;
      uint32_t Size;
      uint32_t Flags;
    } Arguments = {reinterpret_cast<uintptr_t>(&Value), sizeof(Value), 0};
    long Length = syscall(kGetXattrAt, DirFd, Name, AT_SYMLINK_NOFOLLOW, kAttributesName,
                          &Arguments, sizeof(Arguments));
    if (Length == 1) {
      return Value & kStoredAttributes;
    }
    // An older kernel, or a sandbox that refuses calls it does not know.
    if (Length >= 0 || (errno != ENOSYS && errno != EPERM)) {
      return Directory ? 0 : EFI_FILE_ARCHIVE;
    }
    NoGetXattrAt.store(true, std::memory_order_relaxed);
  }
  int Fd = openat(DirFd, Name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  UINT64 Stored = StoredAttributesOf(Fd, Directory);
  if (Fd >= 0) {
    close(Fd);
  }
  return Stored;
}

[[nodiscard]] EFI_STATUS StoreAttributes(int Fd, UINT64 Attributes) {
  unsigned char Value = static_cast<unsigned char>(Attributes & kStoredAttributes);
  return fsetxattr(Fd, kAttributesName, &Value, 1, 0) == 0 ? EFI_SUCCESS : StatusOfErrno(errno);
}

std::u16string LabelOf(int RootFd) {
  char Label[1024];
  ssize_t Length = fgetxattr(RootFd, kLabelName, Label, sizeof(Label));
  if (Length <= 0) {
    return u"";
  }
  std::optional<std::u16string> Name =
      TextOfUtf8(std::string_view(Label, static_cast<size_t>(Length)));
  return Name.value_or(u"");
}

// The record a GetInfo or directory read gives for the entry Name of DirFd ("" for DirFd itself).
[[nodiscard]] EFI_STATUS FileRecordOf(int DirFd, const char *Name, std::u16string_view VolumeName,
                                      std::vector<UINT8> *Record) {
  struct statx Status = {};
  int Flags = AT_SYMLINK_NOFOLLOW | (Name[0] == 0 ? AT_EMPTY_PATH : 0);
  if (statx(DirFd, Name, Flags, STATX_BASIC_STATS | STATX_BTIME, &Status) != 0) {
    return StatusOfErrno(errno);
  }
  bool Directory = S_ISDIR(Status.stx_mode);
  if (!Directory && !S_ISREG(Status.stx_mode)) {
    return EFI_NOT_FOUND;
  }
  UINT64 Stored = Name[0] == 0 ? StoredAttributesOf(DirFd, Directory)
                               : StoredAttributesAt(DirFd, Name, Directory);
  EFI_FILE_INFO Info = {};
  Info.FileSize = Directory ? 0 : Status.stx_size;
  Info.PhysicalSize = Directory ? 0 : Status.stx_blocks * 512;
  const struct statx_timestamp &Birth =
      (Status.stx_mask & STATX_BTIME) != 0 ? Status.stx_btime : Status.stx_mtime;
  Info.CreateTime = TimeOf(Birth.tv_sec, Birth.tv_nsec);
  Info.LastAccessTime = TimeOf(Status.stx_atime.tv_sec, Status.stx_atime.tv_nsec);
  Info.ModificationTime = TimeOf(Status.stx_mtime.tv_sec, Status.stx_mtime.tv_nsec);
  Info.Attribute = Stored | (Directory ? EFI_FILE_DIRECTORY : 0) |
                   ((Status.stx_mode & S_IWUSR) == 0 ? EFI_FILE_READ_ONLY : 0);
  *Record = FileInfoRecord(Info, VolumeName);
  return EFI_SUCCESS;
}

// The components of a UEFI path, split at "\"; empty components are dropped.
std::vector<std::u16string_view> Components(std::u16string_view Path) {
  std::vector<std::u16string_view> Parts;
  while (!Path.empty()) {
    size_t End = Path.find(u'\\');
    std::u16string_view Part = Path.substr(0, End);
    if (!Part.empty()) {
      Parts.push_back(Part);
    }
    Path = End == std::u16string_view::npos ? std::u16string_view() : Path.substr(End + 1);
  }
  return Parts;
}

}  // namespace

// One open file protocol handle.
class HostFile {
 public:
  HostFile(HostVolume &Volume, std::shared_ptr<HostNode> Node, int Fd, bool Writable)
      : Volume_(Volume), Node_(std::move(Node)), Fd_(Fd), Writable_(Writable) {
    Instance_.Protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
    Instance_.Protocol.Open = OpenThunk;
    Instance_.Protocol.Close = CloseThunk;
    Instance_.Protocol.Delete = DeleteThunk;
    Instance_.Protocol.Read = ReadThunk;
    Instance_.Protocol.Write = WriteThunk;
    Instance_.Protocol.GetPosition = GetPositionThunk;
    Instance_.Protocol.SetPosition = SetPositionThunk;
    Instance_.Protocol.GetInfo = GetInfoThunk;
    Instance_.Protocol.SetInfo = SetInfoThunk;
    Instance_.Protocol.Flush = FlushThunk;
    Instance_.Signature = kFileSignature;
    Instance_.Owner = this;
  }
  ~HostFile() {
    Instance_.Signature = 0;
    if (Fd_ >= 0) {
      close(Fd_);
    }
  }
  HostFile(const HostFile &) = delete;
  HostFile &operator=(const HostFile &) = delete;

  EFI_FILE_PROTOCOL *Protocol() { return &Instance_.Protocol; }

 private:
  struct Instance {
    EFI_FILE_PROTOCOL Protocol;
    UINT32 Signature;
    HostFile *Owner;
  };
  enum class Lookup { Found, Missing, Unusable };

  static HostFile &From(EFI_FILE_PROTOCOL *This) {
    auto *Record = reinterpret_cast<Instance *>(This);
    if (Record->Signature != kFileSignature) {
      dxe::PlatformFault("a file protocol call on a handle that is not an open host file");
    }
    return *Record->Owner;
  }

  [[nodiscard]] static EFI_STATUS EFIAPI OpenThunk(EFI_FILE_PROTOCOL *This,
                                                   EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName,
                                                   UINT64 OpenMode, UINT64 Attributes) {
    return This == nullptr ? EFI_INVALID_PARAMETER
                           : From(This).Open(NewHandle, FileName, OpenMode, Attributes);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI CloseThunk(EFI_FILE_PROTOCOL *This) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    From(This).Close();
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI DeleteThunk(EFI_FILE_PROTOCOL *This) {
    return This == nullptr ? EFI_INVALID_PARAMETER : From(This).Delete();
  }
  [[nodiscard]] static EFI_STATUS EFIAPI ReadThunk(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                                   VOID *Buffer) {
    return This == nullptr || BufferSize == nullptr ? EFI_INVALID_PARAMETER
                                                    : From(This).Read(BufferSize, Buffer);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI WriteThunk(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                                    VOID *Buffer) {
    return This == nullptr || BufferSize == nullptr ? EFI_INVALID_PARAMETER
                                                    : From(This).Write(BufferSize, Buffer);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI GetPositionThunk(EFI_FILE_PROTOCOL *This,
                                                          UINT64 *Position) {
    return This == nullptr || Position == nullptr ? EFI_INVALID_PARAMETER
                                                  : From(This).GetPosition(Position);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI SetPositionThunk(EFI_FILE_PROTOCOL *This,
                                                          UINT64 Position) {
    return This == nullptr ? EFI_INVALID_PARAMETER : From(This).SetPosition(Position);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI GetInfoThunk(EFI_FILE_PROTOCOL *This,
                                                      EFI_GUID *InformationType, UINTN *BufferSize,
                                                      VOID *Buffer) {
    return This == nullptr || InformationType == nullptr || BufferSize == nullptr
               ? EFI_INVALID_PARAMETER
               : From(This).GetInfo(*InformationType, BufferSize, Buffer);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI SetInfoThunk(EFI_FILE_PROTOCOL *This,
                                                      EFI_GUID *InformationType, UINTN BufferSize,
                                                      VOID *Buffer) {
    return This == nullptr || InformationType == nullptr || Buffer == nullptr
               ? EFI_INVALID_PARAMETER
               : From(This).SetInfo(*InformationType, BufferSize, Buffer);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI FlushThunk(EFI_FILE_PROTOCOL *This) {
    return This == nullptr ? EFI_INVALID_PARAMETER : From(This).Flush();
  }

  // The descriptor that reads, stat, times and attributes go through. A file opened for reading
  // gets its descriptor at its first use, so that a handle only opened and closed, as a listing
  // opens every entry, costs no host open; the name must then still hold the file it was opened
  // on, else every access fails as on a deleted file.
  int Fd() {
    if (Node_->Directory) {
      return Node_->DirectoryFd;
    }
    if (Fd_ < 0 && !Node_->Deleted && Node_->Parent != nullptr) {
      int Fd = openat(Node_->Parent->DirectoryFd, Node_->Name.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      struct stat Opened;
      if (Fd >= 0 && (fstat(Fd, &Opened) != 0 || !S_ISREG(Opened.st_mode) ||
                      Opened.st_dev != Node_->Device || Opened.st_ino != Node_->Inode)) {
        close(Fd);
        Fd = -1;
      }
      Fd_ = Fd;
    }
    return Fd_;
  }

  bool IsReadOnlyOnHost(int Fd) const {
    struct stat Status;
    return fstat(Fd, &Status) == 0 && (Status.st_mode & S_IWUSR) == 0;
  }

  // Finds Name in the directory Dir: the host entry of that exact name, or else the first entry
  // whose name matches without regard to case. Only regular files and directories are found.
  // Status receives what the entry's stat gave, for the open that follows.
  Lookup Find(HostNode &Dir, std::u16string_view Name, std::string *HostName,
              struct stat *Status) const {
    std::optional<std::string> Exact = HostNameOf(Name);
    if (!Exact) {
      return Lookup::Missing;
    }
    if (fstatat(Dir.DirectoryFd, Exact->c_str(), Status, AT_SYMLINK_NOFOLLOW) == 0) {
      *HostName = *Exact;
      return S_ISREG(Status->st_mode) || S_ISDIR(Status->st_mode) ? Lookup::Found
                                                                  : Lookup::Unusable;
    }
    auto Held = CurrentNames(Dir).find(FoldedName(Name));
    if (Held == Dir.Names.end()) {
      return Lookup::Missing;
    }
    // The first in host order that is still there, as a read of the directory would find it.
    for (const std::string &Candidate : Held->second) {
      if (fstatat(Dir.DirectoryFd, Candidate.c_str(), Status, AT_SYMLINK_NOFOLLOW) == 0 &&
          (S_ISREG(Status->st_mode) || S_ISDIR(Status->st_mode))) {
        *HostName = Candidate;
        return Lookup::Found;
      }
    }
    return Lookup::Missing;
  }

  // Dir's name index, read again when the directory changed since it was known current.
  static const std::unordered_map<std::u16string, std::vector<std::string>> &CurrentNames(
      HostNode &Dir) {
    struct stat Status;
    bool Known = fstat(Dir.DirectoryFd, &Status) == 0;
    if (!Known || !Dir.NamesRead || !SameTime(Status.st_mtim, Dir.NamesTime)) {
      Dir.Names.clear();
      Dir.NamesRead = false;
      // The time is taken before the read: a change during it shows at the next lookup.
      for (std::string &Name : HostEntries(Dir)) {
        std::optional<std::u16string> Shown = VolumeNameOf(Name);
        Dir.Names[FoldedName(*Shown)].push_back(std::move(Name));
      }
      Dir.NamesRead = Known;
      Dir.NamesTime = Status.st_mtim;
    }
    return Dir.Names;
  }

  // The host names of Dir that the volume shows, sorted so that listings repeat.
  static std::vector<std::string> HostEntries(const HostNode &Dir) {
    std::vector<std::string> Names;
    int Fd = openat(Dir.DirectoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *Stream = Fd < 0 ? nullptr : fdopendir(Fd);
    if (Stream == nullptr) {
      if (Fd >= 0) {
        close(Fd);
      }
      return Names;
    }
    while (struct dirent *Entry = readdir(Stream)) {
      std::string Name = Entry->d_name;
      if (Name == "." || Name == "..") {
        continue;
      }
      if (!VolumeNameOf(Name)) {
        continue;
      }
      bool Usable = Entry->d_type == DT_REG || Entry->d_type == DT_DIR;
      if (Entry->d_type == DT_UNKNOWN) {
        struct stat Status;
        Usable = fstatat(Dir.DirectoryFd, Name.c_str(), &Status, AT_SYMLINK_NOFOLLOW) == 0 &&
                 (S_ISREG(Status.st_mode) || S_ISDIR(Status.st_mode));
      }
      if (Usable) {
        Names.push_back(std::move(Name));
      }
    }
    closedir(Stream);
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  // TRUE when the directory Status describes is Dir or one of Dir's ancestors, as a bind mount
  // of an ancestor inside the volume is: taken as an entry, it would make a node its own
  // ancestor, and every walk down the tree endless.
  static bool Encloses(const std::shared_ptr<HostNode> &Dir, const struct stat &Status) {
    for (const HostNode *Above = Dir.get(); Above != nullptr; Above = Above->Parent.get()) {
      if (Above->Device == Status.st_dev && Above->Inode == Status.st_ino) {
        return true;
      }
    }
    return false;
  }

  // Opens the entry HostName of Dir as a node; Fd receives the descriptor of a file.
  [[nodiscard]] EFI_STATUS OpenEntry(const std::shared_ptr<HostNode> &Dir,
                                     const std::string &HostName, bool Writable,
                                     std::shared_ptr<HostNode> *Node, int *FileFd) {
    struct stat Status;
    if (fstatat(Dir->DirectoryFd, HostName.c_str(), &Status, AT_SYMLINK_NOFOLLOW) != 0) {
      return StatusOfErrno(errno);
    }
    return OpenEntry(Dir, HostName, Status, Writable, Node, FileFd);
  }

  // The same, with Status what the entry's stat gave a moment ago: the descriptor opened is
  // checked again, so an entry replaced in between is never taken for what it was.
  [[nodiscard]] EFI_STATUS OpenEntry(const std::shared_ptr<HostNode> &Dir,
                                     const std::string &HostName, const struct stat &Status,
                                     bool Writable, std::shared_ptr<HostNode> *Node, int *FileFd) {
    if (!S_ISREG(Status.st_mode) && !S_ISDIR(Status.st_mode)) {
      return EFI_NOT_FOUND;
    }
    bool Directory = S_ISDIR(Status.st_mode);
    *FileFd = -1;
    // A file opened for reading is checked for read access now, as its open would be; its
    // descriptor comes at first use. A host that refuses the check opens it at once.
    if (!Directory && !Writable) {
      if (faccessat(Dir->DirectoryFd, HostName.c_str(), R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) ==
          0) {
        *Node = Volume_.NodeFor(Dir, HostName, -1, Status);
        return EFI_SUCCESS;
      }
      if (errno != EPERM && errno != ENOSYS) {
        return StatusOfErrno(errno);
      }
    }
    if (Directory && Encloses(Dir, Status)) {
      return EFI_ACCESS_DENIED;
    }
    // A directory already open stays open as its node: walking through it again opens nothing.
    if (Directory) {
      if (std::shared_ptr<HostNode> Known = Volume_.OpenDirectory(Dir, HostName, Status)) {
        *Node = std::move(Known);
        return EFI_SUCCESS;
      }
    }
    int Flags = O_NOFOLLOW | O_CLOEXEC |
                (Directory ? O_RDONLY | O_DIRECTORY : (Writable ? O_RDWR : O_RDONLY) | O_NONBLOCK);
    int Fd = openat(Dir->DirectoryFd, HostName.c_str(), Flags);
    if (Fd < 0) {
      return StatusOfErrno(errno);
    }
    struct stat Opened;
    if (fstat(Fd, &Opened) != 0 || (!S_ISREG(Opened.st_mode) && !S_ISDIR(Opened.st_mode))) {
      close(Fd);
      return EFI_NOT_FOUND;
    }
    if (S_ISDIR(Opened.st_mode) && Encloses(Dir, Opened)) {
      close(Fd);
      return EFI_ACCESS_DENIED;
    }
    *Node = Volume_.NodeFor(Dir, HostName, Fd, Opened);
    *FileFd = S_ISDIR(Opened.st_mode) ? -1 : Fd;
    return EFI_SUCCESS;
  }

  // Walks the components of Path before its last name from Start; "." stays and ".." goes up,
  // EFI_NOT_FOUND above the root. Last receives the final name (empty when the path ends in
  // ".", ".." or nothing).
  // The directory the names Parts lead to from Start, found in one look-up when it is open
  // already under exactly those names (a deep listing holds every level of its tree open);
  // nullptr when it is not, and the walk goes part by part. The kernel resolves the path
  // beneath Start's directory and follows no link, as the part-by-part walk never does.
  std::shared_ptr<HostNode> OpenAlready(const std::shared_ptr<HostNode> &Start,
                                        const std::vector<std::u16string_view> &Parts) const {
    std::vector<std::string> Names;
    std::string Joined;
    for (std::u16string_view Part : Parts) {
      std::optional<std::string> Name = HostNameOf(Part);
      if (!Name || Part == u"." || Part == u"..") {
        return nullptr;
      }
      Joined += (Joined.empty() ? "" : "/") + *Name;
      Names.push_back(std::move(*Name));
    }
    struct open_how How = {};
    How.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    How.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int Fd = static_cast<int>(
        syscall(SYS_openat2, Start->DirectoryFd, Joined.c_str(), &How, sizeof(How)));
    if (Fd < 0) {
      return nullptr;
    }
    struct stat Status;
    bool Stated = fstat(Fd, &Status) == 0;
    close(Fd);
    std::shared_ptr<HostNode> Known = Stated ? Volume_.KnownDirectory(Status) : nullptr;
    // The node must stand under exactly these names: otherwise it was reached another way.
    const HostNode *Above = Known.get();
    for (size_t Index = Names.size(); Above != nullptr && Index-- > 0;) {
      Above = Above->Name == Names[Index] ? Above->Parent.get() : nullptr;
    }
    return Above == Start.get() ? Known : nullptr;
  }

  [[nodiscard]] EFI_STATUS Walk(std::shared_ptr<HostNode> Start, std::u16string_view Path,
                                std::shared_ptr<HostNode> *Dir, std::u16string_view *Last) {
    std::vector<std::u16string_view> Parts = Components(Path);
    std::shared_ptr<HostNode> Current = std::move(Start);
    *Last = {};
    if (Parts.size() > 2 && Parts.back() != u"." && Parts.back() != u"..") {
      if (std::shared_ptr<HostNode> Known =
              OpenAlready(Current, {Parts.begin(), Parts.end() - 1})) {
        *Last = Parts.back();
        *Dir = std::move(Known);
        return EFI_SUCCESS;
      }
    }
    for (size_t Index = 0; Index < Parts.size(); Index++) {
      if (!Current->Directory) {
        return EFI_NOT_FOUND;
      }
      if (Parts[Index] == u".") {
        continue;
      }
      if (Parts[Index] == u"..") {
        if (Current->Parent == nullptr) {
          return EFI_NOT_FOUND;
        }
        Current = Current->Parent;
        continue;
      }
      if (Index + 1 == Parts.size()) {
        *Last = Parts[Index];
        break;
      }
      std::string HostName;
      struct stat Found;
      if (Find(*Current, Parts[Index], &HostName, &Found) != Lookup::Found) {
        return EFI_NOT_FOUND;
      }
      std::shared_ptr<HostNode> Next;
      int FileFd = -1;
      EFI_STATUS Status = OpenEntry(Current, HostName, Found, false, &Next, &FileFd);
      if (FileFd >= 0) {
        close(FileFd);
      }
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Current = std::move(Next);
    }
    *Dir = std::move(Current);
    return EFI_SUCCESS;
  }

  EFI_STATUS Open(EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode,
                  UINT64 Attributes) {
    if (NewHandle == nullptr || FileName == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    bool Create = OpenMode == (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
    bool Write = Create || OpenMode == (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
    if ((!Write && OpenMode != EFI_FILE_MODE_READ) ||
        (Create && (Attributes & ~EFI_FILE_VALID_ATTR) != 0)) {
      return EFI_INVALID_PARAMETER;
    }
    if (Node_->Deleted) {
      return EFI_DEVICE_ERROR;
    }
    if (Write && Volume_.ReadOnly()) {
      return EFI_WRITE_PROTECTED;
    }
    std::u16string_view Path(FileName);
    bool FromRoot = !Path.empty() && Path[0] == u'\\';
    std::shared_ptr<HostNode> Dir;
    std::u16string_view Last;
    EFI_STATUS Status = Walk(FromRoot ? Volume_.Root_ : Node_, Path, &Dir, &Last);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    std::shared_ptr<HostNode> Node;
    int FileFd = -1;
    if (Last.empty()) {
      Status = Reopen(Dir, Write, &Node, &FileFd);
    } else {
      std::string HostName;
      struct stat Entry;
      Lookup Found = Find(*Dir, Last, &HostName, &Entry);
      if (Found == Lookup::Found) {
        Status = OpenForMode(Dir, HostName, Entry, Write, &Node, &FileFd);
      } else if (!Create) {
        Status = EFI_NOT_FOUND;
      } else if (Found == Lookup::Unusable) {
        Status = EFI_ACCESS_DENIED;
      } else {
        Status = CreateEntry(Dir, Last, Attributes, &Node, &FileFd);
      }
    }
    if (EFI_ERROR(Status)) {
      if (FileFd >= 0) {
        close(FileFd);
      }
      return Status;
    }
    *NewHandle = Volume_.NewFile(std::move(Node), FileFd, Write)->Protocol();
    return EFI_SUCCESS;
  }

  // Opens an existing entry, whose stat gave Status, for reading, or for writing unless it is
  // read-only: that refuses write access even to the host's superuser.
  [[nodiscard]] EFI_STATUS OpenForMode(const std::shared_ptr<HostNode> &Dir,
                                       const std::string &HostName, const struct stat &Status,
                                       bool Write, std::shared_ptr<HostNode> *Node, int *FileFd) {
    EFI_STATUS Opened = OpenEntry(Dir, HostName, Status, false, Node, FileFd);
    if (EFI_ERROR(Opened) || !Write) {
      return Opened;
    }
    if ((Status.st_mode & S_IWUSR) == 0) {
      return EFI_ACCESS_DENIED;
    }
    if ((*Node)->Directory) {
      return EFI_SUCCESS;
    }
    if (*FileFd >= 0) {
      close(*FileFd);
      *FileFd = -1;
    }
    return OpenEntry(Dir, HostName, true, Node, FileFd);
  }

  // A new handle on a directory reached by "." or "..", or on this handle's own file.
  [[nodiscard]] EFI_STATUS Reopen(const std::shared_ptr<HostNode> &Node, bool Write,
                                  std::shared_ptr<HostNode> *Result, int *FileFd) {
    if (Node->Directory) {
      if (Write && IsReadOnlyOnHost(Node->DirectoryFd)) {
        return EFI_ACCESS_DENIED;
      }
      *Result = Node;
      return EFI_SUCCESS;
    }
    struct stat Current;
    if (fstatat(Node->Parent->DirectoryFd, Node->Name.c_str(), &Current, AT_SYMLINK_NOFOLLOW) !=
        0) {
      return StatusOfErrno(errno);
    }
    EFI_STATUS Status = OpenForMode(Node->Parent, Node->Name, Current, Write, Result, FileFd);
    if (!EFI_ERROR(Status) && *Result != Node) {
      // The name now holds another file.
      return EFI_NOT_FOUND;
    }
    return Status;
  }

  [[nodiscard]] EFI_STATUS CreateEntry(const std::shared_ptr<HostNode> &Dir,
                                       std::u16string_view Name, UINT64 Attributes,
                                       std::shared_ptr<HostNode> *Node, int *FileFd) {
    std::optional<std::string> HostName = HostNameOf(Name);
    if (!HostName) {
      return EFI_INVALID_PARAMETER;
    }
    bool Directory = (Attributes & EFI_FILE_DIRECTORY) != 0;
    if (Directory) {
      if (mkdirat(Dir->DirectoryFd, HostName->c_str(), 0777) != 0) {
        return StatusOfErrno(errno);
      }
    } else {
      int Fd = openat(Dir->DirectoryFd, HostName->c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (Fd < 0) {
        return StatusOfErrno(errno);
      }
      close(Fd);
    }
    NoteChange(*Dir, *HostName, true);
    EFI_STATUS Status = OpenEntry(Dir, *HostName, true, Node, FileFd);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    int Fd = Directory ? (*Node)->DirectoryFd : *FileFd;
    // A new file is marked for archiving, as FAT marks it.
    UINT64 Stored = (Attributes & kStoredAttributes) | (Directory ? 0 : EFI_FILE_ARCHIVE);
    if (Stored != StoredAttributesOf(-1, Directory)) {
      (void)StoreAttributes(Fd, Stored);
    }
    struct stat Created;
    if ((Attributes & EFI_FILE_READ_ONLY) != 0 && fstat(Fd, &Created) == 0) {
      (void)fchmod(Fd, Created.st_mode & ~kWriteBits & 07777);
    }
    return EFI_SUCCESS;
  }

  void Close() {
    Volume_.Forget(this);
    delete this;
  }

  [[nodiscard]] EFI_STATUS Delete() {
    EFI_STATUS Status = EFI_WARN_DELETE_FAILURE;
    const std::shared_ptr<HostNode> &Node = Node_;
    struct stat Current;
    if (Writable_ && !Node->Deleted && Node->Parent != nullptr &&
        fstatat(Node->Parent->DirectoryFd, Node->Name.c_str(), &Current, AT_SYMLINK_NOFOLLOW) ==
            0 &&
        Current.st_dev == Node->Device && Current.st_ino == Node->Inode &&
        unlinkat(Node->Parent->DirectoryFd, Node->Name.c_str(),
                 Node->Directory ? AT_REMOVEDIR : 0) == 0) {
      // Other handles on the file stay open but fail every access from now on.
      NoteChange(*Node->Parent, Node->Name, false);
      Node->Deleted = true;
      Volume_.Nodes_.erase({Node->Device, Node->Inode});
      Status = EFI_SUCCESS;
    }
    Close();
    return Status;
  }

  [[nodiscard]] EFI_STATUS Read(UINTN *BufferSize, VOID *Buffer) {
    if (Node_->Deleted) {
      return EFI_DEVICE_ERROR;
    }
    if (Node_->Directory) {
      return ReadEntry(BufferSize, Buffer);
    }
    struct stat Status;
    if (fstat(Fd(), &Status) != 0) {
      return StatusOfErrno(errno);
    }
    UINT64 Size = static_cast<UINT64>(Status.st_size);
    if (Position_ > Size) {
      return EFI_DEVICE_ERROR;
    }
    UINTN Wanted = static_cast<UINTN>(std::min<UINT64>(*BufferSize, Size - Position_));
    if (Wanted != 0 && Buffer == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    std::optional<uint64_t> Failing =
        Volume_.Faults().ReadFailure(PathOf(*Node_), Position_, Wanted);
    if (Failing) {
      Wanted = static_cast<UINTN>(*Failing);
    }
    UINTN Done = 0;
    while (Done < Wanted) {
      ssize_t Count = pread(Fd(), static_cast<UINT8 *>(Buffer) + Done, Wanted - Done,
                            static_cast<off_t>(Position_ + Done));
      if (Count < 0 && errno == EINTR) {
        continue;
      }
      if (Count <= 0) {
        *BufferSize = Done;
        Position_ += Done;
        return Count == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
      }
      Done += static_cast<UINTN>(Count);
    }
    *BufferSize = Done;
    Position_ += Done;
    return Failing ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  }

  // One directory entry per read, "." and ".." first below the root; 0 bytes at the end.
  [[nodiscard]] EFI_STATUS ReadEntry(UINTN *BufferSize, VOID *Buffer) {
    if (!Listed_) {
      Listing_.clear();
      if (Node_->Parent != nullptr) {
        Listing_ = {".", ".."};
      }
      std::vector<std::string> Entries = HostEntries(*Node_);
      Listing_.insert(Listing_.end(), Entries.begin(), Entries.end());
      Listed_ = true;
    }
    for (; Position_ < Listing_.size(); Position_++) {
      const std::string &Name = Listing_[Position_];
      std::vector<UINT8> Record;
      EFI_STATUS Status;
      if (Name == ".") {
        Status = FileRecordOf(Node_->DirectoryFd, "", u".", &Record);
      } else if (Name == "..") {
        Status = FileRecordOf(Node_->Parent->DirectoryFd, "", u"..", &Record);
      } else {
        Status = FileRecordOf(Node_->DirectoryFd, Name.c_str(), *VolumeNameOf(Name), &Record);
      }
      if (EFI_ERROR(Status)) {
        continue;  // gone since the listing was taken
      }
      Status = GiveRecord(Record, BufferSize, Buffer);
      if (Status == EFI_SUCCESS) {
        Position_++;
      }
      return Status;
    }
    *BufferSize = 0;
    return EFI_SUCCESS;
  }

  [[nodiscard]] EFI_STATUS Write(UINTN *BufferSize, VOID *Buffer) {
    if (Node_->Deleted) {
      return EFI_DEVICE_ERROR;
    }
    if (Node_->Directory) {
      return EFI_UNSUPPORTED;
    }
    if (!Writable_) {
      return EFI_ACCESS_DENIED;
    }
    if (*BufferSize != 0 && Buffer == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    UINTN Allowed = static_cast<UINTN>(Volume_.Faults().WriteAllowance(*BufferSize));
    UINTN Done = 0;
    while (Done < Allowed) {
      ssize_t Count = pwrite(Fd(), static_cast<const UINT8 *>(Buffer) + Done, Allowed - Done,
                             static_cast<off_t>(Position_ + Done));
      if (Count < 0 && errno == EINTR) {
        continue;
      }
      if (Count <= 0) {
        EFI_STATUS Status = Count < 0 ? StatusOfErrno(errno) : EFI_VOLUME_FULL;
        *BufferSize = Done;
        Position_ += Done;
        return Status == EFI_VOLUME_FULL ? Status : EFI_DEVICE_ERROR;
      }
      Done += static_cast<UINTN>(Count);
    }
    Position_ += Done;
    if (Allowed < *BufferSize) {
      *BufferSize = Done;
      return EFI_VOLUME_FULL;
    }
    return EFI_SUCCESS;
  }

  [[nodiscard]] EFI_STATUS GetPosition(UINT64 *Position) {
    if (Node_->Directory) {
      return EFI_UNSUPPORTED;
    }
    *Position = Position_;
    return EFI_SUCCESS;
  }

  [[nodiscard]] EFI_STATUS SetPosition(UINT64 Position) {
    if (Node_->Directory) {
      if (Position != 0) {
        return EFI_UNSUPPORTED;
      }
      Position_ = 0;
      Listed_ = false;
      return EFI_SUCCESS;
    }
    if (Position == EFI_FILE_POSITION_END) {
      struct stat Status;
      if (fstat(Fd(), &Status) != 0) {
        return EFI_DEVICE_ERROR;
      }
      Position = static_cast<UINT64>(Status.st_size);
    }
    Position_ = Position;
    return EFI_SUCCESS;
  }

  std::u16string OwnName() const {
    return Node_->Parent == nullptr ? u"" : VolumeNameOf(Node_->Name).value_or(u"");
  }

  [[nodiscard]] EFI_STATUS GetInfo(const EFI_GUID &Type, UINTN *BufferSize, VOID *Buffer) {
    std::vector<UINT8> Record;
    if (dxe::SameGuid(Type, gEfiFileInfoGuid)) {
      if (Node_->Deleted) {
        return EFI_DEVICE_ERROR;
      }
      EFI_STATUS Status = FileRecordOf(Fd(), "", OwnName(), &Record);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    } else if (dxe::SameGuid(Type, gEfiFileSystemInfoGuid)) {
      struct statvfs Volume;
      if (fstatvfs(Volume_.Root_->DirectoryFd, &Volume) != 0) {
        return EFI_DEVICE_ERROR;
      }
      EFI_FILE_SYSTEM_INFO Info = {};
      Info.ReadOnly = Volume_.ReadOnly() ? TRUE : FALSE;
      Info.VolumeSize = static_cast<UINT64>(Volume.f_blocks) * Volume.f_frsize;
      Info.FreeSpace =
          Volume_.Faults().FreeSpace(static_cast<UINT64>(Volume.f_bavail) * Volume.f_frsize);
      Info.BlockSize = static_cast<UINT32>(Volume.f_bsize);
      Record = FileSystemInfoRecord(Info, LabelOf(Volume_.Root_->DirectoryFd));
    } else if (dxe::SameGuid(Type, gEfiFileSystemVolumeLabelInfoIdGuid)) {
      Record = VolumeLabelRecord(LabelOf(Volume_.Root_->DirectoryFd));
    } else {
      return EFI_UNSUPPORTED;
    }
    return GiveRecord(Record, BufferSize, Buffer);
  }

  [[nodiscard]] EFI_STATUS SetLabel(const std::u16string &Label) {
    if (Volume_.ReadOnly()) {
      return EFI_WRITE_PROTECTED;
    }
    std::optional<std::string> Host = Utf8Of(Label);
    if (!Host) {
      return EFI_INVALID_PARAMETER;
    }
    return fsetxattr(Volume_.Root_->DirectoryFd, kLabelName, Host->data(), Host->size(), 0) == 0
               ? EFI_SUCCESS
               : StatusOfErrno(errno);
  }

  [[nodiscard]] EFI_STATUS SetInfo(const EFI_GUID &Type, UINTN BufferSize, VOID *Buffer) {
    if (dxe::SameGuid(Type, gEfiFileSystemInfoGuid)) {
      if (BufferSize < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16)) {
        return EFI_BAD_BUFFER_SIZE;
      }
      std::optional<std::u16string> Label =
          BoundedText(static_cast<UINT8 *>(Buffer) + SIZE_OF_EFI_FILE_SYSTEM_INFO,
                      BufferSize - SIZE_OF_EFI_FILE_SYSTEM_INFO);
      return Label ? SetLabel(*Label) : EFI_BAD_BUFFER_SIZE;
    }
    if (dxe::SameGuid(Type, gEfiFileSystemVolumeLabelInfoIdGuid)) {
      std::optional<std::u16string> Label = BoundedText(Buffer, BufferSize);
      return Label ? SetLabel(*Label) : EFI_BAD_BUFFER_SIZE;
    }
    if (!dxe::SameGuid(Type, gEfiFileInfoGuid)) {
      return EFI_UNSUPPORTED;
    }
    return SetFileInfo(BufferSize, Buffer);
  }

  [[nodiscard]] EFI_STATUS SetFileInfo(UINTN BufferSize, VOID *Buffer) {
    EFI_FILE_INFO New;
    if (BufferSize < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16)) {
      return EFI_BAD_BUFFER_SIZE;
    }
    std::memcpy(&New, Buffer, SIZE_OF_EFI_FILE_INFO);
    if (New.Size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) || New.Size > BufferSize) {
      return EFI_BAD_BUFFER_SIZE;
    }
    std::optional<std::u16string> NewName = BoundedText(
        static_cast<UINT8 *>(Buffer) + SIZE_OF_EFI_FILE_INFO, New.Size - SIZE_OF_EFI_FILE_INFO);
    if (!NewName) {
      return EFI_BAD_BUFFER_SIZE;
    }
    if ((New.Attribute & ~EFI_FILE_VALID_ATTR) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    for (const EFI_TIME *Time : {&New.CreateTime, &New.LastAccessTime, &New.ModificationTime}) {
      if (!IsZeroTime(*Time) && !runtime::RealTimeClock::IsValid(*Time)) {
        return EFI_INVALID_PARAMETER;
      }
    }
    if (Node_->Deleted) {
      return EFI_DEVICE_ERROR;
    }
    if (Volume_.ReadOnly()) {
      return EFI_WRITE_PROTECTED;
    }
    std::vector<UINT8> Record;
    EFI_STATUS Status = FileRecordOf(Fd(), "", OwnName(), &Record);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    EFI_FILE_INFO Old;
    std::memcpy(&Old, Record.data(), SIZE_OF_EFI_FILE_INFO);
    if (((New.Attribute ^ Old.Attribute) & EFI_FILE_DIRECTORY) != 0) {
      return EFI_ACCESS_DENIED;
    }
    bool Resize = New.FileSize != Old.FileSize;
    if (Resize && Node_->Directory) {
      return EFI_ACCESS_DENIED;
    }
    // The creation time cannot be set on the host; it is kept as it is.
    bool Access =
        !IsZeroTime(New.LastAccessTime) && !SameTime(New.LastAccessTime, Old.LastAccessTime);
    bool Modify =
        !IsZeroTime(New.ModificationTime) && !SameTime(New.ModificationTime, Old.ModificationTime);
    std::shared_ptr<HostNode> TargetDir;
    std::string TargetName;
    bool Rename = *NewName != OwnName();
    if (Rename) {
      Status = RenameTarget(*NewName, &TargetDir, &TargetName, &Rename);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    if (!Writable_ && (Rename || Resize || Access || Modify)) {
      return EFI_ACCESS_DENIED;
    }
    if (Rename) {
      if (renameat2(Node_->Parent->DirectoryFd, Node_->Name.c_str(), TargetDir->DirectoryFd,
                    TargetName.c_str(), RENAME_NOREPLACE) != 0) {
        return StatusOfErrno(errno);
      }
      NoteChange(*Node_->Parent, Node_->Name, false);
      NoteChange(*TargetDir, TargetName, true);
      Node_->Parent = TargetDir;
      Node_->Name = TargetName;
    }
    if (Resize && ftruncate(Fd(), static_cast<off_t>(New.FileSize)) != 0) {
      return StatusOfErrno(errno);
    }
    if (Access || Modify) {
      struct timespec Times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
      if (Access) {
        Times[0] = StampOf(New.LastAccessTime);
      }
      if (Modify) {
        Times[1] = StampOf(New.ModificationTime);
      }
      if (futimens(Fd(), Times) != 0) {
        return StatusOfErrno(errno);
      }
    }
    if (((New.Attribute ^ Old.Attribute) & kStoredAttributes) != 0) {
      Status = StoreAttributes(Fd(), New.Attribute);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    if (((New.Attribute ^ Old.Attribute) & EFI_FILE_READ_ONLY) != 0) {
      struct stat Current;
      if (fstat(Fd(), &Current) != 0) {
        return StatusOfErrno(errno);
      }
      mode_t Mode = (New.Attribute & EFI_FILE_READ_ONLY) != 0 ? Current.st_mode & ~kWriteBits
                                                              : Current.st_mode | S_IWUSR;
      if (fchmod(Fd(), Mode & 07777) != 0) {
        return StatusOfErrno(errno);
      }
    }
    return EFI_SUCCESS;
  }

  // Where a rename to Name puts the file: a path from the root when it begins with "\", else
  // from the file's directory. A name held by another file, the root, and a directory moved
  // into itself are refused.
  [[nodiscard]] EFI_STATUS RenameTarget(const std::u16string &Name, std::shared_ptr<HostNode> *Dir,
                                        std::string *HostName, bool *Rename) {
    if (Node_->Parent == nullptr) {
      return EFI_ACCESS_DENIED;
    }
    bool FromRoot = !Name.empty() && Name[0] == u'\\';
    std::u16string_view Last;
    EFI_STATUS Status = Walk(FromRoot ? Volume_.Root_ : Node_->Parent, Name, Dir, &Last);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    std::optional<std::string> Host = HostNameOf(Last);
    if (!Host || !(*Dir)->Directory) {
      return EFI_INVALID_PARAMETER;
    }
    std::string Existing;
    struct stat Holder;
    if (Find(**Dir, Last, &Existing, &Holder) != Lookup::Missing) {
      bool Same = Holder.st_dev == Node_->Device && Holder.st_ino == Node_->Inode;
      if (!Same) {
        return EFI_ACCESS_DENIED;
      }
      if (Existing == *Host) {
        *Rename = false;  // the name it already has
        return EFI_SUCCESS;
      }
    }
    for (HostNode *Above = Dir->get(); Above != nullptr; Above = Above->Parent.get()) {
      if (Above == Node_.get()) {
        return EFI_ACCESS_DENIED;
      }
    }
    *HostName = *Host;
    return EFI_SUCCESS;
  }

  [[nodiscard]] EFI_STATUS Flush() {
    if (Node_->Deleted) {
      return EFI_DEVICE_ERROR;
    }
    if (!Writable_) {
      return EFI_ACCESS_DENIED;
    }
    return fsync(Fd()) == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  }

  Instance Instance_;
  HostVolume &Volume_;
  std::shared_ptr<HostNode> Node_;
  int Fd_;  // files only
  bool Writable_;
  UINT64 Position_ = 0;
  bool Listed_ = false;
  std::vector<std::string> Listing_;
};

std::unique_ptr<HostVolume> HostVolume::Open(const std::filesystem::path &Directory, bool ReadOnly,
                                             std::string *Error) {
  int Fd = open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) {
    *Error = "cannot open the directory " + Directory.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<HostVolume>(new HostVolume(Fd, ReadOnly));
}

HostVolume::HostVolume(int RootFd, bool ReadOnly) : ReadOnly_(ReadOnly) {
  Instance_.Protocol.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  Instance_.Protocol.OpenVolume = OpenVolume;
  Instance_.Signature = kVolumeSignature;
  Instance_.Owner = this;
  struct stat Status = {};
  (void)fstat(RootFd, &Status);
  Status.st_mode = S_IFDIR;  // opened with O_DIRECTORY
  Root_ = NodeFor(nullptr, "", RootFd, Status);
}

HostVolume::~HostVolume() {
  std::unordered_set<HostFile *> Open = std::move(Files_);
  for (HostFile *File : Open) {
    delete File;
  }
  Instance_.Signature = 0;
}

uint64_t HostVolume::SizeInBytes() const {
  struct statvfs Volume;
  return fstatvfs(Root_->DirectoryFd, &Volume) == 0
             ? static_cast<uint64_t>(Volume.f_blocks) * Volume.f_frsize
             : 0;
}

EFI_STATUS EFIAPI HostVolume::OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                         EFI_FILE_PROTOCOL **Root) {
  if (This == nullptr || Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Record = reinterpret_cast<Instance *>(This);
  if (Record->Signature != kVolumeSignature) {
    dxe::PlatformFault("OpenVolume on a protocol that is not a host volume");
  }
  *Root = Record->Owner->NewFile(Record->Owner->Root_, -1, !Record->Owner->ReadOnly_)->Protocol();
  return EFI_SUCCESS;
}

std::shared_ptr<HostNode> HostVolume::OpenDirectory(const std::shared_ptr<HostNode> &Parent,
                                                    const std::string &Name,
                                                    const struct stat &Status) {
  auto It = Nodes_.find({Status.st_dev, Status.st_ino});
  if (It == Nodes_.end()) {
    return nullptr;
  }
  std::shared_ptr<HostNode> Known = It->second.lock();
  if (Known == nullptr || !Known->Directory || Known->Deleted) {
    return nullptr;
  }
  Known->Parent = Parent;
  Known->Name = Name;
  return Known;
}

std::shared_ptr<HostNode> HostVolume::KnownDirectory(const struct stat &Status) const {
  auto It = Nodes_.find({Status.st_dev, Status.st_ino});
  if (It == Nodes_.end()) {
    return nullptr;
  }
  std::shared_ptr<HostNode> Known = It->second.lock();
  return Known != nullptr && Known->Directory && !Known->Deleted ? Known : nullptr;
}

std::shared_ptr<HostNode> HostVolume::NodeFor(const std::shared_ptr<HostNode> &Parent,
                                              const std::string &Name, int Fd,
                                              const struct stat &Status) {
  bool Directory = S_ISDIR(Status.st_mode);
  std::pair<dev_t, ino_t> Key = {Status.st_dev, Status.st_ino};
  auto It = Nodes_.find(Key);
  if (It != Nodes_.end()) {
    if (std::shared_ptr<HostNode> Known = It->second.lock()) {
      Known->Parent = Parent;
      Known->Name = Name;
      if (Directory) {
        close(Fd);
      }
      return Known;
    }
  }
  auto Node = std::make_shared<HostNode>();
  Node->Parent = Parent;
  Node->Name = Name;
  Node->Device = Status.st_dev;
  Node->Inode = Status.st_ino;
  Node->Directory = Directory;
  Node->DirectoryFd = Directory ? Fd : -1;
  Nodes_[Key] = Node;
  return Node;
}

HostFile *HostVolume::NewFile(std::shared_ptr<HostNode> Node, int Fd, bool Writable) {
  auto *File = new HostFile(*this, std::move(Node), Fd, Writable);
  Files_.insert(File);
  return File;
}

void HostVolume::Forget(HostFile *File) { Files_.erase(File); }

}  // namespace kest::storage
