// File protocol wrappers, information records and directory walks over a small fake file that
// answers as UEFI 2.10 (13.5) says a file system does.
#include "support/uefi/FileHandle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/uefi/MemoryAllocation.h"
#include "tests/support/uefi/AssertTexts.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::test::AssertTexts;
using kest::test::ImagePlatform;
using testing::ElementsAre;

// One open file or directory. A directory read gives one entry per call and keeps its position
// when the buffer is too small, answering the size it needs.
struct FakeFile {
  // Must stay the first member, because Of casts a protocol pointer straight back to its FakeFile.
  EFI_FILE_PROTOCOL Protocol;
  bool Directory = true;
  std::vector<std::u16string> Entries;
  UINT64 Size = 0;
  // For a directory this is an index into Entries, not a byte offset.
  UINT64 Position = 0;
  // Failures to play: every GetInfo, only the second GetInfo call, SetPosition, Read.
  EFI_STATUS GetInfoStatus = EFI_SUCCESS;
  EFI_STATUS SecondGetInfoStatus = EFI_SUCCESS;
  EFI_STATUS SetPositionStatus = EFI_SUCCESS;
  EFI_STATUS ReadStatus = EFI_SUCCESS;
  // Counts across the whole test and decides when SecondGetInfoStatus applies, so a test sets it
  // back to zero before aiming at a second call.
  unsigned GetInfoCalls = 0;
  // The size each Read was offered, before the answer overwrites it.
  std::vector<UINTN> ReadSizes;
  UINTN SetInfoSize = 0;
  bool SetInfoGuidWasFileInfo = false;
  std::vector<std::string> Calls;

  FakeFile() {
    // Filled by position, so the order must follow EFI_FILE_PROTOCOL. The null entries are Open
    // and the four Ex members, which this fake does not play.
    Protocol = {EFI_FILE_PROTOCOL_REVISION,
                nullptr,
                Close,
                Delete,
                Read,
                Write,
                GetPosition,
                SetPosition,
                GetInfo,
                SetInfo,
                Flush,
                nullptr,
                nullptr,
                nullptr,
                nullptr};
  }
  EFI_FILE_HANDLE Handle() { return &Protocol; }

  // Works only for a pointer that came from Handle.
  static FakeFile &Of(EFI_FILE_PROTOCOL *This) { return *(FakeFile *)This; }

  // A record for Name into Buffer when it fits; the size it needs either way.
  [[nodiscard]] static EFI_STATUS Record(const std::u16string &Name, UINT64 Attribute,
                                         UINT64 FileSize, UINTN *BufferSize, VOID *Buffer) {
    // SIZE_OF_EFI_FILE_INFO ends where FileName begins, so the name and its terminator are added:
    // "self" takes (4 + 1) * 2 = 10 bytes beyond the fixed part.
    UINTN Needed = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16);
    if (*BufferSize < Needed) {
      *BufferSize = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    auto *Info = (EFI_FILE_INFO *)Buffer;
    // Clears what is not set below, so the times and the physical size read as zero.
    std::memset(Info, 0, Needed);
    Info->Size = Needed;
    Info->FileSize = FileSize;
    Info->Attribute = Attribute;
    std::memcpy(Info->FileName, Name.c_str(), (Name.size() + 1) * sizeof(CHAR16));
    *BufferSize = Needed;
    return EFI_SUCCESS;
  }

  [[nodiscard]] static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This) {
    Of(This).Calls.push_back("Close");
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL *This) {
    Of(This).Calls.push_back("Delete");
    // A warning is not an error to EFI_ERROR, yet differs from EFI_SUCCESS, so a wrapper that
    // flattened it to success would be noticed.
    return EFI_WARN_DELETE_FAILURE;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                              VOID *Buffer) {
    FakeFile &File = Of(This);
    File.ReadSizes.push_back(*BufferSize);
    if (EFI_ERROR(File.ReadStatus)) {
      return File.ReadStatus;
    }
    // A regular file reads as if at its end: success with zero bytes.
    if (!File.Directory) {
      *BufferSize = 0;
      return EFI_SUCCESS;
    }
    // The end of a directory is also success with a zero size, which is what tells a walk to stop.
    if (File.Position >= File.Entries.size()) {
      *BufferSize = 0;
      return EFI_SUCCESS;
    }
    EFI_STATUS Status = Record(File.Entries[File.Position], 0, 0, BufferSize, Buffer);
    // A caller that grows its buffer after EFI_BUFFER_TOO_SMALL reads the same entry again instead
    // of skipping it.
    if (!EFI_ERROR(Status)) {
      File.Position++;
    }
    return Status;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                               VOID *Buffer) {
    Of(This).Calls.push_back("Write " + std::to_string(*BufferSize));
    return EFI_ACCESS_DENIED;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
    *Position = Of(This).Position;
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
    FakeFile &File = Of(This);
    File.Calls.push_back("SetPosition " + std::to_string(Position));
    // The call is logged either way, but a refused one leaves the position where it was.
    if (!EFI_ERROR(File.SetPositionStatus)) {
      File.Position = Position;
    }
    return File.SetPositionStatus;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type,
                                                 UINTN *BufferSize, VOID *Buffer) {
    FakeFile &File = Of(This);
    File.GetInfoCalls++;
    if (EFI_ERROR(File.GetInfoStatus)) {
      return File.GetInfoStatus;
    }
    // Reading a record takes two calls, one for the size and one for the data. Failing only the
    // second reaches the point where the caller already holds a buffer.
    if (File.GetInfoCalls == 2 && EFI_ERROR(File.SecondGetInfoStatus)) {
      return File.SecondGetInfoStatus;
    }
    if (std::memcmp(Type, &gEfiFileInfoGuid, sizeof(EFI_GUID)) != 0) {
      return EFI_UNSUPPORTED;
    }
    return Record(u"self", File.Directory ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE, File.Size,
                  BufferSize, Buffer);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type,
                                                 UINTN BufferSize, VOID *Buffer) {
    FakeFile &File = Of(This);
    // Keeps only what the caller passed; the record itself is not applied to the file.
    File.SetInfoSize = BufferSize;
    File.SetInfoGuidWasFileInfo = std::memcmp(Type, &gEfiFileInfoGuid, sizeof(EFI_GUID)) == 0;
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL *This) {
    Of(This).Calls.push_back("Flush");
    return EFI_SUCCESS;
  }
};
static_assert(offsetof(FakeFile, Protocol) == 0);

// Each test gets a new platform and a new file, by default an empty directory. TearDown holds
// every test to the same end state, with no live pool buffer and no assertion text, so a test must
// free each record it is left with.
class FileHandleTest : public testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(Firmware.LivePool.empty()) << Firmware.LivePool.size() << " buffers left";
    EXPECT_THAT(AssertTexts(), ElementsAre());
  }

  ImagePlatform Firmware;
  FakeFile File;
};

// Null arguments come first and must be refused without reaching the file. Then each wrapper must
// hand back the member's own status, which is why Write and Delete answer with something other
// than success.
TEST_F(FileHandleTest, WrappersRefuseNullAndPassTheMemberStatus) {
  UINTN Size = 4;
  UINT64 Position = 0;
  EFI_FILE_INFO Info{};
  EXPECT_EQ(ReadFile(nullptr, &Size, &Info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WriteFile(nullptr, &Size, &Info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CloseFileHandle(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DeleteFile(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetFilePosition(nullptr, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetFilePosition(nullptr, &Position), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetFilePosition(File.Handle(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FlushFile(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetFileInfo(nullptr, &Info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetFileInfo(File.Handle(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetFileInfo(nullptr), nullptr);
  EXPECT_EQ(GetFileSize(nullptr, &Position), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetFileSize(File.Handle(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CheckDirectoryHandle(nullptr), EFI_INVALID_PARAMETER);
  EFI_FILE_INFO *Entry = nullptr;
  BOOLEAN NoFile = FALSE;
  EXPECT_EQ(ReadFirstDirEntry(nullptr, &Entry), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadNextDirEntry(nullptr, &Entry, &NoFile), EFI_INVALID_PARAMETER);
  // Calls holds only Write, SetPosition, Flush, Delete and Close, so this check speaks for those
  // members alone.
  EXPECT_TRUE(File.Calls.empty());

  EXPECT_EQ(WriteFile(File.Handle(), &Size, &Info), EFI_ACCESS_DENIED);
  EXPECT_EQ(SetFilePosition(File.Handle(), 7), EFI_SUCCESS);
  EXPECT_EQ(GetFilePosition(File.Handle(), &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 7u);
  EXPECT_EQ(FlushFile(File.Handle()), EFI_SUCCESS);
  EXPECT_EQ(DeleteFile(File.Handle()), EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(CloseFileHandle(File.Handle()), EFI_SUCCESS);
  EXPECT_THAT(File.Calls, ElementsAre("Write 4", "SetPosition 7", "Flush", "Delete", "Close"));

  // SetInfo takes the record's own size under the file-info GUID.
  Info.Size = 0x66;
  EXPECT_EQ(SetFileInfo(File.Handle(), &Info), EFI_SUCCESS);
  // The value differs from sizeof(EFI_FILE_INFO), so passing the structure's size instead of the
  // record's would fail here.
  EXPECT_EQ(File.SetInfoSize, 0x66u);
  EXPECT_TRUE(File.SetInfoGuidWasFileInfo);
}

TEST_F(FileHandleTest, InformationIsReadIntoNewPoolOrNotAtAll) {
  File.Directory = false;
  File.Size = 1234;
  EFI_FILE_INFO *Info = GetFileInfo(File.Handle());
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->FileSize, 1234u);
  EXPECT_EQ(std::u16string(Info->FileName), u"self");
  FreePool(Info);
  UINT64 Size = 0;
  EXPECT_EQ(GetFileSize(File.Handle(), &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 1234u);
  // EFI_NOT_FOUND means "not a directory"; a handle whose information cannot be read gives
  // EFI_INVALID_PARAMETER further down.
  EXPECT_EQ(CheckDirectoryHandle(File.Handle()), EFI_NOT_FOUND);

  // The second call fails: the buffer goes back.
  File.GetInfoCalls = 0;
  // The calls above had already moved the counter past 2, so without the reset this status would
  // not be played. A buffer that was not returned would show in TearDown.
  File.SecondGetInfoStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(GetFileInfo(File.Handle()), nullptr);

  // SecondGetInfoStatus may stay set: GetInfo looks at this status first, and the counter is
  // already at 2.
  File.GetInfoStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(GetFileInfo(File.Handle()), nullptr);
  // GetFileSize passes the device error on, while CheckDirectoryHandle replaces it with its own
  // status.
  EXPECT_EQ(GetFileSize(File.Handle(), &Size), EFI_DEVICE_ERROR);
  EXPECT_EQ(CheckDirectoryHandle(File.Handle()), EFI_INVALID_PARAMETER);
  // A first answer other than "too small" gives nothing, and allocates nothing.
  File.GetInfoStatus = EFI_UNSUPPORTED;
  // The log still holds the requests made above, so it is emptied to show this call alone.
  Firmware.PoolRequests.clear();
  EXPECT_EQ(GetFileInfo(File.Handle()), nullptr);
  EXPECT_TRUE(Firmware.PoolRequests.empty());
}

// Runs the loop a caller would write. ReadFirstDirEntry supplies the entry buffer,
// ReadNextDirEntry refills it, and the call that sets NoFile frees it and sets Entry to null.
// Names are copied out because the next read reuses the buffer. Use it only for walks expected to
// reach the end: after an error in ReadNextDirEntry the caller still holds Entry, and the null
// check would fail.
std::vector<std::u16string> Walk(FakeFile &File, EFI_STATUS *Status) {
  std::vector<std::u16string> Seen;
  EFI_FILE_INFO *Entry = nullptr;
  BOOLEAN NoFile = FALSE;
  for (*Status = ReadFirstDirEntry(File.Handle(), &Entry); !EFI_ERROR(*Status) && !NoFile;
       *Status = ReadNextDirEntry(File.Handle(), &Entry, &NoFile)) {
    Seen.emplace_back(Entry->FileName);
  }
  EXPECT_EQ(Entry, nullptr);
  return Seen;
}

TEST_F(FileHandleTest, AWalkVisitsEveryEntryOnceFromTheStartAndFreesItsBuffer) {
  File.Entries = {u".", u"..", u"a.txt", u"b"};
  // Starting at index 3, a walk that did not rewind would see only "b".
  File.Position = 3;
  EFI_STATUS Status;
  EXPECT_THAT(Walk(File, &Status), ElementsAre(u".", u"..", u"a.txt", u"b"));
  EXPECT_EQ(Status, EFI_SUCCESS);
  // The first read offers room for a 260-character name: 80 fixed bytes plus (260 + 1) * 2 = 522
  // make 602.
  EXPECT_EQ(File.ReadSizes.front(), 602u);
}

// A name past 260 characters does not end the walk: the buffer grows to what the file system
// asks for and the read is repeated.
TEST_F(FileHandleTest, NamesLongerThanTheEntryBufferGrowIt) {
  // Longer needs 80 + 1001 * 2 = 2082 bytes and Long needs 682, while 260 characters need exactly
  // the 602 first offered. Longer stands first so that ReadFirstDirEntry itself has to grow the
  // buffer.
  std::u16string Long(300, u'L'), Longer(1000, u'M');
  File.Entries = {Longer, u"a", Long, std::u16string(260, u'N'), u"z"};
  EFI_STATUS Status;
  EXPECT_THAT(Walk(File, &Status),
              ElementsAre(Longer, u"a", Long, std::u16string(260, u'N'), u"z"));
  EXPECT_EQ(Status, EFI_SUCCESS);
}

TEST_F(FileHandleTest, AFailedGrowthKeepsTheBufferForTheCaller) {
  File.Entries = {u"a", std::u16string(300, u'L')};
  EFI_FILE_INFO *Entry = nullptr;
  BOOLEAN NoFile = FALSE;
  ASSERT_EQ(ReadFirstDirEntry(File.Handle(), &Entry), EFI_SUCCESS);
  // Zero lets no further allocation succeed, so growing from 602 to the 682 bytes the second name
  // needs must fail.
  Firmware.PoolAllocationsBeforeFailure = 0;
  EXPECT_EQ(ReadNextDirEntry(File.Handle(), &Entry, &NoFile), EFI_OUT_OF_RESOURCES);
  ASSERT_NE(Entry, nullptr);
  EXPECT_FALSE(NoFile);
  // On this error the entry still belongs to the caller, unlike at the normal end of a walk, where
  // it has been freed already.
  FreePool(Entry);
}

// The cases share one file and one platform, so each failure switch is set back before the next
// case. Wherever ReadFirstDirEntry fails, the test frees nothing, and TearDown would show a buffer
// left behind.
TEST_F(FileHandleTest, WalksThatCannotStartSayWhy) {
  EFI_FILE_INFO *Entry = nullptr;
  // An empty directory.
  EXPECT_EQ(ReadFirstDirEntry(File.Handle(), &Entry), EFI_NOT_FOUND);
  EXPECT_EQ(Entry, nullptr);
  // A position that cannot be set, a read that fails: the buffer goes back.
  File.Entries = {u"a"};
  File.SetPositionStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(ReadFirstDirEntry(File.Handle(), &Entry), EFI_DEVICE_ERROR);
  EXPECT_EQ(Entry, nullptr);
  File.SetPositionStatus = EFI_SUCCESS;
  File.ReadStatus = EFI_VOLUME_CORRUPTED;
  EXPECT_EQ(ReadFirstDirEntry(File.Handle(), &Entry), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Entry, nullptr);
  // No pool for the entry buffer.
  File.ReadStatus = EFI_SUCCESS;
  Firmware.PoolAllocationsBeforeFailure = 1;  // the directory test's information record
  EXPECT_EQ(ReadFirstDirEntry(File.Handle(), &Entry), EFI_OUT_OF_RESOURCES);
  // A negative count lifts the limit; the walk started further down needs its allocations to
  // succeed.
  Firmware.PoolAllocationsBeforeFailure = -1;
  // A regular file is not walked.
  File.Directory = false;
  EXPECT_EQ(ReadFirstDirEntry(File.Handle(), &Entry), EFI_NOT_FOUND);
  EXPECT_EQ(Entry, nullptr);
  // A read error in the middle of a walk is returned as it is.
  File.Directory = true;
  ASSERT_EQ(ReadFirstDirEntry(File.Handle(), &Entry), EFI_SUCCESS);
  // Set only after the first entry was read, so the failure falls on the next read.
  File.ReadStatus = EFI_DEVICE_ERROR;
  BOOLEAN NoFile = FALSE;
  EXPECT_EQ(ReadNextDirEntry(File.Handle(), &Entry, &NoFile), EFI_DEVICE_ERROR);
  EXPECT_FALSE(NoFile);
  // As with a failed growth, a read error leaves the entry for the caller to free.
  FreePool(Entry);
}

}  // namespace
