// pci -i on any configuration space of a function at 00:02.0: the input is its bytes from 0x40
// on (the capability list, then the extended space at 0x100; the rest zero), behind a header
// that points its capability list at 0x40, so that the capability walks and the
// extended-capability decoders are reached at once. Nothing may read outside the space, and
// every walk must end.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "host/devices/PlatformPci.h"
#include "tests/shell/UefiShellDebug1CommandsLib/Debug1Fixture.h"

namespace {

constexpr size_t kSpace = 4096;
constexpr size_t kListStart = 0x40;

class ExplainFixture : public kest::shell::test::Debug1Test {
 public:
  void TestBody() override {}
  void Explain(const uint8_t *Data, size_t Size) {
    std::vector<uint8_t> Config(kSpace, 0);
    std::memcpy(Config.data() + kListStart, Data, std::min(Size, kSpace - kListStart));
    Config[0] = 0x86, Config[1] = 0x80;  // present
    Config[6] = 0x10;                    // with a capability list
    Config[0x34] = kListStart;
    kest::devices::PlatformPci Pci(Harness.Host());
    Pci.AddBridge({}).AddFunction(0, 2, 0,
                                  std::make_unique<kest::devices::PciBytesFunction>(Config, false));
    std::string Error;
    if (Pci.Install(&Error)) {
      (void)Output(u"pci 0 2 0 -i");
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static ExplainFixture *Fixture = new ExplainFixture;
  Fixture->Explain(Data, Size);
  return 0;
}
