// The serial I/O protocol of one serial port (UEFI 2.10, 12.8).
#pragma once

#include "Uefi/BaseType.h"

// Lays out the table for driving one serial port, looked up by this GUID. Settings go in through
// SetAttributes and SetControl, and the current ones are read through Mode, which points to a
// separate structure. Data moves through Write and Read, whose BufferSize is a byte count on entry
// and the count actually moved on return.
inline constexpr EFI_GUID gEfiSerialIoProtocolGuid = {
    0xBB25CF6F, 0xF1D4, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0xFD}};

inline constexpr UINT32 EFI_SERIAL_IO_PROTOCOL_REVISION = 0x00010000;

enum EFI_PARITY_TYPE : UINT32 {
  DefaultParity = 0,
  NoParity = 1,
  EvenParity = 2,
  OddParity = 3,
  MarkParity = 4,
  SpaceParity = 5,
};

// The values are codes, not counts of bits: two stop bits are 3, while 2 means one and a half.
enum EFI_STOP_BITS_TYPE : UINT32 {
  DefaultStopBits = 0,
  OneStopBit = 1,
  OneFiveStopBits = 2,
  TwoStopBits = 3,
};

struct EFI_SERIAL_IO_MODE {
  UINT32 ControlMask;
  UINT32 Timeout;  // microseconds
  UINT64 BaudRate;
  UINT32 ReceiveFifoDepth;
  // DataBits is 32 bits wide here but UINT8 in SetAttributes, so passing a saved mode back narrows
  // it.
  UINT32 DataBits;
  // Parity and StopBits hold EFI_PARITY_TYPE and EFI_STOP_BITS_TYPE values as plain integers; C++
  // needs a cast to hand them to SetAttributes.
  UINT32 Parity;
  UINT32 StopBits;
};
static_assert(sizeof(EFI_SERIAL_IO_MODE) == 32);
static_assert(offsetof(EFI_SERIAL_IO_MODE, BaudRate) == 8 &&
              offsetof(EFI_SERIAL_IO_MODE, StopBits) == 28);

struct EFI_SERIAL_IO_PROTOCOL;

using EFI_SERIAL_RESET = EFI_STATUS(EFIAPI *)(EFI_SERIAL_IO_PROTOCOL *This);
// 0 for BaudRate, ReceiveFifoDepth, Timeout or DataBits asks for the port's default.
using EFI_SERIAL_SET_ATTRIBUTES = EFI_STATUS(EFIAPI *)(EFI_SERIAL_IO_PROTOCOL *This,
                                                       UINT64 BaudRate, UINT32 ReceiveFifoDepth,
                                                       UINT32 Timeout, EFI_PARITY_TYPE Parity,
                                                       UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits);
using EFI_SERIAL_SET_CONTROL_BITS = EFI_STATUS(EFIAPI *)(EFI_SERIAL_IO_PROTOCOL *This,
                                                         UINT32 Control);
using EFI_SERIAL_GET_CONTROL_BITS = EFI_STATUS(EFIAPI *)(EFI_SERIAL_IO_PROTOCOL *This,
                                                         UINT32 *Control);
using EFI_SERIAL_WRITE = EFI_STATUS(EFIAPI *)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize,
                                              VOID *Buffer);
using EFI_SERIAL_READ = EFI_STATUS(EFIAPI *)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize,
                                             VOID *Buffer);

struct EFI_SERIAL_IO_PROTOCOL {
  UINT32 Revision;
  [[nodiscard]] EFI_SERIAL_RESET Reset;
  [[nodiscard]] EFI_SERIAL_SET_ATTRIBUTES SetAttributes;
  [[nodiscard]] EFI_SERIAL_SET_CONTROL_BITS SetControl;
  [[nodiscard]] EFI_SERIAL_GET_CONTROL_BITS GetControl;
  [[nodiscard]] EFI_SERIAL_WRITE Write;
  [[nodiscard]] EFI_SERIAL_READ Read;
  EFI_SERIAL_IO_MODE *Mode;
};
// Revision takes 4 bytes, and 4 bytes of padding align the first pointer to 8. Six function
// pointers then put Mode at 8 + 6 * 8 = 56.
static_assert(offsetof(EFI_SERIAL_IO_PROTOCOL, Reset) == 8);
static_assert(offsetof(EFI_SERIAL_IO_PROTOCOL, Mode) == 56);
