// Package list parsing and writing.
#include "host/hii/PackageList.h"

#include <cstring>

namespace kest::hii {

namespace {

// Turns the flat bytes of a package list into one Package per package, and back. Parsing takes the
// packages in order, each length checked against the list's end before its bytes are copied, until
// the end package closes the list. Writing joins the Encoded() bytes, adds a new end package and
// fills in the list header last.
constexpr size_t kIfrHeaderSize = 2;
constexpr UINT8 kIfrLengthMask = 0x7F;

// The opcodes of a form package must follow each other up to its end exactly.
bool FormOpcodesFit(const UINT8 *Bytes, size_t Size) {
  size_t Offset = sizeof(EFI_HII_PACKAGE_HEADER);
  while (Offset < Size) {
    if (Size - Offset < kIfrHeaderSize) return false;
    // The high bit is the scope flag, not length: a byte of 0x86 means a 6-byte opcode.
    size_t Length = Bytes[Offset + 1] & kIfrLengthMask;
    // A length of 0 would keep the loop on the same opcode for ever.
    if (Length < kIfrHeaderSize || Length > Size - Offset) return false;
    Offset += Length;
  }
  return true;
}

}  // namespace

bool SameGuid(const EFI_GUID &First, const EFI_GUID &Second) {
  return std::memcmp(&First, &Second, sizeof(EFI_GUID)) == 0;
}

std::optional<PackageList> ParsePackageList(const UINT8 *Bytes, size_t Size) {
  if (Bytes == nullptr || Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return std::nullopt;
  EFI_HII_PACKAGE_LIST_HEADER Header;
  std::memcpy(&Header, Bytes, sizeof(Header));
  // The list may be shorter than the buffer; bytes after PackageLength are ignored.
  if (Header.PackageLength < sizeof(Header) || Header.PackageLength > Size) return std::nullopt;
  size_t End = Header.PackageLength;
  PackageList List{Header.PackageListGuid, {}};
  size_t Offset = sizeof(Header);
  for (;;) {
    // Offset never passes End, so the subtraction cannot wrap. A list without an end package runs
    // out of bytes here.
    if (End - Offset < sizeof(EFI_HII_PACKAGE_HEADER)) return std::nullopt;
    EFI_HII_PACKAGE_HEADER PackageHeader;
    std::memcpy(&PackageHeader, Bytes + Offset, sizeof(PackageHeader));
    size_t Length = PackageHeader.Length;
    auto Type = static_cast<UINT8>(PackageHeader.Type);
    if (Length < sizeof(PackageHeader) || Length > End - Offset ||
        Type == EFI_HII_PACKAGE_TYPE_ALL) {
      return std::nullopt;
    }
    const UINT8 *Start = Bytes + Offset;
    Offset += Length;
    if (Type == EFI_HII_PACKAGE_END) {
      // The end package is exactly a header, and the last thing in the list.
      if (Length != sizeof(PackageHeader) || Offset != End) return std::nullopt;
      return List;
    }
    Package Next{Type, std::vector<UINT8>(Start, Start + Length), {}, std::nullopt};
    if (Type == EFI_HII_PACKAGE_STRINGS) {
      Next.Strings = ParseStringPackage(Start, Length);
      if (!Next.Strings) return std::nullopt;
    } else if (Type == EFI_HII_PACKAGE_FORMS) {
      if (!FormOpcodesFit(Start, Length)) return std::nullopt;
    } else if (Type == EFI_HII_PACKAGE_TYPE_GUID) {
      if (Length < sizeof(EFI_HII_GUID_PACKAGE_HDR)) return std::nullopt;
      std::memcpy(&Next.Guid, Start + offsetof(EFI_HII_GUID_PACKAGE_HDR, Guid), sizeof(EFI_GUID));
    }
    List.Packages.push_back(std::move(Next));
  }
}

const std::vector<UINT8> &Package::Encoded() const {
  // Whoever changes Strings must set Stale, or the old bytes are returned.
  if (Stale && Strings) {
    Bytes = EncodeStringPackage(*Strings);
    Stale = false;
  }
  return Bytes;
}

std::vector<UINT8> EncodePackageList(const PackageList &List) {
  // Room for the header, whose length is known only once everything else is in. An empty list
  // comes to 20 + 4 = 24 bytes.
  std::vector<UINT8> Out(sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  for (const Package &Each : List.Packages) {
    const std::vector<UINT8> &Bytes = Each.Encoded();
    Out.insert(Out.end(), Bytes.begin(), Bytes.end());
  }
  EFI_HII_PACKAGE_HEADER End;
  End.Length = sizeof(End);
  End.Type = EFI_HII_PACKAGE_END;
  const auto *EndBytes = reinterpret_cast<const UINT8 *>(&End);
  Out.insert(Out.end(), EndBytes, EndBytes + sizeof(End));
  EFI_HII_PACKAGE_LIST_HEADER Header{List.Guid, static_cast<UINT32>(Out.size())};
  std::memcpy(Out.data(), &Header, sizeof(Header));
  return Out;
}

}  // namespace kest::hii
