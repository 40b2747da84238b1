// TPL locks: the level raised and restored, and the refusals.
#include "support/uefi/TplLock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/vm/Machine.h"
#include "tests/support/uefi/AssertTexts.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::test::AssertTexts;
using kest::test::ImagePlatform;
using testing::ElementsAre;

// The tests take and release TPL locks on a simulated platform that records each raise and
// restore. Acquiring raises the level to the lock's Tpl and stores the caller's level in OwnerTpl,
// and releasing returns to that level, so the two calls belong in pairs. TryAcquireTplLock reports
// a held lock by status, where AcquireTplLock asserts.
TEST(TplLock, DeclaredReleasedForItsLevel) {
  constexpr TPL_LOCK Lock = TplLockInit(TPL_NOTIFY);
  static_assert(Lock.Tpl == 16 && Lock.OwnerTpl == 4 && Lock.Lock == EfiLockReleased);
}

TEST(TplLock, AcquireRaisesAndReleaseRestoresTheCallersLevel) {
  ImagePlatform Firmware;
  Firmware.SetTpl(TPL_CALLBACK);
  TPL_LOCK Lock = TplLockInit(TPL_NOTIFY);
  AcquireTplLock(&Lock);
  EXPECT_EQ(Firmware.Tpl(), TPL_NOTIFY);
  EXPECT_EQ(Lock.OwnerTpl, TPL_CALLBACK);
  EXPECT_EQ(Lock.Lock, EfiLockAcquired);
  ReleaseTplLock(&Lock);
  EXPECT_EQ(Firmware.Tpl(), TPL_CALLBACK);
  EXPECT_EQ(Lock.Lock, EfiLockReleased);

  EXPECT_EQ(TryAcquireTplLock(&Lock), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Tpl(), TPL_NOTIFY);
  ReleaseTplLock(&Lock);
  EXPECT_THAT(AssertTexts(), ElementsAre());
}

TEST(TplLock, ReacquireIsRefusedAndTheLevelToRestoreKept) {
  ImagePlatform Firmware;
  TPL_LOCK Lock = TplLockInit(TPL_NOTIFY);
  AcquireTplLock(&Lock);
  // The refusal must come before any raise: storing the current level again would overwrite
  // OwnerTpl with TPL_NOTIFY, and the release could no longer return to TPL_APPLICATION.
  EXPECT_EQ(TryAcquireTplLock(&Lock), EFI_ACCESS_DENIED);
  AcquireTplLock(&Lock);
  EXPECT_THAT(Firmware.Raises, ElementsAre(TPL_NOTIFY));
  EXPECT_EQ(Lock.OwnerTpl, TPL_APPLICATION);
  EXPECT_THAT(AssertTexts(), ElementsAre("Lock->Lock == EfiLockReleased"));
  ReleaseTplLock(&Lock);
  EXPECT_EQ(Firmware.Tpl(), TPL_APPLICATION);
}

TEST(TplLock, ReleaseOfAFreeLockAndUseOfAnUninitialisedOneAreAsserted) {
  ImagePlatform Firmware;
  TPL_LOCK Lock = TplLockInit(TPL_CALLBACK);
  // Nothing was acquired, so OwnerTpl holds no caller's level and must not be restored.
  ReleaseTplLock(&Lock);
  EXPECT_TRUE(Firmware.Restores.empty());
  // Zero initialisation leaves the state uninitialised, which even the trying form asserts on.
  TPL_LOCK Never{};
  EXPECT_EQ(TryAcquireTplLock(&Never), EFI_ACCESS_DENIED);
  EXPECT_EQ(Never.Lock, EfiLockUninitialized);
  EXPECT_TRUE(Firmware.Raises.empty());
  EXPECT_THAT(AssertTexts(),
              ElementsAre("Lock->Lock == EfiLockAcquired", "Lock->Lock != EfiLockUninitialized"));
  EXPECT_EQ(kest::vm::TheMachine().Cpu.Breakpoints(), 2u);
}

}  // namespace
