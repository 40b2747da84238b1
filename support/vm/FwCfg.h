// The hypervisor's fw_cfg interface: items selected through port 0x510 and read through port
// 0x511 or by DMA, and the named files of its directory.
#pragma once

#include "Base.h"

inline constexpr UINT16 FW_CFG_IO_SELECTOR = 0x510;
inline constexpr UINT16 FW_CFG_IO_DATA = 0x511;
inline constexpr UINT16 FW_CFG_IO_DMA_ADDRESS_HIGH = 0x514;
inline constexpr UINT16 FW_CFG_IO_DMA_ADDRESS_LOW = 0x518;

using FIRMWARE_CONFIG_ITEM = UINT16;
inline constexpr FIRMWARE_CONFIG_ITEM QemuFwCfgItemSignature = 0x0000;
inline constexpr FIRMWARE_CONFIG_ITEM QemuFwCfgItemInterfaceVersion = 0x0001;
inline constexpr FIRMWARE_CONFIG_ITEM QemuFwCfgItemFileDir = 0x0019;

inline constexpr UINT32 FW_CFG_SIGNATURE = 0x554D4551;  // "QEMU"
inline constexpr UINT32 FW_CFG_F_DMA = 0x2;             // revision bit 1: DMA offered

// DMA control bits (big-endian in the record).
#define FW_CFG_DMA_CTL_ERROR 0x00000001
#define FW_CFG_DMA_CTL_READ 0x00000002

inline constexpr UINTN QEMU_FW_CFG_FNAME_SIZE = 56;

// The DMA request, every field big-endian. The hypervisor clears Control when it is done.
struct FW_CFG_DMA_ACCESS {
  UINT32 Control;
  UINT32 Length;
  UINT64 Address;
};
static_assert(sizeof(FW_CFG_DMA_ACCESS) == 16);
static_assert(offsetof(FW_CFG_DMA_ACCESS, Length) == 4 &&
              offsetof(FW_CFG_DMA_ACCESS, Address) == 8);

// One record of the file directory (item 0x19), after its big-endian 32-bit count.
struct FW_CFG_FILE {
  UINT32 Size;    // big-endian
  UINT16 Select;  // big-endian
  UINT16 Reserved;
  CHAR8 Name[QEMU_FW_CFG_FNAME_SIZE];
};
static_assert(sizeof(FW_CFG_FILE) == 64);
static_assert(offsetof(FW_CFG_FILE, Select) == 4 && offsetof(FW_CFG_FILE, Name) == 8);

// Probes the interface (signature, revision, DMA) and logs what it found; run once when the
// platform module starts.
VOID QemuFwCfgInitialize();
BOOLEAN QemuFwCfgPresent();
BOOLEAN QemuFwCfgDmaPresent();

VOID QemuFwCfgSelectItem(FIRMWARE_CONFIG_ITEM Item);
// Size bytes of the selected item, or zeros when fw_cfg is absent.
VOID QemuFwCfgReadBytes(UINTN Size, VOID *Buffer);
VOID QemuFwCfgTransferRead(UINTN Size, VOID *Buffer);
UINT32 QemuFwCfgRead32();

// The item and size of the file called Name.
[[nodiscard]] RETURN_STATUS QemuFwCfgLookupFile(const CHAR8 *Name, FIRMWARE_CONFIG_ITEM *Item,
                                                UINTN *Size);
// Reads the file called Name into Buffer as a NUL-terminated string. *BufferSize: the buffer's
// size in bytes on entry, the string's size with its NUL on success.
[[nodiscard]] RETURN_STATUS QemuFwCfgReadFileString(const CHAR8 *Name, UINTN *BufferSize,
                                                    CHAR8 *Buffer);
// Cuts one trailing "\r\n" or "\n" off a string of *Size bytes including its NUL.
VOID StripTrailingNewline(UINTN *Size, CHAR8 *Buffer);
