// Booting from load-file devices (the host's network boot device): an image served directly,
// a file system image downloaded into a RAM disk (the ram-disk library's protocol) and given
// back when the image returns or holds no application, a device that makes no disk of its
// download, and a URI short form.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "drivers/ram-disk/RamDisk.h"
#include "host/devices/LoadFileDevice.h"
#include "tests/setup/boot-manager-lib/BootFixture.h"

// Boots options through a simulated network device and checks what ran, what was downloaded and
// what memory came back. Each test builds a LoadFileDevice from a device path and the bytes it
// serves, then gives BootManagerBoot a temporary option whose path leads there. A file system
// download must become a RAM disk before its application can start, so the fixture publishes the
// RAM disk protocol first. Results are read from the image's record, the remaining disk handles
// and the list of freed pages.
extern const EFI_GUID gEfiCallerIdGuid = {
    0x1B2C3D4E, 0x5F60, 0x4718, {0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0x01}};

namespace kest::test {
namespace {

using devices::LoadFileDevice;

// A file that cannot be opened gives empty Bytes and no error, because the stream iterator is then
// at its end from the start.
Bytes ReadFile(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

// PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)/IPv4(...), then Tail (an end node alone
// when empty).
Path NicPath(const Path &Tail) {
  Path Out = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0,
              0,    0,    0,    0x01, 0x01, 0x06, 0x00, 0x00, 0x03};
  // The MAC node is a 4-byte header, a 32-byte address field and the interface type: 4 + 32 + 1 =
  // 37, so the type sits at index 36. The address fills the first six bytes of its field and the
  // rest stays zero.
  Path Mac(37, 0);
  Mac[0] = MESSAGING_DEVICE_PATH;
  Mac[1] = MSG_MAC_ADDR_DP;
  Mac[2] = 37;
  const UINT8 Address[] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  std::memcpy(&Mac[4], Address, sizeof(Address));
  Mac[36] = 1;
  Out.insert(Out.end(), Mac.begin(), Mac.end());
  Path Ip(sizeof(IPv4_DEVICE_PATH), 0);
  Ip[0] = MESSAGING_DEVICE_PATH;
  Ip[1] = MSG_IPv4_DP;
  Ip[2] = sizeof(IPv4_DEVICE_PATH);
  Out.insert(Out.end(), Ip.begin(), Ip.end());
  if (Tail.empty()) {
    Out.insert(Out.end(), {0x7F, 0xFF, 0x04, 0x00});
  } else {
    Out.insert(Out.end(), Tail.begin(), Tail.end());
  }
  return Out;
}

Path UriNode(const std::string &Uri) {
  Path Out = {MESSAGING_DEVICE_PATH, MSG_URI_DP, UINT8(4 + Uri.size()), 0};
  Out.insert(Out.end(), Uri.begin(), Uri.end());
  Out.insert(Out.end(), {0x7F, 0xFF, 0x04, 0x00});
  return Out;
}

class LoadFileBoot : public BootFixture {
 protected:
  LoadFileBoot() {
    RamDiskInitialize();
    // Cleared after the library's initialization, so both are null whatever that call left in
    // them.
    mAcpiTableProtocol = nullptr;
    mAcpiSdtProtocol = nullptr;
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Firmware.Install(&Handle, gEfiRamDiskProtocolGuid, &mRamDiskProtocol), EFI_SUCCESS);
  }

  // A FAT image holding File as \EFI\BOOT\BOOTX64.EFI.
  Bytes DiskImage(const char *File) {
    std::filesystem::path Image = Scratch() / "download.img";
    // mkfs.fat -C refuses a file that exists, and one test calls this twice. The bytes go back in
    // memory, so rewriting the file leaves the earlier image intact.
    std::filesystem::remove(Image);
    Tool("mkfs.fat -C -F 12 -n DOWNLOAD " + Image.string() + " 1024");
    Tool("mmd -i " + Image.string() + " ::EFI ::EFI/BOOT");
    Tool("mcopy -i " + Image.string() + " " + File + " ::EFI/BOOT/BOOTX64.EFI");
    return ReadFile(Image);
  }

  // Counts handles with Block I/O 2, which equals the number of RAM disks only while nothing else
  // publishes that protocol.
  size_t RamDisks() { return Handles(gEfiBlockIo2ProtocolGuid).size(); }

  Started Boot(const Path &OptionPath, EFI_STATUS Expected) {
    BM_LOAD_OPTION Option = Temporary(OptionPath);
    BootManagerBoot(&Option);
    EXPECT_EQ(Option.Status, Expected);
    FreeOption(&Option);
    Started Seen;
    // A record must exist exactly when success was expected, which also catches an image that ran
    // although the boot reported failure.
    EXPECT_EQ(ImageRecord(&Seen), Expected == EFI_SUCCESS);
    return Seen;
  }
};

TEST_F(LoadFileBoot, AnImageServedByTheDevice) {
  LoadFileDevice Nic(Firmware.Host, NicPath(FileNode(u"app.efi")), ReadFile(kBootImage),
                     LoadFileDevice::Serves::Image);
  Started Seen = Boot(NicPath(FileNode(u"app.efi")), EFI_SUCCESS);
  EXPECT_EQ(Seen.Device, (UINT64)(UINTN)Nic.Handle());
  EXPECT_EQ(Nic.Downloads(), 1u);
}

TEST_F(LoadFileBoot, ADownloadedDiskIsGivenBackWhenTheImageReturns) {
  LoadFileDevice Nic(Firmware.Host, NicPath({}), DiskImage(kBootImage),
                     LoadFileDevice::Serves::FileSystem);
  Started Seen = Boot(NicPath({}), EFI_SUCCESS);
  EXPECT_EQ(RamDisks(), 0u);
  ASSERT_EQ(Firmware.FreedPages.size(), 1u);
  // The image is 1024 blocks of 1024 bytes, so 1048576 / 4096 = 256 pages come back.
  EXPECT_EQ(Firmware.FreedPages[0].second, (1024u * 1024u) / 4096u);
}

TEST_F(LoadFileBoot, ADownloadWithoutAnApplicationIsGivenBackAtOnce) {
  LoadFileDevice Nic(Firmware.Host, NicPath({}), DiskImage(kDriverImage),
                     LoadFileDevice::Serves::FileSystem);
  (void)Boot(NicPath({}), EFI_NOT_FOUND);
  EXPECT_EQ(RamDisks(), 0u);
  EXPECT_EQ(Firmware.FreedPages.size(), 1u);
}

// Nothing would ever give these pages back.
TEST_F(LoadFileBoot, ADownloadNoDiskWasMadeOfIsFreed) {
  LoadFileDevice Nic(Firmware.Host, NicPath({}), DiskImage(kBootImage),
                     LoadFileDevice::Serves::FileSystem, false);
  (void)Boot(NicPath({}), EFI_NOT_FOUND);
  ASSERT_EQ(Firmware.FreedPages.size(), 1u);
  EXPECT_EQ(Firmware.FreedPages[0].second, (1024u * 1024u) / 4096u);
}

TEST_F(LoadFileBoot, AUriShortFormAsksEveryLoadFileDevice) {
  LoadFileDevice Nic(Firmware.Host, NicPath(UriNode("http://192.168.0.1/boot.img")),
                     DiskImage(kBootImage), LoadFileDevice::Serves::FileSystem);
  (void)Boot(UriNode("http://192.168.0.1/boot.img"), EFI_SUCCESS);
  EXPECT_EQ(RamDisks(), 0u);
}

// Every device downloads for a URI; whichever candidate is tried, the others' disks go back.
TEST_F(LoadFileBoot, AUriBootLeavesNoDownloadOfAnyDeviceBehind) {
  LoadFileDevice First(Firmware.Host, NicPath(UriNode("http://192.168.0.1/a.img")),
                       DiskImage(kDriverImage), LoadFileDevice::Serves::FileSystem);
  LoadFileDevice Second(Firmware.Host, NicPath(UriNode("http://192.168.0.1/b.img")),
                        DiskImage(kBootImage), LoadFileDevice::Serves::FileSystem);
  BM_LOAD_OPTION Option = Temporary(UriNode("http://192.168.0.1/boot.img"));
  BootManagerBoot(&Option);
  FreeOption(&Option);
  // Which candidate is tried first is left open, so the status is not checked; the sum shows that
  // at least two downloads took place.
  EXPECT_GE(First.Downloads() + Second.Downloads(), 2u);
  EXPECT_EQ(RamDisks(), 0u);
}

TEST_F(LoadFileBoot, NetworkDevicesAreDescribedByMacVlanAndProtocol) {
  LoadFileDevice Pxe(Firmware.Host, NicPath({}), {}, LoadFileDevice::Serves::Image);
  LoadFileDevice Http(Firmware.Host, NicPath(UriNode("http://x/")), {},
                      LoadFileDevice::Serves::Image);
  Path Vlan = NicPath({});
  // MAC, VLAN 5, then an IPv6 node in place of the IPv4 one.
  size_t IpAt = Vlan.size() - 4 - sizeof(IPv4_DEVICE_PATH);
  Vlan.resize(IpAt);
  Vlan.insert(Vlan.end(), {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, 6, 0, 5, 0});
  Path Ip6(sizeof(IPv6_DEVICE_PATH), 0);
  Ip6[0] = MESSAGING_DEVICE_PATH;
  Ip6[1] = MSG_IPv6_DP;
  Ip6[2] = sizeof(IPv6_DEVICE_PATH);
  Vlan.insert(Vlan.end(), Ip6.begin(), Ip6.end());
  Vlan.insert(Vlan.end(), {0x7F, 0xFF, 0x04, 0x00});
  LoadFileDevice Pxe6(Firmware.Host, Vlan, {}, LoadFileDevice::Serves::Image);
  struct {
    EFI_HANDLE Handle;
    std::u16string Description;
  } const Cases[] = {
      {Pxe.Handle(), u"UEFI PXEv4 (MAC:525400123456)"},
      {Http.Handle(), u"UEFI HTTPv4 (MAC:525400123456)"},
      {Pxe6.Handle(), u"UEFI PXEv6 (MAC:525400123456 VLAN5)"},
  };
  for (const auto &Case : Cases) {
    CHAR16 *Text = BmBuildBootDescription(Case.Handle);
    ASSERT_NE(Text, nullptr);
    EXPECT_EQ(std::u16string(Text), Case.Description);
    FreePool(Text);
  }
}

}  // namespace
}  // namespace kest::test
