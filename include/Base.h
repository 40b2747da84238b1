// Base types, the calling convention, variadic slots and status values shared by every image.
#pragma once

#include <stddef.h>
#include <stdint.h>

using UINT8 = unsigned char;
using UINT16 = unsigned short;
using UINT32 = unsigned int;
using UINT64 = unsigned long long;
using INT8 = signed char;
using INT16 = short;
using INT32 = int;
using INT64 = long long;
using UINTN = UINT64;
using INTN = INT64;
using BOOLEAN = UINT8;
using CHAR8 = char;
using CHAR16 = char16_t;
using VOID = void;

// Code that carries addresses in UINTN depends on this; a 32-bit target stops here at compile
// time.
static_assert(sizeof(UINT64) == 8 && sizeof(UINTN) == sizeof(void *), "x86-64 only");
static_assert(sizeof(CHAR16) == 2, "CHAR16 is one UCS-2 unit");

// BOOLEAN is a plain byte, so a nonzero value such as 2 is true in a condition but not equal to
// TRUE. Comparing with FALSE covers all values.
inline constexpr BOOLEAN TRUE = 1;
inline constexpr BOOLEAN FALSE = 0;

// Every service table, protocol and PPI uses the Microsoft x64 convention, in both builds.
#define EFIAPI __attribute__((ms_abi))

// The entry of an image is the one symbol its host-build shared object exports.
#if defined(__ELF__)
#define IMAGE_ENTRY extern "C" __attribute__((visibility("default")))
#else
// Formats other than ELF get C linkage alone, without the visibility attribute.
#define IMAGE_ENTRY extern "C"
#endif

// Variadic arguments travel as 8-byte slots of the x64 convention in both builds, so a format
// call reads the same slots on the host and on the target.
using VA_LIST = __builtin_ms_va_list;
// Valid just in a variadic function that is itself EFIAPI, because the builtin expects that
// convention's argument layout. Pair it with VA_END.
#define VA_START(Marker, Parameter) __builtin_ms_va_start(Marker, Parameter)
#define VA_ARG(Marker, TYPE) __builtin_va_arg(Marker, TYPE)
#define VA_END(Marker) __builtin_ms_va_end(Marker)
// Lets a list be walked twice, as VA_ARG advances the one it reads. The copy needs its own VA_END.
#define VA_COPY(Destination, Start) __builtin_ms_va_copy(Destination, Start)

#define IN
#define OUT
#define OPTIONAL
#define CONST const

// These masks are 32 bits wide up to BIT31. With a 64-bit value, ~BIT3 is 0xFFFFFFF7 extended with
// zeros, so an AND would also clear bits 32 to 63; widen the mask before inverting it.
#define BIT0 0x00000001u
#define BIT1 0x00000002u
#define BIT2 0x00000004u
#define BIT3 0x00000008u
#define BIT4 0x00000010u
#define BIT5 0x00000020u
#define BIT6 0x00000040u
#define BIT7 0x00000080u
#define BIT8 0x00000100u
#define BIT9 0x00000200u
#define BIT10 0x00000400u
#define BIT11 0x00000800u
#define BIT12 0x00001000u
#define BIT13 0x00002000u
#define BIT14 0x00004000u
#define BIT15 0x00008000u
#define BIT16 0x00010000u
#define BIT29 0x20000000u
#define BIT30 0x40000000u
#define BIT31 0x80000000u
#define BIT63 0x8000000000000000ULL

// The sizes are 64-bit, so products with them are computed in 64 bits.
#define SIZE_4KB 0x00001000ULL
#define SIZE_64KB 0x00010000ULL
#define SIZE_1MB 0x00100000ULL
#define SIZE_4GB 0x100000000ULL

// Both arguments must have the same type, or the template does not resolve; cast one when mixing
// UINT32 and UINTN. Unlike a macro, each argument is evaluated once.
template <class T>
constexpr T MIN(T A, T B) {
  return A < B ? A : B;
}
template <class T>
constexpr T MAX(T A, T B) {
  return A > B ? A : B;
}

// Needs a true array. A pointer, including an array parameter, compiles but gives the pointer's
// size divided by the element's.
#define ARRAY_SIZE(Array) (sizeof(Array) / sizeof((Array)[0]))
#define OFFSET_OF(TYPE, Field) ((UINTN)offsetof(TYPE, Field))
// Alignment must be a power of two. For 0x1234 and 0x1000 the padding is 0xDCC and the result
// 0x2000; an aligned value gets padding 0. Both arguments are evaluated twice, so pass nothing
// with side effects.
#define ALIGN_VALUE(Value, Alignment) ((Value) + (((Alignment) - (Value)) & ((Alignment)-1)))

// The first character goes in the low byte, so the value reads in order in little-endian memory:
// 'A', 'B' is 0x4241. The UINT8 casts keep characters from 0x80 up from spreading their sign bit.
constexpr UINT16 SIGNATURE_16(char A, char B) { return (UINT16)((UINT8)A | ((UINT8)B << 8)); }
constexpr UINT32 SIGNATURE_32(char A, char B, char C, char D) {
  return (UINT32)SIGNATURE_16(A, B) | ((UINT32)SIGNATURE_16(C, D) << 16);
}
constexpr UINT64 SIGNATURE_64(char A, char B, char C, char D, char E, char F, char G, char H) {
  return (UINT64)SIGNATURE_32(A, B, C, D) | ((UINT64)SIGNATURE_32(E, F, G, H) << 32);
}

// A 128-bit identifier: Data1..Data3 little-endian, Data4 in byte order; any alignment.
struct GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
// Guards against padding, which would break GUIDs read straight from tables and files.
static_assert(sizeof(GUID) == 16);
using EFI_GUID = GUID;

// Status values: the top bit marks an error; the next bit marks values the PI specification
// defines beside the UEFI ones.
using RETURN_STATUS = UINTN;
inline constexpr UINTN MAX_BIT = 0x8000000000000000ULL;
inline constexpr UINT64 MAX_UINT64 = 0xFFFFFFFFFFFFFFFFULL;
inline constexpr UINTN PI_STATUS_BIT = 0x2000000000000000ULL;
// RETURN_NOT_FOUND, code 14, becomes 0x800000000000000E.
#define ENCODE_ERROR(StatusCode) ((RETURN_STATUS)(MAX_BIT | (StatusCode)))
#define ENCODE_WARNING(StatusCode) ((RETURN_STATUS)(StatusCode))
// As a signed number, a value with the top bit set is negative. Success and warnings are not, so a
// test against RETURN_SUCCESS is stricter than this one.
#define RETURN_ERROR(StatusCode) (((INTN)(RETURN_STATUS)(StatusCode)) < 0)

#define RETURN_SUCCESS ((RETURN_STATUS)0)
#define RETURN_LOAD_ERROR ENCODE_ERROR(1)
#define RETURN_INVALID_PARAMETER ENCODE_ERROR(2)
#define RETURN_UNSUPPORTED ENCODE_ERROR(3)
#define RETURN_BAD_BUFFER_SIZE ENCODE_ERROR(4)
#define RETURN_BUFFER_TOO_SMALL ENCODE_ERROR(5)
#define RETURN_NOT_READY ENCODE_ERROR(6)
#define RETURN_DEVICE_ERROR ENCODE_ERROR(7)
#define RETURN_WRITE_PROTECTED ENCODE_ERROR(8)
#define RETURN_OUT_OF_RESOURCES ENCODE_ERROR(9)
#define RETURN_VOLUME_CORRUPTED ENCODE_ERROR(10)
#define RETURN_VOLUME_FULL ENCODE_ERROR(11)
#define RETURN_NO_MEDIA ENCODE_ERROR(12)
#define RETURN_MEDIA_CHANGED ENCODE_ERROR(13)
#define RETURN_NOT_FOUND ENCODE_ERROR(14)
#define RETURN_ACCESS_DENIED ENCODE_ERROR(15)
#define RETURN_NO_RESPONSE ENCODE_ERROR(16)
#define RETURN_NO_MAPPING ENCODE_ERROR(17)
#define RETURN_TIMEOUT ENCODE_ERROR(18)
#define RETURN_NOT_STARTED ENCODE_ERROR(19)
#define RETURN_ALREADY_STARTED ENCODE_ERROR(20)
#define RETURN_ABORTED ENCODE_ERROR(21)
#define RETURN_ICMP_ERROR ENCODE_ERROR(22)
#define RETURN_TFTP_ERROR ENCODE_ERROR(23)
#define RETURN_PROTOCOL_ERROR ENCODE_ERROR(24)
#define RETURN_INCOMPATIBLE_VERSION ENCODE_ERROR(25)
#define RETURN_SECURITY_VIOLATION ENCODE_ERROR(26)
#define RETURN_CRC_ERROR ENCODE_ERROR(27)
#define RETURN_END_OF_MEDIA ENCODE_ERROR(28)
// The numbering jumps from 28 to 31. The values are a binary interface with other images, so the
// gap must stay.
#define RETURN_END_OF_FILE ENCODE_ERROR(31)
#define RETURN_INVALID_LANGUAGE ENCODE_ERROR(32)
#define RETURN_COMPROMISED_DATA ENCODE_ERROR(33)
#define RETURN_IP_ADDRESS_CONFLICT ENCODE_ERROR(34)
#define RETURN_HTTP_ERROR ENCODE_ERROR(35)

// Warnings reuse the low error numbers: 1 is this warning, and with the top bit set it is
// RETURN_LOAD_ERROR.
#define RETURN_WARN_UNKNOWN_GLYPH ENCODE_WARNING(1)
#define RETURN_WARN_DELETE_FAILURE ENCODE_WARNING(2)
#define RETURN_WARN_WRITE_FAILURE ENCODE_WARNING(3)
#define RETURN_WARN_BUFFER_TOO_SMALL ENCODE_WARNING(4)
#define RETURN_WARN_STALE_DATA ENCODE_WARNING(5)
#define RETURN_WARN_FILE_SYSTEM ENCODE_WARNING(6)
#define RETURN_WARN_RESET_REQUIRED ENCODE_WARNING(7)

// Both marker bits are set here, giving 0xA000000000000000, which keeps these codes apart from the
// errors above.
#define RETURN_INTERRUPT_PENDING ENCODE_ERROR(PI_STATUS_BIT | 0)
#define RETURN_REQUEST_UNLOAD_IMAGE ENCODE_ERROR(PI_STATUS_BIT | 1)
#define RETURN_NOT_AVAILABLE_YET ENCODE_ERROR(PI_STATUS_BIT | 2)
// Without the top bit, RETURN_ERROR is false for these two, though they share their low numbers
// with the errors above.
#define RETURN_WARN_INTERRUPT_SOURCE_PENDING ENCODE_WARNING(PI_STATUS_BIT | 0)
#define RETURN_WARN_INTERRUPT_SOURCE_QUIESCED ENCODE_WARNING(PI_STATUS_BIT | 1)
