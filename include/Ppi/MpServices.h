// The multiprocessor services in PEI: the PPI whose members take the PEI services table first
// (PI specification, volume 2) and its second form, whose members take only the PPI and which can
// also run a procedure on every processor at once.
#pragma once

#include "Pi/PeiServices.h"

// Describes two tables for counting processors, querying them and running procedures on them.
// Callers usually take the processor count first, then use numbers below it to query, start,
// enable or disable one processor. Both tables share the processor information record and the
// procedure type, so the same procedure can be handed to either. Their first seven members line up
// by offset but not by signature, so a pointer to one table must not be used as the other.
inline constexpr EFI_GUID gEfiPeiMpServicesPpiGuid = {
    0xEE16160A, 0xE8BE, 0x47A6, {0x82, 0x0A, 0xC6, 0x90, 0x0D, 0xB0, 0x25, 0x0A}};
inline constexpr EFI_GUID gPeiMpServices2PpiGuid = {
    0x5CB9CB3D, 0x31A4, 0x480C, {0x94, 0x98, 0x29, 0xD2, 0x69, 0xBA, 0xCF, 0xBA}};

// StatusFlag bits of EFI_PROCESSOR_INFORMATION.
inline constexpr UINT32 PROCESSOR_AS_BSP_BIT = 0x1;
// An enabled, healthy application processor reads 0x6, and the boot processor in the same state
// reads 0x7.
inline constexpr UINT32 PROCESSOR_ENABLED_BIT = 0x2;
// Set means healthy; a clear bit marks a processor with a health problem.
inline constexpr UINT32 PROCESSOR_HEALTH_STATUS_BIT = 0x4;
// A processor number with this bit asks GetProcessorInfo for the extended location.
inline constexpr UINTN CPU_V2_EXTENDED_TOPOLOGY = 1u << 24;

// Three levels only. Dies, tiles and modules have no field here, which is why the six-level form
// exists beside it.
struct EFI_CPU_PHYSICAL_LOCATION {
  UINT32 Package;
  UINT32 Core;
  UINT32 Thread;
};
static_assert(sizeof(EFI_CPU_PHYSICAL_LOCATION) == 12);

// Runs from the outermost level to the innermost. Core and Thread sit at offsets 16 and 20 here
// but at 4 and 8 in the three-level form, so the two cannot be read through one another.
struct EFI_CPU_PHYSICAL_LOCATION2 {
  UINT32 Package;
  UINT32 Die;
  UINT32 Tile;
  UINT32 Module;
  UINT32 Core;
  UINT32 Thread;
};
static_assert(sizeof(EFI_CPU_PHYSICAL_LOCATION2) == 24);

// A union leaves room for other extended forms; its size is now that of its one member, 24 bytes.
union EXTENDED_PROCESSOR_INFORMATION {
  EFI_CPU_PHYSICAL_LOCATION2 Location2;
};

// A caller supplies this record and GetProcessorInfo fills it. The fields pack without padding: 8
// + 4 + 12 + 24 is 48 bytes.
struct EFI_PROCESSOR_INFORMATION {
  // On x86 this is the processor's APIC ID, not the processor number that the services take as an
  // argument.
  UINT64 ProcessorId;
  UINT32 StatusFlag;
  EFI_CPU_PHYSICAL_LOCATION Location;
  // Meaningful only when the processor number carried CPU_V2_EXTENDED_TOPOLOGY: processor 5 is
  // then asked for as 0x01000005. Without that bit, rely on Location alone.
  EXTENDED_PROCESSOR_INFORMATION ExtendedInformation;
};
static_assert(sizeof(EFI_PROCESSOR_INFORMATION) == 48);
static_assert(offsetof(EFI_PROCESSOR_INFORMATION, StatusFlag) == 8);
static_assert(offsetof(EFI_PROCESSOR_INFORMATION, Location) == 12);
static_assert(offsetof(EFI_PROCESSOR_INFORMATION, ExtendedInformation) == 24);

using EFI_AP_PROCEDURE = VOID(EFIAPI *)(VOID *ProcedureArgument);

struct EFI_PEI_MP_SERVICES_PPI;

using EFI_PEI_MP_SERVICES_GET_NUMBER_OF_PROCESSORS =
    EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This,
                         UINTN *NumberOfProcessors, UINTN *NumberOfEnabledProcessors);
using EFI_PEI_MP_SERVICES_GET_PROCESSOR_INFO =
    EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This,
                         UINTN ProcessorNumber, EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer);
using EFI_PEI_MP_SERVICES_STARTUP_ALL_APS = EFI_STATUS(EFIAPI *)(
    CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This, EFI_AP_PROCEDURE Procedure,
    BOOLEAN SingleThread, UINTN TimeoutInMicroSeconds, VOID *ProcedureArgument);
using EFI_PEI_MP_SERVICES_STARTUP_THIS_AP = EFI_STATUS(EFIAPI *)(
    CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This, EFI_AP_PROCEDURE Procedure,
    UINTN ProcessorNumber, UINTN TimeoutInMicroseconds, VOID *ProcedureArgument);
using EFI_PEI_MP_SERVICES_SWITCH_BSP = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                            EFI_PEI_MP_SERVICES_PPI *This,
                                                            UINTN ProcessorNumber,
                                                            BOOLEAN EnableOldBSP);
using EFI_PEI_MP_SERVICES_ENABLEDISABLEAP =
    EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This,
                         UINTN ProcessorNumber, BOOLEAN EnableAP, UINT32 *HealthFlag);
using EFI_PEI_MP_SERVICES_WHOAMI = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                        EFI_PEI_MP_SERVICES_PPI *This,
                                                        UINTN *ProcessorNumber);

// The services are meant for the boot processor, WhoAmI excepted, which a procedure may also call
// on an application processor to learn its own number.
struct EFI_PEI_MP_SERVICES_PPI {
  // Both counts include the boot processor, so a result of 1 enabled means there is no application
  // processor to start.
  [[nodiscard]] EFI_PEI_MP_SERVICES_GET_NUMBER_OF_PROCESSORS GetNumberOfProcessors;
  [[nodiscard]] EFI_PEI_MP_SERVICES_GET_PROCESSOR_INFO GetProcessorInfo;
  // Runs the procedure on the enabled application processors, not on the caller. SingleThread true
  // runs them one after another, false together. The call blocks until they finish or the timeout
  // passes; a timeout of zero waits without limit.
  [[nodiscard]] EFI_PEI_MP_SERVICES_STARTUP_ALL_APS StartupAllAPs;
  // Blocks in the same way, for one application processor. ProcessorNumber must not name the boot
  // processor.
  [[nodiscard]] EFI_PEI_MP_SERVICES_STARTUP_THIS_AP StartupThisAP;
  // EnableOldBSP decides whether the former boot processor stays enabled as an application
  // processor after the switch.
  [[nodiscard]] EFI_PEI_MP_SERVICES_SWITCH_BSP SwitchBSP;
  // HealthFlag is optional: null leaves the recorded health unchanged. The boot processor cannot
  // be the target.
  [[nodiscard]] EFI_PEI_MP_SERVICES_ENABLEDISABLEAP EnableDisableAP;
  [[nodiscard]] EFI_PEI_MP_SERVICES_WHOAMI WhoAmI;
};
static_assert(sizeof(EFI_PEI_MP_SERVICES_PPI) == 7 * 8);
static_assert(offsetof(EFI_PEI_MP_SERVICES_PPI, StartupAllAPs) == 16);
static_assert(offsetof(EFI_PEI_MP_SERVICES_PPI, WhoAmI) == 48);

struct PEI_MP_SERVICES2_PPI;

using PEI_MP_SERVICES2_GET_NUMBER_OF_PROCESSORS = EFI_STATUS(EFIAPI *)(
    PEI_MP_SERVICES2_PPI *This, UINTN *NumberOfProcessors, UINTN *NumberOfEnabledProcessors);
using PEI_MP_SERVICES2_GET_PROCESSOR_INFO =
    EFI_STATUS(EFIAPI *)(PEI_MP_SERVICES2_PPI *This, UINTN ProcessorNumber,
                         EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer);
using PEI_MP_SERVICES2_STARTUP_ALL_APS = EFI_STATUS(EFIAPI *)(PEI_MP_SERVICES2_PPI *This,
                                                              EFI_AP_PROCEDURE Procedure,
                                                              BOOLEAN SingleThread,
                                                              UINTN TimeoutInMicroSeconds,
                                                              VOID *ProcedureArgument);
using PEI_MP_SERVICES2_STARTUP_THIS_AP = EFI_STATUS(EFIAPI *)(PEI_MP_SERVICES2_PPI *This,
                                                              EFI_AP_PROCEDURE Procedure,
                                                              UINTN ProcessorNumber,
                                                              UINTN TimeoutInMicroseconds,
                                                              VOID *ProcedureArgument);
using PEI_MP_SERVICES2_SWITCH_BSP = EFI_STATUS(EFIAPI *)(PEI_MP_SERVICES2_PPI *This,
                                                         UINTN ProcessorNumber,
                                                         BOOLEAN EnableOldBSP);
using PEI_MP_SERVICES2_ENABLEDISABLEAP = EFI_STATUS(EFIAPI *)(PEI_MP_SERVICES2_PPI *This,
                                                              UINTN ProcessorNumber,
                                                              BOOLEAN EnableAP, UINT32 *HealthFlag);
using PEI_MP_SERVICES2_WHOAMI = EFI_STATUS(EFIAPI *)(PEI_MP_SERVICES2_PPI *This,
                                                     UINTN *ProcessorNumber);
using PEI_MP_SERVICES2_STARTUP_ALL_CPUS = EFI_STATUS(EFIAPI *)(PEI_MP_SERVICES2_PPI *This,
                                                               EFI_AP_PROCEDURE Procedure,
                                                               UINTN TimeoutInMicroSeconds,
                                                               VOID *ProcedureArgument);

// The members need no services table, so code that holds only the PPI pointer can call them.
struct PEI_MP_SERVICES2_PPI {
  [[nodiscard]] PEI_MP_SERVICES2_GET_NUMBER_OF_PROCESSORS GetNumberOfProcessors;
  [[nodiscard]] PEI_MP_SERVICES2_GET_PROCESSOR_INFO GetProcessorInfo;
  [[nodiscard]] PEI_MP_SERVICES2_STARTUP_ALL_APS StartupAllAPs;
  [[nodiscard]] PEI_MP_SERVICES2_STARTUP_THIS_AP StartupThisAP;
  [[nodiscard]] PEI_MP_SERVICES2_SWITCH_BSP SwitchBSP;
  [[nodiscard]] PEI_MP_SERVICES2_ENABLEDISABLEAP EnableDisableAP;
  [[nodiscard]] PEI_MP_SERVICES2_WHOAMI WhoAmI;
  // Includes the calling boot processor, unlike StartupAllAPs, so the procedure must be fit to run
  // there too. It has no SingleThread choice, as the processors run together.
  [[nodiscard]] PEI_MP_SERVICES2_STARTUP_ALL_CPUS StartupAllCPUs;
};
static_assert(sizeof(PEI_MP_SERVICES2_PPI) == 8 * 8);
// Seven pointers come first, 7 * 8 = 56; the added member is last, which keeps the others at the
// offsets of the first table.
static_assert(offsetof(PEI_MP_SERVICES2_PPI, StartupAllCPUs) == 56);
