// The host ACPI table store: what InstallAcpiTable takes, keys, lookup by index, and the
// platform run that offers both protocols.
#include "host/devices/AcpiTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/devices/PlatformDevices.h"

namespace kest::devices {
namespace {

// Drives the ACPI table store through the two UEFI protocols it hands out, then checks what the
// store holds. Table builds the raw input: filler bytes of 0x33 with the signature at offset 0 and
// the declared length at offset 4, so real and declared length can differ. The first two tests
// work on a store of their own, where keys from install are used to uninstall and positions to
// look up. The last test brings up the whole platform device set and follows the published
// pointers from the RSDP to the XSDT.
std::vector<uint8_t> Table(const char *Signature, uint32_t Length, uint32_t Declared) {
  std::vector<uint8_t> Bytes(Length, 0x33);
  if (Length >= 8) {
    std::memcpy(Bytes.data(), Signature, 4);
    std::memcpy(Bytes.data() + 4, &Declared, 4);
  }
  return Bytes;
}

TEST(AcpiTables, InstallTakesWholeTablesAndSetsTheirChecksum) {
  dxe::Platform Host;
  AcpiTables Store(Host);
  EFI_ACPI_TABLE_PROTOCOL *Protocol = Store.TableProtocol();
  UINTN Key = 0;
  struct Case {
    uint32_t Length;
    uint32_t Declared;
    EFI_STATUS Expected;
  };
  // The first row agrees with itself but is one byte short of the 36-byte ACPI header. The next
  // two declare one byte more and one byte less than the buffer holds, so the declared length must
  // match exactly.
  for (const Case &C : {Case{35, 35, EFI_INVALID_PARAMETER}, Case{40, 41, EFI_INVALID_PARAMETER},
                        Case{40, 39, EFI_INVALID_PARAMETER}, Case{40, 40, EFI_SUCCESS}}) {
    SCOPED_TRACE(C.Length);
    std::vector<uint8_t> Bytes = Table("TEST", C.Length, C.Declared);
    EXPECT_EQ(Protocol->InstallAcpiTable(Protocol, Bytes.data(), Bytes.size(), &Key), C.Expected);
  }
  // The same table that was just accepted is refused when there is nowhere to put its key.
  std::vector<uint8_t> Bytes = Table("TEST", 40, 40);
  EXPECT_EQ(Protocol->InstallAcpiTable(Protocol, Bytes.data(), Bytes.size(), nullptr),
            EFI_INVALID_PARAMETER);
  // Of the five calls one succeeded, so a refused call must leave nothing behind in the store.
  ASSERT_EQ(Store.Tables().size(), 1u);
  uint8_t Sum = 0;
  // As built, the 40 bytes add up to 1992, which is 200 modulo 256. A sum of 0 therefore shows
  // that install changed its copy.
  for (uint8_t Byte : Store.Tables()[0].Bytes) {
    Sum = (uint8_t)(Sum + Byte);
  }
  EXPECT_EQ(Sum, 0);
}

TEST(AcpiTables, TablesAreFoundByIndexUntilTheyAreRemovedByKey) {
  dxe::Platform Host;
  AcpiTables Store(Host);
  EFI_ACPI_TABLE_PROTOCOL *Protocol = Store.TableProtocol();
  EFI_ACPI_SDT_PROTOCOL *Sdt = Store.SdtProtocol();
  UINTN Keys[3] = {};
  const char *Names[3] = {"AAAA", "BBBB", "CCCC"};
  for (int Index = 0; Index < 3; Index++) {
    std::vector<uint8_t> Bytes = Table(Names[Index], 36, 36);
    ASSERT_EQ(Protocol->InstallAcpiTable(Protocol, Bytes.data(), Bytes.size(), &Keys[Index]),
              EFI_SUCCESS);
  }
  EXPECT_NE(Keys[0], Keys[1]);
  // The middle table goes, so the lookups below can tell a closed-up list from one with a hole.
  ASSERT_EQ(Protocol->UninstallAcpiTable(Protocol, Keys[1]), EFI_SUCCESS);
  EXPECT_EQ(Protocol->UninstallAcpiTable(Protocol, Keys[1]), EFI_NOT_FOUND);

  EFI_ACPI_SDT_HEADER *Found = nullptr;
  EFI_ACPI_TABLE_VERSION Version = 0;
  UINTN Key = 0;
  // Positions close up after a removal: CCCC moves from index 2 to index 1, while its key stays
  // the one install returned.
  ASSERT_EQ(Sdt->GetAcpiTable(1, &Found, &Version, &Key), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&Found->Signature, "CCCC", 4), 0);
  EXPECT_EQ(Key, Keys[2]);
  EXPECT_EQ(Sdt->GetAcpiTable(2, &Found, &Version, &Key), EFI_NOT_FOUND);
  // Index 0 is still occupied, so the refusal comes from the null output pointer.
  EXPECT_EQ(Sdt->GetAcpiTable(0, nullptr, &Version, &Key), EFI_INVALID_PARAMETER);
}

TEST(AcpiTables, APlatformRunOffersBothProtocols) {
  dxe::Platform Host;
  PlatformDevices Devices(Host);
  std::string Error;
  ASSERT_TRUE(Devices.Install(false, false, 0, "", &Error)) << Error;
  VOID *Interface = nullptr;
  EXPECT_EQ(Host.Handles.LocateProtocol(&gEfiAcpiTableProtocolGuid, nullptr, &Interface),
            EFI_SUCCESS);
  EXPECT_EQ(Host.Handles.LocateProtocol(&gEfiAcpiSdtProtocolGuid, nullptr, &Interface),
            EFI_SUCCESS);
  // The RSDP and XSDT checked below exist before anyone has installed a table.
  EXPECT_TRUE(Devices.Acpi().Tables().empty());
  // The RSDP (revision 2, both checksums right) leads to an XSDT with the platform's OEM id.
  const EFI_CONFIGURATION_TABLE *Entries = Host.SystemTable()->ConfigurationTable;
  const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER *Rsdp = nullptr;
  for (UINTN Index = 0; Index < Host.SystemTable()->NumberOfTableEntries; Index++) {
    if (std::memcmp(&Entries[Index].VendorGuid, &gEfiAcpi20TableGuid, sizeof(EFI_GUID)) == 0) {
      Rsdp = (const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER *)Entries[Index].VendorTable;
    }
  }
  ASSERT_NE(Rsdp, nullptr);
  EXPECT_EQ(std::memcmp(&Rsdp->Signature, "RSD PTR ", 8), 0);
  EXPECT_EQ(Rsdp->Revision, 2);
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < sizeof(*Rsdp); Index++) {
    Sum = (uint8_t)(Sum + ((const uint8_t *)Rsdp)[Index]);
    // Two checksums overlap. The ACPI 1.0 one covers the first 20 bytes, so the running sum must
    // be 0 after index 19, and the extended one covers the whole structure, so it must be 0 again
    // at the end.
    if (Index + 1 == EFI_ACPI_RSDP_V1_LENGTH) {
      EXPECT_EQ(Sum, 0) << "the first 20 bytes";
    }
  }
  EXPECT_EQ(Sum, 0);
  // The address field holds a pointer valid in this process, which is why it can be cast and read
  // directly.
  const auto *Xsdt = (const EFI_ACPI_DESCRIPTION_HEADER *)(uintptr_t)Rsdp->XsdtAddress;
  ASSERT_NE(Xsdt, nullptr);
  EXPECT_EQ(std::memcmp(&Xsdt->Signature, "XSDT", 4), 0);
  EXPECT_EQ(std::memcmp(Xsdt->OemId, AcpiTables::kOemId, 6), 0);
  EXPECT_EQ(std::memcmp(&Xsdt->OemTableId, AcpiTables::kOemTableId, 8), 0);
}

}  // namespace
}  // namespace kest::devices
