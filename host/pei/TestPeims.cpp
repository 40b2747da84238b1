// The host stage's test PEIMs: a notify PEIM listed a priori, a consumer that waits for a
// producer's PPI, the producer, and a memory PEIM that installs permanent memory and registers
// for its second run from there.
#include "host/pei/TestPeims.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Ppi/MemoryDiscovered.h"
#include "host/pei/NativePeims.h"
#include "host/pei/TestPeimNames.h"
#include "host/vm/MachineLink.h"

namespace kest::pei {
namespace {

// RegisterTestPeims stores the memory region in two globals and ties four file names to native
// entries, so it has to run before those PEIMs are dispatched. The entries then work together
// through PEI services: NotifyPeim leaves a callback for the memory-discovered PPI, ProducerPeim
// installs the PPI that ConsumerPeim locates, and MemoryPeim passes the stored region to
// InstallPeiMemory. Each of them reports its progress through Log.
uint64_t gMemoryBase = 0;
uint64_t gMemorySize = 0;

// Test PEIMs log to the debug port like every module.
void Log(const char *Format, ...) __attribute__((format(printf, 1, 2)));
// The line is formatted into a fixed buffer, so text past 255 characters is cut off, and no
// newline is added: the format string brings its own.
void Log(const char *Format, ...) {
  char Line[256];
  va_list Arguments;
  va_start(Arguments, Format);
  std::vsnprintf(Line, sizeof(Line), Format, Arguments);
  va_end(Arguments);
  for (const char *Cursor = Line; *Cursor != '\0'; Cursor++) {
    KestVmIoOut(0x402, 1, uint8_t(*Cursor));
  }
}

[[nodiscard]] EFI_STATUS EFIAPI MemoryDiscovered(EFI_PEI_SERVICES **PeiServices,
                                                 EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  Log("TestNotifyPeim: permanent memory installed\n");
  VOID *Hob = nullptr;
  // The HOB header and GUID take 24 bytes and the marker 8, so the length is 32, a multiple of 8
  // as HOB lengths must be.
  uint16_t Length = sizeof(EFI_HOB_GUID_TYPE) + 8;
  // When the HOB cannot be created it is just left out; the callback still returns success.
  if (!EFI_ERROR((*PeiServices)
                     ->CreateHob((CONST EFI_PEI_SERVICES **)PeiServices,
                                 EFI_HOB_TYPE_GUID_EXTENSION, Length, &Hob))) {
    auto *Guid = (EFI_HOB_GUID_TYPE *)Hob;
    Guid->Name = kTestNotifyHobGuid;
    uint64_t Marker = 0x4B45535450454921;  // "!IEPTSEK"
    std::memcpy(Guid + 1, &Marker, sizeof(Marker));
  }
  return EFI_SUCCESS;
}

// The terminate flag ends the list at this one entry; without it a reader would walk on past the
// object.
EFI_PEI_NOTIFY_DESCRIPTOR gMemoryDiscoveredNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiPeiMemoryDiscoveredPpiGuid, MemoryDiscovered};

[[nodiscard]] EFI_STATUS EFIAPI NotifyPeim(EFI_PEI_FILE_HANDLE,
                                           CONST EFI_PEI_SERVICES **PeiServices) {
  Log("TestNotifyPeim: registering for permanent memory\n");
  return (*PeiServices)->NotifyPpi(PeiServices, &gMemoryDiscoveredNotify);
}

// A null interface is enough here, as ConsumerPeim looks at the status of LocatePpi and not at the
// pointer.
EFI_PEI_PPI_DESCRIPTOR gProducedPpi = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kTestProducedPpiGuid, nullptr};

[[nodiscard]] EFI_STATUS EFIAPI ProducerPeim(EFI_PEI_FILE_HANDLE,
                                             CONST EFI_PEI_SERVICES **PeiServices) {
  Log("TestProducerPeim: installing its PPI\n");
  return (*PeiServices)->InstallPpi(PeiServices, &gProducedPpi);
}

[[nodiscard]] EFI_STATUS EFIAPI ConsumerPeim(EFI_PEI_FILE_HANDLE,
                                             CONST EFI_PEI_SERVICES **PeiServices) {
  VOID *Ppi = nullptr;
  // A missing PPI shows in the log only: the PEIM returns success either way.
  EFI_STATUS Status =
      (*PeiServices)->LocatePpi(PeiServices, &kTestProducedPpiGuid, 0, nullptr, &Ppi);
  Log("TestConsumerPeim: the producer's PPI is %s\n", EFI_ERROR(Status) ? "missing" : "there");
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI MemoryPeim(EFI_PEI_FILE_HANDLE FileHandle,
                                           CONST EFI_PEI_SERVICES **PeiServices) {
  // The first call asks for a second run from permanent memory; EFI_ALREADY_STARTED marks that
  // second run, which must return here or it would install the memory again.
  if ((*PeiServices)->RegisterForShadow(FileHandle) == EFI_ALREADY_STARTED) {
    Log("TestMemoryPeim: second run, from permanent memory\n");
    return EFI_SUCCESS;
  }
  Log("TestMemoryPeim: installing 0x%llx bytes at 0x%llx\n", (unsigned long long)gMemorySize,
      (unsigned long long)gMemoryBase);
  return (*PeiServices)->InstallPeiMemory(PeiServices, gMemoryBase, gMemorySize);
}

}  // namespace

void RegisterTestPeims(uint64_t PermanentMemory, uint64_t PermanentMemorySize) {
  gMemoryBase = PermanentMemory;
  gMemorySize = PermanentMemorySize;
  RegisterNativePeim(kTestNotifyPeimName, NotifyPeim);
  RegisterNativePeim(kTestProducerPeimName, ProducerPeim);
  RegisterNativePeim(kTestConsumerPeimName, ConsumerPeim);
  RegisterNativePeim(kTestMemoryPeimName, MemoryPeim);
}

}  // namespace kest::pei
