// The host platform of one run: the clock, memory, events, handle database, images and runtime
// services behind one UEFI system table whose members are EFIAPI thunks into them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/dxe/Clock.h"
#include "host/dxe/Dispatcher.h"
#include "host/dxe/Events.h"
#include "host/dxe/Handles.h"
#include "host/dxe/Images.h"
#include "host/dxe/Memory.h"
#include "host/runtime/RuntimeServices.h"

namespace kest::dxe {

struct PlatformOptions {
  Clock::Kind ClockKind = Clock::Kind::Virtual;
  // Where non-volatile variables are kept; without a file they last as long as the platform.
  std::optional<std::filesystem::path> VariableFile;
  uint64_t MemorySize = MemoryArena::kDefaultSize;
};

class Platform {
 public:
  explicit Platform(const PlatformOptions &Options = {});
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  // Reads what the platform keeps across runs (the variable file); FALSE with a message when
  // it cannot be used.
  bool Open(std::string *Error);

  EFI_SYSTEM_TABLE *SystemTable() { return &SystemTable_; }
  EFI_BOOT_SERVICES *BootServices() { return &BootServices_; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return Runtime.Table(); }

  [[nodiscard]] EFI_STATUS InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table);
  [[nodiscard]] EFI_STATUS SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                            const CHAR16 *WatchdogData);
  [[nodiscard]] EFI_STATUS ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey);
  // Recomputes the CRC-32 of the system table and the boot services table.
  void UpdateTableChecksums();

  // The platform that the EFIAPI thunks of this process reach.
  static Platform &EFIAPI Current();

  Clock Time;
  MemoryArena Memory;
  EventServices Events;
  HandleDatabase Handles;
  runtime::Runtime Runtime;

 private:
  static VOID EFIAPI WatchdogExpired(EFI_EVENT Event, VOID *Context);

  EFI_BOOT_SERVICES BootServices_;
  EFI_SYSTEM_TABLE SystemTable_;
  std::vector<EFI_CONFIGURATION_TABLE> Configuration_;
  EFI_EVENT Watchdog_ = nullptr;
  UINT64 WatchdogCode_ = 0;

 public:
  // Last, so that images go before everything they are recorded in.
  ImageServices Images;
  // The DXE services table in the configuration table, whose dispatcher starts images.
  Dispatcher Dxe;
};

// The boot services table with every member a thunk into Platform::Current().
void FillBootServices(EFI_BOOT_SERVICES *Table);

}  // namespace kest::dxe
