// Form updates between labels and the form-set opcodes of a package list.
#include "support/uefi/HiiFormPackage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Guid/IfrExtension.h"
#include "support/uefi/HiiOpCodeCreators.h"
#include "support/uefi/MemoryAllocation.h"
#include "tests/support/uefi/FakeHii.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::test::FakeHii;
using kest::test::ImagePlatform;
using testing::ElementsAre;
using Bytes = std::vector<UINT8>;

// Forms puts this GUID in the form set it builds, so updates that name it find the form. The cases
// below that name OtherFormSetGuid instead must miss.
constexpr EFI_GUID FormSetGuid = {
    0x5A6B7C8D, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr EFI_GUID OtherFormSetGuid = {
    0x0D0C0B0A, 0x0F0E, 0x1110, {0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19}};
// Identifies the package list as a whole. It goes in the list header and plays no part in finding
// a form set.
constexpr EFI_GUID ListGuid = {
    0x00000001, 0x0002, 0x0003, {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B}};

// Opcode bytes built with the creators.
class OpCodes {
 public:
  // The handle owns two pool blocks, the buffer record and its bytes, so each live builder adds
  // two entries to Firmware.LivePool. The tests declare ImagePlatform first: locals are destroyed
  // in reverse order, so the platform still stands when the destructor frees the handle.
  OpCodes() : Handle_(HiiNewOpCodeHandle()) {}
  ~OpCodes() { HiiDeleteOpCodeHandle(Handle_); }
  // A copy would hold the same handle, and both destructors would free it.
  OpCodes(const OpCodes &) = delete;
  OpCodes &operator=(const OpCodes &) = delete;
  VOID *Handle() const { return Handle_; }
  OpCodes &Label(UINT16 Number) {
    // Only the fields after the GUID are set here. HiiCreateGuidOpCode supplies the header and the
    // GUID, and the result is 21 bytes long.
    EFI_IFR_GUID_LABEL Template{};
    Template.ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
    Template.Number = Number;
    HiiCreateGuidOpCode(Handle_, &gIfrExtensionGuid, &Template, sizeof(Template));
    return *this;
  }
  OpCodes &Subtitle(EFI_STRING_ID Prompt) {
    HiiCreateSubtitleOpCode(Handle_, Prompt, 0);
    return *this;
  }
  OpCodes &FormSet(const EFI_GUID &Guid) {
    UINT8 Template[sizeof(EFI_IFR_FORM_SET)] = {};
    std::memcpy(Template + offsetof(EFI_IFR_FORM_SET, Guid), &Guid, sizeof(Guid));
    // The template starts with two zero bytes where the emitter writes opcode and length, so it
    // has to be writable. The last arguments ask for no extension bytes and for an open scope,
    // which a later End() must close.
    HiiEmitOpCodeEx(Handle_, Template, EFI_IFR_FORM_SET_OP, sizeof(Template), 0, 1);
    return *this;
  }
  OpCodes &Form(UINT8 OpCode, EFI_FORM_ID FormId) {
    // The id is stored low byte first, so 0x1000 becomes 0x00, 0x10. The bytes 1, 0 after it are a
    // title id.
    UINT8 Template[sizeof(EFI_IFR_FORM)] = {0, 0, (UINT8)FormId, (UINT8)(FormId >> 8), 1, 0};
    // A plain form takes all 6 bytes. A form map ends after the id, so only 4 are emitted and the
    // title is left out. Both open a scope.
    HiiEmitOpCodeEx(Handle_, Template, OpCode, OpCode == EFI_IFR_FORM_OP ? 6 : 4, 0, 1);
    return *this;
  }
  OpCodes &End() {
    HiiCreateEndOpCode(Handle_);
    return *this;
  }
  // Returns a copy, because the opcode buffer can move when it grows and is freed with the
  // builder.
  Bytes Get() const {
    auto *Buffer = (HII_OPCODE_BUFFER *)Handle_;
    return Bytes(Buffer->Buffer, Buffer->Buffer + Buffer->UsedSize);
  }

 private:
  VOID *Handle_;
};

Bytes Package(UINT8 Type, const Bytes &Body) {
  // The length is 24 bits wide, low byte first, and counts the 4-byte header itself. A body of 2
  // bytes gives 06 00 00 and then the type.
  UINT32 Length = (UINT32)(Body.size() + 4);
  Bytes Result = {(UINT8)Length, (UINT8)(Length >> 8), (UINT8)(Length >> 16), Type};
  Result.insert(Result.end(), Body.begin(), Body.end());
  return Result;
}

Bytes List(const std::vector<Bytes> &Packages) {
  Bytes Result(sizeof(EFI_GUID) + 4);
  std::memcpy(Result.data(), &ListGuid, sizeof(ListGuid));
  for (const Bytes &Each : Packages) {
    Result.insert(Result.end(), Each.begin(), Each.end());
  }
  // The end package: length 4, type 0xDF, no body.
  Result.insert(Result.end(), {0x04, 0x00, 0x00, 0xDF});
  // The total is known only now, so it is patched in after the GUID at offset 16. It counts the
  // header and the end package: a list holding only Strings is 20 + 6 + 4 = 30 bytes.
  UINT32 Length = (UINT32)Result.size();
  std::memcpy(Result.data() + 16, &Length, 4);
  return Result;
}

// The body is not real string data. It only has to come through an update unchanged, on either
// side of the form package.
const Bytes Strings = Package(EFI_HII_PACKAGE_STRINGS, {0xAB, 0xCD});

// Form 0x1000 with one old subtitle (3) between labels 0x1000 and 0xFFFF, then form map 0x2000
// with the same start label.
Bytes Forms(const Bytes &Between) {
  // Two builders, because Between is already raw bytes and is spliced in between them.
  OpCodes Head, Tail;
  Head.FormSet(FormSetGuid).Form(EFI_IFR_FORM_OP, 0x1000).Label(0x1000);
  // The first End closes form 0x1000, the last two close the form map and the form set. Label
  // 0xFFFF stands only in form 0x1000, so the form map has no end label.
  Tail.Label(0xFFFF).End().Form(EFI_IFR_FORM_MAP_OP, 0x2000).Label(0x1000).Subtitle(9).End().End();
  Bytes Body = Head.Get();
  Body.insert(Body.end(), Between.begin(), Between.end());
  Bytes TailBytes = Tail.Get();
  Body.insert(Body.end(), TailBytes.begin(), TailBytes.end());
  return Package(EFI_HII_PACKAGE_FORMS, Body);
}

Bytes SubtitleBytes(std::initializer_list<EFI_STRING_ID> Prompts) {
  OpCodes Ops;
  for (EFI_STRING_ID Prompt : Prompts) {
    Ops.Subtitle(Prompt);
  }
  return Ops.Get();
}

TEST(HiiUpdateFormOpCodes, ReplacesWhatLiesBetweenTheLabels) {
  ImagePlatform Firmware;
  FakeHii &Hii = FakeHii::Fresh();
  EFI_HII_HANDLE Handle = Hii.Add(List({Strings, Forms(SubtitleBytes({3}))}));
  OpCodes Start, End;
  Start.Label(0x1000).Subtitle(4).Subtitle(5);
  End.Label(0xFFFF);
  // Counted after the builders exist, so an equal count later means the update released every
  // block it took itself.
  size_t OpCodeBuffers = Firmware.LivePool.size();
  EXPECT_EQ(HiiUpdateFormOpCodes(Handle, &FormSetGuid, 0x1000, Start.Handle(), End.Handle()),
            EFI_SUCCESS);
  // The start label is in the form already. It appears once in the result, so the label at the
  // head of the start buffer is not inserted a second time.
  EXPECT_EQ(Hii.List(Handle).Bytes, List({Strings, Forms(SubtitleBytes({4, 5}))}));
  EXPECT_EQ(Hii.UpdateCalls, 1u);
  EXPECT_EQ(Firmware.LivePool.size(), OpCodeBuffers);

  // Again with nothing between: the old ones go.
  OpCodes Bare;
  // The label is still needed to find the place, even with nothing to insert.
  Bare.Label(0x1000);
  EXPECT_EQ(HiiUpdateFormOpCodes(Handle, &FormSetGuid, 0x1000, Bare.Handle(), End.Handle()),
            EFI_SUCCESS);
  EXPECT_EQ(Hii.List(Handle).Bytes, List({Strings, Forms({})}));
}

TEST(HiiUpdateFormOpCodes, WithoutAnEndLabelInsertsBeforeTheOldOpcodes) {
  ImagePlatform Firmware;
  FakeHii &Hii = FakeHii::Fresh();
  EFI_HII_HANDLE Handle = Hii.Add(List({Forms(SubtitleBytes({3})), Strings}));
  OpCodes Start;
  Start.Label(0x1000).Subtitle(4);
  EXPECT_EQ(HiiUpdateFormOpCodes(Handle, &FormSetGuid, 0x1000, Start.Handle(), nullptr),
            EFI_SUCCESS);
  // With no end label nothing is removed: 4 lands directly after the start label and the old 3
  // follows it.
  EXPECT_EQ(Hii.List(Handle).Bytes, List({Forms(SubtitleBytes({4, 3})), Strings}));
}

TEST(HiiUpdateFormOpCodes, LeavesTheFormAloneWhenTheLabelsOrFormAreMissing) {
  ImagePlatform Firmware;
  FakeHii &Hii = FakeHii::Fresh();
  const Bytes Original = List({Strings, Forms(SubtitleBytes({3}))});
  EFI_HII_HANDLE Handle = Hii.Add(Original);
  OpCodes Start, End, WrongStart;
  Start.Label(0x1000).Subtitle(4);
  // No form holds label 0xFFFE, so the stretch to replace has no end, although the start label is
  // found.
  End.Label(0xFFFE);
  WrongStart.Label(0x1001).Subtitle(4);
  struct {
    const char *Name;
    const EFI_GUID *FormSet;
    EFI_FORM_ID FormId;
    VOID *Start;
    VOID *End;
  } const Cases[] = {
      {"end label missing", &FormSetGuid, 0x1000, Start.Handle(), End.Handle()},
      {"start label missing", &FormSetGuid, 0x1000, WrongStart.Handle(), nullptr},
      {"other form", &FormSetGuid, 0x3000, Start.Handle(), nullptr},
      {"other form set", &OtherFormSetGuid, 0x1000, Start.Handle(), nullptr},
  };
  size_t OpCodeBuffers = Firmware.LivePool.size();
  for (const auto &Case : Cases) {
    EXPECT_EQ(HiiUpdateFormOpCodes(Handle, Case.FormSet, Case.FormId, Case.Start, Case.End),
              EFI_NOT_FOUND)
        << Case.Name;
    EXPECT_EQ(Hii.List(Handle).Bytes, Original) << Case.Name;
  }
  // Each case gives up before the database is asked to change anything, so there is no partial
  // update to undo.
  EXPECT_EQ(Hii.UpdateCalls, 0u);
  EXPECT_EQ(Firmware.LivePool.size(), OpCodeBuffers);
}

// A form map is a form too; and two form packages with the label both grow, each by the whole
// start buffer, in one new list.
TEST(HiiUpdateFormOpCodes, UpdatesEveryFormPackageThatHasTheForm) {
  ImagePlatform Firmware;
  FakeHii &Hii = FakeHii::Fresh();
  EFI_HII_HANDLE Handle = Hii.Add(List({Forms({}), Forms({})}));
  OpCodes Start;
  Start.Label(0x1000);
  // 60 subtitles of 7 bytes make 420 bytes of growth in each package, 840 in all. That is more
  // than the 441 bytes of the start buffer, so room for one insertion would not hold both.
  for (EFI_STRING_ID Prompt = 1; Prompt <= 60; Prompt++) {
    Start.Subtitle(Prompt);
  }
  size_t OpCodeBuffers = Firmware.LivePool.size();
  // Form 0x1000 in the same packages carries the same label. It must stay as it was, which shows
  // that the form id is checked as well as the label.
  EXPECT_EQ(HiiUpdateFormOpCodes(Handle, &FormSetGuid, 0x2000, Start.Handle(), nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Firmware.LivePool.size(), OpCodeBuffers);
  // In form map 0x2000 the new subtitles come after its label, before its old subtitle 9.
  OpCodes Head, Tail;
  Head.FormSet(FormSetGuid)
      .Form(EFI_IFR_FORM_OP, 0x1000)
      .Label(0x1000)
      .Label(0xFFFF)
      .End()
      .Form(EFI_IFR_FORM_MAP_OP, 0x2000)
      .Label(0x1000);
  for (EFI_STRING_ID Prompt = 1; Prompt <= 60; Prompt++) {
    Head.Subtitle(Prompt);
  }
  Head.Subtitle(9).End().End();
  Bytes Updated = Package(EFI_HII_PACKAGE_FORMS, Head.Get());
  EXPECT_EQ(Hii.List(Handle).Bytes, List({Updated, Updated}));
}

TEST(HiiUpdateFormOpCodes, PassesOnTheDatabasesAnswers) {
  ImagePlatform Firmware;
  FakeHii &Hii = FakeHii::Fresh();
  EFI_HII_HANDLE Handle = Hii.Add(List({Forms({})}));
  OpCodes Start;
  Start.Label(0x1000).Subtitle(4);
  Hii.UpdatePackageListStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(HiiUpdateFormOpCodes(Handle, &FormSetGuid, 0x1000, Start.Handle(), nullptr),
            EFI_DEVICE_ERROR);
  // The address of the fake itself serves as a handle that the database never gave out.
  EXPECT_EQ(HiiUpdateFormOpCodes(&Hii, &FormSetGuid, 0x1000, Start.Handle(), nullptr),
            EFI_NOT_FOUND);
  Hii.UpdatePackageListStatus = EFI_SUCCESS;
  // The export, then the new list and its scratch package.
  Firmware.PoolAllocationsBeforeFailure = 2;
  EXPECT_EQ(HiiUpdateFormOpCodes(Handle, &FormSetGuid, 0x1000, Start.Handle(), nullptr),
            EFI_OUT_OF_RESOURCES);
  // Only the first call got as far as the update. The unknown handle and the failed allocation
  // both ended earlier.
  EXPECT_EQ(Hii.UpdateCalls, 1u);
  EXPECT_TRUE(Firmware.LivePool.size() == 2) << "only the two opcode buffers are left";
}

TEST(HiiGetFormSetOpCodes, GathersTheFirstFormSetOfEachFormPackage) {
  ImagePlatform Firmware;
  FakeHii &Hii = FakeHii::Fresh();
  Bytes SecondForms;
  {
    OpCodes Second;
    // The second form set in this package must not appear in the result, since only the first of
    // each package is gathered.
    Second.FormSet(OtherFormSetGuid).FormSet(FormSetGuid).End().End();
    SecondForms = Package(EFI_HII_PACKAGE_FORMS, Second.Get());
  }
  EFI_HII_HANDLE Handle = Hii.Add(List({Forms({}), Strings, SecondForms}));
  UINT8 *Buffer = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(HiiGetFormSetOpCodes(Handle, &Buffer, &Size), EFI_SUCCESS);
  {
    OpCodes Expected;
    // The opcodes follow one another in package order, with the strings package between them
    // skipped.
    Expected.FormSet(FormSetGuid).FormSet(OtherFormSetGuid);
    EXPECT_EQ(Bytes(Buffer, Buffer + Size), Expected.Get());
  }
  // The caller owns the returned buffer.
  FreePool(Buffer);

  EFI_HII_HANDLE NoForms = Hii.Add(List({Strings}));
  EXPECT_EQ(HiiGetFormSetOpCodes(NoForms, &Buffer, &Size), EFI_NOT_FOUND);
  // Buffer still held the freed address and Size the old length, so these checks show that both
  // are reset on failure.
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Size, 0u);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

}  // namespace
