// A console text output that writes to a file and a text input that reads keys from one, for
// redirected console output and input.
#include "shell/core/FileObjects.h"

#include "shell/core/ShellInfo.h"
#include "support/base/debug/Debug.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Boot services take a protocol GUID through a non-const pointer, so these file-local copies
// supply the address for both installing and uninstalling.
EFI_GUID gTextOutGuid = gEfiSimpleTextOutProtocolGuid;
EFI_GUID gTextInGuid = gEfiSimpleTextInProtocolGuid;
constexpr CHAR16 kByteOrderMark = 0xFEFF;

// The cast holds because TextOut is the first member of FILE_TEXT_OUT, so both share one address.
// Putting a field before it would break the methods that go through here; InFrom relies on TextIn
// in the same way.
FILE_TEXT_OUT *OutFrom(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  return reinterpret_cast<FILE_TEXT_OUT *>(This);
}
FILE_TEXT_IN *InFrom(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This) {
  return reinterpret_cast<FILE_TEXT_IN *>(This);
}

[[nodiscard]] EFI_STATUS EFIAPI FileTextOutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) {
  return EFI_SUCCESS;
}

// The size is in bytes and leaves out the terminating null, so "ab" writes 4 bytes. The status of
// the write goes back to the caller as it is.
[[nodiscard]] EFI_STATUS EFIAPI FileTextOutOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                        const CHAR16 *String) {
  UINTN Size = StrLen(String) * sizeof(CHAR16);
  return ShellInfoObject.NewEfiShellProtocol->WriteFile(OutFrom(This)->FileHandle, &Size,
                                                        const_cast<CHAR16 *>(String));
}

[[nodiscard]] EFI_STATUS EFIAPI FileTextOutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *,
                                                      const CHAR16 *) {
  return EFI_SUCCESS;
}

// The dimensions come from the console given at creation, which must therefore outlive this
// record. The call passes ConOut, not This, because the method belongs to that other protocol
// instance.
[[nodiscard]] EFI_STATUS EFIAPI FileTextOutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                     UINTN ModeNumber, UINTN *Columns,
                                                     UINTN *Rows) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = OutFrom(This)->ConOut;
  return ConOut->QueryMode(ConOut, ModeNumber, Columns, Rows);
}

// A mode change is refused, while the attribute, clear and cursor calls below succeed without
// effect: code that drives a console carries on, and nothing but its strings reaches the file.
[[nodiscard]] EFI_STATUS EFIAPI FileTextOutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI FileTextOutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN) {
  return EFI_SUCCESS;
}
[[nodiscard]] EFI_STATUS EFIAPI FileTextOutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *) {
  return EFI_SUCCESS;
}
[[nodiscard]] EFI_STATUS EFIAPI FileTextOutSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *,
                                                             UINTN, UINTN) {
  return EFI_SUCCESS;
}
[[nodiscard]] EFI_STATUS EFIAPI FileTextOutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *,
                                                        BOOLEAN) {
  return EFI_SUCCESS;
}

// This does not rewind: the file position and Remaining stay as they are, so keys already read do
// not come again.
[[nodiscard]] EFI_STATUS EFIAPI FileTextInReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN) {
  return EFI_SUCCESS;
}

// The byte-order mark that an 8-bit file is read with is a key of its own but no byte of the
// file, so it does not count against what is left. A file that has ended has no key to come:
// it answers as a console whose input has ended does, so that a reader waiting for a key (the
// line editor, a prompt) stops rather than waits on a key event that always fires.
[[nodiscard]] EFI_STATUS EFIAPI FileTextInReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This,
                                                        EFI_INPUT_KEY *Key) {
  if (This == nullptr || Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FILE_TEXT_IN *Record = InFrom(This);
  if (Record->Remaining == 0) {
    return EFI_DEVICE_ERROR;
  }
  // A zero scan code marks a character key. The character is cleared too, so that a read giving
  // fewer than two bytes leaves zero in the rest, not the caller's old value.
  Key->ScanCode = 0;
  Key->UnicodeChar = 0;
  UINTN Size = sizeof(CHAR16);
  EFI_STATUS Status =
      ShellInfoObject.NewEfiShellProtocol->ReadFile(Record->FileHandle, &Size, &Key->UnicodeChar);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A read that succeeds with no bytes is the end, whatever the count says. Clearing Remaining
  // makes later calls stop at the check above without reading again.
  if (Size == 0) {
    Record->Remaining = 0;
    return EFI_DEVICE_ERROR;
  }
  // Leaving before the subtraction keeps the count right: an 8-bit file of 3 bytes gives the mark
  // with Remaining still 3, then three characters taking it to 2, 1 and 0. In a 16-bit file the
  // mark is two of the file's own bytes and is counted.
  if (Record->Ascii && Key->UnicodeChar == kByteOrderMark) {
    return EFI_SUCCESS;
  }
  // The clamp keeps the unsigned count from wrapping on an odd size: 5 bytes of 16-bit text go 5,
  // 3, 1, 0.
  UINT64 Width = Record->Ascii ? 1 : 2;
  Record->Remaining = Record->Remaining > Width ? Record->Remaining - Width : 0;
  return EFI_SUCCESS;
}

// A wait on the key event returns at once: a file always has its next key, or its end, ready.
VOID EFIAPI SignalSelf(EFI_EVENT Event, VOID *) { (VOID) gBS->SignalEvent(Event); }

}  // namespace

// Returns a record to be released with FileTextOutClose, or null with *Handle untouched.
// FileHandle and ConOut are borrowed and must stay valid while the record is in use.
FILE_TEXT_OUT *FileTextOutCreate(SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *Handle,
                                 EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut) {
  auto *Record = static_cast<FILE_TEXT_OUT *>(AllocateZeroedPool(sizeof(FILE_TEXT_OUT)));
  if (Record == nullptr) {
    return nullptr;
  }
  // The mode is a snapshot of the console's, owned by the record, so closing can free it without
  // touching the console's own.
  Record->TextOut.Mode = static_cast<SIMPLE_TEXT_OUTPUT_MODE *>(
      AllocatePoolCopy(sizeof(SIMPLE_TEXT_OUTPUT_MODE), ConOut->Mode));
  if (Record->TextOut.Mode == nullptr) {
    FreePool(Record);
    return nullptr;
  }
  Record->TextOut.Reset = FileTextOutReset;
  Record->TextOut.OutputString = FileTextOutOutputString;
  Record->TextOut.TestString = FileTextOutTestString;
  Record->TextOut.QueryMode = FileTextOutQueryMode;
  Record->TextOut.SetMode = FileTextOutSetMode;
  Record->TextOut.SetAttribute = FileTextOutSetAttribute;
  Record->TextOut.ClearScreen = FileTextOutClearScreen;
  Record->TextOut.SetCursorPosition = FileTextOutSetCursorPosition;
  Record->TextOut.EnableCursor = FileTextOutEnableCursor;
  Record->FileHandle = FileHandle;
  Record->ConOut = ConOut;
  // A null handle makes the install create a new one. The install comes last because it exposes
  // the protocol to others, who may call its methods at once.
  EFI_HANDLE NewHandle = nullptr;
  if (EFI_ERROR(gBS->InstallProtocolInterface(&NewHandle, &gTextOutGuid, EFI_NATIVE_INTERFACE,
                                              &Record->TextOut))) {
    FreePool(Record->TextOut.Mode);
    FreePool(Record);
    return nullptr;
  }
  Record->Handle = NewHandle;
  *Handle = NewHandle;
  return Record;
}

// Returns a record to be released with FileTextInClose, or null with *Handle untouched. The file
// must be able to report its size and position, and input starts at the current position.
FILE_TEXT_IN *FileTextInCreate(SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *Handle, BOOLEAN Ascii) {
  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  UINT64 Size = 0;
  UINT64 Position = 0;
  if (EFI_ERROR(Shell->GetFileSize(FileHandle, &Size)) ||
      EFI_ERROR(Shell->GetFilePosition(FileHandle, &Position))) {
    return nullptr;
  }
  auto *Record = static_cast<FILE_TEXT_IN *>(AllocateZeroedPool(sizeof(FILE_TEXT_IN)));
  if (Record == nullptr) {
    return nullptr;
  }
  Record->TextIn.Reset = FileTextInReset;
  Record->TextIn.ReadKeyStroke = FileTextInReadKeyStroke;
  Record->FileHandle = FileHandle;
  // With size 10 and position 4, 6 bytes are left. A position at or past the end gives 0, and the
  // first key read then reports the end.
  Record->Remaining = Size > Position ? Size - Position : 0;
  Record->Ascii = Ascii;
  // For this event type the notify function runs when the event is checked or waited on while
  // unsignaled, which is how SignalSelf completes the wait. The event must exist before the
  // protocol is installed, since readers wait on it through TextIn.
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, SignalSelf, nullptr,
                                 &Record->TextIn.WaitForKey))) {
    FreePool(Record);
    return nullptr;
  }
  EFI_HANDLE NewHandle = nullptr;
  if (EFI_ERROR(gBS->InstallProtocolInterface(&NewHandle, &gTextInGuid, EFI_NATIVE_INTERFACE,
                                              &Record->TextIn))) {
    (VOID) gBS->CloseEvent(Record->TextIn.WaitForKey);
    FreePool(Record);
    return nullptr;
  }
  Record->Handle = NewHandle;
  *Handle = NewHandle;
  return Record;
}

// The record is freed whatever the two calls return, so it must not be used again even after an
// error. An event error takes precedence over an uninstall error. The file stays open.
[[nodiscard]] EFI_STATUS FileTextInClose(FILE_TEXT_IN *Record) {
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS EventStatus = gBS->CloseEvent(Record->TextIn.WaitForKey);
  EFI_STATUS Status =
      gBS->UninstallProtocolInterface(Record->Handle, &gTextInGuid, &Record->TextIn);
  FreePool(Record);
  return EFI_ERROR(EventStatus) ? EventStatus : Status;
}

[[nodiscard]] EFI_STATUS FileTextOutClose(FILE_TEXT_OUT *Record) {
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status =
      gBS->UninstallProtocolInterface(Record->Handle, &gTextOutGuid, &Record->TextOut);
  // Mode is reached through the record, so it has to be freed first. Both go even when the
  // uninstall fails, and the caller gets that status.
  FreePool(Record->TextOut.Mode);
  FreePool(Record);
  return Status;
}
