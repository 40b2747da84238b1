// The fake HII protocols: whole-list replacement on update, languages and strings from tables.
#include "tests/support/uefi/FakeHii.h"

#include <algorithm>
#include <cstring>

#include "tests/support/uefi/ImagePlatform.h"

namespace kest::test {

// Plays the HII database and HII string protocols in memory. The static functions have the
// protocols' signatures and reach their state through the single FakeHii instance, whose
// constructor puts them into the two protocol structures. A test calls Fresh first, which empties
// that instance and installs both interfaces on the current ImagePlatform, and then registers
// lists through Add or NewPackageList. Lists_ owns each list under its handle while Order_ keeps
// the handles in registration order, so adding or removing a list must touch both.
struct FakeHiiThunks {
  static FakeHii &Self() { return FakeHii::Instance(); }

  static EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL *,
                                          const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                          EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
    FakeHii &Hii = Self();
    if (Hii.NewPackageListStatus != EFI_SUCCESS) {
      return Hii.NewPackageListStatus;
    }
    // PackageLength counts the header too, so the copy starts at the header's first byte. Add gets
    // no languages on this path: NewString and SetString answer EFI_INVALID_LANGUAGE for the list
    // until a test fills its Languages.
    auto *Bytes = (const UINT8 *)PackageList;
    *Handle = Hii.Add(std::vector<UINT8>(Bytes, Bytes + PackageList->PackageLength));
    Hii.List(*Handle).DriverHandle = DriverHandle;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI RemovePackageList(const EFI_HII_DATABASE_PROTOCOL *,
                                             EFI_HII_HANDLE Handle) {
    FakeHii &Hii = Self();
    if (Hii.RemovePackageListStatus != EFI_SUCCESS) {
      return Hii.RemovePackageListStatus;
    }
    // Erasing the entry destroys the list, as Lists_ holds the owning pointer. Handle is then only
    // a value to drop from Order_.
    if (Hii.Lists_.erase(Handle) == 0) {
      return EFI_NOT_FOUND;
    }
    std::erase(Hii.Order_, Handle);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI UpdatePackageList(const EFI_HII_DATABASE_PROTOCOL *,
                                             EFI_HII_HANDLE Handle,
                                             const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
    FakeHii &Hii = Self();
    // Counted ahead of the failure switch, so refused updates count too.
    Hii.UpdateCalls++;
    if (Hii.UpdatePackageListStatus != EFI_SUCCESS) {
      return Hii.UpdatePackageListStatus;
    }
    auto *Bytes = (const UINT8 *)PackageList;
    // Only the bytes change; the handle, driver handle, languages and strings stay. List looks up
    // with map::at, so Handle must still be registered.
    Hii.List(Handle).Bytes.assign(Bytes, Bytes + PackageList->PackageLength);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ListPackageLists(const EFI_HII_DATABASE_PROTOCOL *, UINT8 PackageType,
                                            const EFI_GUID *, UINTN *HandleBufferLength,
                                            EFI_HII_HANDLE *Handle) {
    FakeHii &Hii = Self();
    if (PackageType != EFI_HII_PACKAGE_TYPE_ALL) {
      return EFI_UNSUPPORTED;
    }
    // In bytes: three lists need 24 with 8-byte handles. An empty database is answered before the
    // size check, so a size query then gets EFI_NOT_FOUND, not EFI_BUFFER_TOO_SMALL.
    UINTN Needed = Hii.Order_.size() * sizeof(EFI_HII_HANDLE);
    if (Needed == 0) {
      return EFI_NOT_FOUND;
    }
    if (*HandleBufferLength < Needed) {
      *HandleBufferLength = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::copy(Hii.Order_.begin(), Hii.Order_.end(), Handle);
    *HandleBufferLength = Needed;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *,
                                              EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                              EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
    FakeHii &Hii = Self();
    auto Found = Hii.Lists_.find(Handle);
    if (Found == Hii.Lists_.end()) {
      return EFI_NOT_FOUND;
    }
    const std::vector<UINT8> &Bytes = Found->second->Bytes;
    // Buffer is not touched on this path, so a size query may pass null. A buffer of exactly the
    // needed size is accepted.
    if (*BufferSize < Bytes.size()) {
      *BufferSize = Bytes.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Buffer, Bytes.data(), Bytes.size());
    *BufferSize = Bytes.size();
    return EFI_SUCCESS;
  }

  // Gives null for an unknown handle, where List would throw, so the string functions can answer
  // EFI_NOT_FOUND.
  static FakeHii::PackageList *Find(EFI_HII_HANDLE Handle) {
    auto Found = Self().Lists_.find(Handle);
    return Found == Self().Lists_.end() ? nullptr : Found->second.get();
  }

  // Compares whole tags: "en" does not match "en-US".
  static bool HasLanguage(const FakeHii::PackageList &List, const CHAR8 *Language) {
    return std::find(List.Languages.begin(), List.Languages.end(), Language) !=
           List.Languages.end();
  }

  static EFI_STATUS EFIAPI NewString(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE PackageList,
                                     EFI_STRING_ID *StringId, const CHAR8 *Language, const CHAR16 *,
                                     const CHAR16 *String, const EFI_FONT_INFO *) {
    FakeHii::PackageList *List = Find(PackageList);
    Self().StringCalls.push_back(std::string("new:") + Language);
    if (List == nullptr) {
      return EFI_NOT_FOUND;
    }
    if (!HasLanguage(*List, Language)) {
      return EFI_INVALID_LANGUAGE;
    }
    *StringId = List->NextId++;
    // In the other languages the new string is empty until it is set there.
    for (const std::string &Other : List->Languages) {
      // An entry in each language lets GetString succeed there. With en-US and fr-FR, a first
      // string set in en-US is stored under (en-US, 1), and (fr-FR, 1) holds an empty text.
      List->Strings[{Other, *StringId}] = Other == Language ? std::u16string(String) : u"";
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL *, const CHAR8 *Language,
                                     EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                     EFI_STRING String, UINTN *StringSize, EFI_FONT_INFO **) {
    Self().GetStringLanguages.push_back(Language);
    FakeHii::PackageList *List = Find(PackageList);
    if (List == nullptr) {
      return EFI_NOT_FOUND;
    }
    auto Found = List->Strings.find({Language, StringId});
    if (Found == List->Strings.end()) {
      // A known language that lacks this id is told apart from a language the list does not have.
      return HasLanguage(*List, Language) ? EFI_NOT_FOUND : EFI_INVALID_LANGUAGE;
    }
    // In bytes with the terminator: "abc" needs (3 + 1) * 2 = 8.
    UINTN Size = (Found->second.size() + 1) * sizeof(CHAR16);
    if (*StringSize < Size) {
      *StringSize = Size;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(String, Found->second.c_str(), Size);
    *StringSize = Size;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetString(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE PackageList,
                                     EFI_STRING_ID StringId, const CHAR8 *Language,
                                     const CHAR16 *String, const EFI_FONT_INFO *) {
    FakeHii &Hii = Self();
    // Logged before the failure switch and the lookups, so refused calls keep their place in the
    // order.
    Hii.StringCalls.push_back(Language);
    if (Hii.SetStringStatus != EFI_SUCCESS) {
      return Hii.SetStringStatus;
    }
    FakeHii::PackageList *List = Find(PackageList);
    if (List == nullptr) {
      return EFI_NOT_FOUND;
    }
    if (!HasLanguage(*List, Language)) {
      return EFI_INVALID_LANGUAGE;
    }
    List->Strings[{Language, StringId}] = String;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE PackageList,
                                        CHAR8 *Languages, UINTN *LanguagesSize) {
    FakeHii::PackageList *List = Find(PackageList);
    if (List == nullptr) {
      return EFI_NOT_FOUND;
    }
    std::string Text;
    for (const std::string &Language : List->Languages) {
      // The separator goes before each language but the first: "en-US;fr-FR" is 11 characters and
      // needs 12 bytes.
      Text += (Text.empty() ? "" : ";") + Language;
    }
    if (*LanguagesSize < Text.size() + 1) {
      *LanguagesSize = Text.size() + 1;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Languages, Text.c_str(), Text.size() + 1);
    *LanguagesSize = Text.size() + 1;
    return EFI_SUCCESS;
  }
};

// Members not assigned here stay null from their initializers, so code under test that calls
// another one needs a function for it here.
FakeHii::FakeHii() {
  Database.NewPackageList = FakeHiiThunks::NewPackageList;
  Database.RemovePackageList = FakeHiiThunks::RemovePackageList;
  Database.UpdatePackageList = FakeHiiThunks::UpdatePackageList;
  Database.ListPackageLists = FakeHiiThunks::ListPackageLists;
  Database.ExportPackageLists = FakeHiiThunks::ExportPackageLists;
  String.NewString = FakeHiiThunks::NewString;
  String.GetString = FakeHiiThunks::GetString;
  String.SetString = FakeHiiThunks::SetString;
  String.GetLanguages = FakeHiiThunks::GetLanguages;
}

FakeHii &FakeHii::Instance() {
  static FakeHii Instance;
  return Instance;
}

// Resets the instance in place, so Database and String keep their addresses between tests. Handles
// and list references from an earlier test are dead afterwards. A new switch, log or counter must
// be reset here too, or it carries over into the next test.
FakeHii &FakeHii::Fresh() {
  FakeHii &Hii = Instance();
  Hii.NewPackageListStatus = EFI_SUCCESS;
  Hii.RemovePackageListStatus = EFI_SUCCESS;
  Hii.UpdatePackageListStatus = EFI_SUCCESS;
  Hii.SetStringStatus = EFI_SUCCESS;
  Hii.StringCalls.clear();
  Hii.GetStringLanguages.clear();
  Hii.UpdateCalls = 0;
  Hii.Order_.clear();
  Hii.Lists_.clear();
  EFI_HANDLE Handle = nullptr;
  (void)ImagePlatform::Current().Install(&Handle, gEfiHiiDatabaseProtocolGuid, &Hii.Database);
  (void)ImagePlatform::Current().Install(&Handle, gEfiHiiStringProtocolGuid, &Hii.String);
  return Hii;
}

// Stores the bytes unparsed: languages and strings are not read from them, which is why languages
// come as a separate argument.
EFI_HII_HANDLE FakeHii::Add(std::vector<UINT8> Bytes, std::vector<std::string> Languages) {
  auto List = std::make_unique<PackageList>();
  List->Bytes = std::move(Bytes);
  List->Languages = std::move(Languages);
  // The handle is the list's own address, taken before the move empties List. The object stays
  // where it is on the heap, so the handle holds until the list is removed or Fresh runs.
  EFI_HII_HANDLE Handle = List.get();
  Order_.push_back(Handle);
  Lists_[Handle] = std::move(List);
  return Handle;
}

}  // namespace kest::test
