// The handle database (UEFI 2.10, 7.3): handles with their protocol interfaces, the open records
// of every interface, protocol notifications, the locate services and the driver connection.
#pragma once

#include <functional>

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "host/dxe/Events.h"
#include "host/dxe/Memory.h"

namespace kest::dxe {

class HandleDatabase {
 public:
  HandleDatabase(EventServices &Events, MemoryArena &Memory);
  ~HandleDatabase();
  HandleDatabase(const HandleDatabase &) = delete;
  HandleDatabase &operator=(const HandleDatabase &) = delete;

  // The agent of HandleProtocol's open records: the platform's own image handle.
  void SetPlatformImage(EFI_HANDLE Image) { PlatformImage_ = Image; }
  // Told of each protocol that LocateProtocol does not find, so that kest can say which
  // missing driver an image needed.
  void OnProtocolMissing(std::function<void(const EFI_GUID &)> Listener) {
    ProtocolMissing_ = std::move(Listener);
  }

  [[nodiscard]] EFI_STATUS InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                    EFI_INTERFACE_TYPE InterfaceType,
                                                    VOID *Interface);
  [[nodiscard]] EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                      VOID *OldInterface, VOID *NewInterface);
  [[nodiscard]] EFI_STATUS UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                      VOID *Interface);
  // Pairs of GUID and interface, as the variadic services take them.
  using ProtocolPairs = std::vector<std::pair<const EFI_GUID *, VOID *>>;
  [[nodiscard]] EFI_STATUS InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle,
                                                             const ProtocolPairs &Pairs);
  [[nodiscard]] EFI_STATUS UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle,
                                                               const ProtocolPairs &Pairs);
  [[nodiscard]] EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                          VOID **Interface);
  [[nodiscard]] EFI_STATUS RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event,
                                                  VOID **Registration);
  [[nodiscard]] EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                        VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
  [[nodiscard]] EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType,
                                              const EFI_GUID *Protocol, VOID *SearchKey,
                                              UINTN *NoHandles, EFI_HANDLE **Buffer);
  [[nodiscard]] EFI_STATUS LocateDevicePath(const EFI_GUID *Protocol,
                                            EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                            EFI_HANDLE *Device);
  [[nodiscard]] EFI_STATUS LocateProtocol(const EFI_GUID *Protocol, VOID *Registration,
                                          VOID **Interface);
  [[nodiscard]] EFI_STATUS OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                        VOID **Interface, EFI_HANDLE AgentHandle,
                                        EFI_HANDLE ControllerHandle, UINT32 Attributes);
  [[nodiscard]] EFI_STATUS CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                         EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle);
  [[nodiscard]] EFI_STATUS OpenProtocolInformation(
      EFI_HANDLE Handle, const EFI_GUID *Protocol,
      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount);
  [[nodiscard]] EFI_STATUS ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                              UINTN *ProtocolBufferCount);
  [[nodiscard]] EFI_STATUS ConnectController(EFI_HANDLE ControllerHandle,
                                             EFI_HANDLE *DriverImageHandle,
                                             const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                             BOOLEAN Recursive);
  [[nodiscard]] EFI_STATUS DisconnectController(EFI_HANDLE ControllerHandle,
                                                EFI_HANDLE DriverImageHandle,
                                                EFI_HANDLE ChildHandle);

  bool IsHandle(EFI_HANDLE Handle) const { return Handles_.count(Handle) != 0; }
  // Drops every open record whose agent is Image, as an unloaded image's records go.
  void CloseAllOpenedBy(EFI_HANDLE Image);
  // Every handle, in the order they were made.
  std::vector<EFI_HANDLE> HandlesInOrder() const;

 private:
  struct ProtocolEntry;
  struct HandleRecord;
  struct OpenEntry {
    EFI_HANDLE Agent;
    EFI_HANDLE Controller;
    UINT32 Attributes;
    UINT32 OpenCount;
  };
  struct Interface {
    ProtocolEntry *Protocol;
    HandleRecord *Owner;
    VOID *Pointer;
    std::vector<OpenEntry> Opens;
  };
  struct HandleRecord {
    uint64_t Serial;
    std::vector<std::unique_ptr<Interface>> Protocols;
  };
  struct Registration {
    ProtocolEntry *Protocol;
    EFI_EVENT Event;
    // Interfaces installed since the registration that no locate has returned yet.
    std::deque<Interface *> Unseen;
  };
  struct ProtocolEntry {
    EFI_GUID Guid;
    std::vector<Interface *> Interfaces;  // in installation order
    std::vector<Registration *> Notifies;
  };

  ProtocolEntry *FindProtocol(const EFI_GUID &Guid) const;
  ProtocolEntry *FindOrAddProtocol(const EFI_GUID &Guid);
  HandleRecord *FindHandle(EFI_HANDLE Handle) const;
  Interface *FindInterface(HandleRecord *Record, const EFI_GUID &Guid) const;
  void Notify(Interface *Installed);
  void ForgetInterface(Interface *Removed);
  void RemoveIfEmpty(HandleRecord *Record);
  // Stops the drivers that hold the interface BY_DRIVER and drops the plain open records; FALSE
  // when some driver or child still holds it (the drivers are then connected again).
  bool ReleaseInterface(EFI_HANDLE Handle, Interface *Target);
  std::vector<EFI_HANDLE> Search(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                 VOID *SearchKey, EFI_STATUS *Status);
  std::vector<EFI_HANDLE> ChildrenOf(HandleRecord *Controller) const;
  [[nodiscard]] EFI_STATUS ConnectSingle(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                         const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);

  EventServices &Events_;
  MemoryArena &Memory_;
  EFI_HANDLE PlatformImage_ = nullptr;
  std::function<void(const EFI_GUID &)> ProtocolMissing_;
  uint64_t NextSerial_ = 1;
  std::unordered_map<EFI_HANDLE, std::unique_ptr<HandleRecord>> Handles_;
  std::map<std::array<UINT8, 16>, std::unique_ptr<ProtocolEntry>> Protocols_;
  std::unordered_map<VOID *, std::unique_ptr<Registration>> Registrations_;
};

}  // namespace kest::dxe
