// smbiosview -a over any structure table: the bytes are a 3.0 table in a heap block of exactly
// their size (so any read past them is caught), behind an entry point whose version is the
// first byte's two nibbles, which opens every version gate of the listing.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/shell/UefiShellDebug1CommandsLib/SmbiosFixture.h"

namespace {

class ViewFixture : public kest::shell::test::SmbiosTest {
 public:
  void TestBody() override {}
  void View(const uint8_t *Data, size_t Size) {
    if (Size == 0) {
      return;
    }
    std::vector<uint8_t> Table(Data + 1, Data + Size);
    InstallExact3(Table, static_cast<uint8_t>(Data[0] >> 4), static_cast<uint8_t>(Data[0] & 0xF));
    (void)Output(u"smbiosview -a");
    (void)Output(u"smbiosview -s");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static ViewFixture *Fixture = new ViewFixture;
  Fixture->View(Data, Size);
  return 0;
}
