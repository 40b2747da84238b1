// The HII helpers against the platform's own HII stand-in: a page's package list registered,
// a string added in its languages, a form updated between labels and read back, then removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Guid/IfrExtension.h"
#include "host/hii/HiiServices.h"
#include "support/uefi/HiiFormPackage.h"
#include "support/uefi/HiiOpCodeCreators.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tools/strpkg/StringPackage.h"

namespace {

using Bytes = std::vector<UINT8>;

constexpr EFI_GUID PageGuid = {
    0x3B1E6F0A, 0x5C2D, 0x4E7F, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}};

Bytes Used(VOID *Handle) {
  // The opcode handle is really a pointer to the buffer descriptor. Copying the bytes up to
  // UsedSize leaves out spare capacity and lets the result outlive HiiDeleteOpCodeHandle.
  auto *Buffer = (HII_OPCODE_BUFFER *)Handle;
  return Bytes(Buffer->Buffer, Buffer->Buffer + Buffer->UsedSize);
}

VOID AddLabel(VOID *Handle, UINT16 Number) {
  // Only the label's own fields are filled in; the opcode header and GUID stay zero in this
  // template, and the GUID is passed to the creator as a separate argument.
  EFI_IFR_GUID_LABEL Label{};
  Label.ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
  Label.Number = Number;
  HiiCreateGuidOpCode(Handle, &gIfrExtensionGuid, &Label, sizeof(Label));
}

// A form package array: form set PageGuid with form 1 holding labels 1 and 0xFFFF.
Bytes FormArray() {
  VOID *Ops = HiiNewOpCodeHandle();
  UINT8 FormSet[sizeof(EFI_IFR_FORM_SET)] = {};
  std::memcpy(FormSet + offsetof(EFI_IFR_FORM_SET, Guid), &PageGuid, sizeof(PageGuid));
  // The last argument opens a scope, here and for the form below. Each needs its own end opcode,
  // so the two HiiCreateEndOpCode calls close first the form and then the form set.
  HiiEmitOpCodeEx(Ops, FormSet, EFI_IFR_FORM_SET_OP, sizeof(FormSet), 0, 1);
  // After two header bytes come two little-endian 16-bit values: form id 1 and title string id 1.
  // The string table in the test defines string 1 for this title.
  UINT8 Form[sizeof(EFI_IFR_FORM)] = {0, 0, 1, 0, 1, 0};
  HiiEmitOpCodeEx(Ops, Form, EFI_IFR_FORM_OP, sizeof(Form), 0, 1);
  AddLabel(Ops, 0x0001);
  AddLabel(Ops, 0xFFFF);
  HiiCreateEndOpCode(Ops);
  HiiCreateEndOpCode(Ops);
  Bytes Body = Used(Ops);
  HiiDeleteOpCodeHandle(Ops);
  // The 4 added here is the package header, and the 4 added next is the array's length field. A
  // body of 75 bytes, for example, gives a package length of 79 and an array length of 83.
  UINT32 PackageLength = (UINT32)Body.size() + 4;
  UINT32 ArrayLength = PackageLength + 4;
  Bytes Array(8);
  std::memcpy(Array.data(), &ArrayLength, 4);
  // The package header packs the length into the low 24 bits and the type into the top byte, so
  // both go out in one 32-bit write.
  UINT32 Header = PackageLength | ((UINT32)EFI_HII_PACKAGE_FORMS << 24);
  std::memcpy(Array.data() + 4, &Header, 4);
  Array.insert(Array.end(), Body.begin(), Body.end());
  return Array;
}

TEST(HiiStandIn, APageIsRegisteredGivenAStringUpdatedAndRemoved) {
  kest::dxe::Platform Host;
  // Hii is built on Host, so it is declared after it and destroyed before it.
  kest::hii::HiiServices Hii{Host};
  EFI_HANDLE ServicesHandle = nullptr;
  ASSERT_EQ(kest::hii::InstallHii(Host, Hii, &ServicesHandle), EFI_SUCCESS);
  // The helpers reach firmware through the globals set here, so this must come before the first
  // helper call, including the ones FormArray makes to build its opcodes.
  UefiImageInitialize(ServicesHandle, Host.SystemTable());

  kest::strpkg::StringTable Table;
  // The x-UEFI-ns language is there so that the later call without a language has one to pass
  // over. All three languages share string id 1.
  Table.Languages = {"en-US", "fr-FR", "x-UEFI-ns"};
  Table.Strings["en-US"][1] = u"VLAN Configuration";
  Table.Strings["fr-FR"][1] = u"Configuration VLAN";
  Table.Strings["x-UEFI-ns"][1] = u"VlanId";
  Bytes Strings = kest::strpkg::EncodePackageArray(Table);
  Bytes Forms = FormArray();
  EFI_HII_HANDLE Handle =
      HiiAddPackageList(&PageGuid, nullptr, Strings.data(), Forms.data(), nullptr);
  ASSERT_NE(Handle, nullptr);
  EFI_HII_HANDLE *Handles = HiiGetAllHandles(&PageGuid);
  ASSERT_NE(Handles, nullptr);
  EXPECT_EQ(Handles[0], Handle);
  EXPECT_EQ(Handles[1], nullptr);
  FreePool(Handles);

  // A new string in every language but x-UEFI-ns, read back in the platform's choice.
  EFI_STRING_ID Id = HiiSetStringById(Handle, 0, u"  VLAN ID:   5, Priority:0");
  ASSERT_NE(Id, 0);
  // Each language is asked for by name, which shows that the text was stored in both and not just
  // in the one that created the id.
  for (const CHAR8 *Language : {"en-US", "fr-FR"}) {
    EFI_STRING String = HiiGetStringById(Handle, Id, Language);
    ASSERT_NE(String, nullptr) << Language;
    EXPECT_EQ(std::u16string(String), u"  VLAN ID:   5, Priority:0") << Language;
    FreePool(String);
  }
  EFI_STRING Title = HiiGetStringById(Handle, 1);
  ASSERT_NE(Title, nullptr);
  EXPECT_EQ(std::u16string(Title), u"VLAN Configuration");
  FreePool(Title);

  // A check box between the labels of form 1.
  VOID *Start = HiiNewOpCodeHandle();
  VOID *End = HiiNewOpCodeHandle();
  // The first opcode in each buffer is the label that marks its place in the form: 1 where the
  // update starts and 0xFFFF where it ends. The form must already contain both, as FormArray
  // arranges.
  AddLabel(Start, 0x0001);
  AddLabel(End, 0xFFFF);
  // The new string's Id is the prompt, so the check box depends on the string having been added
  // first.
  HiiCreateCheckBoxOpCode(Start, 3, 1, 3, Id, 14, 0, 0, nullptr);
  // The label and check box are copied now because the buffer is deleted before the export is
  // compared.
  Bytes StartBytes = Used(Start);
  ASSERT_EQ(HiiUpdateFormOpCodes(Handle, &PageGuid, 1, Start, End), EFI_SUCCESS);
  HiiDeleteOpCodeHandle(Start);
  HiiDeleteOpCodeHandle(End);

  const EFI_HII_DATABASE_PROTOCOL *Database = Hii.Database.Protocol();
  UINTN Size = 0;
  // A size of zero with no buffer makes the database report the size it needs, and the second call
  // fills a buffer of exactly that size.
  ASSERT_EQ(Database->ExportPackageLists(Database, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  Bytes Exported(Size);
  ASSERT_EQ(Database->ExportPackageLists(Database, Handle, &Size,
                                         (EFI_HII_PACKAGE_LIST_HEADER *)Exported.data()),
            EFI_SUCCESS);
  // Start label, check box, end label.
  Bytes Expected = StartBytes;
  {
    VOID *Labels = HiiNewOpCodeHandle();
    AddLabel(Labels, 0xFFFF);
    Bytes EndLabel = Used(Labels);
    Expected.insert(Expected.end(), EndLabel.begin(), EndLabel.end());
    HiiDeleteOpCodeHandle(Labels);
  }
  // The search needs one unbroken run of bytes, so it succeeds only if the check box lies directly
  // between the two labels with nothing left over around it.
  EXPECT_NE(std::search(Exported.begin(), Exported.end(), Expected.begin(), Expected.end()),
            Exported.end());

  UINT8 *FormSets = nullptr;
  UINTN FormSetsSize = 0;
  ASSERT_EQ(HiiGetFormSetOpCodes(Handle, &FormSets, &FormSetsSize), EFI_SUCCESS);
  // The size equals a single form set opcode, so the form and its contents are not part of what is
  // returned. The buffer belongs to the caller.
  ASSERT_EQ(FormSetsSize, sizeof(EFI_IFR_FORM_SET));
  EXPECT_EQ(std::memcmp(FormSets + offsetof(EFI_IFR_FORM_SET, Guid), &PageGuid, sizeof(PageGuid)),
            0);
  FreePool(FormSets);

  // The strings outlive the update.
  EFI_STRING Again = HiiGetStringById(Handle, Id, "fr-FR");
  ASSERT_NE(Again, nullptr);
  EXPECT_EQ(std::u16string(Again), u"  VLAN ID:   5, Priority:0");
  FreePool(Again);

  HiiRemovePackageList(Handle);
  EXPECT_EQ(HiiGetAllHandles(), nullptr);
}

}  // namespace
