// libFuzzer target: a database image as the raw section of ConfigDatabaseModule's file, through
// the module's entry, then every token read, sized and described, both enumerations walked and
// each listed SKU selected.
#include <cstring>

#include "pei/core/FwVol.h"
#include "pei/core/Ppi.h"
#include "pei/core/Services.h"
#include "pei/lib/HobLib.h"
#include "pei/pcd/ConfigDatabaseModule.h"
#include "pei/pcd/DatabaseImage.h"
#include "tests/pei/FvImage.h"
#include "tests/pei/PeiTestMachine.h"

namespace kest::test {
// Wraps each input in a firmware volume, starts the module on it and, if the image is accepted,
// uses the services as a caller would. Tokens are read first, then the enumerations are walked,
// and SKUs are selected last, so that the reads see the values before a SKU changes them. Counts
// and sizes come from the input, so the walks and the SKU loop have fixed upper limits. An image
// the module refuses is a normal outcome and ends the run early.
void FillServiceTable(EFI_PEI_SERVICES &Table) {
  Table.InstallPpi = PeiInstallPpi;
  Table.LocatePpi = PeiLocatePpi;
  Table.NotifyPpi = PeiNotifyPpi;
  Table.GetBootMode = PeiGetBootMode;
  Table.GetHobList = PeiGetHobList;
  Table.CreateHob = PeiCreateHob;
  Table.AllocatePool = PeiAllocatePool;
  Table.FfsFindNextVolume = PeiFfsFindNextVolume;
  Table.FfsFindSectionData = PeiFfsFindSectionData;
  Table.FfsFindFileByName = PeiFfsFindFileByName;
  Table.FindSectionData3 = PeiFfsFindSectionData3;
}
}  // namespace kest::test

using namespace kest::test;

// libFuzzer calls this once before the first input; the state of a single run is set up in the
// function below.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kest::vm::ResetMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > 0xF000) {
    return 0;  // a HOB holds at most 0xFFF8 bytes
  }
  // A new machine for each input keeps HOBs and PPIs of one run from reaching the next, so a
  // finding can be repeated from its input alone.
  PeiTestMachine Machine(256 * 1024);
  VolumeSpec Spec;
  Spec.Files = {{gConfigDatabaseModuleFileGuid, EFI_FV_FILETYPE_PEIM,
                 Sections({Section(EFI_SECTION_RAW, Bytes(Data, Data + Size))})}};
  Bytes Fv = Volume(Spec);
  // The region has exactly the size of the volume, so there is no spare room behind the module's
  // file.
  auto Flash = AllocateRegion(Fv.size());
  std::memcpy(Flash.get(), Fv.data(), Fv.size());
  auto *Header = (EFI_FIRMWARE_VOLUME_HEADER *)Flash.get();
  AppendVolumeRecord(&Machine.Private(), Header, &mPeiFfs2FwVol.Fv, Header, 0);
  EFI_PEI_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(PeiFfsFindFileByName(&gConfigDatabaseModuleFileGuid, Header, &File)) ||
      EFI_ERROR(ConfigDatabaseModuleEntry(File, Machine.PeiServices()))) {
    return 0;
  }
  PCD_PPI *Pcd = nullptr;
  GET_PCD_INFO_SERVICE_PPI *Info = nullptr;
  if (EFI_ERROR(PeiLocatePpi(Machine.PeiServices(), &gPcdPpiGuid, 0, nullptr, (VOID **)&Pcd)) ||
      EFI_ERROR(PeiLocatePpi(Machine.PeiServices(), &gGetPcdInfoServicePpiGuid, 0, nullptr,
                             (VOID **)&Info))) {
    return 0;
  }
  PCD_DB_IMAGE *Db = GetPcdDatabase();
  // Volatile makes the compiler keep the reads, whose results are otherwise unused.
  volatile UINT8 Sink = 0;
  for (UINTN Token = 1; Token <= Db->LocalTokenCount; Token++) {
    // Tokens are numbered from 1 and the table is indexed from 0.
    UINT32 Word = PcdTokenTable(Db)[Token - 1];
    EFI_PCD_INFO PcdInfo;
    (VOID) Info->GetInfo(Token, &PcdInfo);
    if (PcdStorageKind(Word) == PCD_TYPE_VPD) {
      continue;  // values at the VPD base are no part of the image
    }
    UINTN TokenSize = Pcd->GetSize(Token);
    // The getter must match the datum size, since one of another width asserts. Sizes other than
    // 1, 2, 4 and 8 are read as buffers.
    switch (PcdDatumSize(Word)) {
      case 1:
        Sink = Sink + Pcd->Get8(Token);
        break;
      case 2:
        Sink = Sink + UINT8(Pcd->Get16(Token));
        break;
      case 4:
        Sink = Sink + UINT8(Pcd->Get32(Token));
        break;
      case 8:
        Sink = Sink + UINT8(Pcd->Get64(Token));
        break;
      default: {
        auto *Value = (CONST UINT8 *)Pcd->GetPtr(Token);
        // Touches each byte the module claims the value has, so a size that reaches beyond valid
        // memory leads to a bad read here.
        for (UINTN Byte = 0; Value != nullptr && Byte < TokenSize; Byte++) {
          Sink = Sink + Value[Byte];
        }
      }
    }
  }
  UINTN Token = 0;
  // The limit of 65536 steps ends the walk even if the tables lead it in a circle.
  for (UINTN Step = 0; Step < 0x10000 && Pcd->GetNextToken(nullptr, &Token) == EFI_SUCCESS;
       Step++) {
  }
  const EFI_GUID *Space = nullptr;
  for (UINTN Step = 0; Step < 0x10000 && Pcd->GetNextTokenSpace(&Space) == EFI_SUCCESS; Step++) {
    EFI_PCD_INFO PcdInfo;
    (VOID) Info->GetInfoEx(Space, 0, &PcdInfo);
    // Zero starts a fresh walk for each space.
    UINTN ExToken = 0;
    for (UINTN Walk = 0; Walk < 0x10000 && Pcd->GetNextToken(Space, &ExToken) == EFI_SUCCESS;
         Walk++) {
      (VOID) Info->GetInfoEx(Space, ExToken, &PcdInfo);
    }
  }
  CONST UINT64 *Skus = PcdSkuIdTable(Db);
  UINT64 Count;
  // The table begins with its count and the SKU numbers follow, hence the + 1 below. Copying the
  // values out avoids relying on the alignment of the table.
  std::memcpy(&Count, Skus, sizeof(Count));
  // Four SKUs are enough to reach both a first change and the refusal of later ones, however large
  // a count the image gives.
  for (UINT64 Index = 0; Index < Count && Index < 4; Index++) {
    UINT64 Sku;
    std::memcpy(&Sku, Skus + 1 + Index, sizeof(Sku));
    Pcd->SetSku(Sku);
  }
  return 0;
}
