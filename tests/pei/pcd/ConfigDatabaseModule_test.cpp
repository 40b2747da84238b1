// ConfigDatabaseModule over a generated database in a volume: the HOBs it builds, every PPI
// member, set callbacks, enumeration, information, SKU selection, variable-backed tokens, the
// all-SKU copy at the end of PEI and the variable-store HOB.
#include "pei/pcd/ConfigDatabaseModule.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Guid/PcdDataBaseHob.h"
#include "Pi/BootMode.h"
#include "Ppi/EndOfPeiPhase.h"
#include "Ppi/ReadOnlyVariable2.h"
#include "pei/core/FwVol.h"
#include "pei/core/Ppi.h"
#include "pei/core/Services.h"
#include "pei/lib/HobLib.h"
#include "tests/pei/FvImage.h"
#include "tests/pei/PeiTestMachine.h"
#include "tests/pei/pcd/LogLines.h"
#include "tests/pei/pcd/PeiModuleBoot.h"
#include "tests/pei/pcd/TestDatabase.h"
#include "tests/support/AssertRecords.h"

namespace kest::test {

// Boots the module over a database image generated from a token list and drives it through the PPI
// tables it installs, so the expected values below come from kPeiTokens. The fixture builds the
// image, starts the module and looks up the tables; the tests then call them and compare results,
// HOBs, log text and assertion records. The service table filled here connects the module to the
// foundation's real services. The EFIAPI functions take no context argument, so gVariables, gGrow,
// gCallbacks and gPcd are globals: SetUp resets the first three and Boot sets the last.
void FillServiceTable(EFI_PEI_SERVICES &Table) {
  Table.InstallPpi = PeiInstallPpi;
  Table.ReInstallPpi = PeiReInstallPpi;
  Table.LocatePpi = PeiLocatePpi;
  Table.NotifyPpi = PeiNotifyPpi;
  Table.GetBootMode = PeiGetBootMode;
  Table.SetBootMode = PeiSetBootMode;
  Table.GetHobList = PeiGetHobList;
  Table.CreateHob = PeiCreateHob;
  Table.AllocatePool = PeiAllocatePool;
  Table.FfsFindNextVolume = PeiFfsFindNextVolume;
  Table.FfsFindNextFile = PeiFfsFindNextFile;
  Table.FfsFindSectionData = PeiFfsFindSectionData;
  Table.FfsFindFileByName = PeiFfsFindFileByName;
  Table.FindSectionData3 = PeiFfsFindSectionData3;
}

namespace {

// The read-only variable PPI over a map; Grow makes a variable one byte longer between the
// size query and the read, as a variable that changes under the reader would.
std::map<std::u16string, Bytes> gVariables;
bool gGrow = false;

// Answers in the usual two steps: a size that is too small gets the needed size back with
// EFI_BUFFER_TOO_SMALL, and a second call with a large enough buffer gets the bytes. Attributes is
// left unwritten.
EFI_STATUS EFIAPI GetVariable(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *, CONST CHAR16 *Name,
                              CONST EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                              VOID *Data) {
  // The token list names Vendor as the GUID of its variable-backed tokens, so a lookup under a
  // different GUID finds nothing, even when the name matches.
  if (std::memcmp(Guid, &kVendor, 16) != 0) {
    return EFI_NOT_FOUND;
  }
  auto Found = gVariables.find(Name);
  if (Found == gVariables.end()) {
    return EFI_NOT_FOUND;
  }
  // A call without a buffer leaves the variable alone, so the size query still reports the old
  // length. With 4 bytes stored, the query says 4, the read makes it 5, and a 4-byte buffer is
  // then refused.
  if (Data != nullptr && gGrow) {
    Found->second.push_back(0xEE);
  }
  // This check comes before the copy, so a refused call leaves Data untouched, and a size query
  // may pass a null buffer with size 0.
  if (*DataSize < Found->second.size()) {
    *DataSize = Found->second.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *DataSize = Found->second.size();
  std::memcpy(Data, Found->second.data(), Found->second.size());
  return EFI_SUCCESS;
}

// The second entry, which enumerates variable names, is null, so code under test may call
// GetVariable alone.
EFI_PEI_READ_ONLY_VARIABLE2_PPI gVariablePpi = {GetVariable, nullptr};
EFI_PEI_PPI_DESCRIPTOR gVariablePpiList = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiPeiReadOnlyVariable2PpiGuid, &gVariablePpi};
// The interface pointer is null because the signal carries no data: installing the GUID is the
// whole event.
EFI_PEI_PPI_DESCRIPTOR gEndOfPeiList = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiEndOfPeiSignalPpiGuid, nullptr};

// One call of RecordCallback. The bytes are copied during the call, while Guid stays the pointer
// the module passed: null for a plain token, the token space for an Ex token.
struct CallbackRecord {
  const EFI_GUID *Guid;
  UINTN Token;
  Bytes Data;
  UINT32 StoredThen;  // token 4 when the callback ran
};
std::vector<CallbackRecord> gCallbacks;

// Rounds up to a multiple of To, which must not be 0: Align(21, 8) is (21 + 7) / 8 * 8 = 24.
size_t Align(size_t Value, size_t To) { return (Value + To - 1) / To * To; }
PCD_PPI *gPcd = nullptr;

// Reads token 4 back through the PPI while the set is still in progress, whichever token the
// callback was registered for. That is how a test can tell whether the callback ran before or
// after the store.
VOID EFIAPI RecordCallback(CONST EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size) {
  gCallbacks.push_back({Guid, Token, Bytes((UINT8 *)Data, (UINT8 *)Data + Size), gPcd->Get32(4)});
}
// Each N makes a separate function, so a test can fill callback slots with different pointers
// although the bodies are all empty.
template <int N>
VOID EFIAPI Other(CONST EFI_GUID *, UINTN, VOID *, UINTN) {}

// Owns one simulated machine, the flash region with the module's volume and the image it was built
// from. Tests that loop over cases destroy and rebuild Machine_ in place, because a second boot on
// the same machine would find the HOBs and PPIs of the first.
class PeiDatabase : public testing::Test {
 protected:
  void SetUp() override {
    gVariables.clear();
    gGrow = false;
    gCallbacks.clear();
  }

  // Looks the four tables up even when the entry fails, so that after a refused image gPcd is null
  // and no longer points into an earlier machine.
  [[nodiscard]] EFI_STATUS Boot(const Bytes &Image) {
    EFI_STATUS Status = BootConfigDatabaseModule(Machine_, Image, Flash_);
    Locate(&gPcdPpiGuid, (VOID **)&gPcd);
    Locate(&gEfiPeiPcdPpiGuid, (VOID **)&Pi_);
    Locate(&gGetPcdInfoServicePpiGuid, (VOID **)&Info_);
    Locate(&gEfiGetPcdInfoPpiGuid, (VOID **)&PiInfo_);
    return Status;
  }
  // Keeps the generated image in Image_ so that tests can compare the HOBs with what was built.
  void BootDefault() {
    Image_ = Generate(kPeiTokens).Pei;
    ASSERT_EQ(Boot(Image_), EFI_SUCCESS);
    ASSERT_NE(gPcd, nullptr);
  }
  // The result is cleared first and the status dropped: a null pointer is how callers learn that
  // the PPI is absent.
  void Locate(const EFI_GUID *Guid, VOID **Ppi) {
    *Ppi = nullptr;
    (VOID) PeiLocatePpi(Machine_.PeiServices(), Guid, 0, nullptr, Ppi);
  }
  std::vector<VOID *> DatabaseHobs() {
    std::vector<VOID *> List;
    // The search has to resume after the HOB just found, or it would return the same one again.
    // The list is in creation order, so the live database comes first and a later copy second.
    for (VOID *Hob = PeiGetFirstGuidHob(&gPcdDataBaseHobGuid); Hob != nullptr;
         Hob = PeiGetNextGuidHob(&gPcdDataBaseHobGuid, GetNextHobAfter(Hob))) {
      List.push_back(Hob);
    }
    return List;
  }

  PeiTestMachine Machine_{512 * 1024};
  std::unique_ptr<uint8_t, AlignedFree> Flash_;
  Bytes Image_;
  EFI_PEI_PCD_PPI *Pi_ = nullptr;
  GET_PCD_INFO_SERVICE_PPI *Info_ = nullptr;
  EFI_GET_PCD_INFO_PPI *PiInfo_ = nullptr;
};

TEST_F(PeiDatabase, EntryCopiesTheImageIntoTheLiveHobAndZeroesTheRest) {
  BootDefault();
  auto Hobs = DatabaseHobs();
  ASSERT_EQ(Hobs.size(), 1u);
  const PCD_DB_IMAGE &Image = *(const PCD_DB_IMAGE *)Image_.data();
  // The 16 is the "uninit 16" line of the token list: space that the live database has and the
  // image does not store. HOB lengths are multiples of 8, hence the rounding.
  ASSERT_EQ(GetGuidHobDataSize(Hobs[0]), Align(Image.Length + 16, 8));
  auto *Live = (UINT8 *)GetGuidHobData(Hobs[0]);
  EXPECT_EQ(std::memcmp(Live, Image_.data(), Image.Length), 0);
  EXPECT_EQ(Bytes(Live + Image.Length, Live + Image.Length + 16), Bytes(16, 0));
  VOID *Callbacks = PeiGetFirstGuidHob(&gConfigDatabaseModuleFileGuid);
  ASSERT_NE(Callbacks, nullptr);
  // 15 tokens with 8 callback slots of 8 bytes each: 15 * 64 = 960 bytes.
  EXPECT_EQ(GetGuidHobDataSize(Callbacks), 15u * 64);
  EXPECT_NE(Pi_, nullptr);
  EXPECT_NE(Info_, nullptr);
  EXPECT_NE(PiInfo_, nullptr);
  EXPECT_EQ(Asserts(), std::vector<AssertRecord>{});
}

// Each case changes one thing in an image that boots as generated, so the refusal can be put down
// to that change.
TEST_F(PeiDatabase, ImagesOfAnotherVersionOrSignatureAreRefused) {
  struct Case {
    const char *Name;
    void (*Corrupt)(Bytes &);
  } Cases[] = {
      {"version 6", [](Bytes &I) { Header(I).BuildVersion = 6; }},
      {"version 8", [](Bytes &I) { Header(I).BuildVersion = 8; }},
      {"signature", [](Bytes &I) { Header(I).Signature.Data1 ^= 1; }},
      {"length past the section", [](Bytes &I) { Header(I).Length = uint32_t(I.size() + 1); }},
      {"token table past the end",
       [](Bytes &I) { Header(I).LocalTokenNumberTableOffset = Header(I).Length; }},
      {"Ex token naming no token",
       [](Bytes &I) {
         ((PCD_EX_MAP_ENTRY *)(I.data() + Header(I).ExMapTableOffset))->TokenNumber = 99;
       }},
  };
  for (const Case &One : Cases) {
    SCOPED_TRACE(One.Name);
    Machine_.~PeiTestMachine();
    new (&Machine_) PeiTestMachine(512 * 1024);
    Bytes Image = Generate(kPeiTokens).Pei;
    One.Corrupt(Image);
    EXPECT_EQ(Boot(Image), EFI_VOLUME_CORRUPTED);
    // The recorded text is the asserted expression after macro expansion, so ASSERT (FALSE) shows
    // up as this cast.
    EXPECT_EQ(Asserts().back().Text, "((BOOLEAN)(0==1))");
    EXPECT_EQ(gPcd, nullptr);
  }
}

TEST_F(PeiDatabase, EveryGetterReadsItsWidthByNumberAndByGuid) {
  BootDefault();
  EXPECT_EQ(gPcd->GetBool(1), TRUE);
  EXPECT_EQ(gPcd->Get8(2), 0x12);
  EXPECT_EQ(gPcd->Get16(3), 0x1234);
  EXPECT_EQ(gPcd->Get32(4), 0x12345678u);
  EXPECT_EQ(gPcd->Get64(5), 0x1122334455667788u);
  EXPECT_EQ(Bytes((UINT8 *)gPcd->GetPtr(6), (UINT8 *)gPcd->GetPtr(6) + 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(std::u16string((char16_t *)gPcd->GetPtr(7)), u"Kest");
  // A buffer token reports its current size and not its maximum. Token 6 holds 3 of 32 bytes, and
  // token 7 holds the four characters of "Kest" and a terminator, 5 * 2 = 10. Tokens 8 and 9
  // report the sizes of their defaults, 2 and 4.
  struct {
    UINTN Token;
    UINTN Size;
  } Sizes[] = {{1, 1}, {2, 1}, {3, 2}, {4, 4}, {5, 8}, {6, 3}, {7, 10}, {8, 2}, {9, 4}, {13, 8}};
  for (auto [Token, Size] : Sizes) {
    EXPECT_EQ(gPcd->GetSize(Token), Size) << Token;
  }
  EXPECT_EQ(gPcd->Get32Ex(&kOtherSpace, 0x100), 7u);
  EXPECT_EQ(Pi_->Get32(&kOtherSpace, 0x100), 7u);
  EXPECT_EQ(gPcd->Get8Ex(&kSpace, 0x200), 3);
  // A boolean getter fits a u8 token because both are one byte wide, and the stored 3 comes back
  // as it is, not reduced to TRUE.
  EXPECT_EQ(Pi_->GetBool(&kSpace, 0x200), 3);
  EXPECT_EQ(Pi_->Get16(&gEfiVurmModulePkgTokenSpaceGuid, 0x30004), 0);
  EXPECT_EQ(Pi_->Get64(&gEfiVurmModulePkgTokenSpaceGuid, 0x30006), 0u);
  EXPECT_EQ(Pi_->GetSize(&gEfiVurmModulePkgTokenSpaceGuid, 0x30005), 1u);
  EXPECT_EQ(gPcd->GetSizeEx(&kOtherSpace, 0x100), 4u);
  EXPECT_EQ(Asserts(), std::vector<AssertRecord>{});
  // A getter of the wrong width, a token out of range and an unknown space are programming errors.
  EXPECT_EQ(gPcd->Get16(4), 0);
  // These texts are the module's own source expressions, so rewording an assertion there means
  // changing it here as well.
  EXPECT_EQ(Asserts().back().Text, "(GetSize == PeiPcdGetSize(TokenNumber + 1)) || (GetSize == 0)");
  // Local numbers run from 1 to 15 in this database, which makes 16 the first one past the end.
  EXPECT_EQ(gPcd->Get8(16), 0);
  EXPECT_EQ(Asserts().back().Text, "TokenNumber + 1 < (LocalTokenCount + 1)");
  EXPECT_EQ(gPcd->Get8(0), 0);
  EXPECT_EQ(Asserts().back().Text, "TokenNumber + 1 < (LocalTokenCount + 1)");
  EXPECT_EQ(gPcd->Get8Ex(&kVendor, 1), 0);  // the vendor GUID is in the table but has no tokens
  EXPECT_EQ(Asserts().back().Text, "TokenNumber + 1 < (LocalTokenCount + 1)");
  const EFI_GUID Unknown = {9, 0, 0, {0}};
  EXPECT_EQ(gPcd->Get8Ex(&Unknown, 1), 0);
  // A further assertion follows the one about the GUID, so the record wanted is the last but one.
  EXPECT_EQ(Asserts()[Asserts().size() - 2].Text, "MatchGuid != ((void *) 0)");
}

TEST_F(PeiDatabase, EverySetterStoresItsWidthAndRefusesAnother) {
  BootDefault();
  EXPECT_EQ(gPcd->SetBool(1, FALSE), EFI_SUCCESS);
  EXPECT_EQ(gPcd->Set8(2, 0xA5), EFI_SUCCESS);
  EXPECT_EQ(gPcd->Set16(3, 0xBEEF), EFI_SUCCESS);
  EXPECT_EQ(gPcd->Set32(4, 0xCAFEF00D), EFI_SUCCESS);
  EXPECT_EQ(gPcd->Set64(5, 0x0102030405060708), EFI_SUCCESS);
  // The values are read back after all five sets, so a store that spilled into a neighbouring
  // token would show.
  EXPECT_EQ(gPcd->GetBool(1), FALSE);
  EXPECT_EQ(gPcd->Get8(2), 0xA5);
  EXPECT_EQ(gPcd->Get16(3), 0xBEEF);
  EXPECT_EQ(gPcd->Get32(4), 0xCAFEF00Du);
  EXPECT_EQ(gPcd->Get64(5), 0x0102030405060708u);
  EXPECT_EQ(gPcd->Set32Ex(&kOtherSpace, 0x100, 99), EFI_SUCCESS);
  EXPECT_EQ(Pi_->Set8(&kSpace, 0x200, 4), EFI_SUCCESS);
  EXPECT_EQ(Pi_->SetBool(&kSpace, 0x200, 1), EFI_SUCCESS);
  EXPECT_EQ(gPcd->Get32Ex(&kOtherSpace, 0x100), 99u);
  EXPECT_EQ(gPcd->Get8Ex(&kSpace, 0x200), 1);
  const EFI_GUID *Vurm = &gEfiVurmModulePkgTokenSpaceGuid;
  EXPECT_EQ(gPcd->Set16Ex(Vurm, 0x30004, 3), EFI_SUCCESS);
  EXPECT_EQ(gPcd->Get16Ex(Vurm, 0x30004), 3);
  EXPECT_EQ(gPcd->Set64Ex(Vurm, 0x30006, 0xF000), EFI_SUCCESS);
  EXPECT_EQ(gPcd->Get64Ex(Vurm, 0x30006), 0xF000u);
  EXPECT_EQ(gPcd->SetBoolEx(&kSpace, 0x200, 0), EFI_SUCCESS);
  EXPECT_EQ(gPcd->GetBoolEx(&kSpace, 0x200), 0);
  UINT8 Two[2] = {7, 8};
  UINTN Size = 2;
  // The token was built with one byte, {0}, and max=512, so a two-byte value fits and its current
  // size grows to 2.
  EXPECT_EQ(gPcd->SetPtrEx(Vurm, 0x30005, &Size, Two), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(gPcd->GetPtrEx(Vurm, 0x30005), Two, 2), 0);
  EXPECT_EQ(Pi_->GetSize(Vurm, 0x30005), 2u);

  // The wrong width changes nothing.
  EXPECT_EQ(gPcd->Set32(5, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gPcd->Set64(4, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pi_->Set16(&kOtherSpace, 0x100, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gPcd->Get64(5), 0x0102030405060708u);
  // An Ex number that its space does not have gives EFI_NOT_FOUND, unlike a wrong width, which
  // gives EFI_INVALID_PARAMETER.
  EXPECT_EQ(gPcd->Set8Ex(&kOtherSpace, 0x999, 1), EFI_NOT_FOUND);
}

TEST_F(PeiDatabase, BufferSetsUpToTheMaximumAndOneOver) {
  BootDefault();
  Bytes Full(32, 0x5A);
  // Both tokens are declared with max=32. Token 7 is a string, yet it takes 32 bytes without a
  // terminator like a plain buffer.
  for (UINTN Token : {6, 7}) {
    UINTN Size = 32;
    EXPECT_EQ(gPcd->SetPtr(Token, &Size, Full.data()), EFI_SUCCESS) << Token;
    EXPECT_EQ(gPcd->GetSize(Token), 32u);
    EXPECT_EQ(std::memcmp(gPcd->GetPtr(Token), Full.data(), 32), 0);
    Bytes Over(33, 0x11);
    Size = 33;
    EXPECT_EQ(gPcd->SetPtr(Token, &Size, Over.data()), EFI_INVALID_PARAMETER);
    // The refused call writes the maximum back into Size, so a caller can learn the limit, and the
    // 32 bytes stored before stay in place.
    EXPECT_EQ(Size, 32u);
    EXPECT_EQ(gPcd->GetSize(Token), 32u);
    EXPECT_EQ(std::memcmp(gPcd->GetPtr(Token), Full.data(), 32), 0);
    // A shorter value lowers the current size while the maximum stays. Size has to be set again
    // because the refused call overwrote it.
    Size = 2;
    EXPECT_EQ(gPcd->SetPtr(Token, &Size, Over.data()), EFI_SUCCESS);
    EXPECT_EQ(gPcd->GetSize(Token), 2u);
  }
  // 40 bytes would be too many for tokens 6 and 7 but fit here, since this token was declared with
  // max=512: the limit belongs to the token.
  UINTN Size = 40;
  Bytes Forty(40, 1);
  EXPECT_EQ(Pi_->SetPtr(&gEfiVurmModulePkgTokenSpaceGuid, 0x30005, &Size, Forty.data()),
            EFI_SUCCESS);
  EXPECT_EQ(Pi_->GetSize(&gEfiVurmModulePkgTokenSpaceGuid, 0x30005), 40u);
  // Variable-backed and VPD tokens cannot be set in PEI.
  EXPECT_EQ(gPcd->Set16(8, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Asserts().back().Text, "((BOOLEAN)(0==1))");
}

TEST_F(PeiDatabase, CallbacksSeeTheNewDataBeforeItIsStored) {
  BootDefault();
  ASSERT_EQ(gPcd->CallbackOnSet(nullptr, 4, RecordCallback), EFI_SUCCESS);
  ASSERT_EQ(Pi_->CallbackOnSet(&kOtherSpace, 0x100, RecordCallback), EFI_SUCCESS);
  ASSERT_EQ(gPcd->Set32(4, 0x01020304), EFI_SUCCESS);
  ASSERT_EQ(gCallbacks.size(), 1u);
  EXPECT_EQ(gCallbacks[0].Guid, nullptr);
  EXPECT_EQ(gCallbacks[0].Token, 4u);
  // The callback gets the value as it lies in memory, lowest byte first: 0x01020304 arrives as 4,
  // 3, 2, 1.
  EXPECT_EQ(gCallbacks[0].Data, (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(gCallbacks[0].StoredThen, 0x12345678u);

  ASSERT_EQ(Pi_->Set32(&kOtherSpace, 0x100, 5), EFI_SUCCESS);
  ASSERT_EQ(gCallbacks.size(), 2u);
  ASSERT_NE(gCallbacks[1].Guid, nullptr);
  // The GUID is compared by content, since the module may pass a pointer to its own copy. The
  // token reported with it is the Ex number 0x100, not the local number 14.
  EXPECT_EQ(std::memcmp(gCallbacks[1].Guid, &kOtherSpace, 16), 0);
  EXPECT_EQ(gCallbacks[1].Token, 0x100u);

  // A set that is refused runs no callback, plain or Ex.
  EXPECT_EQ(gPcd->Set64(4, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pi_->Set8(&kOtherSpace, 0x100, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gCallbacks.size(), 2u);

  ASSERT_EQ(gPcd->CancelCallback(nullptr, 4, RecordCallback), EFI_SUCCESS);
  // The first cancel emptied the slot, so a second one finds no match and reports it.
  EXPECT_EQ(gPcd->CancelCallback(nullptr, 4, RecordCallback), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gPcd->CallbackOnSet(nullptr, 4, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(gPcd->Set32(4, 9), EFI_SUCCESS);
  EXPECT_EQ(gCallbacks.size(), 2u);
}

TEST_F(PeiDatabase, ATokenHoldsEightCallbacksInSlotOrder) {
  BootDefault();
  // Seven different functions, which leave one of the eight slots for RecordCallback.
  PCD_PROTOCOL_CALLBACK Functions[] = {Other<0>, Other<1>, Other<2>, Other<3>,
                                       Other<4>, Other<5>, Other<6>};
  for (auto Function : Functions) {
    ASSERT_EQ(gPcd->CallbackOnSet(nullptr, 2, Function), EFI_SUCCESS);
  }
  ASSERT_EQ(gPcd->CallbackOnSet(nullptr, 2, RecordCallback), EFI_SUCCESS);  // the 8th
  EXPECT_EQ(gPcd->CallbackOnSet(nullptr, 2, Other<0>), EFI_OUT_OF_RESOURCES);
  // Frees a slot in the middle, so the next registration must reuse a gap and cannot simply
  // append.
  ASSERT_EQ(gPcd->CancelCallback(nullptr, 2, Other<3>), EFI_SUCCESS);
  EXPECT_EQ(gPcd->CallbackOnSet(nullptr, 2, Other<0>), EFI_SUCCESS);  // a function may repeat
  // The set runs a full table of eight callbacks, but the other seven record nothing, so a single
  // record is expected.
  ASSERT_EQ(gPcd->Set8(2, 1), EFI_SUCCESS);
  EXPECT_EQ(gCallbacks.size(), 1u);
  // Ex tokens have no plain number; variable-backed tokens no callbacks.
  EXPECT_EQ(gPcd->CallbackOnSet(nullptr, 11, RecordCallback), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Asserts().back().Text, "TokenNumber + 1 < (PeiNexTokenNumber + 1)");
  EXPECT_EQ(gPcd->CallbackOnSet(nullptr, 8, RecordCallback), EFI_INVALID_PARAMETER);
  // The bit tested is 0x8 << 28 = 0x80000000, the top bit of the token's table word, which is set
  // for the variable-backed token 8.
  EXPECT_EQ(Asserts().back().Text, "(LocalTokenNumber & (0x8U << 28)) == 0");
  EXPECT_EQ(Pi_->CallbackOnSet(&kOtherSpace, 0x999, RecordCallback), EFI_NOT_FOUND);
}

TEST_F(PeiDatabase, EnumerationWalksPlainTokensThenEachSpaceToItsEnd) {
  BootDefault();
  std::vector<UINTN> Plain;
  // Zero starts the walk, and the call that finds no further token puts zero back, so the same
  // variable could start another walk.
  UINTN Token = 0;
  while (gPcd->GetNextToken(nullptr, &Token) == EFI_SUCCESS) {
    Plain.push_back(Token);
  }
  EXPECT_EQ(Plain, (std::vector<UINTN>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(Token, 0u);
  // 11 is the first Ex token and so no valid place to continue a plain walk. The failed call
  // leaves Token alone, unlike the normal end, which resets it to 0.
  Token = 11;
  EXPECT_EQ(gPcd->GetNextToken(nullptr, &Token), EFI_NOT_FOUND);
  EXPECT_EQ(Token, 11u);

  std::vector<UINTN> Vurm;
  Token = 0;
  while (Pi_->GetNextToken(&gEfiVurmModulePkgTokenSpaceGuid, &Token) == EFI_SUCCESS) {
    Vurm.push_back(Token);
  }
  EXPECT_EQ(Vurm, (std::vector<UINTN>{0x30004, 0x30005, 0x30006}));
  EXPECT_EQ(Token, 0u);
  Token = 0x12345;
  EXPECT_EQ(Pi_->GetNextToken(&kSpace, &Token), EFI_NOT_FOUND);
  EXPECT_EQ(Token, 0x12345u);
  // Vendor is in the GUID table for the sake of the variables, but no Ex token belongs to it. That
  // is also why the space walk below lists three spaces and not four.
  EXPECT_EQ(Pi_->GetNextToken(&kVendor, &Token), EFI_NOT_FOUND);

  std::vector<EFI_GUID> Spaces;
  // Null plays the part that zero plays for tokens: it starts the walk and is what the last call
  // leaves behind.
  const EFI_GUID *Space = nullptr;
  while (Pi_->GetNextTokenSpace(&Space) == EFI_SUCCESS) {
    Spaces.push_back(*Space);
  }
  EXPECT_EQ(Space, nullptr);
  ASSERT_EQ(Spaces.size(), 3u);
  EXPECT_EQ(std::memcmp(&Spaces[0], &gEfiVurmModulePkgTokenSpaceGuid, 16), 0);
  EXPECT_EQ(std::memcmp(&Spaces[1], &kOtherSpace, 16), 0);
  EXPECT_EQ(std::memcmp(&Spaces[2], &kSpace, 16), 0);
}

TEST_F(PeiDatabase, InformationGivesTypeSizeAndFullName) {
  BootDefault();
  EFI_PCD_INFO Info;
  ASSERT_EQ(Info_->GetInfo(1, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.PcdType, EFI_PCD_TYPE_BOOL);
  EXPECT_EQ(Info.PcdSize, 1u);
  EXPECT_STREQ(Info.PcdName, "Space.Flag");
  struct {
    UINTN Token;
    EFI_PCD_TYPE Type;
  } Types[] = {{2, EFI_PCD_TYPE_8},
               {3, EFI_PCD_TYPE_16},
               {4, EFI_PCD_TYPE_32},
               {5, EFI_PCD_TYPE_64},
               {6, EFI_PCD_TYPE_PTR}};
  for (auto [Token, Type] : Types) {
    ASSERT_EQ(Info_->GetInfo(Token, &Info), EFI_SUCCESS);
    EXPECT_EQ(Info.PcdType, Type) << Token;
  }
  // Token 0 asks about the space instead of a token. The plain space has no name, so the call
  // succeeds with a null one, while token 0 of an Ex space below gives the name "Other" and size
  // 0.
  ASSERT_EQ(Info_->GetInfo(0, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.PcdName, nullptr);
  // 11 exists, but as an Ex token it can be described only through its space and Ex number.
  EXPECT_EQ(Info_->GetInfo(11, &Info), EFI_NOT_FOUND);
  ASSERT_EQ(PiInfo_->GetInfo(&kOtherSpace, 0x100, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.PcdType, EFI_PCD_TYPE_32);
  EXPECT_STREQ(Info.PcdName, "Other.ExDword");
  ASSERT_EQ(Info_->GetInfoEx(&kOtherSpace, 0, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.PcdSize, 0u);
  EXPECT_STREQ(Info.PcdName, "Other");
  EXPECT_EQ(PiInfo_->GetInfo(&kOtherSpace, 0x101, &Info), EFI_NOT_FOUND);
  EXPECT_EQ(PiInfo_->GetSku(), 0u);
}

TEST_F(PeiDatabase, ADatabaseWithoutNamesOrExTokensHasNeither) {
  // With "names off" the name table offset is 0, which information calls must treat as having no
  // name. No token has an ex= number, so both Ex walks end on their first call.
  Image_ = Generate("pei\nnames off\ntoken Space A u8 1\ntoken Space B u16 2\n").Pei;
  ASSERT_EQ(Header(Image_).PcdNameTableOffset, 0u);
  ASSERT_EQ(Boot(Image_), EFI_SUCCESS);
  EFI_PCD_INFO Info;
  ASSERT_EQ(Info_->GetInfo(2, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.PcdName, nullptr);
  const EFI_GUID *Space = nullptr;
  EXPECT_EQ(Pi_->GetNextTokenSpace(&Space), EFI_NOT_FOUND);
  UINTN Token = 0;
  EXPECT_EQ(Pi_->GetNextToken(&kSpace, &Token), EFI_NOT_FOUND);
}

TEST_F(PeiDatabase, TheSkuIsSetOnceWithItsLogLines) {
  BootDefault();
  gPcd->SetSku(0);
  EXPECT_NE(Log().find("ConfigDatabaseModule - SkuId 0x0 is to be set.\n"
                       "ConfigDatabaseModule - SkuId is same to current system Sku.\n"),
            std::string::npos);
  // The list holds SKUs 1 and 2, so 7 is turned down. Neither this call nor the one for the
  // current SKU uses up the single change allowed, as the switch to SKU 1 below still works.
  gPcd->SetSku(7);
  EXPECT_NE(
      Log().find(
          "ConfigDatabaseModule - Invalid input SkuId, the default SKU Id will be still used.\n"),
      std::string::npos);
  EXPECT_EQ(Info_->GetSku(), 0u);

  gPcd->SetSku(1);
  EXPECT_NE(Log().find("ConfigDatabaseModule - SkuId is found in SkuId table.\n"
                       "ConfigDatabaseModule - Set current SKU Id to 0x1.\n"),
            std::string::npos);
  EXPECT_EQ(Info_->GetSku(), 1u);
  // Selecting the SKU writes its changes over the live values. Buffer also takes the new length, 5
  // bytes instead of 3.
  EXPECT_EQ(gPcd->Get32(4), 0xAAAAAAAAu);
  EXPECT_EQ(gPcd->GetSize(6), 5u);
  EXPECT_EQ(Bytes((UINT8 *)gPcd->GetPtr(6), (UINT8 *)gPcd->GetPtr(6) + 5), (Bytes{5, 6, 7, 8, 9}));
  EXPECT_EQ(gPcd->Get8(2), 0x12);  // SKU 2's change is not applied

  // SKU 2 is in the list, so the refusal comes from the earlier change alone. The expected
  // messages have no line ends and run straight into the assertion.
  gPcd->SetSku(2);
  EXPECT_NE(
      Log().find(
          "ConfigDatabaseModule - The SKU Id could be changed only once."
          "ConfigDatabaseModule - The SKU Id was set to 0x1 already, it could not be set to 0x2 any more."
          "ASSERT "),
      std::string::npos);
  EXPECT_NE(Log().find("ConfigDatabaseModule.cpp"), std::string::npos);
  EXPECT_EQ(Info_->GetSku(), 1u);
  EXPECT_EQ(gPcd->Get8(2), 0x12);
}

TEST_F(PeiDatabase, VariableBackedTokensReadTheirVariableOrTheirDefault) {
  BootDefault();
  // The PPI is installed after the module has started, so the module has to look it up when a
  // token is read.
  ASSERT_EQ(PeiInstallPpi(Machine_.PeiServices(), &gVariablePpiList), EFI_SUCCESS);
  EXPECT_EQ(gPcd->Get16(8), 0x55);  // no variable
  EXPECT_EQ(Bytes((UINT8 *)gPcd->GetPtr(9), (UINT8 *)gPcd->GetPtr(9) + 4), (Bytes{9, 9, 9, 9}));
  gVariables[u"Setup"] = {0, 0, 0x34};  // shorter than offset 2 + 2
  EXPECT_EQ(gPcd->Get16(8), 0x55);
  // Token 8 starts at offset 2 and reads 0x34, 0x12 as 0x1234. Token 9 starts at offset 4, where
  // two bytes are left, and keeps its default 9, 9 for the rest.
  gVariables[u"Setup"] = {0, 0, 0x34, 0x12, 1, 2};
  EXPECT_EQ(gPcd->Get16(8), 0x1234);
  // A buffer token reads the part behind its offset that exists.
  EXPECT_EQ(Bytes((UINT8 *)gPcd->GetPtr(9), (UINT8 *)gPcd->GetPtr(9) + 4), (Bytes{1, 2, 9, 9}));
  // The defaults stay as built: once the variable is gone the default is back.
  gVariables.clear();
  EXPECT_EQ(gPcd->Get16(8), 0x55);
  EXPECT_EQ(Bytes((UINT8 *)gPcd->GetPtr(9), (UINT8 *)gPcd->GetPtr(9) + 4), (Bytes{9, 9, 9, 9}));
  // A variable that no longer fits the buffer its size was read for counts as absent.
  gVariables[u"Setup"] = {0, 0, 0x34, 0x12};
  gGrow = true;
  EXPECT_EQ(gPcd->Get16(8), 0x55);
  gGrow = false;
  // One larger than a pool allocation holds, too, without stopping the boot.
  gVariables[u"Setup"] = Bytes(0x10000, 0);
  // A nonzero byte at the token's offset makes a wrong read visible: using the variable would give
  // 0x34, the default gives 0x55.
  gVariables[u"Setup"][2] = 0x34;
  EXPECT_EQ(gPcd->Get16(8), 0x55);
  EXPECT_EQ(Log().find("ASSERT"), std::string::npos) << Log();
  EXPECT_NE(Log().find("no room for the 0x10000 bytes of variable Setup"), std::string::npos)
      << Log();
}

TEST_F(PeiDatabase, EndOfPeiAddsTheAllSkuCopyExceptOnS3) {
  for (EFI_BOOT_MODE Mode : {EFI_BOOT_MODE(0), BOOT_ON_S3_RESUME}) {
    SCOPED_TRACE(Mode);
    Machine_.~PeiTestMachine();
    new (&Machine_) PeiTestMachine(512 * 1024);
    BootDefault();
    // The mode is changed after the entry has run and before the signal, so the module must ask
    // for it when the signal arrives.
    ASSERT_EQ(PeiSetBootMode(Machine_.PeiServices(), Mode), EFI_SUCCESS);
    ASSERT_EQ(PeiInstallPpi(Machine_.PeiServices(), &gEndOfPeiList), EFI_SUCCESS);
    auto Hobs = DatabaseHobs();
    if (Mode == BOOT_ON_S3_RESUME) {
      EXPECT_EQ(Hobs.size(), 1u);
      continue;
    }
    ASSERT_EQ(Hobs.size(), 2u);
    const PCD_DB_IMAGE &Image = *(const PCD_DB_IMAGE *)Image_.data();
    // The HOB may be a few bytes longer than the data because its length is rounded up to a
    // multiple of 8.
    EXPECT_GE(GetGuidHobDataSize(Hobs[1]), Image.LengthForAllSkus);
    EXPECT_EQ(std::memcmp(GetGuidHobData(Hobs[1]), Image_.data(), Image.LengthForAllSkus), 0);
  }
}

// A default-value buffer: its head, a first section naming {SKU 0, store 0} and holding the
// variable store, then a section for {SKU 0, store 1} with deltas.
Bytes DefaultBuffer(uint32_t SecondDataSize, std::vector<uint32_t> Deltas) {
  // A minimal variable store: its GUID in bytes 0 to 15, its size in bytes 16 to 19, and zeros
  // from there to byte 31 for deltas to change.
  Bytes Store(32, 0);
  EFI_GUID StoreGuid = {0x5A5A5A5A, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  std::memcpy(Store.data(), &StoreGuid, 16);
  uint32_t StoreSize = 32;
  std::memcpy(Store.data() + 16, &StoreSize, 4);
  Bytes Out(16, 0);
  auto U32 = [&](uint32_t V) { Append(Out, &V, 4); };
  auto U64 = [&](uint64_t V) { Append(Out, &V, 8); };
  // First section at 16: DataSize, HeaderSize 4 + 16, one entry, the store.
  U32(8 + 16 + 32);
  // The header size counts its own 4 bytes and one 16-byte entry: SKU as 8 bytes, store as 4, and
  // 4 more of zero.
  U32(4 + 16);
  U64(0);
  U32(0);
  U32(0);
  Append(Out, Store.data(), Store.size());
  PadTo(Out, 8);
  // The size comes from the test case and may disagree with what follows. This section starts at
  // 16 + 56 = 72, already a multiple of 8.
  U32(SecondDataSize);
  U32(4 + 16);
  U64(0);
  U32(1);
  U32(0);
  // A delta packs a byte and its place in the store: 0xAB000014 puts 0xAB at offset 0x14 = 20.
  // 0xAB000020 means offset 32, one past the end of the 32-byte store.
  for (uint32_t Delta : Deltas) {
    U32(Delta);
  }
  uint32_t Total = uint32_t(Out.size());
  // The total length belongs at offset 4 of the head but is known only once the sections have been
  // appended.
  std::memcpy(Out.data() + 4, &Total, 4);
  return Out;
}

TEST_F(PeiDatabase, SettingTheDefaultStoreBuildsTheVariableStoreHob) {
  // Must equal the GUID that DefaultBuffer writes at the start of the store, because the HOB is
  // filed under the store's own GUID.
  const EFI_GUID StoreGuid = {0x5A5A5A5A, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  struct Case {
    const char *Name;
    UINT16 Store;
    uint32_t SecondDataSize;
    std::vector<uint32_t> Deltas;
    std::vector<std::pair<size_t, uint8_t>> Expected;  // bytes of the store HOB
  } Cases[] = {
      {"the first section's store", 0, 8 + 16 + 4, {0xAB000014}, {{20, 0}}},
      {"the second section's deltas",
       1,
       8 + 16 + 8,
       {0xAB000014, 0xCD000015},
       {{20, 0xAB}, {21, 0xCD}}},
      {"a delta past the store is left out", 1, 8 + 16 + 8, {0xAB000020, 0xCD000015}, {{21, 0xCD}}},
      {"a section of length 0 ends the walk", 1, 0, {}, {{20, 0}}},
      {"a section past the buffer ends the walk", 1, 0x1000, {0xAB000014}, {{20, 0}}},
  };
  for (const Case &One : Cases) {
    SCOPED_TRACE(One.Name);
    Machine_.~PeiTestMachine();
    new (&Machine_) PeiTestMachine(512 * 1024);
    BootDefault();
    Bytes Buffer = DefaultBuffer(One.SecondDataSize, One.Deltas);
    UINTN Size = Buffer.size();
    // The buffer has to be in place before the store number is set, because setting token 0x30004
    // is what triggers building the HOB from it.
    ASSERT_EQ(Pi_->SetPtr(&gEfiVurmModulePkgTokenSpaceGuid, 0x30005, &Size, Buffer.data()),
              EFI_SUCCESS);
    ASSERT_EQ(Pi_->Set16(&gEfiVurmModulePkgTokenSpaceGuid, 0x30004, One.Store), EFI_SUCCESS);
    VOID *Hob = PeiGetFirstGuidHob(&StoreGuid);
    ASSERT_NE(Hob, nullptr);
    EXPECT_EQ(GetGuidHobDataSize(Hob), 32u);
    // For store 0 and for the two broken sections, byte 20 must still be 0, which shows that no
    // delta was applied.
    for (auto [At, Byte] : One.Expected) {
      EXPECT_EQ(((UINT8 *)GetGuidHobData(Hob))[At], Byte) << At;
    }
    // The callback cancelled itself: a second set builds no second HOB.
    ASSERT_EQ(Pi_->Set16(&gEfiVurmModulePkgTokenSpaceGuid, 0x30004, One.Store), EFI_SUCCESS);
    EXPECT_EQ(PeiGetNextGuidHob(&StoreGuid, GetNextHobAfter(Hob)), nullptr);
  }
}

}  // namespace
}  // namespace kest::test
