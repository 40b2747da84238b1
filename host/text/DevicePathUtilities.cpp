// The platform's device path utilities protocol.
#include "host/text/DevicePathUtilities.h"

#include <cstring>

#include "host/dxe/Platform.h"

namespace kest::text {
namespace {

// Builds, joins, splits and measures binary device paths for the utilities protocol. Input paths
// go through DevicePathBytes, which walks them and returns a private copy, or an empty vector for
// a null or malformed path. The operations edit such vectors and pass the result to ToPool, which
// copies it into memory of the current platform that the caller then owns. Since empty stands for
// both null and malformed, functions that accept null also look at the original pointer to tell
// the two apart.
uint16_t NodeLength(const uint8_t *Node) { return uint16_t(Node[2] | (Node[3] << 8)); }
bool IsEndType(const uint8_t *Node) { return Node[0] == END_DEVICE_PATH_TYPE; }
// An end-type node with any other subtype closes one instance, and more of the path follows it.
bool IsEndEntire(const uint8_t *Node) {
  return IsEndType(Node) && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

constexpr uint8_t kEndEntire[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,
                                  END_DEVICE_PATH_LENGTH, 0};

// An empty vector becomes a null pointer through PoolCopy, so a failed DevicePathBytes can be
// passed on without a test.
EFI_DEVICE_PATH_PROTOCOL *ToPool(const std::vector<uint8_t> &Bytes) {
  return (EFI_DEVICE_PATH_PROTOCOL *)PoolCopy(Bytes.data(), Bytes.size());
}

// The path without its final end node.
std::vector<uint8_t> WithoutEnd(const std::vector<uint8_t> &Path) {
  // Path must be a nonempty result of DevicePathBytes; an empty vector would put the end iterator
  // before the beginning.
  return std::vector<uint8_t>(Path.begin(), Path.end() - END_DEVICE_PATH_LENGTH);
}

UINTN EFIAPI GetDevicePathSize(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  // The size includes the final end node, so a bare end node measures 4, and 0 means null or
  // malformed.
  return DevicePathBytes(DevicePath).size();
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI DuplicateDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  return ToPool(DevicePathBytes(DevicePath));
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *Src1,
                                                  CONST EFI_DEVICE_PATH_PROTOCOL *Src2) {
  std::vector<uint8_t> First = DevicePathBytes(Src1);
  std::vector<uint8_t> Second = DevicePathBytes(Src2);
  // A null source counts as an empty path, but a source that was given and came back empty is
  // malformed and fails the whole call.
  if ((Src1 != nullptr && First.empty()) || (Src2 != nullptr && Second.empty())) {
    return nullptr;
  }
  if (First.empty() && Second.empty()) {
    return ToPool(std::vector<uint8_t>(std::begin(kEndEntire), std::end(kEndEntire)));
  }
  if (First.empty()) {
    return ToPool(Second);
  }
  if (Second.empty()) {
    return ToPool(First);
  }
  // Dropping the first path's end node leaves the second's as the sole terminator: 16 and 12 bytes
  // join into 12 + 12 = 24.
  std::vector<uint8_t> Result = WithoutEnd(First);
  Result.insert(Result.end(), Second.begin(), Second.end());
  return ToPool(Result);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDeviceNode(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                  CONST EFI_DEVICE_PATH_PROTOCOL *DeviceNode) {
  std::vector<uint8_t> Path = DevicePathBytes(DevicePath);
  if (DevicePath != nullptr && Path.empty()) {
    return nullptr;
  }
  if (DeviceNode == nullptr) {
    return Path.empty() ? ToPool(std::vector<uint8_t>(std::begin(kEndEntire), std::end(kEndEntire)))
                        : ToPool(Path);
  }
  // The node is a single one with no end node behind it, so its own length is the sole bound on
  // what gets copied.
  uint16_t Length = NodeLength((const uint8_t *)DeviceNode);
  if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return nullptr;
  }
  std::vector<uint8_t> Result = Path.empty() ? std::vector<uint8_t>() : WithoutEnd(Path);
  const auto *Node = (const uint8_t *)DeviceNode;
  Result.insert(Result.end(), Node, Node + Length);
  Result.insert(Result.end(), std::begin(kEndEntire), std::end(kEndEntire));
  return ToPool(Result);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI
AppendDevicePathInstance(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                         CONST EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance) {
  std::vector<uint8_t> Path = DevicePathBytes(DevicePath);
  std::vector<uint8_t> Instance = DevicePathBytes(DevicePathInstance);
  // Unlike the path, the instance is required, so null is refused here along with malformed input.
  if (Instance.empty() || (DevicePath != nullptr && Path.empty())) {
    return nullptr;
  }
  if (Path.empty()) {
    return ToPool(Instance);
  }
  // Turns the final end node into an instance separator by changing its subtype byte. In a 16-byte
  // path the end node starts at 12, so that byte is at 13.
  Path[Path.size() - END_DEVICE_PATH_LENGTH + 1] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
  Path.insert(Path.end(), Instance.begin(), Instance.end());
  return ToPool(Path);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetNextDevicePathInstance(
    EFI_DEVICE_PATH_PROTOCOL **DevicePathInstance, UINTN *DevicePathInstanceSize) {
  // Cleared before any check, so a caller who passed a size pointer reads 0 after each failing
  // return that follows.
  if (DevicePathInstanceSize != nullptr) {
    *DevicePathInstanceSize = 0;
  }
  if (DevicePathInstance == nullptr || *DevicePathInstance == nullptr ||
      DevicePathInstanceSize == nullptr) {
    return nullptr;
  }
  // Measuring the whole path first refuses a malformed one before any of it is copied.
  std::vector<uint8_t> Whole = DevicePathBytes(*DevicePathInstance);
  if (Whole.empty()) {
    *DevicePathInstance = nullptr;
    return nullptr;
  }
  size_t End = 0;
  // Needs no bounds test, because a nonempty Whole has an end node and its node lengths are at
  // least four.
  while (!IsEndType(&Whole[End])) {
    End += NodeLength(&Whole[End]);
  }
  std::vector<uint8_t> Copy(Whole.begin(), Whole.begin() + End + END_DEVICE_PATH_LENGTH);
  // Must be read from Whole, since the next line makes the copy's end node final in either case.
  // If it was not the last, the cursor moves on inside the caller's own path, not in the copy: a
  // 12-byte node and a 4-byte separator advance it by 16.
  bool Last = IsEndEntire(&Whole[End]);
  Copy[End + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  *DevicePathInstance = Last ? nullptr
                             : (EFI_DEVICE_PATH_PROTOCOL *)((uint8_t *)*DevicePathInstance + End +
                                                            NodeLength(&Whole[End]));
  *DevicePathInstanceSize = Copy.size();
  return ToPool(Copy);
}

BOOLEAN EFIAPI IsDevicePathMultiInstance(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  // Null and malformed paths give an empty vector, skip the loop and report FALSE.
  std::vector<uint8_t> Path = DevicePathBytes(DevicePath);
  for (size_t At = 0; At < Path.size(); At += NodeLength(&Path[At])) {
    if (IsEndType(&Path[At]) && !IsEndEntire(&Path[At])) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI CreateDeviceNode(UINT8 NodeType, UINT8 NodeSubType,
                                                  UINT16 NodeLength) {
  if (NodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return nullptr;
  }
  // NodeLength counts the header, and the data after it starts as zeros for the caller to fill in.
  std::vector<uint8_t> Node(NodeLength, 0);
  Node[0] = NodeType;
  Node[1] = NodeSubType;
  Node[2] = uint8_t(NodeLength);
  Node[3] = uint8_t(NodeLength >> 8);
  return ToPool(Node);
}

constexpr EFI_DEVICE_PATH_UTILITIES_PROTOCOL kUtilities = {
    GetDevicePathSize,         DuplicateDevicePath,      AppendDevicePath,
    AppendDeviceNode,          AppendDevicePathInstance, GetNextDevicePathInstance,
    IsDevicePathMultiInstance, CreateDeviceNode};

}  // namespace

// The path must contain an entire-end node, as the walk has no other bound than that or a length
// below the header size. A successful result is at least four bytes long, so empty is free to mean
// failure.
std::vector<uint8_t> DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr) {
    return {};
  }
  const auto *Start = (const uint8_t *)DevicePath;
  size_t At = 0;
  for (;;) {
    uint16_t Length = NodeLength(Start + At);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return {};
    }
    if (IsEndEntire(Start + At)) {
      // The final end node is written afresh as four bytes, whatever length the source gave it.
      // Callers depend on that when they subtract END_DEVICE_PATH_LENGTH from the size.
      std::vector<uint8_t> Path(Start, Start + At);
      Path.insert(Path.end(), std::begin(kEndEntire), std::end(kEndEntire));
      return Path;
    }
    At += Length;
  }
}

// Joins the nodes as given, without checking their lengths, and adds the end node itself, so Nodes
// must not include one. An empty list gives a bare end node.
std::vector<uint8_t> JoinNodes(const std::vector<std::vector<uint8_t>> &Nodes) {
  std::vector<uint8_t> Path;
  for (const auto &Node : Nodes) {
    Path.insert(Path.end(), Node.begin(), Node.end());
  }
  Path.insert(Path.end(), std::begin(kEndEntire), std::end(kEndEntire));
  return Path;
}

const EFI_DEVICE_PATH_UTILITIES_PROTOCOL &DevicePathUtilitiesProtocol() { return kUtilities; }

VOID *PoolCopy(const void *Bytes, size_t Size) {
  // No allocation is made for zero bytes, so null means either nothing to copy or no memory.
  if (Size == 0) {
    return nullptr;
  }
  void *Buffer = dxe::Platform::Current().Memory.AllocateBootData(Size);
  if (Buffer != nullptr) {
    std::memcpy(Buffer, Bytes, Size);
  }
  return Buffer;
}

}  // namespace kest::text
