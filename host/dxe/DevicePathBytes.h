// Device paths of the host stand-ins as bytes: a path is its nodes and the end node.
#pragma once

#include <cstring>
#include <vector>

#include "Protocol/DevicePath.h"

namespace kest::dxe {

inline UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return static_cast<UINT16>(Node->Length[0] | (Node->Length[1] << 8));
}

template <class Node>
Node MakeNode(UINT8 Type, UINT8 SubType) {
  Node Result = {};
  Result.Header.Type = Type;
  Result.Header.SubType = SubType;
  Result.Header.Length[0] = static_cast<UINT8>(sizeof(Node) & 0xFF);
  Result.Header.Length[1] = static_cast<UINT8>(sizeof(Node) >> 8);
  return Result;
}

// The nodes of Path before its end node; a malformed length ends the walk.
inline std::vector<UINT8> PathNodes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  std::vector<UINT8> Bytes;
  const auto *Node = Path;
  while (Node->Type != END_DEVICE_PATH_TYPE &&
         NodeLength(Node) >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    const auto *Start = reinterpret_cast<const UINT8 *>(Node);
    Bytes.insert(Bytes.end(), Start, Start + NodeLength(Node));
    Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Start + NodeLength(Node));
  }
  return Bytes;
}

template <class Node>
void AppendNode(std::vector<UINT8> *Bytes, const Node &Value) {
  const auto *Start = reinterpret_cast<const UINT8 *>(&Value);
  Bytes->insert(Bytes->end(), Start, Start + sizeof(Value));
}

inline void AppendEnd(std::vector<UINT8> *Bytes) {
  Bytes->insert(Bytes->end(),
                {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0});
}

}  // namespace kest::dxe
