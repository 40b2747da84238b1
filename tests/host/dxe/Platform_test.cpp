// The system table and the services that live on the platform itself, called through the
// EFIAPI members as an image calls them.
#include "host/dxe/Platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/runtime/Crc32.h"

namespace {

using kest::dxe::Platform;

// Each test gets a platform of its own, so clocks, counters and tables start afresh. The members
// are initialised in the order they are declared: St needs Host, and Bs needs St, so they cannot
// be reordered.
class PlatformTest : public testing::Test {
 protected:
  Platform Host;
  EFI_SYSTEM_TABLE *St = Host.SystemTable();
  EFI_BOOT_SERVICES *Bs = St->BootServices;
};

// Computes the checksum as the header defines it, over the table with its CRC32 field set to zero.
// The table is taken by value so that the zero goes into a copy and the live table keeps its
// checksum.
template <class T>
UINT32 HeaderCrc(T Table) {
  Table.Hdr.CRC32 = 0;
  return kest::runtime::Crc32(&Table, sizeof(Table));
}

TEST_F(PlatformTest, TablesCarryTheirSignaturesChecksumsAndEveryMember) {
  EXPECT_EQ(St->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  // The major revision is in the upper 16 bits and the minor in the lower, giving 0x00020064.
  EXPECT_EQ(St->Hdr.Revision, (2u << 16) | 100u);
  EXPECT_EQ(St->Hdr.CRC32, HeaderCrc(*St));
  EXPECT_EQ(Bs->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(Bs->Hdr.HeaderSize, sizeof(EFI_BOOT_SERVICES));
  EXPECT_EQ(Bs->Hdr.CRC32, HeaderCrc(*Bs));
  EXPECT_EQ(St->RuntimeServices->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  EXPECT_EQ(St->RuntimeServices->Hdr.CRC32, HeaderCrc(*St->RuntimeServices));
  EXPECT_EQ(std::u16string(St->FirmwareVendor), u"Kest");

  // Views the boot services behind the header as an array of pointers, so a member left null is
  // found without naming each one.
  const auto *Members = reinterpret_cast<VOID *const *>(reinterpret_cast<const UINT8 *>(Bs) +
                                                        sizeof(EFI_TABLE_HEADER));
  for (size_t Index = 0;
       Index < (sizeof(EFI_BOOT_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(VOID *); Index++) {
    // Reserved is recognised by its address, not its value, as it is the one member that may be
    // null.
    if (&Members[Index] != &Bs->Reserved) {
      EXPECT_NE(Members[Index], nullptr) << "boot services member " << Index;
    }
  }
}

VOID EFIAPI Count(EFI_EVENT, VOID *Context) { ++*static_cast<int *>(Context); }

TEST_F(PlatformTest, ConfigurationTableAddsReplacesRemovesAndSignalsItsGroup) {
  constexpr EFI_GUID Guid = {0x11, 0x22, 0x33, {1, 2, 3, 4, 5, 6, 7, 8}};
  int Signals = 0;
  EFI_EVENT Event = nullptr;
  // The same GUID names the event group here and the configuration table below; installing a table
  // under a GUID signals the group of that GUID.
  ASSERT_EQ(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, &Signals, &Guid, &Event),
            EFI_SUCCESS);
  int First = 0;
  int Second = 0;
  // The platform's own entry (the DXE services table) comes first.
  const UINTN Own = St->NumberOfTableEntries;
  ASSERT_EQ(Bs->InstallConfigurationTable(&Guid, &First), EFI_SUCCESS);
  ASSERT_EQ(St->NumberOfTableEntries, Own + 1);
  EXPECT_EQ(St->ConfigurationTable[Own].VendorTable, &First);
  // The entry count lies inside the system table, so adding an entry makes the old checksum wrong
  // and it has to be computed again.
  EXPECT_EQ(St->Hdr.CRC32, HeaderCrc(*St));
  // A GUID already present has its pointer replaced in place, so the count stays the same.
  ASSERT_EQ(Bs->InstallConfigurationTable(&Guid, &Second), EFI_SUCCESS);
  EXPECT_EQ(St->NumberOfTableEntries, Own + 1);
  EXPECT_EQ(St->ConfigurationTable[Own].VendorTable, &Second);
  // A null table pointer means removal, which is why the same call finds nothing the second time.
  ASSERT_EQ(Bs->InstallConfigurationTable(&Guid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(St->NumberOfTableEntries, Own);
  EXPECT_EQ(Bs->InstallConfigurationTable(&Guid, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->InstallConfigurationTable(nullptr, &First), EFI_INVALID_PARAMETER);
  // The add, the replacement and the removal signal once each; the two refused calls do not.
  EXPECT_EQ(Signals, 3);
}

// The DXE services table is found in the configuration table as images look for it; Dispatch
// runs what became dispatchable, also what a dispatched driver queues, and refuses to nest.
TEST_F(PlatformTest, DxeServicesDispatchRunsWhatBecameDispatchable) {
  DXE_SERVICES *Ds = nullptr;
  for (UINTN Index = 0; Index < St->NumberOfTableEntries; Index++) {
    if (std::memcmp(&St->ConfigurationTable[Index].VendorGuid, &gEfiDxeServicesTableGuid,
                    sizeof(EFI_GUID)) == 0) {
      Ds = static_cast<DXE_SERVICES *>(St->ConfigurationTable[Index].VendorTable);
    }
  }
  ASSERT_NE(Ds, nullptr);
  EXPECT_EQ(Ds->Hdr.Signature, DXE_SERVICES_SIGNATURE);
  EXPECT_EQ(Ds->Hdr.CRC32, HeaderCrc(*Ds));
  // With nothing queued, Dispatch reports EFI_NOT_FOUND, not success.
  EXPECT_EQ(Ds->Dispatch(), EFI_NOT_FOUND);

  std::vector<std::string> Ran;
  EFI_STATUS Nested = EFI_SUCCESS;
  // The functions hold references to Ran, Nested and Ds. They run inside the Dispatch call further
  // down, while those locals still exist.
  Host.Dxe.MakeDispatchable([&]() -> EFI_STATUS {
    Ran.push_back("first");
    Nested = Ds->Dispatch();
    // Queued while the first is running, this goes behind the failing one that is already waiting,
    // which gives the order checked below.
    Host.Dxe.MakeDispatchable([&]() -> EFI_STATUS {
      Ran.push_back("found by the first");
      return EFI_SUCCESS;
    });
    return EFI_SUCCESS;
  });
  Host.Dxe.MakeDispatchable([&]() -> EFI_STATUS {
    Ran.push_back("failing");
    return EFI_LOAD_ERROR;
  });
  // One driver returns EFI_LOAD_ERROR, yet Dispatch goes on to the rest and succeeds, because it
  // reports whether something was run and not how it ended.
  EXPECT_EQ(Ds->Dispatch(), EFI_SUCCESS);
  EXPECT_EQ(Ran, (std::vector<std::string>{"first", "failing", "found by the first"}));
  EXPECT_EQ(Nested, EFI_ALREADY_STARTED);
  EXPECT_EQ(Ds->Dispatch(), EFI_NOT_FOUND);
  // The four calls are the empty one at the start, the outer one, the nested one that was refused,
  // and the empty one at the end. The three dispatched include the one that failed.
  EXPECT_EQ(Host.Dxe.Calls(), 4u);
  EXPECT_EQ(Host.Dxe.Dispatched(), 3u);
}

TEST_F(PlatformTest, VariadicProtocolServicesReadTheirPairs) {
  constexpr EFI_GUID A = {0xAA, 0, 0, {}};
  constexpr EFI_GUID B = {0xBB, 0, 0, {}};
  int InterfaceA = 0;
  int InterfaceB = 0;
  EFI_HANDLE Handle = nullptr;
  // A null handle on entry asks for a new one. The arguments are read in pairs until the closing
  // null, so leaving that out would make the service read past them.
  ASSERT_EQ(
      Bs->InstallMultipleProtocolInterfaces(&Handle, &A, &InterfaceA, &B, &InterfaceB, nullptr),
      EFI_SUCCESS);
  VOID *Found = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Handle, &B, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &InterfaceB);
  EXPECT_EQ(
      Bs->UninstallMultipleProtocolInterfaces(Handle, &A, &InterfaceA, &B, &InterfaceB, nullptr),
      EFI_SUCCESS);
  // Removing the last protocol destroys the handle, so the answer is an invalid parameter rather
  // than a protocol that is not supported.
  EXPECT_EQ(Bs->HandleProtocol(Handle, &A, &Found), EFI_INVALID_PARAMETER)
      << "the handle went with them";
}

TEST_F(PlatformTest, MiscellaneousServices) {
  UINT32 Crc = 0;
  const char Check[] = "123456789";
  // The length is 9 to leave out the string's terminating zero.
  ASSERT_EQ(Bs->CalculateCrc32(Check, 9, &Crc), EFI_SUCCESS);
  EXPECT_EQ(Crc, 0xCBF43926u) << "the CRC-32 check value";
  EXPECT_EQ(Bs->CalculateCrc32(Check, 0, &Crc), EFI_INVALID_PARAMETER);

  UINT64 First = 0;
  UINT64 Second = 0;
  ASSERT_EQ(Bs->GetNextMonotonicCount(&First), EFI_SUCCESS);
  ASSERT_EQ(Bs->GetNextMonotonicCount(&Second), EFI_SUCCESS);
  EXPECT_EQ(Second, First + 1);
  UINT32 High = 0;
  // Raises the upper 32 bits of the counter that the boot service also uses, so the next count
  // must carry High in its upper half.
  ASSERT_EQ(St->RuntimeServices->GetNextHighMonotonicCount(&High), EFI_SUCCESS);
  ASSERT_EQ(Bs->GetNextMonotonicCount(&Second), EFI_SUCCESS);
  EXPECT_EQ(Second >> 32, High);

  char Buffer[8] = "abcdefg";
  // The ranges overlap with the target one byte ahead. A plain forward byte copy would repeat the
  // first letter and give "aaaaafg".
  Bs->CopyMem(Buffer + 1, Buffer, 4);
  EXPECT_STREQ(Buffer, "aabcdfg") << "overlapping copy";
  // SetMem takes the length before the value, the reverse of memset.
  Bs->SetMem(Buffer, 3, 'z');
  EXPECT_STREQ(Buffer, "zzzcdfg");

  EXPECT_EQ(Bs->Stall(250), EFI_SUCCESS);
  // Stall takes microseconds and the clock counts units of 100 ns, so 250 becomes 2500.
  EXPECT_EQ(Host.Time.Now(), 2500u);
}

TEST_F(PlatformTest, WatchdogAndResetEndTheRunThroughTheResetHandler) {
  std::vector<std::pair<EFI_RESET_TYPE, EFI_STATUS>> Resets;
  // The handler only records the reset and returns, so the test can go on after a call that would
  // end a real run.
  Host.Runtime.OnReset([&](EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN, const VOID *) {
    Resets.emplace_back(Type, Status);
  });
  St->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_ABORTED, 0, nullptr);
  ASSERT_EQ(Resets.size(), 1u);
  EXPECT_EQ(Resets[0], std::make_pair(EfiResetShutdown, EFI_ABORTED));

  ASSERT_EQ(Bs->SetWatchdogTimer(2, 0x10000, 0, nullptr), EFI_SUCCESS);
  // One microsecond short of the two seconds set; the further microsecond below brings the clock
  // exactly to the limit, where the watchdog must fire.
  ASSERT_EQ(Bs->Stall(1999999), EFI_SUCCESS);
  EXPECT_EQ(Resets.size(), 1u);
  ASSERT_EQ(Bs->Stall(1), EFI_SUCCESS);
  ASSERT_EQ(Resets.size(), 2u);
  EXPECT_EQ(Resets[1], std::make_pair(EfiResetCold, EFI_TIMEOUT));

  // Set again and disabled, it never fires.
  ASSERT_EQ(Bs->SetWatchdogTimer(1, 0, 0, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Bs->SetWatchdogTimer(0, 0, 0, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Bs->Stall(5000000), EFI_SUCCESS);
  EXPECT_EQ(Resets.size(), 2u);
  // A data size of 4 with a null data pointer is refused.
  EXPECT_EQ(Bs->SetWatchdogTimer(1, 0, 4, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(PlatformTest, ExitBootServicesWantsTheCurrentMapKey) {
  int Signals = 0;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, Count, &Signals, &Event),
            EFI_SUCCESS);
  UINTN Size = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  ASSERT_EQ(Bs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version),
            EFI_BUFFER_TOO_SMALL);
  // Allocating the buffer may itself split a range and lengthen the map, so room is added for four
  // more descriptors.
  Size += 4 * DescriptorSize;
  VOID *Map = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiLoaderData, Size, &Map), EFI_SUCCESS);
  // The map has to be read again after the allocation, which made the earlier key stale.
  ASSERT_EQ(Bs->GetMemoryMap(&Size, static_cast<EFI_MEMORY_DESCRIPTOR *>(Map), &Key,
                             &DescriptorSize, &Version),
            EFI_SUCCESS);
  // A wrong key must be refused before the exit event is signalled, and must leave the boot
  // services working so that a caller can try again with the right key.
  EXPECT_EQ(Bs->ExitBootServices(Host.Images.PlatformImage(), Key + 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Signals, 0);
  EXPECT_EQ(Bs->ExitBootServices(Host.Images.PlatformImage(), Key), EFI_SUCCESS);
  EXPECT_EQ(Signals, 1);
}

}  // namespace
