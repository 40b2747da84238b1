// File handles over a FAT volume. Several handles on one entry share its node, so a size or a
// rename through one is what the others see.
#include "host/storage/FatFileSystem.h"

#include <cstring>
#include <string>
#include <vector>

#include "Guid/FileInfo.h"
#include "Guid/FileSystemInfo.h"
#include "Guid/FileSystemVolumeLabelInfo.h"
#include "host/dxe/Events.h"
#include "host/dxe/Fault.h"
#include "host/storage/FileInfoRecords.h"

namespace kest::storage {

namespace {

// Presents a FAT volume as UEFI file handles. OpenVolume hands out a FatFile on the root, and Open
// on any handle walks a path and makes further ones; the static thunks turn a protocol pointer
// back into its FatFile and call the method of the same purpose. A handle keeps its own position
// and write right, while size, name and attributes live in the FatNode it shares with others. The
// file system owns the handles through Files_ until they are closed or deleted, and its destructor
// removes those left.
constexpr UINT32 kVolumeSignature = SIGNATURE_32('f', 'v', 'o', 'l');
constexpr UINT32 kFileSignature = SIGNATURE_32('f', 'f', 'i', 'l');
// Open accepts reading alone, this pair, or this pair with the create bit. Writing without reading
// is refused.
constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// Unpacks the little-endian FAT stamps: years from 1980 in the top 7 bits of the date, seconds in
// steps of two. Date bytes 6F 58 are 0x586F, which gives 44, 3 and 15, so 15 March 2024. Time may
// be null for a stamp that has only a date, and the clock then reads midnight.
EFI_TIME TimeOf(const uint8_t *Time, const uint8_t *Date) {
  uint32_t Clock = Time == nullptr ? 0 : static_cast<uint32_t>(Time[0] | Time[1] << 8);
  uint32_t Day = static_cast<uint32_t>(Date[0] | Date[1] << 8);
  EFI_TIME Result = {};
  Result.Year = static_cast<UINT16>(1980 + (Day >> 9));
  Result.Month = static_cast<UINT8>((Day >> 5) & 0xF);
  Result.Day = static_cast<UINT8>(Day & 0x1F);
  Result.Hour = static_cast<UINT8>(Clock >> 11);
  Result.Minute = static_cast<UINT8>((Clock >> 5) & 0x3F);
  Result.Second = static_cast<UINT8>((Clock & 0x1F) * 2);
  Result.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return Result;
}

// SetInfo takes a time that is zero in all its bytes as a request to leave the stamp alone.
bool IsZeroTime(const EFI_TIME &Time) {
  static constexpr EFI_TIME kZero = {};
  return std::memcmp(&Time, &kZero, sizeof(Time)) == 0;
}

// The reverse of TimeOf. Years outside 1980 to 2107 are clamped to what 7 bits hold, an odd second
// is rounded down (31 becomes 30), and the time zone is not looked at. Clock may be null when only
// the date is stored.
void StampOf(const EFI_TIME &Time, uint8_t *Clock, uint8_t *Date) {
  uint32_t Year = Time.Year < 1980 ? 0 : Time.Year > 2107 ? 127 : Time.Year - 1980;
  uint32_t Day = Year << 9 | (Time.Month & 0xFu) << 5 | (Time.Day & 0x1Fu);
  uint32_t Value = (Time.Hour & 0x1Fu) << 11 | (Time.Minute & 0x3Fu) << 5 | (Time.Second / 2u);
  Date[0] = static_cast<uint8_t>(Day);
  Date[1] = static_cast<uint8_t>(Day >> 8);
  if (Clock != nullptr) {
    Clock[0] = static_cast<uint8_t>(Value);
    Clock[1] = static_cast<uint8_t>(Value >> 8);
  }
}

}  // namespace

// One open handle, allocated by NewFile and freed by CloseThunk, DeleteThunk or the file system's
// destructor. It refers to the file system and its volume without owning them.
class FatFile {
 public:
  FatFile(FatFileSystem &Owner, std::shared_ptr<FatNode> Node, bool Writable)
      : Owner_(Owner), Volume_(*Owner.Volume_), Node_(std::move(Node)), Writable_(Writable) {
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
  ~FatFile() { Instance_.Signature = 0; }
  FatFile(const FatFile &) = delete;
  FatFile &operator=(const FatFile &) = delete;

  EFI_FILE_PROTOCOL *Protocol() { return &Instance_.Protocol; }

 private:
  struct Instance {
    // Must stay the first member: From casts the protocol pointer straight to the record.
    EFI_FILE_PROTOCOL Protocol;
    UINT32 Signature;
    FatFile *Owner;
  };

  static FatFile &From(EFI_FILE_PROTOCOL *This) {
    auto *Record = reinterpret_cast<Instance *>(This);
    // A null pointer is a fault here too, and not an error status as in OpenVolume, so the thunks
    // need no check of This.
    if (This == nullptr || Record->Signature != kFileSignature) {
      dxe::PlatformFault("a file protocol call on a handle that is not an open FAT file");
    }
    return *Record->Owner;
  }

  [[nodiscard]] static EFI_STATUS EFIAPI OpenThunk(EFI_FILE_PROTOCOL *This,
                                                   EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName,
                                                   UINT64 OpenMode, UINT64 Attributes) {
    return From(This).Open(NewHandle, FileName, OpenMode, Attributes);
  }
  // The handle is gone whatever the flush returns, so a caller must not use it again after an
  // error. Forget comes before the delete to keep the file system's destructor from freeing the
  // handle a second time.
  [[nodiscard]] static EFI_STATUS EFIAPI CloseThunk(EFI_FILE_PROTOCOL *This) {
    FatFile &File = From(This);
    EFI_STATUS Status = File.Writable_ ? File.Volume_.Flush() : EFI_SUCCESS;
    File.Owner_.Forget(&File);
    delete &File;
    return Status;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI DeleteThunk(EFI_FILE_PROTOCOL *This) {
    FatFile &File = From(This);
    // Needs a handle opened for writing and an entry not already deleted through another handle.
    EFI_STATUS Status = File.Writable_ && !File.Node_->Deleted ? File.Volume_.Remove(File.Node_)
                                                               : EFI_ACCESS_DENIED;
    if (!EFI_ERROR(Status)) {
      Status = File.Volume_.Flush();
    }
    File.Owner_.Forget(&File);
    delete &File;
    // Every failure, a failed flush included, becomes this warning, which EFI_ERROR does not count
    // as an error. The handle has been closed either way.
    return EFI_ERROR(Status) ? EFI_WARN_DELETE_FAILURE : EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI ReadThunk(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                                   VOID *Buffer) {
    return From(This).Read(BufferSize, Buffer);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI WriteThunk(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                                    VOID *Buffer) {
    return From(This).Write(BufferSize, Buffer);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI GetPositionThunk(EFI_FILE_PROTOCOL *This,
                                                          UINT64 *Position) {
    FatFile &File = From(This);
    if (Position == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (File.Node_->IsDirectory()) {
      return EFI_UNSUPPORTED;
    }
    *Position = File.Position_;
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI SetPositionThunk(EFI_FILE_PROTOCOL *This,
                                                          UINT64 Position) {
    FatFile &File = From(This);
    if (File.Node_->IsDirectory()) {
      // A directory can only be rewound. Clearing Listed_ makes the next read take a new listing,
      // so entries created meanwhile show up.
      if (Position != 0) {
        return EFI_UNSUPPORTED;
      }
      File.Position_ = 0;
      File.Listed_ = false;
      return EFI_SUCCESS;
    }
    // A position past the end is accepted here, and Read then fails with EFI_DEVICE_ERROR.
    File.Position_ = Position == EFI_FILE_POSITION_END ? File.Node_->Size() : Position;
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI GetInfoThunk(EFI_FILE_PROTOCOL *This,
                                                      EFI_GUID *InformationType, UINTN *BufferSize,
                                                      VOID *Buffer) {
    FatFile &File = From(This);
    // A null buffer is allowed with a size of 0, which is how callers ask for the size they need.
    if (InformationType == nullptr || BufferSize == nullptr ||
        (Buffer == nullptr && *BufferSize != 0)) {
      return EFI_INVALID_PARAMETER;
    }
    return File.GetInfo(*InformationType, BufferSize, Buffer);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI SetInfoThunk(EFI_FILE_PROTOCOL *This,
                                                      EFI_GUID *InformationType, UINTN BufferSize,
                                                      VOID *Buffer) {
    FatFile &File = From(This);
    if (InformationType == nullptr || Buffer == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return File.SetInfo(*InformationType, BufferSize, Buffer);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI FlushThunk(EFI_FILE_PROTOCOL *This) {
    FatFile &File = From(This);
    if (!File.Writable_) {
      return EFI_ACCESS_DENIED;
    }
    return File.Volume_.Flush();
  }

  // Follows Path from this handle's directory ('\' first: from the root) to the entry it names;
  // the directory that holds the last component and that component are given back as well.
  [[nodiscard]] EFI_STATUS Walk(std::u16string_view Path, std::shared_ptr<FatNode> *Dir,
                                std::u16string *Last) {
    std::shared_ptr<FatNode> At = Node_;
    if (!Path.empty() && Path.front() == u'\\') {
      At = Volume_.Root();
    }
    std::vector<std::u16string> Parts;
    size_t Start = 0;
    // Empty parts and "." are dropped, so doubled and trailing backslashes do no harm:
    // "\EFI\.\BOOT\" gives EFI and BOOT. The last round may start at the very end of the path,
    // where it finds an empty part and ends the loop.
    while (Start <= Path.size()) {
      size_t End = Path.find(u'\\', Start);
      End = End == std::u16string_view::npos ? Path.size() : End;
      std::u16string_view Part = Path.substr(Start, End - Start);
      if (!Part.empty() && Part != u".") {
        Parts.emplace_back(Part);
      }
      Start = End + 1;
    }
    // Steps through all parts but the last, which may not exist yet when Open is to create it.
    // Index + 1 keeps the test right for an empty list, where size() - 1 would wrap.
    for (size_t Index = 0; Index + 1 < Parts.size(); Index++) {
      if (EFI_STATUS Status = Step(&At, Parts[Index]); EFI_ERROR(Status)) {
        return Status;
      }
    }
    *Dir = At;
    // Stays empty when the path names only its starting point, as "", "." and "\" do.
    Last->clear();
    if (!Parts.empty()) {
      *Last = Parts.back();
    }
    return EFI_SUCCESS;
  }

  // One step down (or up for "..") from the directory At.
  [[nodiscard]] EFI_STATUS Step(std::shared_ptr<FatNode> *At, const std::u16string &Part) {
    // At changes only when the step succeeds. A file in the middle of a path gives EFI_NOT_FOUND,
    // as a missing name does.
    if (!(*At)->IsDirectory()) {
      return EFI_NOT_FOUND;
    }
    if (Part == u"..") {
      // The root has no parent, so ".." from it is an error and does not stay at the root.
      if ((*At)->Parent == nullptr) {
        return EFI_NOT_FOUND;
      }
      *At = (*At)->Parent;
      return EFI_SUCCESS;
    }
    std::shared_ptr<FatNode> Next;
    if (EFI_STATUS Status = Volume_.Find(*At, Part, &Next); EFI_ERROR(Status)) {
      return Status;
    }
    if (!Next->IsDirectory()) {
      return EFI_NOT_FOUND;
    }
    *At = Next;
    return EFI_SUCCESS;
  }

  [[nodiscard]] EFI_STATUS Open(EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                                UINT64 OpenMode, UINT64 Attributes) {
    if (NewHandle == nullptr || FileName == nullptr ||
        (OpenMode != EFI_FILE_MODE_READ && OpenMode != kReadWrite &&
         OpenMode != (kReadWrite | EFI_FILE_MODE_CREATE)) ||
        (Attributes & ~EFI_FILE_VALID_ATTR) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    bool Write = (OpenMode & EFI_FILE_MODE_WRITE) != 0;
    if (Write && Volume_.ReadOnly()) {
      return EFI_WRITE_PROTECTED;
    }
    // This handle is where a relative path starts, so nothing can be opened from it once its entry
    // is deleted.
    if (Node_->Deleted) {
      return EFI_DEVICE_ERROR;
    }
    std::shared_ptr<FatNode> Dir;
    std::u16string Last;
    if (EFI_STATUS Status = Walk(reinterpret_cast<const char16_t *>(FileName), &Dir, &Last);
        EFI_ERROR(Status)) {
      return Status;
    }
    // Without a last component the target is where the walk began: the root for "\", or this
    // handle's own entry for "" and ".", which gives a second handle on the same node.
    std::shared_ptr<FatNode> Target = Dir;
    if (!Last.empty()) {
      Target = nullptr;
      // ".." goes through Step, which moves Dir up to the parent; the parent then becomes the
      // target.
      EFI_STATUS Status = Last == u".." ? Step(&Dir, Last) : Volume_.Find(Dir, Last, &Target);
      if (Last == u"..") {
        Target = Dir;
      }
      // Only a missing entry is created. One that exists is opened as it is, and the Attributes
      // argument has no effect on it.
      if (Status == EFI_NOT_FOUND && (OpenMode & EFI_FILE_MODE_CREATE) != 0 && Last != u"..") {
        // New files get the archive bit on top of the attributes asked for, and directories do
        // not.
        uint8_t Kind = (Attributes & EFI_FILE_DIRECTORY) != 0 ? 0 : kFatArchive;
        Status = Volume_.Create(Dir, Last, static_cast<uint8_t>(Attributes) | Kind, &Target);
        if (Status == EFI_INVALID_PARAMETER) {
          return EFI_NOT_FOUND;
        }
        // The new entry is flushed at once and does not wait for the handle to be closed.
        if (!EFI_ERROR(Status)) {
          Status = Volume_.Flush();
        }
      }
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    // Directories are let through, since the read-only bit guards a file's contents here.
    if (Write && (Target->Attributes() & kFatReadOnly) != 0 && !Target->IsDirectory()) {
      return EFI_ACCESS_DENIED;
    }
    *NewHandle = Owner_.NewFile(Target, Write)->Protocol();
    return EFI_SUCCESS;
  }

  // Builds the record that GetInfo returns and directory reads list. The root has no directory
  // entry, so its name is empty and its times stay zero.
  std::vector<uint8_t> InfoOf(const FatNode &Node) {
    std::u16string Name = Node.Parent == nullptr ? u"" : Node.Name;
    EFI_FILE_INFO Info = {};
    uint32_t Cluster = Volume_.Layout().ClusterSize;
    Info.FileSize = Node.IsDirectory() ? 0 : Node.Size();
    // Rounds up to whole clusters: with 4096-byte clusters, 5000 bytes take 8192 and an empty file
    // takes 0.
    Info.PhysicalSize = (Info.FileSize + Cluster - 1) / Cluster * Cluster;
    if (Node.Parent != nullptr) {
      // Offsets in the 32-byte FAT entry: creation time and date at 14 and 16, last access date at
      // 18, and modification time and date at 22 and 24. SetInfo writes the same places.
      Info.CreateTime = TimeOf(&Node.Entry[14], &Node.Entry[16]);
      Info.LastAccessTime = TimeOf(nullptr, &Node.Entry[18]);
      Info.ModificationTime = TimeOf(&Node.Entry[22], &Node.Entry[24]);
    }
    Info.Attribute =
        (Node.Attributes() & EFI_FILE_VALID_ATTR) | (Node.IsDirectory() ? EFI_FILE_DIRECTORY : 0);
    return FileInfoRecord(Info, Name);
  }

  [[nodiscard]] EFI_STATUS Read(UINTN *BufferSize, VOID *Buffer) {
    if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
      return EFI_INVALID_PARAMETER;
    }
    if (Node_->Deleted) {
      return EFI_DEVICE_ERROR;
    }
    if (Node_->IsDirectory()) {
      // Listed once per pass (SetPosition(0) starts another): an entry read costs no re-listing.
      if (!Listed_) {
        if (EFI_STATUS Status = Volume_.List(Node_, &Listing_); EFI_ERROR(Status)) {
          return Status;
        }
        Listed_ = true;
      }
      // A subdirectory lists its "." and ".." first, as its first two slots hold them.
      UINT64 Dots = Node_->Parent == nullptr ? 0 : 2;
      const std::vector<std::shared_ptr<FatNode>> &Entries = Listing_;
      // Position_ counts the dot entries too: with Dots at 2 and three entries, positions 2 to 4
      // are the entries and 5 is the end. The bounds are tested before the index is used.
      while (Position_ >= Dots && Position_ - Dots < Entries.size() &&
             Entries[Position_ - Dots]->Deleted) {
        Position_++;  // deleted since the listing was taken
      }
      // A size of 0 with success is how the end of a directory is told.
      if (Position_ >= Entries.size() + Dots) {
        *BufferSize = 0;
        return EFI_SUCCESS;
      }
      std::vector<uint8_t> Record;
      if (Position_ < Dots) {
        // A copy, so that the name can be replaced without renaming the shared node.
        FatNode Dot = *Node_;
        Dot.Name = Position_ == 0 ? u"." : u"..";
        Record = InfoOf(Dot);
      } else {
        Record = InfoOf(*Entries[Position_ - Dots]);
      }
      EFI_STATUS Status = GiveRecord(Record, BufferSize, Buffer);
      // After an error, such as a buffer that is too small, the position stays, and the caller can
      // ask for the same entry again with a larger buffer.
      Position_ += EFI_ERROR(Status) ? 0 : 1;
      return Status;
    }
    if (Position_ > Node_->Size()) {
      return EFI_DEVICE_ERROR;
    }
    // Size goes in as the bytes wanted and comes back as the bytes moved. The caller's count and
    // the position both follow it, even when the status is an error.
    size_t Size = *BufferSize;
    EFI_STATUS Status = Volume_.Read(*Node_, Position_, &Size, static_cast<uint8_t *>(Buffer));
    *BufferSize = Size;
    Position_ += Size;
    return Status;
  }

  [[nodiscard]] EFI_STATUS Write(UINTN *BufferSize, VOID *Buffer) {
    if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
      return EFI_INVALID_PARAMETER;
    }
    if (Node_->Deleted) {
      return EFI_DEVICE_ERROR;
    }
    if (Node_->IsDirectory()) {
      return EFI_UNSUPPORTED;
    }
    // The right comes from how this handle was opened, so another handle on the same file may
    // still write.
    if (!Writable_) {
      return EFI_ACCESS_DENIED;
    }
    size_t Size = *BufferSize;
    // Works on the shared node, so other handles see the new size. No flush is asked for here;
    // closing or flushing the handle does that.
    EFI_STATUS Status =
        Volume_.Write(Node_, Position_, &Size, static_cast<const uint8_t *>(Buffer));
    *BufferSize = Size;
    Position_ += Size;
    return Status;
  }

  [[nodiscard]] EFI_STATUS GetInfo(const EFI_GUID &Type, UINTN *BufferSize, VOID *Buffer) {
    // Answered first, as file information needs neither the label nor the volume's figures.
    if (dxe::SameGuid(Type, gEfiFileInfoGuid)) {
      return GiveRecord(InfoOf(*Node_), BufferSize, Buffer);
    }
    std::u16string Label = Volume_.Label();
    std::vector<uint8_t> Record;
    if (dxe::SameGuid(Type, gEfiFileSystemInfoGuid)) {
      EFI_FILE_SYSTEM_INFO Info = {};
      Info.ReadOnly = Volume_.ReadOnly();
      // Widened before the product, which passes 32 bits on larger volumes: 2,000,000 clusters of
      // 4096 bytes are 8,192,000,000 bytes.
      Info.VolumeSize = uint64_t{Volume_.Layout().ClusterCount} * Volume_.Layout().ClusterSize;
      Info.FreeSpace = Volume_.FreeBytes();
      Info.BlockSize = Volume_.Layout().ClusterSize;
      Record = FileSystemInfoRecord(Info, Label);
    } else if (dxe::SameGuid(Type, gEfiFileSystemVolumeLabelInfoIdGuid)) {
      Record = VolumeLabelRecord(Label);
    } else {
      return EFI_UNSUPPORTED;
    }
    return GiveRecord(Record, BufferSize, Buffer);
  }

  // Checks the request against the handle and the entry first, then renames, resizes and stamps,
  // and stores and flushes the entry last. Sending back an unchanged GetInfo record renames and
  // resizes nothing.
  [[nodiscard]] EFI_STATUS SetInfo(const EFI_GUID &Type, UINTN BufferSize, VOID *Buffer) {
    if (!dxe::SameGuid(Type, gEfiFileInfoGuid)) {
      return EFI_UNSUPPORTED;  // the volume label stays as mkfs or mlabel wrote it
    }
    if (BufferSize < SIZE_OF_EFI_FILE_INFO) {
      return EFI_BAD_BUFFER_SIZE;
    }
    EFI_FILE_INFO Info;
    // Copied because the caller's buffer need not be aligned for the structure. Only the fixed
    // part is taken, as the name behind it varies in length.
    std::memcpy(&Info, Buffer, SIZE_OF_EFI_FILE_INFO);
    // Size is the caller's own claim. The lower bound keeps the name length below from wrapping,
    // and the upper one keeps the name inside the buffer.
    if (Info.Size < SIZE_OF_EFI_FILE_INFO || Info.Size > BufferSize) {
      return EFI_BAD_BUFFER_SIZE;
    }
    std::optional<std::u16string> Name = BoundedText(
        static_cast<uint8_t *>(Buffer) + SIZE_OF_EFI_FILE_INFO, Info.Size - SIZE_OF_EFI_FILE_INFO);
    if (!Name || (Info.Attribute & ~EFI_FILE_VALID_ATTR) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    if (Node_->Deleted) {
      return EFI_DEVICE_ERROR;
    }
    if (Volume_.ReadOnly()) {
      return EFI_WRITE_PROTECTED;
    }
    bool Directory = Node_->IsDirectory();
    // A file cannot be turned into a directory, or the other way round, by its attribute.
    if (((Info.Attribute & EFI_FILE_DIRECTORY) != 0) != Directory) {
      return EFI_ACCESS_DENIED;
    }
    if (Node_->Parent == nullptr) {
      // The root has no entry of its own: nothing but its name "" may be asked for.
      return Name->empty() ? EFI_SUCCESS : EFI_ACCESS_DENIED;
    }
    bool ReadOnlyFile = (Node_->Attributes() & kFatReadOnly) != 0;
    bool Resize = !Directory && Info.FileSize != Node_->Size();
    // Only a change of size needs write access. A handle opened for reading can still rename the
    // file or clear its read-only bit, but clearing the bit and resizing take two calls, since the
    // bit is read as it was before this one.
    if ((!Writable_ || ReadOnlyFile) && Resize) {
      return EFI_ACCESS_DENIED;
    }
    // InfoOf reports 0 as a directory's size, so 0 has to be accepted along with the node's own
    // size.
    if (Directory && Info.FileSize != 0 && Info.FileSize != Node_->Size()) {
      return EFI_ACCESS_DENIED;
    }
    std::u16string_view NewName = *Name;
    if (!NewName.empty() && NewName.front() == u'\\') {
      return EFI_ACCESS_DENIED;  // only renames within the directory are kept
    }
    if (NewName.find(u'\\') != std::u16string_view::npos) {
      return EFI_ACCESS_DENIED;
    }
    // The comparison is exact, so a change of letter case alone also goes to Rename.
    if (NewName != Node_->Name) {
      if (EFI_STATUS Status = Volume_.Rename(Node_, NewName); EFI_ERROR(Status)) {
        return Status;
      }
    }
    if (Resize) {
      if (EFI_STATUS Status = Volume_.Resize(Node_, Info.FileSize); EFI_ERROR(Status)) {
        return Status;
      }
    }
    // The stamps are set after the rename and the resize, so the times asked for are the last ones
    // put into the entry.
    if (!IsZeroTime(Info.CreateTime)) {
      StampOf(Info.CreateTime, &Node_->Entry[14], &Node_->Entry[16]);
    }
    if (!IsZeroTime(Info.LastAccessTime)) {
      StampOf(Info.LastAccessTime, nullptr, &Node_->Entry[18]);
    }
    if (!IsZeroTime(Info.ModificationTime)) {
      StampOf(Info.ModificationTime, &Node_->Entry[22], &Node_->Entry[24]);
    }
    // Replaces only the bits that UEFI defines and keeps the others in the attribute byte as they
    // were.
    Node_->Entry[11] = static_cast<uint8_t>((Node_->Entry[11] & ~EFI_FILE_VALID_ATTR) |
                                            (Info.Attribute & EFI_FILE_VALID_ATTR));
    EFI_STATUS Status = Volume_.Store(*Node_);
    return EFI_ERROR(Status) ? Status : Volume_.Flush();
  }

  Instance Instance_;
  FatFileSystem &Owner_;
  FatVolume &Volume_;
  std::shared_ptr<FatNode> Node_;
  bool Writable_;
  UINT64 Position_ = 0;  // a directory's: the index of the next entry
  // Whether Listing_ holds the current pass over the directory.
  bool Listed_ = false;
  // Holds shared references, so an entry deleted after the listing can still be asked whether it
  // is deleted.
  std::vector<std::shared_ptr<FatNode>> Listing_;
};

FatFileSystem::FatFileSystem(std::unique_ptr<FatVolume> Volume) : Volume_(std::move(Volume)) {
  Instance_.Protocol.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  Instance_.Protocol.OpenVolume = OpenVolume;
  Instance_.Signature = kVolumeSignature;
  Instance_.Owner = this;
}

// The volume is flushed first, and then the handles still open are freed; any protocol pointer a
// caller kept to them is dead from here on.
FatFileSystem::~FatFileSystem() {
  (void)Volume_->Flush();
  std::unordered_set<FatFile *> Open = std::move(Files_);
  for (FatFile *File : Open) {
    delete File;
  }
  Instance_.Signature = 0;
}

EFI_STATUS EFIAPI FatFileSystem::OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                            EFI_FILE_PROTOCOL **Root) {
  if (This == nullptr || Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Record = reinterpret_cast<Instance *>(This);
  if (Record->Signature != kVolumeSignature) {
    dxe::PlatformFault("OpenVolume on a protocol that is not a FAT volume");
  }
  // The root handle is writable whenever the volume is, as OpenVolume has no mode argument to say
  // otherwise.
  FatFileSystem &Owner = *Record->Owner;
  *Root = Owner.NewFile(Owner.Volume_->Root(), !Owner.Volume_->ReadOnly())->Protocol();
  return EFI_SUCCESS;
}

// The raw pointer is owned through Files_ until Forget takes it out.
FatFile *FatFileSystem::NewFile(std::shared_ptr<FatNode> Node, bool Writable) {
  auto *File = new FatFile(*this, std::move(Node), Writable);
  Files_.insert(File);
  return File;
}

// Only drops the handle from the set; the caller deletes it.
void FatFileSystem::Forget(FatFile *File) { Files_.erase(File); }

}  // namespace kest::storage
