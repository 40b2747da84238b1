// Formatted printing to ConOut through a pool buffer taken for each call.
#include "support/uefi/ConsolePrint.h"

#include "Protocol/SimpleTextOut.h"
#include "support/base/debug/Debug.h"
#include "support/base/print/Print.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

constexpr UINTN CONSOLE_PRINT_CHARS = 8001;
constexpr UINTN CONSOLE_ASCII_PRINT_CHARS = 321;

// Writes the formatted Buffer and frees it; the length, or 0 when OutputString fails.
UINTN WriteAndFree(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console, CHAR16 *Buffer, UINTN Length) {
  EFI_STATUS Status = Console->OutputString(Console, Buffer);
  FreePool(Buffer);
  return EFI_ERROR(Status) ? 0 : Length;
}

}  // namespace

UINTN EFIAPI ConsolePrint(const CHAR16 *Format, ...) {
  // clang-format off
  ASSERT(Format != ((void *) 0));
  ASSERT(((UINTN) Format & 0x00000001) == 0);
  // clang-format on
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = gST->ConOut;
  // clang-format off
  ASSERT(Console != ((void *) 0));
  // clang-format on
  // The shell's assertion returns: stop here rather than dereference.
  if (Format == nullptr || Console == nullptr) {
    return 0;
  }
  CHAR16 *Buffer = (CHAR16 *)AllocatePool(CONSOLE_PRINT_CHARS * sizeof(CHAR16));
  // clang-format off
  ASSERT(Buffer != ((void *) 0));
  // clang-format on
  if (Buffer == nullptr) {
    return 0;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = UnicodeBufferPrintVa(Buffer, CONSOLE_PRINT_CHARS * sizeof(CHAR16), Format, Marker);
  VA_END(Marker);
  return WriteAndFree(Console, Buffer, Length);
}

UINTN EFIAPI ConsoleAsciiPrint(const CHAR8 *Format, ...) {
  // clang-format off
  ASSERT(Format != ((void *) 0));
  // clang-format on
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = gST->ConOut;
  // clang-format off
  ASSERT(Console != ((void *) 0));
  // clang-format on
  if (Format == nullptr || Console == nullptr) {
    return 0;
  }
  CHAR16 *Buffer = (CHAR16 *)AllocatePool(CONSOLE_ASCII_PRINT_CHARS * sizeof(CHAR16));
  // clang-format off
  ASSERT(Buffer != ((void *) 0));
  // clang-format on
  if (Buffer == nullptr) {
    return 0;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = PrintFormatEngine((CHAR8 *)Buffer, CONSOLE_ASCII_PRINT_CHARS, PRINT_OUTPUT_WIDE,
                                   Format, Marker);
  VA_END(Marker);
  return WriteAndFree(Console, Buffer, Length);
}
