// Booting options from disk images that sgdisk, mkfs.fat and mtools made, holding the boot test
// image of the uefi build: full paths and each short form, removable media first, images that
// are no application, a refusing security policy, an image that fails, BootCurrent, the status
// codes, temporary boots and the "HDDP" cache.
#include "setup/boot-manager-lib/BootOption.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/setup/boot-manager-lib/BootFixture.h"

// The reporting image's identity: this test plays the setup application.
extern const EFI_GUID gEfiCallerIdGuid = {
    0x1B2C3D4E, 0x5F60, 0x4718, {0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0x01}};

namespace kest::test {
namespace {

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
    Reset();
    UINT16 Number = AddOption(u"Kest", Case.OptionPath, Wide(u"hello"));
    BM_LOAD_OPTION Option = Stored(Number);
    BootManagerBoot(&Option);
    EXPECT_EQ(Option.Status, EFI_SUCCESS);
    Started Seen;
    ASSERT_TRUE(ImageRecord(&Seen));
    EXPECT_EQ(Seen.BootCurrent, Number);
    EXPECT_EQ(Seen.LoadOptions, Wide(u"hello"));
    EXPECT_EQ(Seen.Device, FileSystemHandle(0));
    EXPECT_FALSE(VariableExists(u"BootCurrent", gEfiGlobalVariableGuid));
    EXPECT_EQ(Codes(), (std::vector<UINT32>{BM_STATUS_READY_TO_BOOT, BM_STATUS_LOAD_IMAGE,
                                            BM_STATUS_START_IMAGE}));
    FreeOption(&Option);
  }
}

TEST_F(Booting, FilePathsTryRemovableMediaFirstAndSkipWhatIsNoApplication) {
  // The stick's copy boots before the fixed disk's.
  EFI_HANDLE Stick = AddStick(kBootImage);
  ASSERT_NE(Stick, nullptr);
  BM_LOAD_OPTION Option = Temporary(FileNode(u"\\kest\\app.efi"));
  BootManagerBoot(&Option);
  EXPECT_EQ(Option.Status, EFI_SUCCESS);
  Started Seen;
  ASSERT_TRUE(ImageRecord(&Seen));
  EXPECT_EQ(Seen.Device, StickFileSystem());
  FreeOption(&Option);
}

TEST_F(Booting, ADriverImageIsPassedOverForTheNextCandidate) {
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
  size_t Before = Firmware.Host.Images.LoadedCount();
  UINT16 Number = AddOption(u"Kest", FileNode(u"\\kest\\app.efi"), {});
  BM_LOAD_OPTION Option = Stored(Number);
  BootManagerBoot(&Option);
  EXPECT_EQ(Option.Status, EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Firmware.Host.Images.LoadedCount(), Before);
  Started Seen;
  EXPECT_FALSE(ImageRecord(&Seen));
  EXPECT_FALSE(VariableExists(u"BootCurrent", gEfiGlobalVariableGuid));
  ASSERT_FALSE(Reports.empty());
  EXPECT_EQ(Reports.back().Type, EFI_ERROR_CODE | EFI_ERROR_MINOR);
  EXPECT_EQ(Reports.back().Value, BM_STATUS_BOOT_ERROR_BASE | BM_BOOT_ERROR_LOAD);
  EXPECT_EQ(Reports.back().Data, FailureData(EFI_SECURITY_VIOLATION));
  FreeOption(&Option);
}

TEST_F(Booting, AnImageErrorComesBackWithItsExitData) {
  UINT16 Number = AddOption(u"Kest", FileNode(u"\\kest\\app.efi"), Wide(u"fail"));
  BM_LOAD_OPTION Option = Stored(Number);
  BootManagerBoot(&Option);
  EXPECT_EQ(Option.Status, EFI_ABORTED);
  ASSERT_NE(Option.ExitData, nullptr);
  EXPECT_EQ(std::u16string(Option.ExitData), u"failed on purpose");
  EXPECT_EQ(Option.ExitDataSize, sizeof(u"failed on purpose"));
  EXPECT_EQ(Reports.back().Value, BM_STATUS_BOOT_ERROR_BASE | BM_BOOT_ERROR_START);
  EXPECT_EQ(Reports.back().Data, FailureData(EFI_ABORTED));
  EXPECT_FALSE(VariableExists(u"BootCurrent", gEfiGlobalVariableGuid));
  FreePool(Option.ExitData);
  FreeOption(&Option);
}

// The last of these used to leave "BootCurrent" naming an option that never started.
TEST_F(Booting, FailuresBeforeTheImageStartsDeleteBootCurrent) {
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
  UINT16 Listed = AddOption(u"Listed", FileNode(u"\\kest\\none.efi"), {});
  BM_LOAD_OPTION Option = Temporary(FileNode(u"\\kest\\app.efi"));
  BootManagerBoot(&Option);
  EXPECT_EQ(Option.Status, EFI_SUCCESS);
  EXPECT_EQ(Option.OptionNumber, LOAD_OPTION_NUMBER_UNASSIGNED);
  Started Seen;
  ASSERT_TRUE(ImageRecord(&Seen));
  EXPECT_NE(Seen.BootCurrent, Listed);
  EXPECT_EQ(BootOrder(), std::vector<UINT16>{Listed});
  BM_LOAD_OPTION Left = Stored(Seen.BootCurrent);
  EXPECT_EQ(BootManagerFindLoadOption(&Option, &Left, 1), 0);
  FreeOption(&Left);
  FreeOption(&Option);
}

TEST_F(Booting, AnInvalidOptionIsRefusedUntouched) {
  BM_LOAD_OPTION Option = Temporary(FileNode(u"\\kest\\app.efi"));
  Option.OptionType = LoadOptionTypeDriver;
  BootManagerBoot(&Option);
  EXPECT_EQ(Option.Status, EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Codes().empty());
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
  EXPECT_EQ(Variable(u"HDDP", gHddpVariableGuid), Partition);

  // The second cached partition that still matches moves to the front when it is used.
  Path Other = PartitionPath(1);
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
  auto PartitionNumbered = [](UINT32 Number) {
    Path Node = HardDriveNodeNumbered(Number);
    return Join(Node, {});
  };
  EFI_DEVICE_PATH_PROTOCOL *Cache = nullptr;
  for (UINT32 Number = 1; Number <= 13; Number++) {
    Path Partition = PartitionNumbered(Number);
    BmCacheHardDrivePath(&Cache, (EFI_DEVICE_PATH_PROTOCOL *)Partition.data());
  }
  auto Numbers = [&Cache] {
    std::vector<UINT32> Found;
    for (const EFI_DEVICE_PATH_PROTOCOL *Node = Cache; !IsDevicePathEnd(Node);
         Node = GetNextDevicePathNode(Node)) {
      if (DevicePathType(Node) == MEDIA_DEVICE_PATH) {
        HARDDRIVE_DEVICE_PATH HardDrive;
        std::memcpy(&HardDrive, Node, sizeof(HardDrive));
        Found.push_back(HardDrive.PartitionNumber);
      }
    }
    return Found;
  };
  EXPECT_EQ(Numbers(), (std::vector<UINT32>{13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
  Path Again = PartitionNumbered(7);
  BmCacheHardDrivePath(&Cache, (EFI_DEVICE_PATH_PROTOCOL *)Again.data());
  EXPECT_EQ(Numbers(), (std::vector<UINT32>{7, 13, 12, 11, 10, 9, 8, 6, 5, 4, 3, 2}));
  EXPECT_TRUE(DevicePathHasInstance(Cache, (EFI_DEVICE_PATH_PROTOCOL *)Again.data()));
  FreePool(Cache);
}

TEST(ImageCheck, OnlyUefiApplicationsPass) {
  std::vector<UINT8> Image(512, 0);
  Image[0] = 'M';
  Image[1] = 'Z';
  Image[60] = 64;
  std::memcpy(&Image[64], "PE\0\0", 4);
  Image[64 + 24] = 0x0B;
  Image[64 + 24 + 1] = 0x02;
  Image[64 + 92] = 10;
  EXPECT_TRUE(BmIsUefiApplication(Image.data(), Image.size()));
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
  EXPECT_FALSE(BmIsUefiApplication(Image.data(), 64 + 263)) << "headers cut short";
  EXPECT_FALSE(BmIsUefiApplication(Image.data(), 63));
}

}  // namespace
}  // namespace kest::test
