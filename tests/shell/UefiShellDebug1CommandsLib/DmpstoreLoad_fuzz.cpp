// dmpstore -l on any file: the command reads it from the volume as a user's file and checks
// every record before it sets one. The store's SetVariable is a stand-in that only counts, so
// inputs cannot fill it; a file reported as damaged must have set nothing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/uefi/UefiGlobals.h"
#include "tests/shell/UefiShellDebug1CommandsLib/Debug1Fixture.h"

namespace {

int gSets = 0;

[[nodiscard]] EFI_STATUS EFIAPI CountSet(const CHAR16 *, const EFI_GUID *, UINT32, UINTN,
                                         const VOID *) {
  gSets++;
  return EFI_SUCCESS;
}

// The debug1 fixture used outside a test, once for the whole run.
class LoadFixture : public kest::shell::test::Debug1Test {
 public:
  LoadFixture() { gRT->SetVariable = CountSet; }
  void TestBody() override {}
  SHELL_STATUS Load(const uint8_t *Data, size_t Size) {
    kest::shell::test::WriteHostFile(Harness.HostPath("in.bin"),
                                     std::string(reinterpret_cast<const char *>(Data), Size));
    SHELL_STATUS Status = SHELL_SUCCESS;
    (void)Output(u"dmpstore -all -l in.bin", &Status);
    return Status;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static LoadFixture *Fixture = new LoadFixture;
  gSets = 0;
  if (Fixture->Load(Data, Size) == SHELL_VOLUME_CORRUPTED && gSets != 0) {
    std::abort();
  }
  return 0;
}
