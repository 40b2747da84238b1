// A small stand-in for the boot and runtime services, filling only the members that the
// support/uefi routines call, with counters and failure switches for the tests.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Uefi/SystemTable.h"

namespace kest::test {

class FakeFirmware {
 public:
  // Becomes the image's firmware: gImageHandle, gST, gBS and gRT point at it until it ends.
  FakeFirmware();
  ~FakeFirmware();
  FakeFirmware(const FakeFirmware &) = delete;
  FakeFirmware &operator=(const FakeFirmware &) = delete;

  static FakeFirmware &Current();

  EFI_HANDLE NewHandle();
  // Installs one interface as InstallProtocolInterface would, signalling registered notifies.
  EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, VOID *Interface);
  VOID *Find(EFI_HANDLE Handle, const EFI_GUID &Guid) const;
  void AddConfigurationTable(const EFI_GUID &Guid, VOID *Table);
  void SetVariable(const std::u16string &Name, const EFI_GUID &Guid, std::vector<UINT8> Data);

  EFI_SYSTEM_TABLE SystemTable{};
  EFI_BOOT_SERVICES BootServices{};
  EFI_RUNTIME_SERVICES RuntimeServices{};

  // Pool: allocations that still succeed (negative: all), each request's type and size, and the
  // buffers not yet freed.
  long PoolAllocationsBeforeFailure = -1;
  std::vector<std::pair<EFI_MEMORY_TYPE, UINTN>> PoolRequests;
  std::set<VOID *> LivePool;

  // Pages handed to FreePages and its answer.
  std::vector<std::pair<EFI_PHYSICAL_ADDRESS, UINTN>> FreedPages;
  EFI_STATUS FreePagesStatus = EFI_SUCCESS;

  // Task priority: the current level and every level RaiseTPL was asked for.
  EFI_TPL Tpl = TPL_APPLICATION;
  std::vector<EFI_TPL> Raises;
  std::vector<EFI_TPL> Restores;

  struct Event {
    UINT32 Type;
    EFI_TPL NotifyTpl;
    EFI_EVENT_NOTIFY Notify;
    VOID *Context;
    bool Pending = false;
    unsigned Signals = 0;
  };
  std::vector<std::unique_ptr<Event>> Events;
  EFI_STATUS CreateEventStatus = EFI_SUCCESS;

  struct Interface {
    EFI_HANDLE Handle;
    EFI_GUID Guid;
    VOID *Pointer;
  };
  // In installation order; uninstalled entries are removed.
  std::vector<Interface> Interfaces;
  // Every interface ever installed, in order: what registrations walk.
  std::vector<Interface> InstallLog;
  struct Registration {
    EFI_GUID Guid;
    Event *Notify;
    size_t Position;
  };
  std::vector<std::unique_ptr<Registration>> Registrations;
  EFI_STATUS RegisterNotifyStatus = EFI_SUCCESS;
  unsigned InstallMultipleCalls = 0;
  unsigned UninstallMultipleCalls = 0;

  // OpenProtocolInformation answers by (handle, protocol); a missing pair is EFI_NOT_FOUND.
  std::map<std::pair<EFI_HANDLE, std::string>, std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY>>
      OpenInformation;

  // Variables by name and GUID; OnGetVariable runs at the start of every GetVariable call, which
  // also records the DataSize it was given.
  std::map<std::pair<std::u16string, std::string>, std::vector<UINT8>> Variables;
  std::function<void(unsigned Call)> OnGetVariable;
  std::vector<UINTN> GetVariableSizes;

  static std::string Key(const EFI_GUID &Guid);

 private:
  void Dispatch();
  void Signal(Event *Target);

  std::vector<std::unique_ptr<UINT8>> Handles_;
  std::vector<EFI_CONFIGURATION_TABLE> ConfigurationTable_;
  EFI_HANDLE ImageHandle_;

  friend struct FakeThunks;
};

}  // namespace kest::test
