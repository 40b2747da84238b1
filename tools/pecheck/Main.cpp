// kest-pecheck DIR: checks every image listed in DIR/images.manifest ("NAME.efi SUBSYSTEM" lines).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "tools/pecheck/PeCheck.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kest-pecheck IMAGE_DIR\n");
    return 2;
  }
  std::filesystem::path Directory = argv[1];
  std::ifstream Manifest(Directory / "images.manifest");
  if (!Manifest) {
    std::fprintf(stderr, "kest-pecheck: no %s (build the uefi preset first)\n",
                 (Directory / "images.manifest").c_str());
    return 1;
  }
  int Failures = 0;
  int Checked = 0;
  std::set<std::string> Listed;
  std::string Line;
  while (std::getline(Manifest, Line)) {
    std::istringstream Fields(Line);
    std::string Name, SubsystemName;
    // Lines with fewer than two words, blank ones included, are passed over and their names do not
    // count as declared.
    if (!(Fields >> Name >> SubsystemName)) {
      continue;
    }
    // The name is recorded before the checks, so an image that fails them is not reported again
    // below as undeclared.
    Listed.insert(Name);
    auto Subsystem = kest::tools::SubsystemFromName(SubsystemName);
    std::ifstream File(Directory / Name, std::ios::binary);
    if (!Subsystem || !File) {
      std::printf("FAIL %s: %s\n", Name.c_str(), !Subsystem ? "unknown subsystem" : "missing");
      Failures++;
      continue;
    }
    std::vector<uint8_t> Image((std::istreambuf_iterator<char>(File)), {});
    auto Problems = kest::tools::CheckUefiImage(Image, *Subsystem);
    for (const auto &Problem : Problems) {
      std::printf("FAIL %s: %s\n", Name.c_str(), Problem.c_str());
    }
    if (Problems.empty()) {
      std::printf("ok   %s\n", Name.c_str());
    }
    // Adds one per bad image, however many problems it has.
    Failures += !Problems.empty();
    Checked++;
  }
  // The reverse comparison: an .efi file the manifest does not name would otherwise go unchecked
  // without notice.
  for (const auto &Entry : std::filesystem::directory_iterator(Directory)) {
    if (Entry.path().extension() == ".efi" && !Listed.contains(Entry.path().filename())) {
      std::printf("FAIL %s: built but not declared\n", Entry.path().filename().c_str());
      Failures++;
    }
  }
  // Without this, an empty manifest and directory would count as success. Images that are missing
  // or have an unknown subsystem do not add to Checked.
  if (Checked == 0) {
    std::printf("FAIL: no image to check\n");
    return 1;
  }
  return Failures == 0 ? 0 : 1;
}
