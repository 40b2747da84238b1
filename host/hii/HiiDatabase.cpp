// The HII database: package lists, their export, and notifications.
#include "host/hii/HiiDatabase.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace kest::hii {

namespace {

// Keeps HII package lists in memory and serves them through the UEFI database protocol table. A
// call on the lists enters through a static thunk, which rejects a null This, gets the owning
// object from From and forwards to the method of the same name. The methods parse incoming binary
// lists into records, find them by handle, change or export them, and report events to registered
// callbacks through Notify. The object owns both the records and the registrations, and their
// addresses double as the handles that callers hold. Removal callbacks run while the package still
// exists, new and added ones once it is stored.
constexpr EFI_HII_DATABASE_NOTIFY_TYPE kAllNotifyTypes =
    EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_REMOVE_PACK |
    EFI_HII_DATABASE_NOTIFY_EXPORT_PACK | EFI_HII_DATABASE_NOTIFY_ADD_PACK;

// Whether an update's package replaces an old one: the same type, and for GUID packages the
// same GUID.
bool SameKind(const Package &First, const Package &Second) {
  // The GUID counts for GUID packages alone, so two string packages are the same kind whatever
  // their languages.
  return First.Type == Second.Type &&
         (First.Type != EFI_HII_PACKAGE_TYPE_GUID || SameGuid(First.Guid, Second.Guid));
}

}  // namespace

// Fills the protocol table with the static thunks and stores this in Self, so that a thunk given
// only the table's address can get back to the object. The assertion holds Protocol at offset 0,
// which the cast in From depends on: with a member ahead of it, From would read Self from the
// wrong address.
HiiDatabase::HiiDatabase() : Instance_{} {
  static_assert(offsetof(Instance, Protocol) == 0);
  Instance_.Protocol.NewPackageList = NewPackageListThunk;
  Instance_.Protocol.RemovePackageList = RemovePackageListThunk;
  Instance_.Protocol.UpdatePackageList = UpdatePackageListThunk;
  Instance_.Protocol.ListPackageLists = ListPackageListsThunk;
  Instance_.Protocol.ExportPackageLists = ExportPackageListsThunk;
  Instance_.Protocol.RegisterPackageNotify = RegisterPackageNotifyThunk;
  Instance_.Protocol.UnregisterPackageNotify = UnregisterPackageNotifyThunk;
  Instance_.Protocol.FindKeyboardLayouts = FindKeyboardLayoutsThunk;
  Instance_.Protocol.GetKeyboardLayout = GetKeyboardLayoutThunk;
  Instance_.Protocol.SetKeyboardLayout = SetKeyboardLayoutThunk;
  Instance_.Protocol.GetPackageListHandle = GetPackageListHandleThunk;
  Instance_.Self = this;
}

// Compares addresses and does not read through Handle, so a null or foreign value just yields
// nullptr. The callers turn that into their own status.
HiiDatabase::ListRecord *HiiDatabase::Find(EFI_HII_HANDLE Handle) const {
  for (const auto &Record : Lists_) {
    if (Record.get() == Handle) return Record.get();
  }
  return nullptr;
}

// The vector is new but its pointers are borrowed: Lists_ still owns the records, and a pointer
// dies when its list is removed.
std::vector<HiiDatabase::ListRecord *> HiiDatabase::Lists() const {
  std::vector<ListRecord *> All;
  for (const auto &Record : Lists_) All.push_back(Record.get());
  return All;
}

// Picks the registrations that match the event and the package, then calls them with the package's
// encoded bytes. Since the calls run from copies, an entry that an earlier callback of the same
// round unregisters is still called, and one that it registers waits for the next event.
void HiiDatabase::Notify(const ListRecord *Record, const Package &Subject,
                         EFI_HII_DATABASE_NOTIFY_TYPE Type) {
  // A notification may register or unregister others: walk a copy.
  std::vector<Registration> Due;
  for (const auto &Entry : Registrations_) {
    // NotifyType is a mask of wanted events while Type is the one that happened, so an entry for
    // NEW_PACK | REMOVE_PACK passes for either. The GUID narrows the match for GUID packages
    // alone.
    if ((Entry->NotifyType & Type) != 0 && Entry->PackageType == Subject.Type &&
        (Subject.Type != EFI_HII_PACKAGE_TYPE_GUID || SameGuid(Entry->PackageGuid, Subject.Guid))) {
      Due.push_back(*Entry);
    }
  }
  for (const Registration &Entry : Due) {
    const EFI_GUID *Guid = Subject.Type == EFI_HII_PACKAGE_TYPE_GUID ? &Subject.Guid : nullptr;
    (void)Entry.Function(Subject.Type, Guid,
                         reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(Subject.Encoded().data()),
                         const_cast<ListRecord *>(Record), Type);
  }
}

// Stores the package first and notifies from the stored element, because Added has been moved from
// by then. The push may relocate the list's other packages, so Package pointers taken earlier must
// not be used afterwards.
void HiiDatabase::AddPackage(ListRecord *Record, Package Added) {
  Record->List.Packages.push_back(std::move(Added));
  Notify(Record, Record->List.Packages.back(), EFI_HII_DATABASE_NOTIFY_ADD_PACK);
}

// Sets the flag and nothing more: no callback hears of a changed string.
void HiiDatabase::StringsChanged(Package *Changed) { Changed->Stale = true; }

// Turns the caller's binary list into a record owned by Lists_ and returns its address as the
// handle. The error returns all come before the record is stored, leaving the database and *Handle
// as they were.
EFI_STATUS HiiDatabase::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                       EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  if (PackageList == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  // The list's own length says how far it may be read.
  std::optional<hii::PackageList> Parsed =
      ParsePackageList(reinterpret_cast<const UINT8 *>(PackageList), PackageList->PackageLength);
  if (!Parsed) return EFI_INVALID_PARAMETER;
  for (const auto &Record : Lists_) {
    // One driver handle may hold a given list GUID once. The same GUID under another driver handle
    // counts as a separate list.
    if (SameGuid(Record->List.Guid, Parsed->Guid) && Record->DriverHandle == DriverHandle) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // The record gets a heap block of its own, so its address stays good as a handle when Lists_
  // grows and moves its elements.
  Lists_.push_back(std::make_unique<ListRecord>(ListRecord{DriverHandle, std::move(*Parsed)}));
  ListRecord *Record = Lists_.back().get();
  *Handle = Record;
  // The record is stored and *Handle is set before the first callback, so a callback can already
  // look up the handle it is given. A list of three packages gives three rounds of callbacks.
  for (const Package &Each : Record->List.Packages) {
    Notify(Record, Each, EFI_HII_DATABASE_NOTIFY_NEW_PACK);
  }
  return EFI_SUCCESS;
}

// Announces each package while the record still exists, then erases the record, because the
// callbacks receive both the handle and the package's bytes. After success Find no longer knows
// the handle, and pointers to the record or its packages are dangling.
EFI_STATUS HiiDatabase::RemovePackageList(EFI_HII_HANDLE Handle) {
  ListRecord *Record = Find(Handle);
  if (Record == nullptr) return EFI_NOT_FOUND;
  for (const Package &Each : Record->List.Packages) {
    Notify(Record, Each, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK);
  }
  Lists_.erase(std::find_if(Lists_.begin(), Lists_.end(),
                            [Record](const auto &Entry) { return Entry.get() == Record; }));
  return EFI_SUCCESS;
}

// Replaces by kind, not package by package: an update with one French string package drops all the
// list's string packages, English ones included, while kinds that the update lacks stay. Parsing
// comes before the first erase, so a malformed update changes nothing. The record keeps its own
// list GUID and driver handle; those of the update's header are not taken over.
EFI_STATUS HiiDatabase::UpdatePackageList(EFI_HII_HANDLE Handle,
                                          const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  if (PackageList == nullptr) return EFI_INVALID_PARAMETER;
  ListRecord *Record = Find(Handle);
  if (Record == nullptr) return EFI_NOT_FOUND;
  std::optional<hii::PackageList> Parsed =
      ParsePackageList(reinterpret_cast<const UINT8 *>(PackageList), PackageList->PackageLength);
  if (!Parsed) return EFI_INVALID_PARAMETER;
  // Every kind of package that the update carries replaces the list's packages of that kind.
  std::vector<Package> &Old = Record->List.Packages;
  // The erase call returns the iterator of the following package, so the loop steps forward itself
  // only past a package that stays.
  for (auto It = Old.begin(); It != Old.end();) {
    bool Replaced = std::any_of(Parsed->Packages.begin(), Parsed->Packages.end(),
                                [&](const Package &New) { return SameKind(New, *It); });
    if (Replaced) {
      // The callback is given the old package's bytes, so it has to run before the erase destroys
      // them.
      Notify(Record, *It, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK);
      It = Old.erase(It);
    } else {
      ++It;
    }
  }
  // Adding waits until the removals are done. Inside the loop above, a new package would match the
  // update's own kinds and be removed again, and growth of the vector would invalidate the
  // iterator. This way two new packages of one kind both end up in the list.
  for (Package &New : Parsed->Packages) {
    AddPackage(Record, std::move(New));
  }
  return EFI_SUCCESS;
}

// PackageGuid is read only for the GUID type and must then be non-null, which ListPackageLists
// checks before it calls.
bool HiiDatabase::HasPackage(const ListRecord &Record, UINT8 PackageType,
                             const EFI_GUID *PackageGuid) {
  // The ALL type accepts a list even when it holds no packages.
  if (PackageType == EFI_HII_PACKAGE_TYPE_ALL) return true;
  return std::any_of(
      Record.List.Packages.begin(), Record.List.Packages.end(), [&](const Package &Each) {
        return Each.Type == PackageType &&
               (PackageType != EFI_HII_PACKAGE_TYPE_GUID || SameGuid(Each.Guid, *PackageGuid));
      });
}

// Collects the matching handles, then applies the usual UEFI size exchange, counted in bytes. With
// 8-byte handles three matches need 24: a caller that offers 16 gets EFI_BUFFER_TOO_SMALL and 24
// in *HandleBufferLength. When no list matches, the length is left alone.
EFI_STATUS HiiDatabase::ListPackageLists(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                         UINTN *HandleBufferLength, EFI_HII_HANDLE *Handle) const {
  // A null array is accepted with a length of 0, which lets a caller ask for the size first.
  if (HandleBufferLength == nullptr || (*HandleBufferLength > 0 && Handle == nullptr))
    return EFI_INVALID_PARAMETER;
  // The two conditions must agree: the GUID type requires a GUID and the other types refuse one.
  if ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr))
    return EFI_INVALID_PARAMETER;
  std::vector<EFI_HII_HANDLE> Found;
  for (const auto &Record : Lists_) {
    if (HasPackage(*Record, PackageType, PackageGuid)) Found.push_back(Record.get());
  }
  if (Found.empty()) return EFI_NOT_FOUND;
  UINTN Needed = Found.size() * sizeof(EFI_HII_HANDLE);
  if (*HandleBufferLength < Needed) {
    *HandleBufferLength = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Handle, Found.data(), Needed);
  *HandleBufferLength = Needed;
  return EFI_SUCCESS;
}

// Encodes the chosen lists back to back in the order they were added. A null handle chooses every
// list, and if there are none the call succeeds with a size of 0. Export callbacks run only after
// the copy, so a call that just asks for the size notifies nobody.
EFI_STATUS HiiDatabase::ExportPackageLists(EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                           EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  if (BufferSize == nullptr || (*BufferSize > 0 && Buffer == nullptr)) return EFI_INVALID_PARAMETER;
  std::vector<ListRecord *> Chosen;
  if (Handle == nullptr) {
    Chosen = Lists();
  } else {
    ListRecord *Record = Find(Handle);
    if (Record == nullptr) return EFI_NOT_FOUND;
    Chosen.push_back(Record);
  }
  // The needed size is known only once everything is encoded, so the lists are built here first
  // and Buffer is never left partly filled.
  std::vector<UINT8> Bytes;
  for (ListRecord *Record : Chosen) {
    std::vector<UINT8> One = EncodePackageList(Record->List);
    Bytes.insert(Bytes.end(), One.begin(), One.end());
  }
  if (*BufferSize < Bytes.size()) {
    *BufferSize = Bytes.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // With nothing to export Buffer may be null, and memcpy must not be given a null pointer even
  // for a length of 0.
  if (!Bytes.empty()) std::memcpy(Buffer, Bytes.data(), Bytes.size());
  *BufferSize = Bytes.size();
  for (ListRecord *Record : Chosen) {
    for (const Package &Each : Record->List.Packages) {
      Notify(Record, Each, EFI_HII_DATABASE_NOTIFY_EXPORT_PACK);
    }
  }
  return EFI_SUCCESS;
}

// Stores a copy of the request, whose address becomes the handle for UnregisterPackageNotify. The
// GUID is copied by value, so the caller's need not outlive the call; types without one get a
// zeroed GUID that Notify does not read.
EFI_STATUS HiiDatabase::RegisterPackageNotify(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                              EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                              EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
                                              EFI_HANDLE *NotifyHandle) {
  // An empty mask could never match an event, and a bit outside the four known events is refused.
  // The GUID rule is the same as in ListPackageLists.
  if (PackageNotifyFn == nullptr || NotifyHandle == nullptr || NotifyType == 0 ||
      (NotifyType & ~kAllNotifyTypes) != 0 ||
      (PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  Registrations_.push_back(std::make_unique<Registration>(
      Registration{PackageType, PackageGuid != nullptr ? *PackageGuid : EFI_GUID{}, PackageNotifyFn,
                   NotifyType}));
  *NotifyHandle = Registrations_.back().get();
  return EFI_SUCCESS;
}

// Finds the entry by its address, as Find does for lists, and destroys it, so the handle is dead
// after success.
EFI_STATUS HiiDatabase::UnregisterPackageNotify(EFI_HANDLE NotificationHandle) {
  auto It = std::find_if(
      Registrations_.begin(), Registrations_.end(),
      [NotificationHandle](const auto &Entry) { return Entry.get() == NotificationHandle; });
  if (NotificationHandle == nullptr || It == Registrations_.end()) return EFI_NOT_FOUND;
  Registrations_.erase(It);
  return EFI_SUCCESS;
}

// An unknown handle is EFI_INVALID_PARAMETER here, unlike the EFI_NOT_FOUND of the remove, update
// and export calls.
EFI_STATUS HiiDatabase::GetPackageListHandle(EFI_HII_HANDLE PackageListHandle,
                                             EFI_HANDLE *DriverHandle) const {
  ListRecord *Record = Find(PackageListHandle);
  if (Record == nullptr || DriverHandle == nullptr) return EFI_INVALID_PARAMETER;
  *DriverHandle = Record->DriverHandle;
  return EFI_SUCCESS;
}

// Works only for the pointer that Protocol() gives out: the table is the first member of Instance,
// so its address is the address of the Instance too. A separate copy of the table would have no
// Self behind it.
HiiDatabase &HiiDatabase::From(const EFI_HII_DATABASE_PROTOCOL *This) {
  return *reinterpret_cast<const Instance *>(This)->Self;
}

// The thunks match the C signatures of the protocol table. This is checked here because From reads
// through it; the checks on the other arguments belong to the method.
EFI_STATUS EFIAPI HiiDatabase::NewPackageListThunk(const EFI_HII_DATABASE_PROTOCOL *This,
                                                   const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                                   EFI_HANDLE DriverHandle,
                                                   EFI_HII_HANDLE *Handle) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : From(This).NewPackageList(PackageList, DriverHandle, Handle);
}

EFI_STATUS EFIAPI HiiDatabase::RemovePackageListThunk(const EFI_HII_DATABASE_PROTOCOL *This,
                                                      EFI_HII_HANDLE Handle) {
  return This == nullptr ? EFI_INVALID_PARAMETER : From(This).RemovePackageList(Handle);
}

EFI_STATUS EFIAPI
HiiDatabase::UpdatePackageListThunk(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                    const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : From(This).UpdatePackageList(Handle, PackageList);
}

EFI_STATUS EFIAPI HiiDatabase::ListPackageListsThunk(const EFI_HII_DATABASE_PROTOCOL *This,
                                                     UINT8 PackageType, const EFI_GUID *PackageGuid,
                                                     UINTN *HandleBufferLength,
                                                     EFI_HII_HANDLE *Handle) {
  return This == nullptr
             ? EFI_INVALID_PARAMETER
             : From(This).ListPackageLists(PackageType, PackageGuid, HandleBufferLength, Handle);
}

EFI_STATUS EFIAPI HiiDatabase::ExportPackageListsThunk(const EFI_HII_DATABASE_PROTOCOL *This,
                                                       EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                                       EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : From(This).ExportPackageLists(Handle, BufferSize, Buffer);
}

EFI_STATUS EFIAPI HiiDatabase::RegisterPackageNotifyThunk(const EFI_HII_DATABASE_PROTOCOL *This,
                                                          UINT8 PackageType,
                                                          const EFI_GUID *PackageGuid,
                                                          EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                                          EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
                                                          EFI_HANDLE *NotifyHandle) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : From(This).RegisterPackageNotify(
                               PackageType, PackageGuid, PackageNotifyFn, NotifyType, NotifyHandle);
}

EFI_STATUS EFIAPI HiiDatabase::UnregisterPackageNotifyThunk(const EFI_HII_DATABASE_PROTOCOL *This,
                                                            EFI_HANDLE NotificationHandle) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : From(This).UnregisterPackageNotify(NotificationHandle);
}

// No keyboard layout packages are kept: the console's keys come from the host's terminal.
EFI_STATUS EFIAPI HiiDatabase::FindKeyboardLayoutsThunk(const EFI_HII_DATABASE_PROTOCOL *This,
                                                        UINT16 *KeyGuidBufferLength,
                                                        EFI_GUID *KeyGuidBuffer) {
  // Null pointers are still told apart from a valid request, which finds nothing and leaves the
  // length unchanged.
  return This == nullptr || KeyGuidBufferLength == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI HiiDatabase::GetKeyboardLayoutThunk(const EFI_HII_DATABASE_PROTOCOL *This,
                                                      const EFI_GUID *KeyGuid,
                                                      UINT16 *KeyboardLayoutLength,
                                                      EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout) {
  return This == nullptr || KeyboardLayoutLength == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI HiiDatabase::SetKeyboardLayoutThunk(const EFI_HII_DATABASE_PROTOCOL *This,
                                                      const EFI_GUID *KeyGuid) {
  // No layout is stored that could be made current, so even a valid GUID is not found.
  return This == nullptr || KeyGuid == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI HiiDatabase::GetPackageListHandleThunk(const EFI_HII_DATABASE_PROTOCOL *This,
                                                         EFI_HII_HANDLE PackageListHandle,
                                                         EFI_HANDLE *DriverHandle) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : From(This).GetPackageListHandle(PackageListHandle, DriverHandle);
}

}  // namespace kest::hii
