// The file system over a host directory, driven through its protocol members as an image
// drives them: open modes and their refusals, reads, writes and positions, directory entries,
// file and volume information, renames, deletes of open files, and confinement to the directory.
#include "host/storage/HostVolume.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <vector>

#include "Guid/FileInfo.h"
#include "Guid/FileSystemInfo.h"
#include "Guid/FileSystemVolumeLabelInfo.h"
#include "tests/host/storage/StorageFixture.h"

namespace {

using kest::storage::HostVolume;
using kest::storage::test::ReadHostFile;
using kest::storage::test::TemporaryDirectory;
using kest::storage::test::WriteHostFile;

// Create is accepted only together with read and write, so kCreate carries all three bits; the
// table in OpenModesAndTheirRefusals checks that the shorter combinations are refused.
constexpr UINT64 kRead = EFI_FILE_MODE_READ;
constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 kCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

EFI_GUID FileInfoGuid = gEfiFileInfoGuid;
EFI_GUID FileSystemInfoGuid = gEfiFileSystemInfoGuid;
EFI_GUID LabelGuid = gEfiFileSystemVolumeLabelInfoIdGuid;

// Every test starts with a fresh directory holding file.txt (5 bytes), sub/inner.bin (8 bytes) and
// the empty directory sub/deep, a writable volume over it and a handle on its root. A test may
// change the host side through Dir and the volume side through Root, and must close or delete each
// handle it opens, because TearDown counts what is left.
class HostVolumeTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Dir / "sub" / "deep");
    WriteHostFile(Dir / "file.txt", "hello");
    WriteHostFile(Dir / "sub" / "inner.bin", "12345678");
    std::string Error;
    Volume = HostVolume::Open(Dir.Path(), false, &Error);
    // A fatal failure here skips the test body but not TearDown, which is why TearDown checks both
    // Root and Volume for null.
    ASSERT_NE(Volume, nullptr) << Error;
    ASSERT_EQ(Volume->FileSystem()->OpenVolume(Volume->FileSystem(), &Root), EFI_SUCCESS);
  }
  void TearDown() override {
    // Root is null when SetUp failed early, or when a test gave the handle up itself through
    // Delete, which closes it.
    if (Root != nullptr) {
      EXPECT_EQ(Root->Close(Root), EFI_SUCCESS);
    }
    // The count is taken after Root is closed, so zero means that the test balanced its own opens.
    EXPECT_EQ(Volume == nullptr ? 0u : Volume->OpenFileCount(), 0u) << "a test left a handle open";
  }

  // Name is taken by value because the protocol wants a pointer to characters that are not const;
  // the string's data ends in a NUL, as the protocol requires.
  EFI_STATUS Open(EFI_FILE_PROTOCOL *From, std::u16string Name, UINT64 Mode,
                  EFI_FILE_PROTOCOL **File, UINT64 Attributes = 0) {
    *File = nullptr;
    // File was set to null just before, so after a refusal a caller can check that no handle was
    // handed out.
    return From->Open(From, File, Name.data(), Mode, Attributes);
  }
  // Opens from Root and records a failure with the name in the message. The name is narrowed
  // character by character, which is readable for the ASCII names the tests pass.
  EFI_FILE_PROTOCOL *MustOpen(std::u16string Name, UINT64 Mode = kRead, UINT64 Attributes = 0) {
    EFI_FILE_PROTOCOL *File = nullptr;
    EXPECT_EQ(Open(Root, Name, Mode, &File, Attributes), EFI_SUCCESS)
        << std::string(Name.begin(), Name.end());
    return File;
  }
  // Asks twice, as the protocol intends: a size of zero must be refused with the size needed, and
  // a buffer of just that size must then succeed. The record returned is therefore exactly as long
  // as the volume said, which lets tests compare its length with the Size field inside it.
  static std::vector<UINT8> Info(EFI_FILE_PROTOCOL *File, EFI_GUID *Type = &FileInfoGuid) {
    UINTN Size = 0;
    EXPECT_EQ(File->GetInfo(File, Type, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<UINT8> Record(Size);
    EXPECT_EQ(File->GetInfo(File, Type, &Size, Record.data()), EFI_SUCCESS);
    return Record;
  }
  static EFI_FILE_INFO Fixed(const std::vector<UINT8> &Record) {
    EFI_FILE_INFO Fixed;
    // Only the part before the name is copied, so FileName in the result is not set; NameOf reads
    // the name from the bytes instead. Copying also avoids reading the structure in place from a
    // byte buffer.
    std::memcpy(&Fixed, Record.data(), SIZE_OF_EFI_FILE_INFO);
    return Fixed;
  }
  // The name begins where the fixed part ends and runs to its NUL, so a record without a
  // terminator must not be passed here.
  static std::u16string NameOf(const std::vector<UINT8> &Record) {
    return std::u16string(
        reinterpret_cast<const char16_t *>(Record.data() + SIZE_OF_EFI_FILE_INFO));
  }
  // Builds a rename request: the old name is cut off, the new one is added with its NUL, and every
  // other field stays as it was read, so that the name is the only change asked for. For "a/b"
  // this adds (3 + 1) * 2 = 8 bytes after the fixed part.
  static std::vector<UINT8> WithName(std::vector<UINT8> Record, const std::u16string &Name) {
    Record.resize(SIZE_OF_EFI_FILE_INFO);
    const auto *Bytes = reinterpret_cast<const UINT8 *>(Name.c_str());
    Record.insert(Record.end(), Bytes, Bytes + (Name.size() + 1) * 2);
    // Size is the first field of the record and must agree with the new length; a record that
    // claims more than its buffer holds is refused with EFI_BAD_BUFFER_SIZE before the name
    // matters.
    UINT64 Size = Record.size();
    std::memcpy(Record.data(), &Size, sizeof(Size));
    return Record;
  }
  [[nodiscard]] static EFI_STATUS SetInfo(EFI_FILE_PROTOCOL *File, std::vector<UINT8> Record) {
    return File->SetInfo(File, &FileInfoGuid, Record.size(), Record.data());
  }
  // Lists a directory from its start whatever was read before, since position 0 rewinds it. The
  // names keep the order in which the volume gives them, so comparing the result with a vector
  // checks the order too.
  static std::vector<std::u16string> Entries(EFI_FILE_PROTOCOL *Dir) {
    std::vector<std::u16string> Names;
    EXPECT_EQ(Dir->SetPosition(Dir, 0), EFI_SUCCESS);
    for (;;) {
      // Room for the fixed part and 512 UTF-16 units of name. The size is both input and output,
      // so it has to be set again for each entry.
      std::vector<UINT8> Buffer(SIZE_OF_EFI_FILE_INFO + 512 * 2);
      UINTN Size = Buffer.size();
      EXPECT_EQ(Dir->Read(Dir, &Size, Buffer.data()), EFI_SUCCESS);
      // A successful read of zero bytes is how a directory says that it has no more entries.
      if (Size == 0) {
        return Names;
      }
      Names.push_back(NameOf(Buffer));
    }
  }
  // Reads from the handle's current position, not from the start, and moves it. One read of at
  // most 64 bytes is enough for the short contents used here; a second call without SetPosition
  // continues at the end and gives an empty string.
  static std::string ReadAll(EFI_FILE_PROTOCOL *File) {
    std::string Text(64, '\0');
    UINTN Size = Text.size();
    EXPECT_EQ(File->Read(File, &Size, Text.data()), EFI_SUCCESS);
    Text.resize(Size);
    return Text;
  }
  // Returns only the status; tests check what was written by reading the host file or the
  // position.
  [[nodiscard]] static EFI_STATUS Write(EFI_FILE_PROTOCOL *File, std::string Text) {
    UINTN Size = Text.size();
    return File->Write(File, &Size, Text.data());
  }

  // Members are destroyed in reverse order, so the volume goes before the directory it was opened
  // on.
  TemporaryDirectory Dir;
  std::unique_ptr<HostVolume> Volume;
  EFI_FILE_PROTOCOL *Root = nullptr;
};

TEST_F(HostVolumeTest, OpenModesAndTheirRefusals) {
  // This replaces the whole mode, leaving no write bit. The superuser may write such a file
  // anyway, so when the tests run as root the refusal below cannot come from the host's own
  // permission check.
  std::filesystem::permissions(Dir / "sub" / "inner.bin", std::filesystem::perms::owner_read);
  // The link points to a file inside the volume, so its refusal shows that links are left out as
  // such, not only those that lead outside.
  std::filesystem::create_symlink("file.txt", Dir / "link");
  // The host name is the UTF-8 form of a name ending in a small e with acute; the table opens it
  // with the capital letter, U+00C9.
  WriteHostFile(Dir / "caf\xc3\xa9", "");
  struct Row {
    const char *What;
    std::u16string Name;
    UINT64 Mode;
    UINT64 Attributes;
    EFI_STATUS Expected;
  };
  // The rows run in order against the same directory. None of the successful ones may change it,
  // and the refused creates must leave nothing behind, which the checks after the loop confirm.
  const Row Rows[] = {
      {"read an existing file", u"file.txt", kRead, 0, EFI_SUCCESS},
      {"read-write an existing file", u"file.txt", kReadWrite, 0, EFI_SUCCESS},
      {"names match without regard to case", u"FILE.Txt", kRead, 0, EFI_SUCCESS},
      {"Latin-1 letters too", u"CAF\u00c9", kRead, 0, EFI_SUCCESS},
      {"create opens an existing file", u"file.txt", kCreate, 0, EFI_SUCCESS},
      {"read a missing file", u"missing", kRead, 0, EFI_NOT_FOUND},
      {"read-write a missing file", u"missing", kReadWrite, 0, EFI_NOT_FOUND},
      {"write without read", u"file.txt", EFI_FILE_MODE_WRITE, 0, EFI_INVALID_PARAMETER},
      {"create without write", u"file.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_CREATE, 0,
       EFI_INVALID_PARAMETER},
      {"no mode", u"file.txt", 0, 0, EFI_INVALID_PARAMETER},
      {"an unknown mode bit", u"file.txt", kRead | 4, 0, EFI_INVALID_PARAMETER},
      {"create with the reserved attribute", u"new", kCreate, EFI_FILE_RESERVED,
       EFI_INVALID_PARAMETER},
      {"create with an unknown attribute", u"new", kCreate, 0x40, EFI_INVALID_PARAMETER},
      {"create a name with a wildcard", u"a*b", kCreate, 0, EFI_INVALID_PARAMETER},
      {"create a name with a host separator", u"a/b", kCreate, 0, EFI_INVALID_PARAMETER},
      {"create a name with a colon", u"a:b", kCreate, 0, EFI_INVALID_PARAMETER},
      {"create below a missing directory", u"none\\new", kCreate, 0, EFI_NOT_FOUND},
      {"a file is no directory", u"file.txt\\x", kRead, 0, EFI_NOT_FOUND},
      {"read-write a read-only file", u"sub\\inner.bin", kReadWrite, 0, EFI_ACCESS_DENIED},
      {"read a read-only file", u"sub\\inner.bin", kRead, 0, EFI_SUCCESS},
      {"a symbolic link is not there", u"link", kRead, 0, EFI_NOT_FOUND},
      {"nor can one be created over", u"link", kCreate, 0, EFI_ACCESS_DENIED},
      {"above the root", u"..", kRead, 0, EFI_NOT_FOUND},
      {"down and up again", u"sub\\deep\\..\\..\\file.txt", kRead, 0, EFI_SUCCESS},
      {"a doubled separator", u"sub\\\\inner.bin", kRead, 0, EFI_SUCCESS},
  };
  for (const Row &Case : Rows) {
    EFI_FILE_PROTOCOL *File = nullptr;
    EXPECT_EQ(Open(Root, Case.Name, Case.Mode, &File, Case.Attributes), Case.Expected) << Case.What;
    // A handle must come back exactly when the open succeeds, never along with an error.
    EXPECT_EQ(File != nullptr, Case.Expected == EFI_SUCCESS) << Case.What;
    if (File != nullptr) {
      EXPECT_EQ(File->Close(File), EFI_SUCCESS);
    }
  }
  EXPECT_EQ(ReadHostFile(Dir / "file.txt"), "hello") << "create must not truncate an existing file";
  // Several rows try to create this name with bad attributes or below a missing directory, so the
  // arguments must be checked before anything is made on the host.
  EXPECT_FALSE(std::filesystem::exists(Dir / "new"));
}

TEST_F(HostVolumeTest, OpenIsRelativeToTheHandleOrToTheRoot) {
  EFI_FILE_PROTOCOL *Sub = MustOpen(u"sub");
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(Open(Sub, u"inner.bin", kRead, &File), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(File), "12345678");
  EFI_FILE_PROTOCOL *Again = nullptr;
  // A relative path needs a directory to start from, so both a name and "." fail from a file's
  // handle, while the path with a leading separator below works from the same handle.
  EXPECT_EQ(Open(File, u"x", kRead, &Again), EFI_NOT_FOUND) << "a file has no entries";
  EXPECT_EQ(Open(File, u".", kRead, &Again), EFI_NOT_FOUND);
  ASSERT_EQ(Open(File, u"\\file.txt", kRead, &Again), EFI_SUCCESS)
      << "a leading separator starts at the root";
  EXPECT_EQ(ReadAll(Again), "hello");
  EXPECT_EQ(Again->Close(Again), EFI_SUCCESS);
  // Going up from sub reaches the root, which is allowed; going up from the root itself is refused
  // in the table of OpenModesAndTheirRefusals.
  EFI_FILE_PROTOCOL *Up = nullptr;
  ASSERT_EQ(Open(Sub, u"..", kRead, &Up), EFI_SUCCESS);
  EXPECT_EQ(NameOf(Info(Up)), u"") << "the root's own name is empty";
  EXPECT_EQ(Up->Close(Up), EFI_SUCCESS);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  EXPECT_EQ(Sub->Close(Sub), EFI_SUCCESS);
}

TEST_F(HostVolumeTest, CreatesFilesAndDirectoriesWithTheirAttributes) {
  EFI_FILE_PROTOCOL *Made = MustOpen(u"made", kCreate, EFI_FILE_DIRECTORY | EFI_FILE_HIDDEN);
  EXPECT_TRUE(std::filesystem::is_directory(Dir / "made"));
  // A new directory keeps just the attributes asked for, while the new file below also gains
  // EFI_FILE_ARCHIVE.
  EXPECT_EQ(Fixed(Info(Made)).Attribute, EFI_FILE_DIRECTORY | EFI_FILE_HIDDEN);
  EFI_FILE_PROTOCOL *Locked = nullptr;
  ASSERT_EQ(Open(Made, u"locked.txt", kCreate, &Locked, EFI_FILE_READ_ONLY), EFI_SUCCESS);
  // The read-only attribute binds later opens, not the handle that created the file; otherwise a
  // read-only file could not be given its contents.
  EXPECT_EQ(Write(Locked, "still writable through its creator"), EFI_SUCCESS);
  EXPECT_EQ(Fixed(Info(Locked)).Attribute, EFI_FILE_READ_ONLY | EFI_FILE_ARCHIVE);
  EXPECT_EQ(Locked->Close(Locked), EFI_SUCCESS);
  // The attribute is kept on the host as a missing write permission, which is what makes the
  // read-write open below fail, here through the name in another case.
  EXPECT_EQ(std::filesystem::status(Dir / "made" / "locked.txt").permissions() &
                std::filesystem::perms::owner_write,
            std::filesystem::perms::none);
  EXPECT_EQ(Open(Made, u"LOCKED.TXT", kReadWrite, &Locked), EFI_ACCESS_DENIED);
  EXPECT_EQ(Made->Close(Made), EFI_SUCCESS);
  EXPECT_EQ(ReadHostFile(Dir / "made" / "locked.txt"), "still writable through its creator");
}

TEST_F(HostVolumeTest, ReadsWritesAndPositions) {
  EFI_FILE_PROTOCOL *File = MustOpen(u"file.txt", kReadWrite);
  UINT64 Position = 99;
  // The end marker is turned into a real offset: file.txt holds "hello", so the position reads
  // back as 5.
  EXPECT_EQ(File->SetPosition(File, EFI_FILE_POSITION_END), EFI_SUCCESS);
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 5u);
  // Seeking past the end is allowed and does not yet change the file. The write at 7 then fills
  // offsets 5 and 6 with zeros and puts "!" at 7, which makes 8 bytes.
  EXPECT_EQ(File->SetPosition(File, 7), EFI_SUCCESS);
  EXPECT_EQ(Write(File, "!"), EFI_SUCCESS);
  // The length is given because the text contains NULs, which would end a plain C string at
  // "hello". The host file is read with no flush before it, so the write must already be visible
  // there.
  EXPECT_EQ(ReadHostFile(Dir / "file.txt"), std::string("hello\0\0!", 8))
      << "a write past the end fills with zeros";
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 8u);
  EXPECT_EQ(ReadAll(File), "") << "a read at the end gives nothing";
  // The file is 8 bytes long: position 8 is the end and reads as empty with success, while 9 lies
  // beyond it and is an error.
  EXPECT_EQ(File->SetPosition(File, 9), EFI_SUCCESS);
  char Byte;
  UINTN Size = 1;
  EXPECT_EQ(File->Read(File, &Size, &Byte), EFI_DEVICE_ERROR) << "a read past the end fails";
  // Three bytes from offset 1 of "hello" are "ell", which also shows that the handle works again
  // after the failed read.
  EXPECT_EQ(File->SetPosition(File, 1), EFI_SUCCESS);
  Size = 3;
  char Three[3];
  EXPECT_EQ(File->Read(File, &Size, Three), EFI_SUCCESS);
  EXPECT_EQ(std::string(Three, Size), "ell");
  EXPECT_EQ(File->Flush(File), EFI_SUCCESS);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);

  EFI_FILE_PROTOCOL *ReadOnly = MustOpen(u"file.txt", kRead);
  EXPECT_EQ(Write(ReadOnly, "x"), EFI_ACCESS_DENIED);
  // Flush needs write access as well, although there is nothing to flush through this handle.
  EXPECT_EQ(ReadOnly->Flush(ReadOnly), EFI_ACCESS_DENIED);
  EXPECT_EQ(ReadOnly->Close(ReadOnly), EFI_SUCCESS);

  // A directory has no byte position: the only one it accepts is 0, which starts its listing
  // again. The handle is opened for writing so that the refused write is due to the file type and
  // not to the mode.
  EFI_FILE_PROTOCOL *Sub = MustOpen(u"sub", kReadWrite);
  EXPECT_EQ(Write(Sub, "x"), EFI_UNSUPPORTED);
  EXPECT_EQ(Sub->GetPosition(Sub, &Position), EFI_UNSUPPORTED);
  EXPECT_EQ(Sub->SetPosition(Sub, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(Sub->SetPosition(Sub, 0), EFI_SUCCESS);
  EXPECT_EQ(Sub->Close(Sub), EFI_SUCCESS);
}

TEST_F(HostVolumeTest, DirectoryEntriesComeOneByOneWithDotEntriesBelowTheRoot) {
  // One link and several host names that the volume must treat differently: a colon is not allowed
  // in its names, a lone 0xff byte is not valid UTF-8, and the last name is valid and must be
  // listed.
  std::filesystem::create_symlink("/", Dir / "sub" / "escape");
  WriteHostFile(Dir / "sub" / "Zed", "");
  WriteHostFile(Dir / "sub" / "bad:name", "");
  WriteHostFile(Dir / "sub" / "\xff", "");
  // Decoded loosely, these two bytes give (1 << 6) | 1 = 0x41, the letter A. Listing the entry as
  // "A" would show a name that does not lead back to this host file.
  WriteHostFile(Dir / "sub" / "\xc1\x81", "");  // an overlong 'A'
  WriteHostFile(Dir / "sub" / "caf\xc3\xa9", "");
  // The root has no dot entries, unlike sub below. The entries come in the order of their
  // character codes, so in sub "Zed" stands before the names in small letters.
  EXPECT_EQ(Entries(Root), (std::vector<std::u16string>{u"file.txt", u"sub"}));
  EFI_FILE_PROTOCOL *Sub = MustOpen(u"sub");
  EXPECT_EQ(Entries(Sub),
            (std::vector<std::u16string>{u".", u"..", u"Zed", u"caf\u00e9", u"deep", u"inner.bin"}))
      << "links, and names the volume cannot show, are left out";

  EXPECT_EQ(Sub->SetPosition(Sub, 0), EFI_SUCCESS);
  // A buffer that is too small must report the size needed without moving to the next entry. For
  // "." that is the fixed part plus 4 bytes, one character and its NUL.
  UINTN Size = 0;
  EXPECT_EQ(Sub->Read(Sub, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, SIZE_OF_EFI_FILE_INFO + sizeof(u"."));
  std::vector<UINT8> Entry(Size);
  EXPECT_EQ(Sub->Read(Sub, &Size, Entry.data()), EFI_SUCCESS)
      << "a short buffer leaves the entry to read again";
  EXPECT_EQ(NameOf(Entry), u".");
  EXPECT_EQ(Fixed(Entry).Attribute & EFI_FILE_DIRECTORY, EFI_FILE_DIRECTORY);
  EXPECT_EQ(Sub->Close(Sub), EFI_SUCCESS);

  // An empty directory below the root still lists its two dot entries.
  EFI_FILE_PROTOCOL *Empty = MustOpen(u"sub\\deep");
  EXPECT_EQ(Entries(Empty), (std::vector<std::u16string>{u".", u".."}));
  EXPECT_EQ(Empty->Close(Empty), EFI_SUCCESS);
}

// A directory read takes each entry's stored attributes by its name, without a handle on it:
// what it gives must be what the entry keeps, unreadable entries included.
TEST_F(HostVolumeTest, DirectoryEntriesCarryTheAttributesTheirEntriesKeep) {
  // These entries are created and closed through the volume, so the listing has to find their
  // attributes again from what the host keeps.
  for (auto [Name, Attributes] :
       {std::pair<std::u16string, UINT64>{u"h.txt", EFI_FILE_HIDDEN | EFI_FILE_SYSTEM},
        {u"d", EFI_FILE_DIRECTORY | EFI_FILE_HIDDEN},
        {u"r.txt", EFI_FILE_READ_ONLY}}) {
    EFI_FILE_PROTOCOL *Made = MustOpen(Name, kCreate, Attributes);
    EXPECT_EQ(Made->Close(Made), EFI_SUCCESS);
  }
  WriteHostFile(Dir / "locked.txt", "");
  unsigned char Hidden = EFI_FILE_HIDDEN;
  // The attribute byte is written straight to the host, so the volume meets it for the first time
  // in the listing. This comes before the chmod, because setting a user attribute needs write
  // permission on the file.
  ASSERT_EQ(setxattr((Dir / "locked.txt").c_str(), "user.kest.attributes", &Hidden, 1, 0), 0);
  // Mode 0 takes away the write permission too, which is why the entry is expected to be read-only
  // for every user.
  ASSERT_EQ(chmod((Dir / "locked.txt").c_str(), 0), 0);
  // Only the superuser reads what an unreadable file keeps; anyone else sees the defaults.
  UINT64 Locked = EFI_FILE_READ_ONLY | (geteuid() == 0 ? EFI_FILE_HIDDEN : EFI_FILE_ARCHIVE);
  // Files created through the volume carry EFI_FILE_ARCHIVE on top of what was asked, and so does
  // file.txt, which has nothing stored. For the superuser locked.txt lacks it, since the stored
  // byte holds only the hidden bit.
  const std::map<std::u16string, UINT64> kExpected = {
      {u"d", EFI_FILE_DIRECTORY | EFI_FILE_HIDDEN},
      {u"file.txt", EFI_FILE_ARCHIVE},
      {u"h.txt", EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_ARCHIVE},
      {u"locked.txt", Locked},
      {u"r.txt", EFI_FILE_READ_ONLY | EFI_FILE_ARCHIVE},
      {u"sub", EFI_FILE_DIRECTORY},
  };
  std::map<std::u16string, UINT64> Listed;
  // Root has not been read yet, so the listing starts at its first entry without a rewind.
  for (;;) {
    std::vector<UINT8> Buffer(SIZE_OF_EFI_FILE_INFO + 512 * 2);
    UINTN Size = Buffer.size();
    ASSERT_EQ(Root->Read(Root, &Size, Buffer.data()), EFI_SUCCESS);
    if (Size == 0) {
      break;
    }
    Listed[NameOf(Buffer)] = Fixed(Buffer).Attribute;
  }
  EXPECT_EQ(Listed, kExpected);
  EXPECT_EQ(chmod((Dir / "locked.txt").c_str(), 0644), 0);
}

// A handle opened for reading takes its descriptor at its first use: until then a name that
// comes to hold another file makes it fail as a deleted file's handle, never read the other.
TEST_F(HostVolumeTest, AFileOpenedForReadingIsTheFileItsNameHeldAtTheOpen) {
  EFI_FILE_PROTOCOL *Replaced = MustOpen(u"file.txt");
  // The two handles differ only in use: this one is read at once, before the host names change,
  // while Replaced is not touched until after.
  EFI_FILE_PROTOCOL *Used = MustOpen(u"sub\\inner.bin");
  EXPECT_EQ(ReadAll(Used), "12345678");
  // The old file is moved away first, so the write below makes a new file under the name. Writing
  // to the existing name would only change the contents of the same file.
  std::filesystem::rename(Dir / "file.txt", Dir / "old.txt");
  WriteHostFile(Dir / "file.txt", "other");
  std::filesystem::rename(Dir / "sub" / "inner.bin", Dir / "sub" / "moved.bin");

  UINTN Size = 16;
  char Buffer[16];
  // Both the read and the information request fail, yet the handle is still valid to close and
  // must be closed.
  EXPECT_EQ(Replaced->Read(Replaced, &Size, Buffer), EFI_DEVICE_ERROR);
  UINTN InfoSize = 0;
  EXPECT_EQ(Replaced->GetInfo(Replaced, &FileInfoGuid, &InfoSize, nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(Replaced->Close(Replaced), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *Again = MustOpen(u"file.txt");
  EXPECT_EQ(ReadAll(Again), "other");
  EXPECT_EQ(Again->Close(Again), EFI_SUCCESS);

  // The first read left the position at the end, so it is set back before reading again. By now no
  // host entry has the name inner.bin.
  EXPECT_EQ(Used->SetPosition(Used, 0), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(Used), "12345678") << "a file read once stays open under any name";
  EXPECT_EQ(Used->Close(Used), EFI_SUCCESS);

  // The superuser can open a file of any mode, so this part would prove nothing as root. For
  // others the refusal must come from the open itself, even though the descriptor is taken only at
  // the first use.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod((Dir / "old.txt").c_str(), 0), 0);
    EFI_FILE_PROTOCOL *Unreadable = nullptr;
    EXPECT_EQ(Open(Root, u"old.txt", kRead, &Unreadable), EFI_ACCESS_DENIED);
  }
}

TEST_F(HostVolumeTest, FileInformationCarriesSizesTimesAndAttributes) {
  // 2021-03-04 05:06:07.5 UTC and 2022-01-02 03:04:05 UTC.
  struct timespec Times[2] = {{1614834367, 500000000}, {1641092645, 0}};
  // utimensat takes the access time first and the modification time second; the two differ so that
  // a mix-up between the fields would show.
  ASSERT_EQ(utimensat(AT_FDCWD, (Dir / "file.txt").c_str(), Times, 0), 0);
  EFI_FILE_PROTOCOL *File = MustOpen(u"File.TXT");
  std::vector<UINT8> Record = Info(File);
  EFI_FILE_INFO Fixed = HostVolumeTest::Fixed(Record);
  EXPECT_EQ(NameOf(Record), u"file.txt") << "the name as the volume keeps it";
  EXPECT_EQ(Fixed.Size, Record.size());
  EXPECT_EQ(Fixed.FileSize, 5u);
  // The space taken on the host depends on its file system, so only a lower bound can be checked.
  EXPECT_GE(Fixed.PhysicalSize, Fixed.FileSize);
  EXPECT_EQ(Fixed.Attribute, EFI_FILE_ARCHIVE);
  const EFI_TIME &Access = Fixed.LastAccessTime;
  EXPECT_EQ(std::vector<int>(
                {Access.Year, Access.Month, Access.Day, Access.Hour, Access.Minute, Access.Second}),
            std::vector<int>({2021, 3, 4, 5, 6, 7}));
  // The half second of the host's stamp arrives as 500000000 nanoseconds, so nothing below the
  // second is lost.
  EXPECT_EQ(Access.Nanosecond, 500000000u);
  EXPECT_EQ(Access.TimeZone, EFI_UNSPECIFIED_TIMEZONE);
  const EFI_TIME &Modified = Fixed.ModificationTime;
  EXPECT_EQ(std::vector<int>(
                {Modified.Year, Modified.Month, Modified.Day, Modified.Hour, Modified.Minute}),
            std::vector<int>({2022, 1, 2, 3, 4}));
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);

  EFI_FILE_PROTOCOL *Sub = MustOpen(u"sub");
  EXPECT_EQ(HostVolumeTest::Fixed(Info(Sub)).Attribute, EFI_FILE_DIRECTORY);
  EXPECT_EQ(NameOf(Info(Sub)), u"sub");
  // A type that matches none of the known ones is refused as unsupported even with a size of zero,
  // so the type is judged before the buffer size.
  EFI_GUID Unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  UINTN Size = 0;
  EXPECT_EQ(Sub->GetInfo(Sub, &Unknown, &Size, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(Sub->Close(Sub), EFI_SUCCESS);
}

TEST_F(HostVolumeTest, SetInfoRenamesWithinAndAcrossDirectories) {
  EFI_FILE_PROTOCOL *File = MustOpen(u"file.txt", kReadWrite);
  // Each request starts from a fresh Info, so its other fields match the file as it is and only
  // the name differs.
  EXPECT_EQ(SetInfo(File, WithName(Info(File), u"renamed.txt")), EFI_SUCCESS);
  EXPECT_EQ(ReadHostFile(Dir / "renamed.txt"), "hello");
  EXPECT_EQ(NameOf(Info(File)), u"renamed.txt");
  EXPECT_EQ(SetInfo(File, WithName(Info(File), u"\\sub\\deep\\moved.txt")), EFI_SUCCESS)
      << "a path from the root";
  EXPECT_EQ(ReadHostFile(Dir / "sub" / "deep" / "moved.txt"), "hello");
  // The file now lies in sub/deep, so ".." leads to sub. A relative name is taken from the file's
  // current directory, not from the one it was opened in.
  EXPECT_EQ(SetInfo(File, WithName(Info(File), u"..\\back.txt")), EFI_SUCCESS)
      << "a path from the file's directory";
  EXPECT_EQ(ReadHostFile(Dir / "sub" / "back.txt"), "hello");
  // Names match without regard to case, so the target is found as an existing entry; it is the
  // file itself, and the rename must go through rather than be refused as taken.
  EXPECT_EQ(SetInfo(File, WithName(Info(File), u"BACK.TXT")), EFI_SUCCESS)
      << "a change of case alone";
  EXPECT_EQ(NameOf(Info(File)), u"BACK.TXT");
  // The file is in sub now, where INNER.bin matches inner.bin. A rename does not replace another
  // file, and the contents of inner.bin are checked below.
  EXPECT_EQ(SetInfo(File, WithName(Info(File), u"INNER.bin")), EFI_ACCESS_DENIED)
      << "another file's name";
  EXPECT_EQ(SetInfo(File, WithName(Info(File), u"none\\x")), EFI_NOT_FOUND);
  EXPECT_EQ(SetInfo(File, WithName(Info(File), u"a/b")), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetInfo(File, WithName(Info(File), u"..")), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadHostFile(Dir / "sub" / "inner.bin"), "12345678");
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);

  EFI_FILE_PROTOCOL *Sub = MustOpen(u"sub", kReadWrite);
  EFI_FILE_PROTOCOL *Inner = nullptr;
  ASSERT_EQ(Open(Sub, u"inner.bin", kRead, &Inner), EFI_SUCCESS);
  // The handle lies in the root, so the path is relative to the root and its target would be below
  // the directory being moved.
  EXPECT_EQ(SetInfo(Sub, WithName(Info(Sub), u"sub\\deep\\sub")), EFI_ACCESS_DENIED)
      << "a directory into itself";
  EXPECT_EQ(SetInfo(Sub, WithName(Info(Sub), u"top")), EFI_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_directory(Dir / "top"));
  EFI_FILE_PROTOCOL *Up = nullptr;
  // Inner was opened under the old name sub. The path starts at the root, so this shows that the
  // new name resolves through a handle that lies inside the renamed directory.
  ASSERT_EQ(Open(Inner, u"\\top\\deep", kRead, &Up), EFI_SUCCESS)
      << "handles inside follow the rename";
  EXPECT_EQ(Up->Close(Up), EFI_SUCCESS);
  EXPECT_EQ(Inner->Close(Inner), EFI_SUCCESS);
  EXPECT_EQ(Sub->Close(Sub), EFI_SUCCESS);
  EXPECT_EQ(SetInfo(Root, WithName(Info(Root), u"root")), EFI_ACCESS_DENIED);
}

TEST_F(HostVolumeTest, SetInfoChangesSizeTimesAndAttributesUnderItsRules) {
  EFI_FILE_PROTOCOL *File = MustOpen(u"file.txt", kReadWrite);
  std::vector<UINT8> Record = Info(File);
  EFI_FILE_INFO Fixed = HostVolumeTest::Fixed(Record);
  // Puts a changed fixed part in front of the name already in Record. Record is captured by
  // reference, so once it is read again for the second handle, this builds on the new one.
  auto With = [&Record](const EFI_FILE_INFO &Changed) {
    std::vector<UINT8> Copy = Record;
    std::memcpy(Copy.data(), &Changed, SIZE_OF_EFI_FILE_INFO);
    return Copy;
  };
  EFI_FILE_INFO Changed = Fixed;
  Changed.FileSize = 2;
  EXPECT_EQ(SetInfo(File, With(Changed)), EFI_SUCCESS);
  EXPECT_EQ(ReadHostFile(Dir / "file.txt"), "he");
  Changed = Fixed;
  // Fixed still holds the old size of 5, so the size must be set to 2 again; otherwise the request
  // would also ask for the file to grow.
  Changed.FileSize = 2;
  Changed.ModificationTime = {2020, 2, 29, 12, 0, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  // Archive is left out here, and the check below shows that it can be cleared.
  Changed.Attribute = EFI_FILE_HIDDEN | EFI_FILE_SYSTEM;
  EXPECT_EQ(SetInfo(File, With(Changed)), EFI_SUCCESS);
  EFI_FILE_INFO After = HostVolumeTest::Fixed(Info(File));
  EXPECT_EQ(After.ModificationTime.Year, 2020);
  EXPECT_EQ(After.ModificationTime.Day, 29);
  EXPECT_EQ(After.Attribute, EFI_FILE_HIDDEN | EFI_FILE_SYSTEM);
  // A stamp in a zone is local time: UTC is the stamp plus the zone's minutes.
  Changed.ModificationTime = {2020, 2, 29, 23, 30, 0, 0, 0, 60, 0, 0};
  EXPECT_EQ(SetInfo(File, With(Changed)), EFI_SUCCESS);
  After = HostVolumeTest::Fixed(Info(File));
  // 23:30 on 29 February plus 60 minutes is 00:30 on 1 March, so the change carries over both the
  // day and the end of a leap-year February.
  EXPECT_EQ(std::vector<int>({After.ModificationTime.Month, After.ModificationTime.Day,
                              After.ModificationTime.Hour, After.ModificationTime.Minute}),
            std::vector<int>({3, 1, 0, 30}));
  Changed.ModificationTime.Month = 13;
  EXPECT_EQ(SetInfo(File, With(Changed)), EFI_INVALID_PARAMETER);
  // Starting again from Fixed drops the invalid month, so the attribute is the only thing that can
  // cause the refusals that follow.
  Changed = Fixed;
  Changed.FileSize = 2;
  Changed.Attribute = EFI_FILE_DIRECTORY;
  EXPECT_EQ(SetInfo(File, With(Changed)), EFI_ACCESS_DENIED)
      << "a file does not become a directory";
  Changed.Attribute = 0x40;
  EXPECT_EQ(SetInfo(File, With(Changed)), EFI_INVALID_PARAMETER);
  // The record's Size field covers the name as well, so a buffer of just the fixed part is shorter
  // than the record claims to be.
  EXPECT_EQ(File->SetInfo(File, &FileInfoGuid, SIZE_OF_EFI_FILE_INFO, Record.data()),
            EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(File->SetInfo(File, &FileInfoGuid, Record.size() - 2, Record.data()),
            EFI_BAD_BUFFER_SIZE)
      << "a record larger than its buffer";
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);

  // Through a read-only handle only the attributes may change; they survive the volume.
  File = MustOpen(u"file.txt", kRead);
  Record = Info(File);
  Fixed = HostVolumeTest::Fixed(Record);
  Changed = Fixed;
  Changed.FileSize = 1;
  EXPECT_EQ(SetInfo(File, With(Changed)), EFI_ACCESS_DENIED);
  EXPECT_EQ(SetInfo(File, WithName(Record, u"other")), EFI_ACCESS_DENIED);
  Changed = Fixed;
  Changed.Attribute = EFI_FILE_READ_ONLY | EFI_FILE_ARCHIVE;
  // Size, times and name match the file, so this request changes attributes only and passes
  // through a handle opened for reading.
  EXPECT_EQ(SetInfo(File, With(Changed)), EFI_SUCCESS);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  EXPECT_EQ(
      std::filesystem::status(Dir / "file.txt").permissions() & std::filesystem::perms::owner_write,
      std::filesystem::perms::none);
  EXPECT_EQ(Open(Root, u"file.txt", kReadWrite, &File), EFI_ACCESS_DENIED);
  std::string Error;
  // A second volume over the same directory has only the host to learn from, so finding the
  // attributes here shows that they are stored there and not just in memory.
  auto Again = HostVolume::Open(Dir.Path(), false, &Error);
  EFI_FILE_PROTOCOL *NewRoot = nullptr;
  ASSERT_EQ(Again->FileSystem()->OpenVolume(Again->FileSystem(), &NewRoot), EFI_SUCCESS);
  ASSERT_EQ(Open(NewRoot, u"file.txt", kRead, &File), EFI_SUCCESS);
  EXPECT_EQ(HostVolumeTest::Fixed(Info(File)).Attribute, EFI_FILE_READ_ONLY | EFI_FILE_ARCHIVE);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  EXPECT_EQ(NewRoot->Close(NewRoot), EFI_SUCCESS);

  EFI_FILE_PROTOCOL *Sub = MustOpen(u"sub", kReadWrite);
  Changed = HostVolumeTest::Fixed(Info(Sub));
  // Any size other than the one reported counts as a change of size, which a directory refuses
  // even through a handle open for writing.
  Changed.FileSize = 10;
  std::vector<UINT8> SubRecord = Info(Sub);
  std::memcpy(SubRecord.data(), &Changed, SIZE_OF_EFI_FILE_INFO);
  EXPECT_EQ(SetInfo(Sub, SubRecord), EFI_ACCESS_DENIED) << "a directory has no size to set";
  EXPECT_EQ(Sub->Close(Sub), EFI_SUCCESS);
}

TEST_F(HostVolumeTest, DeleteOfAnOpenFileLeavesItsOtherHandlesFailing) {
  // Three handles on one file, one of them opened in another case, so that the delete through
  // Doomed must reach the others as the same file.
  EFI_FILE_PROTOCOL *Reader = MustOpen(u"file.txt", kRead);
  EFI_FILE_PROTOCOL *Writer = MustOpen(u"file.txt", kReadWrite);
  EFI_FILE_PROTOCOL *Doomed = MustOpen(u"FILE.TXT", kReadWrite);
  // Delete closes its handle whatever it returns, so Reader, Writer and Full are not closed again
  // after their warnings.
  EXPECT_EQ(Reader->Delete(Reader), EFI_WARN_DELETE_FAILURE)
      << "a read-only handle is closed but deletes nothing";
  EXPECT_TRUE(std::filesystem::exists(Dir / "file.txt"));
  EXPECT_EQ(Doomed->Delete(Doomed), EFI_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(Dir / "file.txt"));
  char Byte;
  UINTN Size = 1;
  EXPECT_EQ(Writer->Read(Writer, &Size, &Byte), EFI_DEVICE_ERROR);
  EXPECT_EQ(Write(Writer, "x"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Writer->Flush(Writer), EFI_DEVICE_ERROR);
  Size = 0;
  EXPECT_EQ(Writer->GetInfo(Writer, &FileInfoGuid, &Size, nullptr), EFI_DEVICE_ERROR);
  // The file is already gone, so there is nothing left to delete, and the warning tells so while
  // the handle is still given up.
  EXPECT_EQ(Writer->Delete(Writer), EFI_WARN_DELETE_FAILURE);
  EFI_FILE_PROTOCOL *Missing = nullptr;
  EXPECT_EQ(Open(Root, u"file.txt", kRead, &Missing), EFI_NOT_FOUND);

  EFI_FILE_PROTOCOL *Full = MustOpen(u"sub", kReadWrite);
  EXPECT_EQ(Full->Delete(Full), EFI_WARN_DELETE_FAILURE) << "a directory with entries";
  EXPECT_TRUE(std::filesystem::exists(Dir / "sub"));
  EFI_FILE_PROTOCOL *Deep = MustOpen(u"sub\\deep", kReadWrite);
  EFI_FILE_PROTOCOL *DeepReader = MustOpen(u"sub\\deep", kRead);
  EXPECT_EQ(Deep->Delete(Deep), EFI_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(Dir / "sub" / "deep"));
  Size = 0;
  // A directory's remaining handle fails in the same way as a file's: neither a listing nor a
  // create through it works any more, but Close does.
  EXPECT_EQ(DeepReader->Read(DeepReader, &Size, nullptr), EFI_DEVICE_ERROR);
  EFI_FILE_PROTOCOL *Child = nullptr;
  EXPECT_EQ(Open(DeepReader, u"new", kCreate, &Child), EFI_DEVICE_ERROR);
  EXPECT_EQ(DeepReader->Close(DeepReader), EFI_SUCCESS);
  EXPECT_EQ(Root->Delete(Root), EFI_WARN_DELETE_FAILURE) << "the root is never deleted";
  // The refused delete has closed the handle, so clearing Root keeps TearDown from closing it a
  // second time.
  Root = nullptr;
  EXPECT_TRUE(std::filesystem::exists(Dir.Path()));
}

TEST_F(HostVolumeTest, NothingReachesOutsideTheDirectory) {
  TemporaryDirectory Outside;
  WriteHostFile(Outside / "secret", "outside");
  // Two ways out through links: one to the outside directory, which would open everything below
  // it, and one straight to the file.
  std::filesystem::create_directory_symlink(Outside.Path(), Dir / "sub" / "out");
  std::filesystem::create_symlink(Outside / "secret", Dir / "secret");
  // The paths try the links, ".." above the root both directly and after going down, and the
  // host's own separator, which has no meaning as a separator here.
  const std::u16string Paths[] = {
      u"sub\\out\\secret",    u"secret",           u"..\\secret",  u"\\..\\secret",
      u"sub\\..\\..\\secret", u"sub/../../secret", u"/etc/passwd", u"sub\\out",
  };
  // If both temporary directories have the same parent, this path would name the outside file on
  // the host, so a failure to stop at the root would find something real.
  std::string OutsideName = Outside.Path().filename().string();
  std::u16string Sibling =
      u"..\\" + std::u16string(OutsideName.begin(), OutsideName.end()) + u"\\secret";
  // Creating is tried as well as reading, since it could otherwise make or open a file outside
  // where a plain read finds none.
  for (UINT64 Mode : {kRead, kCreate}) {
    for (const std::u16string &Path : Paths) {
      EFI_FILE_PROTOCOL *File = nullptr;
      EXPECT_NE(Open(Root, Path, Mode, &File), EFI_SUCCESS)
          << std::string(Path.begin(), Path.end());
      ASSERT_EQ(File, nullptr);
    }
    EFI_FILE_PROTOCOL *File = nullptr;
    EXPECT_NE(Open(Root, Sibling, Mode, &File), EFI_SUCCESS);
  }
  EFI_FILE_PROTOCOL *File = MustOpen(u"file.txt", kReadWrite);
  // Renames take paths too and must stop at the same borders as opens: a sibling directory, the
  // parent of the root, and a link to a directory.
  EXPECT_NE(SetInfo(File, WithName(Info(File), Sibling)), EFI_SUCCESS);
  EXPECT_NE(SetInfo(File, WithName(Info(File), u"\\..\\escaped")), EFI_SUCCESS);
  EXPECT_NE(SetInfo(File, WithName(Info(File), u"sub\\out\\escaped")), EFI_SUCCESS);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  EXPECT_EQ(ReadHostFile(Outside / "secret"), "outside");
  // The outside directory must still hold just its one file, so no create or rename landed there
  // under another name.
  EXPECT_EQ(
      std::vector<std::filesystem::path>(std::filesystem::directory_iterator(Outside.Path()), {})
          .size(),
      1u);
  EXPECT_FALSE(std::filesystem::exists(Dir.Path().parent_path() / "escaped"));
  EXPECT_EQ(ReadHostFile(Dir / "file.txt"), "hello");
}

// A path is what the host holds under its names now, even while a handle keeps a directory on it
// open: a held directory whose ancestor moved and left a link in its place is reached only by
// its new path.
TEST_F(HostVolumeTest, APathThroughAnOpenDirectoryFollowsTheHostsNames) {
  std::filesystem::create_directories(Dir / "deep" / "a" / "b" / "c");
  WriteHostFile(Dir / "deep" / "a" / "b" / "c" / "f.txt", "deep");
  EFI_FILE_PROTOCOL *Held = MustOpen(u"deep\\a\\b\\c");
  EFI_FILE_PROTOCOL *File = MustOpen(u"deep\\a\\b\\c\\f.txt");
  // Only the directory c stays open, through Held, when the host changes above it.
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  std::filesystem::rename(Dir / "deep" / "a", Dir / "deep" / "x");
  // On the host the old path still leads to the file, now through the link. The volume must refuse
  // it because links are not there for it, and must not fall back on the directory that Held keeps
  // open.
  std::filesystem::create_directory_symlink("x", Dir / "deep" / "a");
  for (const std::u16string Path : {u"deep\\a\\b\\c\\f.txt", u"\\deep\\a\\b\\c\\f.txt"}) {
    EXPECT_EQ(Open(Root, Path, kRead, &File), EFI_NOT_FOUND)
        << std::string(Path.begin(), Path.end());
  }
  File = MustOpen(u"deep\\x\\b\\c\\f.txt");
  EXPECT_EQ(ReadAll(File), "deep");
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  EXPECT_EQ(Held->Close(Held), EFI_SUCCESS);
}

// A name that differs only in case finds the entry through the directory's name index, which
// the volume's own creates, renames and deletes keep current and a change from outside (it moves
// the directory's time) makes read again. The exact name always wins.
TEST_F(HostVolumeTest, NamesDifferingInCaseFindTheirEntryAsTheDirectoryChanges) {
  // Opens a name in "many" and compares the contents with Expected; an empty Expected means that
  // the name must not be found. Files made through the volume contain the name they were created
  // with, so the contents tell which entry was reached even after a rename.
  auto Opens = [&](const std::u16string &Name, const std::string &Expected) {
    EFI_FILE_PROTOCOL *File = nullptr;
    EFI_STATUS Status = Open(Root, u"many\\" + Name, kRead, &File);
    if (Expected.empty()) {
      EXPECT_EQ(Status, EFI_NOT_FOUND) << std::string(Name.begin(), Name.end());
      return;
    }
    ASSERT_EQ(Status, EFI_SUCCESS) << std::string(Name.begin(), Name.end());
    EXPECT_EQ(ReadAll(File), Expected) << std::string(Name.begin(), Name.end());
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  };
  std::filesystem::create_directory(Dir / "many");
  EFI_FILE_PROTOCOL *Many = MustOpen(u"many");
  // The 300 names differ in more than case: the first letter is Index % 26 and the second Index /
  // 26. Index 0 gives FileAa, and 285 gives 285 % 26 = 25 and 285 / 26 = 10, which is FileZk.
  for (int Index = 0; Index < 300; Index++) {
    EFI_FILE_PROTOCOL *File = nullptr;
    std::u16string Name = u"File" + std::u16string(1, static_cast<char16_t>(u'A' + Index % 26)) +
                          std::u16string(1, static_cast<char16_t>(u'a' + Index / 26));
    ASSERT_EQ(Open(Many, Name, kCreate, &File), EFI_SUCCESS);
    ASSERT_EQ(Write(File, std::string(Name.begin(), Name.end())), EFI_SUCCESS);
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  }
  Opens(u"fileaa", "FileAa");
  Opens(u"FILEZK", "FileZk");
  // A create of a name held in another case opens the entry that holds it.
  EFI_FILE_PROTOCOL *Again = nullptr;
  ASSERT_EQ(Open(Many, u"FILEAA", kCreate, &Again), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(Again), "FileAa");
  EXPECT_EQ(Again->Close(Again), EFI_SUCCESS);
  // The create above must open FileAa rather than put a second entry beside it that differs only
  // in case.
  EXPECT_FALSE(std::filesystem::exists(Dir / "many" / "FILEAA"));
  // Renamed and deleted through the volume.
  EFI_FILE_PROTOCOL *Renamed = MustOpen(u"many\\FileBa", kReadWrite);
  EXPECT_EQ(SetInfo(Renamed, WithName(Info(Renamed), u"Moved")), EFI_SUCCESS);
  EXPECT_EQ(Renamed->Close(Renamed), EFI_SUCCESS);
  Opens(u"MOVED", "FileBa");
  // The old name must leave the index with the rename; a stale entry would still lead somewhere in
  // another case.
  Opens(u"fileba", "");
  EFI_FILE_PROTOCOL *Gone = MustOpen(u"many\\FileCa", kReadWrite);
  EXPECT_EQ(Gone->Delete(Gone), EFI_SUCCESS);
  Opens(u"FILECA", "");
  // Changed from outside: a new file, and one replaced by a name in another case.
  WriteHostFile(Dir / "many" / "Outside.txt", "outside");
  // The host renames the file without the volume taking part; its contents stay "FileDa", which is
  // what the lookup below expects.
  std::filesystem::rename(Dir / "many" / "FileDa", Dir / "many" / "FILEDA");
  // Moves the directory's modification time well ahead, so that it is sure to differ from the one
  // the index was read at even if the changes above came within one tick of the host's clock. The
  // access time is left as it is.
  struct timespec Later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 100, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (Dir / "many").c_str(), Later, 0), 0);
  Opens(u"OUTSIDE.TXT", "outside");
  Opens(u"fileda", "FileDa");
  // With both cases on the host, each exact name is its own file.
  WriteHostFile(Dir / "many" / "fileea", "lower");
  // Here fileea and FileEa exist side by side, and a lookup that folded case first could give
  // either of them.
  Opens(u"fileea", "lower");
  Opens(u"FileEa", "FileEa");
  EXPECT_EQ(Many->Close(Many), EFI_SUCCESS);
}

// Mounts Directory on Mount in a mount namespace of its own and opens a volume over Directory,
// then opens each level of the loop from the root by its whole path, as a listing of the tree
// does: 0 when the walk ends at once and the tree above still works.
int WalkDownABindLoop(const std::filesystem::path &Directory, const std::filesystem::path &Mount) {
  alarm(30);  // a walk that never ends is a failure too
  // The mounts are first made private throughout, so that the bind mount below does not spread
  // back to the namespace the process came from. A failure in this setup exits with 2, apart from
  // the results of the walk itself.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(Directory.c_str(), Mount.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return 2;
  }
  std::string Error;
  std::unique_ptr<HostVolume> Volume = HostVolume::Open(Directory, false, &Error);
  EFI_FILE_PROTOCOL *Root = nullptr;
  if (Volume == nullptr || Volume->FileSystem()->OpenVolume(Volume->FileSystem(), &Root) != 0) {
    return 3;
  }
  std::u16string Path = u"sub";
  int Depth = 0;
  // The loop mounts the volume's directory on sub/deep, so without a refusal sub\deep\sub would be
  // sub again and each pass would go one turn deeper. The limit of 20 ends the walk in that case.
  for (; Depth < 20; Depth++) {
    Path += u"\\deep\\sub";
    EFI_FILE_PROTOCOL *Level = nullptr;
    if (Root->Open(Root, &Level, Path.data(), kRead, 0) != EFI_SUCCESS) {
      break;
    }
    (VOID) Level->Close(Level);
  }
  EFI_FILE_PROTOCOL *Up = nullptr;
  // Depth is 0 only when the very first turn was refused. Opening sub\.. afterwards shows that the
  // refusal has not harmed the directories above.
  bool Bounded = Depth == 0 &&
                 Root->Open(Root, &Up, const_cast<CHAR16 *>(u"sub\\.."), kRead, 0) == EFI_SUCCESS;
  return Bounded ? 0 : 1;
}

// A bind mount of the volume's own directory below it: the entry is refused, so that no node
// becomes its own ancestor and a walk down the tree ends.
TEST_F(HostVolumeTest, ABindMountOfAnAncestorIsNoWayDown) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root for a mount namespace";
  }
  // In this style the child process runs the test binary again from its start instead of going on
  // from a fork, so the walk happens in a process with a SetUp of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The new namespace and its mount belong to the child and vanish with it. A child killed by the
  // alarm did not exit with a code, so it fails here too.
  EXPECT_EXIT(_exit(WalkDownABindLoop(Dir.Path(), Dir / "sub" / "deep")),
              testing::ExitedWithCode(0), "");
}

TEST_F(HostVolumeTest, VolumeInformationAndLabel) {
  std::vector<UINT8> Record = Info(Root, &FileSystemInfoGuid);
  EFI_FILE_SYSTEM_INFO Fixed;
  std::memcpy(&Fixed, Record.data(), SIZE_OF_EFI_FILE_SYSTEM_INFO);
  std::filesystem::space_info Space = std::filesystem::space(Dir.Path());
  EXPECT_EQ(Fixed.Size, Record.size());
  EXPECT_EQ(Fixed.ReadOnly, FALSE);
  EXPECT_EQ(Fixed.VolumeSize, Space.capacity);
  // Other processes may use the same file system between the two measurements, so the free space
  // may differ by up to 64 MiB.
  EXPECT_NEAR(static_cast<double>(Fixed.FreeSpace), static_cast<double>(Space.available),
              64.0 * (1 << 20));
  EXPECT_GT(Fixed.BlockSize, 0u);
  // An empty label is still a string, so the record has 2 bytes for its NUL after the fixed part.
  EXPECT_EQ(Record.size(), SIZE_OF_EFI_FILE_SYSTEM_INFO + 2) << "no label yet";

  std::u16string Label = u"KEST.DISK 1";
  // The size counts the NUL: 11 characters give (11 + 1) * 2 = 24 bytes. The call below passes 22
  // and is refused.
  ASSERT_EQ(Root->SetInfo(Root, &LabelGuid, (Label.size() + 1) * 2, Label.data()), EFI_SUCCESS);
  std::vector<UINT8> Read = Info(Root, &LabelGuid);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Read.data())), Label);
  EXPECT_EQ(Root->SetInfo(Root, &LabelGuid, Label.size() * 2, Label.data()), EFI_BAD_BUFFER_SIZE)
      << "a label without its NUL";

  std::vector<UINT8> Change = Info(Root, &FileSystemInfoGuid);
  Change.resize(SIZE_OF_EFI_FILE_SYSTEM_INFO);
  // Each letter fits in one byte, so its UTF-16 form is that byte followed by a zero. The label
  // ends with the two zero bytes added after the loop.
  for (char16_t Character : std::u16string(u"BOOT")) {
    Change.insert(Change.end(), {static_cast<UINT8>(Character), 0});
  }
  Change.insert(Change.end(), {0, 0});
  ASSERT_EQ(Root->SetInfo(Root, &FileSystemInfoGuid, Change.size(), Change.data()), EFI_SUCCESS);
  // The label can be set through either information type; here it goes in with the file system
  // record and must replace the one set before.
  Record = Info(Root, &FileSystemInfoGuid);
  EXPECT_EQ(std::u16string(
                reinterpret_cast<const char16_t *>(Record.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO)),
            u"BOOT");
}

TEST_F(HostVolumeTest, AReadOnlyVolumeRefusesEveryChange) {
  std::string Error;
  // The same directory opened again, this time with the read-only flag, while the fixture's
  // writable volume stays open beside it.
  auto ReadOnly = HostVolume::Open(Dir.Path(), true, &Error);
  EFI_FILE_PROTOCOL *RoRoot = nullptr;
  ASSERT_EQ(ReadOnly->FileSystem()->OpenVolume(ReadOnly->FileSystem(), &RoRoot), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *File = nullptr;
  EXPECT_EQ(Open(RoRoot, u"file.txt", kReadWrite, &File), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Open(RoRoot, u"new", kCreate, &File), EFI_WRITE_PROTECTED);
  ASSERT_EQ(Open(RoRoot, u"file.txt", kRead, &File), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(File), "hello");
  std::vector<UINT8> Record = Info(File);
  // The record is the one just read and asks for no change, yet it is refused: a read-only volume
  // turns SetInfo away without comparing.
  EXPECT_EQ(SetInfo(File, Record), EFI_WRITE_PROTECTED);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  std::u16string Label = u"X";
  // The size is right for one character and its NUL, (1 + 1) * 2 = 4, so the refusal is due to the
  // volume and not to the buffer.
  EXPECT_EQ(RoRoot->SetInfo(RoRoot, &LabelGuid, 4, Label.data()), EFI_WRITE_PROTECTED);
  Record = Info(RoRoot, &FileSystemInfoGuid);
  EXPECT_EQ(reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Record.data())->ReadOnly, TRUE);
  EXPECT_EQ(RoRoot->Close(RoRoot), EFI_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(Dir / "new"));
}

}  // namespace
