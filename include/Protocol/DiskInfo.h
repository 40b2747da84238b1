// The disk information protocol: the identify or inquiry data of a disk, by the kind of
// interface that answers (UEFI PI 1.8, volume 5, 12.9).
#pragma once

#include "Uefi/BaseType.h"

// Lets a caller fetch the raw identification data of a disk without knowing beforehand what bus it
// sits on. The caller finds the protocol by this GUID, compares Interface with the values below to
// learn which kind of device answers, and then picks the call and reads the bytes accordingly. The
// data calls share one buffer convention, in which the size parameter carries the capacity in and
// the data's length out.
inline constexpr EFI_GUID gEfiDiskInfoProtocolGuid = {
    0xD432A67F, 0x14DC, 0x484B, {0xB3, 0xBB, 0x3F, 0x02, 0x91, 0x84, 0x93, 0x27}};

// Values of Interface.
inline constexpr EFI_GUID gEfiDiskInfoIdeInterfaceGuid = {
    0x5E948FE3, 0x26D3, 0x42B5, {0xAF, 0x17, 0x61, 0x02, 0x87, 0x18, 0x8D, 0xEC}};
inline constexpr EFI_GUID gEfiDiskInfoAhciInterfaceGuid = {
    0x9E498932, 0x4ABC, 0x45AF, {0xA3, 0x4D, 0x02, 0x47, 0x78, 0x7B, 0xE7, 0xC6}};
inline constexpr EFI_GUID gEfiDiskInfoScsiInterfaceGuid = {
    0x08F74BAA, 0xEA36, 0x41D9, {0x95, 0x21, 0x21, 0xA7, 0x0F, 0x87, 0x80, 0xBC}};
inline constexpr EFI_GUID gEfiDiskInfoSdMmcInterfaceGuid = {
    0x8DEEC992, 0xD39C, 0x4A5C, {0xAB, 0x6B, 0x98, 0x6E, 0x14, 0x24, 0x2B, 0x9D}};

struct EFI_DISK_INFO_PROTOCOL;

// *DataSize is the buffer's size in bytes on entry and the data's on return.
using EFI_DISK_INFO_INQUIRY = EFI_STATUS(EFIAPI *)(EFI_DISK_INFO_PROTOCOL *This, VOID *InquiryData,
                                                   UINT32 *InquiryDataSize);
using EFI_DISK_INFO_IDENTIFY = EFI_STATUS(EFIAPI *)(EFI_DISK_INFO_PROTOCOL *This,
                                                    VOID *IdentifyData, UINT32 *IdentifyDataSize);
using EFI_DISK_INFO_SENSE_DATA = EFI_STATUS(EFIAPI *)(EFI_DISK_INFO_PROTOCOL *This, VOID *SenseData,
                                                      UINT32 *SenseDataSize,
                                                      UINT8 *SenseDataNumber);
using EFI_DISK_INFO_WHICH_IDE = EFI_STATUS(EFIAPI *)(EFI_DISK_INFO_PROTOCOL *This,
                                                     UINT32 *IdeChannel, UINT32 *IdeDevice);

struct EFI_DISK_INFO_PROTOCOL {
  // Held by value, so it must be compared by content; its address never equals that of one of the
  // constants above.
  EFI_GUID Interface;
  [[nodiscard]] EFI_DISK_INFO_INQUIRY Inquiry;
  [[nodiscard]] EFI_DISK_INFO_IDENTIFY Identify;
  [[nodiscard]] EFI_DISK_INFO_SENSE_DATA SenseData;
  [[nodiscard]] EFI_DISK_INFO_WHICH_IDE WhichIde;
};
static_assert(sizeof(EFI_DISK_INFO_PROTOCOL) == 48);
// The GUID fills the first 16 bytes and the pointers follow without a gap: 16 + 4 * 8 = 48 in all.
static_assert(offsetof(EFI_DISK_INFO_PROTOCOL, Inquiry) == 16 &&
              offsetof(EFI_DISK_INFO_PROTOCOL, Identify) == 24);
