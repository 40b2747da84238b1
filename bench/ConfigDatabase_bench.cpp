// The DXE configuration database's getters on the host platform: Get32 of a plain token, of a
// GUID-qualified token and of a variable-backed token (its variable present), and GetSize of the
// last of 40 buffer tokens. Each reference is a plain read of a UINT32 array, the least a
// configuration value can cost.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Guid/HobList.h"
#include "Guid/PcdDataBaseHob.h"
#include "Pi/Hob.h"
#include "Protocol/FirmwareVolume2.h"
#include "Protocol/LoadedImage.h"
#include "drivers/pcd/ConfigDatabaseDriver.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/support/uefi/ImagePlatform.h"
#include "tools/pcdgen/DatabaseImage.h"

namespace {

namespace pcdgen = kest::pcdgen;

// Builds a token database from text and times single reads through the protocols the driver
// installs. The token list becomes a PEI image, placed in a HOB, and a DXE image, which the driver
// can get only through ReadSection. Database sets up both before it calls the driver's entry
// point, then looks up the two protocols and writes the variable. The benchmarks share that one
// instance and name tokens by fixed numbers, so these must follow the order of the list.
constexpr EFI_GUID kSpace = {0x11111111, 0x1111, 0x4111, {0x81, 0x11, 0, 0, 0, 0, 0, 1}};
// The same GUID as Vendor in the token list; the two must agree, or the variable written below is
// not the one the token names.
constexpr EFI_GUID kVendor = {0x33333333, 0x3333, 0x4333, {0x83, 0x33, 0, 0, 0, 0, 0, 3}};

// 20 PEI tokens (the last two GUID-qualified) and 40 buffer tokens of DXE after a few others.
std::string TokenList() {
  std::string List =
      "guid Space 11111111-1111-4111-8111-000000000001\n"
      "guid Vendor 33333333-3333-4333-8333-000000000003\n"
      "guid VurmModule A1AFF049-FDEB-442A-B320-13AB4CB72BBC\n"
      "pei\n";
  // Tokens count from 1 in list order: these are 1 to 18, the two after them 19 and 20, and the
  // DXE part starts at 21. A token added here shifts the numbers the benchmarks use.
  for (int Index = 0; Index < 18; Index++) {
    List += "token Space Pei" + std::to_string(Index) + " u32 " + std::to_string(Index) + "\n";
  }
  List += "token Space PeiEx u32 7 ex=0x100\n";
  List += "token VurmModule VpdBase u64 0 ex=0x30006\n";
  List += "dxe\n";
  List += "token Space Plain u32 0x1234\n";                        // 21
  List += "token Space Variable u32 5 hii=Vendor,L\"Setup\",4\n";  // 22
  for (int Index = 0; Index < 40; Index++) {
    List += "token Space Buffer" + std::to_string(Index) + " ptr {1,2,3} max=16\n";  // 23-62
  }
  List += "token Space DxeEx u32 9 ex=0x200\n";
  return List;
}

pcdgen::Bytes gDxe;
// HOBs start on 8-byte boundaries. Static storage also leaves the bytes that are not copied at
// zero.
alignas(8) uint8_t gHobs[0x4000];

// Answers with the DXE image whatever file or section is asked for. Each call hands out a fresh
// pool copy, so freeing it leaves gDxe intact.
[[nodiscard]] EFI_STATUS EFIAPI ReadSection(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, CONST EFI_GUID *,
                                            EFI_SECTION_TYPE, UINTN, VOID **Buffer, UINTN *Size,
                                            UINT32 *Auth) {
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, gDxe.size(), Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(*Buffer, gDxe.data(), gDxe.size());
  *Size = gDxe.size();
  *Auth = 0;
  return EFI_SUCCESS;
}
EFI_FIRMWARE_VOLUME2_PROTOCOL gVolume = {nullptr, nullptr, nullptr, ReadSection, nullptr,
                                         nullptr, 0,       nullptr, nullptr,     nullptr};
EFI_LOADED_IMAGE_PROTOCOL gLoaded = {};

struct Database {
  Database() {
    pcdgen::Images Images = pcdgen::BuildDatabases(pcdgen::ReadTokenList(TokenList(), "bench"));
    gDxe = Images.Dxe;
    PCD_DB_IMAGE Pei;
    std::memcpy(&Pei, Images.Pei.data(), sizeof(Pei));
    // The HOB spans the stored image and its uninitialised part, though only Length bytes are
    // copied; the rest stays zero from gHobs.
    size_t Data = Pei.Length + Pei.UninitDataBaseSize;
    // Rounds up to a multiple of 8: a 24-byte HOB header and 101 bytes of data make 125, which
    // becomes 128. The end marker goes at that offset, where a walk by HOB length arrives.
    size_t Length = (sizeof(EFI_HOB_GUID_TYPE) + Data + 7) / 8 * 8;
    EFI_HOB_GUID_TYPE Hob = {{EFI_HOB_TYPE_GUID_EXTENSION, UINT16(Length), 0}, gPcdDataBaseHobGuid};
    std::memcpy(gHobs, &Hob, sizeof(Hob));
    std::memcpy(gHobs + sizeof(Hob), Images.Pei.data(), Pei.Length);
    EFI_HOB_GENERIC_HEADER End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(End), 0};
    std::memcpy(gHobs + Length, &End, sizeof(End));

    (VOID) Firmware.Host.InstallConfigurationTable(&gEfiHobListGuid, gHobs);
    EFI_HANDLE Device = Firmware.NewHandle();
    (VOID) Firmware.Install(&Device, gEfiFirmwareVolume2ProtocolGuid, &gVolume);
    // Links the image handle the driver is started with to the handle that carries the volume, so
    // this must precede the entry call.
    gLoaded.DeviceHandle = Device;
    EFI_HANDLE Image = Firmware.NewHandle();
    (VOID) Firmware.Install(&Image, gEfiLoadedImageProtocolGuid, &gLoaded);
    (VOID) ConfigDatabaseDriverEntry(Image, &Firmware.SystemTable);
    (VOID) gBS->LocateProtocol((EFI_GUID *)&gPcdServiceProtocolGuid, nullptr, (VOID **)&Pcd);
    (VOID) gBS->LocateProtocol((EFI_GUID *)&gEfiPcdProtocolGuid, nullptr, (VOID **)&Pi);
    // The token reads at offset 4, where these little-endian bytes hold 0x12345678 instead of the
    // default 5.
    UINT8 Setup[8] = {0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12};
    (VOID) gRT->SetVariable((CHAR16 *)u"Setup", (EFI_GUID *)&kVendor, 7, sizeof(Setup), Setup);
  }
  kest::test::ImagePlatform Firmware;
  PCD_SERVICE_PROTOCOL *Pcd = nullptr;
  EFI_PCD_PROTOCOL *Pi = nullptr;
};

// Built on the first call, before that benchmark's timed loop. The images live in globals, so a
// second instance would overwrite them.
Database &Db() {
  static Database Instance;
  return Instance;
}

void BM_PlainGet32(benchmark::State &State) {
  PCD_SERVICE_PROTOCOL *Pcd = Db().Pcd;
  for (auto _ : State) {
    benchmark::DoNotOptimize(Pcd->Get32(21));
  }
}

void BM_ExGet32(benchmark::State &State) {
  EFI_PCD_PROTOCOL *Pi = Db().Pi;
  for (auto _ : State) {
    benchmark::DoNotOptimize(Pi->Get32(&kSpace, 0x200));
  }
}

void BM_VariableGet32(benchmark::State &State) {
  PCD_SERVICE_PROTOCOL *Pcd = Db().Pcd;
  for (auto _ : State) {
    benchmark::DoNotOptimize(Pcd->Get32(22));
  }
}

void BM_LastBufferGetSize(benchmark::State &State) {
  PCD_SERVICE_PROTOCOL *Pcd = Db().Pcd;
  for (auto _ : State) {
    // Buffer0 is token 23, so Buffer39 is 23 + 39 = 62.
    benchmark::DoNotOptimize(Pcd->GetSize(62));
  }
}

// A UINT32 read from an array at an index the compiler cannot see.
void ArrayRead(benchmark::State &State) {
  static UINT32 Values[64] = {0x1234};
  volatile UINTN Index = 21;
  for (auto _ : State) {
    benchmark::DoNotOptimize(Values[Index]);
  }
}

}  // namespace

BENCHMARK(BM_PlainGet32);
BENCHMARK(ArrayRead)->Name("BM_PlainGet32_Reference");
BENCHMARK(BM_ExGet32);
BENCHMARK(ArrayRead)->Name("BM_ExGet32_Reference");
BENCHMARK(BM_VariableGet32);
BENCHMARK(ArrayRead)->Name("BM_VariableGet32_Reference");
BENCHMARK(BM_LastBufferGetSize);
BENCHMARK(ArrayRead)->Name("BM_LastBufferGetSize_Reference");
BENCHMARK_MAIN();
