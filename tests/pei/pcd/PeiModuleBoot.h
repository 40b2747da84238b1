// ConfigDatabaseModule started over a database image, as the foundation starts it: the image
// in the raw section of the module's file (behind an empty raw section, as the volume builder
// aligns sections), the file in a volume the foundation knows.
#pragma once

#include <cstring>
#include <memory>

#include "pei/core/FwVol.h"
#include "pei/pcd/ConfigDatabaseModule.h"
#include "tests/pei/FvImage.h"
#include "tests/pei/PeiTestMachine.h"

namespace kest::test {

// The volume stays in Flash for as long as the module may look at its file.
[[nodiscard]] inline EFI_STATUS BootConfigDatabaseModule(
    PeiTestMachine &Machine, const Bytes &Image, std::unique_ptr<uint8_t, AlignedFree> &Flash) {
  VolumeSpec Spec;
  Spec.Files = {
      {gConfigDatabaseModuleFileGuid, EFI_FV_FILETYPE_PEIM,
       Sections({Section(EFI_SECTION_RAW, Bytes(4, 0)), Section(EFI_SECTION_RAW, Image)})}};
  Bytes Fv = Volume(Spec);
  Flash = AllocateRegion(Fv.size() + 4096);
  std::memcpy(Flash.get(), Fv.data(), Fv.size());
  auto *Header = (EFI_FIRMWARE_VOLUME_HEADER *)Flash.get();
  AppendVolumeRecord(&Machine.Private(), Header, &mPeiFfs2FwVol.Fv, Header, 0);
  EFI_PEI_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(PeiFfsFindFileByName(&gConfigDatabaseModuleFileGuid, Header, &File))) {
    return EFI_NOT_FOUND;
  }
  return ConfigDatabaseModuleEntry(File, Machine.PeiServices());
}

}  // namespace kest::test
