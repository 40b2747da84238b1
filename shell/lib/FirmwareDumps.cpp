// Dumps of firmware-side protocols: debug support, firmware management and adapter
// information.
#include "HandleParsingLibStrings.h"
#include "Protocol/AdapterInformation.h"
#include "Protocol/DebugSupport.h"
#include "Protocol/FirmwareManagement.h"
#include "shell/lib/HandleParsingLib.h"
#include "shell/lib/ProtocolDumpText.h"
#include "shell/lib/ProtocolDumps.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Each public dump opens its protocol on the handle, reads what the driver offers and builds one
// pool string that goes back to the caller, or gives NULL when the protocol cannot be had. Sizes
// and versions reported by a driver are checked before its blocks are read: FirmwareManagementText
// does this for image descriptors, AppendInformation for adapter blocks. Helpers take the string
// by address, because appending can replace or clear it, and they report failure so that the loops
// above them stop. Fixed tables supply the names of attribute bits and of the known information
// types.
constexpr UINT32 kHighestDescriptorVersion = 4;

// Bytes of a descriptor that each version's text reads.
UINTN DescriptorBytes(UINT32 Version) {
  // Each offset is that of the first field the version's text leaves out, so it counts everything
  // before that field. Versions 3 and 4 share the last case because Dependencies is not printed.
  // Version 0 would land there too, so the caller must turn it away.
  return Version == 1   ? offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LowestSupportedImageVersion)
         : Version == 2 ? offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LastAttemptVersion)
                        : offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Dependencies);
}

// The position in the array is the bit number in AttributesSetting, so the order must not change.
// Each name brings its own leading space as separator.
constexpr const CHAR16 *kImageAttributeNames[] = {
    u" IMAGE_ATTRIBUTE_IMAGE_UPDATABLE",
    u" IMAGE_ATTRIBUTE_RESET_REQUIRED",
    u" IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED",
    u" IMAGE_ATTRIBUTE_IN_USE",
    u" IMAGE_ATTRIBUTE_UEFI_IMAGE",
};

// Nothing supported gives "None"; otherwise the bits that are set are named. A setting of 0x5 has
// bits 0 and 2, which gives "( IMAGE_ATTRIBUTE_IMAGE_UPDATABLE
// IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED )", and a setting of 0 gives "( )". Bits above 4 have no
// name here and are passed over.
CHAR16 *AttributesText(const EFI_FIRMWARE_IMAGE_DESCRIPTOR &Descriptor) {
  if (Descriptor.AttributesSupported == 0) {
    return DumpCopy(u"None");
  }
  CHAR16 *Text = DumpCopy(u"(");
  for (UINTN Bit = 0; Bit < sizeof(kImageAttributeNames) / sizeof(kImageAttributeNames[0]); Bit++) {
    if ((Descriptor.AttributesSetting & (1ull << Bit)) != 0 &&
        !DumpAppend(&Text, u"%s", kImageAttributeNames[Bit])) {
      return nullptr;
    }
  }
  (VOID) DumpAppend(&Text, u" )");
  return Text;
}

// Number is the position in the driver's array, counted from 0, and is separate from the
// descriptor's own ImageIndex.
BOOLEAN AppendDescriptor(CHAR16 **Text, UINTN Number, UINT32 Version,
                         const EFI_FIRMWARE_IMAGE_DESCRIPTOR &Image) {
  CHAR16 *Attributes = AttributesText(Image);
  if (Attributes == nullptr) {
    // Half a dump is not kept: clearing *Text also ends the caller's loop over the descriptors.
    FreePool(*Text);
    *Text = nullptr;
    return FALSE;
  }
  // Both names are optional strings of the driver, so an absent one is formatted as empty text.
  const CHAR16 *IdName = Image.ImageIdName == nullptr ? u"" : Image.ImageIdName;
  const CHAR16 *VersionName = Image.VersionName == nullptr ? u"" : Image.VersionName;
  BOOLEAN Appended;
  // The format and its arguments must change together. Version 1 ends at Compatibilities, version
  // 2 adds the lowest supported version, and later ones add the last attempt and the hardware
  // instance.
  if (Version == 1) {
    Appended = DumpAppendId(Text, STR_FMP_IMAGE_DESCRIPTOR_INFO_V1, Number, Image.ImageIndex,
                            &Image.ImageTypeId, Image.ImageId, IdName, Image.Version, VersionName,
                            (UINT64)Image.Size, Image.AttributesSupported, Attributes,
                            Image.Compatibilities);
  } else if (Version == 2) {
    Appended = DumpAppendId(Text, STR_FMP_IMAGE_DESCRIPTOR_INFO_V2, Number, Image.ImageIndex,
                            &Image.ImageTypeId, Image.ImageId, IdName, Image.Version, VersionName,
                            (UINT64)Image.Size, Image.AttributesSupported, Attributes,
                            Image.Compatibilities, Image.LowestSupportedImageVersion);
  } else {
    Appended =
        DumpAppendId(Text, STR_FMP_IMAGE_DESCRIPTOR_INFO, Number, Image.ImageIndex,
                     &Image.ImageTypeId, Image.ImageId, IdName, Image.Version, VersionName,
                     (UINT64)Image.Size, Image.AttributesSupported, Attributes,
                     Image.Compatibilities, Image.LowestSupportedImageVersion,
                     Image.LastAttemptVersion, Image.LastAttemptStatus, Image.HardwareInstance);
  }
  FreePool(Attributes);
  return Appended;
}

CHAR16 *FirmwareManagementText(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *Fmp) {
  UINTN Size = 0;
  UINT32 Version = 0;
  UINT8 Count = 0;
  UINTN DescriptorSize = 0;
  UINT32 PackageVersion = 0;
  CHAR16 *PackageName = nullptr;
  // Asked with no buffer and a size of 0, the driver should answer EFI_BUFFER_TOO_SMALL and set
  // the size needed. Any other status, even success, means there is nothing to list.
  EFI_STATUS Status = Fmp->GetImageInfo(Fmp, &Size, nullptr, &Version, &Count, &DescriptorSize,
                                        &PackageVersion, &PackageName);
  if (Status != EFI_BUFFER_TOO_SMALL || Size == 0) {
    return nullptr;
  }
  auto *Info = static_cast<UINT8 *>(AllocateZeroedPool(Size));
  if (Info == nullptr) {
    return nullptr;
  }
  Status = Fmp->GetImageInfo(Fmp, &Size, (EFI_FIRMWARE_IMAGE_DESCRIPTOR *)Info, &Version, &Count,
                             &DescriptorSize, &PackageVersion, &PackageName);
  // Stays NULL when one of the checks below fails. Three descriptors of 112 bytes need 336 bytes,
  // so a Size of 300 would be refused. In the formats, %%H and %%N come out as %H and %N, the
  // shell's marks for highlighted and normal text.
  CHAR16 *Text = nullptr;
  // The driver's sizes decide where each descriptor is read: they must cover what is read.
  if (!EFI_ERROR(Status) && Version <= kHighestDescriptorVersion && Version != 0 &&
      DescriptorSize >= DescriptorBytes(Version) && (UINT64)Count * DescriptorSize <= Size &&
      DumpAppend(&Text, u"  ImageInfoSize: %%H0x%L016x%%N\r\n", (UINT64)Size) &&
      DumpAppend(&Text, u"  DescriptorVersion: %%H%d%%N\r\n", Version) &&
      DumpAppend(&Text, u"  DescriptorCount : %%H%d%%N\r\n", Count) &&
      DumpAppend(&Text, u"  DescriptorSize : %%H0x%Lx%%N\r\n", (UINT64)DescriptorSize) &&
      DumpAppend(&Text, u"  PackageVersion : %%H0x%08x%%N\r\n", PackageVersion) &&
      DumpAppend(&Text, u"  PackageVersionName : %%H%s%%N\r\n",
                 PackageName == nullptr ? u"" : PackageName)) {
    BOOLEAN AnyIndex = FALSE;
    for (UINTN Index = 0; Index < Count && Text != nullptr; Index++) {
      // The step between descriptors is the driver's DescriptorSize, not the size of the structure
      // known here, so that a longer layout still works. Fields beyond the version's bytes stay
      // zero in this copy, which also spares reading the buffer at an unaligned address.
      EFI_FIRMWARE_IMAGE_DESCRIPTOR Image = {};
      CopyMem(&Image, Info + Index * DescriptorSize, DescriptorBytes(Version));
      // When every ImageIndex is 0, the check for repeated ids below is skipped.
      AnyIndex = AnyIndex || Image.ImageIndex != 0;
      (VOID) AppendDescriptor(&Text, Index, Version, Image);
    }
    BOOLEAN Repeated = FALSE;
    // Compares each pair once and stops at the first match: three descriptors give 0-1, 0-2 and
    // 1-2. ImageId lies within the bytes of version 1, so the size check above covers it for every
    // accepted version.
    for (UINTN First = 0; AnyIndex && !Repeated && First < Count; First++) {
      for (UINTN Second = First + 1; !Repeated && Second < Count; Second++) {
        UINT64 FirstId = 0;
        UINT64 SecondId = 0;
        CopyMem(&FirstId,
                Info + First * DescriptorSize + offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageId),
                8);
        CopyMem(&SecondId,
                Info + Second * DescriptorSize + offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageId),
                8);
        Repeated = FirstId == SecondId;
      }
    }
    if (Repeated && Text != nullptr) {
      (VOID) DumpAppend(&Text, u"  The ImageId value for each Firmware Image is not unique.\r\n");
    }
  }
  // The driver allocates this name for the caller, so it is released even when no text was made.
  if (PackageName != nullptr) {
    FreePool(PackageName);
  }
  FreePool(Info);
  return Text;
}

// Size is the least a block must have before AppendInformation reads it as this type.
struct KNOWN_INFO_TYPE {
  const EFI_GUID *Guid;
  const CHAR16 *Name;
  UINTN Size;  // bytes of its information block that are read
};

// AppendInformation picks its format by the address of an element, so moving an entry here means
// changing the matching index there.
constexpr KNOWN_INFO_TYPE kInfoTypes[] = {
    {&gEfiAdapterInfoMediaStateGuid, u"gEfiAdapterInfoMediaStateGuid",
     sizeof(EFI_ADAPTER_INFO_MEDIA_STATE)},
    {&gEfiAdapterInfoNetworkBootGuid, u"gEfiAdapterInfoNetworkBootGuid",
     sizeof(EFI_ADAPTER_INFO_NETWORK_BOOT)},
    {&gEfiAdapterInfoSanMacAddressGuid, u"gEfiAdapterInfoSanMacAddressGuid", 6},
    {&gEfiAdapterInfoUndiIpv6SupportGuid, u"gEfiAdapterInfoUndiIpv6SupportGuid",
     sizeof(EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT)},
};

// Returns the table element itself, not a copy, because the caller compares its address with the
// elements of kInfoTypes.
const KNOWN_INFO_TYPE *KnownInfoType(const EFI_GUID *Guid) {
  for (const KNOWN_INFO_TYPE &Type : kInfoTypes) {
    if (CompareGuid(Type.Guid, Guid)) {
      return &Type;
    }
  }
  return nullptr;
}

// Known is NULL for a type that has a protocol name but no layout here; its block is then fetched
// but not read. The result tells whether the text could be appended, so a driver error that was
// written into the text counts as success.
BOOLEAN AppendInformation(CHAR16 **Text, EFI_ADAPTER_INFORMATION_PROTOCOL *Adapter, EFI_GUID *Type,
                          const KNOWN_INFO_TYPE *Known) {
  VOID *Block = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = Adapter->GetInformation(Adapter, Type, &Block, &Size);
  if (EFI_ERROR(Status)) {
    return DumpAppend(Text, u"      Unable to get information - %%H%r%%N\r\n", Status);
  }
  BOOLEAN Appended;
  // A SAN MAC block of 4 bytes is below the 6 needed and is reported as EFI_BAD_BUFFER_SIZE. The
  // branches below rely on this test before they cast Block.
  if (Known != nullptr && (Block == nullptr || Size < Known->Size)) {
    // Too short for its type: nothing of it is shown.
    Appended =
        DumpAppend(Text, u"      Unable to get information - %%H%r%%N\r\n", EFI_BAD_BUFFER_SIZE);
  } else if (Known == &kInfoTypes[0]) {
    // The same status is printed twice, as a number and as its %r text.
    EFI_STATUS State = static_cast<EFI_ADAPTER_INFO_MEDIA_STATE *>(Block)->MediaState;
    Appended = DumpAppend(Text, u"    MediaState: %%H0x%08x - %r%%N\r\n", State, State);
  } else if (Known == &kInfoTypes[1]) {
    const auto *Boot = static_cast<const EFI_ADAPTER_INFO_NETWORK_BOOT *>(Block);
    Appended = DumpAppendId(Text, STR_GET_SUPP_TYPES_NETWORK_BOOT, Boot->iScsiIpv4BootCapablity,
                            Boot->iScsiIpv6BootCapablity, Boot->FCoeBootCapablity,
                            Boot->OffloadCapability, Boot->iScsiMpioCapability, Boot->iScsiIpv4Boot,
                            Boot->iScsiIpv6Boot, Boot->FCoeBoot);
  } else if (Known == &kInfoTypes[2]) {
    const UINT8 *Mac = static_cast<const UINT8 *>(Block);
    Appended = DumpAppend(Text, u"    SanMacAddress: %%H%02x-%02x-%02x-%02x-%02x-%02x%%N \r\n",
                          Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]);
  } else if (Known == &kInfoTypes[3]) {
    Appended =
        DumpAppend(Text, u"    UNDI IPv6 Supported: %%H%d%%N \r\n",
                   static_cast<const EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT *>(Block)->Ipv6Support);
  } else {
    Appended =
        DumpAppend(Text, u"    The 'InformationType' - %%H%g%%N can't be recongnized\r\n", Type);
  }
  // The block belongs to the caller after a successful call, so every branch above, the too-short
  // one included, must reach this point.
  if (Block != nullptr) {
    FreePool(Block);
  }
  return Appended;
}

}  // namespace

CHAR16 *DumpDebugSupport(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  if (!Verbose) {
    return nullptr;
  }
  auto *Debug = static_cast<EFI_DEBUG_SUPPORT_PROTOCOL *>(
      DumpOpenProtocol(TheHandle, &gEfiDebugSupportProtocolGuid));
  if (Debug == nullptr) {
    return nullptr;
  }
  // An architecture outside these three leaves NULL and is shown by number, so 0x8664 reads
  // "Unknown (0x8664)".
  const CHAR16 *Isa = Debug->Isa == IsaIa32  ? u"IA-32"
                      : Debug->Isa == IsaIpf ? u"IPF"
                      : Debug->Isa == IsaEbc ? u"EBC"
                                             : nullptr;
  CHAR16 *Text = nullptr;
  if (Isa != nullptr) {
    (VOID) DumpAppend(&Text, u"  Isa = %s", Isa);
  } else {
    // "0x", at most eight digits and the closing NUL take 11 of the 16 characters.
    CHAR16 Number[16];
    UnicodeBufferPrint(Number, sizeof(Number), u"0x%x", (UINT32)Debug->Isa);
    (VOID) DumpAppend(&Text, u"  Unknown (%%H%s%%N)", Number);
  }
  return Text;
}

// The short form is a fixed label, given only when the protocol opens; the driver is queried for
// the verbose form alone.
CHAR16 *DumpFirmwareManagement(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Fmp = static_cast<EFI_FIRMWARE_MANAGEMENT_PROTOCOL *>(
      DumpOpenProtocol(TheHandle, &gEfiFirmwareManagementProtocolGuid));
  if (Fmp == nullptr) {
    return nullptr;
  }
  return Verbose ? FirmwareManagementText(Fmp) : DumpCopy(u"FirmwareManagement");
}

CHAR16 *DumpAdapterInfo(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Adapter = static_cast<EFI_ADAPTER_INFORMATION_PROTOCOL *>(
      DumpOpenProtocol(TheHandle, &gEfiAdapterInformationProtocolGuid));
  if (Adapter == nullptr) {
    return nullptr;
  }
  if (!Verbose) {
    return DumpCopy(u"AdapterInfo");
  }
  EFI_GUID *Types = nullptr;
  UINTN Count = 0;
  CHAR16 *Text = nullptr;
  EFI_STATUS Status = Adapter->GetSupportedTypes(Adapter, &Types, &Count);
  // The failure itself becomes the text, so the reader sees why no types are listed.
  if (EFI_ERROR(Status)) {
    (VOID) DumpAppend(&Text, u"Unable to get supported types - %%H%r%%N\r\n", Status);
    return Text;
  }
  BOOLEAN Appended = DumpAppend(&Text, u"  Supported Information Types: \r\n");
  for (UINTN Index = 0; Appended && Index < Count; Index++) {
    const KNOWN_INFO_TYPE *Known = KnownInfoType(&Types[Index]);
    // Looked up only for types outside kInfoTypes. The result is a pool copy that must live until
    // the name has been appended.
    CHAR16 *TableName = Known == nullptr ? ProtocolNameFromGuid(&Types[Index], nullptr) : nullptr;
    const CHAR16 *Name = Known != nullptr       ? Known->Name
                         : TableName != nullptr ? TableName
                                                : u"UnknownInfoType";
    // Types are numbered from 1 in the text although Index starts at 0.
    Appended = DumpAppend(&Text, u"    Guid[%%H%d%%N] : %g", Index + 1, &Types[Index]) &&
               DumpAppend(&Text, u" - %%B%s%%N\r\n", Name);
    // A type with neither kind of name gets its GUID line and no GetInformation call.
    if (Appended && (Known != nullptr || TableName != nullptr)) {
      Appended = AppendInformation(&Text, Adapter, &Types[Index], Known);
    }
    if (TableName != nullptr) {
      FreePool(TableName);
    }
  }
  // The type array is also the caller's to free, and only now, since the loop passes pointers into
  // it.
  if (Types != nullptr) {
    FreePool(Types);
  }
  return Text;
}
