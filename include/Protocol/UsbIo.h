// The USB I/O protocol on a USB interface and the descriptors it returns (UEFI 2.10, 17.2.4).
#pragma once

#include "Uefi/BaseType.h"

// Describes how a driver talks to one USB interface: the descriptors it reads to recognise the
// device, and the table of calls that move data. A driver typically reads the interface
// descriptor, walks its endpoints by index, and passes an endpoint's address to the bulk,
// interrupt or isochronous calls. Control transfers take a setup packet instead of an endpoint.
// The descriptor structures mirror bytes sent by the device, so they are packed, while the
// function table after them uses normal alignment.
inline constexpr EFI_GUID gEfiUsbIoProtocolGuid = {
    0x2B2F68D6, 0x0CD2, 0x44CF, {0x8E, 0x8B, 0xBB, 0xA2, 0x0B, 0x1B, 0x5B, 0x75}};

#pragma pack(push, 1)

// The 8-byte setup packet of a control transfer. Bit 7 of RequestType gives the direction of the
// data stage and must agree with the Direction argument; Length is the size of that stage.
struct EFI_USB_DEVICE_REQUEST {
  UINT8 RequestType;
  UINT8 Request;
  UINT16 Value;
  UINT16 Index;
  UINT16 Length;
};
static_assert(sizeof(EFI_USB_DEVICE_REQUEST) == 8);

// BcdUSB and BcdDevice are binary-coded decimal, so 0x0200 reads as 2.00. The three Str fields are
// string indexes for UsbGetStringDescriptor, and 0 means the device has no such string.
struct EFI_USB_DEVICE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT16 BcdUSB;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
  UINT8 MaxPacketSize0;
  UINT16 IdVendor;
  UINT16 IdProduct;
  UINT16 BcdDevice;
  UINT8 StrManufacturer;
  UINT8 StrProduct;
  UINT8 StrSerialNumber;
  UINT8 NumConfigurations;
};
static_assert(sizeof(EFI_USB_DEVICE_DESCRIPTOR) == 18);

// Nine bytes only because of the packing: the UINT16 would otherwise round the size up to 10.
// TotalLength counts this descriptor together with the interface and endpoint descriptors that
// follow it on the wire, so it is larger than Length.
struct EFI_USB_CONFIG_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT16 TotalLength;
  UINT8 NumInterfaces;
  UINT8 ConfigurationValue;
  UINT8 Configuration;
  UINT8 Attributes;
  UINT8 MaxPower;
};
static_assert(sizeof(EFI_USB_CONFIG_DESCRIPTOR) == 9);

// InterfaceClass, InterfaceSubClass and InterfaceProtocol are what a driver normally matches on.
// Interface is a string index, not a number of the interface; that is InterfaceNumber.
struct EFI_USB_INTERFACE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 InterfaceNumber;
  UINT8 AlternateSetting;
  // Does not count endpoint 0. It bounds the index given to UsbGetEndpointDescriptor, which runs
  // from 0 to NumEndpoints - 1.
  UINT8 NumEndpoints;
  UINT8 InterfaceClass;
  UINT8 InterfaceSubClass;
  UINT8 InterfaceProtocol;
  UINT8 Interface;
};
static_assert(sizeof(EFI_USB_INTERFACE_DESCRIPTOR) == 9);
static_assert(offsetof(EFI_USB_INTERFACE_DESCRIPTOR, InterfaceClass) == 5);

// Seven bytes only under packing; natural alignment would make it 8. EndpointAddress holds the
// number in its low four bits and the direction in bit 7, so 0x81 is endpoint 1, device to host.
// The low two bits of Attributes give the transfer type, which decides which transfer call fits.
struct EFI_USB_ENDPOINT_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 EndpointAddress;
  UINT8 Attributes;
  UINT16 MaxPacketSize;
  UINT8 Interval;
};
static_assert(sizeof(EFI_USB_ENDPOINT_DESCRIPTOR) == 7);

#pragma pack(pop)

// Directions are seen from the host: EfiUsbDataIn moves data from the device into the caller's
// buffer. EfiUsbNoData is for requests without a data stage.
enum EFI_USB_DATA_DIRECTION { EfiUsbDataIn, EfiUsbDataOut, EfiUsbNoData };

struct EFI_USB_IO_PROTOCOL;

using EFI_ASYNC_USB_TRANSFER_CALLBACK = EFI_STATUS(EFIAPI *)(VOID *Data, UINTN DataLength,
                                                             VOID *Context, UINT32 Status);
using EFI_USB_IO_CONTROL_TRANSFER = EFI_STATUS(EFIAPI *)(EFI_USB_IO_PROTOCOL *This,
                                                         EFI_USB_DEVICE_REQUEST *Request,
                                                         EFI_USB_DATA_DIRECTION Direction,
                                                         UINT32 Timeout, VOID *Data,
                                                         UINTN DataLength, UINT32 *Status);
using EFI_USB_IO_BULK_TRANSFER = EFI_STATUS(EFIAPI *)(EFI_USB_IO_PROTOCOL *This,
                                                      UINT8 DeviceEndpoint, VOID *Data,
                                                      UINTN *DataLength, UINTN Timeout,
                                                      UINT32 *Status);
using EFI_USB_IO_ASYNC_INTERRUPT_TRANSFER = EFI_STATUS(EFIAPI *)(
    EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, BOOLEAN IsNewTransfer, UINTN PollingInterval,
    UINTN DataLength, EFI_ASYNC_USB_TRANSFER_CALLBACK InterruptCallBack, VOID *Context);
using EFI_USB_IO_SYNC_INTERRUPT_TRANSFER = EFI_STATUS(EFIAPI *)(EFI_USB_IO_PROTOCOL *This,
                                                                UINT8 DeviceEndpoint, VOID *Data,
                                                                UINTN *DataLength, UINTN Timeout,
                                                                UINT32 *Status);
using EFI_USB_IO_ISOCHRONOUS_TRANSFER = EFI_STATUS(EFIAPI *)(EFI_USB_IO_PROTOCOL *This,
                                                             UINT8 DeviceEndpoint, VOID *Data,
                                                             UINTN DataLength, UINT32 *Status);
using EFI_USB_IO_ASYNC_ISOCHRONOUS_TRANSFER = EFI_STATUS(EFIAPI *)(
    EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data, UINTN DataLength,
    EFI_ASYNC_USB_TRANSFER_CALLBACK IsochronousCallBack, VOID *Context);
using EFI_USB_IO_GET_DEVICE_DESCRIPTOR =
    EFI_STATUS(EFIAPI *)(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Descriptor);
using EFI_USB_IO_GET_CONFIG_DESCRIPTOR =
    EFI_STATUS(EFIAPI *)(EFI_USB_IO_PROTOCOL *This, EFI_USB_CONFIG_DESCRIPTOR *Descriptor);
using EFI_USB_IO_GET_INTERFACE_DESCRIPTOR =
    EFI_STATUS(EFIAPI *)(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor);
using EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR = EFI_STATUS(EFIAPI *)(
    EFI_USB_IO_PROTOCOL *This, UINT8 EndpointIndex, EFI_USB_ENDPOINT_DESCRIPTOR *Descriptor);
using EFI_USB_IO_GET_STRING_DESCRIPTOR = EFI_STATUS(EFIAPI *)(EFI_USB_IO_PROTOCOL *This,
                                                              UINT16 LangID, UINT8 StringID,
                                                              CHAR16 **String);
using EFI_USB_IO_GET_SUPPORTED_LANGUAGE = EFI_STATUS(EFIAPI *)(EFI_USB_IO_PROTOCOL *This,
                                                               UINT16 **LangIDTable,
                                                               UINT16 *TableSize);
using EFI_USB_IO_PORT_RESET = EFI_STATUS(EFIAPI *)(EFI_USB_IO_PROTOCOL *This);

// Member order is the interface. Bulk and synchronous interrupt transfers take DataLength by
// pointer and write back the count moved, whereas control transfers take it by value. The UINT32
// Status output carries the USB-level result beside the returned EFI_STATUS.
struct EFI_USB_IO_PROTOCOL {
  [[nodiscard]] EFI_USB_IO_CONTROL_TRANSFER UsbControlTransfer;
  [[nodiscard]] EFI_USB_IO_BULK_TRANSFER UsbBulkTransfer;
  // IsNewTransfer chooses between starting and stopping: TRUE begins polling the endpoint and
  // calls InterruptCallBack with results, FALSE cancels the polling already set up on that
  // endpoint. Context must outlive the polling.
  [[nodiscard]] EFI_USB_IO_ASYNC_INTERRUPT_TRANSFER UsbAsyncInterruptTransfer;
  [[nodiscard]] EFI_USB_IO_SYNC_INTERRUPT_TRANSFER UsbSyncInterruptTransfer;
  [[nodiscard]] EFI_USB_IO_ISOCHRONOUS_TRANSFER UsbIsochronousTransfer;
  [[nodiscard]] EFI_USB_IO_ASYNC_ISOCHRONOUS_TRANSFER UsbAsyncIsochronousTransfer;
  [[nodiscard]] EFI_USB_IO_GET_DEVICE_DESCRIPTOR UsbGetDeviceDescriptor;
  [[nodiscard]] EFI_USB_IO_GET_CONFIG_DESCRIPTOR UsbGetConfigDescriptor;
  [[nodiscard]] EFI_USB_IO_GET_INTERFACE_DESCRIPTOR UsbGetInterfaceDescriptor;
  [[nodiscard]] EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR UsbGetEndpointDescriptor;
  [[nodiscard]] EFI_USB_IO_GET_STRING_DESCRIPTOR UsbGetStringDescriptor;
  // TableSize comes back in bytes, not entries: a size of 4 means two 16-bit language ids.
  [[nodiscard]] EFI_USB_IO_GET_SUPPORTED_LANGUAGE UsbGetSupportedLanguages;
  [[nodiscard]] EFI_USB_IO_PORT_RESET UsbPortReset;
};
// Thirteen pointers of 8 bytes. The next check pins the ninth, at 8 * 8 = 64, so that a swap or
// insertion before it shows up at build time.
static_assert(sizeof(EFI_USB_IO_PROTOCOL) == 104);
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetInterfaceDescriptor) == 64);
