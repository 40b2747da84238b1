// The system table, configuration table, watchdog and ExitBootServices of the host platform.
#include "host/dxe/Platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/dxe/Fault.h"
#include "host/runtime/Crc32.h"

namespace kest::dxe {

namespace {

// Builds the UEFI system and boot services tables over the platform's clock, memory, events,
// handles and images, and carries out the boot services that concern the platform as a whole. The
// constructor records the one live platform in this pointer, and the boot service thunks reach it
// through Current. Each change to the configuration table ends in UpdateTableChecksums, which
// refreshes the entry count, the array pointer and both CRCs. The watchdog is a timer event made
// on its first use, and ExitBootServices disarms it before signalling its group.
Platform *gCurrent = nullptr;

char16_t gFirmwareVendor[] = u"Kest";
constexpr UINT32 kFirmwareRevision = 0x00010000;

}  // namespace

// Members are built in the order the class declares them, so each service finds the ones it is
// given already made. Images takes the address of SystemTable_ while the table is still all zeros;
// the body fills it before the constructor returns.
Platform::Platform(const PlatformOptions &Options)
    : Time(Options.ClockKind),
      Memory(Options.MemorySize),
      Events(Time),
      Handles(Events, Memory),
      Runtime(std::make_unique<runtime::VariableStore>(Options.VariableFile),
              [this] { return Time.WallNanoseconds(); }),
      BootServices_{},
      SystemTable_{},
      Images(Handles, Memory, &SystemTable_),
      Dxe(Images) {
  if (gCurrent != nullptr) {
    PlatformFault("a second platform in one process");
  }
  gCurrent = this;
  FillBootServices(&BootServices_);
  SystemTable_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  SystemTable_.Hdr.Revision = EFI_SYSTEM_TABLE_REVISION;
  SystemTable_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  SystemTable_.FirmwareVendor = gFirmwareVendor;
  SystemTable_.FirmwareRevision = kFirmwareRevision;
  SystemTable_.RuntimeServices = Runtime.Table();
  SystemTable_.BootServices = &BootServices_;
  Configuration_.push_back(EFI_CONFIGURATION_TABLE{gEfiDxeServicesTableGuid, Dxe.Table()});
  UpdateTableChecksums();
}

Platform::~Platform() { gCurrent = nullptr; }

namespace {

// Apart, so that the thunks' call of Current saves no registers for a fault that never returns.
[[noreturn]] void EFIAPI NoPlatform() { PlatformFault("boot service called with no platform"); }

}  // namespace

Platform &EFIAPI Platform::Current() {
  if (gCurrent == nullptr) {
    NoPlatform();
  }
  return *gCurrent;
}

bool Platform::Open(std::string *Error) { return Runtime.Variables().Open(Error); }

void Platform::UpdateTableChecksums() {
  // The count and pointer lie inside the system table, so they are set before its CRC is taken.
  // The pointer is read afresh because push_back may have moved the array. Each CRC is computed
  // with its own field at 0, as UEFI defines it.
  SystemTable_.NumberOfTableEntries = Configuration_.size();
  SystemTable_.ConfigurationTable = Configuration_.empty() ? nullptr : Configuration_.data();
  BootServices_.Hdr.CRC32 = 0;
  BootServices_.Hdr.CRC32 = runtime::Crc32(&BootServices_, sizeof(BootServices_));
  SystemTable_.Hdr.CRC32 = 0;
  SystemTable_.Hdr.CRC32 = runtime::Crc32(&SystemTable_, sizeof(SystemTable_));
}

EFI_STATUS Platform::InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table) {
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = std::find_if(
      Configuration_.begin(), Configuration_.end(),
      [Guid](const EFI_CONFIGURATION_TABLE &Entry) { return SameGuid(Entry.VendorGuid, *Guid); });
  // A null Table removes the entry of this GUID; any other value replaces the entry's pointer or
  // adds a new entry.
  if (Table == nullptr) {
    if (It == Configuration_.end()) {
      return EFI_NOT_FOUND;
    }
    Configuration_.erase(It);
  } else if (It != Configuration_.end()) {
    It->VendorTable = Table;
  } else {
    Configuration_.push_back(EFI_CONFIGURATION_TABLE{*Guid, Table});
  }
  UpdateTableChecksums();
  // UEFI 2.10, 7.3: installing a table signals the event group of its GUID.
  Events.SignalGroup(*Guid);
  return EFI_SUCCESS;
}

VOID EFIAPI Platform::WatchdogExpired(EFI_EVENT Event, VOID *Context) {
  // SetWatchdogTimer passes the platform as the event's context, which is how this static function
  // finds it.
  auto *Self = static_cast<Platform *>(Context);
  std::fprintf(stderr, "kest: watchdog timer expired (code 0x%llx)\n",
               static_cast<unsigned long long>(Self->WatchdogCode_));
  Self->Runtime.ResetSystem(EfiResetCold, EFI_TIMEOUT, 0, nullptr);
}

EFI_STATUS Platform::SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                      const CHAR16 *WatchdogData) {
  if (DataSize != 0 && WatchdogData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  constexpr UINT64 kUnitsPerSecond = 10000000;
  // Seconds become units of 100 ns, so 300 becomes 3000000000. Larger values than this limit would
  // wrap in the multiplication and arm a far shorter timer.
  if (Timeout > UINT64_MAX / kUnitsPerSecond) {
    return EFI_INVALID_PARAMETER;
  }
  // The event is kept for the platform's life: later calls only set its timer again, and a Timeout
  // of 0 cancels it.
  if (Watchdog_ == nullptr) {
    EFI_STATUS Status = Events.CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY,
                                           WatchdogExpired, this, nullptr, &Watchdog_);
    if (EFI_ERROR(Status)) {
      return EFI_DEVICE_ERROR;
    }
  }
  WatchdogCode_ = WatchdogCode;
  EFI_STATUS Status = Timeout == 0
                          ? Events.SetTimer(Watchdog_, TimerCancel, 0)
                          : Events.SetTimer(Watchdog_, TimerRelative, Timeout * kUnitsPerSecond);
  return EFI_ERROR(Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS Platform::ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey) {
  // A stale key is refused before anything changes, so the caller can fetch the memory map again
  // and retry with the watchdog still armed.
  if (MapKey != Memory.MapKey()) {
    return EFI_INVALID_PARAMETER;
  }
  if (Watchdog_ != nullptr) {
    (void)Events.SetTimer(Watchdog_, TimerCancel, 0);
  }
  Events.SignalGroup(kExitBootServicesGroup);
  return EFI_SUCCESS;
}

}  // namespace kest::dxe
