// The shell protocol's table, its special file names, files by shell path on FS0: and the
// device and GUID names.
#include <gtest/gtest.h>

#include <cstring>

#include "Guid/ShellVariable.h"
#include "Protocol/SimpleFileSystem.h"
#include "shell/core/FileObjects.h"
#include "shell/core/ShellInfo.h"
#include "shell/lib/ShellCommandLib.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/ShellHarness.h"

namespace kest::shell::test {
namespace {

// Calls the shell's functions through the protocol table itself and checks both the status
// returned and what the call left behind. gtest builds a new fixture, and with it a new
// ShellHarness, for each test, so files and variables are set up inside the test that needs them.
// Paths on FS0: are backed by a host directory, which lets a test write through Shell and read the
// bytes back with ReadHostFile, or place a file with WriteHostFile and open it through Shell. File
// handles that a test opens are closed through the same table, before the host file is looked at.
class ShellProtocolTest : public testing::Test {
 protected:
  ShellHarness Harness;
  // Must stay below Harness: members are initialized in the order of declaration, and this
  // initializer already calls into it.
  EFI_SHELL_PROTOCOL *Shell = Harness.Shell();

  [[nodiscard]] EFI_STATUS Write(SHELL_FILE_HANDLE Handle, const std::u16string &Text) {
    // WriteFile counts bytes, not characters, so "hello" passes 10; the terminator is not written.
    UINTN Size = Text.size() * 2;
    return Shell->WriteFile(Handle, &Size, const_cast<CHAR16 *>(Text.data()));
  }
};

TEST_F(ShellProtocolTest, TableIsVersionTwoTwoWithEveryMember) {
  EXPECT_EQ(Shell->MajorVersion, 2u);
  EXPECT_EQ(Shell->MinorVersion, 2u);
  // Reads the table as an array of pointer-sized slots, so a member left null is caught without
  // naming it. On a 64-bit build the two 32-bit version numbers share one slot, which is non-null
  // because they are 2 and 2.
  const auto *Slots = reinterpret_cast<VOID *const *>(Shell);
  for (size_t Index = 0; Index < sizeof(EFI_SHELL_PROTOCOL) / sizeof(VOID *); Index++) {
    EXPECT_NE(Slots[Index], nullptr) << "slot " << Index;
  }
  VOID *Installed = nullptr;
  EFI_GUID Guid = gEfiShellProtocolGuid;
  ASSERT_EQ(gBS->HandleProtocol(Harness.Image(), &Guid, &Installed), EFI_SUCCESS);
  // The installed interface has to be the very same table, not an equal copy.
  EXPECT_EQ(Installed, Shell);
}

struct SpecialName {
  const char16_t *Name;
  UINT64 Mode;
  EFI_STATUS Status;
  EFI_FILE_PROTOCOL *Object;  // nullptr: a file of FS0: or none
};

TEST_F(ShellProtocolTest, SpecialNamesAndTheirModes) {
  // The rows below expect the harness to have the NUL file as standard input, so opening ">i" must
  // hand back this object.
  EFI_FILE_PROTOCOL *In = &FileInterfaceNulFile;
  // The output names open with write alone and fail as soon as read is in the mode; ">i" is the
  // reverse. The NUL names take both modes and both cases of letters.
  const SpecialName Cases[] = {
      {u">o", EFI_FILE_MODE_READ, EFI_INVALID_PARAMETER, nullptr},
      {u">o", EFI_FILE_MODE_WRITE, EFI_SUCCESS, &FileInterfaceStdOut},
      {u">e", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_INVALID_PARAMETER, nullptr},
      {u">e", EFI_FILE_MODE_WRITE, EFI_SUCCESS, &FileInterfaceStdErr},
      {u">i", EFI_FILE_MODE_WRITE, EFI_INVALID_PARAMETER, nullptr},
      {u">i", EFI_FILE_MODE_READ, EFI_SUCCESS, In},
      {u"nul", EFI_FILE_MODE_READ, EFI_SUCCESS, &FileInterfaceNulFile},
      {u"NULL", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_SUCCESS, &FileInterfaceNulFile},
      // Only the lower-case forms are special: ">O" goes to the file system, which refuses the
      // name.
      {u">O", EFI_FILE_MODE_WRITE, EFI_INVALID_PARAMETER, nullptr},
  };
  for (const SpecialName &Case : Cases) {
    // Starts as a non-null dummy, so that a null handle after a failure proves the call cleared it
    // and did not merely leave it alone.
    SHELL_FILE_HANDLE Handle = reinterpret_cast<SHELL_FILE_HANDLE>(1);
    EXPECT_EQ(Shell->OpenFileByName(Case.Name, &Handle, Case.Mode), Case.Status)
        << Narrow(Case.Name);
    if (Case.Status == EFI_SUCCESS) {
      // Special names give a shared object, so the address itself is compared.
      EXPECT_EQ(Handle, Case.Object) << Narrow(Case.Name);
    } else {
      EXPECT_EQ(Handle, nullptr) << Narrow(Case.Name);
    }
  }
  // Without a standard input, ">i" names nothing.
  ShellInfoObject.NewShellParametersProtocol->StdIn = nullptr;
  SHELL_FILE_HANDLE Handle = reinterpret_cast<SHELL_FILE_HANDLE>(1);
  // The mode is right here and the stream is missing, which gives EFI_NOT_FOUND; a wrong mode
  // gives EFI_INVALID_PARAMETER, as in the table above.
  EXPECT_EQ(Shell->OpenFileByName(u">i", &Handle, EFI_FILE_MODE_READ), EFI_NOT_FOUND);
  EXPECT_EQ(Handle, nullptr);
  // ShellInfoObject is global, so the stream is put back before the harness is taken down.
  ShellInfoObject.NewShellParametersProtocol->StdIn = In;
}

TEST_F(ShellProtocolTest, VariableFilesByVolatilityAndReadOnlyNames) {
  // The last argument says whether the variable is volatile: "keep" is stored, "scratch" is not.
  // The rows for ">v" names depend on that difference.
  ASSERT_EQ(Shell->SetEnv(u"keep", u"stored", FALSE), EFI_SUCCESS);
  ASSERT_EQ(Shell->SetEnv(u"scratch", u"x", TRUE), EFI_SUCCESS);
  struct Row {
    const char16_t *Name;
    // Chooses CreateFile over OpenFileByName; the row's Mode is then unused and given as 0.
    bool Create;
    UINT64 Mode;
    EFI_STATUS Status;
  };
  // A name without a variable behind it can be opened or created. A stored variable can only be
  // read this way, while a volatile one can also be opened for writing.
  const Row Cases[] = {
      {u">vmissing", false, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_SUCCESS},
      {u">vscratch", false, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_SUCCESS},
      {u">vkeep", false, EFI_FILE_MODE_READ, EFI_SUCCESS},
      {u">vkeep", false, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_INVALID_PARAMETER},
      {u">vkeep", true, 0, EFI_INVALID_PARAMETER},
      {u">vmissing", true, 0, EFI_SUCCESS},
      // Only the shell writes these, so no redirection may.
      {u">vcwd", false, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_INVALID_PARAMETER},
      {u">vlasterror", true, 0, EFI_INVALID_PARAMETER},
      {u">vcwd", false, EFI_FILE_MODE_READ, EFI_SUCCESS},
  };
  for (const Row &Case : Cases) {
    SHELL_FILE_HANDLE Handle = nullptr;
    EFI_STATUS Status = Case.Create ? Shell->CreateFile(Case.Name, 0, &Handle)
                                    : Shell->OpenFileByName(Case.Name, &Handle, Case.Mode);
    EXPECT_EQ(Status, Case.Status) << Narrow(Case.Name) << (Case.Create ? " create" : " open");
    // Tests the handle and not the status, so an open that succeeds against expectation is closed
    // too.
    if (Handle != nullptr) {
      (VOID) Shell->CloseFile(Handle);
    }
  }
}

TEST_F(ShellProtocolTest, CreateWriteReadAndDeleteByShellPath) {
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(Shell->CreateFile(u"FS0:\\note.txt", 0, &Handle), EFI_SUCCESS);
  ASSERT_EQ(Write(Handle, u"hello"), EFI_SUCCESS);
  ASSERT_EQ(Shell->CloseFile(Handle), EFI_SUCCESS);
  // Two bytes a character, low byte first, and no byte-order mark added. The explicit length 10 is
  // needed because a plain literal would end at its first zero byte.
  EXPECT_EQ(ReadHostFile(Harness.HostPath("note.txt")), std::string("h\0e\0l\0l\0o\0", 10));

  // Relative to the current directory, and found again without regard to case.
  ASSERT_EQ(Shell->OpenFileByName(u"NOTE.TXT", &Handle, EFI_FILE_MODE_READ), EFI_SUCCESS);
  UINT64 Size = 0;
  EXPECT_EQ(Shell->GetFileSize(Handle, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 10u);
  CHAR16 Buffer[8] = {};
  // Goes in as the room in the buffer, 16 bytes, and comes back as the bytes read, 10, which makes
  // 5 characters.
  UINTN Bytes = sizeof(Buffer);
  EXPECT_EQ(Shell->ReadFile(Handle, &Bytes, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer, Bytes / 2), u"hello");
  ASSERT_EQ(Shell->CloseFile(Handle), EFI_SUCCESS);

  // An existing file is opened, not cut.
  ASSERT_EQ(Shell->CreateFile(u"\\note.txt", 0, &Handle), EFI_SUCCESS);
  EXPECT_EQ(Shell->GetFileSize(Handle, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 10u);
  ASSERT_EQ(Shell->CloseFile(Handle), EFI_SUCCESS);

  EXPECT_EQ(Shell->DeleteFileByName(u"FS0:\\note.txt"), EFI_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(Harness.HostPath("note.txt")));
}

TEST_F(ShellProtocolTest, CreatingAFileMakesNoMissingDirectories) {
  SHELL_FILE_HANDLE Handle = nullptr;
  EXPECT_EQ(Shell->CreateFile(u"FS0:\\a\\b\\file.txt", 0, &Handle), EFI_NOT_FOUND);
  EXPECT_EQ(Handle, nullptr);
  // Not even the first missing directory may be left behind by the failed call.
  EXPECT_FALSE(std::filesystem::exists(Harness.HostPath("a")));

  // With the directories made on the host the same call succeeds, so the missing parents were the
  // reason for the failure above.
  std::filesystem::create_directories(Harness.HostPath("a/b"));
  ASSERT_EQ(Shell->CreateFile(u"FS0:\\a\\b\\file.txt", 0, &Handle), EFI_SUCCESS);
  ASSERT_EQ(Shell->CloseFile(Handle), EFI_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_regular_file(Harness.HostPath("a/b/file.txt")));
}

TEST_F(ShellProtocolTest, DeleteByNameOfAMissingFileAndOfNul) {
  // A file that is not there counts as deleted. The next check makes sure the attempt did not
  // create it.
  EXPECT_EQ(Shell->DeleteFileByName(u"FS0:\\gone.txt"), EFI_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(Harness.HostPath("gone.txt")));

  // Deleting the NUL device, as a redirection to it does, leaves a real file of that name.
  WriteHostFile(Harness.HostPath("nul"), "data");
  EXPECT_EQ(Shell->DeleteFileByName(u"nul"), EFI_SUCCESS);
  EXPECT_EQ(ReadHostFile(Harness.HostPath("nul")), "data");
}

TEST_F(ShellProtocolTest, RootsOpenByPathAndByHandleAndRefuseNonFileSystems) {
  SHELL_FILE_HANDLE Root = nullptr;
  EXPECT_EQ(Shell->OpenRoot(nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The map name is accepted in lower case and without its colon. The path is not freed here, and
  // the cast is there because OpenRoot takes a non-const pointer.
  auto *Path = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Shell->GetDevicePathFromMap(u"fs0"));
  ASSERT_NE(Path, nullptr);
  ASSERT_EQ(Shell->OpenRoot(Path, &Root), EFI_SUCCESS);
  EXPECT_EQ(Shell->CloseFile(Root), EFI_SUCCESS);
  // The image handle has no file system on it.
  EXPECT_EQ(Shell->OpenRootByHandle(Harness.Image(), &Root), EFI_NOT_FOUND);

  // A root carries its map names until it is closed, and no longer; files below it carry none.
  ASSERT_EQ(Shell->OpenRoot(Path, &Root), EFI_SUCCESS);
  // Both map names of the volume, joined by a semicolon. The second is built from the device path:
  // "HD", hardware index 0, port 0 as "a", 65535 for 0xFFFF, 0 as "a", then partition 1.
  EXPECT_EQ(Text(ShellCommandFilePath(Root)), u"FS0:;HD0a65535a1:");
  SHELL_FILE_HANDLE File = nullptr;
  WriteHostFile(Harness.HostPath("f.txt"), "x");
  ASSERT_EQ(Shell->OpenFileByName(u"FS0:\\f.txt", &File, EFI_FILE_MODE_READ), EFI_SUCCESS);
  EXPECT_EQ(ShellCommandFilePath(File), nullptr);
  EXPECT_EQ(Shell->CloseFile(File), EFI_SUCCESS);
  EXPECT_EQ(Shell->CloseFile(Root), EFI_SUCCESS);
  EXPECT_EQ(ShellCommandFilePath(Root), nullptr);
  EXPECT_EQ(Shell->CloseFile(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShellProtocolTest, PageBreakRootShellAndBatchState) {
  // Off at the start and read again after each call, so a setter that did nothing would fail one
  // of the checks.
  EXPECT_FALSE(Shell->GetPageBreak());
  Shell->EnablePageBreak();
  EXPECT_TRUE(Shell->GetPageBreak());
  Shell->DisablePageBreak();
  EXPECT_FALSE(Shell->GetPageBreak());
  EXPECT_TRUE(Shell->IsRootShell());
  EXPECT_FALSE(Shell->BatchIsActive());
}

TEST_F(ShellProtocolTest, DeviceAndGuidNames) {
  CHAR16 *Name = reinterpret_cast<CHAR16 *>(1);
  // Without a flag there is no kind of name to look for, so the call is refused; so is a null
  // handle. The image handle is valid but has no device path, hence EFI_NOT_FOUND.
  EXPECT_EQ(Shell->GetDeviceName(Harness.Image(), 0, nullptr, &Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell->GetDeviceName(nullptr, EFI_DEVICE_NAME_USE_DEVICE_PATH, nullptr, &Name),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell->GetDeviceName(Harness.Image(), EFI_DEVICE_NAME_USE_DEVICE_PATH, nullptr, &Name),
            EFI_NOT_FOUND);
  EXPECT_EQ(Name, nullptr);

  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  EFI_GUID FileSystem = gEfiSimpleFileSystemProtocolGuid;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &FileSystem, nullptr, &Count, &Handles),
            EFI_SUCCESS);
  // Both kinds of name are allowed, and the text expected below is that of the device path.
  ASSERT_EQ(Shell->GetDeviceName(
                Handles[0], EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH,
                nullptr, &Name),
            EFI_SUCCESS);
  // Searching backwards from position 0 can match only at the start, so this checks a prefix and
  // leaves the rest of the HD node open.
  EXPECT_EQ(Text(Name).rfind(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,", 0), 0u)
      << Narrow(Text(Name));
  (VOID) gBS->FreePool(Name);
  (VOID) gBS->FreePool(Handles);

  const CHAR16 *GuidName = nullptr;
  EFI_GUID ShellGuid = gEfiShellProtocolGuid;
  ASSERT_EQ(Shell->GetGuidName(&ShellGuid, &GuidName), EFI_SUCCESS);
  EXPECT_EQ(Text(GuidName), u"Shell");
  EFI_GUID Unnamed = gShellVariableGuid;
  EXPECT_EQ(Shell->GetGuidName(&Unnamed, &GuidName), EFI_NOT_FOUND);
  // A name registered empty counts as none.
  ASSERT_EQ(Shell->RegisterGuidName(&Unnamed, u""), EFI_SUCCESS);
  EXPECT_EQ(Shell->GetGuidName(&Unnamed, &GuidName), EFI_NOT_FOUND);
  EFI_GUID Found = {};
  // The name is found in lower case, and the GUID is then compared over its full size.
  EXPECT_EQ(Shell->GetGuidFromName(u"simplefilesystem", &Found), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&Found, &FileSystem, sizeof(Found)), 0);
  EXPECT_EQ(Shell->GetGuidFromName(u"NoSuchProtocol", &Found), EFI_NOT_FOUND);
  EXPECT_EQ(Shell->GetGuidFromName(nullptr, &Found), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace kest::shell::test
