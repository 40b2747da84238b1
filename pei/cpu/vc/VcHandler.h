// The #VC handler of an SEV-ES guest: the exits that emulate what the hypervisor must see.
#pragma once

#include "Base.h"
#include "Protocol/DebugSupport.h"
#include "pei/cpu/vc/VcDecoder.h"
#include "pei/cpu/vc/VmgExit.h"

// Where the earlier boot stage leaves the encryption mask (in the SEV work area).
inline constexpr UINTN SEV_ENCRYPTION_MASK_ADDRESS = 0x80B010;
inline constexpr UINT64 SEV_ENCRYPTION_MASK_BITS = 0x000FFFFFC0000000ull;

inline constexpr UINT64 SVM_EXIT_DR7_READ = 0x27;
inline constexpr UINT64 SVM_EXIT_DR7_WRITE = 0x37;
inline constexpr UINT64 SVM_EXIT_RDTSC = 0x6E;
inline constexpr UINT64 SVM_EXIT_RDPMC = 0x6F;
inline constexpr UINT64 SVM_EXIT_CPUID = 0x72;
inline constexpr UINT64 SVM_EXIT_INVD = 0x76;
inline constexpr UINT64 SVM_EXIT_IOIO_PROT = 0x7B;
inline constexpr UINT64 SVM_EXIT_MSR = 0x7C;
inline constexpr UINT64 SVM_EXIT_VMMCALL = 0x81;
inline constexpr UINT64 SVM_EXIT_RDTSCP = 0x87;
inline constexpr UINT64 SVM_EXIT_WBINVD = 0x89;
inline constexpr UINT64 SVM_EXIT_MONITOR = 0x8A;
inline constexpr UINT64 SVM_EXIT_MWAIT = 0x8B;
inline constexpr UINT64 SVM_EXIT_NPF = 0x400;
inline constexpr UINT64 SVM_EXIT_MMIO_READ = 0x80000001;
inline constexpr UINT64 SVM_EXIT_MMIO_WRITE = 0x80000002;
inline constexpr UINT64 SVM_EXIT_UNSUPPORTED = 0x8000FFFF;

// I/O-intercept information (ExitInfo1 of the IOIO exit).
inline constexpr UINT64 IOIO_TYPE_IN = 1u << 0;
inline constexpr UINT64 IOIO_TYPE_STR = 1u << 2;
inline constexpr UINT64 IOIO_REP = 1u << 3;
inline constexpr UINT64 IOIO_DATA_8 = 1u << 4;
inline constexpr UINT64 IOIO_DATA_16 = 1u << 5;
inline constexpr UINT64 IOIO_DATA_32 = 1u << 6;
inline constexpr UINT64 IOIO_ADDR_16 = 1u << 7;
inline constexpr UINT64 IOIO_ADDR_32 = 1u << 8;
inline constexpr UINT64 IOIO_ADDR_64 = 1u << 9;
inline constexpr UINT64 IOIO_SEG_DS = 3u << 10;

// Decodes the instruction at the saved RIP, emulates it through the hypervisor and advances RIP;
// or returns the event to raise in its place (its vector also in the context's error code).
[[nodiscard]] UINT64 ResolveVcEvent(EFI_SYSTEM_CONTEXT_X64 *Context);

using VC_HANDLER = UINT64 (*)(GHCB *Ghcb, EFI_SYSTEM_CONTEXT_X64 *Context,
                              VC_DECODED_INSTRUCTION *Instruction);
[[nodiscard]] UINT64 VcDr7Read(GHCB *, EFI_SYSTEM_CONTEXT_X64 *, VC_DECODED_INSTRUCTION *);
[[nodiscard]] UINT64 VcDr7Write(GHCB *, EFI_SYSTEM_CONTEXT_X64 *, VC_DECODED_INSTRUCTION *);
[[nodiscard]] UINT64 VcRdtsc(GHCB *, EFI_SYSTEM_CONTEXT_X64 *, VC_DECODED_INSTRUCTION *);
[[nodiscard]] UINT64 VcRdpmc(GHCB *, EFI_SYSTEM_CONTEXT_X64 *, VC_DECODED_INSTRUCTION *);
[[nodiscard]] UINT64 VcCpuid(GHCB *, EFI_SYSTEM_CONTEXT_X64 *, VC_DECODED_INSTRUCTION *);
[[nodiscard]] UINT64 VcInvd(GHCB *, EFI_SYSTEM_CONTEXT_X64 *, VC_DECODED_INSTRUCTION *);
[[nodiscard]] UINT64 VcIoio(GHCB *, EFI_SYSTEM_CONTEXT_X64 *, VC_DECODED_INSTRUCTION *);
[[nodiscard]] UINT64 VcMsr(GHCB *, EFI_SYSTEM_CONTEXT_X64 *, VC_DECODED_INSTRUCTION *);
[[nodiscard]] UINT64 VcVmmcall(GHCB *, EFI_SYSTEM_CONTEXT_X64 *, VC_DECODED_INSTRUCTION *);
[[nodiscard]] UINT64 VcRdtscp(GHCB *, EFI_SYSTEM_CONTEXT_X64 *, VC_DECODED_INSTRUCTION *);
[[nodiscard]] UINT64 VcWbinvd(GHCB *, EFI_SYSTEM_CONTEXT_X64 *, VC_DECODED_INSTRUCTION *);
[[nodiscard]] UINT64 VcMonitor(GHCB *, EFI_SYSTEM_CONTEXT_X64 *, VC_DECODED_INSTRUCTION *);
[[nodiscard]] UINT64 VcMwait(GHCB *, EFI_SYSTEM_CONTEXT_X64 *, VC_DECODED_INSTRUCTION *);
[[nodiscard]] UINT64 VcMmio(GHCB *, EFI_SYSTEM_CONTEXT_X64 *, VC_DECODED_INSTRUCTION *);
[[nodiscard]] UINT64 VcUnsupported(GHCB *, EFI_SYSTEM_CONTEXT_X64 *, VC_DECODED_INSTRUCTION *);

// 0 when every page of [Address, Address + Length) is mapped unencrypted (or is the local APIC's
// page); else the #GP event.
[[nodiscard]] UINT64 CheckMmioRange(UINTN Address, UINTN Length);
// Encryption states of a walk: 3 nothing seen, 1 all encrypted, 0 all plain, 2 mixed.
UINT8 MergeEncryptionState(UINT8 State, UINT64 Entry, UINT64 Mask);
