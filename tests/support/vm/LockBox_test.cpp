// The lock box at 0x806000: the storage's set-up and restoring entries a previous boot saved.
#include "support/vm/LockBox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Uefi/BaseType.h"
#include "host/vm/Machine.h"

namespace {

using kest::vm::TheMachine;

// Writes lock box entries by hand into the storage's fixed memory, as if an earlier boot had left
// them, and checks what restoring them does. An entry ties a GUID to a saved copy, the address the
// copy came from, a size and attributes. Tests lay out their entries first and then have
// LockBoxStorageInitialize add the signature, which keeps the entries. Copies and originals are
// strings of the fixture, so a restore in place shows up directly in the string that was
// overwritten.
constexpr EFI_GUID kScript = {
    0xAEA6B965, 0xDCF5, 0x4311, {0xB4, 0xB8, 0x0F, 0x12, 0x46, 0x44, 0x94, 0xD2}};
constexpr EFI_GUID kContext = {
    0x0EF98D3A, 0x3E33, 0x497A, {0xA4, 0x01, 0x77, 0xBE, 0x3E, 0xB7, 0x4F, 0x38}};
// Stored nowhere in the lookup test, but used as an ordinary entry's GUID in the test that
// restores everything.
constexpr EFI_GUID kAbsent = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};

// Usable only once SetUp has found the area mapped.
uint8_t *Storage() { return reinterpret_cast<uint8_t *>(LOCK_BOX_STORAGE_ADDRESS); }

// The previous boot's copies, and the places they came from.
class LockBoxTest : public testing::Test {
 protected:
  void SetUp() override {
    // The address cannot be moved, so a host that has not mapped it cannot run these tests. A skip
    // in SetUp also keeps the test body from running.
    if (!TheMachine().Memory.IsMapped(LOCK_BOX_STORAGE_ADDRESS, LOCK_BOX_STORAGE_SIZE)) {
      GTEST_SKIP() << TheMachine().Memory.Unmapped();
    }
  }
  // The entry keeps the addresses of both strings, not their contents. They have to outlive the
  // restore without moving their characters, and Original must be at least as long as Copy.
  void Save(size_t Index, const EFI_GUID &Guid, std::string &Original, const std::string &Copy,
            UINT32 Attributes) {
    SaveRaw(Index, Guid, uint64_t(Original.data()), uint64_t(Copy.data()), UINT32(Copy.size()),
            Attributes);
  }
  // Takes bare addresses, so a test can also write entries that no real string would give: null,
  // wrapping, or empty to end the list. Index must be below LOCK_BOX_ENTRY_COUNT, as nothing here
  // checks it.
  void SaveRaw(size_t Index, const EFI_GUID &Guid, uint64_t Original, uint64_t Copy, UINT32 Size,
               UINT32 Attributes) {
    LOCK_BOX_ENTRY Entry = {};
    std::memcpy(&Entry.Guid, &Guid, sizeof(Guid));
    Entry.OrigAddress = Original;
    Entry.CopyAddress = Copy;
    Entry.Size = Size;
    Entry.Attributes = Attributes;
    std::memcpy(Storage() + sizeof(LOCK_BOX_STORAGE_HEADER) + Index * sizeof(Entry), &Entry,
                sizeof(Entry));
  }

  std::string ScriptCopy = "boot script table";
  // As long as the copy, so a restore in place fits exactly, and filled with dashes, so an
  // untouched original is easy to tell. The length comes from ScriptCopy, which therefore has to
  // be declared first.
  std::string ScriptOriginal = std::string(ScriptCopy.size(), '-');
  std::string ContextCopy = "acpi context";
  std::string ContextOriginal = std::string(ContextCopy.size(), '-');
};

TEST_F(LockBoxTest, InitialisationWritesOnlyAMissingSignature) {
  // Byte 100 lies among the entries, while byte 4, marked further down, lies in the header just
  // behind the signature.
  Storage()[100] = 0x5A;
  LockBoxStorageInitialize();
  UINT32 Signature;
  std::memcpy(&Signature, Storage(), 4);
  // The same four bytes as a little-endian number: 4C 42 47 53 spell "LBGS".
  EXPECT_EQ(Signature, 0x5347424Cu);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(Storage()), 4), "LBGS");
  EXPECT_EQ(Storage()[100], 0x5A) << "the entries stay";
  Storage()[4] = 0x77;
  LockBoxStorageInitialize();
  EXPECT_EQ(Storage()[4], 0x77) << "a present signature leaves the header alone";
}

TEST_F(LockBoxTest, RestoresIntoABufferOrInPlace) {
  Save(0, kScript, ScriptOriginal, ScriptCopy, 0);
  Save(1, kContext, ContextOriginal, ContextCopy, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  LockBoxStorageInitialize();

  std::vector<char> Buffer(32, '#');
  UINTN Length = Buffer.size();
  EXPECT_EQ(RestoreLockBox(&kScript, Buffer.data(), &Length), EFI_SUCCESS);
  EXPECT_EQ(Length, ScriptCopy.size());
  EXPECT_EQ(std::string(Buffer.data(), Length), ScriptCopy);
  // Length went from 32 down to the 17 bytes copied; the byte behind them shows that nothing more
  // was written.
  EXPECT_EQ(Buffer[Length], '#');

  // Null for both arguments asks for a restore to the original address, which only an entry with
  // the in-place attribute permits.
  EXPECT_EQ(RestoreLockBox(&kContext, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(ContextOriginal, ContextCopy);
  EXPECT_EQ(RestoreLockBox(&kScript, nullptr, nullptr), EFI_WRITE_PROTECTED);
  EXPECT_EQ(ScriptOriginal, std::string(ScriptCopy.size(), '-'));
}

TEST_F(LockBoxTest, ASmallBufferLearnsTheSizeAndGetsNothing) {
  Save(0, kScript, ScriptOriginal, ScriptCopy, 0);
  LockBoxStorageInitialize();
  // One byte short: 16 for a copy of 17.
  std::vector<char> Buffer(ScriptCopy.size() - 1, '#');
  UINTN Length = Buffer.size();
  EXPECT_EQ(RestoreLockBox(&kScript, Buffer.data(), &Length), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Length, ScriptCopy.size());
  EXPECT_EQ(std::string(Buffer.begin(), Buffer.end()), std::string(Buffer.size(), '#'));
}

TEST_F(LockBoxTest, BufferAndLengthComeTogether) {
  Save(0, kScript, ScriptOriginal, ScriptCopy, 1);
  LockBoxStorageInitialize();
  char Buffer[32];
  UINTN Length = sizeof(Buffer);
  // One null argument is neither a buffer request nor an in-place request, so both mixed forms are
  // refused and Length stays as it was.
  EXPECT_EQ(RestoreLockBox(&kScript, Buffer, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RestoreLockBox(&kScript, nullptr, &Length), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Length, sizeof(Buffer));
}

TEST_F(LockBoxTest, TheWalkEndsAtAnEmptyEntryOrTheEndOfTheArea) {
  Save(0, kContext, ContextOriginal, ContextCopy, 1);
  // Entry 1 is empty: what lies behind it is never seen.
  Save(2, kScript, ScriptOriginal, ScriptCopy, 1);
  LockBoxStorageInitialize();
  char Buffer[32];
  UINTN Length = sizeof(Buffer);
  EXPECT_EQ(RestoreLockBox(&kScript, Buffer, &Length), EFI_NOT_FOUND);
  EXPECT_EQ(RestoreLockBox(&kAbsent, nullptr, nullptr), EFI_NOT_FOUND);

  // All 92 entries in use, the wanted one last; the bytes after the area are not an entry.
  for (size_t Index = 0; Index < LOCK_BOX_ENTRY_COUNT - 1; Index++) {
    Save(Index, kContext, ContextOriginal, ContextCopy, 1);
  }
  Save(LOCK_BOX_ENTRY_COUNT - 1, kScript, ScriptOriginal, ScriptCopy, 1);
  // Set again because the call uses it for both input and output.
  Length = sizeof(Buffer);
  EXPECT_EQ(RestoreLockBox(&kScript, Buffer, &Length), EFI_SUCCESS);
  EXPECT_EQ(std::string(Buffer, Length), ScriptCopy);
}

// The storage survives from a previous boot and may be stale or forged: an entry that names no
// memory, wraps the address space or points into the storage area is refused before any copy.
TEST_F(LockBoxTest, EntriesWithBadRangesAreRefusedUntouched) {
  const uint64_t Copy = uint64_t(ScriptCopy.data());
  const uint64_t Original = uint64_t(ScriptOriginal.data());
  const UINT32 Size = UINT32(ScriptCopy.size());
  // With Size at 17, a copy at UINT64_MAX - 4 would run 12 bytes past the end of the address
  // space, and one starting 4 bytes before the storage would have its last 13 bytes inside it.
  struct {
    const char *Name;
    uint64_t Original;
    uint64_t Copy;
    // Chooses the call that uses the bad address: in place for a bad original, into a buffer for a
    // bad copy.
    bool InPlace;
  } const Cases[] = {
      {"copy at 0", Original, 0, false},
      {"copy wraps", Original, UINT64_MAX - 4, false},
      {"copy reads the storage's entries", Original, LOCK_BOX_STORAGE_ADDRESS + 8, false},
      {"copy ends inside the storage", Original, LOCK_BOX_STORAGE_ADDRESS - 4, false},
      {"original at 0", 0, Copy, true},
      {"original wraps", UINT64_MAX - 4, Copy, true},
      {"original overwrites the entries", LOCK_BOX_FIRST_ENTRY_ADDRESS, Copy, true},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    SaveRaw(0, kScript, Case.Original, Case.Copy, Size, 1);
    SaveRaw(1, kContext, 0, 0, 0, 0);
    LockBoxStorageInitialize();
    // Taken after the initialisation, so that a signature written there does not count as a
    // change.
    std::vector<uint8_t> Before(Storage(), Storage() + LOCK_BOX_STORAGE_SIZE);
    std::vector<char> Buffer(32, '#');
    UINTN Length = Buffer.size();
    EFI_STATUS Status = Case.InPlace ? RestoreLockBox(&kScript, nullptr, nullptr)
                                     : RestoreLockBox(&kScript, Buffer.data(), &Length);
    EXPECT_EQ(Status, EFI_VOLUME_CORRUPTED);
    EXPECT_EQ(std::string(Buffer.begin(), Buffer.end()), std::string(32, '#'));
    // Unlike a buffer that is too small, a refused entry must not report its size.
    EXPECT_EQ(Length, Buffer.size());
    EXPECT_EQ(std::vector<uint8_t>(Storage(), Storage() + LOCK_BOX_STORAGE_SIZE), Before);
    EXPECT_EQ(ScriptOriginal, std::string(ScriptCopy.size(), '-'));
  }
}

// All entries that may go back in place do, in storage order; the walk stops at a forged one,
// having restored those before it and nothing after.
TEST_F(LockBoxTest, RestoringAllInPlaceSkipsBufferOnlyEntriesAndStopsAtABadOne) {
  std::string Third = "third";
  std::string ThirdOriginal = std::string(Third.size(), '-');
  Save(0, kContext, ContextOriginal, ContextCopy, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  Save(1, kScript, ScriptOriginal, ScriptCopy, 0);
  // The original address 0 is what makes this entry bad; its copy and size are in order.
  SaveRaw(2, kAbsent, 0, uint64_t(Third.data()), UINT32(Third.size()),
          LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  Save(3, kAbsent, ThirdOriginal, Third, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  LockBoxStorageInitialize();
  EXPECT_EQ(RestoreAllLockBoxInPlace(), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(ContextOriginal, ContextCopy);
  EXPECT_EQ(ScriptOriginal, std::string(ScriptCopy.size(), '-'));
  EXPECT_EQ(ThirdOriginal, std::string(Third.size(), '-'));

  // Entry 0 still holds the address recorded by Save. The 12 characters fit inside the string
  // object in the usual standard libraries, so this assignment leaves them at that address.
  ContextOriginal = std::string(ContextCopy.size(), '-');
  // Having a GUID does not make an entry used: without addresses and size it counts as empty and
  // ends the walk with success.
  SaveRaw(2, kContext, 0, 0, 0, 0);
  EXPECT_EQ(RestoreAllLockBoxInPlace(), EFI_SUCCESS);
  EXPECT_EQ(ContextOriginal, ContextCopy);
  EXPECT_EQ(ScriptOriginal, std::string(ScriptCopy.size(), '-'));
  EXPECT_EQ(ThirdOriginal, std::string(Third.size(), '-')) << "past the empty entry";
}

}  // namespace
