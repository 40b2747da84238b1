// The HII database protocol of the host platform: registered package lists by handle, their
// packages in the UEFI binary format, and package notifications (UEFI 2.10, 34.8).
#pragma once

#include <memory>
#include <vector>

#include "Protocol/HiiDatabase.h"
#include "host/hii/PackageList.h"

namespace kest::hii {

// Owns the package lists of one platform and offers them twice: as C++ methods for the other HII
// classes, and as a C protocol table whose static thunks lead back to the same methods. Lists_
// holds the data and Registrations_ the callbacks, and changes to the first are reported to the
// second. The address of a record or registration is its public handle, so neither may move while
// it is registered. The object itself must stay in place as long as its protocol pointer is in
// use.
class HiiDatabase {
 public:
  // One registered list. Its address is the EFI_HII_HANDLE that callers receive.
  struct ListRecord {
    // Given by the registering driver and, together with the list's GUID, what tells one list from
    // another in NewPackageList.
    EFI_HANDLE DriverHandle;
    PackageList List;
  };

  HiiDatabase();
  // A copy would carry a Self pointer to the original object, so its thunks would work on the
  // wrong database.
  HiiDatabase(const HiiDatabase &) = delete;
  HiiDatabase &operator=(const HiiDatabase &) = delete;

  // Points into this object, so it is valid only as long as the database lives.
  EFI_HII_DATABASE_PROTOCOL *Protocol() { return &Instance_.Protocol; }

  // The record behind a handle, or nullptr for a handle this database did not give.
  ListRecord *Find(EFI_HII_HANDLE Handle) const;
  // Every list, in the order they were added.
  std::vector<ListRecord *> Lists() const;
  // A package joins a list (the string protocol adds one for a new language).
  void AddPackage(ListRecord *Record, Package Added);
  // A string package's strings changed: its bytes are written again when next needed.
  static void StringsChanged(Package *Changed);

  [[nodiscard]] EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                          EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle);
  [[nodiscard]] EFI_STATUS RemovePackageList(EFI_HII_HANDLE Handle);
  // Takes a complete package list in binary form, not a single package; its packages replace the
  // old ones of the same kinds.
  [[nodiscard]] EFI_STATUS UpdatePackageList(EFI_HII_HANDLE Handle,
                                             const EFI_HII_PACKAGE_LIST_HEADER *PackageList);
  // HandleBufferLength is in bytes, not in handles, both going in and coming out.
  [[nodiscard]] EFI_STATUS ListPackageLists(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                            UINTN *HandleBufferLength,
                                            EFI_HII_HANDLE *Handle) const;
  // A null Handle means all lists. It is not const because export callbacks are sent after the
  // copy.
  [[nodiscard]] EFI_STATUS ExportPackageLists(EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                              EFI_HII_PACKAGE_LIST_HEADER *Buffer);
  [[nodiscard]] EFI_STATUS RegisterPackageNotify(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                                 EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                                 EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
                                                 EFI_HANDLE *NotifyHandle);
  [[nodiscard]] EFI_STATUS UnregisterPackageNotify(EFI_HANDLE NotificationHandle);
  [[nodiscard]] EFI_STATUS GetPackageListHandle(EFI_HII_HANDLE PackageListHandle,
                                                EFI_HANDLE *DriverHandle) const;

 private:
  // What the protocol pointer really points into. Protocol has to stay the first member, as From
  // casts the table's address straight to an Instance.
  struct Instance {
    EFI_HII_DATABASE_PROTOCOL Protocol;
    HiiDatabase *Self;
  };
  // One callback with its filter. Notify copies these by value, so a copy must be enough to make
  // the call.
  struct Registration {
    UINT8 PackageType;
    // Has meaning only when PackageType is the GUID type.
    EFI_GUID PackageGuid;
    [[nodiscard]] EFI_HII_DATABASE_NOTIFY Function;
    // A mask of one or more events, never 0 once registered.
    EFI_HII_DATABASE_NOTIFY_TYPE NotifyType;
  };

  static HiiDatabase &From(const EFI_HII_DATABASE_PROTOCOL *This);
  // The caller must have Subject in its finished state, since its encoded bytes are passed on.
  void Notify(const ListRecord *Record, const Package &Subject, EFI_HII_DATABASE_NOTIFY_TYPE Type);
  static bool HasPackage(const ListRecord &Record, UINT8 PackageType, const EFI_GUID *PackageGuid);

  // The thunks are static because a function pointer in a C table cannot carry an object; they
  // recover it from This.
  [[nodiscard]] static EFI_STATUS EFIAPI NewPackageListThunk(
      const EFI_HII_DATABASE_PROTOCOL *This, const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
      EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle);
  [[nodiscard]] static EFI_STATUS EFIAPI
  RemovePackageListThunk(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle);
  [[nodiscard]] static EFI_STATUS EFIAPI
  UpdatePackageListThunk(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                         const EFI_HII_PACKAGE_LIST_HEADER *PackageList);
  [[nodiscard]] static EFI_STATUS EFIAPI ListPackageListsThunk(
      const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType, const EFI_GUID *PackageGuid,
      UINTN *HandleBufferLength, EFI_HII_HANDLE *Handle);
  [[nodiscard]] static EFI_STATUS EFIAPI
  ExportPackageListsThunk(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                          UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer);
  [[nodiscard]] static EFI_STATUS EFIAPI
  RegisterPackageNotifyThunk(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                             const EFI_GUID *PackageGuid, EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                             EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, EFI_HANDLE *NotifyHandle);
  [[nodiscard]] static EFI_STATUS EFIAPI UnregisterPackageNotifyThunk(
      const EFI_HII_DATABASE_PROTOCOL *This, EFI_HANDLE NotificationHandle);
  [[nodiscard]] static EFI_STATUS EFIAPI FindKeyboardLayoutsThunk(
      const EFI_HII_DATABASE_PROTOCOL *This, UINT16 *KeyGuidBufferLength, EFI_GUID *KeyGuidBuffer);
  [[nodiscard]] static EFI_STATUS EFIAPI
  GetKeyboardLayoutThunk(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid,
                         UINT16 *KeyboardLayoutLength, EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout);
  [[nodiscard]] static EFI_STATUS EFIAPI
  SetKeyboardLayoutThunk(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid);
  [[nodiscard]] static EFI_STATUS EFIAPI
  GetPackageListHandleThunk(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE PackageListHandle,
                            EFI_HANDLE *DriverHandle);

  Instance Instance_;
  // Held by pointer so that handles survive growth of the vector. The order is that of
  // registration, and Lists and export keep to it.
  std::vector<std::unique_ptr<ListRecord>> Lists_;
  // Held by pointer for the same reason: the address is the notification handle.
  std::vector<std::unique_ptr<Registration>> Registrations_;
};

}  // namespace kest::hii
