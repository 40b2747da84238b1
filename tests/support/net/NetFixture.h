// The host platform as the image's firmware, with device paths and handles to build network
// interfaces from.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "Protocol/DevicePath.h"
#include "host/dxe/Platform.h"
#include "support/uefi/UefiGlobals.h"

namespace kest::net::test {

// Gives each test a host platform of its own and points the UEFI globals at its system table
// through a freshly made image handle. Tests then attach interfaces to handles and describe
// devices with byte-built path nodes joined by Path. Installing stores a pointer, so interfaces
// and path bytes must outlive their use.
inline constexpr EFI_GUID kImageMarker = {0x6E657431, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};

class NetFixture : public testing::Test {
 protected:
  explicit NetFixture(dxe::Clock::Kind Kind = dxe::Clock::Kind::Virtual) : Host(Options(Kind)) {
    Image = NewHandle(kImageMarker, &Marker);
    UefiImageInitialize(Image, Host.SystemTable());
  }
  // Runs before the Host member is destroyed, so the globals let go of the system table while it
  // still exists.
  ~NetFixture() override { UefiImageInitialize(nullptr, nullptr); }

  static dxe::PlatformOptions Options(dxe::Clock::Kind Kind) {
    dxe::PlatformOptions Result;
    Result.ClockKind = Kind;
    return Result;
  }

  EFI_HANDLE NewHandle(const EFI_GUID &Protocol, VOID *Interface) {
    // A null handle asks for a new one; Add passes an existing handle instead.
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(
        Host.Handles.InstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE, Interface),
        EFI_SUCCESS);
    return Handle;
  }
  void Add(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface) {
    EXPECT_EQ(
        Host.Handles.InstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE, Interface),
        EFI_SUCCESS);
  }

  // Device path nodes, joined with an end node by Path.
  static std::vector<UINT8> PciNode(UINT8 Device) {
    return {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 0, Device};
  }
  static std::vector<UINT8> MacNode(std::initializer_list<UINT8> Mac) {
    std::vector<UINT8> Node = {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, 37, 0};
    Node.insert(Node.end(), Mac);
    // 4 header bytes, 32 address bytes padded with zeros and 1 interface type byte make the 37
    // declared above.
    Node.resize(4 + 32 + 1, 0);
    Node.back() = 1;
    return Node;
  }
  static std::vector<UINT8> VlanNode(UINT16 Id) {
    // The identifier goes in low byte first: 5 becomes 05 00.
    return {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, 6, 0, (UINT8)Id, (UINT8)(Id >> 8)};
  }
  static std::vector<UINT8> Path(std::initializer_list<std::vector<UINT8>> Nodes) {
    std::vector<UINT8> Bytes;
    for (const auto &Node : Nodes) {
      Bytes.insert(Bytes.end(), Node.begin(), Node.end());
    }
    Bytes.insert(Bytes.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    return Bytes;
  }

  dxe::Platform Host;
  UINT8 Marker = 0;
  EFI_HANDLE Image = nullptr;
};

}  // namespace kest::net::test
