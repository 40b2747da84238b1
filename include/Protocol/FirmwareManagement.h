// The firmware management protocol; the dump reads its image descriptors (UEFI 2.10, 23.1).
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiFirmwareManagementProtocolGuid = {
    0x86C77A67, 0x0B97, 0x4633, {0xA1, 0x87, 0x49, 0x10, 0x4D, 0x06, 0x85, 0xC7}};

inline constexpr UINT64 IMAGE_ATTRIBUTE_IMAGE_UPDATABLE = 0x1;
inline constexpr UINT64 IMAGE_ATTRIBUTE_RESET_REQUIRED = 0x2;
inline constexpr UINT64 IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED = 0x4;
inline constexpr UINT64 IMAGE_ATTRIBUTE_IN_USE = 0x8;
inline constexpr UINT64 IMAGE_ATTRIBUTE_UEFI_IMAGE = 0x10;

// Descriptor versions 1 to 4 share this start; later fields are read only when the version
// has them, and the descriptors are DescriptorSize bytes apart.
struct EFI_FIRMWARE_IMAGE_DESCRIPTOR {
  UINT8 ImageIndex;
  EFI_GUID ImageTypeId;
  UINT64 ImageId;
  CHAR16 *ImageIdName;
  UINT32 Version;
  CHAR16 *VersionName;
  UINTN Size;
  UINT64 AttributesSupported;
  UINT64 AttributesSetting;
  UINT64 Compatibilities;
  // Version 2.
  UINT32 LowestSupportedImageVersion;
  // Version 3.
  UINT32 LastAttemptVersion;
  UINT32 LastAttemptStatus;
  UINT64 HardwareInstance;
  // Version 4.
  VOID *Dependencies;
};
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageId) == 24);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Compatibilities) == 80);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LowestSupportedImageVersion) == 88);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, HardwareInstance) == 104);
static_assert(sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR) == 120);

struct EFI_FIRMWARE_MANAGEMENT_PROTOCOL;

// The caller frees *PackageVersionName.
using EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO = EFI_STATUS(EFIAPI *)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINTN *ImageInfoSize,
    EFI_FIRMWARE_IMAGE_DESCRIPTOR *ImageInfo, UINT32 *DescriptorVersion, UINT8 *DescriptorCount,
    UINTN *DescriptorSize, UINT32 *PackageVersion, CHAR16 **PackageVersionName);

struct EFI_FIRMWARE_MANAGEMENT_PROTOCOL {
  [[nodiscard]] EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO GetImageInfo;
  VOID *GetImage;
  VOID *SetImage;
  VOID *CheckImage;
  VOID *GetPackageInfo;
  VOID *SetPackageInfo;
};
static_assert(sizeof(EFI_FIRMWARE_MANAGEMENT_PROTOCOL) == 48);
