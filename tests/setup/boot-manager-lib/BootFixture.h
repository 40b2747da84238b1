// The platform the boot tests boot on: the host platform under the library as its image, a GPT
// disk that sgdisk, mkfs.fat and mtools made once per run (an ESP holding the boot test image
// of the uefi build as \EFI\BOOT\BOOTX64.EFI and \kest\app.efi, and an empty FAT12 partition),
// USB sticks made on demand, a status code recorder and helpers to build paths and options.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Guid/GlobalVariable.h"
#include "Protocol/SimpleFileSystem.h"
#include "Protocol/StatusCode.h"
#include "host/storage/PlatformStorage.h"
#include "host/text/TextServices.h"
#include "setup/boot-manager-lib/BootOption.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/setup/boot-manager-lib/LoadOptionBytes.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace kest::test {

using Path = std::vector<UINT8>;

// KEST_UEFI_IMAGES must be a string literal from the build, as it is joined to the file name at
// compile time.
inline const char kBootImage[] = KEST_UEFI_IMAGES "/KestBootTestImage.efi";
inline const char kDriverImage[] = KEST_UEFI_IMAGES "/FormDisplayDriver.efi";

inline Bytes Wide(const std::u16string &Text) { return WideBytes(Text); }

// Runs a tool of the setup script's packages; a failure fails the test with its output.
inline std::string Tool(const std::string &Command) {
  // The assignments in front hold for the first command of the line only and 2>&1 for the last, so
  // Command should be a single command, not a pipeline. Error output is merged so that it shows up
  // in the failure message.
  std::string Full = "PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1 " + Command + " 2>&1";
  FILE *Pipe = popen(Full.c_str(), "r");
  std::string Output;
  char Chunk[512];
  while (Pipe != nullptr && fgets(Chunk, sizeof(Chunk), Pipe) != nullptr) {
    Output += Chunk;
  }
  // The output has been read to its end before pclose waits for the tool. A pipe that never opened
  // counts as -1, so it fails the check below like a non-zero exit status does.
  int Result = Pipe == nullptr ? -1 : pclose(Pipe);
  EXPECT_EQ(Result, 0) << Command << "\n" << Output;
  return Output;
}

inline Path FileNode(const std::u16string &Name) { return FilePath(Name); }

// First without its end node, then Second (an end node alone when Second is empty).
inline Path Join(const Path &First, const Path &Second) {
  // First must end in a 4-byte end node, since its last 4 bytes are dropped unread. Second is
  // expected to bring its own end node.
  Path Out(First.begin(), First.end() - 4);
  if (Second.empty()) {
    Out.insert(Out.end(), {0x7F, 0xFF, 0x04, 0x00});
  } else {
    Out.insert(Out.end(), Second.begin(), Second.end());
  }
  return Out;
}

// One multi-instance path of whole paths.
inline Path Instances(const std::vector<Path> &Each) {
  Path Out;
  for (const Path &One : Each) {
    Out.insert(Out.end(), One.begin(), One.end());
    // The subtype is the second byte of the 4-byte end node, hence size minus 3. For two paths of
    // 10 bytes, bytes 7 and 17 become instance ends, and the line after the loop turns byte 17
    // back into the end of the entire path. Each must hold at least one path.
    Out[Out.size() - 3] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
  }
  Out[Out.size() - 3] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  return Out;
}

// The hard-drive node of a partition's path, as a path of its own.
inline Path HardDriveNode(const Path &Partition) {
  // Every step adds the node's length, stored low byte first in its bytes 2 and 3: 0x2A and 0x00
  // advance by 42. The path must be well formed, as a length of 0 would never move on.
  for (size_t Offset = 0; Offset + 4 <= Partition.size();
       Offset += Partition[Offset + 2] | (Partition[Offset + 3] << 8)) {
    if (Partition[Offset] == MEDIA_DEVICE_PATH && Partition[Offset + 1] == MEDIA_HARDDRIVE_DP) {
      Path Node(Partition.begin() + Offset,
                Partition.begin() + Offset + sizeof(HARDDRIVE_DEVICE_PATH));
      Node.insert(Node.end(), {0x7F, 0xFF, 0x04, 0x00});
      return Node;
    }
  }
  ADD_FAILURE() << "no hard-drive node";
  // The test has already been marked as failed; a lone end node gives the caller a valid path to
  // carry on with.
  return {0x7F, 0xFF, 0x04, 0x00};
}

inline Path HardDriveNodeNumbered(UINT32 Number) {
  HARDDRIVE_DEVICE_PATH Node = {};
  Node.Header = {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, {sizeof(Node), 0}};
  Node.PartitionNumber = Number;
  Node.MBRType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
  Node.SignatureType = SIGNATURE_TYPE_GUID;
  // Only the low byte of Number goes into the signature, so 1 and 2 differ in signature as well as
  // in partition number, while 1 and 257 differ in the number alone. Start and size stay 0.
  Node.Signature[0] = (UINT8)Number;
  Path Out((const UINT8 *)&Node, (const UINT8 *)&Node + sizeof(Node));
  Out.insert(Out.end(), {0x7F, 0xFF, 0x04, 0x00});
  return Out;
}

// A BIOS boot specification node of the BBS sub-type.
inline Path BbsNode() {
  // The node's 9 bytes are the header, device type 2, status flags 0 and an empty description,
  // which is just its terminator. The last 4 bytes are the end node.
  return {0x05, 0x01, 0x09, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
}

// The status takes the last 8 of the 12 bytes, after 4 zero bytes.
inline Bytes FailureData(EFI_STATUS Status) {
  Bytes Out(12, 0);
  std::memcpy(Out.data() + 4, &Status, sizeof(Status));
  return Out;
}

// Data holds the bytes after the status code's header. It is empty both when no data came with the
// code and when the data had size 0.
struct Report {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  Bytes Data;
};

// What the image wrote down when it ran.
struct Started {
  UINT16 BootCurrent = 0;
  UINT64 Device = 0;
  Bytes LoadOptions;
};

// The suite makes one disk image in a scratch folder, and each test attaches it to a platform of
// its own, so variables and handles don't carry over between tests but the image file is shared.
// Tests add options or sticks, boot, and then read the outcome from Reports, from the variables
// and from the record that the image leaves.
class BootFixture : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process number keeps test programs that run at the same time out of each other's
    // folders.
    Scratch() =
        std::filesystem::temp_directory_path() / ("kest-bootopt-" + std::to_string(getpid()));
    std::filesystem::create_directories(Scratch());
    std::filesystem::path Image = Scratch() / "gpt.img";
    // resize_file works only on a file that exists, so an empty one is created first.
    std::ofstream(Image, std::ios::binary).close();
    std::filesystem::resize_file(Image, 24 << 20);
    // Partition 1 starts at sector 2048 and takes 8 MiB, or 16384 sectors. The start of 0 for
    // partition 2 asks for the first free sector, which is 2048 + 16384 = 18432.
    Tool("sgdisk -o -n 1:2048:+8M -t 1:ef00 -n 2:0:+4M -t 2:0700 " + Image.string());
    // The offset is in sectors of 512 bytes but the size at the end is in KiB: 8192 fills the 8
    // MiB of partition 1. These figures and those of the next call have to follow any change to
    // the sgdisk line.
    Tool("mkfs.fat -F 16 -s 1 --offset 2048 -n KESTESP " + Image.string() + " 8192");
    Tool("mkfs.fat -F 12 --offset " + std::to_string(2048 + 16384) + " -n SECOND " +
         Image.string() + " 4096");
    // mtools takes the offset after @@ in bytes, here 1048576.
    std::string Esp = Image.string() + "@@" + std::to_string(2048 * 512);
    Tool("mmd -i " + Esp + " ::EFI ::EFI/BOOT ::kest");
    Tool("mcopy -i " + Esp + " " + kBootImage + " ::EFI/BOOT/BOOTX64.EFI");
    Tool("mcopy -i " + Esp + " " + kBootImage + " ::kest/app.efi");
  }
  static void TearDownTestSuite() {
    // With an error code the removal doesn't throw, so a leftover file can't turn the clean-up
    // into a failure.
    std::error_code Ignored;
    std::filesystem::remove_all(Scratch(), Ignored);
  }
  // Empty until SetUpTestSuite assigns it, and from then on the same folder for the static and the
  // per-test code.
  static std::filesystem::path &Scratch() {
    static std::filesystem::path Folder;
    return Folder;
  }

  BootFixture() {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Text().Install(Firmware.Host, &Handle), EFI_SUCCESS);
    DevicePathUtilitiesInitialize();
    gImageHandle = Firmware.Host.Images.PlatformImage();
    for (const char16_t *Name : {u"BOOTX64.EFI", u"app.efi"}) {
      Firmware.Host.Images.RegisterImage(Name, KEST_BOOT_TEST_IMAGE,
                                         dxe::ImageServices::Kind::Application);
    }
    // Set before the recorder is installed and the disk is added, so that a status code reported
    // during either already finds its fixture.
    Current() = this;
    EFI_HANDLE Recorder = nullptr;
    EXPECT_EQ(Firmware.Install(&Recorder, gEfiStatusCodeRuntimeProtocolGuid, &mRecorder),
              EFI_SUCCESS);
    std::string Error;
    Disk_ = Storage_.AddDisk(Scratch() / "gpt.img", &Error);
    EXPECT_NE(Disk_, nullptr) << Error;
  }
  // Reports is destroyed before Firmware, so the pointer is cleared first: a status code reported
  // while the platform goes down is then ignored instead of reaching a dead vector.
  ~BootFixture() override { Current() = nullptr; }

  // Forgets what earlier boots of one test left behind.
  void Reset() {
    // The variable is deleted by writing it with size 0. The status is ignored because there is
    // nothing to delete when no image has run.
    Reports.clear();
    (void)gRT->SetVariable(u"KestBootTestImage", &kBootTestGuid, 0, 0, nullptr);
  }

  std::vector<UINT32> Codes() const {
    std::vector<UINT32> Values;
    for (const Report &Each : Reports) {
      Values.push_back(Each.Value);
    }
    return Values;
  }

  Path HandlePath(EFI_HANDLE Handle) {
    // The copy includes the end node, which Join, Instances and FileSystemsBelow count on.
    auto *Node = (const UINT8 *)GetHandleDevicePath(Handle);
    EXPECT_NE(Node, nullptr);
    return Node == nullptr
               ? Path{}
               : Path(Node, Node + GetDevicePathSize((const EFI_DEVICE_PATH_PROTOCOL *)Node));
  }
  Path DiskPath() { return HandlePath(Disk_); }

  std::vector<EFI_HANDLE> Handles(const EFI_GUID &Guid) {
    UINTN Count = 0;
    EFI_HANDLE *Buffer = nullptr;
    std::vector<EFI_HANDLE> Found;
    // A protocol that no handle carries is reported as an error and gives an empty list. On
    // success the buffer belongs to the caller and is freed here.
    if (!EFI_ERROR(
            gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&Guid, nullptr, &Count, &Buffer))) {
      Found.assign(Buffer, Buffer + Count);
      FreePool(Buffer);
    }
    return Found;
  }

  // The file system handles below a device, in handle order.
  std::vector<EFI_HANDLE> FileSystemsBelow(const Path &Device) {
    std::vector<EFI_HANDLE> Found;
    for (EFI_HANDLE Handle : Handles(gEfiSimpleFileSystemProtocolGuid)) {
      Path Own = HandlePath(Handle);
      // The size is checked first so that the comparison stays inside Own. Leaving out the 4 bytes
      // of Device's end node makes this a prefix test, which the device's own handle passes too.
      if (Own.size() >= Device.size() &&
          std::memcmp(Own.data(), Device.data(), Device.size() - 4) == 0) {
        Found.push_back(Handle);
      }
    }
    return Found;
  }
  // The handle is returned as a number, the form in which Started keeps Device. An index out of
  // range fails the test and gives 0.
  UINT64 FileSystemHandle(size_t Index) {
    std::vector<EFI_HANDLE> Found = FileSystemsBelow(DiskPath());
    EXPECT_GT(Found.size(), Index);
    return Found.size() > Index ? (UINT64)(UINTN)Found[Index] : 0;
  }
  Path PartitionPath(size_t Index) {
    std::vector<EFI_HANDLE> Found = FileSystemsBelow(DiskPath());
    EXPECT_GT(Found.size(), Index);
    return Found.size() > Index ? HandlePath(Found[Index]) : Path{};
  }

  // A superfloppy FAT12 stick with File as \kest\app.efi, plugged in as a removable disk.
  EFI_HANDLE AddStick(const char *File) {
    std::filesystem::path Image = Scratch() / ("stick-" + std::to_string(Sticks_++) + ".img");
    // Sticks_ starts at 0 in each test while the folder lasts for the suite, so an earlier test
    // may have left a file of this name, and mkfs.fat -C refuses to create one that exists.
    std::filesystem::remove(Image);
    Tool("mkfs.fat -C -F 12 -n KESTSTICK " + Image.string() + " 2048");
    Tool("mmd -i " + Image.string() + " ::kest");
    Tool("mcopy -i " + Image.string() + " " + File + " ::kest/app.efi");
    std::string Error;
    // Stick_ remembers only the latest stick, and StickFileSystem looks below that one.
    Stick_ = Storage_.AddRemovableDisk(Image, &Error);
    EXPECT_NE(Stick_, nullptr) << Error;
    return Stick_;
  }
  UINT64 StickFileSystem() {
    std::vector<EFI_HANDLE> Found = FileSystemsBelow(HandlePath(Stick_));
    EXPECT_EQ(Found.size(), 1u);
    return Found.empty() ? 0 : (UINT64)(UINTN)Found[0];
  }

  UINT16 AddOption(const std::u16string &Description, const Path &OptionPath,
                   const Bytes &Optional) {
    BM_LOAD_OPTION Option;
    EXPECT_EQ(BootManagerInitLoadOption(
                  &Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                  Description.c_str(), (const EFI_DEVICE_PATH_PROTOCOL *)OptionPath.data(),
                  Optional.empty() ? nullptr : Optional.data(), (UINT32)Optional.size()),
              EFI_SUCCESS);
    EXPECT_EQ(BootManagerAddLoadOptionVariable(&Option), EFI_SUCCESS);
    // The option starts out unassigned and gets its number when it is added as a variable, so it
    // can be read only now and has to be saved before the option is freed.
    UINT16 Number = (UINT16)Option.OptionNumber;
    FreeOption(&Option);
    return Number;
  }
  // The caller owns the option and releases it with FreeOption. It starts zeroed, so a failed read
  // leaves null pointers, not stray ones.
  BM_LOAD_OPTION Stored(UINT16 Number) {
    CHAR16 Name[BM_OPTION_NAME_LENGTH];
    BmLoadOptionVariableName(Name, LoadOptionTypeBoot, Number);
    BM_LOAD_OPTION Option = {};
    EXPECT_EQ(BootManagerVariableToLoadOption(Name, &gEfiGlobalVariableGuid, &Option), EFI_SUCCESS);
    return Option;
  }
  // This option is never written to a variable and so appears in no BootOrder; it exists only to
  // be booted. The caller frees it.
  BM_LOAD_OPTION Temporary(const Path &OptionPath) {
    BM_LOAD_OPTION Option = {};
    EXPECT_EQ(BootManagerInitLoadOption(
                  &Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                  u"Temporary", (const EFI_DEVICE_PATH_PROTOCOL *)OptionPath.data(), nullptr, 0),
              EFI_SUCCESS);
    return Option;
  }
  static void FreeOption(BM_LOAD_OPTION *Option) { (void)BootManagerFreeLoadOption(Option); }

  bool VariableExists(const std::u16string &Name, const EFI_GUID &Guid) {
    UINTN Size = 0;
    // With a size of 0 a variable that has data answers "buffer too small", so that error is the
    // sign that it exists.
    return gRT->GetVariable(Name.c_str(), (EFI_GUID *)&Guid, nullptr, &Size, nullptr) ==
           EFI_BUFFER_TOO_SMALL;
  }
  Bytes Variable(const std::u16string &Name, const EFI_GUID &Guid) {
    UINTN Size = 0;
    if (gRT->GetVariable(Name.c_str(), (EFI_GUID *)&Guid, nullptr, &Size, nullptr) !=
        EFI_BUFFER_TOO_SMALL) {
      return {};
    }
    // The first call has put the needed size into Size, which the second call uses to fetch the
    // data. A missing variable has already returned as an empty vector.
    Bytes Data(Size);
    EXPECT_EQ(gRT->GetVariable(Name.c_str(), (EFI_GUID *)&Guid, nullptr, &Size, Data.data()),
              EFI_SUCCESS);
    return Data;
  }
  void SetVariable(const std::u16string &Name, const EFI_GUID &Guid, const Bytes &Data) {
    Firmware.SetVariable(Name, Guid, Data);
  }
  // "HDDP" as the library writes it (non-volatile, boot services only).
  void SetHddp(const Bytes &Data) {
    EXPECT_EQ(gRT->SetVariable(u"HDDP", &gHddpVariableGuid,
                               EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                               Data.size(), Data.data()),
              EFI_SUCCESS);
  }
  std::vector<UINT16> BootOrder() {
    Bytes Data = Variable(u"BootOrder", gEfiGlobalVariableGuid);
    // Two bytes make one number, so 6 bytes give three. Without a BootOrder variable the list is
    // empty.
    std::vector<UINT16> Numbers(Data.size() / 2);
    std::memcpy(Numbers.data(), Data.data(), Numbers.size() * 2);
    return Numbers;
  }

  // What the boot test image wrote down; FALSE when it did not run.
  bool ImageRecord(Started *Seen) {
    Bytes Data = Variable(u"KestBootTestImage", kBootTestGuid);
    // The record is 2 bytes of BootCurrent, 8 bytes of device handle and then the load options.
    // Exactly 10 bytes is therefore a valid record with no load options.
    if (Data.size() < 10) {
      return false;
    }
    std::memcpy(&Seen->BootCurrent, Data.data(), 2);
    std::memcpy(&Seen->Device, Data.data() + 2, 8);
    Seen->LoadOptions.assign(Data.begin() + 10, Data.end());
    return true;
  }

  static constexpr EFI_GUID kBootTestGuid = {
      0x3F1C9A42, 0x6E0B, 0x4D85, {0xA1, 0x37, 0x5C, 0x2E, 0x98, 0x0F, 0x41, 0x6B}};

  ImagePlatform Firmware;
  std::vector<Report> Reports;

 private:
  static text::TextServices &Text() {
    static text::TextServices Services;
    return Services;
  }
  // Record is a plain callback without an object, so it finds the running test through this
  // pointer. That allows one live fixture at a time.
  static BootFixture *&Current() {
    static BootFixture *Fixture = nullptr;
    return Fixture;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Record(EFI_STATUS_CODE_TYPE Type,
                                                EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                const EFI_GUID *CallerId,
                                                const EFI_STATUS_CODE_DATA *Data) {
    if (Current() != nullptr) {
      Bytes Extended;
      if (Data != nullptr) {
        // The data follows a header that states its own length, and Size counts only what comes
        // after it. The bytes are copied so that the report doesn't depend on the sender's buffer.
        auto *Start = (const UINT8 *)Data + Data->HeaderSize;
        Extended.assign(Start, Start + Data->Size);
      }
      Current()->Reports.push_back({Type, Value, Extended});
    }
    return EFI_SUCCESS;
  }
  static inline EFI_STATUS_CODE_PROTOCOL mRecorder = {Record};

  // Built on Firmware's host, so it has to be declared after Firmware: members are destroyed in
  // reverse order, and the storage goes before the platform it uses.
  storage::PlatformStorage Storage_{Firmware.Host};
  EFI_HANDLE Disk_ = nullptr;
  EFI_HANDLE Stick_ = nullptr;
  unsigned Sticks_ = 0;
};

}  // namespace kest::test
