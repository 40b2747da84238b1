// The well-formedness test of a stored EFI_LOAD_OPTION and where its parts lie. The bytes come
// from a variable an operating system may have written: every offset is checked against the
// variable's size before it is read.
#include "setup/boot-manager-lib/LoadOption.h"

#include "support/base/memory/Unaligned.h"
#include "support/uefi/DevicePathNode.h"

namespace {

// The description's byte size with its NUL, or 0 when no NUL lies within Size bytes.
UINTN DescriptionSizeWithin(const UINT8 *Data, UINTN Size) {
  for (UINTN Offset = EFI_LOAD_OPTION_HEADER_SIZE; Offset + sizeof(CHAR16) <= Size;
       Offset += sizeof(CHAR16)) {
    if (UnalignedRead16(Data + Offset) == 0) {
      return Offset + sizeof(CHAR16) - EFI_LOAD_OPTION_HEADER_SIZE;
    }
  }
  return 0;
}

}  // namespace

[[nodiscard]] EFI_STATUS BmParseLoadOption(const VOID *Data, UINTN Size,
                                           BM_LOAD_OPTION_VIEW *View) {
  auto *Bytes = (const UINT8 *)Data;
  if (Bytes == nullptr || View == nullptr || Size <= EFI_LOAD_OPTION_HEADER_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  UINT16 FilePathListLength = UnalignedRead16(Bytes + sizeof(UINT32));
  UINTN DescriptionSize = DescriptionSizeWithin(Bytes, Size);
  if (DescriptionSize == 0 || FilePathListLength == 0 ||
      EFI_LOAD_OPTION_HEADER_SIZE + DescriptionSize + FilePathListLength > Size) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *FilePath = Bytes + EFI_LOAD_OPTION_HEADER_SIZE + DescriptionSize;
  // The path ends at its first end-of-entire-path node; end-of-instance nodes are walked past.
  UINTN Walked = DevicePathSizeWithin(FilePath, FilePathListLength);
  if (Walked == 0) {
    return EFI_INVALID_PARAMETER;
  }
  View->Attributes = UnalignedRead32(Bytes);
  View->FilePathListLength = FilePathListLength;
  View->Description = Bytes + EFI_LOAD_OPTION_HEADER_SIZE;
  View->DescriptionSize = DescriptionSize;
  View->FilePath = FilePath;
  View->FilePathSize = Walked;
  UINTN Head = EFI_LOAD_OPTION_HEADER_SIZE + DescriptionSize + FilePathListLength;
  View->OptionalDataSize = Size - Head;
  View->OptionalData = View->OptionalDataSize != 0 ? Bytes + Head : nullptr;
  return EFI_SUCCESS;
}

BOOLEAN BmLoadOptionHeadSize(const VOID *Data, UINTN Size, UINTN *DescriptionSize,
                             UINTN *HeadSize) {
  auto *Bytes = (const UINT8 *)Data;
  *DescriptionSize = 0;
  *HeadSize = 0;
  if (Bytes == nullptr || Size < EFI_LOAD_OPTION_HEADER_SIZE) {
    return FALSE;
  }
  UINTN Description = DescriptionSizeWithin(Bytes, Size);
  BOOLEAN Terminated = Description != 0;
  if (!Terminated) {
    // Up to the end of the variable: every whole character there is.
    Description = (Size - EFI_LOAD_OPTION_HEADER_SIZE) & ~(UINTN)1;
  }
  *DescriptionSize = Description;
  *HeadSize = EFI_LOAD_OPTION_HEADER_SIZE + Description + UnalignedRead16(Bytes + sizeof(UINT32));
  return Terminated && *HeadSize <= Size;
}
