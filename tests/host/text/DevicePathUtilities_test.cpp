// The device path utilities protocol as UEFI 2.10 (10.5) defines its members: sizes, copies,
// appends of paths, nodes and instances, and the walk over instances.
#include "host/text/DevicePathUtilities.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/dxe/Platform.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Hardware nodes with one payload byte, the two end nodes.
Bytes NodeOf(uint8_t Payload) { return {HARDWARE_DEVICE_PATH, 0x7E, 5, 0, Payload}; }
// Both end nodes have the length 4, a header without payload. This one closes the whole path,
// while kInstanceEnd closes one instance and lets another follow.
const Bytes kEnd = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
const Bytes kInstanceEnd = {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0};

// Joins the parts as they are and adds no end node, so each expected path spells out its own.
Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Result;
  for (const auto &Part : Parts) {
    Result.insert(Result.end(), Part.begin(), Part.end());
  }
  return Result;
}

// Each test must leave the pool as it found it: Take frees the results, and TearDown compares the
// count.
class UtilitiesTest : public testing::Test {
 protected:
  // The result as bytes, given back to the pool.
  Bytes Take(EFI_DEVICE_PATH_PROTOCOL *Path) {
    // An empty result equals none of the expected paths, so an unexpected null shows up as a
    // failed comparison and not as a crash.
    if (Path == nullptr) {
      return {};
    }
    // The bytes are copied out before the pool buffer is freed.
    Bytes Result = kest::text::DevicePathBytes(Path);
    EXPECT_EQ(Host.SystemTable()->BootServices->FreePool(Path), EFI_SUCCESS);
    return Result;
  }
  // The pointer refers to the vector's storage. With a temporary, as in P(Cat(...)), it is valid
  // until the end of that full expression, so it must not be stored.
  static const EFI_DEVICE_PATH_PROTOCOL *P(const Bytes &Path) {
    return (const EFI_DEVICE_PATH_PROTOCOL *)Path.data();
  }

  kest::dxe::Platform Host;
  const EFI_DEVICE_PATH_UTILITIES_PROTOCOL &U = kest::text::DevicePathUtilitiesProtocol();
  // Initialised after Host, as members are in the order of their declaration; it must stay below
  // it.
  UINTN PoolBefore = Host.Memory.PoolBytesInUse();

  void TearDown() override { EXPECT_EQ(Host.Memory.PoolBytesInUse(), PoolBefore); }
};

TEST_F(UtilitiesTest, SizeAndDuplicateCoverTheWholeMultiInstancePath) {
  Bytes Path = Cat({NodeOf(1), kInstanceEnd, NodeOf(2), NodeOf(3), kEnd});
  // The walk goes past the instance end up to the final end node: 5 + 4 + 5 + 5 + 4 = 23 bytes.
  EXPECT_EQ(U.GetDevicePathSize(P(Path)), Path.size());
  EXPECT_EQ(U.GetDevicePathSize(nullptr), 0u);
  EXPECT_EQ(Take(U.DuplicateDevicePath(P(Path))), Path);
  EXPECT_EQ(U.DuplicateDevicePath(nullptr), nullptr);
  EXPECT_TRUE(U.IsDevicePathMultiInstance(P(Path)));
  EXPECT_FALSE(U.IsDevicePathMultiInstance(P(Cat({NodeOf(1), kEnd}))));
  // A node shorter than its header would loop for ever: the path has no size.
  Bytes Broken = {HARDWARE_DEVICE_PATH, 1, 2, 0, 0x7F, 0xFF, 4, 0};
  EXPECT_EQ(U.GetDevicePathSize(P(Broken)), 0u);
  EXPECT_EQ(U.DuplicateDevicePath(P(Broken)), nullptr);
}

TEST_F(UtilitiesTest, AppendsFollowTheirNullRules) {
  Bytes A = Cat({NodeOf(1), kEnd}), B = Cat({NodeOf(2), NodeOf(3), kEnd});
  // The end node of the first path is dropped: 9 + 14 - 4 = 19 bytes.
  EXPECT_EQ(Take(U.AppendDevicePath(P(A), P(B))), Cat({NodeOf(1), NodeOf(2), NodeOf(3), kEnd}));
  EXPECT_EQ(Take(U.AppendDevicePath(nullptr, P(B))), B);
  EXPECT_EQ(Take(U.AppendDevicePath(P(A), nullptr)), A);
  // Two nulls give a path of just the end node, not null.
  EXPECT_EQ(Take(U.AppendDevicePath(nullptr, nullptr)), kEnd);

  Bytes Node = NodeOf(9);
  EXPECT_EQ(Take(U.AppendDeviceNode(P(A), P(Node))), Cat({NodeOf(1), NodeOf(9), kEnd}));
  EXPECT_EQ(Take(U.AppendDeviceNode(nullptr, P(Node))), Cat({NodeOf(9), kEnd}));
  EXPECT_EQ(Take(U.AppendDeviceNode(P(A), nullptr)), A);
  EXPECT_EQ(Take(U.AppendDeviceNode(nullptr, nullptr)), kEnd);

  // Here the first path's end node becomes an instance end, so no bytes are dropped: 9 + 14 = 23.
  EXPECT_EQ(Take(U.AppendDevicePathInstance(P(A), P(B))),
            Cat({NodeOf(1), kInstanceEnd, NodeOf(2), NodeOf(3), kEnd}));
  EXPECT_EQ(Take(U.AppendDevicePathInstance(nullptr, P(B))), B);
  // Unlike the other two appends, a missing instance is an error and gives null.
  EXPECT_EQ(U.AppendDevicePathInstance(P(A), nullptr), nullptr);
}

TEST_F(UtilitiesTest, CreateDeviceNodeGivesAZeroedNodeOfThatLength) {
  EFI_DEVICE_PATH_PROTOCOL *Node = U.CreateDeviceNode(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 6);
  ASSERT_NE(Node, nullptr);
  EXPECT_EQ(Bytes((UINT8 *)Node, (UINT8 *)Node + 6),
            (Bytes{MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 6, 0, 0, 0}));
  EXPECT_EQ(Host.SystemTable()->BootServices->FreePool(Node), EFI_SUCCESS);
  // A length of 3 cannot hold the four-byte header, so no node is made.
  EXPECT_EQ(U.CreateDeviceNode(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 3), nullptr);
}

TEST_F(UtilitiesTest, InstancesComeOneByOneWithTheirSizes) {
  Bytes Path = Cat({NodeOf(1), kInstanceEnd, NodeOf(2), NodeOf(3), kEnd});
  auto *Cursor = (EFI_DEVICE_PATH_PROTOCOL *)Path.data();
  // Starts at a value no call should give, so a size that was not written would be noticed.
  UINTN Size = 99;
  // The copy is a path of its own: the instance end in the source comes back as an entire end.
  EXPECT_EQ(Take(U.GetNextDevicePathInstance(&Cursor, &Size)), Cat({NodeOf(1), kEnd}));
  EXPECT_EQ(Size, 9u);
  // The cursor now points past the instance end, 5 + 4 bytes in, at the second instance.
  EXPECT_EQ((UINT8 *)Cursor, Path.data() + 9);
  EXPECT_EQ(Take(U.GetNextDevicePathInstance(&Cursor, &Size)), Cat({NodeOf(2), NodeOf(3), kEnd}));
  EXPECT_EQ(Size, 14u);
  // A null cursor marks the last instance as taken; the next call then gives null and a size of 0.
  EXPECT_EQ(Cursor, nullptr);
  EXPECT_EQ(U.GetNextDevicePathInstance(&Cursor, &Size), nullptr);
  EXPECT_EQ(Size, 0u);
}

}  // namespace
