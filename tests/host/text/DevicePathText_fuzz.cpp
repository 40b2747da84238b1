// Device path bytes to text and text to device paths on arbitrary input, both directions and
// back, under the sanitizers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/text/DevicePathFromText.h"
#include "host/text/DevicePathToText.h"

namespace {

// A device path carries no size, so only input whose nodes end inside it is a path.
bool EndsInside(const std::vector<uint8_t> &Bytes) {
  for (size_t At = 0; At + 4 <= Bytes.size();) {
    size_t Length = size_t(Bytes[At + 2] | (Bytes[At + 3] << 8));
    if (Length < 4 || At + Length > Bytes.size()) {
      return false;
    }
    if (Bytes[At] == END_DEVICE_PATH_TYPE && Bytes[At + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return true;
    }
    At += Length;
  }
  return false;
}

void TextAndBack(const std::vector<uint8_t> &Path) {
  for (int Form = 0; Form < 4; Form++) {
    auto Text = kest::text::DevicePathText((const EFI_DEVICE_PATH_PROTOCOL *)Path.data(), Form & 1,
                                           Form & 2);
    if (Text) {
      (void)kest::text::TextToDevicePath(*Text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return 0;
  }
  std::vector<uint8_t> Rest(Data + 1, Data + Size);
  if (Data[0] & 1) {
    std::u16string Text;
    for (size_t At = 0; At + 1 < Rest.size(); At += 2) {
      Text += char16_t(Rest[At] | (Rest[At + 1] << 8));
    }
    if (auto Path = kest::text::TextToDevicePath(Text)) {
      TextAndBack(*Path);
    }
  } else if (EndsInside(Rest)) {
    TextAndBack(Rest);
  }
  return 0;
}
