// A serial port of the host platform over a pseudo-terminal: the serial I/O protocol (UEFI
// 2.10, 12.8) on a handle with the device path of a COM port on the ISA bridge,
// PciRoot(0x0)/Pci(0x1F,0x0)/Serial(Uid)/Uart(...), whose UART node shows the line settings
// the port has. What the port
// writes comes out at the terminal's other end (SlavePath) and what is written there is read;
// the speed and stop bits SetAttributes sets are that terminal's, as `stty -F SlavePath` shows;
// a pseudo-terminal carries 8-bit bytes without parity, so data bits and parity are the mode's.
#pragma once

#include <string>
#include <vector>

#include "Protocol/SerialIo.h"
#include "host/dxe/Platform.h"

namespace kest::devices {

class PtySerial {
 public:
  explicit PtySerial(dxe::Platform &Platform);
  ~PtySerial();
  PtySerial(const PtySerial &) = delete;
  PtySerial &operator=(const PtySerial &) = delete;

  // Opens the terminal and installs the protocol; FALSE with the reason.
  bool Open(uint32_t Uid, std::string *Error);
  const std::string &SlavePath() const { return SlavePath_; }
  EFI_SERIAL_IO_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  EFI_HANDLE Handle() const { return Handle_; }

 private:
  struct Instance {
    EFI_SERIAL_IO_PROTOCOL Protocol;
    PtySerial *Owner;
  };
  friend struct PtySerialThunks;
  static PtySerial &From(EFI_SERIAL_IO_PROTOCOL *This);
  [[nodiscard]] EFI_STATUS SetAttributes(UINT64 BaudRate, UINT32 ReceiveFifoDepth, UINT32 Timeout,
                                         EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                         EFI_STOP_BITS_TYPE StopBits);
  [[nodiscard]] EFI_STATUS Write(UINTN *Size, const VOID *Buffer);
  [[nodiscard]] EFI_STATUS Read(UINTN *Size, VOID *Buffer);

  dxe::Platform &Platform_;
  Instance Instance_;
  EFI_SERIAL_IO_MODE Mode_;
  int Master_ = -1;
  int Slave_ = -1;
  std::string SlavePath_;
  void UpdateUartNode();

  std::vector<UINT8> Path_;
  // Where the UART node starts in Path_ (0 before Open).
  size_t UartAt_ = 0;
  EFI_HANDLE Handle_ = nullptr;
};

}  // namespace kest::devices
