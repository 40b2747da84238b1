// The bounded walk over exported HII package lists.
#include "shell/UefiShellDriver1CommandsLib/DrvcfgPackages.h"

#include "support/base/memory/Memory.h"

namespace {

// Walks a buffer of package lists, laid end to end, and hands each device path found to a
// callback. The outer loop steps over lists and the inner one over packages, and PathFits checks a
// path before Visit sees it. Each length is checked before it moves an offset, so the subtractions
// cannot wrap.
constexpr UINTN kListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr UINTN kPackageHeaderSize = sizeof(EFI_HII_PACKAGE_HEADER);
constexpr UINTN kNodeHeaderSize = 4;
constexpr UINT8 kEndType = 0x7F;
constexpr UINT8 kEndEntireSubType = 0xFF;

// Reads byte by byte, lowest first, so a list may start at an unaligned offset. The bytes 1C 00 00
// 00 give 28.
UINT32 ReadUint32(const UINT8 *Bytes) {
  return (UINT32)Bytes[0] | (UINT32)Bytes[1] << 8 | (UINT32)Bytes[2] << 16 | (UINT32)Bytes[3] << 24;
}

// A device path whose every node lies inside Size bytes and that ends with an end-of-entire node.
BOOLEAN PathFits(const UINT8 *Path, UINTN Size) {
  UINTN At = 0;
  while (Size - At >= kNodeHeaderSize) {
    UINTN Length = (UINTN)Path[At + 2] | (UINTN)Path[At + 3] << 8;
    // A length below the node header would let the loop stall; zero would never advance At.
    if (Length < kNodeHeaderSize || Length > Size - At) {
      return FALSE;
    }
    if (Path[At] == kEndType && Path[At + 1] == kEndEntireSubType) {
      return TRUE;
    }
    At += Length;
  }
  return FALSE;
}

}  // namespace

[[nodiscard]] EFI_STATUS DrvcfgWalkPackageLists(const VOID *Buffer, UINTN Size,
                                                DRVCFG_PATH_VISIT Visit, VOID *Context) {
  const auto *Bytes = (const UINT8 *)Buffer;
  UINTN ListAt = 0;
  while (Size - ListAt >= kListHeaderSize) {
    UINTN ListLength = ReadUint32(Bytes + ListAt + sizeof(EFI_GUID));
    if (ListLength < kListHeaderSize || ListLength > Size - ListAt) {
      return EFI_VOLUME_CORRUPTED;
    }
    const UINT8 *List = Bytes + ListAt;
    UINTN PackageAt = kListHeaderSize;
    for (;;) {
      // A list ends with its end package, exactly a header, as the last thing in it.
      if (ListLength - PackageAt < kPackageHeaderSize) {
        return EFI_VOLUME_CORRUPTED;
      }
      UINT32 Header = ReadUint32(List + PackageAt);
      // The low 24 bits are the length and the high 8 the type: 0xDF000004 is an end package of 4
      // bytes.
      UINTN PackageLength = Header & 0xFFFFFF;
      UINT8 Type = (UINT8)(Header >> 24);
      if (PackageLength < kPackageHeaderSize || PackageLength > ListLength - PackageAt) {
        return EFI_VOLUME_CORRUPTED;
      }
      if (Type == EFI_HII_PACKAGE_END) {
        if (PackageLength != kPackageHeaderSize || PackageAt + PackageLength != ListLength) {
          return EFI_VOLUME_CORRUPTED;
        }
        break;
      }
      if (Type == EFI_HII_PACKAGE_DEVICE_PATH) {
        const UINT8 *Path = List + PackageAt + kPackageHeaderSize;
        if (!PathFits(Path, PackageLength - kPackageHeaderSize)) {
          return EFI_VOLUME_CORRUPTED;
        }
        // A stop returns success with the remaining bytes unchecked, so it does not prove the
        // buffer valid.
        if (!Visit((const EFI_HII_PACKAGE_LIST_HEADER *)List,
                   (const EFI_DEVICE_PATH_PROTOCOL *)Path, Context)) {
          return EFI_SUCCESS;
        }
      }
      PackageAt += PackageLength;
    }
    ListAt += ListLength;
  }
  // Bytes after the last list are a list cut short.
  return ListAt == Size ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
}

namespace {

BOOLEAN VisitNothing(const EFI_HII_PACKAGE_LIST_HEADER *, const EFI_DEVICE_PATH_PROTOCOL *,
                     VOID *) {
  // Never stops the walk, so DrvcfgPackageListsValid covers the whole buffer.
  return TRUE;
}

}  // namespace

BOOLEAN DrvcfgPackageListsValid(const VOID *Buffer, UINTN Size) {
  return !EFI_ERROR(DrvcfgWalkPackageLists(Buffer, Size, VisitNothing, nullptr));
}
