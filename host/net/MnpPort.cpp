// A host service's managed network child.
#include "host/net/MnpPort.h"

#include <algorithm>

namespace kest::net {

namespace {

// Carries one service's frames over a managed network child. Open creates and configures the
// child, learns the station address, makes the events and arms the single receive token. From then
// on OnFrame hands each packet to the service's handler and queues the same token again, while
// Send uses a second token whose completion event does nothing. Close undoes as much of this as
// was done, and Open calls it itself on a failure.
VOID EFIAPI Ignore(EFI_EVENT, VOID *) {}

}  // namespace

EFI_STATUS MnpPort::Open(const EFI_MANAGED_NETWORK_CONFIG_DATA &Config, Handler OnPacket,
                         VOID *Context, EFI_EVENT_NOTIFY OnTick, UINT64 Period) {
  if (Mnp_ != nullptr) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = Binding_->CreateChild(Binding_, &Child_);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  OnPacket_ = OnPacket;
  Context_ = Context;
  (void)Platform_.Handles.HandleProtocol(Child_, &gEfiManagedNetworkProtocolGuid, (VOID **)&Mnp_);
  // Configure wants a pointer to non-const data, so it gets a copy.
  EFI_MANAGED_NETWORK_CONFIG_DATA Mine = Config;
  Status = Mnp_->Configure(Mnp_, &Mine);
  EFI_SIMPLE_NETWORK_MODE Mode = {};
  if (!EFI_ERROR(Status)) {
    Status = Mnp_->GetModeData(Mnp_, nullptr, &Mode);
  }
  if (!EFI_ERROR(Status)) {
    std::copy(Mode.CurrentAddress.Addr, Mode.CurrentAddress.Addr + 6, Station_.begin());
    Status = Platform_.Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnFrame, this, nullptr,
                                          &RxToken_.Event);
  }
  if (!EFI_ERROR(Status)) {
    Status = Platform_.Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ignore, nullptr, nullptr,
                                          &TxToken_.Event);
  }
  if (!EFI_ERROR(Status)) {
    Status = Platform_.Events.CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnTick,
                                          Context, nullptr, &Tick_);
  }
  if (!EFI_ERROR(Status)) {
    Status = Platform_.Events.SetTimer(Tick_, TimerPeriodic, Period);
  }
  // Armed last, once the event that the token signals exists.
  if (!EFI_ERROR(Status)) {
    Status = Mnp_->Receive(Mnp_, &RxToken_);
  }
  if (EFI_ERROR(Status)) {
    Close();
  }
  return Status;
}

void MnpPort::Close() {
  // The events go first, so no tick or frame notification runs while the child is being destroyed.
  // Nulling each handle lets Close run again, or after a half-done Open.
  for (EFI_EVENT *Event : {&Tick_, &RxToken_.Event, &TxToken_.Event}) {
    if (*Event != nullptr) {
      (void)Platform_.Events.CloseEvent(*Event);
      *Event = nullptr;
    }
  }
  if (Child_ != nullptr) {
    (void)Binding_->DestroyChild(Binding_, Child_);
    Child_ = nullptr;
    Mnp_ = nullptr;
  }
}

EFI_STATUS MnpPort::Send(const EFI_MAC_ADDRESS &To, UINT16 Type, const UINT8 *Payload,
                         UINT32 Length) {
  if (Mnp_ == nullptr) {
    return EFI_NOT_STARTED;
  }
  EFI_MAC_ADDRESS Destination = To;
  // A header length of 0 has the managed network build the Ethernet header, with the NIC's own
  // address for the null source. The token points at locals here, so Transmit must be finished
  // with them when it returns.
  EFI_MANAGED_NETWORK_TRANSMIT_DATA Data = {
      &Destination, nullptr, Type, Length, 0, 1, {{Length, const_cast<UINT8 *>(Payload)}}};
  TxToken_.Packet.TxData = &Data;
  return Mnp_->Transmit(Mnp_, &TxToken_);
}

VOID EFIAPI MnpPort::OnFrame(EFI_EVENT, VOID *Context) {
  auto *Self = static_cast<MnpPort *>(Context);
  // The packet belongs to the managed network again once RecycleEvent is signalled, so the handler
  // must copy what it wants to keep.
  if (Self->RxToken_.Status == EFI_SUCCESS && Self->RxToken_.Packet.RxData != nullptr) {
    EFI_MANAGED_NETWORK_RECEIVE_DATA *Data = Self->RxToken_.Packet.RxData;
    Self->OnPacket_(Self->Context_, static_cast<const UINT8 *>(Data->PacketData), Data->DataLength);
    (void)Self->Platform_.Events.SignalEvent(Data->RecycleEvent);
  }
  // An aborted receive is being cancelled or torn down and must not be queued again; after other
  // errors the port keeps listening.
  if (Self->RxToken_.Status != EFI_ABORTED && Self->Mnp_ != nullptr) {
    Self->RxToken_.Packet.RxData = nullptr;
    (void)Self->Mnp_->Receive(Self->Mnp_, &Self->RxToken_);
  }
}

}  // namespace kest::net
