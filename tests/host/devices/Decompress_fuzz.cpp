// The decompress protocol on any bytes, as efidecompress calls it: GetInfo on the whole file,
// then Decompress into buffers of the sizes it gave. The first run also feeds the compressor's
// own output, so mutations start from well-formed streams.
#include <cstdint>
#include <vector>

#include "host/devices/Decompress.h"
#include "shell/UefiShellDebug1CommandsLib/Compress.h"
#include "tests/shell/ShellHarness.h"

namespace {

// What this target allocates for one input's output; a header asking for more is skipped.
constexpr uint32_t kLargestOutput = 1u << 20;

kest::shell::test::ShellHarness &Harness() {
  static kest::shell::test::ShellHarness *Made = new kest::shell::test::ShellHarness(0);
  return *Made;
}

void Run(EFI_DECOMPRESS_PROTOCOL *Protocol, const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> Source(Data, Data + Size);
  UINT32 DestinationSize = 0;
  UINT32 ScratchSize = 0;
  if (EFI_ERROR(Protocol->GetInfo(Protocol, Source.data(), (UINT32)Source.size(), &DestinationSize,
                                  &ScratchSize)) ||
      DestinationSize > kLargestOutput) {
    return;
  }
  std::vector<uint8_t> Destination(DestinationSize);
  std::vector<uint8_t> Scratch(ScratchSize);
  (void)Protocol->Decompress(Protocol, Source.data(), (UINT32)Source.size(), Destination.data(),
                             DestinationSize, Scratch.data(), ScratchSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static kest::devices::Decompress Decoder(Harness().Host());
  static bool Seeded = false;
  if (!Seeded) {
    Seeded = true;
    std::vector<uint8_t> Text;
    for (int Line = 0; Line < 400; Line++) {
      for (char Char : "a line of text, and again a line\n") Text.push_back((uint8_t)Char);
      Text.push_back((uint8_t)Line);
    }
    UINT32 Needed = 0;
    (void)CompressBuffer(Text.data(), (UINT32)Text.size(), nullptr, &Needed);
    std::vector<uint8_t> Packed(Needed);
    if (CompressBuffer(Text.data(), (UINT32)Text.size(), Packed.data(), &Needed) == EFI_SUCCESS) {
      Run(Decoder.Protocol(), Packed.data(), Packed.size());
    }
  }
  Run(Decoder.Protocol(), Data, Size);
  return 0;
}
