// The console variables: each instance connected, the instances no device answers dropped from
// the variable for good, and the system table's console fields pointed at live consoles.
#include "Guid/GlobalVariable.h"
#include "Protocol/SimpleTextIn.h"
#include "Protocol/SimpleTextOut.h"
#include "setup/boot-manager-lib/Connect.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "support/uefi/VariableAlloc.h"

// Connects the devices named by ConIn, ConOut and ErrOut, then points the system table at consoles
// that are really there. BootManagerConnectAllDefaultConsoles runs BmConnectConsoleVariable for
// the three variables first, because BmUpdateSystemTableConsole can find a console protocol only
// once a driver has installed it. An instance that fails to connect is taken out of the stored
// variable, so the second step reads the shortened list. Variables are read through
// BmReadConsoleVariable, whose pool buffer the caller frees. The names stand in CONSOLE_TYPE
// order, since that value is the index.
const CHAR16 *const mBmConsoleVariableName[ConsoleTypeMax] = {u"ConIn", u"ConOut", u"ErrOut"};

EFI_DEVICE_PATH_PROTOCOL *BmReadConsoleVariable(const CHAR16 *Name) {
  VOID *Value = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(GetGlobalVariableAlloc(Name, &Value, &Size)) || Value == nullptr) {
    return nullptr;
  }
  // The path must fill the variable exactly: bytes left over after the end node are refused just
  // like a path that runs past the buffer.
  if (DevicePathSizeWithin(Value, Size) != Size) {
    FreePool(Value);
    return nullptr;
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)Value;
}

namespace {

// The instance's first ACPI address node, or a controller node directly followed by one: where
// the graphics controller's own path ends. NULL when the instance has neither.
EFI_DEVICE_PATH_PROTOCOL *GraphicsOutputNode(EFI_DEVICE_PATH_PROTOCOL *Instance) {
  // Checking the pair at the earlier node makes the cut fall before the controller node. In PCI,
  // controller, ACPI address the controller node is returned; in PCI, ACPI address it is the
  // address node. Reading Next is within bounds because Node is not an end node, so at least the
  // end node follows.
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Instance; !IsDevicePathEndTypeNode(Node);
       Node = GetNextDevicePathNode(Node)) {
    if (DevicePathType(Node) == ACPI_DEVICE_PATH && DevicePathSubType(Node) == ACPI_ADR_DP) {
      return Node;
    }
    EFI_DEVICE_PATH_PROTOCOL *Next = GetNextDevicePathNode(Node);
    if (DevicePathType(Node) == HARDWARE_DEVICE_PATH &&
        DevicePathSubType(Node) == HW_CONTROLLER_DP && DevicePathType(Next) == ACPI_DEVICE_PATH &&
        DevicePathSubType(Next) == ACPI_ADR_DP) {
      return Node;
    }
  }
  return nullptr;
}

[[nodiscard]] EFI_STATUS ConnectConsoleInstance(EFI_DEVICE_PATH_PROTOCOL *Instance) {
  // A USB class or WWID path names a kind of device and no location, so there is no handle to
  // follow along it; the host controllers are asked to look for a match instead.
  if (DevicePathType(Instance) == MESSAGING_DEVICE_PATH &&
      (DevicePathSubType(Instance) == MSG_USB_CLASS_DP ||
       DevicePathSubType(Instance) == MSG_USB_WWID_DP)) {
    return BmConnectUsbHostControllers(Instance);
  }
  EFI_DEVICE_PATH_PROTOCOL *Graphics = GraphicsOutputNode(Instance);
  if (Graphics == nullptr) {
    return BootManagerConnectDevicePath(Instance, nullptr);
  }
  // A display: the graphics controller itself, and then everything below it.
  WriteDevicePathEndNode(Graphics);
  EFI_HANDLE Handle = nullptr;
  // Instance now ends at the graphics controller, so Handle receives that controller. The
  // recursive connect then creates the outputs below it, and its result does not count: the
  // instance is judged by whether the controller itself was reached.
  EFI_STATUS Status = BootManagerConnectDevicePath(Instance, &Handle);
  if (!EFI_ERROR(Status)) {
    (void)gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
  }
  return Status;
}

// Drops every instance that starts like Instance from the variable; an empty rest deletes it.
VOID RemoveConsoleInstance(const CHAR16 *Name, EFI_DEVICE_PATH_PROTOCOL *Instance) {
  // The variable is read afresh for each removal, so instances dropped earlier in the same walk
  // stay dropped.
  EFI_DEVICE_PATH_PROTOCOL *Current = BmReadConsoleVariable(Name);
  if (Current == nullptr) {
    // Not readable now: nothing is known to remove, and nothing is deleted.
    return;
  }
  // Rest is NULL when no instance is left, and the write below then has size 0, which deletes the
  // variable.
  EFI_DEVICE_PATH_PROTOCOL *Rest = BmRemoveMatchingInstances(Current, Instance);
  EFI_GUID Guid = gEfiGlobalVariableGuid;
  // A store that refuses the write keeps the instance, to be tried again at the next start.
  (void)gRT->SetVariable(const_cast<CHAR16 *>(Name), &Guid, BM_CONSOLE_VARIABLE_ATTRIBUTES,
                         Rest == nullptr ? 0 : GetDevicePathSize(Rest), Rest);
  if (Rest != nullptr) {
    FreePool(Rest);
  }
  FreePool(Current);
}

}  // namespace

EFI_DEVICE_PATH_PROTOCOL *BmRemoveMatchingInstances(
    const EFI_DEVICE_PATH_PROTOCOL *MultiInstancePath, const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (MultiInstancePath == nullptr || DevicePath == nullptr) {
    return nullptr;
  }
  // The end node is left out of the comparison, otherwise a path could never match a longer one
  // that continues it.
  const UINTN MatchSize = GetDevicePathSize(DevicePath) - END_DEVICE_PATH_LENGTH;
  EFI_DEVICE_PATH_PROTOCOL *Result = nullptr;
  auto *Cursor = (EFI_DEVICE_PATH_PROTOCOL *)MultiInstancePath;
  UINTN InstanceSize = 0;
  while (Cursor != nullptr) {
    EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Cursor, &InstanceSize);
    if (Instance == nullptr) {
      break;
    }
    InstanceSize -= END_DEVICE_PATH_LENGTH;
    // Comparing over the shorter length makes a path match its own extensions and its own
    // prefixes. With a MatchSize of 30, an instance of 18 bytes is dropped when those 18 agree,
    // and one of 40 bytes when its first 30 do. An instance with no nodes compares zero bytes and
    // is dropped too.
    if (CompareMem(Instance, DevicePath, InstanceSize < MatchSize ? InstanceSize : MatchSize) !=
        0) {
      // Appending builds a new path and leaves its inputs alone, so the previous Result is freed
      // here and Instance after the branch.
      EFI_DEVICE_PATH_PROTOCOL *Joined = AppendDevicePathInstance(Result, Instance);
      if (Result != nullptr) {
        FreePool(Result);
      }
      Result = Joined;
    }
    FreePool(Instance);
  }
  return Result;
}

EFI_STATUS BmConnectConsoleVariable(CONSOLE_TYPE ConsoleType) {
  const CHAR16 *Name = mBmConsoleVariableName[ConsoleType];
  EFI_DEVICE_PATH_PROTOCOL *StartDevicePath = BmReadConsoleVariable(Name);
  if (StartDevicePath == nullptr) {
    return EFI_UNSUPPORTED;
  }
  BOOLEAN DeviceExist = FALSE;
  // The walk goes over this private copy; RemoveConsoleInstance rewrites the stored variable and
  // does not disturb the cursor.
  EFI_DEVICE_PATH_PROTOCOL *Cursor = StartDevicePath;
  while (Cursor != nullptr) {
    UINTN Size = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Cursor, &Size);
    if (Instance == nullptr) {
      FreePool(StartDevicePath);
      return EFI_UNSUPPORTED;
    }
    EFI_DEVICE_PATH_PROTOCOL *Node = Instance;
    // The walk stops at either kind of end node, and an end of the entire path is written there,
    // so the instance stands alone for the calls that follow.
    while (!IsDevicePathEndTypeNode(Node)) {
      Node = GetNextDevicePathNode(Node);
    }
    WriteDevicePathEndNode(Node);
    // The instance's own bytes, kept for the match: connecting a display cuts the copy.
    EFI_DEVICE_PATH_PROTOCOL *Whole = DuplicateDevicePath(Instance);
    if (EFI_ERROR(ConnectConsoleInstance(Instance))) {
      // When the duplicate could not be allocated, Instance serves for the match. For a display it
      // may already be cut at the graphics controller, and then matches every instance below that
      // controller.
      RemoveConsoleInstance(Name, Whole != nullptr ? Whole : Instance);
    } else {
      DeviceExist = TRUE;
    }
    if (Whole != nullptr) {
      FreePool(Whole);
    }
    FreePool(Instance);
  }
  FreePool(StartDevicePath);
  return DeviceExist ? EFI_SUCCESS : EFI_NOT_FOUND;
}

BOOLEAN BmUpdateSystemTableConsole(const CHAR16 *VariableName, const EFI_GUID *ConsoleGuid,
                                   EFI_HANDLE *ConsoleHandle, VOID **ProtocolInterface) {
  // A handle alone is not enough: the protocol on it must still be the very interface the table
  // holds. A handle that has gone away, or whose driver was restarted with another interface,
  // leads to a new search.
  if (*ConsoleHandle != nullptr) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(*ConsoleHandle, ConsoleGuid, &Interface)) &&
        Interface == *ProtocolInterface) {
      return FALSE;
    }
  }
  EFI_DEVICE_PATH_PROTOCOL *FullDevicePath = BmReadConsoleVariable(VariableName);
  if (FullDevicePath == nullptr) {
    return FALSE;
  }
  EFI_DEVICE_PATH_PROTOCOL *Cursor = FullDevicePath;
  while (Cursor != nullptr) {
    UINTN Size = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Cursor, &Size);
    if (Instance == nullptr) {
      break;
    }
    // LocateDevicePath advances the pointer it is given, so it gets a copy and Instance keeps the
    // address to free.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Instance;
    EFI_HANDLE NewHandle = nullptr;
    VOID *Interface = nullptr;
    if (!EFI_ERROR(gBS->LocateDevicePath(ConsoleGuid, &Remaining, &NewHandle)) &&
        !EFI_ERROR(gBS->HandleProtocol(NewHandle, ConsoleGuid, &Interface))) {
      *ConsoleHandle = NewHandle;
      *ProtocolInterface = Interface;
      if (CompareGuid(ConsoleGuid, &gEfiSimpleTextOutProtocolGuid)) {
        auto *TextOut = (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *)Interface;
        // A mode of -1 means that no text mode is set yet; mode 0 is the one that every text
        // output device must support.
        if (TextOut->Mode != nullptr && TextOut->Mode->Mode == -1) {
          (void)TextOut->SetMode(TextOut, 0);
        }
      }
      FreePool(Instance);
      FreePool(FullDevicePath);
      return TRUE;
    }
    FreePool(Instance);
  }
  DEBUG((DEBUG_LEVEL_ERROR, "[Bds] No valid console instance is found for %s!\n", VariableName));
  FreePool(FullDevicePath);
  return FALSE;
}

// A failing variable does not stop the others, and the table is updated even when nothing was
// connected here, since a console may already be running. The return value tells about the
// connects alone, not about the table.
EFI_STATUS BootManagerConnectAllDefaultConsoles() {
  BOOLEAN OneConnected = FALSE;
  constexpr CONSOLE_TYPE kOrder[] = {ConOut, ConIn, ErrOut};
  for (CONSOLE_TYPE ConsoleType : kOrder) {
    if (!EFI_ERROR(BmConnectConsoleVariable(ConsoleType))) {
      OneConnected = TRUE;
    }
  }
  // All three, whatever the first found.
  BOOLEAN Updated = BmUpdateSystemTableConsole(u"ConIn", &gEfiSimpleTextInProtocolGuid,
                                               &gST->ConsoleInHandle, (VOID **)&gST->ConIn);
  if (BmUpdateSystemTableConsole(u"ConOut", &gEfiSimpleTextOutProtocolGuid, &gST->ConsoleOutHandle,
                                 (VOID **)&gST->ConOut)) {
    Updated = TRUE;
  }
  if (BmUpdateSystemTableConsole(u"ErrOut", &gEfiSimpleTextOutProtocolGuid,
                                 &gST->StandardErrorHandle, (VOID **)&gST->StdErr)) {
    Updated = TRUE;
  }
  if (Updated) {
    // The checksum covers the header that contains it, so the field must be zero while it is
    // computed. Skipping this after a change would leave the table with a stale checksum.
    gST->Hdr.CRC32 = 0;
    (void)gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &gST->Hdr.CRC32);
  }
  return OneConnected ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
