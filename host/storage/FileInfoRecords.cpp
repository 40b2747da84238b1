// The file protocol's information records.
#include "host/storage/FileInfoRecords.h"

#include <cstring>

namespace kest::storage {

namespace {

// Record starts zeroed and one character longer than Name, so the closing NUL is there without
// being written: a three-character name takes FixedSize + 8 bytes.
template <class Fixed>
std::vector<UINT8> WithName(Fixed Info, size_t FixedSize, std::u16string_view Name) {
  std::vector<UINT8> Record(FixedSize + (Name.size() + 1) * sizeof(CHAR16), 0);
  // Size must be set before the copy below, which takes Info's bytes as they stand.
  Info.Size = Record.size();
  std::memcpy(Record.data(), &Info, FixedSize);
  std::memcpy(Record.data() + FixedSize, Name.data(), Name.size() * sizeof(CHAR16));
  return Record;
}

}  // namespace

std::vector<UINT8> FileInfoRecord(EFI_FILE_INFO Fixed, std::u16string_view Name) {
  // SIZE_OF_EFI_FILE_INFO ends where the FileName field begins; sizeof would count that field and
  // its padding too and shift the name.
  return WithName(Fixed, SIZE_OF_EFI_FILE_INFO, Name);
}

std::vector<UINT8> FileSystemInfoRecord(EFI_FILE_SYSTEM_INFO Fixed, std::u16string_view Label) {
  return WithName(Fixed, SIZE_OF_EFI_FILE_SYSTEM_INFO, Label);
}

std::vector<UINT8> VolumeLabelRecord(std::u16string_view Label) {
  std::vector<UINT8> Record((Label.size() + 1) * sizeof(CHAR16), 0);
  std::memcpy(Record.data(), Label.data(), Label.size() * sizeof(CHAR16));
  return Record;
}

EFI_STATUS GiveRecord(const std::vector<UINT8> &Record, UINTN *BufferSize, VOID *Buffer) {
  // Tested before Buffer, so a caller can pass a size of 0 and a null Buffer to learn the size.
  if (*BufferSize < Record.size()) {
    *BufferSize = Record.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Buffer, Record.data(), Record.size());
  *BufferSize = Record.size();
  return EFI_SUCCESS;
}

std::optional<std::u16string> BoundedText(const VOID *Buffer, UINTN Bytes) {
  std::u16string Text;
  // Only whole characters are read: with Bytes 5, offsets 0 and 2 are, and the odd last byte is
  // not.
  for (UINTN Offset = 0; Offset + sizeof(CHAR16) <= Bytes; Offset += sizeof(CHAR16)) {
    CHAR16 Character;
    std::memcpy(&Character, static_cast<const UINT8 *>(Buffer) + Offset, sizeof(Character));
    if (Character == 0) {
      return Text;
    }
    Text += Character;
  }
  return std::nullopt;
}

}  // namespace kest::storage
