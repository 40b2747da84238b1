// The serial I/O protocol over a pseudo-terminal.
#include "host/devices/PtySerial.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Protocol/DevicePath.h"
#include "host/dxe/DevicePathBytes.h"

namespace kest::devices {

namespace {

// Carries serial I/O protocol calls to a pseudo-terminal: data moves through the master end, line
// settings are applied at the slave end. Calls arrive in static thunks, which find the owning
// PtySerial from the protocol pointer and pass on to its methods. SetAttributes changes the
// terminal first, then Mode_, then the UART node in Path_, so the three agree. Open has to run
// before the protocol is of use, since it makes both descriptors and the device path.
constexpr UINT64 kDefaultBaudRate = 115200;
constexpr UINT32 kDefaultFifoDepth = 1;
constexpr UINT32 kDefaultTimeout = 1000000;  // microseconds
constexpr UINT8 kDefaultDataBits = 8;

struct Speed {
  UINT64 Baud;
  speed_t Code;
};

// Rates are matched exactly, not rounded: 115200 is found, 115201 makes SetAttributes refuse the
// call.
constexpr Speed kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};

}  // namespace

// Protocol members are plain EFIAPI function pointers without an object, hence static functions;
// the struct is a friend of PtySerial to reach its private methods.
struct PtySerialThunks {
  static EFI_STATUS EFIAPI Reset(EFI_SERIAL_IO_PROTOCOL *This) {
    PtySerial &Self = PtySerial::From(This);
    // Zeros and defaults resolve to 115200 baud, 8 data bits, no parity, one stop bit, a FIFO
    // depth of 1 and a one-second time-out. Bytes already waiting in the terminal are not
    // discarded.
    return Self.SetAttributes(0, 0, 0, DefaultParity, 0, DefaultStopBits);
  }
  static EFI_STATUS EFIAPI SetAttributes(EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate,
                                         UINT32 ReceiveFifoDepth, UINT32 Timeout,
                                         EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                         EFI_STOP_BITS_TYPE StopBits) {
    return PtySerial::From(This).SetAttributes(BaudRate, ReceiveFifoDepth, Timeout, Parity,
                                               DataBits, StopBits);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI SetControl(EFI_SERIAL_IO_PROTOCOL *, UINT32) {
    // Control bits are accepted and dropped; GetControl reports 0 whatever was set.
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI GetControl(EFI_SERIAL_IO_PROTOCOL *, UINT32 *Control) {
    if (Control == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Control = 0;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Write(EFI_SERIAL_IO_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
    return PtySerial::From(This).Write(Size, Buffer);
  }
  static EFI_STATUS EFIAPI Read(EFI_SERIAL_IO_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
    return PtySerial::From(This).Read(Size, Buffer);
  }
};

PtySerial::PtySerial(dxe::Platform &Platform) : Platform_(Platform), Instance_{}, Mode_{} {
  // Owner and P.Mode point into this very object, so it must keep its address; that is why copying
  // is deleted.
  Instance_.Owner = this;
  EFI_SERIAL_IO_PROTOCOL &P = Instance_.Protocol;
  P.Revision = EFI_SERIAL_IO_PROTOCOL_REVISION;
  P.Reset = PtySerialThunks::Reset;
  P.SetAttributes = PtySerialThunks::SetAttributes;
  P.SetControl = PtySerialThunks::SetControl;
  P.GetControl = PtySerialThunks::GetControl;
  P.Write = PtySerialThunks::Write;
  P.Read = PtySerialThunks::Read;
  P.Mode = &Mode_;
}

PtySerial::~PtySerial() {
  // The protocols go first, while Path_ and the descriptors behind them still exist. Open can fail
  // after opening a descriptor but before installing, so each resource is checked by itself.
  if (Handle_ != nullptr) {
    (void)Platform_.Handles.UninstallMultipleProtocolInterfaces(
        Handle_, {{&gEfiDevicePathProtocolGuid, Path_.data()},
                  {&gEfiSerialIoProtocolGuid, &Instance_.Protocol}});
  }
  if (Slave_ >= 0) {
    ::close(Slave_);
  }
  if (Master_ >= 0) {
    ::close(Master_);
  }
}

PtySerial &PtySerial::From(EFI_SERIAL_IO_PROTOCOL *This) {
  // The cast holds only while Protocol is the first member of Instance.
  return *reinterpret_cast<Instance *>(This)->Owner;
}

bool PtySerial::Open(uint32_t Uid, std::string *Error) {
  Master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  const char *Name = nullptr;
  // The slave end can be opened only after grantpt and unlockpt. O_NOCTTY above keeps the terminal
  // from becoming the process's controlling one.
  if (Master_ < 0 || ::grantpt(Master_) != 0 || ::unlockpt(Master_) != 0 ||
      (Name = ::ptsname(Master_)) == nullptr) {
    *Error =
        std::string("cannot open a pseudo-terminal for the serial port: ") + std::strerror(errno);
    return false;
  }
  // ptsname returns a static buffer that a later call may overwrite, so the name is copied.
  SlavePath_ = Name;
  // The port keeps its end open, so that its line settings stay while nobody else has it.
  Slave_ = ::open(Name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios Line{};
  if (Slave_ < 0 || ::tcgetattr(Slave_, &Line) != 0) {
    *Error = "cannot open " + SlavePath_ + ": " + std::strerror(errno);
    return false;
  }
  ::cfmakeraw(&Line);
  // Raw mode stops echo and newline translation, so bytes pass unchanged. It is set before
  // SetAttributes, which reads the line settings back and changes only size, parity, stop bits and
  // speed. UartAt_ is still 0 here, so only Mode_ is filled, not the path.
  if (::tcsetattr(Slave_, TCSANOW, &Line) != 0 ||
      EFI_ERROR(SetAttributes(0, 0, 0, DefaultParity, 0, DefaultStopBits))) {
    *Error = "cannot set up " + SlavePath_;
    return false;
  }
  // COM ports sit on the ISA bridge at 00:1F.0; the UART node follows the line settings.
  auto Root = dxe::MakeNode<ACPI_HID_DEVICE_PATH>(ACPI_DEVICE_PATH, ACPI_DP);
  // PNP0A03 is the ACPI ID of a PCI root bridge, PNP0501 below that of a 16550-compatible serial
  // port.
  Root.HID = EISA_PNP_ID(0x0A03);
  auto Bridge = dxe::MakeNode<PCI_DEVICE_PATH>(HARDWARE_DEVICE_PATH, HW_PCI_DP);
  Bridge.Device = 0x1F;
  auto Node = dxe::MakeNode<ACPI_HID_DEVICE_PATH>(ACPI_DEVICE_PATH, ACPI_DP);
  Node.HID = EISA_PNP_ID(0x0501);
  Node.UID = Uid;
  dxe::AppendNode(&Path_, Root);
  dxe::AppendNode(&Path_, Bridge);
  dxe::AppendNode(&Path_, Node);
  // Taken before the node is appended, so it is the node's own offset: 12 + 6 + 12 = 30 bytes of
  // nodes precede it.
  UartAt_ = Path_.size();
  dxe::AppendNode(&Path_, dxe::MakeNode<UART_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_UART_DP));
  dxe::AppendEnd(&Path_);
  // Copies the settings SetAttributes stored earlier into the new node, so the path is complete
  // when it is installed. Path_ must not grow afterwards: the destructor uninstalls by the same
  // data pointer.
  UpdateUartNode();
  if (EFI_ERROR(Platform_.Handles.InstallMultipleProtocolInterfaces(
          &Handle_, {{&gEfiDevicePathProtocolGuid, Path_.data()},
                     {&gEfiSerialIoProtocolGuid, &Instance_.Protocol}}))) {
    *Error = "cannot install the serial port's protocols";
    return false;
  }
  return true;
}

EFI_STATUS PtySerial::SetAttributes(UINT64 BaudRate, UINT32 ReceiveFifoDepth, UINT32 Timeout,
                                    EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                    EFI_STOP_BITS_TYPE StopBits) {
  // Defaults are resolved before the checks, so Mode_ and the UART node show real values rather
  // than 0 or "default".
  BaudRate = BaudRate == 0 ? kDefaultBaudRate : BaudRate;
  DataBits = DataBits == 0 ? kDefaultDataBits : DataBits;
  Parity = Parity == DefaultParity ? NoParity : Parity;
  StopBits = StopBits == DefaultStopBits ? OneStopBit : StopBits;
  const Speed *Found = nullptr;
  for (const Speed &Entry : kSpeeds) {
    if (Entry.Baud == BaudRate) {
      Found = &Entry;
    }
  }
  // One and a half stop bits are a UART's second stop bit at five data bits.
  if (Found == nullptr || DataBits < 5 || DataBits > 8 || Parity > SpaceParity ||
      StopBits > TwoStopBits || (StopBits == OneFiveStopBits && DataBits != 5)) {
    // Nothing has been changed yet, so a refused call leaves the old settings in force.
    return EFI_INVALID_PARAMETER;
  }
  termios Line{};
  if (::tcgetattr(Slave_, &Line) != 0) {
    return EFI_DEVICE_ERROR;
  }
  constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  Line.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  // The check for 5 to 8 keeps the index within the table: 7 data bits give kSizes[2], CS7.
  Line.c_cflag |= kSizes[DataBits - 5];
  switch (Parity) {
    case EvenParity:
      Line.c_cflag |= PARENB;
      break;
    case OddParity:
      Line.c_cflag |= PARENB | PARODD;
      break;
    case MarkParity:
      // CMSPAR makes the parity bit constant: with PARODD it is mark, without it space.
      Line.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case SpaceParity:
      Line.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (StopBits != OneStopBit) {
    // termios has one flag for more than one stop bit, so 1.5 and 2 both set it.
    Line.c_cflag |= CSTOPB;
  }
  if (::cfsetispeed(&Line, Found->Code) != 0 || ::cfsetospeed(&Line, Found->Code) != 0 ||
      ::tcsetattr(Slave_, TCSANOW, &Line) != 0) {
    return EFI_DEVICE_ERROR;
  }
  // Mode_ is written only once the terminal has taken the settings, so a device error leaves it as
  // it was.
  Mode_.BaudRate = BaudRate;
  Mode_.ReceiveFifoDepth = ReceiveFifoDepth == 0 ? kDefaultFifoDepth : ReceiveFifoDepth;
  Mode_.Timeout = Timeout == 0 ? kDefaultTimeout : Timeout;
  Mode_.Parity = Parity;
  Mode_.DataBits = DataBits;
  Mode_.StopBits = StopBits;
  UpdateUartNode();
  return EFI_SUCCESS;
}

void PtySerial::UpdateUartNode() {
  if (UartAt_ == 0) {
    return;
  }
  UART_DEVICE_PATH Uart;
  // The node goes through a local copy because a byte offset into Path_ promises no alignment.
  // Writing it back in place keeps the address of the installed path.
  std::memcpy(&Uart, Path_.data() + UartAt_, sizeof(Uart));
  Uart.BaudRate = Mode_.BaudRate;
  Uart.DataBits = static_cast<UINT8>(Mode_.DataBits);
  Uart.Parity = static_cast<UINT8>(Mode_.Parity);
  Uart.StopBits = static_cast<UINT8>(Mode_.StopBits);
  std::memcpy(Path_.data() + UartAt_, &Uart, sizeof(Uart));
}

EFI_STATUS PtySerial::Write(UINTN *Size, const VOID *Buffer) {
  if (Size == nullptr || (Buffer == nullptr && *Size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  ssize_t Written = *Size == 0 ? 0 : ::write(Master_, Buffer, *Size);
  if (Written < 0) {
    *Size = 0;
    return EFI_DEVICE_ERROR;
  }
  // Compared before *Size is overwritten. If 6 of 10 bytes are taken, the caller gets 6 and
  // EFI_TIMEOUT, and can send the rest.
  bool Whole = static_cast<UINTN>(Written) == *Size;
  *Size = static_cast<UINTN>(Written);
  return Whole ? EFI_SUCCESS : EFI_TIMEOUT;
}

EFI_STATUS PtySerial::Read(UINTN *Size, VOID *Buffer) {
  if (Size == nullptr || (Buffer == nullptr && *Size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Wanted = *Size;
  UINTN Got = 0;
  // Waits up to the port's time-out for each byte, as a UART's receive FIFO would.
  while (Got < Wanted) {
    pollfd Ready = {Master_, POLLIN, 0};
    // Timeout is in microseconds and poll takes milliseconds: 1000000 becomes 1000, and anything
    // below 1000 becomes 0, a check without waiting.
    int Events = ::poll(&Ready, 1, static_cast<int>(Mode_.Timeout / 1000));
    // Time-out and error both end the loop, and the bytes read so far are still reported.
    if (Events <= 0) {
      break;
    }
    // One read may bring several bytes, up to those still wanted; the wait then starts afresh for
    // the rest.
    ssize_t Read = ::read(Master_, static_cast<UINT8 *>(Buffer) + Got, Wanted - Got);
    if (Read <= 0) {
      break;
    }
    Got += static_cast<UINTN>(Read);
  }
  *Size = Got;
  // A request for 0 bytes never enters the loop and succeeds at once.
  return Got == Wanted ? EFI_SUCCESS : EFI_TIMEOUT;
}

}  // namespace kest::devices
