// A handle database on a virtual clock, with protocols to install and device paths to build.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "host/dxe/Handles.h"

namespace kest::dxe::test {

inline constexpr EFI_GUID kProtocolP = {0xA1, 0, 0, {1, 1, 1, 1, 1, 1, 1, 1}};
inline constexpr EFI_GUID kProtocolQ = {0xA2, 0, 0, {2, 2, 2, 2, 2, 2, 2, 2}};
inline constexpr EFI_GUID kAgentProtocol = {0xA3, 0, 0, {3, 3, 3, 3, 3, 3, 3, 3}};

class HandleFixture : public testing::Test {
 protected:
  HandleFixture() { Handles.SetPlatformImage(NewHandle(kAgentProtocol)); }

  EFI_HANDLE NewHandle(const EFI_GUID &Protocol, VOID *Interface = nullptr) {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Handles.InstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE, Interface),
              EFI_SUCCESS);
    return Handle;
  }

  // A device path of hardware nodes (type 1, sub-type 1) with one payload byte each.
  static std::vector<UINT8> Path(std::initializer_list<UINT8> Nodes) {
    std::vector<UINT8> Bytes;
    for (UINT8 Node : Nodes) {
      Bytes.insert(Bytes.end(), {1, 1, 5, 0, Node});
    }
    Bytes.insert(Bytes.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    return Bytes;
  }

  Clock Time{Clock::Kind::Virtual};
  MemoryArena Memory{16ull << 20};
  EventServices Events{Time};
  HandleDatabase Handles{Events, Memory};
};

}  // namespace kest::dxe::test
