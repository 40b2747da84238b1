// The HII database through its protocol: lists added, listed, exported byte for byte, updated
// and removed, with the notifications each step sends.
#include "host/hii/HiiServices.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/host/hii/PackageBytes.h"

namespace {

using namespace kest::hii::test;

// The two GUIDs differ so that lists built from them can sit in one database and be told apart in
// an export, whose list header carries the GUID.
constexpr EFI_GUID kFirstGuid = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr EFI_GUID kSecondGuid = {0x55555555, 0x6666, 0x7777, {8, 8, 8, 8, 8, 8, 8, 8}};

// GoogleTest constructs this fixture anew for each test, so handles and lists from one test do not
// reach the next. Host has to stay declared before Hii: Hii is constructed from it, and members
// are destroyed in reverse order, so Hii goes first. Db is taken from Hii and comes after it for
// the same reason.
class HiiDatabaseTest : public testing::Test {
 protected:
  kest::dxe::Platform Host;
  kest::hii::HiiServices Hii{Host};
  const EFI_HII_DATABASE_PROTOCOL *Db = Hii.Database.Protocol();
  // Just the addresses of these two serve, as driver handles that are distinct and not null; the
  // tests do not read the values.
  int DriverA = 0;
  int DriverB = 0;

  // A string package followed by a form package. The form package is a 4 byte header and 6 opcode
  // bytes, 10 in all, a length the notification test counts on. In an opcode's second byte the low
  // seven bits are the length and the top bit opens a scope, so 0x84 means 4 bytes with a scope,
  // which 0x29 0x02 closes.
  Bytes FirstList() const {
    return ListBytes(kFirstGuid, {StringPackageBytes("en-US", {Ucs2(u"Hello")}),
                                  FormPackageBytes({0x0E, 0x84, 0xAA, 0xBB, 0x29, 0x02})});
  }

  // Asks for the size first, then exports into a buffer of exactly that size. A null Handle
  // exports all lists. The checks are EXPECT, since a function that returns a value cannot use
  // ASSERT.
  Bytes Export(EFI_HII_HANDLE Handle) const {
    UINTN Size = 0;
    EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    Bytes Out(Size);
    EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &Size,
                                     reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Out.data())),
              EFI_SUCCESS);
    // The second call must report as many bytes as the first one promised; otherwise the
    // comparison of whole exports would include bytes that were not written.
    EXPECT_EQ(Size, Out.size());
    return Out;
  }

  // Returns the handles in the order the database gives them, so that callers can compare order as
  // well as content.
  std::vector<EFI_HII_HANDLE> List(UINT8 Type, const EFI_GUID *Guid = nullptr) const {
    UINTN Size = 0;
    EFI_STATUS Status = Db->ListPackageLists(Db, Type, Guid, &Size, nullptr);
    // No match is reported by the size query already, so it becomes an empty vector and the second
    // call is not made.
    if (Status == EFI_NOT_FOUND) return {};
    EXPECT_EQ(Status, EFI_BUFFER_TOO_SMALL);
    // Size counts bytes, not handles: with 8 byte handles, a Size of 16 gives two entries.
    std::vector<EFI_HII_HANDLE> Handles(Size / sizeof(EFI_HII_HANDLE));
    EXPECT_EQ(Db->ListPackageLists(Db, Type, Guid, &Size, Handles.data()), EFI_SUCCESS);
    return Handles;
  }
};

TEST_F(HiiDatabaseTest, AddListExportRemoveRoundTrip) {
  Bytes First = FirstList();
  Bytes Second = ListBytes(kSecondGuid, {StringPackageBytes("fr-FR", {Ucs2(u"Bonjour")})});
  EFI_HII_HANDLE A = nullptr;
  EFI_HII_HANDLE B = nullptr;
  ASSERT_EQ(Db->NewPackageList(Db, AsList(First), &DriverA, &A), EFI_SUCCESS);
  ASSERT_EQ(Db->NewPackageList(Db, AsList(Second), &DriverB, &B), EFI_SUCCESS);
  EXPECT_NE(A, B);
  EXPECT_EQ(Export(A), First);
  EXPECT_EQ(Export(B), Second);
  // An export of everything is the single lists laid end to end in the order they were added, with
  // no header around them.
  Bytes Both = First;
  Both.insert(Both.end(), Second.begin(), Second.end());
  EXPECT_EQ(Export(nullptr), Both);

  EXPECT_EQ(List(EFI_HII_PACKAGE_TYPE_ALL), (std::vector<EFI_HII_HANDLE>{A, B}));
  // A type filter picks lists that hold at least one package of the type; the second list has
  // strings alone, so it is absent here.
  EXPECT_EQ(List(EFI_HII_PACKAGE_FORMS), (std::vector<EFI_HII_HANDLE>{A}));
  EXPECT_EQ(List(EFI_HII_PACKAGE_STRINGS), (std::vector<EFI_HII_HANDLE>{A, B}));
  EXPECT_TRUE(List(EFI_HII_PACKAGE_FONTS).empty());
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ(Db->GetPackageListHandle(Db, B, &Driver), EFI_SUCCESS);
  // The driver handle comes back as the same pointer that was passed when the list was added.
  EXPECT_EQ(Driver, &DriverB);

  ASSERT_EQ(Db->RemovePackageList(Db, A), EFI_SUCCESS);
  // A handle is dead once its list is removed. The status for a dead handle depends on the call:
  // removal and export answer EFI_NOT_FOUND, while GetPackageListHandle answers
  // EFI_INVALID_PARAMETER.
  EXPECT_EQ(Db->RemovePackageList(Db, A), EFI_NOT_FOUND);
  EXPECT_EQ(List(EFI_HII_PACKAGE_TYPE_ALL), (std::vector<EFI_HII_HANDLE>{B}));
  UINTN Size = 0;
  EXPECT_EQ(Db->ExportPackageLists(Db, A, &Size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Db->GetPackageListHandle(Db, A, &Driver), EFI_INVALID_PARAMETER);
}

TEST_F(HiiDatabaseTest, RefusesBadArgumentsMalformedListsAndTwins) {
  Bytes First = FirstList();
  EFI_HII_HANDLE Handle = nullptr;
  EXPECT_EQ(Db->NewPackageList(Db, nullptr, &DriverA, &Handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db->NewPackageList(Db, AsList(First), &DriverA, nullptr), EFI_INVALID_PARAMETER);
  // The opcode claims a length of 0x7F, 127 bytes, but the package ends after its 2 bytes, so the
  // list has to be refused as a whole when it is added.
  Bytes Broken = ListBytes(kFirstGuid, {FormPackageBytes({0x0E, 0x7F})});
  EXPECT_EQ(Db->NewPackageList(Db, AsList(Broken), &DriverA, &Handle), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Db->NewPackageList(Db, AsList(First), &DriverA, &Handle), EFI_SUCCESS);
  // The same GUID again from the same driver is refused; from another driver it is a new list.
  EFI_HII_HANDLE Twin = nullptr;
  EXPECT_EQ(Db->NewPackageList(Db, AsList(First), &DriverA, &Twin), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db->NewPackageList(Db, AsList(First), &DriverB, &Twin), EFI_SUCCESS);
  UINTN Size = 0;
  // The GUID argument and the type go together: the GUID package type needs one, and the forms
  // type in the next check must come without one.
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_GUID, nullptr, &Size, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_FORMS, &kFirstGuid, &Size, nullptr),
            EFI_INVALID_PARAMETER);
  // A size above zero promises a buffer, so a null buffer is an argument error here, unlike the
  // query with size 0.
  Size = sizeof(EFI_HII_HANDLE);
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_FORMS, nullptr, &Size, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db->ExportPackageLists(Db, Handle, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HiiDatabaseTest, UpdateReplacesThePackagesOfTheKindsItCarries) {
  Bytes First = FirstList();
  EFI_HII_HANDLE Handle = nullptr;
  ASSERT_EQ(Db->NewPackageList(Db, AsList(First), &DriverA, &Handle), EFI_SUCCESS);
  Bytes NewForm = FormPackageBytes({0x0E, 0x84, 0xCC, 0xDD, 0x29, 0x02, 0x29, 0x02});
  // The temporary list bytes live until the end of the full expression, which covers the call that
  // reads them. The update carries a form package and no strings, so just the forms are exchanged.
  ASSERT_EQ(Db->UpdatePackageList(Db, Handle, AsList(ListBytes(kFirstGuid, {NewForm}))),
            EFI_SUCCESS);
  // The strings stay; the form is the new one, now after them as before.
  EXPECT_EQ(Export(Handle),
            ListBytes(kFirstGuid, {StringPackageBytes("en-US", {Ucs2(u"Hello")}), NewForm}));
  // The address of DriverB was handed out by no NewPackageList call, so it stands for an unknown
  // list handle.
  EXPECT_EQ(Db->UpdatePackageList(Db, &DriverB, AsList(First)), EFI_NOT_FOUND);
  EXPECT_EQ(Db->UpdatePackageList(Db, Handle, nullptr), EFI_INVALID_PARAMETER);
}

// One recorded callback. The package's length is copied out instead of its pointer, so the record
// does not depend on how long the package bytes stay valid.
struct Seen {
  UINT8 Type;
  EFI_HII_HANDLE Handle;
  EFI_HII_DATABASE_NOTIFY_TYPE Kind;
  UINT32 Length;
};
// Global because the notify function's signature has no context argument through which a test
// could pass its own vector. It outlives a test, so a test that uses it clears it first.
std::vector<Seen> gSeen;

// EFIAPI gives the function the calling convention that the protocol's function pointer type
// demands. Package is read without a null check, so a call has to bring a package.
[[nodiscard]] EFI_STATUS EFIAPI Record(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                       const EFI_HII_PACKAGE_HEADER *Package, EFI_HII_HANDLE Handle,
                                       EFI_HII_DATABASE_NOTIFY_TYPE NotifyType) {
  gSeen.push_back({PackageType, Handle, NotifyType, Package->Length});
  return EFI_SUCCESS;
}

TEST_F(HiiDatabaseTest, NotificationsComeForTheirTypeAndKind) {
  gSeen.clear();
  EFI_HANDLE FormNotify = nullptr;
  EFI_HANDLE StringNotify = nullptr;
  // The two registrations overlap in neither type nor kind: forms for new, remove and add, strings
  // for export alone. An event that reached the wrong one would show up as an extra entry in
  // gSeen.
  ASSERT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_FORMS, nullptr, Record,
                                      EFI_HII_DATABASE_NOTIFY_NEW_PACK |
                                          EFI_HII_DATABASE_NOTIFY_REMOVE_PACK |
                                          EFI_HII_DATABASE_NOTIFY_ADD_PACK,
                                      &FormNotify),
            EFI_SUCCESS);
  ASSERT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_STRINGS, nullptr, Record,
                                      EFI_HII_DATABASE_NOTIFY_EXPORT_PACK, &StringNotify),
            EFI_SUCCESS);
  Bytes First = FirstList();
  EFI_HII_HANDLE Handle = nullptr;
  ASSERT_EQ(Db->NewPackageList(Db, AsList(First), &DriverA, &Handle), EFI_SUCCESS);
  // Called for the notification it causes. Export calls the protocol twice, yet one export entry
  // is expected below, so the size query must not notify.
  Bytes Exported = Export(Handle);
  Bytes NewForm = FormPackageBytes({0x29, 0x02});
  ASSERT_EQ(Db->UpdatePackageList(Db, Handle, AsList(ListBytes(kFirstGuid, {NewForm}))),
            EFI_SUCCESS);
  ASSERT_EQ(Db->UnregisterPackageNotify(Db, StringNotify), EFI_SUCCESS);
  EXPECT_EQ(Db->UnregisterPackageNotify(Db, StringNotify), EFI_NOT_FOUND);
  ASSERT_EQ(Db->RemovePackageList(Db, Handle), EFI_SUCCESS);
  // The update shows as a removal of the old form package followed by the addition of the new one.
  // Form lengths are the 4 byte header plus opcodes: 4 + 6 = 10 and 4 + 2 = 6. The string
  // package's length is the whole list less the 20 byte list header, the 10 byte form package and
  // the 4 byte end package.
  const Seen Expected[] = {
      {EFI_HII_PACKAGE_FORMS, Handle, EFI_HII_DATABASE_NOTIFY_NEW_PACK, 10},
      {EFI_HII_PACKAGE_STRINGS, Handle, EFI_HII_DATABASE_NOTIFY_EXPORT_PACK,
       static_cast<UINT32>(First.size() - 20 - 10 - 4)},
      {EFI_HII_PACKAGE_FORMS, Handle, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, 10},
      {EFI_HII_PACKAGE_FORMS, Handle, EFI_HII_DATABASE_NOTIFY_ADD_PACK, 6},
      {EFI_HII_PACKAGE_FORMS, Handle, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, 6},
  };
  // Has to be fatal, because the loop indexes Expected by the size of gSeen.
  ASSERT_EQ(gSeen.size(), std::size(Expected));
  for (size_t Index = 0; Index < gSeen.size(); Index++) {
    EXPECT_EQ(gSeen[Index].Type, Expected[Index].Type) << "notification " << Index;
    EXPECT_EQ(gSeen[Index].Handle, Expected[Index].Handle) << "notification " << Index;
    EXPECT_EQ(gSeen[Index].Kind, Expected[Index].Kind) << "notification " << Index;
    EXPECT_EQ(gSeen[Index].Length, Expected[Index].Length) << "notification " << Index;
  }
  EFI_HANDLE Bad = nullptr;
  EXPECT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_TYPE_GUID, nullptr, Record,
                                      EFI_HII_DATABASE_NOTIFY_NEW_PACK, &Bad),
            EFI_INVALID_PARAMETER);
  // The four notify kinds take the bits 1, 2, 4 and 8, so 0x10 is no kind at all.
  EXPECT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_FORMS, nullptr, Record, 0x10, &Bad),
            EFI_INVALID_PARAMETER);
}

TEST_F(HiiDatabaseTest, InstalledProtocolsAreFoundByImages) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(kest::hii::InstallHii(Host, Hii, &Handle), EFI_SUCCESS);
  const EFI_GUID *Guids[] = {&gEfiHiiDatabaseProtocolGuid, &gEfiHiiStringProtocolGuid,
                             &gEfiHiiConfigRoutingProtocolGuid, &gEfiHiiFontProtocolGuid};
  // Listed in the same order as Guids, since the loop pairs the two arrays by index.
  VOID *Expected[] = {Hii.Database.Protocol(), Hii.Strings.Protocol(), Hii.Routing.Protocol(),
                      Hii.Font.Protocol()};
  for (size_t Index = 0; Index < std::size(Guids); Index++) {
    VOID *Found = nullptr;
    ASSERT_EQ(Host.BootServices()->LocateProtocol(Guids[Index], nullptr, &Found), EFI_SUCCESS);
    EXPECT_EQ(Found, Expected[Index]) << "protocol " << Index;
  }
}

TEST_F(HiiDatabaseTest, GlyphsAreOneOrTwoCellsWide) {
  const EFI_HII_FONT_PROTOCOL *Font = Hii.Font.Protocol();
  EFI_IMAGE_OUTPUT *Blt = nullptr;
  // Tests for an error rather than for EFI_SUCCESS, so a warning status passes too. Blt is null on
  // entry, which asks the protocol to allocate the image.
  ASSERT_FALSE(EFI_ERROR(Font->GetGlyph(Font, u'A', nullptr, &Blt, nullptr)));
  EXPECT_EQ(Blt->Width, EFI_GLYPH_WIDTH);
  EXPECT_EQ(Blt->Height, EFI_GLYPH_HEIGHT);
  // The caller owns both allocations. The bitmap goes first because its pointer is read from the
  // structure that the next line frees.
  ASSERT_EQ(Host.BootServices()->FreePool(Blt->Image.Bitmap), EFI_SUCCESS);
  ASSERT_EQ(Host.BootServices()->FreePool(Blt), EFI_SUCCESS);
  // Cleared because the old pointer is now freed, and a pointer that is not null would be taken as
  // an image to draw into.
  Blt = nullptr;
  ASSERT_FALSE(EFI_ERROR(Font->GetGlyph(Font, u'\u4E2D', nullptr, &Blt, nullptr)));
  // A CJK ideograph fills two cells, so its width is 2 * 8 = 16 pixels.
  EXPECT_EQ(Blt->Width, 2 * EFI_GLYPH_WIDTH);
  ASSERT_EQ(Host.BootServices()->FreePool(Blt->Image.Bitmap), EFI_SUCCESS);
  ASSERT_EQ(Host.BootServices()->FreePool(Blt), EFI_SUCCESS);
}

}  // namespace
