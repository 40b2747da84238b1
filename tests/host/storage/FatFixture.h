// FAT images made by mkfs.fat and filled by mtools, and the file protocol calls the FAT tests
// make through a mounted volume.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Guid/FileInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "tests/host/storage/StorageFixture.h"

namespace kest::storage::test {

// Runs a tool of the setup script's packages; a failure shows its output.
inline std::string Tool(const std::string &Command, int *Status = nullptr) {
  // Standard error is merged into the output so that a failure shows it. The sbin directories are
  // added because mkfs.fat and fsck.fat often live there, outside a plain user's PATH.
  std::string Full = "PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1 " + Command + " 2>&1";
  FILE *Pipe = popen(Full.c_str(), "r");
  std::string Output;
  char Chunk[512];
  // A line longer than 511 characters arrives in several chunks, which are simply joined. If the
  // pipe could not be opened the loop is skipped and the output stays empty.
  while (Pipe != nullptr && fgets(Chunk, sizeof(Chunk), Pipe) != nullptr) {
    Output += Chunk;
  }
  // pclose gives the wait status, not the plain exit code, so callers may only compare it with 0.
  int Result = Pipe == nullptr ? -1 : pclose(Pipe);
  // A caller that passes Status takes over the check: no expectation is made here, and a failing
  // tool goes unreported unless the caller looks.
  if (Status != nullptr) {
    *Status = Result;
  } else {
    EXPECT_EQ(Result, 0) << Command << "\n" << Output;
  }
  return Output;
}

// Bytes that differ from offset to offset, so that a cluster read from the wrong place shows.
inline std::string Pattern(size_t Size, uint32_t Seed) {
  std::string Bytes(Size, '\0');
  for (char &Byte : Bytes) {
    // Only bits 16 to 23 are kept, since the low bits of such a generator repeat after few steps.
    // Seed 1 becomes 1103527590, whose byte at bit 16 is 0xC6. The same seed gives the same bytes,
    // and a shorter pattern is the start of a longer one.
    Seed = Seed * 1103515245u + 12345u;
    Byte = static_cast<char>(Seed >> 16);
  }
  return Bytes;
}

// One byte becomes one code unit and back, with no UTF-8 decoding, so both helpers suit ASCII
// names only.
inline std::u16string Wide(const std::string &Text) { return {Text.begin(), Text.end()}; }
inline std::string Narrow(const std::u16string &Text) { return {Text.begin(), Text.end()}; }

// Without Status a result other than EFI_SUCCESS fails the test; with it the caller judges. A
// returned handle belongs to the caller, who must end it with Close or Delete.
inline EFI_FILE_PROTOCOL *OpenPath(EFI_FILE_PROTOCOL *Dir, const std::string &Path, UINT64 Mode,
                                   UINT64 Attributes = 0, EFI_STATUS *Status = nullptr) {
  std::u16string Name = Wide(Path);
  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Result = Dir->Open(Dir, &File, Name.data(), Mode, Attributes);
  if (Status != nullptr) {
    *Status = Result;
  } else {
    EXPECT_EQ(Result, EFI_SUCCESS) << Path;
  }
  return EFI_ERROR(Result) ? nullptr : File;
}

// Asks twice: an empty buffer must be refused with the size needed, then a buffer of that size
// must be filled. The result ends with the file's name, so its length varies.
inline std::vector<uint8_t> InfoOf(EFI_FILE_PROTOCOL *File) {
  UINTN Size = 0;
  std::vector<uint8_t> Info;
  EXPECT_EQ(File->GetInfo(File, const_cast<EFI_GUID *>(&gEfiFileInfoGuid), &Size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  Info.resize(Size);
  EXPECT_EQ(File->GetInfo(File, const_cast<EFI_GUID *>(&gEfiFileInfoGuid), &Size, Info.data()),
            EFI_SUCCESS);
  return Info;
}

// A file that does not open yields a marker text, so the caller's comparison fails as well as the
// expectation in OpenPath.
inline std::string ReadAll(EFI_FILE_PROTOCOL *Dir, const std::string &Path) {
  EFI_FILE_PROTOCOL *File = OpenPath(Dir, Path, EFI_FILE_MODE_READ);
  if (File == nullptr) {
    return "(cannot open)";
  }
  std::string Bytes;
  char Chunk[7000];  // not a multiple of any cluster size
  while (true) {
    // Read takes the room in Size and returns the count there, so it must be set again each round.
    UINTN Size = sizeof(Chunk);
    EFI_STATUS Status = File->Read(File, &Size, Chunk);
    if (EFI_ERROR(Status)) {
      ADD_FAILURE() << Path << ": read failed " << Status;
      break;
    }
    // Success with a count of 0 is how the protocol reports the end of the file.
    if (Size == 0) {
      break;
    }
    Bytes.append(Chunk, Size);
  }
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  return Bytes;
}

// Nothing here truncates a file that already exists, so a shorter text may leave an old tail; use
// it with new names. Empty Bytes only creates the file.
inline void WriteAll(EFI_FILE_PROTOCOL *Dir, const std::string &Path, const std::string &Bytes,
                     size_t Piece = 5000) {
  EFI_FILE_PROTOCOL *File =
      OpenPath(Dir, Path, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
  ASSERT_NE(File, nullptr);
  // The default 5000 is no multiple of a sector, so later pieces start inside a cluster: 50000
  // bytes make ten writes, at 0, 5000, 10000 and so on.
  for (size_t At = 0; At < Bytes.size(); At += Piece) {
    UINTN Size = std::min(Piece, Bytes.size() - At);
    ASSERT_EQ(File->Write(File, &Size, const_cast<char *>(Bytes.data() + At)), EFI_SUCCESS);
    ASSERT_EQ(Size, std::min(Piece, Bytes.size() - At));
  }
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

// The tree below Dir as `mdir -/ -b` prints it: "::/NAME", directories with a trailing '/'.
inline void Walk(EFI_FILE_PROTOCOL *Dir, const std::string &Prefix,
                 std::vector<std::string> *Lines) {
  // A directory handle keeps a read position; without the rewind, entries read earlier through it
  // would be left out.
  ASSERT_EQ(Dir->SetPosition(Dir, 0), EFI_SUCCESS);
  while (true) {
    alignas(8) uint8_t Buffer[1024];
    UINTN Size = sizeof(Buffer);
    // Each read returns one entry, and a size of 0 marks the end. The record's fixed part and a
    // 255-character name fit the buffer easily.
    ASSERT_EQ(Dir->Read(Dir, &Size, Buffer), EFI_SUCCESS);
    if (Size == 0) {
      return;
    }
    auto *Info = reinterpret_cast<EFI_FILE_INFO *>(Buffer);
    std::string Name = Narrow(reinterpret_cast<char16_t *>(Info->FileName));
    bool Directory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
    // The dot entries are not listed and must not be followed, or the recursion would never end.
    // They may appear in subdirectories but not in the root, which has none on FAT.
    if (Name == "." || Name == "..") {
      EXPECT_TRUE(Directory && Prefix != "::/") << Prefix << Name;
      continue;
    }
    Lines->push_back(Prefix + Name + (Directory ? "/" : ""));
    if (Directory) {
      EFI_FILE_PROTOCOL *Sub = OpenPath(Dir, Name, EFI_FILE_MODE_READ);
      ASSERT_NE(Sub, nullptr);
      Walk(Sub, Prefix + Name + "/", Lines);
      EXPECT_EQ(Sub->Close(Sub), EFI_SUCCESS);
    }
  }
}

// Empty lines are dropped and a last line needs no newline: "a\n\nb" gives "a" and "b".
inline std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Result;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    End = End == std::string::npos ? Text.size() : End;
    if (End > Start) {
      Result.push_back(Text.substr(Start, End - Start));
    }
    Start = End + 1;
  }
  return Result;
}

}  // namespace kest::storage::test
