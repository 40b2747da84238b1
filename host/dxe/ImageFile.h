// What kest reads of an image's shared object before loading it, so that nothing of a file that
// is no image runs (not even its constructors): the exported entry and the marker that the
// image build puts in every image, naming what kind of image it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kest::dxe {

enum class ImageKind { Application, Driver, Peim, PeiCore };

// The marker's data symbol and the text it starts with; the kind's name follows.
inline constexpr char kImageMarkerSymbol[] = "KestImageMarker";
inline constexpr char kImageMarkerPrefix[] = "kest-image:";

// "application", "driver", "peim", "pei-core": the names the marker and messages use.
const char *ImageKindName(ImageKind Kind);

bool IsSharedObject(const std::vector<uint8_t> &Bytes);
// The same for the Size bytes of the open file Fd.
bool IsSharedObjectAt(int Fd, uint64_t Size);

struct ImageFile {
  std::string Entry;  // the one exported function
  ImageKind Kind = ImageKind::Application;
  // The addresses its loadable segments span, relative to where it is loaded (Low == High when
  // it has none).
  uint64_t LoadLow = 0;
  uint64_t LoadHigh = 0;
};

// Reads the entry and the marker from the dynamic symbols; FALSE with the reason for a file
// that is not an x86-64 shared object, has no marker or not exactly one exported function.
bool ReadImageFile(const std::vector<uint8_t> &Bytes, ImageFile *Image, std::string *Error);

// The same from a file, reading only its headers, symbols and marker; a FIFO or directory is
// refused without blocking. Error starts with the path.
bool ReadImageFileHeaders(const std::filesystem::path &Path, ImageFile *Image, std::string *Error);

// The same from the Size bytes of the open file Fd (Error without the path).
bool ReadImageFileAt(int Fd, uint64_t Size, ImageFile *Image, std::string *Error);

}  // namespace kest::dxe
