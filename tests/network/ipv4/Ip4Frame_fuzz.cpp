// Frames from the link into the driver: each input is one Ethernet frame of its true size that
// the NIC receives, through the managed network's receive token into input, reassembly, ICMP,
// IGMP and delivery to a child that accepts everything, on a service with a static address.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/hii/HiiServices.h"
#include "host/net/Link.h"
#include "host/net/PlatformNetwork.h"
#include "host/text/TextServices.h"
#include "network/ipv4/Ip4Driver.h"

namespace {

// Feeds each input as one frame to a single driver stack that is built on the first call and kept
// for the whole run. A call re-arms the child's receive token, empties the far end of the cable,
// sends the frame there and advances the clock so the driver can process it. Because the stack is
// kept, fragments or other state left by one input can affect a later one.
constexpr EFI_GUID kImageMarkGuid = {
    0x5E1F2A3B, 0x4C5D, 0x4E6F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7}};
int gImageMark;

struct Stack {
  // Hii and Network take Host by reference, so Host must stay declared before them.
  kest::net::InProcessCable Cable;
  kest::dxe::Platform Host;
  kest::text::TextServices Text;
  kest::hii::HiiServices Hii{Host};
  kest::net::PlatformNetwork Network{Host};
  EFI_HANDLE Image = nullptr;
  EFI_HANDLE Nic = nullptr;
  EFI_IP4_PROTOCOL *Ip4 = nullptr;
  EFI_IP4_COMPLETION_TOKEN Token = {};

  Stack() {
    std::string Error;
    EFI_HANDLE Services = nullptr;
    // The conditions run left to right and stop at the first failure: the image handle must exist
    // before the driver's entry point receives it. A failed setup traps, so the fuzzer cannot run
    // on against a stack that does nothing.
    if (!Host.Open(&Error) || EFI_ERROR(Text.Install(Host, &Services)) ||
        EFI_ERROR(kest::hii::InstallHii(Host, Hii, nullptr)) ||
        EFI_ERROR(Host.Handles.InstallProtocolInterface(&Image, &kImageMarkGuid,
                                                        EFI_NATIVE_INTERFACE, &gImageMark)) ||
        EFI_ERROR(Ip4DriverEntryPoint(Image, Host.SystemTable()))) {
      __builtin_trap();
    }
    Nic = Network.AddNic(Cable.EndA(), &Error);
    // The list ends with a null handle and names only this driver; FALSE keeps the connect from
    // recursing.
    EFI_HANDLE Drivers[] = {Image, nullptr};
    VOID *Interface = nullptr;
    if (Nic == nullptr || EFI_ERROR(Host.Handles.ConnectController(Nic, Drivers, nullptr, FALSE)) ||
        EFI_ERROR(Host.Handles.HandleProtocol(Nic, &gEfiIp4Config2ProtocolGuid, &Interface))) {
      __builtin_trap();
    }
    auto *Config = static_cast<EFI_IP4_CONFIG2_PROTOCOL *>(Interface);
    EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {{{10, 0, 2, 15}}, {{255, 255, 255, 0}}};
    if (EFI_ERROR(
            Config->SetData(Config, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual)) ||
        EFI_ERROR(
            Host.Handles.HandleProtocol(Nic, &gEfiIp4ServiceBindingProtocolGuid, &Interface))) {
      __builtin_trap();
    }
    auto *Binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface);
    EFI_HANDLE Child = nullptr;
    if (EFI_ERROR(Binding->CreateChild(Binding, &Child)) ||
        EFI_ERROR(Host.Handles.HandleProtocol(Child, &gEfiIp4ProtocolGuid, &Interface))) {
      __builtin_trap();
    }
    Ip4 = static_cast<EFI_IP4_PROTOCOL *>(Interface);
    EFI_IP4_CONFIG_DATA Setting = {};
    Setting.AcceptAnyProtocol = TRUE;
    Setting.AcceptIcmpErrors = TRUE;
    Setting.AcceptBroadcast = TRUE;
    // The child uses the interface's address, so the manual address has to be set before
    // Configure.
    Setting.UseDefaultAddress = TRUE;
    Setting.TimeToLive = 64;
    if (EFI_ERROR(Ip4->Configure(Ip4, &Setting)) ||
        EFI_ERROR(Host.Events.CreateEvent(0, 0, nullptr, nullptr, nullptr, &Token.Event))) {
      __builtin_trap();
    }
  }

  void Take() {
    // Signalling the recycle event returns the received buffer to the driver. On the first call
    // the zeroed token already reads as EFI_SUCCESS, so the null check is what skips it.
    if (Token.Status == EFI_SUCCESS && Token.Packet.RxData != nullptr) {
      (void)Host.Events.SignalEvent(Token.Packet.RxData->RecycleSignal);
    }
    // EFI_NOT_READY marks the token as waiting, and clearing RxData keeps a buffer from being
    // recycled twice.
    Token.Status = EFI_NOT_READY;
    Token.Packet.RxData = nullptr;
    (void)Ip4->Receive(Ip4, &Token);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static Stack *Machine = new Stack();
  Machine->Take();
  // Answers of the driver (echo replies, ARP) are read and dropped, so the cable stays short.
  while (Machine->Cable.EndB().Receive()) {
  }
  (void)Machine->Cable.EndB().Send(kest::net::Frame(Data, Data + Size));
  for (int Step = 0; Step < 3; Step++) {
    Machine->Host.Events.Advance(kest::dxe::EventServices::kTickPeriod);
  }
  // A status other than the marker means the token completed, so its buffer goes back before the
  // next input.
  if (Machine->Token.Status != EFI_NOT_READY) {
    Machine->Take();
  }
  return 0;
}
