// Booting options from disk images that sgdisk, mkfs.fat and mtools made, holding the boot test
// image of the uefi build: full paths and each short form, removable media first, images that
// are no application, a refusing security policy, an image that fails, BootCurrent, the status
// codes, temporary boots and the "HDDP" cache.
#include "setup/boot-manager-lib/BootOption.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "Guid/EventGroup.h"
#include "Guid/HobList.h"
#include "Guid/MemoryTypeInformation.h"
#include "Pi/BootMode.h"
#include "Pi/Hob.h"
#include "Protocol/BootLogo.h"
#include "Protocol/FirmwareVolume2.h"
#include "tests/setup/boot-manager-lib/BootFixture.h"

// The reporting image's identity: this test plays the setup application.
extern const EFI_GUID gEfiCallerIdGuid = {
    0x1B2C3D4E, 0x5F60, 0x4718, {0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0x01}};

namespace kest::test {
namespace {

// Adds nothing to the fixture; it gives the tests of plain disk boots a suite of their own.
class Booting : public BootFixture {};

// Each way of naming the test image on the GPT disk's first partition.
TEST_F(Booting, FullPathsAndShortForms) {
  Path Partition = PartitionPath(0);
  struct {
    const char *What;
    Path OptionPath;
  } const Cases[] = {
      {"full path", Join(Partition, FileNode(u"\\EFI\\BOOT\\BOOTX64.EFI"))},
      {"file-path short form", FileNode(u"\\kest\\app.efi")},
      {"hard-drive short form", Join(HardDriveNode(Partition), FileNode(u"\\kest\\app.efi"))},
      {"partition only: the removable-media file", Partition},
      {"whole disk: the removable-media file", DiskPath()},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    // The status codes are compared as a whole list below, so a case must not start with those of
    // the one before.
    Reset();
    UINT16 Number = AddOption(u"Kest", Case.OptionPath, Wide(u"hello"));
    BM_LOAD_OPTION Option = Stored(Number);
    BootManagerBoot(&Option);
    EXPECT_EQ(Option.Status, EFI_SUCCESS);
    Started Seen;
    ASSERT_TRUE(ImageRecord(&Seen));
    // The image recorded this value while it ran. The variable itself must be gone once
    // BootManagerBoot returns, which is checked a few lines further down.
    EXPECT_EQ(Seen.BootCurrent, Number);
    EXPECT_EQ(Seen.LoadOptions, Wide(u"hello"));
    // Each form, even the one that names the whole disk, has to end at the file system of the
    // first partition.
    EXPECT_EQ(Seen.Device, FileSystemHandle(0));
    EXPECT_FALSE(VariableExists(u"BootCurrent", gEfiGlobalVariableGuid));
    // The order matters as well as the values: ready-to-boot is reported before the image is
    // loaded, and loading before starting.
    EXPECT_EQ(Codes(), (std::vector<UINT32>{BM_STATUS_READY_TO_BOOT, BM_STATUS_LOAD_IMAGE,
                                            BM_STATUS_START_IMAGE}));
    FreeOption(&Option);
  }
}

TEST_F(Booting, FilePathsTryRemovableMediaFirstAndSkipWhatIsNoApplication) {
  // The stick's copy boots before the fixed disk's.
  EFI_HANDLE Stick = AddStick(kBootImage);
  // Without the stick the fixed disk's copy would boot, and the comparison of devices below would
  // fail for a reason that has nothing to do with the order.
  ASSERT_NE(Stick, nullptr);
  BM_LOAD_OPTION Option = Temporary(FileNode(u"\\kest\\app.efi"));
  BootManagerBoot(&Option);
  EXPECT_EQ(Option.Status, EFI_SUCCESS);
  Started Seen;
  ASSERT_TRUE(ImageRecord(&Seen));
  // Both disks hold the file under the same path, so only the device handle tells which copy ran.
  EXPECT_EQ(Seen.Device, StickFileSystem());
  FreeOption(&Option);
}

TEST_F(Booting, ADriverImageIsPassedOverForTheNextCandidate) {
  // The stick is still the first candidate, but its file is a driver. The boot has to go on to the
  // fixed disk instead of ending with an error.
  ASSERT_NE(AddStick(kDriverImage), nullptr);
  BM_LOAD_OPTION Option = Temporary(FileNode(u"\\kest\\app.efi"));
  BootManagerBoot(&Option);
  EXPECT_EQ(Option.Status, EFI_SUCCESS);
  Started Seen;
  ASSERT_TRUE(ImageRecord(&Seen));
  EXPECT_EQ(Seen.Device, FileSystemHandle(0));
  FreeOption(&Option);
}

TEST_F(Booting, ASecurityViolationUnloadsTheImage) {
  Firmware.Host.Images.SetSecurityViolation(true);
  // Taken before the boot, so that an equal count afterwards proves nothing stayed loaded. UEFI's
  // LoadImage can report a security violation and still leave the image loaded with a valid
  // handle, and then its caller has to unload it.
  size_t Before = Firmware.Host.Images.LoadedCount();
  UINT16 Number = AddOption(u"Kest", FileNode(u"\\kest\\app.efi"), {});
  BM_LOAD_OPTION Option = Stored(Number);
  BootManagerBoot(&Option);
  EXPECT_EQ(Option.Status, EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Firmware.Host.Images.LoadedCount(), Before);
  Started Seen;
  EXPECT_FALSE(ImageRecord(&Seen));
  EXPECT_FALSE(VariableExists(u"BootCurrent", gEfiGlobalVariableGuid));
  // An assertion and not an expectation, because back() on an empty vector is undefined.
  ASSERT_FALSE(Reports.empty());
  EXPECT_EQ(Reports.back().Type, EFI_ERROR_CODE | EFI_ERROR_MINOR);
  // The low part tells the stage: a refused image counts as a load error, while one that ran and
  // failed counts as a start error. The status itself travels in the report's data.
  EXPECT_EQ(Reports.back().Value, BM_STATUS_BOOT_ERROR_BASE | BM_BOOT_ERROR_LOAD);
  EXPECT_EQ(Reports.back().Data, FailureData(EFI_SECURITY_VIOLATION));
  FreeOption(&Option);
}

TEST_F(Booting, AnImageErrorComesBackWithItsExitData) {
  // The load options steer the test image: with "fail" it ends with EFI_ABORTED and a text, where
  // the other tests let it succeed.
  UINT16 Number = AddOption(u"Kest", FileNode(u"\\kest\\app.efi"), Wide(u"fail"));
  BM_LOAD_OPTION Option = Stored(Number);
  BootManagerBoot(&Option);
  EXPECT_EQ(Option.Status, EFI_ABORTED);
  ASSERT_NE(Option.ExitData, nullptr);
  EXPECT_EQ(std::u16string(Option.ExitData), u"failed on purpose");
  // The size is in bytes and includes the terminator: 17 characters and the null make 18 * 2 = 36.
  EXPECT_EQ(Option.ExitDataSize, sizeof(u"failed on purpose"));
  EXPECT_EQ(Reports.back().Value, BM_STATUS_BOOT_ERROR_BASE | BM_BOOT_ERROR_START);
  EXPECT_EQ(Reports.back().Data, FailureData(EFI_ABORTED));
  EXPECT_FALSE(VariableExists(u"BootCurrent", gEfiGlobalVariableGuid));
  // The exit data is a pool buffer the caller owns. It is released here on its own, while the
  // option is still valid.
  FreePool(Option.ExitData);
  FreeOption(&Option);
}

// The last of these used to leave "BootCurrent" naming an option that never started.
TEST_F(Booting, FailuresBeforeTheImageStartsDeleteBootCurrent) {
  // The first two find no application to start and end in EFI_NOT_FOUND; "\kest" does exist, but
  // as the directory that holds app.efi. The BBS node is refused for its kind, hence the different
  // status.
  struct {
    const char *What;
    Path OptionPath;
    EFI_STATUS Expected;
  } const Cases[] = {
      {"missing file", FileNode(u"\\kest\\none.efi"), EFI_NOT_FOUND},
      {"directory", FileNode(u"\\kest"), EFI_NOT_FOUND},
      {"legacy option", BbsNode(), EFI_UNSUPPORTED},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    Reset();
    UINT16 Number = AddOption(u"Kest", Case.OptionPath, {});
    BM_LOAD_OPTION Option = Stored(Number);
    BootManagerBoot(&Option);
    EXPECT_EQ(Option.Status, Case.Expected);
    EXPECT_FALSE(VariableExists(u"BootCurrent", gEfiGlobalVariableGuid));
    FreeOption(&Option);
  }
}

TEST_F(Booting, ATemporaryBootLeavesAnUnlistedOption) {
  // This option is never booted. It gives BootOrder a known content and occupies a number, so the
  // test can show that the temporary boot changes neither.
  UINT16 Listed = AddOption(u"Listed", FileNode(u"\\kest\\none.efi"), {});
  BM_LOAD_OPTION Option = Temporary(FileNode(u"\\kest\\app.efi"));
  BootManagerBoot(&Option);
  EXPECT_EQ(Option.Status, EFI_SUCCESS);
  // The caller's option keeps its unassigned number even though a variable was written for the
  // boot.
  EXPECT_EQ(Option.OptionNumber, LOAD_OPTION_NUMBER_UNASSIGNED);
  Started Seen;
  ASSERT_TRUE(ImageRecord(&Seen));
  EXPECT_NE(Seen.BootCurrent, Listed);
  EXPECT_EQ(BootOrder(), std::vector<UINT16>{Listed});
  BM_LOAD_OPTION Left = Stored(Seen.BootCurrent);
  // The result is an index into the array of one, so 0 means that the stored variable matches the
  // option that was booted. With no match it could not be 0.
  EXPECT_EQ(BootManagerFindLoadOption(&Option, &Left, 1), 0);
  FreeOption(&Left);

  // Booting it again takes the same variable, not one more.
  Reset();
  BootManagerBoot(&Option);
  Started Again;
  ASSERT_TRUE(ImageRecord(&Again));
  EXPECT_EQ(Again.BootCurrent, Seen.BootCurrent);
  FreeOption(&Option);
}

TEST_F(Booting, AnInvalidOptionIsRefusedUntouched) {
  BM_LOAD_OPTION Option = Temporary(FileNode(u"\\kest\\app.efi"));
  // The path is a good one, so the refusal can only come from the type.
  Option.OptionType = LoadOptionTypeDriver;
  BootManagerBoot(&Option);
  EXPECT_EQ(Option.Status, EFI_INVALID_PARAMETER);
  // No code at all, not even ready-to-boot, shows that the option is checked before the boot flow
  // begins.
  EXPECT_TRUE(Codes().empty());
  // There is no option to carry a status here; the call merely has to return.
  BootManagerBoot(nullptr);
  FreeOption(&Option);
}

TEST_F(Booting, HardDriveShortFormsGoThroughHddp) {
  Path Partition = PartitionPath(0);
  Path Short = Join(HardDriveNode(Partition), FileNode(u"\\kest\\app.efi"));
  UINT16 Number = AddOption(u"Kest", Short, {});
  BM_LOAD_OPTION Option = Stored(Number);
  BootManagerBoot(&Option);
  ASSERT_EQ(Option.Status, EFI_SUCCESS);
  // The cache stores the full path of the partition without the file, so other files on the same
  // partition can use the entry too.
  EXPECT_EQ(Variable(u"HDDP", gHddpVariableGuid), Partition);

  // The second cached partition that still matches moves to the front when it is used.
  Path Other = PartitionPath(1);
  // The matching partition is put second on purpose. If it were first, a boot that leaves the
  // cache alone would pass as well.
  SetHddp(Instances({Other, Partition}));
  Reset();
  BootManagerBoot(&Option);
  ASSERT_EQ(Option.Status, EFI_SUCCESS);
  EXPECT_EQ(Variable(u"HDDP", gHddpVariableGuid).size(), Instances({Partition, Other}).size());
  EXPECT_EQ(Variable(u"HDDP", gHddpVariableGuid), Instances({Partition, Other}));

  // A cache that is no device path is thrown away and the disks searched again.
  SetHddp({0x04, 0x01, 0x02, 0x00});
  Reset();
  BootManagerBoot(&Option);
  EXPECT_EQ(Option.Status, EFI_SUCCESS);
  EXPECT_EQ(Variable(u"HDDP", gHddpVariableGuid), Partition);
  FreeOption(&Option);
}

TEST_F(Booting, TheHardDriveCacheKeepsTwelveMostRecentFirstWithoutCopies) {
  // Builds paths that are told apart by the partition number, which Numbers() reads back below.
  auto PartitionNumbered = [](UINT32 Number) {
    Path Node = HardDriveNodeNumbered(Number);
    return Join(Node, {});
  };
  // The cache starts as null, and the function replaces the pointer through its address, so a
  // pointer kept from before a call must not be used after it.
  EFI_DEVICE_PATH_PROTOCOL *Cache = nullptr;
  // One more than the cache holds: partition 1 went in first and is pushed out by partition 13,
  // which leaves 13 down to 2.
  for (UINT32 Number = 1; Number <= 13; Number++) {
    Path Partition = PartitionNumbered(Number);
    BmCacheHardDrivePath(&Cache, (EFI_DEVICE_PATH_PROTOCOL *)Partition.data());
  }
  // Lists the partition numbers in cache order. IsDevicePathEnd is true only for the end of the
  // entire path, so the loop runs on across the nodes that separate instances, and the type check
  // skips those.
  auto Numbers = [&Cache] {
    std::vector<UINT32> Found;
    for (const EFI_DEVICE_PATH_PROTOCOL *Node = Cache; !IsDevicePathEnd(Node);
         Node = GetNextDevicePathNode(Node)) {
      if (DevicePathType(Node) == MEDIA_DEVICE_PATH) {
        HARDDRIVE_DEVICE_PATH HardDrive;
        // Nodes are packed one after another and may lie at addresses that do not suit the
        // structure's alignment, so the node is copied out before a field is read.
        std::memcpy(&HardDrive, Node, sizeof(HardDrive));
        Found.push_back(HardDrive.PartitionNumber);
      }
    }
    return Found;
  };
  EXPECT_EQ(Numbers(), (std::vector<UINT32>{13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
  Path Again = PartitionNumbered(7);
  BmCacheHardDrivePath(&Cache, (EFI_DEVICE_PATH_PROTOCOL *)Again.data());
  // Number 7 moves to the front and its old place closes up. The count stays at twelve, so 2 is
  // not pushed out.
  EXPECT_EQ(Numbers(), (std::vector<UINT32>{7, 13, 12, 11, 10, 9, 8, 6, 5, 4, 3, 2}));
  EXPECT_TRUE(DevicePathHasInstance(Cache, (EFI_DEVICE_PATH_PROTOCOL *)Again.data()));
  FreePool(Cache);
}

TEST(ImageCheck, OnlyUefiApplicationsPass) {
  // The smallest headers that pass, with the PE header at 64. The optional header follows 4 bytes
  // of signature and 20 of file header, at 64 + 24, and starts with the PE32+ magic 0x020B, low
  // byte first. The subsystem is 68 bytes into it, at 64 + 92, where 10 means a UEFI application.
  std::vector<UINT8> Image(512, 0);
  Image[0] = 'M';
  Image[1] = 'Z';
  Image[60] = 64;
  std::memcpy(&Image[64], "PE\0\0", 4);
  Image[64 + 24] = 0x0B;
  Image[64 + 24 + 1] = 0x02;
  Image[64 + 92] = 10;
  EXPECT_TRUE(BmIsUefiApplication(Image.data(), Image.size()));
  // Each row changes a single byte of a fresh copy, so a refusal can be put down to that byte. In
  // the last row, for instance, subsystem 10 becomes 11, a boot service driver.
  struct {
    const char *What;
    size_t Offset;
    UINT8 Value;
  } const Broken[] = {
      {"no MZ", 0, 'X'},          {"PE header past the end", 60, 0xF8},
      {"no PE signature", 66, 1}, {"another magic", 64 + 24, 0x0C},
      {"a driver", 64 + 92, 11},
  };
  for (const auto &Case : Broken) {
    std::vector<UINT8> Copy = Image;
    Copy[Case.Offset] = Case.Value;
    EXPECT_FALSE(BmIsUefiApplication(Copy.data(), Copy.size())) << Case.What;
  }
  // The PE32+ headers take 4 + 20 + 240 = 264 bytes from offset 64, so this size is one byte
  // short. The next one, 63, is too short even for the 64-byte DOS header.
  EXPECT_FALSE(BmIsUefiApplication(Image.data(), 64 + 263)) << "headers cut short";
  EXPECT_FALSE(BmIsUefiApplication(Image.data(), 63));
}

}  // namespace
}  // namespace kest::test

namespace kest::test {
namespace {

// The memory-type HOB PEI built from the last settings, and what this boot used.
class MemoryTypes : public BootFixture {
 protected:
  // Lays out a HOB list of three entries: the handoff with the boot mode, a GUID HOB with the
  // previous settings, and the end marker. It then publishes that list and the current use as
  // configuration tables, where BmSetMemoryTypeInformationVariable can find them.
  void Install(EFI_BOOT_MODE BootMode, const std::vector<EFI_MEMORY_TYPE_INFORMATION> &Previous,
               const std::vector<EFI_MEMORY_TYPE_INFORMATION> &Current) {
    Hobs.assign(sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0);
    EFI_HOB_HANDOFF_INFO_TABLE Handoff = {};
    Handoff.Header.HobType = EFI_HOB_TYPE_HANDOFF;
    Handoff.Header.HobLength = sizeof(Handoff);
    Handoff.BootMode = BootMode;
    std::memcpy(Hobs.data(), &Handoff, sizeof(Handoff));
    EFI_HOB_GUID_TYPE Guid = {};
    Guid.Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
    // An entry is two 32-bit values, 8 bytes. Five entries after the 24-byte GUID header give 24 +
    // 5 * 8 = 64, and a reader needs this length to step to the next HOB.
    Guid.Header.HobLength = UINT16(sizeof(Guid) + Previous.size() * 8);
    Guid.Name = gEfiMemoryTypeInformationGuid;
    Hobs.insert(Hobs.end(), (const UINT8 *)&Guid, (const UINT8 *)&Guid + sizeof(Guid));
    Hobs.insert(Hobs.end(), (const UINT8 *)Previous.data(),
                (const UINT8 *)Previous.data() + Previous.size() * 8);
    EFI_HOB_GENERIC_HEADER End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(End), 0};
    Hobs.insert(Hobs.end(), (const UINT8 *)&End, (const UINT8 *)&End + sizeof(End));
    Used = Current;
    // The tables keep the pointers and not the contents. That is why Hobs and Used are members,
    // and why the list is published only after its last insertion, since growing the vector can
    // move it.
    ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiHobListGuid, Hobs.data()), EFI_SUCCESS);
    ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiMemoryTypeInformationGuid, Used.data()),
              EFI_SUCCESS);
  }
  // (type, pages) of each stored entry.
  std::vector<std::pair<UINT32, UINT32>> Stored() {
    Bytes Data = Variable(u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid);
    std::vector<EFI_MEMORY_TYPE_INFORMATION> Entries(Data.size() / 8);
    std::memcpy(Entries.data(), Data.data(), Entries.size() * 8);
    std::vector<std::pair<UINT32, UINT32>> Pairs;
    for (const auto &Entry : Entries) {
      Pairs.emplace_back(Entry.Type, Entry.NumberOfPages);
    }
    return Pairs;
  }

  Bytes Hobs;
  std::vector<EFI_MEMORY_TYPE_INFORMATION> Used;
};

TEST_F(MemoryTypes, NextBootGetsWhatThisOneUsedWithRoomToSpare) {
  const std::vector<EFI_MEMORY_TYPE_INFORMATION> Previous = {
      {5, 10}, {6, 0}, {0, 100}, {9, 7}, {EFI_MEMORY_TYPE_INFORMATION_END, 0}};
  const std::vector<EFI_MEMORY_TYPE_INFORMATION> Current = {
      {5, 20}, {6, 2}, {0, 50}, {EFI_MEMORY_TYPE_INFORMATION_END, 0}};
  // Worked through: type 5 used 20 pages, so 20 + 5 = 25. Type 6 used 2, which is raised to 4.
  // Type 0 used 50 and would get 50 + 12 = 62, the quarter rounded down; the full configuration
  // keeps the earlier 100 and default settings take the 62. Type 9 is absent from the current list
  // and keeps its 7. Type 15 ends the list.
  struct {
    EFI_BOOT_MODE BootMode;
    std::vector<std::pair<UINT32, UINT32>> Next;
  } const Cases[] = {
      // Growth by a quarter; at least 4 pages; a shrink by less than a third keeps the old
      // count; a type this boot did not report stays.
      {BOOT_WITH_FULL_CONFIGURATION, {{5, 25}, {6, 4}, {0, 100}, {9, 7}, {15, 0}}},
      // Default settings follow the use downwards too.
      {BOOT_WITH_DEFAULT_SETTINGS, {{5, 25}, {6, 4}, {0, 62}, {9, 7}, {15, 0}}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.BootMode);
    (void)gRT->SetVariable(u"MemoryTypeInformation", &gEfiMemoryTypeInformationGuid, 0, 0, nullptr);
    // The variable was deleted just before, so what Stored() reads can only come from this case.
    Install(Case.BootMode, Previous, Current);
    BmSetMemoryTypeInformationVariable();
    EXPECT_EQ(Stored(), Case.Next);
  }
  // In recovery nothing is touched.
  (void)gRT->SetVariable(u"MemoryTypeInformation", &gEfiMemoryTypeInformationGuid, 0, 0, nullptr);
  // The same lists made the variable appear in both cases above, so its absence can only come from
  // the boot mode.
  Install(BOOT_IN_RECOVERY_MODE, Previous, Current);
  BmSetMemoryTypeInformationVariable();
  EXPECT_FALSE(VariableExists(u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid));
}

}  // namespace
}  // namespace kest::test

namespace kest::test {
namespace {

// What the boot flow does around the image: ready-to-boot signalled before it, the watchdog
// armed for 300 seconds while it runs and disarmed after, the logo cleared.
class AroundTheImage : public BootFixture {
 protected:
  AroundTheImage() {
    // Set before any callback is hooked up, because the callbacks are plain functions that find
    // the fixture only through Self().
    Self() = this;
    // The firmware's own function is kept for two uses: Watchdog passes its calls on to it, and
    // the destructor puts it back.
    SavedWatchdog = gBS->SetWatchdogTimer;
    gBS->SetWatchdogTimer = Watchdog;
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Firmware.Install(&Handle, gEfiBootLogoProtocolGuid, &Logo), EFI_SUCCESS);
    EXPECT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReadyToBoot, nullptr,
                                 &gEfiEventReadyToBootGuid, &ReadyEvent),
              EFI_SUCCESS);
  }
  ~AroundTheImage() override {
    // The real function returns to the table before Self() is cleared; in the other order a
    // watchdog call in between would go through a null pointer.
    gBS->SetWatchdogTimer = SavedWatchdog;
    Self() = nullptr;
  }
  // Returns a reference, so the constructor and destructor can assign through it. There is one
  // slot, so only one such fixture can be alive at a time.
  static AroundTheImage *&Self() {
    static AroundTheImage *Current = nullptr;
    return Current;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Watchdog(UINTN Timeout, UINT64 Code, UINTN DataSize,
                                                  const CHAR16 *Data) {
    // Only the timeout is recorded. UEFI takes a timeout of 0 as a request to disable the timer,
    // which gives "watchdog 0".
    Self()->Events.push_back("watchdog " + std::to_string(Timeout));
    return Self()->SavedWatchdog(Timeout, Code, DataSize, Data);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI SetLogo(EFI_BOOT_LOGO_PROTOCOL *,
                                                 EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Blt, UINTN, UINTN,
                                                 UINTN, UINTN) {
    // A null pixel buffer is what the test takes as clearing the logo; anything else would appear
    // as a drawing and break the expected list.
    Self()->Events.push_back(Blt == nullptr ? "logo cleared" : "logo drawn");
    return EFI_SUCCESS;
  }
  static VOID EFIAPI ReadyToBoot(EFI_EVENT, VOID *) { Self()->Events.push_back("ready to boot"); }

  EFI_SET_WATCHDOG_TIMER SavedWatchdog = nullptr;
  EFI_BOOT_LOGO_PROTOCOL Logo = {SetLogo};
  EFI_EVENT ReadyEvent = nullptr;
  std::vector<std::string> Events;
};

TEST_F(AroundTheImage, ReadyToBootWatchdogAndLogo) {
  UINT16 Number = AddOption(u"Kest", FileNode(u"\\kest\\app.efi"), {});
  BM_LOAD_OPTION Option = Stored(Number);
  BootManagerBoot(&Option);
  EXPECT_EQ(Option.Status, EFI_SUCCESS);
  // The list is compared whole, so a repeated or additional call fails the test just as a missing
  // or misplaced one does.
  EXPECT_EQ(Events, (std::vector<std::string>{"ready to boot", "watchdog 300", "watchdog 0",
                                              "logo cleared"}));
  FreeOption(&Option);
}

}  // namespace
}  // namespace kest::test

namespace kest::test {
namespace {

// A firmware volume holding the boot manager menu (played by the boot test image) as a PE32
// section of its file.
class FromFirmwareVolume : public AroundTheImage {
 protected:
  FromFirmwareVolume() {
    Firmware.Host.Images.RegisterImage(u"462caa21-7614-4503-836e-8ab6f4662331",
                                       KEST_BOOT_TEST_IMAGE, dxe::ImageServices::Kind::Application);
    // Only these two functions are filled in. The other members of Volume stay null, so the boot
    // may use no other service of the volume.
    Volume.ReadSection = ReadSection;
    Volume.ReadFile = ReadFile;
    // The flag is static and outlives a fixture, so each one sets it back.
    WholeFile() = false;
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Firmware.Install(&Handle, gEfiDevicePathProtocolGuid, VolumePath.data()),
              EFI_SUCCESS);
    // Handle was filled by the first installation, so both protocols end up on the same handle and
    // the path belongs to this volume.
    EXPECT_EQ(Firmware.Install(&Handle, gEfiFirmwareVolume2ProtocolGuid, &Volume), EFI_SUCCESS);
  }
  // The menu's file holds its image as a PE32 section, or (with WholeFile) is the image.
  static bool &WholeFile() {
    static bool Whole = false;
    return Whole;
  }
  // Serves both callbacks. It answers for the menu's file name alone, and only when *Buffer is
  // null, meaning that the callee allocates. The pool copy then belongs to the caller.
  [[nodiscard]] static EFI_STATUS Image(const EFI_GUID *Name, VOID **Buffer, UINTN *Size) {
    if (std::memcmp(Name, &gBootManagerMenuFileGuid, sizeof(EFI_GUID)) != 0 || *Buffer != nullptr) {
      return EFI_NOT_FOUND;
    }
    std::ifstream In(kBootImage, std::ios::binary);
    Bytes Image((std::istreambuf_iterator<char>(In)), {});
    *Buffer = AllocatePoolCopy(Image.size(), Image.data());
    *Size = Image.size();
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *,
                                                     const EFI_GUID *Name, EFI_SECTION_TYPE Type,
                                                     UINTN Instance, VOID **Buffer, UINTN *Size,
                                                     UINT32 *Authentication) {
    *Authentication = 0;
    // Only the first PE32 section, type 0x10 and instance 0, exists, and only while the file is
    // not itself the image.
    return WholeFile() || Type != 0x10 || Instance != 0 ? EFI_NOT_FOUND : Image(Name, Buffer, Size);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *,
                                                  const EFI_GUID *Name, VOID **Buffer, UINTN *Size,
                                                  EFI_FV_FILETYPE *Type,
                                                  EFI_FV_FILE_ATTRIBUTES *Attributes,
                                                  UINT32 *Authentication) {
    *Type = 0x09;  // an application's file
    *Attributes = 0;
    *Authentication = 0;
    // The opposite of ReadSection: for a given flag just one of the two delivers the image, so the
    // boot has to try the other way when the first finds nothing.
    return WholeFile() ? Image(Name, Buffer, Size) : EFI_NOT_FOUND;
  }
  static Path FileOfMenu() {
    // The node's length of 20 is 4 bytes of header and 16 of GUID; the end node after it is not
    // counted.
    Path Node = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, 20, 0};
    Node.insert(Node.end(), (const UINT8 *)&gBootManagerMenuFileGuid,
                (const UINT8 *)&gBootManagerMenuFileGuid + sizeof(EFI_GUID));
    Node.insert(Node.end(), {0x7F, 0xFF, 0x04, 0x00});
    return Node;
  }

  // One firmware volume node of 20 bytes, whose GUID is simply the bytes 1 to 16, and the end
  // node.
  Path VolumePath = {MEDIA_DEVICE_PATH,
                     MEDIA_PIWG_FW_VOL_DP,
                     20,
                     0,
                     1,
                     2,
                     3,
                     4,
                     5,
                     6,
                     7,
                     8,
                     9,
                     10,
                     11,
                     12,
                     13,
                     14,
                     15,
                     16,
                     0x7F,
                     0xFF,
                     0x04,
                     0x00};
  EFI_FIRMWARE_VOLUME2_PROTOCOL Volume = {};
};

// The menu is this application itself: no ready-to-boot and no repairs for it.
TEST_F(FromFirmwareVolume, TheBootManagerMenuBootsWithoutReadyToBoot) {
  // MemoryMapped(0xB,0x820000,0xFFFFFF): where a flash volume would be.
  Path MemoryMapped = {HARDWARE_DEVICE_PATH,
                       HW_MEMMAP_DP,
                       24,
                       0,
                       11,
                       0,
                       0,
                       0,
                       0,
                       0,
                       0x82,
                       0,
                       0,
                       0,
                       0,
                       0,
                       0xFF,
                       0xFF,
                       0xFF,
                       0,
                       0,
                       0,
                       0,
                       0,
                       0x7F,
                       0xFF,
                       0x04,
                       0x00};
  // Only a path that names the volume itself is known to be the menu.
  const std::vector<std::string> Menu = {"watchdog 300", "watchdog 0", "logo cleared"};
  const std::vector<std::string> Other = {"ready to boot", "watchdog 300", "watchdog 0",
                                          "logo cleared"};
  // All three rows reach the same file and have to succeed; they differ in how the volume is named
  // and how the file delivers its image. The memory-mapped row still boots the menu, but with
  // "ready to boot" in front.
  struct {
    const char *What;
    Path OptionPath;
    const std::vector<std::string> &Events;
    bool WholeFile;
  } const Cases[] = {
      {"volume and file", Join(VolumePath, FileOfMenu()), Menu, false},
      {"a file that is the image", Join(VolumePath, FileOfMenu()), Menu, true},
      {"memory-mapped short form", Join(MemoryMapped, FileOfMenu()), Other, false},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    WholeFile() = Case.WholeFile;
    // Events gathers over the whole life of the fixture, so without this the second case would
    // also see the list of the first.
    Events.clear();
    Reset();
    BM_LOAD_OPTION Option = Temporary(Case.OptionPath);
    BootManagerBoot(&Option);
    EXPECT_EQ(Option.Status, EFI_SUCCESS);
    Started Seen;
    EXPECT_TRUE(ImageRecord(&Seen));
    EXPECT_EQ(Events, Case.Events);
    FreeOption(&Option);
  }
}

}  // namespace
}  // namespace kest::test
