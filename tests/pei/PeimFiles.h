// PEIM files for tests that dispatch: the clang/lld-built fixture PEIM as a TE image, behind
// the sections a test puts in front of it. KEST_PEIM_FIXTURE_DIR names the fixtures' folder.
#pragma once

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "tests/pei/FvImage.h"
#include "tools/fvbuild/ImageForms.h"

namespace kest::test {

inline const Bytes &FixtureTeImage() {
  static const Bytes Image = [] {
    std::ifstream In(std::string(KEST_PEIM_FIXTURE_DIR) + "/PeimFixture-default.efi",
                     std::ios::binary);
    Bytes Pe{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
    return kest::fvbuild::ConvertToTe(Pe);
  }();
  return Image;
}

// A dependency section of opcodes; each PUSH (0x02) takes the next GUID.
inline Bytes DepexSection(std::initializer_list<uint8_t> Opcodes,
                          std::initializer_list<EFI_GUID> Guids = {}) {
  Bytes Out;
  auto Guid = Guids.begin();
  for (uint8_t Opcode : Opcodes) {
    Out.push_back(Opcode);
    if (Opcode == 0x02) {
      Append(Out, &*Guid++, 16);
    }
  }
  return Section(EFI_SECTION_PEI_DEPEX, Out);
}

// An empty raw section, where needed, puts the TE header on an 8-byte boundary (file header 24
// bytes, section header 4), where the image readers of support/uefi expect it.
inline FileSpec PeimFile(const EFI_GUID &Name, Bytes Front = {}) {
  PadTo(Front, 4);
  if (Front.size() % 8 == 0) {
    Front = Sections({Front, Section(EFI_SECTION_RAW, {})});
  }
  return {Name, EFI_FV_FILETYPE_PEIM, Sections({Front, Section(EFI_SECTION_TE, FixtureTeImage())})};
}

}  // namespace kest::test
