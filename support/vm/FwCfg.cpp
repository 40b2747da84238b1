// The fw_cfg interface: probing, item selection and transfers by port or by DMA.
#include "support/vm/FwCfg.h"

#include "support/base/cpu/IoPort.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/vm/MemEncryptSev.h"

namespace {

BOOLEAN mQemuFwCfgSupported = FALSE;
BOOLEAN mQemuFwCfgDmaSupported = FALSE;

constexpr UINTN FW_CFG_DMA_MAX_LENGTH = 0xFFFFFFFF;

}  // namespace

VOID QemuFwCfgInitialize() {
  // Reads during the probe go through the ports; whether DMA may be used is decided last.
  mQemuFwCfgSupported = TRUE;
  mQemuFwCfgDmaSupported = FALSE;

  QemuFwCfgSelectItem(QemuFwCfgItemSignature);
  UINT32 Signature = QemuFwCfgRead32();
  DEBUG((DEBUG_LEVEL_INFO, "FW CFG Signature: 0x%x\n", Signature));
  QemuFwCfgSelectItem(QemuFwCfgItemInterfaceVersion);
  UINT32 Revision = QemuFwCfgRead32();
  DEBUG((DEBUG_LEVEL_INFO, "FW CFG Revision: 0x%x\n", Revision));

  if (Signature != FW_CFG_SIGNATURE || Revision == 0) {
    DEBUG((DEBUG_LEVEL_INFO, "QemuFwCfg interface not supported.\n"));
    mQemuFwCfgSupported = FALSE;
    return;
  }
  if ((Revision & FW_CFG_F_DMA) == 0) {
    DEBUG((DEBUG_LEVEL_INFO, "QemuFwCfg interface (IO Port) is supported.\n"));
    return;
  }
  // Under SEV the hypervisor cannot read the encrypted DMA record.
  if (MemEncryptSevIsEnabled()) {
    DEBUG((DEBUG_LEVEL_INFO, "SEV: QemuFwCfg fallback to IO Port interface.\n"));
    return;
  }
  mQemuFwCfgDmaSupported = TRUE;
  DEBUG((DEBUG_LEVEL_INFO, "QemuFwCfg interface (DMA) is supported.\n"));
}

BOOLEAN QemuFwCfgPresent() { return mQemuFwCfgSupported; }

BOOLEAN QemuFwCfgDmaPresent() { return mQemuFwCfgDmaSupported; }

VOID QemuFwCfgSelectItem(FIRMWARE_CONFIG_ITEM Item) {
  DEBUG((DEBUG_LEVEL_INFO, "Select Item: 0x%x\n", (UINT32)Item));
  WriteIoPort16(FW_CFG_IO_SELECTOR, Item);
}

VOID QemuFwCfgReadBytes(UINTN Size, VOID *Buffer) {
  if (!QemuFwCfgPresent()) {
    ZeroMem(Buffer, Size);
    return;
  }
  QemuFwCfgTransferRead(Size, Buffer);
}

VOID QemuFwCfgTransferRead(UINTN Size, VOID *Buffer) {
  if (!QemuFwCfgDmaPresent() || Size > FW_CFG_DMA_MAX_LENGTH) {
    ReadIoPortBlock8(FW_CFG_IO_DATA, Size, Buffer);
    return;
  }
  if (Size == 0) {
    return;
  }
  // clang-format off
  ASSERT(!MemEncryptSevIsEnabled ());
  // clang-format on

  volatile FW_CFG_DMA_ACCESS Access;
  Access.Control = __builtin_bswap32(FW_CFG_DMA_CTL_READ);
  Access.Length = __builtin_bswap32((UINT32)Size);
  Access.Address = __builtin_bswap64((UINT64)(UINTN)Buffer);

  // The port writes are compiler barriers: the record is in memory before the device reads it.
  UINT64 AccessAddress = (UINT64)(UINTN)&Access;
  WriteIoPort32(FW_CFG_IO_DMA_ADDRESS_HIGH, __builtin_bswap32((UINT32)(AccessAddress >> 32)));
  WriteIoPort32(FW_CFG_IO_DMA_ADDRESS_LOW, __builtin_bswap32((UINT32)AccessAddress));

  for (;;) {
    UINT32 Status = __builtin_bswap32(Access.Control);
    if (Status == 0) {
      return;
    }
    ASSERT((Status & FW_CFG_DMA_CTL_ERROR) == 0);
    // The device has given up and will not clear Control: waiting on would never end.
    if ((Status & FW_CFG_DMA_CTL_ERROR) != 0) {
      return;
    }
  }
}

UINT32 QemuFwCfgRead32() {
  UINT32 Result;
  QemuFwCfgReadBytes(sizeof(Result), &Result);
  return Result;
}
