// Joining package arrays into a package list and the handle database walks.
#include "support/uefi/HiiPackageList.h"

#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/base/memory/Unaligned.h"
#include "support/uefi/HiiProtocols.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Joins package arrays into one contiguous list for the HII database to register, and removes or
// looks up lists registered there. Registration walks its arguments twice, first to add up the
// sizes and then to copy, so both walks must measure an array the same way. Listing asks the
// database for the size, allocates and asks again. The lookup by GUID narrows that result in
// place, exporting each list to read the GUID in its header.
constexpr UINTN PACKAGE_ARRAY_LENGTH_SIZE = sizeof(UINT32);
// A package that is only its header: the 24-bit length 4, low byte first, counts just these four
// bytes, and the type follows in the last one.
constexpr UINT8 EndPackage[] = {0x04, 0x00, 0x00, EFI_HII_PACKAGE_END};

// The packages of one array, without its length prefix; an array shorter than its own prefix
// holds none.
UINTN PackagesSize(const VOID *PackageArray) {
  // The array is plain bytes with no promised alignment, so the length is not read through a
  // UINT32 pointer.
  UINT32 Length = UnalignedRead32(PackageArray);
  // The test keeps the unsigned subtraction from wrapping: a length of 36 gives 32 bytes of
  // packages, while 4 or less gives 0.
  return Length > PACKAGE_ARRAY_LENGTH_SIZE ? Length - PACKAGE_ARRAY_LENGTH_SIZE : 0;
}

// The GUID of a registered list, read from its export.
BOOLEAN PackageListHasGuid(EFI_HII_DATABASE_PROTOCOL *HiiDatabase, EFI_HII_HANDLE Handle,
                           const EFI_GUID *Guid) {
  // With size 0 and no buffer the export only reports the size it needs; any other answer than
  // "too small" counts as no match.
  UINTN Size = 0;
  if (HiiDatabase->ExportPackageLists(HiiDatabase, Handle, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return FALSE;
  }
  auto *List = (EFI_HII_PACKAGE_LIST_HEADER *)AllocatePool(Size);
  if (List == nullptr) {
    return FALSE;
  }
  // The header is compared only after the second export succeeded, since the pool buffer holds
  // nothing meaningful before that.
  BOOLEAN Matches = !EFI_ERROR(HiiDatabase->ExportPackageLists(HiiDatabase, Handle, &Size, List)) &&
                    CompareGuid(&List->PackageListGuid, Guid);
  FreePool(List);
  return Matches;
}

}  // namespace

EFI_HII_HANDLE EFIAPI HiiAddPackageList(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle,
                                        ...) {
  ASSERT(PackageListGuid != nullptr);
  EFI_HII_DATABASE_PROTOCOL *HiiDatabase = LocateHiiDatabase();
  if (PackageListGuid == nullptr || HiiDatabase == nullptr) {
    return nullptr;
  }

  // First walk: only sizes are summed. The arguments must end with a null pointer, as nothing else
  // stops the loop.
  UINTN Length = 0;
  VA_LIST Args;
  VA_START(Args, DeviceHandle);
  for (const VOID *Package = VA_ARG(Args, const VOID *); Package != nullptr;
       Package = VA_ARG(Args, const VOID *)) {
    Length += PackagesSize(Package);
  }
  VA_END(Args);
  if (Length == 0) {
    return nullptr;
  }

  // Arrays with length fields 104 and 54 give 100 + 50 bytes of packages; with the 20-byte list
  // header and the 4-byte end package the total is 174.
  UINTN TotalLength = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + Length + sizeof(EndPackage);
  auto *PackageListHeader = (EFI_HII_PACKAGE_LIST_HEADER *)AllocateZeroedPool(TotalLength);
  if (PackageListHeader == nullptr) {
    return nullptr;
  }
  CopyGuid(&PackageListHeader->PackageListGuid, PackageListGuid);
  PackageListHeader->PackageLength = (UINT32)TotalLength;

  auto *Data = (UINT8 *)(PackageListHeader + 1);
  // The first walk used up the argument list, so it is started again for the copy.
  VA_START(Args, DeviceHandle);
  for (const VOID *Package = VA_ARG(Args, const VOID *); Package != nullptr;
       Package = VA_ARG(Args, const VOID *)) {
    UINTN Size = PackagesSize(Package);
    // The length prefix is left out because the list format has packages directly behind one
    // another.
    CopyMem(Data, (const UINT8 *)Package + PACKAGE_ARRAY_LENGTH_SIZE, Size);
    Data += Size;
  }
  VA_END(Args);
  CopyMem(Data, EndPackage, sizeof(EndPackage));

  EFI_HII_HANDLE HiiHandle = nullptr;
  EFI_STATUS Status =
      HiiDatabase->NewPackageList(HiiDatabase, PackageListHeader, DeviceHandle, &HiiHandle);
  // The joined list is only needed for the call and is freed whether or not the registration
  // succeeded.
  FreePool(PackageListHeader);
  return EFI_ERROR(Status) ? nullptr : HiiHandle;
}

VOID HiiRemovePackageList(EFI_HII_HANDLE HiiHandle) {
  // clang-format off
  ASSERT(HiiHandle != ((void *) 0));
  // clang-format on
  EFI_HII_DATABASE_PROTOCOL *HiiDatabase = LocateHiiDatabase();
  if (HiiHandle == nullptr || HiiDatabase == nullptr) {
    return;
  }
  EFI_STATUS Status = HiiDatabase->RemovePackageList(HiiDatabase, HiiHandle);
  ASSERT_EFI_ERROR(Status);
}

EFI_HII_HANDLE *HiiGetAllHandles() {
  EFI_HII_DATABASE_PROTOCOL *HiiDatabase = LocateHiiDatabase();
  if (HiiDatabase == nullptr) {
    return nullptr;
  }
  UINTN HandleBufferLength = 0;
  EFI_HII_HANDLE TempHiiHandleBuffer = nullptr;
  EFI_STATUS Status = HiiDatabase->ListPackageLists(HiiDatabase, EFI_HII_PACKAGE_TYPE_ALL, nullptr,
                                                    &HandleBufferLength, &TempHiiHandleBuffer);
  // Success here would mean that nothing had to be stored, so it also ends as NULL; callers cannot
  // tell an empty database from a failed one.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // One more slot, left NULL, closes the array.
  auto *HiiHandleBuffer =
      (EFI_HII_HANDLE *)AllocateZeroedPool(HandleBufferLength + sizeof(EFI_HII_HANDLE));
  if (HiiHandleBuffer == nullptr) {
    return nullptr;
  }
  Status = HiiDatabase->ListPackageLists(HiiDatabase, EFI_HII_PACKAGE_TYPE_ALL, nullptr,
                                         &HandleBufferLength, HiiHandleBuffer);
  // This also catches a list registered between the two calls, which would make the buffer too
  // small.
  if (EFI_ERROR(Status)) {
    FreePool(HiiHandleBuffer);
    return nullptr;
  }
  return HiiHandleBuffer;
}

EFI_HII_HANDLE *HiiGetAllHandles(const EFI_GUID *PackageListGuid) {
  EFI_HII_HANDLE *HiiHandleBuffer = HiiGetAllHandles();
  if (HiiHandleBuffer == nullptr || PackageListGuid == nullptr) {
    return HiiHandleBuffer;
  }
  EFI_HII_DATABASE_PROTOCOL *HiiDatabase = LocateHiiDatabase();
  // Matches move to the front of the same array. Kept never passes Index, so no unread handle is
  // overwritten: with A, B, C where B and C match, B goes to slot 0, C to slot 1 and NULL to slot
  // 2.
  UINTN Kept = 0;
  for (UINTN Index = 0; HiiHandleBuffer[Index] != nullptr; Index++) {
    if (PackageListHasGuid(HiiDatabase, HiiHandleBuffer[Index], PackageListGuid)) {
      HiiHandleBuffer[Kept++] = HiiHandleBuffer[Index];
    }
  }
  // No match gives NULL, not an empty array, so the buffer has to be released here.
  if (Kept == 0) {
    FreePool(HiiHandleBuffer);
    return nullptr;
  }
  HiiHandleBuffer[Kept] = nullptr;
  return HiiHandleBuffer;
}
