// `kest pei --machine --wake-from-s3`: the platform module takes the S3 path and the DXE loader
// resumes through SleepResumeModule, which stops at the lock boxes no previous boot saved, wakes
// the OS with those a previous boot left (--load), and refuses those the OS forged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/system/CommandRun.h"

namespace {

kest::test::CommandRun KestPei(const std::string &Arguments) {
  return kest::test::RunCommand(std::string(KEST_PROGRAM) + " pei " + Arguments + " 2>&1");
}

void ExpectInOrder(const std::string &Output, const std::vector<std::string> &Lines) {
  size_t At = 0;
  for (const std::string &Line : Lines) {
    size_t Found = Output.find(Line, At);
    ASSERT_NE(Found, std::string::npos) << "missing, or out of order: " << Line << "\n" << Output;
    At = Found + Line.size();
  }
}

TEST(KestPeiS3, AWakeFromS3ResumesThroughTheModule) {
  kest::test::CommandRun Run = KestPei("--machine q35 --memory 512M --wake-from-s3");
  EXPECT_EQ(Run.ExitCode, 1) << Run.Output;
  // The PEI memory is the S3 reserve below the top of RAM: 0x80000 and 0x8000 per processor.
  ExpectInOrder(Run.Output, {"S3 support was detected on QEMU",
                             "PeiInstallPeiMemory MemoryBegin 0x1FF78000, MemoryLength 0x88000",
                             "Loading PEIM 3A7F5C21-9D4E-4B8A-A6C3-52E1D07B9F14",
                             "Install PPI: 6D582DBC-DB85-4514-8FCC-5ADF6227B147", "DXE IPL Entry",
                             "Enter S3 PEIM", "ASSERT_EFI_ERROR (Status = Not Found)",
                             "s3-resume/SleepResume.cpp(", "): !EFI_ERROR (Status)",
                             "--- the PEI phase stopped in a failed assertion ---"});
  EXPECT_EQ(Run.Output.find("--- DXE loader reached ---"), std::string::npos);
}

// The S3 reserve lies at the top of RAM below 4 GB, where a sanitizer build cannot back it: the
// run ends in one line, or (backed) at the missing lock box, and never in a crash report.
TEST(KestPeiS3, RamThisProcessCannotBackIsAMachineFault) {
  kest::test::CommandRun Run = KestPei("--machine pc --memory 2G --wake-from-s3");
  if (Run.ExitCode == 125) {
    EXPECT_NE(Run.Output.find("machine fault: the firmware touched RAM at 0x7"), std::string::npos)
        << Run.Output;
  } else {
    EXPECT_EQ(Run.ExitCode, 1) << Run.Output;
    EXPECT_NE(Run.Output.find("Enter S3 PEIM"), std::string::npos) << Run.Output;
  }
  EXPECT_EQ(Run.Output.find("Sanitizer"), std::string::npos) << Run.Output;
}

TEST(KestPeiS3, ANormalBootOnlyInstallsThePpi) {
  kest::test::CommandRun Run = KestPei("--machine q35 --memory 512M");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  ExpectInOrder(Run.Output, {"Loading PEIM 3A7F5C21-9D4E-4B8A-A6C3-52E1D07B9F14",
                             "Install PPI: 6D582DBC-DB85-4514-8FCC-5ADF6227B147",
                             "--- DXE loader reached ---"});
  EXPECT_EQ(Run.Output.find("Enter S3 PEIM"), std::string::npos);
}

// What a previous boot leaves, as --load places it: the lock-box page at 0x806000 and the records
// at 0x2000000 (the ACPI S3 context, the executor image with its variable at its start, a FACS
// with a 32-bit waking vector, the copies, the executor's stack).
class PreviousBootFiles {
 public:
  static constexpr uint64_t kData = 0x2000000;
  static constexpr uint64_t kContext = kData;
  static constexpr uint64_t kContextCopy = kData + 0x1000;
  static constexpr uint64_t kExecutorImage = kData + 0x3000;
  static constexpr uint64_t kExecutorImageCopy = kData + 0x4000;
  static constexpr uint32_t kExecutorImageSize = 0x100;
  static constexpr uint64_t kFacs = kData + 0x5000;
  static constexpr uint64_t kForgedCopy = kData + 0x6000;
  static constexpr uint64_t kAddressCopies = kData + 0x7000;
  static constexpr uint64_t kStack = kData + 0x10000;
  static constexpr uint64_t kStackSize = 0x10000;
  static constexpr uint64_t kDataSize = 0x20000;
  static constexpr uint64_t kWake32 = 0x9A000;

  PreviousBootFiles() : Boxes_(0x1000), Data_(kDataSize) {
    std::memcpy(Boxes_.data(), "LBGS", 4);
    uint64_t Context[6] = {kFacs, 0, 0, kStack, kStackSize, 0};
    Put(kContextCopy, Context, sizeof(Context));
    std::memset(&Data_[kContext - kData], 0xEE, sizeof(Context));
    uint64_t Entry = kExecutorImage + 0x80;  // code in RAM: kest's executor stand-in runs
    Put(kExecutorImageCopy, &Entry, sizeof(Entry));
    uint64_t Addresses[2] = {kContext, kExecutorImage};
    Put(kAddressCopies, Addresses, sizeof(Addresses));
    uint8_t Facs[64] = {'F', 'A', 'C', 'S', 64};
    Facs[32] = 2;  // version
    uint64_t Vector = kWake32;
    std::memcpy(Facs + 24, &Vector, 8);
    Put(kFacs, Facs, sizeof(Facs));
    // The S3 ACPI variable, the ACPI S3 context, the executor variable and the executor image.
    static constexpr uint8_t kGuids[4][16] = {{0x67, 0xFD, 0x9F, 0xAF, 0x10, 0xEC, 0x8A, 0x48, 0x9D,
                                               0xFC, 0x6C, 0xBF, 0x5E, 0xE2, 0x2C, 0x2E},
                                              {0x3A, 0x8D, 0xF9, 0x0E, 0x33, 0x3E, 0x7A, 0x49, 0xA4,
                                               0x01, 0x77, 0xBE, 0x3E, 0xB7, 0x4F, 0x38},
                                              {0x8C, 0x81, 0x79, 0x30, 0xD4, 0x46, 0x73, 0x4A, 0xAE,
                                               0xF3, 0xE3, 0xE4, 0x6C, 0xF1, 0xEE, 0xDB},
                                              {0xC4, 0x58, 0xCB, 0x79, 0x51, 0xAC, 0x2F, 0x44, 0xAF,
                                               0xD7, 0x98, 0xE4, 0x7D, 0x2E, 0x99, 0x08}};
    Save(kGuids[0], kAddressCopies + 0x100, kAddressCopies, 8, false);
    Save(kGuids[1], kContext, kContextCopy, sizeof(Context), true);
    Save(kGuids[2], kAddressCopies + 0x108, kAddressCopies + 8, 8, false);
    Save(kGuids[3], kExecutorImage, kExecutorImageCopy, kExecutorImageSize, true);
  }

  // One more box to restore in place, its copy holding Value.
  void Forge(uint64_t Original, uint64_t Value) {
    static constexpr uint8_t kForgedGuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    Put(kForgedCopy, &Value, sizeof(Value));
    Save(kForgedGuid, Original, kForgedCopy, sizeof(Value), true);
  }

  // The --load options of the two files, written under Prefix.
  std::string Options(const std::string &Prefix) const {
    std::ofstream(Prefix + "-boxes", std::ios::binary)
        .write((const char *)Boxes_.data(), std::streamsize(Boxes_.size()));
    std::ofstream(Prefix + "-data", std::ios::binary)
        .write((const char *)Data_.data(), std::streamsize(Data_.size()));
    return "--load 0x806000=" + Prefix + "-boxes --load 0x2000000=" + Prefix + "-data";
  }

 private:
  void Put(uint64_t Address, const void *Bytes, size_t Size) {
    std::memcpy(&Data_[Address - kData], Bytes, Size);
  }
  void Save(const uint8_t *Guid, uint64_t Original, uint64_t Copy, uint32_t Size, bool InPlace) {
    constexpr size_t kHeader = 12;
    constexpr size_t kEntrySize = 44;
    uint8_t *Entry = &Boxes_[kHeader + Count_++ * kEntrySize];
    uint32_t Attributes = InPlace ? 1 : 0;
    std::memcpy(Entry, Guid, 16);
    std::memcpy(Entry + 16, &Original, 8);
    std::memcpy(Entry + 24, &Copy, 8);
    std::memcpy(Entry + 32, &Size, 4);
    std::memcpy(Entry + 36, &Attributes, 4);
  }
  std::vector<uint8_t> Boxes_;
  std::vector<uint8_t> Data_;
  size_t Count_ = 0;
};

// The OS could write the lock boxes while it ran: a box over the earlier stage's page tables,
// over the PEI volume the modules run in, or over the context already checked is refused; the
// previous boot's own boxes wake the OS.
TEST(KestPeiS3, TheLockBoxesAPreviousBootLeftWakeTheOsAndForgedOnesAreRefused) {
  constexpr uint64_t kPeiMemory = 0x1FF80000;  // inside this boot's S3 reserve
  struct Case {
    const char *Name;
    uint64_t Original;  // of the forged box; 0 for none
    int ExitCode;
    const char *Line;
  };
  const Case kCases[] = {
      {"the previous boot's boxes", 0, 0,
       "--- OS waking vector 0x9a000 entered in 32-bit mode (CS 0x10) ---"},
      {"over the early page tables", 0x800000, 1,
       "S3 resume refused: lock box original 0x800000+0x8 overlaps the earlier boot stage's area"},
      {"over the PEI volume", 0x821000, 1,
       "S3 resume refused: lock box original 0x821000+0x8 overlaps a firmware volume"},
      {"over the context's stack base", PreviousBootFiles::kContext + 24, 1,
       "overlaps another lock box restored in place"},
  };
  std::string Prefix = testing::TempDir() + "kest-s3-boot-" + std::to_string(getpid());
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    PreviousBootFiles Files;
    if (C.Original != 0) {
      Files.Forge(C.Original, kPeiMemory);
    }
    kest::test::CommandRun Run =
        KestPei("--machine q35 --memory 512M --wake-from-s3 " + Files.Options(Prefix));
    EXPECT_EQ(Run.ExitCode, C.ExitCode) << Run.Output;
    EXPECT_NE(Run.Output.find(C.Line), std::string::npos) << Run.Output;
    EXPECT_EQ(Run.Output.find("ASSERT"), std::string::npos) << Run.Output;
    EXPECT_EQ(Run.Output.find("boot script executor stand-in") == std::string::npos,
              C.Original != 0)
        << Run.Output;
  }
  std::filesystem::remove(Prefix + "-boxes");
  std::filesystem::remove(Prefix + "-data");
}

TEST(KestPeiS3, ALoadOutsideBackedMemoryIsOneLine) {
  std::string File = testing::TempDir() + "kest-s3-load-" + std::to_string(getpid());
  std::ofstream(File, std::ios::binary).write("data", 4);
  struct Case {
    std::string Load;
    std::string Line;
  };
  const Case kCases[] = {
      {"0x810000=" + File, "kest pei: --load 0x810000=" + File + ": 0x4 bytes there are not"},
      {"zz=" + File, "is not ADDRESS=FILE"},
      {"0x2000000=" + File + "-missing", "kest: pei: --load: cannot read"},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Load);
    kest::test::CommandRun Run = KestPei("--machine q35 --load " + C.Load);
    EXPECT_EQ(Run.ExitCode, 125) << Run.Output;
    EXPECT_NE(Run.Output.find(C.Line), std::string::npos) << Run.Output;
  }
  std::filesystem::remove(File);
}

// A SEV-ES guest's resume takes its page-table pool from the S3 reserve; a wake on a machine that
// offers no S3 has no reserve and boots normally.
TEST(KestPeiS3, TheS3ReserveHoldsTheResumeOrTheWakeBootsNormally) {
  std::string States = testing::TempDir() + "kest-s3-states-" + std::to_string(getpid());
  std::ofstream(States, std::ios::binary).write("\0\0\0\0\0\0", 6);
  struct Case {
    const char *Name;
    std::string Options;
    int ExitCode;
    std::vector<std::string> Lines;
  };
  std::string Prefix = testing::TempDir() + "kest-s3-sev-" + std::to_string(getpid());
  const Case kCases[] = {
      {"SEV-ES",
       "--sev es " + PreviousBootFiles().Options(Prefix),
       0,
       {"SEV-ES is enabled", "Enter S3 PEIM", "--- OS waking vector 0x9a000 entered in 32-bit"}},
      {"no S3 offered",
       "--fw-cfg etc/system-states=" + States,
       0,
       {"a wake from S3 on a machine without S3: a normal boot", "--- DXE loader reached ---"}},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    kest::test::CommandRun Run = KestPei("--machine q35 --memory 512M --wake-from-s3 " + C.Options);
    EXPECT_EQ(Run.ExitCode, C.ExitCode) << Run.Output;
    ExpectInOrder(Run.Output, C.Lines);
    EXPECT_EQ(Run.Output.find("ASSERT"), std::string::npos) << Run.Output;
  }
  std::filesystem::remove(States);
  std::filesystem::remove(Prefix + "-boxes");
  std::filesystem::remove(Prefix + "-data");
}

}  // namespace
