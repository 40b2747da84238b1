// ConfigDatabaseDriver on the host platform over a PEI database HOB that ConfigDatabaseModule
// built: the joined numbering, every interface slot, variable-backed tokens over the host
// variable store, callbacks, enumeration, information and names, SKU selection, locking.
#include "drivers/pcd/ConfigDatabaseDriver.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Guid/HobList.h"
#include "Guid/PcdDataBaseHob.h"
#include "Ppi/EndOfPeiPhase.h"
#include "Protocol/FirmwareVolume2.h"
#include "Protocol/LoadedImage.h"
#include "pei/core/Ppi.h"
#include "pei/core/Services.h"
#include "pei/lib/HobLib.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/pei/pcd/LogLines.h"
#include "tests/pei/pcd/PeiModuleBoot.h"
#include "tests/pei/pcd/TestDatabase.h"
#include "tests/support/AssertRecords.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace kest::test {

// Fills only the slots listed here and leaves the rest of the table as the caller passed it, so
// PEI code that goes through another service needs its slot added first. It stands outside the
// anonymous namespace so that another source file can link to it.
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

namespace {

// DXE tokens, numbered after the 15 PEI ones: 16 DxeWord, 17 DxeDword, 18 DxeBuffer, 19 DxeName,
// 20 VarDword, 21 VarWord, 22 VarBuf, 23 DxeFlag, then the Ex tokens 24 and 25.
constexpr char kDxeTokens[] =
    "dxe\n"
    "skus 0x1 0x2\n"
    "token Space DxeWord u16 0x4242\n"
    "token Space DxeDword u32 0xD0D0\n"
    "token Space DxeBuffer ptr {1,2} max=8\n"
    "token Space DxeName ptr \"dxe\" max=16 string\n"
    "token Space VarDword u32 0x11111111 hii=Vendor,L\"Config\",0\n"
    "token Space VarWord u16 0x2222 hii=Vendor,L\"Config\",4 attributes=3 lock\n"
    "token Space VarBuf ptr {7,7,7} max=6 hii=Vendor,L\"Config\",8\n"
    "token Space DxeFlag bool 0\n"
    "token Other DxeEx u32 9 ex=0x300\n"
    "token Space DxeExByte u8 5 ex=0x201\n"
    "sku 1 Space DxeDword 0xABCD\n"
    "sku 2 Space DxeWord 0x7777\n";

// The number of the last PEI token. DXE tokens follow it directly, so the first is P + 1 = 16, the
// joined total is P + 10 = 25, and P + 12 = 27 lies past the end.
constexpr UINTN P = 15;

// Without a PEI database the DXE one holds the VPD base itself.
const std::string kDxeOnlyTokens =
    std::string(kDxeTokens) + "token VurmModule DxeVpdBase u64 0 ex=0x30006\n";

// The driver's device: a volume that serves the DXE image as its file's raw section.
Bytes gSection;
// Answers for one section only: raw, instance 0, of the driver's own file GUID. A driver that asks
// for anything else gets EFI_NOT_FOUND and cannot start. The bytes go into a fresh pool buffer, so
// changes the driver makes to its copy do not reach gSection.
[[nodiscard]] EFI_STATUS EFIAPI ReadSection(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *,
                                            CONST EFI_GUID *Name, EFI_SECTION_TYPE Type,
                                            UINTN Instance, VOID **Buffer, UINTN *Size,
                                            UINT32 *Auth) {
  if (std::memcmp(Name, &gConfigDatabaseDriverFileGuid, 16) != 0 || Type != EFI_SECTION_RAW ||
      Instance != 0) {
    return EFI_NOT_FOUND;
  }
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, gSection.size(), Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(*Buffer, gSection.data(), gSection.size());
  *Size = gSection.size();
  *Auth = 0;
  return EFI_SUCCESS;
}
// ReadSection is the only member set. A driver path that calls any other member of the volume
// would jump through a null pointer.
EFI_FIRMWARE_VOLUME2_PROTOCOL gVolume = {nullptr, nullptr, nullptr, ReadSection, nullptr,
                                         nullptr, 0,       nullptr, nullptr,     nullptr};

// The HOB list stays at one address for the whole program: images find it once.
alignas(8) uint8_t gHobList[0x10000];

struct CallbackRecord {
  // The pointer is kept as it was passed, not the GUID behind it. It is null for a plain token,
  // and a test that looks at the GUID itself must do so while the storage it points to still
  // exists.
  const EFI_GUID *Guid;
  UINTN Token;
  Bytes Data;
};
std::vector<CallbackRecord> gCallbacks;
VOID EFIAPI RecordCallback(CONST EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size) {
  // The value is copied here because the record is read after the callback has returned, when the
  // Data pointer need no longer hold the same bytes.
  gCallbacks.push_back({Guid, Token, Bytes((UINT8 *)Data, (UINT8 *)Data + Size)});
}

std::vector<std::u16string> gLocked;
// What RequestToLock answers. SetUp does not touch it, so a test that changes it sets it back
// itself.
EFI_STATUS gLockStatus = EFI_SUCCESS;
[[nodiscard]] EFI_STATUS EFIAPI RequestToLock(CONST VARIABLE_LOCK_PROTOCOL *, CONST CHAR16 *Name,
                                              CONST EFI_GUID *) {
  // The name is recorded before the status is returned, so a refused request appears in gLocked as
  // well.
  gLocked.push_back((const char16_t *)Name);
  return gLockStatus;
}
VARIABLE_LOCK_PROTOCOL gLock = {RequestToLock};

EFI_STATUS gVariableFailure = EFI_SUCCESS;  // what GetVariable or SetVariable answers instead
// There is one saved pointer for each service, so two VariableFailure guards for the same service
// must not overlap: the second would save the failing function as the real one.
EFI_GET_VARIABLE gRealGetVariable = nullptr;
EFI_SET_VARIABLE gRealSetVariable = nullptr;
[[nodiscard]] EFI_STATUS EFIAPI FailingGetVariable(const CHAR16 *, const EFI_GUID *, UINT32 *,
                                                   UINTN *, VOID *) {
  return gVariableFailure;
}
[[nodiscard]] EFI_STATUS EFIAPI FailingSetVariable(const CHAR16 *, const EFI_GUID *, UINT32, UINTN,
                                                   const VOID *) {
  return gVariableFailure;
}

class DxeDatabase : public testing::Test {
 protected:
  // The records and the debug output belong to the program, not to the fixture. Without clearing
  // them, the exact counts and log searches in the tests would also see what an earlier test left
  // behind.
  void SetUp() override {
    gCallbacks.clear();
    gLocked.clear();
    kest::vm::TheMachine().Debug.ClearOutput();
  }

  // PEI first: the module over the PEI image, then Prepare on its PPI, then the end of PEI;
  // the HOBs it built become the DXE HOB list.
  void RunPei(const Bytes &PeiImage, void (*Prepare)(PCD_PPI *) = nullptr, bool EndOfPei = true) {
    // The PEI machine lives only as long as this call, so whatever the DXE side needs has to be
    // copied out before it returns.
    PeiTestMachine Machine(512 * 1024);
    std::unique_ptr<uint8_t, AlignedFree> Flash;
    ASSERT_EQ(BootConfigDatabaseModule(Machine, PeiImage, Flash), EFI_SUCCESS);
    PCD_PPI *Pcd = nullptr;
    ASSERT_EQ(PeiLocatePpi(Machine.PeiServices(), &gPcdPpiGuid, 0, nullptr, (VOID **)&Pcd),
              EFI_SUCCESS);
    // Runs after the PPI exists and before the HOBs are copied, so values or a SKU that Prepare
    // sets through the PPI are part of what the driver later finds.
    if (Prepare != nullptr) {
      Prepare(Pcd);
    }
    static EFI_PEI_PPI_DESCRIPTOR EndOfPeiList = {
        EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
        (EFI_GUID *)&gEfiEndOfPeiSignalPpiGuid, nullptr};
    if (EndOfPei) {
      ASSERT_EQ(PeiInstallPpi(Machine.PeiServices(), &EndOfPeiList), EFI_SUCCESS);
    }
    size_t At = 0;
    for (VOID *Hob = PeiGetFirstGuidHob(&gPcdDataBaseHobGuid); Hob != nullptr;
         Hob = PeiGetNextGuidHob(&gPcdDataBaseHobGuid, GetNextHobAfter(Hob))) {
      // HobLength covers the header as well as the data, so one copy moves the whole HOB and
      // adding the length gives the place for the next. Only database HOBs are taken, packed from
      // offset 0 in the order found.
      UINT16 Length = ((EFI_HOB_GENERIC_HEADER *)Hob)->HobLength;
      std::memcpy(gHobList + At, Hob, Length);
      At += Length;
    }
    EndHobList(At);
  }
  // Writes the end marker at offset 0. The array keeps the HOBs of the previous test, and the
  // marker in front of them hides them from a search.
  void NoPei() { EndHobList(0); }
  void EndHobList(size_t At) {
    EFI_HOB_GENERIC_HEADER End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(End), 0};
    std::memcpy(gHobList + At, &End, sizeof(End));
  }

  // Builds a new platform around DxeImage, runs the driver's entry point and looks up the four
  // interfaces. The driver gets to its image from the loaded image's DeviceHandle, through the
  // volume on that handle, to gSection. The HOB list must be ready before the call, through RunPei
  // or NoPei. The entry point's status is returned, not asserted, so that tests can expect a
  // refusal.
  EFI_STATUS Start(const Bytes &DxeImage) {
    gSection = DxeImage;
    // The old platform is destroyed first. With the assignment alone, the new one would be
    // constructed while the old one was still alive.
    Firmware_.reset();
    Firmware_ = std::make_unique<ImagePlatform>();
    EXPECT_EQ(Firmware_->Host.InstallConfigurationTable(&gEfiHobListGuid, gHobList), EFI_SUCCESS);
    EFI_HANDLE Device = Firmware_->NewHandle();
    EXPECT_EQ(Firmware_->Install(&Device, gEfiFirmwareVolume2ProtocolGuid, &gVolume), EFI_SUCCESS);
    Loaded_ = {};
    Loaded_.DeviceHandle = Device;
    Image_ = Firmware_->NewHandle();
    EXPECT_EQ(Firmware_->Install(&Image_, gEfiLoadedImageProtocolGuid, &Loaded_), EFI_SUCCESS);
    EFI_STATUS Status = ConfigDatabaseDriverEntry(Image_, &Firmware_->SystemTable);
    Pcd_ = (PCD_SERVICE_PROTOCOL *)Firmware_->Find(Image_, gPcdServiceProtocolGuid);
    // Starts from null so that a driver that published nothing leaves null here, also when Start
    // runs for a second time in one test.
    Pcd_ = nullptr;
    VOID *Found = nullptr;
    if (!EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)&gPcdServiceProtocolGuid, nullptr, &Found))) {
      Pcd_ = (PCD_SERVICE_PROTOCOL *)Found;
    }
    (VOID) gBS->LocateProtocol((EFI_GUID *)&gEfiPcdProtocolGuid, nullptr, (VOID **)&Pi_);
    (VOID)
        gBS->LocateProtocol((EFI_GUID *)&gGetPcdInfoServiceProtocolGuid, nullptr, (VOID **)&Info_);
    (VOID) gBS->LocateProtocol((EFI_GUID *)&gEfiGetPcdInfoProtocolGuid, nullptr, (VOID **)&PiInfo_);
    return Status;
  }
  // The usual setup: PEI with no changes, then the driver on top. Both images come from the same
  // Generate call, since the DXE image continues the numbering of that PEI one.
  void StartJoined() {
    pcdgen::Images Images = Generate(kPeiTokens, kDxeTokens);
    RunPei(Images.Pei);
    ASSERT_EQ(Start(Images.Dxe), EFI_SUCCESS);
    ASSERT_NE(Pcd_, nullptr);
  }

  // Asks for the size with a null buffer, then reads. Any answer to the first call except
  // EFI_BUFFER_TOO_SMALL gives an empty result and leaves Attributes unchanged, so an absent
  // variable compares equal to empty Bytes.
  Bytes Variable(const char16_t *Name, UINT32 *Attributes = nullptr) {
    UINTN Size = 0;
    if (gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&kVendor, nullptr, &Size, nullptr) !=
        EFI_BUFFER_TOO_SMALL) {
      return {};
    }
    Bytes Data(Size);
    EXPECT_EQ(
        gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&kVendor, Attributes, &Size, Data.data()),
        EFI_SUCCESS);
    return Data;
  }
  // Attributes 7 is 1 + 2 + 4: non-volatile, boot service access and runtime access.
  void SetVariable(const char16_t *Name, const Bytes &Data) {
    ASSERT_EQ(
        gRT->SetVariable((CHAR16 *)Name, (EFI_GUID *)&kVendor, 7, Data.size(), (VOID *)Data.data()),
        EFI_SUCCESS);
  }
  // A write of size 0 with no attributes deletes the variable. The status is dropped, so a
  // variable that does not exist is no failure.
  void DeleteVariable(const char16_t *Name) {
    (VOID) gRT->SetVariable((CHAR16 *)Name, (EFI_GUID *)&kVendor, 0, 0, nullptr);
  }
  // Makes the variable services answer Status from now until the returned guard ends.
  struct VariableFailure {
    // Replaces one slot of the runtime table: reads when Get is true, writes otherwise. The other
    // service keeps working. Tests put the guard in a block of its own, so that the checks after
    // the block use the real service again.
    explicit VariableFailure(EFI_STATUS Status, bool Get) : Get_(Get) {
      gVariableFailure = Status;
      if (Get) {
        gRealGetVariable = gRT->GetVariable;
        gRT->GetVariable = FailingGetVariable;
      } else {
        gRealSetVariable = gRT->SetVariable;
        gRT->SetVariable = FailingSetVariable;
      }
    }
    ~VariableFailure() {
      if (Get_) {
        gRT->GetVariable = gRealGetVariable;
      } else {
        gRT->SetVariable = gRealSetVariable;
      }
    }
    bool Get_;
  };

  std::unique_ptr<ImagePlatform> Firmware_;
  // A member and not a local of Start, because the platform holds its address as an installed
  // protocol for as long as the driver runs.
  EFI_LOADED_IMAGE_PROTOCOL Loaded_{};
  EFI_HANDLE Image_ = nullptr;
  // Pcd_ and Info_ take plain token numbers, and Pcd_ has the Ex members for GUID-qualified ones.
  // Pi_ and PiInfo_ take a token space GUID and a token number within it.
  PCD_SERVICE_PROTOCOL *Pcd_ = nullptr;
  EFI_PCD_PROTOCOL *Pi_ = nullptr;
  GET_PCD_INFO_SERVICE_PROTOCOL *Info_ = nullptr;
  EFI_GET_PCD_INFO_PROTOCOL *PiInfo_ = nullptr;
};

TEST_F(DxeDatabase, JoinsThePeiHobInPlaceAheadOfItsOwnTokens) {
  pcdgen::Images Images = Generate(kPeiTokens, kDxeTokens);
  // The value is stored in PEI and differs from the built default, so reading it back in DXE shows
  // that the HOB's contents were used. The lambda captures nothing, which lets it convert to the
  // plain function pointer RunPei takes.
  RunPei(Images.Pei, [](PCD_PPI *Pcd) { ASSERT_EQ(Pcd->Set32(4, 0x600DF00D), EFI_SUCCESS); });
  ASSERT_EQ(Start(Images.Dxe), EFI_SUCCESS);
  ASSERT_NE(Pcd_, nullptr);
  EXPECT_EQ(PcdTokenCounts().Total, P + 10);
  EXPECT_EQ(Pcd_->Get32(4), 0x600DF00Du);  // what PEI stored
  EXPECT_EQ(Pcd_->Get16(16), 0x4242);      // the first DXE token
  ASSERT_EQ(Pcd_->Set32(4, 0x12121212), EFI_SUCCESS);
  // Holds because RunPei places the first database HOB at offset 0; the image starts right behind
  // that HOB's GUID header.
  auto *PeiDb = (PCD_DB_IMAGE *)(gHobList + sizeof(EFI_HOB_GUID_TYPE));
  EXPECT_EQ(mPcdDatabase.PeiDb, PeiDb);  // used in place, not copied
  // All four interfaces on one handle, and a second start is refused.
  EXPECT_NE(Pi_, nullptr);
  EXPECT_NE(Info_, nullptr);
  EXPECT_NE(PiInfo_, nullptr);
  EXPECT_EQ(Asserts(), std::vector<AssertRecord>{});
  EXPECT_EQ(ConfigDatabaseDriverEntry(Image_, &Firmware_->SystemTable), EFI_ALREADY_STARTED);
  EXPECT_EQ(Asserts().back().Text, "&gPcdProtocolGuid already installed in database");
}

TEST_F(DxeDatabase, WithoutAPeiHobOnlyDxeTokensExist) {
  pcdgen::Images Images = Generate("", kDxeOnlyTokens);
  NoPei();
  ASSERT_EQ(Start(Images.Dxe), EFI_SUCCESS);
  // The ten tokens of kDxeTokens and the added VPD base. With no PEI tokens ahead of them the
  // numbering starts at 1, so DxeWord is token 1 here and not 16.
  EXPECT_EQ(PcdTokenCounts().Total, 11u);
  EXPECT_EQ(Pcd_->Get16(1), 0x4242);
  EXPECT_EQ(Pi_->Get32(&kOtherSpace, 0x300), 9u);
  EXPECT_EQ(Pi_->Get8(&kSpace, 0x201), 5);
  // A DXE image built to follow a PEI database is refused without one.
  ASSERT_EQ(Start(Generate(kPeiTokens, kDxeTokens).Dxe), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Asserts().back().Text, "((BOOLEAN)(0==1))");
}

TEST_F(DxeDatabase, AnImageOfAnotherVersionIsRefused) {
  Bytes Image = Generate("", kDxeOnlyTokens).Dxe;
  // The same token lists start without error in the test before, so the changed version is the
  // only reason for the refusal.
  Header(Image).BuildVersion = 8;
  NoPei();
  EXPECT_EQ(Start(Image), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Pcd_, nullptr);
}

TEST_F(DxeDatabase, EveryGetterAndSetterWidthThroughBothInterfaces) {
  StartJoined();
  EXPECT_EQ(Pcd_->GetBool(1), TRUE);
  EXPECT_EQ(Pcd_->Get8(2), 0x12);
  EXPECT_EQ(Pcd_->Get16(3), 0x1234);
  EXPECT_EQ(Pcd_->Get64(5), 0x1122334455667788u);
  EXPECT_EQ(Pcd_->Get32(17), 0xD0D0u);
  EXPECT_EQ(Pcd_->GetBool(23), FALSE);
  EXPECT_EQ(std::string((char *)Pcd_->GetPtr(19)), "dxe");
  // The current length, not the maximum of 16: three letters and the terminating zero.
  EXPECT_EQ(Pcd_->GetSize(19), 4u);
  EXPECT_EQ(Pcd_->Get32Ex(&kOtherSpace, 0x100), 7u);  // a PEI Ex token
  EXPECT_EQ(Pi_->Get32(&kOtherSpace, 0x300), 9u);     // a DXE one
  EXPECT_EQ(Pi_->GetSize(&kOtherSpace, 0x300), 4u);
  // BOOLEAN and UINT8 share one width, so the boolean getter accepts an 8-bit token and hands back
  // its raw 5, not 1.
  EXPECT_EQ(Pi_->GetBool(&kSpace, 0x201), 5);

  EXPECT_EQ(Pcd_->SetBool(23, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Pcd_->Set8(2, 0x99), EFI_SUCCESS);
  EXPECT_EQ(Pcd_->Set16(16, 0xBEEF), EFI_SUCCESS);
  EXPECT_EQ(Pcd_->Set32(17, 0xFEEDFACE), EFI_SUCCESS);
  EXPECT_EQ(Pcd_->Set64(5, 0x0807060504030201), EFI_SUCCESS);
  EXPECT_EQ(Pi_->Set32(&kOtherSpace, 0x300, 33), EFI_SUCCESS);
  EXPECT_EQ(Pi_->Set8(&kSpace, 0x201, 6), EFI_SUCCESS);
  EXPECT_EQ(Pi_->SetBool(&kSpace, 0x200, 1), EFI_SUCCESS);
  EXPECT_EQ(Pi_->Set64(&gEfiVurmModulePkgTokenSpaceGuid, 0x30006, 0), EFI_SUCCESS);  // PEI's
  EXPECT_EQ(Pcd_->GetBool(23), TRUE);
  EXPECT_EQ(Pcd_->Get8(2), 0x99);
  EXPECT_EQ(Pcd_->Get16(16), 0xBEEF);
  EXPECT_EQ(Pcd_->Get32(17), 0xFEEDFACEu);
  EXPECT_EQ(Pcd_->Get64(5), 0x0807060504030201u);
  EXPECT_EQ(Pi_->Get32(&kOtherSpace, 0x300), 33u);
  EXPECT_EQ(Pi_->Get8(&kSpace, 0x201), 6);
  EXPECT_EQ(Pcd_->Get8Ex(&kSpace, 0x200), 1);

  // The PEI database's own GUID-qualified tokens, through the members of both interfaces.
  const EFI_GUID *Vurm = &gEfiVurmModulePkgTokenSpaceGuid;
  EXPECT_EQ(Pi_->Get16(Vurm, 0x30004), 0);
  EXPECT_EQ(Pcd_->Get16Ex(Vurm, 0x30004), 0);
  EXPECT_EQ(Pcd_->Get64Ex(Vurm, 0x30006), 0u);
  Bytes Four = {1, 2, 3, 4};
  UINTN Size = Four.size();
  EXPECT_EQ(Pcd_->SetPtrEx(Vurm, 0x30005, &Size, Four.data()), EFI_SUCCESS);
  EXPECT_EQ(Pcd_->GetSizeEx(Vurm, 0x30005), 4u);
  EXPECT_EQ(
      Bytes((UINT8 *)Pcd_->GetPtrEx(Vurm, 0x30005), (UINT8 *)Pcd_->GetPtrEx(Vurm, 0x30005) + 4),
      Four);
  EXPECT_EQ(Pcd_->Set64Ex(Vurm, 0x30006, 0x1000), EFI_SUCCESS);
  EXPECT_EQ(Pi_->Get64(Vurm, 0x30006), 0x1000u);
  EXPECT_EQ(Pcd_->Set16Ex(&kSpace, 0x200, 1), EFI_INVALID_PARAMETER);  // an 8-bit token
  EXPECT_EQ(Pcd_->SetBoolEx(&kSpace, 0x200, 0), EFI_SUCCESS);
  EXPECT_EQ(Pcd_->GetBoolEx(&kSpace, 0x200), 0);

  // A setter of the wrong width only returns an error: the value stays and the assertion list
  // checked below is still empty. The getters have no status to return, so they assert and give 0.
  EXPECT_EQ(Pcd_->Set16(17, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pi_->Set64(&kOtherSpace, 0x300, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd_->Get32(17), 0xFEEDFACEu);
  EXPECT_EQ(Asserts(), std::vector<AssertRecord>{});
  EXPECT_EQ(Pcd_->Get16(17), 0);  // a getter of another width is a programming error
  EXPECT_EQ(Pcd_->Get8(P + 12), 0);
  EXPECT_EQ(Asserts().size(), 2u);
}

TEST_F(DxeDatabase, BufferWritesUpToTheMaximumAndOneOver) {
  StartJoined();
  // One buffer of each kind: a plain DXE one, a string, one kept in a variable, and one from the
  // PEI database.
  struct {
    UINTN Token;
    UINTN Max;
  } Cases[] = {{18, 8}, {19, 16}, {22, 6}, {6, 32}};
  for (auto [Token, Max] : Cases) {
    Bytes Full(Max, 0x3C);
    UINTN Size = Max;
    ASSERT_EQ(Pcd_->SetPtr(Token, &Size, Full.data()), EFI_SUCCESS) << Token;
    EXPECT_EQ(Pcd_->GetSize(Token), Max) << Token;
    EXPECT_EQ(Bytes((UINT8 *)Pcd_->GetPtr(Token), (UINT8 *)Pcd_->GetPtr(Token) + Max), Full)
        << Token;
    Bytes Over(Max + 1, 0x11);
    Size = Max + 1;
    EXPECT_EQ(Pcd_->SetPtr(Token, &Size, Over.data()), EFI_INVALID_PARAMETER) << Token;
    // The refused call writes the allowed maximum back into Size. For token 22 the caller passes 7
    // and gets 6, and the six bytes written before are still there.
    EXPECT_EQ(Size, Max) << Token;
    EXPECT_EQ(Bytes((UINT8 *)Pcd_->GetPtr(Token), (UINT8 *)Pcd_->GetPtr(Token) + Max), Full)
        << Token;
  }
}

TEST_F(DxeDatabase, AMissingVariableReadsAsDefaultAndAWriteCreatesItWithAllDefaults) {
  StartJoined();
  EXPECT_EQ(Pcd_->Get32(20), 0x11111111u);
  EXPECT_EQ(Pcd_->Get16(21), 0x2222);
  EXPECT_EQ(Pcd_->GetSize(22), 3u);
  ASSERT_EQ(Pcd_->Set16(21, 0xABCD), EFI_SUCCESS);
  UINT32 Attributes = 0;
  // VarDword's default at 0, the new value at 4, VarBuf's default at 8 (its current size, 3).
  EXPECT_EQ(Variable(u"Config", &Attributes),
            (Bytes{0x11, 0x11, 0x11, 0x11, 0xCD, 0xAB, 0, 0, 7, 7, 7}));
  EXPECT_EQ(Attributes, 3u);  // VarWord names its attributes
  EXPECT_EQ(Pcd_->Get16(21), 0xABCD);
  // With the variable gone, the next write creates it again. This time the write comes from
  // VarDword, so the attributes are that token's and not the 3 of VarWord.
  DeleteVariable(u"Config");
  ASSERT_EQ(Pcd_->Set32(20, 0x5), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"Config", &Attributes), (Bytes{5, 0, 0, 0, 0x22, 0x22, 0, 0, 7, 7, 7}));
  EXPECT_EQ(Attributes, 7u);  // none named: non-volatile, boot and runtime access
  // The token's storage in the database is not changed by a write.
  DeleteVariable(u"Config");
  EXPECT_EQ(Pcd_->Get32(20), 0x11111111u);
}

TEST_F(DxeDatabase, AShortVariableLeavesFixedTokensAtTheirDefaultsAndCutsBuffers) {
  StartJoined();
  // Ten bytes reach VarDword at 0 to 3 and VarWord at 4 and 5. Of VarBuf at 8 only two are
  // covered, so it reads as 9, 10 and then the 7 of its default.
  SetVariable(u"Config", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  EXPECT_EQ(Pcd_->Get32(20), 0x04030201u);
  EXPECT_EQ(Pcd_->Get16(21), 0x0605);
  EXPECT_EQ(Bytes((UINT8 *)Pcd_->GetPtr(22), (UINT8 *)Pcd_->GetPtr(22) + 3), (Bytes{9, 10, 7}));
  // Five bytes hold just one of VarWord's two, so the whole default 0x2222 is used and no mixed
  // value. VarBuf starts past the end and is all default.
  SetVariable(u"Config", {1, 2, 3, 4, 5});
  EXPECT_EQ(Pcd_->Get16(21), 0x2222);
  EXPECT_EQ(Bytes((UINT8 *)Pcd_->GetPtr(22), (UINT8 *)Pcd_->GetPtr(22) + 3), (Bytes{7, 7, 7}));
}

TEST_F(DxeDatabase, DefaultsStayApartFromValuesReadFromTheVariable) {
  StartJoined();
  SetVariable(u"Config", {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(Pcd_->Get32(20), 0x04030201u);  // the variable's value
  DeleteVariable(u"Config");
  EXPECT_EQ(Pcd_->Get32(20), 0x11111111u);  // the default again
  // A new variable is built from the defaults, not from what was read before.
  SetVariable(u"Config", {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(Pcd_->Get32(20), 0x04030201u);
  DeleteVariable(u"Config");
  ASSERT_EQ(Pcd_->Set16(21, 0x4444), EFI_SUCCESS);
  Bytes Created = Variable(u"Config");
  // The next line forms an iterator four bytes in, which must not happen on an empty or shorter
  // result.
  ASSERT_GE(Created.size(), 4u);
  EXPECT_EQ(Bytes(Created.begin(), Created.begin() + 4), (Bytes{0x11, 0x11, 0x11, 0x11}));
}

TEST_F(DxeDatabase, AVariableThatGrowsBetweenItsSizeAndItsReadCountsAsAbsent) {
  StartJoined();
  SetVariable(u"Config", {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(Pcd_->Get32(20), 0x04030201u);
  // After the size query the variable takes more room than the buffer read into.
  Firmware_->GetVariableSizes.clear();
  // Call 1 is the size query, which reports 6. The hook then grows the variable to 64 bytes at
  // call 2, so a read into 6 bytes cannot succeed. The recorded sizes, 0 and 6, also show that the
  // driver does not try a third time.
  Firmware_->OnGetVariable = [this](unsigned Call) {
    if (Call == 2) {
      SetVariable(u"Config", Bytes(64, 9));
    }
  };
  EXPECT_EQ(Pcd_->Get32(20), 0x11111111u);
  Firmware_->OnGetVariable = nullptr;
  EXPECT_EQ(Firmware_->GetVariableSizes, (std::vector<UINTN>{0, 6}));
}

TEST_F(DxeDatabase, VariableServiceErrorsAreReturnedOrMeanAbsentAndRunNoCallback) {
  StartJoined();
  SetVariable(u"Config", {1, 2, 3, 4, 5, 6});
  ASSERT_EQ(Pcd_->CallbackOnSet(nullptr, 21, RecordCallback), EFI_SUCCESS);
  {
    VariableFailure Failure(EFI_DEVICE_ERROR, true);
    EXPECT_EQ(Pcd_->Get32(20), 0x11111111u);  // absent: the default, no assertion
    // The write fails although only reading is broken: the other tokens' bytes in the same
    // variable must be read before one of them can be replaced. Treating the error as an absent
    // variable here would overwrite them with defaults.
    EXPECT_EQ(Pcd_->Set16(21, 1), EFI_DEVICE_ERROR);
  }
  EXPECT_EQ(Asserts(), std::vector<AssertRecord>{});
  EXPECT_TRUE(gCallbacks.empty());
  EXPECT_EQ(Pcd_->Get16(21), 0x0605);
  // A buffer whose variable write fails keeps its size.
  {
    VariableFailure Failure(EFI_OUT_OF_RESOURCES, false);
    Bytes Five(5, 9);
    UINTN Size = 5;
    EXPECT_EQ(Pcd_->SetPtr(22, &Size, Five.data()), EFI_OUT_OF_RESOURCES);
  }
  // Still the three bytes of the default. The six-byte variable ends before VarBuf's offset 8, and
  // the failed write of five bytes must not leave a size of 5 behind.
  EXPECT_EQ(Pcd_->GetSize(22), 3u);
}

TEST_F(DxeDatabase, CallbacksRunOnceEachBeforeAValidatedWrite) {
  StartJoined();
  ASSERT_EQ(Pcd_->CallbackOnSet(nullptr, 17, RecordCallback), EFI_SUCCESS);
  ASSERT_EQ(Pcd_->CallbackOnSet(nullptr, 17, RecordCallback), EFI_SUCCESS);  // kept once
  ASSERT_EQ(Pi_->CallbackOnSet(&kOtherSpace, 0x300, RecordCallback), EFI_SUCCESS);
  ASSERT_EQ(Pcd_->Set32(17, 0x01020304), EFI_SUCCESS);
  ASSERT_EQ(gCallbacks.size(), 1u);
  EXPECT_EQ(gCallbacks[0].Guid, nullptr);
  EXPECT_EQ(gCallbacks[0].Token, 17u);
  // The callback sees the new value, 0x01020304, as little-endian bytes.
  EXPECT_EQ(gCallbacks[0].Data, (Bytes{4, 3, 2, 1}));
  ASSERT_EQ(Pi_->Set32(&kOtherSpace, 0x300, 2), EFI_SUCCESS);
  ASSERT_EQ(gCallbacks.size(), 2u);
  // A callback registered by GUID is given the token number within that space, not the joined
  // number 24.
  EXPECT_EQ(gCallbacks[1].Token, 0x300u);
  ASSERT_NE(gCallbacks[1].Guid, nullptr);
  EXPECT_EQ(std::memcmp(gCallbacks[1].Guid, &kOtherSpace, 16), 0);
  // Wrong sizes, plain or GUID-qualified, run no callback.
  EXPECT_EQ(Pcd_->Set8(17, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pi_->Set16(&kOtherSpace, 0x300, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gCallbacks.size(), 2u);
  EXPECT_EQ(Pcd_->CancelCallback(nullptr, 17, RecordCallback), EFI_SUCCESS);
  EXPECT_EQ(Pcd_->CancelCallback(nullptr, 17, RecordCallback), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd_->CallbackOnSet(nullptr, 17, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Pcd_->Set32(17, 3), EFI_SUCCESS);
  EXPECT_EQ(gCallbacks.size(), 2u);
}

TEST_F(DxeDatabase, EnumerationWalksBothDatabasesToItsEnd) {
  StartJoined();
  std::vector<UINTN> Plain;
  UINTN Token = 0;
  while (Pcd_->GetNextToken(nullptr, &Token) == EFI_SUCCESS) {
    Plain.push_back(Token);
  }
  // Tokens 11 to 15 are PEI's Ex tokens and 24 and 25 are DXE's, so the plain walk goes from 10
  // straight to 16 and ends at 23. At the end the token is set back to 0, the value that starts a
  // walk.
  EXPECT_EQ(Plain,
            (std::vector<UINTN>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 17, 18, 19, 20, 21, 22, 23}));
  EXPECT_EQ(Token, 0u);
  Token = 12;  // a PEI Ex token has no place in the plain walk
  EXPECT_EQ(Pcd_->GetNextToken(nullptr, &Token), EFI_NOT_FOUND);
  EXPECT_EQ(Token, 12u);

  struct {
    const EFI_GUID *Space;
    // The second and third spaces have one token in each database, so their walks have to cross
    // from the PEI table into the DXE one.
    std::vector<UINTN> Tokens;
  } Walks[] = {{&gEfiVurmModulePkgTokenSpaceGuid, {0x30004, 0x30005, 0x30006}},
               {&kSpace, {0x200, 0x201}},
               {&kOtherSpace, {0x100, 0x300}}};
  for (const auto &Walk : Walks) {
    std::vector<UINTN> Found;
    Token = 0;
    while (Pi_->GetNextToken(Walk.Space, &Token) == EFI_SUCCESS) {
      Found.push_back(Token);
    }
    EXPECT_EQ(Found, Walk.Tokens);
    EXPECT_EQ(Token, 0u);
  }
  std::vector<EFI_GUID> Spaces;
  const EFI_GUID *Space = nullptr;
  while (Pi_->GetNextTokenSpace(&Space) == EFI_SUCCESS) {
    Spaces.push_back(*Space);
  }
  EXPECT_EQ(Space, nullptr);
  ASSERT_EQ(Spaces.size(), 3u);  // each space once, PEI's first
  EXPECT_EQ(std::memcmp(&Spaces[0], &gEfiVurmModulePkgTokenSpaceGuid, 16), 0);
  EXPECT_EQ(std::memcmp(&Spaces[1], &kOtherSpace, 16), 0);
  EXPECT_EQ(std::memcmp(&Spaces[2], &kSpace, 16), 0);
  const EFI_GUID Unknown = {7, 0, 0, {0}};
  Space = &Unknown;
  EXPECT_EQ(Pi_->GetNextTokenSpace(&Space), EFI_NOT_FOUND);
}

TEST_F(DxeDatabase, InformationAndNamesComeFromEitherDatabase) {
  StartJoined();
  EFI_PCD_INFO Info;
  ASSERT_EQ(Info_->GetInfo(16, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.PcdType, EFI_PCD_TYPE_16);
  EXPECT_EQ(Info.PcdSize, 2u);
  EXPECT_STREQ(Info.PcdName, "Space.DxeWord");
  (VOID) gBS->FreePool(Info.PcdName);
  ASSERT_EQ(Info_->GetInfo(1, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.PcdType, EFI_PCD_TYPE_BOOL);
  EXPECT_STREQ(Info.PcdName, "Space.Flag");
  (VOID) gBS->FreePool(Info.PcdName);
  ASSERT_EQ(Info_->GetInfo(19, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.PcdType, EFI_PCD_TYPE_PTR);
  // The size reported is the current one, "dxe" with its zero, although the token may hold 16
  // bytes.
  EXPECT_EQ(Info.PcdSize, 4u);
  (VOID) gBS->FreePool(Info.PcdName);
  EXPECT_EQ(Info_->GetInfo(12, &Info), EFI_NOT_FOUND);
  EXPECT_EQ(Info_->GetInfo(24, &Info), EFI_NOT_FOUND);  // DXE's first Ex token
  ASSERT_EQ(PiInfo_->GetInfo(&kOtherSpace, 0x300, &Info), EFI_SUCCESS);
  EXPECT_STREQ(Info.PcdName, "Other.DxeEx");
  (VOID) gBS->FreePool(Info.PcdName);
  // Token 0 asks about the space itself: the name has no token part and the size is 0. As with the
  // other answers, the name is a pool buffer that the caller frees.
  ASSERT_EQ(PiInfo_->GetInfo(&kSpace, 0, &Info), EFI_SUCCESS);
  EXPECT_STREQ(Info.PcdName, "Space");
  EXPECT_EQ(Info.PcdSize, 0u);
  (VOID) gBS->FreePool(Info.PcdName);
  EXPECT_EQ(PiInfo_->GetInfo(&kSpace, 0x999, &Info), EFI_NOT_FOUND);
  EXPECT_EQ(Info_->GetSku(), 0u);
}

TEST_F(DxeDatabase, ASkuIsSelectedOnceOverBothDatabases) {
  StartJoined();
  Pi_->SetSku(0);
  EXPECT_NE(Log().find("ConfigDatabaseDriver - SkuId 0x0 is to be set.\n"
                       "ConfigDatabaseDriver - SkuId is same to current system Sku.\n"),
            std::string::npos);
  // The SKU table lists only 1 and 2 beside the default, so 9 is rejected. Neither this call nor
  // the one for 0 uses up the single change, which is why SKU 1 can still be set next.
  Pi_->SetSku(9);
  EXPECT_NE(
      Log().find(
          "ConfigDatabaseDriver - Invalid input SkuId, the default SKU Id will be still used.\n"),
      std::string::npos);
  Pcd_->SetSku(1);
  EXPECT_NE(Log().find("ConfigDatabaseDriver - SkuId is found in SkuId table.\n"
                       "ConfigDatabaseDriver - Set current SKU Id to 0x1.\n"),
            std::string::npos);
  EXPECT_EQ(PiInfo_->GetSku(), 1u);
  EXPECT_EQ(Pcd_->Get32(4), 0xAAAAAAAAu);  // PEI's delta, from the all-SKU HOB
  EXPECT_EQ(Pcd_->Get32(17), 0xABCDu);     // DXE's
  Pcd_->SetSku(2);
  EXPECT_NE(
      Log().find(
          "ConfigDatabaseDriver - The SKU Id could be changed only once."
          "ConfigDatabaseDriver - The SKU Id was set to 0x1 already, it could not be set to 0x2 any more."
          "ASSERT "),
      std::string::npos);
  // SKU 2 would make this 0x7777, so the default value shows that the refused change applied no
  // delta.
  EXPECT_EQ(Pcd_->Get16(16), 0x4242);
}

TEST_F(DxeDatabase, AnSkuChosenInPeiAppliesTheDxeDeltasAtStart) {
  pcdgen::Images Images = Generate(kPeiTokens, kDxeTokens);
  // Chosen in PEI, the SKU reaches the driver through the HOB alone. It already counts as the one
  // change allowed, so the later SetSku(1) has no effect.
  RunPei(Images.Pei, [](PCD_PPI *Pcd) { Pcd->SetSku(2); });
  ASSERT_EQ(Start(Images.Dxe), EFI_SUCCESS);
  EXPECT_EQ(PiInfo_->GetSku(), 2u);
  EXPECT_EQ(Pcd_->Get8(2), 0x77);      // applied in PEI
  EXPECT_EQ(Pcd_->Get16(16), 0x7777);  // applied at start
  Pcd_->SetSku(1);
  EXPECT_EQ(PiInfo_->GetSku(), 2u);
}

TEST_F(DxeDatabase, VariablesOfLockedTokensAreLockedWhenTheLockArrives) {
  StartJoined();
  EXPECT_TRUE(gLocked.empty());
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Firmware_->Install(&Handle, gVariableLockProtocolGuid, &gLock), EFI_SUCCESS);
  // Only VarWord is marked lock, but a lock goes by variable name, so it covers all three tokens
  // kept in Config. The name is requested during the Install call, as soon as the protocol
  // appears.
  EXPECT_EQ(gLocked, (std::vector<std::u16string>{u"Config"}));
  // The lock is asked for once: a second interface finds the arrival event closed.
  EFI_HANDLE Second = nullptr;
  ASSERT_EQ(Firmware_->Install(&Second, gVariableLockProtocolGuid, &gLock), EFI_SUCCESS);
  EXPECT_EQ(gLocked, (std::vector<std::u16string>{u"Config"}));
}

// A lock the interface refuses (a variable store that locks nothing once the OS loader runs) is
// logged: the boot goes on.
TEST_F(DxeDatabase, ARefusedVariableLockIsLogged) {
  gLocked.clear();
  gLockStatus = EFI_ACCESS_DENIED;
  StartJoined();
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Firmware_->Install(&Handle, gVariableLockProtocolGuid, &gLock), EFI_SUCCESS);
  // The request was already made and refused inside Install, so the normal answer can be restored
  // before the checks.
  gLockStatus = EFI_SUCCESS;
  EXPECT_EQ(gLocked, (std::vector<std::u16string>{u"Config"}));
  EXPECT_EQ(Asserts(), std::vector<AssertRecord>{});
  EXPECT_NE(Log().find("OnVariableLockInstalled: variable Config not locked: Access Denied"),
            std::string::npos)
      << Log();
}

}  // namespace
}  // namespace kest::test
