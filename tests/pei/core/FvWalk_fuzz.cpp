// libFuzzer target: volume header checks, the file walk and the section walks of every file
// over arbitrary bytes, in a buffer of exactly their size.
#include "pei/core/FwVol.h"
#include "pei/core/Ppi.h"
#include "tests/pei/PeiTestMachine.h"

namespace kest::test {
void FillServiceTable(EFI_PEI_SERVICES &Table) {
  Table.LocatePpi = PeiLocatePpi;
  Table.GetHobList = PeiGetHobList;
  Table.CreateHob = PeiCreateHob;
  Table.AllocatePool = PeiAllocatePool;
}
}  // namespace kest::test

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kest::vm::ResetMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  kest::test::PeiTestMachine Machine;
  // Exactly the bytes given: a read past the volume's end is caught.
  std::unique_ptr<uint8_t[]> Image(new uint8_t[Size]);
  std::memcpy(Image.get(), Data, Size);
  EFI_PEI_FV_HANDLE Handle = nullptr;
  if (EFI_ERROR(mPeiFfs2FwVol.Fv.ProcessVolume(&mPeiFfs2FwVol.Fv, Image.get(), Size, &Handle))) {
    return 0;
  }
  auto *Header = (EFI_FIRMWARE_VOLUME_HEADER *)Handle;
  AppendVolumeRecord(&Machine.Private(), Header, &mPeiFfs2FwVol.Fv, Handle, 0);
  EFI_PEI_FILE_HANDLE File = nullptr;
  for (int Steps = 0; Steps < 4096 && !EFI_ERROR(FindNextFfsFile(Handle, nullptr, 0, &File));
       Steps++) {
    EFI_FV_FILE_INFO Info;
    VOID *Section = nullptr;
    (void)mPeiFfs2FwVol.Fv.GetFileInfo(&mPeiFfs2FwVol.Fv, File, &Info);
    for (EFI_SECTION_TYPE Type : {EFI_SECTION_PE32, EFI_SECTION_TE, EFI_SECTION_PEI_DEPEX,
                                  EFI_SECTION_FIRMWARE_VOLUME_IMAGE}) {
      (void)mPeiFfs2FwVol.Fv.FindSectionByType(&mPeiFfs2FwVol.Fv, Type, File, &Section);
    }
  }
  return 0;
}
