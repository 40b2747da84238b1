// Variable services: the attribute rules, enumeration, storage figures, and a store that
// survives its process being killed in the middle of a save.
#include "host/runtime/VariableStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using kest::runtime::VariableLimits;
using kest::runtime::VariableStore;

constexpr EFI_GUID kVendor = {0x1234, 0x5678, 0x9ABC, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kOther = {0x4321, 0x8765, 0xCBA9, {8, 7, 6, 5, 4, 3, 2, 1}};
constexpr UINT32 kNv = EFI_VARIABLE_NON_VOLATILE;
constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kRt = EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kAppend = EFI_VARIABLE_APPEND_WRITE;

// The process id and test name keep parallel runs apart, and leftovers under the same name are
// removed. It has to be called inside a running test, and once per test: a second call would
// delete the first one's files.
std::filesystem::path TemporaryDirectory() {
  auto Directory = std::filesystem::temp_directory_path() /
                   ("kest-variables-" + std::to_string(getpid()) + "-" +
                    testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(Directory);
  std::filesystem::create_directories(Directory);
  return Directory;
}

// Turns the result into one string, so that a test can compare data and failures alike. A failure
// reads as the low byte of its status in angle brackets: EFI_NOT_FOUND is the error bit plus 14,
// hence "<14>".
std::string Read(const VariableStore &Store, const char16_t *Name, const EFI_GUID &Guid = kVendor,
                 UINT32 *Attributes = nullptr) {
  char Buffer[256] = {};
  UINTN Size = sizeof(Buffer);
  EFI_STATUS Status = Store.GetVariable(Name, &Guid, Attributes, &Size, Buffer);
  return EFI_ERROR(Status) ? "<" + std::to_string(Status & 0xFF) + ">" : std::string(Buffer, Size);
}

TEST(VariableStore, SetVariableRules) {
  struct Row {
    const char *Name;
    UINT32 Attributes;
    const char *Data;
    EFI_STATUS Expected;
    const char *After;  // what "Var" reads afterwards ("<14>" is EFI_NOT_FOUND)
  };
  // Each row starts from "Var" = "abc" with boot-service access.
  constexpr Row kRows[] = {
      {"overwrite", kBs, "xyz", EFI_SUCCESS, "xyz"},
      {"append", kBs | kAppend, "de", EFI_SUCCESS, "abcde"},
      {"append nothing", kBs | kAppend, "", EFI_SUCCESS, "abc"},
      {"delete by size 0", kBs, "", EFI_SUCCESS, "<14>"},
      {"delete by no access", 0, "xyz", EFI_SUCCESS, "<14>"},
      {"other attributes", kBs | kRt, "xyz", EFI_INVALID_PARAMETER, "abc"},
      {"delete with other attributes", kNv | kBs, "", EFI_INVALID_PARAMETER, "abc"},
      {"runtime without boot access", kRt, "xyz", EFI_INVALID_PARAMETER, "abc"},
      {"unknown attribute", kBs | 0x100, "xyz", EFI_INVALID_PARAMETER, "abc"},
      {"hardware error record", kNv | kBs | kRt | EFI_VARIABLE_HARDWARE_ERROR_RECORD, "xyz",
       EFI_UNSUPPORTED, "abc"},
      {"authenticated", kBs | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "xyz",
       EFI_UNSUPPORTED, "abc"},
  };
  for (const Row &Row : kRows) {
    // A store built without a file lives in memory, and a new one per row keeps the rows
    // independent.
    VariableStore Store;
    ASSERT_EQ(Store.SetVariable(u"Var", &kVendor, kBs, 3, "abc"), EFI_SUCCESS);
    // The size comes from strlen, so "" passes size 0. That deletes the variable, unless the
    // append attribute turns it into an append of nothing.
    EXPECT_EQ(Store.SetVariable(u"Var", &kVendor, Row.Attributes, std::strlen(Row.Data), Row.Data),
              Row.Expected)
        << Row.Name;
    EXPECT_EQ(Read(Store, u"Var"), Row.After) << Row.Name;
  }
  VariableStore Store;
  // Null data is accepted with size 0, so this call gets as far as looking for the variable. With
  // size 1, further down, null data is an invalid parameter.
  EXPECT_EQ(Store.SetVariable(u"Missing", &kVendor, kBs, 0, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Store.SetVariable(u"", &kVendor, kBs, 1, "x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.SetVariable(u"Var", nullptr, kBs, 1, "x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.SetVariable(u"Var", &kVendor, kBs, 1, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Store.SetVariable(u"New", &kVendor, kBs | kAppend, 2, "hi"), EFI_SUCCESS)
      << "append creates";
  EXPECT_EQ(Read(Store, u"New"), "hi");
  EXPECT_EQ(Read(Store, u"New", kOther), "<14>") << "the GUID is part of the name";
}

TEST(VariableStore, GetVariableSizes) {
  VariableStore Store;
  ASSERT_EQ(Store.SetVariable(u"Var", &kVendor, kBs | kRt, 5, "12345"), EFI_SUCCESS);
  UINTN Size = 4;
  UINT32 Attributes = 0;
  char Buffer[8];
  // Five bytes do not fit in four. The call still reports the size needed and the attributes, so a
  // caller can allocate and ask again.
  EXPECT_EQ(Store.GetVariable(u"Var", &kVendor, &Attributes, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(Attributes, kBs | kRt);
  // Size is now 5, so the null buffer is the one thing wrong here.
  EXPECT_EQ(Store.GetVariable(u"Var", &kVendor, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.GetVariable(u"Var", &kVendor, nullptr, nullptr, Buffer), EFI_INVALID_PARAMETER);
  // Reading an empty name finds nothing, while setting one is an invalid parameter.
  EXPECT_EQ(Store.GetVariable(u"", &kVendor, nullptr, &Size, Buffer), EFI_NOT_FOUND);
}

TEST(VariableStore, GetNextVariableNameWalksEveryVariableOnce) {
  VariableStore Store;
  // "A" exists under two GUIDs, so the walk has to tell variables apart by name and GUID together.
  ASSERT_EQ(Store.SetVariable(u"A", &kVendor, kBs, 1, "1"), EFI_SUCCESS);
  ASSERT_EQ(Store.SetVariable(u"LongerName", &kOther, kBs, 1, "2"), EFI_SUCCESS);
  ASSERT_EQ(Store.SetVariable(u"A", &kOther, kBs, 1, "3"), EFI_SUCCESS);
  std::vector<std::u16string> Seen;
  // An empty name asks for the first variable. Each answer left in Name and Guid is the starting
  // point of the next call.
  CHAR16 Name[32] = {};
  EFI_GUID Guid = {};
  for (;;) {
    // Set again in each round, because the call overwrites it with the size of the name it
    // returned.
    UINTN Size = sizeof(Name);
    EFI_STATUS Status = Store.GetNextVariableName(&Size, Name, &Guid);
    if (Status == EFI_NOT_FOUND) {
      break;
    }
    ASSERT_EQ(Status, EFI_SUCCESS);
    // The size is in bytes and includes the NUL: 4 for "A", 22 for "LongerName".
    EXPECT_EQ(Size, (Seen.emplace_back(Name).size() + 1) * sizeof(CHAR16));
  }
  // The names come in the order in which they were set.
  EXPECT_EQ(Seen, (std::vector<std::u16string>{u"A", u"LongerName", u"A"}));

  // After "A" comes "LongerName", which needs 22 bytes.
  Name[0] = u'A';
  Name[1] = 0;
  Guid = kVendor;
  // Room for "A" and its NUL, but not for the ten characters and NUL that come next.
  UINTN Size = 4;
  EXPECT_EQ(Store.GetNextVariableName(&Size, Name, &Guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 22u);
  EXPECT_EQ(std::u16string(Name), u"A") << "nothing written";
  Size = sizeof(Name);
  std::u16string Unknown = u"Unknown";
  std::copy(Unknown.begin(), Unknown.end() + 1, Name);
  // A walk goes on from an existing variable, so a name the store does not hold is refused rather
  // than treated as the end.
  EXPECT_EQ(Store.GetNextVariableName(&Size, Name, &Guid), EFI_INVALID_PARAMETER)
      << "not a variable";
  CHAR16 Unterminated[2] = {u'A', u'B'};  // "A" exists, but its NUL is not in the buffer
  Size = sizeof(Unterminated);
  EXPECT_EQ(Store.GetNextVariableName(&Size, Unterminated, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.GetNextVariableName(nullptr, Name, &Guid), EFI_INVALID_PARAMETER);
}

TEST(VariableStore, StorageFiguresAndLimits) {
  VariableLimits Limits;
  // Volatile and non-volatile variables draw on separate budgets, while the size limit applies to
  // both.
  Limits.NonVolatileStorage = 1000;
  Limits.VolatileStorage = 2000;
  Limits.MaximumVariableSize = 600;
  VariableStore Store(std::nullopt, Limits);
  UINT64 Maximum = 0;
  UINT64 Remaining = 0;
  UINT64 Largest = 0;
  ASSERT_EQ(Store.QueryVariableInfo(kNv | kBs, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  EXPECT_EQ(Maximum, 1000u);
  EXPECT_EQ(Remaining, 1000u);
  EXPECT_EQ(Largest, 600u);
  std::vector<char> Data(500, 'x');
  ASSERT_EQ(Store.SetVariable(u"Big", &kVendor, kNv | kBs, Data.size(), Data.data()), EFI_SUCCESS);
  ASSERT_EQ(Store.QueryVariableInfo(kNv | kBs, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  // A variable is charged a fixed overhead, its name with the NUL (4 * 2 = 8 bytes for "Big") and
  // its data.
  EXPECT_EQ(Remaining, 1000u - VariableStore::kRecordOverhead - 8 - 500);
  // Less than 500 bytes are left in the non-volatile budget, so a second variable of that size
  // does not fit. The same data fits below as a volatile one.
  EXPECT_EQ(Store.SetVariable(u"Big2", &kVendor, kNv | kBs, Data.size(), Data.data()),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Store.SetVariable(u"Big2", &kVendor, kBs, Data.size(), Data.data()), EFI_SUCCESS)
      << "volatile room";
  Data.resize(700);
  // 700 is over the limit of 600 for one variable, which is an invalid parameter rather than a
  // lack of room.
  EXPECT_EQ(Store.SetVariable(u"Huge", &kVendor, kBs, Data.size(), Data.data()),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.QueryVariableInfo(0, &Maximum, &Remaining, &Largest), EFI_INVALID_PARAMETER);
  // Runtime access without boot-service access is no valid combination, here as in SetVariable.
  EXPECT_EQ(Store.QueryVariableInfo(kRt, &Maximum, &Remaining, &Largest), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.QueryVariableInfo(kBs, nullptr, &Remaining, &Largest), EFI_INVALID_PARAMETER);
}

TEST(VariableStore, OnlyNonVolatileVariablesOutliveTheStore) {
  auto File = TemporaryDirectory() / "variables";
  {
    // The inner scope ends this store before the next one opens the file, as two cannot hold it at
    // once. The file does not exist yet, and Open accepts that as an empty store.
    VariableStore Store(File);
    std::string Error;
    ASSERT_TRUE(Store.Open(&Error)) << Error;
    ASSERT_EQ(Store.SetVariable(u"Kept", &kVendor, kNv | kBs, 4, "kept"), EFI_SUCCESS);
    ASSERT_EQ(Store.SetVariable(u"Gone", &kVendor, kBs, 4, "gone"), EFI_SUCCESS);
    ASSERT_EQ(Store.SetVariable(u"Deleted", &kVendor, kNv | kBs, 1, "d"), EFI_SUCCESS);
    // Attributes of 0 delete whatever attributes the variable has. The deletion has to reach the
    // file, or the variable would be back after the next open.
    ASSERT_EQ(Store.SetVariable(u"Deleted", &kVendor, 0, 0, nullptr), EFI_SUCCESS);
  }
  VariableStore Store(File);
  std::string Error;
  ASSERT_TRUE(Store.Open(&Error)) << Error;
  UINT32 Attributes = 0;
  EXPECT_EQ(Read(Store, u"Kept", kVendor, &Attributes), "kept");
  EXPECT_EQ(Attributes, kNv | kBs);
  EXPECT_EQ(Read(Store, u"Gone"), "<14>");
  EXPECT_EQ(Read(Store, u"Deleted"), "<14>");
  // A save writes to this neighbour first, so a finished one must not leave it behind.
  EXPECT_FALSE(std::filesystem::exists(File.string() + ".new"));
}

TEST(VariableStore, ADamagedFileIsRefusedNotOverwritten) {
  auto File = TemporaryDirectory() / "variables";
  {
    VariableStore Store(File);
    std::string Error;
    ASSERT_TRUE(Store.Open(&Error));
    ASSERT_EQ(Store.SetVariable(u"Kept", &kVendor, kNv | kBs, 4, "kept"), EFI_SUCCESS);
  }
  // The checksum is the last four bytes. With one byte cut off, the last four are a data byte and
  // three of the checksum, and no longer match.
  std::filesystem::resize_file(File, std::filesystem::file_size(File) - 1);
  VariableStore Store(File);
  std::string Error;
  EXPECT_FALSE(Store.Open(&Error));
  EXPECT_NE(Error.find("checksum mismatch"), std::string::npos) << Error;
}

TEST(VariableStore, SaveFailureLeavesTheVariableAsItWasAndSaysWhyOnce) {
  auto Directory = TemporaryDirectory() / "gone";
  std::filesystem::create_directories(Directory);
  VariableStore Store(Directory / "variables");
  std::vector<std::string> Reports;
  Store.OnSaveFailure([&](const std::string &Reason) { Reports.push_back(Reason); });
  std::string Error;
  ASSERT_TRUE(Store.Open(&Error)) << Error;
  // Without its directory the save cannot create its new file. This fails for root too, whom
  // permission bits would not stop.
  std::filesystem::remove_all(Directory);
  EXPECT_EQ(Store.SetVariable(u"Lost", &kVendor, kNv | kBs, 1, "x"), EFI_DEVICE_ERROR);
  // The same failure with other data: the status is returned again, but the callback stays silent
  // because the reason has not changed.
  EXPECT_EQ(Store.SetVariable(u"Lost", &kVendor, kNv | kBs, 1, "y"), EFI_DEVICE_ERROR);
  // The new value must not remain in memory when it could not be saved.
  EXPECT_EQ(Read(Store, u"Lost"), "<14>");
  EXPECT_NE(Store.LastError().find("gone/variables.new: No such file or directory"),
            std::string::npos)
      << Store.LastError();
  ASSERT_EQ(Reports.size(), 1u) << "one report for the same reason";
  EXPECT_EQ(Reports[0], Store.LastError());
  // A volatile variable is not written to the file, so the missing directory does not matter.
  EXPECT_EQ(Store.SetVariable(u"Volatile", &kVendor, kBs, 1, "x"), EFI_SUCCESS) << "needs no file";
}

// Saves go through a symbolic link to its target and keep the file's mode and owner.
TEST(VariableStore, ASaveKeepsTheFilesLinkModeAndOwner) {
  auto Directory = TemporaryDirectory();
  auto Target = Directory / "real-variables";
  auto Link = Directory / "variables";
  { std::ofstream Create(Target); }
  // The link's target is relative, so it resolves against the link's own directory and not the
  // working directory.
  std::filesystem::create_symlink("real-variables", Link);
  ASSERT_EQ(chmod(Target.c_str(), 0640), 0);
  // Giving a file to another user takes root, so the owner is checked only then.
  const bool Root = geteuid() == 0;
  constexpr uid_t kOwner = 12345;
  constexpr gid_t kGroup = 23456;
  if (Root) {
    ASSERT_EQ(chown(Target.c_str(), kOwner, kGroup), 0);
  }
  {
    VariableStore Store(Link);
    std::string Error;
    ASSERT_TRUE(Store.Open(&Error)) << "an empty file is an empty store: " << Error;
    ASSERT_EQ(Store.SetVariable(u"Kept", &kVendor, kNv | kBs, 4, "kept"), EFI_SUCCESS)
        << Store.LastError();
  }
  // Renaming a new file over the link's own path would have replaced the link with a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(Link));
  struct stat Saved;
  ASSERT_EQ(stat(Target.c_str(), &Saved), 0);
  // The mask keeps the permission bits and drops the file type. The mode has to be carried over to
  // the new file, which would otherwise get the default one.
  EXPECT_EQ(Saved.st_mode & 07777, 0640u);
  if (Root) {
    EXPECT_EQ(Saved.st_uid, kOwner);
    EXPECT_EQ(Saved.st_gid, kGroup);
  }
  // The new file belongs next to the target, since a rename works only within one file system.
  EXPECT_FALSE(std::filesystem::exists(Target.string() + ".new"));
  VariableStore Store(Target);
  std::string Error;
  ASSERT_TRUE(Store.Open(&Error)) << Error;
  EXPECT_EQ(Read(Store, u"Kept"), "kept");
}

// Stores that cannot be used are refused at open, and left as they were.
TEST(VariableStore, AStoreThatCannotBeUsedIsRefused) {
  auto Directory = TemporaryDirectory();
  // Makes a valid one-variable file and returns its path. The store ends with the lambda, so the
  // file is free for the Open under test.
  auto Good = [&](const std::string &Name) {
    VariableStore Store(Directory / Name);
    std::string Error;
    EXPECT_TRUE(Store.Open(&Error)) << Error;
    EXPECT_EQ(Store.SetVariable(u"A", &kVendor, kNv | kBs, 1, "a"), EFI_SUCCESS);
    return Directory / Name;
  };
  auto ReadOnly = Good("read-only");
  // Root may open even a 0444 file for writing, so for this row to pass under root the mode bits
  // themselves have to be looked at.
  ASSERT_EQ(chmod(ReadOnly.c_str(), 0444), 0);
  auto Twice = Directory / "twice";
  {
    const kest::runtime::Variable A{u"Boot0000", kVendor, kNv | kBs, {1}};
    // Written with the encoder directly, because a store would replace the first record with the
    // second. The checksum is right, so the duplicate is the fault that Open meets.
    auto Bytes = kest::runtime::EncodeVariables({A, A});
    std::ofstream(Twice, std::ios::binary)
        .write(reinterpret_cast<const char *>(Bytes.data()), Bytes.size());
  }
  std::filesystem::create_directories(Directory / "folder");
  struct Row {
    std::filesystem::path File;
    const char *Error;
  };
  const Row kRows[] = {
      {ReadOnly, "read-only: the store is read-only"},
      {Twice, "twice: two records of the variable Boot0000"},
      {Directory / "folder", "folder: Is a directory"},
  };
  for (const Row &Row : kRows) {
    // A directory has no file size to compare, so it gets 0 and is left out of the check below.
    auto Before =
        std::filesystem::is_regular_file(Row.File) ? std::filesystem::file_size(Row.File) : 0;
    VariableStore Store(Row.File);
    std::string Error;
    EXPECT_FALSE(Store.Open(&Error)) << Row.File;
    EXPECT_NE(Error.find(Row.Error), std::string::npos) << Error;
    if (std::filesystem::is_regular_file(Row.File)) {
      EXPECT_EQ(std::filesystem::file_size(Row.File), Before) << Row.File;
    }
  }
}

// While one store has the file, another (by its name or through a link) is refused, also after
// saves have replaced the file; once the first is gone the file is free.
TEST(VariableStore, OneStoreAtATimeUsesAFile) {
  auto Directory = TemporaryDirectory();
  auto File = Directory / "variables";
  std::filesystem::create_symlink("variables", Directory / "link");
  std::string Error;
  {
    VariableStore First(File);
    ASSERT_TRUE(First.Open(&Error)) << Error;
    // The second store is in the same process, so the lock has to conflict even there. A POSIX
    // record lock, which belongs to the process, would not.
    for (const auto &Other : {File, Directory / "link"}) {
      VariableStore Second(Other);
      EXPECT_FALSE(Second.Open(&Error)) << Other;
      EXPECT_NE(Error.find("in use by another kest (the store is locked)"), std::string::npos)
          << Error;
      // This save puts a new file in place of the old one, so the next round and the child below
      // test whether the lock still holds after it.
      ASSERT_EQ(First.SetVariable(u"A", &kVendor, kNv | kBs, 1, "a"), EFI_SUCCESS);
    }
    // A lock taken in another process, as a second kest would.
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      VariableStore Second(File);
      std::string ChildError;
      // 1 means refused, which is what the parent expects. _exit runs no destructors, so the
      // child's copy of First is not torn down here.
      _exit(Second.Open(&ChildError) ? 0 : 1);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    EXPECT_EQ(WEXITSTATUS(Status), 1);
  }
  // First ended with the scope above, and its lock with it.
  VariableStore Later(File);
  EXPECT_TRUE(Later.Open(&Error)) << Error;
  EXPECT_EQ(Read(Later, u"A"), "a");
}

// A child rewrites two variables again and again (a large one filled with the low byte of a
// counter, and the counter, which goes on from the value stored); after a few saves it is
// killed at a moment inside a save, a little later in each trial. Whatever the moment, the file
// reads back whole and the two variables agree.
TEST(VariableStore, SurvivesTheProcessBeingKilledDuringASave) {
  auto Directory = TemporaryDirectory();
  auto File = Directory / "variables";
  VariableLimits Limits;
  // 4 MiB in all and 2 MiB for one variable leave ample room for the 256 KiB one, so no save fails
  // for lack of space.
  Limits.NonVolatileStorage = 4 << 20;
  Limits.MaximumVariableSize = 2 << 20;
  // Large enough that a save takes noticeable time, which gives the kill a chance to land inside
  // it.
  constexpr size_t kBigSize = 256 << 10;
  constexpr int kTrials = 12;
  int KilledMidSave = 0;
  UINT32 LastCounter = 0;
  for (int Trial = 0; Trial < kTrials; Trial++) {
    // The child writes one byte here after each finished round, so the parent knows how much must
    // have been kept.
    int Progress[2];
    ASSERT_EQ(pipe(Progress), 0);
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      close(Progress[0]);
      VariableStore Store(File, Limits);
      std::string Error;
      // Stays 0 when the variable is not there yet, as in the first trial; later trials go on from
      // the value the last one left.
      UINT32 Counter = 0;
      UINTN Size = sizeof(Counter);
      if (!Store.Open(&Error)) {
        _exit(2);
      }
      EFI_STATUS Stored = Store.GetVariable(u"Counter", &kVendor, nullptr, &Size, &Counter);
      if (EFI_ERROR(Stored) && Stored != EFI_NOT_FOUND) {
        _exit(2);
      }
      std::vector<UINT8> Big(kBigSize);
      for (;;) {
        Counter++;
        std::fill(Big.begin(), Big.end(), static_cast<UINT8>(Counter));
        // Big is saved before Counter, so a kill between the two leaves Big one step ahead and
        // never behind. The check after the kill relies on this order.
        if (Store.SetVariable(u"Big", &kVendor, kNv | kBs, Big.size(), Big.data()) != EFI_SUCCESS ||
            Store.SetVariable(u"Counter", &kVendor, kNv | kBs, sizeof(Counter), &Counter) !=
                EFI_SUCCESS) {
          // The exit codes separate a failed open or read (2) from a failed save (3). The parent
          // prints the code if the child ended by itself.
          _exit(3);
        }
        char Done = 1;
        (void)!write(Progress[1], &Done, 1);
      }
    }
    // With the parent's write end closed, a child that dies early gives an end of file in the read
    // below instead of blocking it for ever.
    close(Progress[1]);
    // A few whole rounds first, then the start of the next save.
    char Done;
    // One to three rounds. As at least one is complete, the counter has to grow in each trial.
    for (int Round = 0; Round < 1 + Trial % 3; Round++) {
      ASSERT_EQ(read(Progress[0], &Done, 1), 1);
    }
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Spins without sleeping, because the new file exists only for a moment. The deadline bounds
    // the wait if it is never seen.
    while (!std::filesystem::exists(File.string() + ".new") &&
           std::chrono::steady_clock::now() < Deadline) {
    }
    // From 0 in the first trial to 4400 microseconds in the twelfth, which spreads the kills over
    // different stages of a save.
    std::this_thread::sleep_for(std::chrono::microseconds(400 * Trial));
    ASSERT_EQ(kill(Child, SIGKILL), 0);
    int WaitStatus = 0;
    // The child has to be gone before the file is opened below, because its lock lasts as long as
    // it does.
    ASSERT_EQ(waitpid(Child, &WaitStatus, 0), Child);
    close(Progress[0]);
    ASSERT_TRUE(WIFSIGNALED(WaitStatus))
        << "the writer stopped by itself with " << WEXITSTATUS(WaitStatus);
    // A new file left behind means that the kill came before the save had put it in place. The
    // Open below, and the next trial's child, have to cope with that leftover.
    KilledMidSave += std::filesystem::exists(File.string() + ".new");

    // Ends with this round of the loop, so the next child finds the file unlocked.
    VariableStore Store(File, Limits);
    std::string Error;
    ASSERT_TRUE(Store.Open(&Error)) << "trial " << Trial << ": " << Error;
    std::vector<UINT8> Big(kBigSize);
    UINTN Size = Big.size();
    UINT32 Counter = 0;
    UINTN CounterSize = sizeof(Counter);
    ASSERT_EQ(Store.GetVariable(u"Big", &kVendor, nullptr, &Size, Big.data()), EFI_SUCCESS)
        << "trial " << Trial;
    ASSERT_EQ(Store.GetVariable(u"Counter", &kVendor, nullptr, &CounterSize, &Counter),
              EFI_SUCCESS);
    ASSERT_EQ(Size, kBigSize);
    // Each save fills Big with a single value, so two different bytes would mean parts of two
    // saves.
    EXPECT_TRUE(std::all_of(Big.begin(), Big.end(), [&](UINT8 Byte) { return Byte == Big[0]; }))
        << "trial " << Trial << ": a mix of two saves";
    // Killed between the two saves, the counter is one behind.
    EXPECT_TRUE(Big[0] == static_cast<UINT8>(Counter) || Big[0] == static_cast<UINT8>(Counter + 1))
        << "trial " << Trial;
    EXPECT_GT(Counter, LastCounter) << "trial " << Trial << ": the completed rounds are kept";
    LastCounter = Counter;
  }
  // The kills are timed by chance, so a single trial may miss; at least one of the twelve has to
  // hit.
  EXPECT_GT(KilledMidSave, 0) << "no kill landed inside a save; the test proved nothing";
  RecordProperty("KilledMidSave", KilledMidSave);
  RecordProperty("LastCounter", static_cast<int>(LastCounter));
}

}  // namespace
