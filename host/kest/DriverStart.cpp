// Driver images started before the image of a run.
#include "host/kest/DriverStart.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/dxe/ImageFile.h"
#include "host/io/HostFile.h"
#include "host/kest/Command.h"

namespace kest::program {

namespace {
// One line naming the driver file and why it was refused.
Failure DriverFailure(const std::string &File, const std::string &Why) {
  std::string Text = "--driver ";
  Text += File;
  Text += ": ";
  Text += Why;
  return Failure(Text);
}
}  // namespace

// Each file goes through marker check, load and start before the next one is opened. A Failure at
// the third file therefore comes after the first two drivers have run, and nothing here unloads
// them.
std::vector<EFI_HANDLE> StartDrivers(dxe::Platform &Platform, const std::vector<std::string> &Files,
                                     bool Asked) {
  std::vector<EFI_HANDLE> Images;
  for (const std::string &File : Files) {
    EFI_HANDLE Image = nullptr;
    std::string Error;
    // Only a driver's marker makes it one: an application or PEI image is refused before it runs.
    dxe::ImageFile Marked;
    uint64_t Size = 0;
    int Fd = io::OpenHostFile(File, &Size, &Error);
    if (Fd < 0) {
      throw DriverFailure(File, "cannot read " + Error);
    }
    bool Read = dxe::ReadImageFileAt(Fd, Size, &Marked, &Error);
    // Closed before the result is looked at, so the throw below does not leave the descriptor
    // open.
    close(Fd);
    if (!Read) {
      throw DriverFailure(File, Error);
    }
    if (Marked.Kind != dxe::ImageKind::Driver) {
      throw DriverFailure(File, std::string("an image of kind ") + dxe::ImageKindName(Marked.Kind) +
                                    ", not a driver");
    }
    if (EFI_ERROR(
            Platform.Images.LoadFile(File, dxe::ImageServices::Kind::Driver, &Image, &Error))) {
      throw DriverFailure(File, Error);
    }
    EFI_STATUS Status = Platform.Images.StartImage(Image, nullptr, nullptr);
    if (EFI_ERROR(Status)) {
      // Room for the 16 hexadecimal digits of a 64-bit status and the terminating zero.
      char Text[20];
      std::snprintf(Text, sizeof(Text), "%llX", (unsigned long long)Status);
      // A driver the user named must work, so its failed entry ends the run; one from the build's
      // list is reported and skipped.
      if (Asked) {
        throw DriverFailure(File, std::string("its entry failed with status 0x") + Text);
      }
      std::fprintf(stderr, "kest: %s: its entry failed with status 0x%s; going on without it\n",
                   std::filesystem::path(File).filename().c_str(), Text);
      // The slot is kept with a null handle, so that Images[N] still belongs to Files[N] for a
      // caller that looks up a driver by its position.
      Image = nullptr;
    }
    Images.push_back(Image);
  }
  return Images;
}

std::vector<std::string> BuildDriverFiles(const std::string &ImagesFolder) {
  std::filesystem::path Folder = ImagesFolder;
  // A missing list needs no check of its own: the stream is then in a failed state, the first
  // getline ends the loop and the result is empty.
  std::ifstream List(Folder / "images.kinds");
  std::vector<std::string> Files;
  std::string Line;
  while (std::getline(List, Line)) {
    std::istringstream Fields(Line);
    std::string Name, Kind;
    // A line counts when its first two fields are a name and the word driver; further fields are
    // ignored, and a blank or one-word line is skipped. The configuration database driver is left
    // out because StartConfigDatabase starts it, and listing it here would start it twice.
    if (Fields >> Name >> Kind && Kind == "driver" && Name != "ConfigDatabaseDriver.so") {
      Files.push_back((Folder / Name).string());
    }
  }
  return Files;
}

}  // namespace kest::program
