// One image on the host platform (host/dxe), as the support/uefi tests meet it: the platform's
// own boot and runtime services, with a few members watched on the way through so that tests
// see the pool requests, make allocations fail, and see the task priority levels asked for.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/dxe/Platform.h"

namespace kest::test {

class ImagePlatform {
 public:
  // Becomes the image's firmware: gImageHandle, gST, gBS and gRT point at it until it ends.
  ImagePlatform();
  ~ImagePlatform();
  ImagePlatform(const ImagePlatform &) = delete;
  ImagePlatform &operator=(const ImagePlatform &) = delete;

  static ImagePlatform &Current();

  // A new handle with nothing on it that an image would look for.
  EFI_HANDLE NewHandle();
  [[nodiscard]] EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, VOID *Interface);
  // The interface of Guid on Handle, or NULL.
  VOID *Find(EFI_HANDLE Handle, const EFI_GUID &Guid);
  // A boot-services and runtime variable, non-volatile, as the platform would keep it.
  void SetVariable(const std::u16string &Name, const EFI_GUID &Guid,
                   const std::vector<UINT8> &Data);
  EFI_TPL Tpl() const { return Host.Events.CurrentTpl(); }
  // Raises or restores the level directly, as the image's caller would have left it.
  void SetTpl(EFI_TPL Tpl);

  dxe::Platform Host;
  EFI_HANDLE Image = nullptr;
  EFI_SYSTEM_TABLE &SystemTable;
  EFI_BOOT_SERVICES &BootServices;

  // Pool: allocations that still succeed (negative: all), each request's type and size, and the
  // buffers the image took and has not given back.
  long PoolAllocationsBeforeFailure = -1;
  std::vector<std::pair<EFI_MEMORY_TYPE, UINTN>> PoolRequests;
  std::set<VOID *> LivePool;

  // Every level RaiseTPL was asked for and every level restored.
  std::vector<EFI_TPL> Raises;
  std::vector<EFI_TPL> Restores;

  // Pages handed to FreePages.
  std::vector<std::pair<EFI_PHYSICAL_ADDRESS, UINTN>> FreedPages;

  // OnGetVariable runs at the start of every GetVariable call (numbered from 1), which also
  // records the DataSize it was given.
  std::function<void(unsigned Call)> OnGetVariable;
  std::vector<UINTN> GetVariableSizes;
  // Answers GetVariable and SetVariable give for a name instead of going to the store.
  std::map<std::u16string, EFI_STATUS> GetVariableFailures;
  std::map<std::u16string, EFI_STATUS> SetVariableFailures;

  // Events the image created, and answers that make CreateEvent or RegisterProtocolNotify fail.
  struct Event {
    EFI_EVENT Handle;
    UINT32 Type;
    EFI_TPL NotifyTpl;
  };
  std::vector<Event> Events;
  EFI_STATUS CreateEventStatus = EFI_SUCCESS;
  EFI_STATUS RegisterNotifyStatus = EFI_SUCCESS;

 private:
  EFI_BOOT_SERVICES Platform_;  // the platform's own members
  [[nodiscard]] EFI_GET_VARIABLE PlatformGetVariable_;
  [[nodiscard]] EFI_SET_VARIABLE PlatformSetVariable_;
  friend struct Watch;
};

}  // namespace kest::test
