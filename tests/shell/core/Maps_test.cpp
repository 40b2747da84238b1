// Map names, FS/BLK numbering and consistent names, "path", current directories and the
// translation between shell paths and device paths.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "Protocol/BlockIo.h"
#include "Protocol/SimpleFileSystem.h"
#include "shell/lib/ConsistMapping.h"
#include "shell/lib/MapList.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/ShellHarness.h"

namespace kest::shell::test {
namespace {

// Checks the shell's map list and what is built on it: names, numbering, "path", current
// directories and the way from a shell path to a device path and back. The fixture starts a
// harness with two volumes, which appear as FS0: and FS1:, and the tests call the members of its
// protocol table. They then compare the answers with the shared state in gShellMapList,
// gShellCurMap and the variable "cwd". The numbering tests build their own harness, as they need
// other sets of devices.
class MapsTest : public testing::Test {
 protected:
  ShellHarness Harness{2};
  // Declared after Harness because its initializer calls it; members are initialized in the order
  // of declaration.
  EFI_SHELL_PROTOCOL *Shell = Harness.Shell();

  // Joins the names in list order, with a blank after each, so one comparison covers both the
  // names and their order. The cast from link to entry needs the link to be the first member of
  // SHELL_MAP_ENTRY.
  static std::u16string MapNames() {
    std::u16string Names;
    for (LIST_LINK *Link = GetFirstNode(&gShellMapList); !IsListHeadNode(&gShellMapList, Link);
         Link = GetNodeAfter(&gShellMapList, Link)) {
      Names += std::u16string(reinterpret_cast<SHELL_MAP_ENTRY *>(Link)->MapName) + u" ";
    }
    return Names;
  }
  std::u16string PathText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
    CHAR16 *Text = ConvertDevicePathToText(Path, FALSE, FALSE);
    // Qualified because the local variable Text hides the helper function of that name.
    std::u16string Result = kest::shell::test::Text(Text);
    if (Text != nullptr) {
      FreePool(Text);
    }
    return Result;
  }
};

TEST_F(MapsTest, FileSystemsGetNumbersConsistentNamesAndPathEntries) {
  EXPECT_EQ(MapNames(), u"FS0: HD0a65535a1: FS1: HD0b65535a1: ") << Narrow(MapNames());
  // Three directories for each file system, all of FS0: before those of FS1:.
  EXPECT_EQ(
      Text(Shell->GetEnv(u"path")),
      u"FS0:\\efi\\tools\\;FS0:\\efi\\boot\\;FS0:\\;FS1:\\efi\\tools\\;FS1:\\efi\\boot\\;FS1:\\");
  EXPECT_EQ(Text(Shell->GetEnv(u"cwd")), u"FS0:");

  // Both names of a device, and the path cut at its end.
  EFI_DEVICE_PATH_PROTOCOL *Path = DuplicateDevicePath(Shell->GetDevicePathFromMap(u"FS1"));
  // The call below moves the pointer it is given, so a second one is used and Path stays good for
  // FreePool.
  EFI_DEVICE_PATH_PROTOCOL *Walk = Path;
  EXPECT_EQ(Text(Shell->GetMapFromDevicePath(&Walk)), u"FS1:;HD0b65535a1:");
  // 0x7F is the type of an end node: the whole path belonged to the device and nothing is left
  // over.
  EXPECT_EQ(Walk->Type, 0x7F);
  FreePool(Path);

  // A rebuild numbers from 0 again and keeps the current map by name.
  ASSERT_EQ(Shell->SetCurDir(nullptr, u"FS1:"), EFI_SUCCESS);
  ASSERT_EQ(Harness.Remap(), EFI_SUCCESS);
  EXPECT_EQ(MapNames(), u"FS0: HD0a65535a1: FS1: HD0b65535a1: ");
  ASSERT_NE(gShellCurMap, nullptr);
  EXPECT_EQ(std::u16string(gShellCurMap->MapName), u"FS1:");
}

TEST_F(MapsTest, SetMapAddsReplacesAndDeletesByName) {
  const EFI_DEVICE_PATH_PROTOCOL *Fs1 = Shell->GetDevicePathFromMap(u"fs1:");
  ASSERT_NE(Fs1, nullptr);
  // A new name must end in a colon, while lookups further down take the name with or without it.
  EXPECT_EQ(Shell->SetMap(Fs1, u"extra"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell->SetMap(Fs1, u""), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell->SetMap(Fs1, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Shell->SetMap(Fs1, u"extra:"), EFI_SUCCESS);
  EXPECT_EQ(Shell->GetDevicePathFromMap(u"EXTRA"), Shell->GetDevicePathFromMap(u"extra:"));
  // Two null results would also have passed the comparison above.
  EXPECT_NE(Shell->GetDevicePathFromMap(u"extra"), nullptr);
  // A null device path deletes the name, again in any case; a second delete finds nothing.
  EXPECT_EQ(Shell->SetMap(nullptr, u"EXTRA:"), EFI_SUCCESS);
  EXPECT_EQ(Shell->GetDevicePathFromMap(u"extra"), nullptr);
  EXPECT_EQ(Shell->SetMap(nullptr, u"extra:"), EFI_NOT_FOUND);
  EXPECT_EQ(Shell->GetDevicePathFromMap(nullptr), nullptr);

  // A device that is neither a file system nor a block device.
  EFI_DEVICE_PATH_PROTOCOL *Lone = CreateFileDevicePath(nullptr, u"x");
  EXPECT_EQ(Shell->SetMap(Lone, u"lone:"), EFI_INVALID_PARAMETER);
  FreePool(Lone);
}

TEST_F(MapsTest, ReplacingOrDeletingTheCurrentMapLeavesNothingDangling) {
  ASSERT_EQ(Shell->SetCurDir(nullptr, u"FS1:\\"), EFI_SUCCESS);
  std::filesystem::create_directories(Harness.HostPath("deep", 1));
  ASSERT_EQ(Shell->SetCurDir(nullptr, u"FS1:\\deep"), EFI_SUCCESS);
  const EFI_DEVICE_PATH_PROTOCOL *Fs0 = Shell->GetDevicePathFromMap(u"FS0:");
  // Replaced: the new entry is current, and its directory is gone with the old entry.
  ASSERT_EQ(Shell->SetMap(Fs0, u"FS1:"), EFI_SUCCESS);
  ASSERT_NE(gShellCurMap, nullptr);
  EXPECT_EQ(std::u16string(gShellCurMap->MapName), u"FS1:");
  EXPECT_EQ(Text(Shell->GetCurDir(u"fs1:")), u"FS1:");
  EXPECT_EQ(Text(Shell->GetEnv(u"cwd")), u"FS1:");
  // A relative directory needs a current map, so its success shows that the replaced entry can be
  // used as one.
  EXPECT_EQ(Shell->SetCurDir(nullptr, u"sub"), EFI_SUCCESS);
  // Deleted: no current map.
  ASSERT_EQ(Shell->SetMap(nullptr, u"FS1:"), EFI_SUCCESS);
  EXPECT_EQ(gShellCurMap, nullptr);
  EXPECT_EQ(Shell->SetCurDir(nullptr, u"sub"), EFI_NOT_FOUND);
}

// The rows run in order on one shell, and each starts from the state the last one left. FS0: keeps
// \efi\boot while FS1: is current, so a bare "FS0:" in the third row returns there, and "FS0:\" in
// the fourth goes to the root.
TEST_F(MapsTest, CurrentDirectories) {
  struct Row {
    // Null leaves it to Dir to name the map; otherwise Dir must not carry a map name of its own.
    const char16_t *FileSystem;
    const char16_t *Dir;
    EFI_STATUS Status;
    const char16_t *Cwd;  // "cwd" afterwards
    const char16_t *Fs0;  // GetCurDir ("FS0:") afterwards
  };
  const Row Cases[] = {
      {nullptr, u"FS0:\\efi\\boot\\", EFI_SUCCESS, u"FS0:\\efi\\boot", u"FS0:\\efi\\boot"},
      {nullptr, u"FS1:", EFI_SUCCESS, u"FS1:", u"FS0:\\efi\\boot"},
      {nullptr, u"FS0:", EFI_SUCCESS, u"FS0:\\efi\\boot", u"FS0:\\efi\\boot"},
      {nullptr, u"FS0:\\", EFI_SUCCESS, u"FS0:", u"FS0:"},
      {u"FS0:", u"efi", EFI_SUCCESS, u"FS0:\\efi", u"FS0:\\efi"},
      {nullptr, u"FS1:\\x\\", EFI_SUCCESS, u"FS1:\\x", u"FS0:\\efi"},
      // FS0: is not current: "cwd" stays.
      {u"fs0:", u"\\tools\\", EFI_SUCCESS, u"FS1:\\x", u"FS0:\\tools"},
      {u"FS0:", u"FS0:\\a", EFI_INVALID_PARAMETER, u"FS1:\\x", u"FS0:\\tools"},
      {u"FS9:", u"a", EFI_INVALID_PARAMETER, u"FS1:\\x", u"FS0:\\tools"},
      {nullptr, u"FS9:\\a", EFI_NOT_FOUND, u"FS1:\\x", u"FS0:\\tools"},
      {nullptr, nullptr, EFI_INVALID_PARAMETER, u"FS1:\\x", u"FS0:\\tools"},
  };
  for (const Row &Case : Cases) {
    // Null is replaced first, as a string cannot be built from a null pointer.
    std::string Label = Narrow(Case.FileSystem == nullptr ? u"NULL" : Case.FileSystem) + " " +
                        Narrow(Case.Dir == nullptr ? u"NULL" : Case.Dir);
    EXPECT_EQ(Shell->SetCurDir(Case.FileSystem, Case.Dir), Case.Status) << Label;
    EXPECT_EQ(Text(Shell->GetEnv(u"cwd")), Case.Cwd) << Label;
    // The current directory without a map name must agree with "cwd", also after a call that was
    // refused.
    EXPECT_EQ(Text(Shell->GetCurDir(nullptr)), Case.Cwd) << Label;
    EXPECT_EQ(Text(Shell->GetCurDir(u"FS0:")), Case.Fs0) << Label;
    Harness.EndCommandLine();
  }
  EXPECT_EQ(Shell->GetCurDir(u"FS9:"), nullptr);
}

TEST_F(MapsTest, ShellPathsAndDevicePaths) {
  std::u16string Fs0 = PathText(Shell->GetDevicePathFromMap(u"FS0:"));
  struct Row {
    const char16_t *Cwd;
    const char16_t *Path;
    // "(none)" marks a shell path for which no device path may come back.
    std::u16string File;  // the file-path node's text; empty: no path
  };
  const Row Cases[] = {
      {u"FS0:\\efi", u"boot.efi", u"\\efi\\boot.efi"},
      {u"FS0:\\efi", u"\\top.txt", u"\\top.txt"},
      {u"FS0:", u"FS0:\\a\\b", u"\\a\\b"},
      {u"FS0:", u"fs0:\\", u"\\"},
      {u"FS0:", u"FS0:", u""},
      {u"FS0:", u"FS7:\\a", u"(none)"},
  };
  for (const Row &Case : Cases) {
    ASSERT_EQ(Shell->SetCurDir(nullptr, Case.Cwd), EFI_SUCCESS);
    EFI_DEVICE_PATH_PROTOCOL *Path = Shell->GetDevicePathFromFilePath(Case.Path);
    if (Case.File == u"(none)") {
      EXPECT_EQ(Path, nullptr) << Narrow(Case.Path);
      continue;
    }
    ASSERT_NE(Path, nullptr) << Narrow(Case.Path);
    // A bare map name still gets its (empty) file-path node.
    std::u16string Expected = Fs0 + u"/" + Case.File;
    EXPECT_EQ(PathText(Path), Expected) << Narrow(Case.Path) << " gave " << Narrow(PathText(Path));
    CHAR16 *Back = Shell->GetFilePathFromDevicePath(Path);
    if (!Case.File.empty()) {
      // The map name comes back as listed: "fs0:\" returns as "FS0:\".
      EXPECT_EQ(Text(Back), u"FS0:" + Case.File) << Narrow(Case.Path);
    }
    if (Back != nullptr) {
      FreePool(Back);
    }
    FreePool(Path);
  }
  EXPECT_EQ(Shell->GetDevicePathFromFilePath(nullptr), nullptr);
}

TEST_F(MapsTest, FilePathNodesJoinWithOneBackslash) {
  EFI_HANDLE Handle = nullptr;
  auto *Rest = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Shell->GetDevicePathFromMap(u"FS1:"));
  // Moves Rest past the part of the path that the handle covers. Rest is a local pointer, so the
  // map's own path is untouched.
  ASSERT_EQ(gBS->LocateDevicePath(const_cast<EFI_GUID *>(&gEfiSimpleFileSystemProtocolGuid), &Rest,
                                  &Handle),
            EFI_SUCCESS);
  // With a handle the result starts with the device's path; the null handle below gives the file
  // node alone, ready to be appended.
  EFI_DEVICE_PATH_PROTOCOL *First = CreateFileDevicePath(Handle, u"\\efi");
  EFI_DEVICE_PATH_PROTOCOL *Second = CreateFileDevicePath(nullptr, u"boot");
  EFI_DEVICE_PATH_PROTOCOL *Both = AppendDevicePath(First, Second);
  // Neither "\efi" nor "boot" has a backslash where they meet, so one has to be put in.
  EXPECT_EQ(Text(Shell->GetFilePathFromDevicePath(Both)), u"FS1:\\efi\\boot");
  FreePool(First);
  FreePool(Second);
  FreePool(Both);
}

// The names in the map list, in order.
std::u16string ListedNames() {
  // The same walk as MapNames, as a free function for the tests that have no fixture.
  std::u16string Names;
  for (LIST_LINK *Link = GetFirstNode(&gShellMapList); !IsListHeadNode(&gShellMapList, Link);
       Link = GetNodeAfter(&gShellMapList, Link)) {
    Names += std::u16string(reinterpret_cast<SHELL_MAP_ENTRY *>(Link)->MapName) + u" ";
  }
  return Names;
}

TEST(MapNumbering, FollowsTheDevicePathTextsNotTheHandleOrder) {
  // Port 0x10 sorts between ports 0x1 and 0x2 by text, though it was added last.
  ShellHarness Harness(17);
  EFI_DEVICE_PATH_PROTOCOL *Path =
      const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Harness.Shell()->GetDevicePathFromMap(u"FS2:"));
  ASSERT_NE(Path, nullptr);
  CHAR16 *Text = ConvertDevicePathToText(Path, FALSE, FALSE);
  EXPECT_NE(std::u16string(Text).find(u"/Sata(0x10,0xFFFF,0x0)/"), std::u16string::npos)
      << Narrow(Text);
  FreePool(Text);
  // The consistent name follows the port and not the list position: counting from "a" for port 0,
  // port 16 gives "q", whereas the third place would have given "c".
  EXPECT_EQ(Harness.Shell()->GetMapFromDevicePath(&Path), std::u16string(u"FS2:;HD0q65535a1:"));
}

TEST(MapNumbering, BlockDevicesOfAPartitionedDisk) {
  ShellHarness Harness(0);
  // Without devices there is nothing to map, and "path" is not set either.
  EXPECT_EQ(Harness.Remap(), EFI_NOT_FOUND);
  EXPECT_EQ(Harness.Shell()->GetEnv(u"path"), nullptr);

  // A GPT disk made by sgdisk, with two partitions.
  std::filesystem::path Image =
      std::filesystem::temp_directory_path() / ("kest-shell-gpt-" + std::to_string(getpid()));
  {
    std::ofstream(Image, std::ios::binary).close();
    // 16384 sectors of 512 bytes make 8 MiB. The partitions take 4096 sectors each and end at
    // 10239, which leaves the end of the disk free for the backup table.
    std::filesystem::resize_file(Image, 16384 * 512);
  }
  // The sbin directories are added because sgdisk is often installed there and an ordinary user's
  // PATH may lack them.
  std::string Command = "PATH=\"$PATH:/usr/sbin:/sbin\" sgdisk -o -n 1:2048:6143 -n 2:6144:10239 " +
                        Image.string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(Command.c_str()), 0) << Command;
  std::string Error;
  ASSERT_NE(Harness.Storage().AddDisk(Image, &Error), nullptr) << Error;

  ASSERT_EQ(Harness.Remap(), EFI_SUCCESS);
  // One name for the disk and one for each partition; the partitions hold no file system, so no FS
  // name appears.
  EXPECT_EQ(ListedNames(), u"BLK0: BLK1: BLK2: ");
  std::vector<std::u16string> Texts;
  for (const char16_t *Name : {u"BLK0:", u"BLK1:", u"BLK2:"}) {
    CHAR16 *Text =
        ConvertDevicePathToText(Harness.Shell()->GetDevicePathFromMap(Name), FALSE, FALSE);
    Texts.push_back(kest::shell::test::Text(Text));
    FreePool(Text);
  }
  EXPECT_EQ(Texts[0], u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
  // A search from position 0 that must answer 0 is a test for the beginning. The rest of the node
  // holds the partition's own identifier, which is not fixed here.
  EXPECT_EQ(Texts[1].rfind(Texts[0] + u"/HD(1,GPT,", 0), 0u) << Narrow(Texts[1]);
  EXPECT_EQ(Texts[2].rfind(Texts[0] + u"/HD(2,GPT,", 0), 0u) << Narrow(Texts[2]);

  // The consistent names the partitions would carry with a file system on them.
  EFI_DEVICE_PATH_PROTOCOL **Table = nullptr;
  ASSERT_EQ(ConsistMappingTableBuild(&Table), EFI_SUCCESS);
  // The table ends with a null entry and has one entry before it, as both partitions lie on the
  // same disk.
  ASSERT_NE(Table[0], nullptr);
  EXPECT_EQ(Table[1], nullptr);
  for (const auto &[Map, Name] :
       {std::pair{u"BLK1:", u"HD0a65535a1:"}, std::pair{u"BLK2:", u"HD0a65535a2:"}}) {
    // Both names share the part for the disk and differ in the last digit, which is the partition
    // number. The text is from pool and freed by the caller.
    CHAR16 *Consistent = ConsistMappingName(Harness.Shell()->GetDevicePathFromMap(Map), Table);
    EXPECT_EQ(kest::shell::test::Text(Consistent), Name) << Narrow(Map);
    if (Consistent != nullptr) {
      FreePool(Consistent);
    }
  }
  // Freed after the last name is made, since each name is worked out from the table.
  EXPECT_EQ(ConsistMappingTableFree(Table), EFI_SUCCESS);
  std::filesystem::remove(Image);
}

}  // namespace
}  // namespace kest::shell::test
