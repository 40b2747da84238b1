// The boot maintenance pages' consoles: the serial terminals (serial ports on ISA serial nodes),
// the console device menus read from "ConInDev", "ConOutDev" and "ErrOutDev", the UART nodes
// that carry a terminal's line settings, the form map's console and COM fields, and the console
// variables written from the menus.
#include "BootMaintStrings.h"
#include "Guid/GlobalVariable.h"
#include "Protocol/SerialIo.h"
#include "Protocol/SimpleTextOut.h"
#include "setup/boot-maintenance/BootMaint.h"
#include "setup/boot-manager-lib/BootOption.h"
#include "setup/boot-manager-lib/Connect.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

// Walks over these menus are bounded by MenuNumber, which starts at 0, so a menu that has not been
// read counts as empty although its links are null. Whoever links an entry must raise MenuNumber
// with it.
constinit BMM_MENU ConsoleInpMenu = {BMM_MENU_SIGNATURE, {nullptr, nullptr}, 0};
constinit BMM_MENU ConsoleOutMenu = {BMM_MENU_SIGNATURE, {nullptr, nullptr}, 0};
constinit BMM_MENU ConsoleErrMenu = {BMM_MENU_SIGNATURE, {nullptr, nullptr}, 0};
constinit BMM_MENU SerialTerminalMenu = {BMM_MENU_SIGNATURE, {nullptr, nullptr}, 0};

// The text mode that BmmFindConOutModeIndex looks for among the modes of the console output.
constinit UINT32 mBmmSetupTextModeColumns = 80;
constinit UINT32 mBmmSetupTextModeRows = 25;

// A row's position is what the form map and the one-of options store, so position 4 means 9600.
// AddComTable, BmmFillComAttributes and BmmUpdateTerminalsFromMap all depend on this order;
// reordering rows changes the meaning of indexes already held in a map.
const BMM_SERIAL_VALUE BaudRateList[BAUD_RATE_COUNT] = {
    {115200, STR_COM_BAUD_RATE_0}, {57600, STR_COM_BAUD_RATE_1}, {38400, STR_COM_BAUD_RATE_2},
    {19200, STR_COM_BAUD_RATE_3},  {9600, STR_COM_BAUD_RATE_4},  {7200, STR_COM_BAUD_RATE_5},
    {4800, STR_COM_BAUD_RATE_6},   {3600, STR_COM_BAUD_RATE_7},  {2400, STR_COM_BAUD_RATE_8},
    {2000, STR_COM_BAUD_RATE_9},   {1800, STR_COM_BAUD_RATE_10}, {1200, STR_COM_BAUD_RATE_11},
    {600, STR_COM_BAUD_RATE_12},   {300, STR_COM_BAUD_RATE_13},  {150, STR_COM_BAUD_RATE_14},
    {134, STR_COM_BAUD_RATE_15},   {110, STR_COM_BAUD_RATE_16},  {75, STR_COM_BAUD_RATE_17},
    {50, STR_COM_BAUD_RATE_18}};
const BMM_SERIAL_VALUE DataBitsList[DATA_BITS_COUNT] = {{5, STR_COM_DATA_BITS_0},
                                                        {6, STR_COM_DATA_BITS_1},
                                                        {7, STR_COM_DATA_BITS_2},
                                                        {8, STR_COM_DATA_BITS_3}};
// Position and value differ here: NoParity stands at position 0 but has the value 1 in the Serial
// I/O protocol. DefaultParity, value 0, has no row, so IndexOf falls back to its Unchanged
// argument for it.
const BMM_SERIAL_VALUE ParityList[PARITY_COUNT] = {{NoParity, STR_COM_PARITY_0},
                                                   {EvenParity, STR_COM_PARITY_1},
                                                   {OddParity, STR_COM_PARITY_2},
                                                   {MarkParity, STR_COM_PARITY_3},
                                                   {SpaceParity, STR_COM_PARITY_4}};
// As with parity, the protocol's default value has no row, and the positions are one below the
// enumeration values.
const BMM_SERIAL_VALUE StopBitsList[STOP_BITS_COUNT] = {{OneStopBit, STR_COM_STOP_BITS_0},
                                                        {OneFiveStopBits, STR_COM_STOP_BITS_1},
                                                        {TwoStopBits, STR_COM_STOP_BITS_2}};
// Indexed by a terminal's TerminalType. The GUID goes into the vendor node at the end of a
// terminal's console path, so it is also how a terminal is recognised when a console variable is
// read.
const EFI_GUID TerminalTypeGuid[TERMINAL_TYPE_COUNT] = {
    {0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}},  // PC_ANSI
    {0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}},  // VT_100
    {0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}},  // VT_100_PLUS
    {0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}},  // VT_UTF8
    {0x7D916D80, 0x5BB1, 0x458C, {0xA4, 0x8F, 0xE2, 0x5F, 0xDD, 0x51, 0xEF, 0x94}},  // TTY_TERM
    {0xE4364A7F, 0xF825, 0x430E, {0x9D, 0x3A, 0x9C, 0x9B, 0xE6, 0x81, 0x7C, 0xA5}},  // LINUX
    {0xFBFCA56B, 0xBB36, 0x4B78, {0xAA, 0xAB, 0xBE, 0x1B, 0x97, 0xEC, 0x7C, 0xCB}},  // XTERM_R6
    {0x8E46DDDD, 0x3D49, 0x4A9D, {0xB8, 0x75, 0x3C, 0x08, 0x6F, 0x6A, 0xA2, 0xBD}},  // VT_400
    {0xFC7DD6E0, 0x813C, 0x434D, {0xB4, 0xD6, 0x3B, 0xD6, 0x49, 0xE9, 0xE1, 0x5A}},  // SCO
};

// Each row ties together what belongs to one console: its variable, the variable listing its
// possible devices, its menu, its form and first question, its array in the form map and the
// terminal flag for it. The shared code takes a row and needs no case for each console.
const BMM_CONSOLE_KIND BmmConsoleKinds[3] = {
    {u"ConIn", u"ConInDev", &ConsoleInpMenu, FORM_CON_IN_ID, CON_IN_QUESTION,
     offsetof(BMM_FAKE_NV_DATA, ConInSelected), &BMM_TERMINAL_CONTEXT::InConIn},
    {u"ConOut", u"ConOutDev", &ConsoleOutMenu, FORM_CON_OUT_ID, CON_OUT_QUESTION,
     offsetof(BMM_FAKE_NV_DATA, ConOutSelected), &BMM_TERMINAL_CONTEXT::InConOut},
    {u"ErrOut", u"ErrOutDev", &ConsoleErrMenu, FORM_CON_ERR_ID, CON_ERR_QUESTION,
     offsetof(BMM_FAKE_NV_DATA, ErrOutSelected), &BMM_TERMINAL_CONTEXT::InErrOut},
};

namespace {

BMM_CONSOLE_CONTEXT *ConsoleContext(BMM_MENU_ENTRY *Entry) {
  return (BMM_CONSOLE_CONTEXT *)Entry->Context;
}
BMM_TERMINAL_CONTEXT *TerminalContext(BMM_MENU_ENTRY *Entry) {
  return (BMM_TERMINAL_CONTEXT *)Entry->Context;
}

// SelectedOffset counts bytes from the start of the map, hence the cast before the addition.
UINT8 *Selections(const BMM_CONSOLE_KIND *Kind, BMM_FAKE_NV_DATA *Map) {
  return (UINT8 *)Map + Kind->SelectedOffset;
}

// The length must match exactly, so that the callers can read and write all UART fields within the
// node.
BOOLEAN IsUartNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return DevicePathType(Node) == MESSAGING_DEVICE_PATH && DevicePathSubType(Node) == MSG_UART_DP &&
         GetDevicePathNodeLength(Node) == sizeof(UART_DEVICE_PATH);
}

// The path's text as the entry's display and help string (one string for both).
VOID NameEntry(BMM_MENU_ENTRY *Entry, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // Without a text the entry gets string token 0 but still stays in use; the caller is not told.
  Entry->DisplayString = BmmPathText(Path);
  Entry->DisplayStringToken =
      Entry->DisplayString != nullptr
          ? HiiSetStringById(mBmmCallbackInfo->BmmHiiHandle, 0, Entry->DisplayString)
          : 0;
  Entry->HelpStringToken = Entry->DisplayStringToken;
}

// The first UART node of the path, when an ISA serial node stands right before it; the node
// before it through *IsaNode.
UART_DEVICE_PATH *IsaUartNode(const EFI_DEVICE_PATH_PROTOCOL *Path,
                              const ACPI_HID_DEVICE_PATH **IsaNode) {
  const EFI_DEVICE_PATH_PROTOCOL *Previous = nullptr;
  // The walk stops at an end node of either kind, so of a path with several instances just the
  // first is searched.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEndTypeNode(Node);
       Node = GetNextDevicePathNode(Node)) {
    if (IsUartNode(Node)) {
      // The first UART node decides: if it has no ISA serial node right before it, later UART
      // nodes are not tried. *IsaNode is written only on success.
      if (Previous == nullptr || !BmmIsIsaSerialNode(Previous)) {
        return nullptr;
      }
      *IsaNode = (const ACPI_HID_DEVICE_PATH *)Previous;
      return (UART_DEVICE_PATH *)Node;
    }
    Previous = Node;
  }
  return nullptr;
}

// The first UART node of a terminal's own path, from its second node on.
UART_DEVICE_PATH *TerminalUartNode(BMM_TERMINAL_CONTEXT *Terminal) {
  // The result points into the terminal's own path, so writing through it changes that path in
  // place.
  for (EFI_DEVICE_PATH_PROTOCOL *Node = GetNextDevicePathNode(Terminal->DevicePath);
       !IsDevicePathEndTypeNode(Node); Node = GetNextDevicePathNode(Node)) {
    if (IsUartNode(Node)) {
      return (UART_DEVICE_PATH *)Node;
    }
  }
  return nullptr;
}

VOID CopyLineSettings(UART_DEVICE_PATH *Uart, const BMM_TERMINAL_CONTEXT *Terminal) {
  // The baud rate is a 64-bit field in a packed node that may lie at an unaligned address, so it
  // is copied bytewise. The other settings are single bytes.
  CopyMem(&Uart->BaudRate, &Terminal->BaudRate, sizeof(Uart->BaudRate));
  Uart->DataBits = Terminal->DataBits;
  Uart->Parity = Terminal->Parity;
  Uart->StopBits = Terminal->StopBits;
}

// The position of Value in a table, or Unchanged when it has none.
UINT8 IndexOf(const BMM_SERIAL_VALUE *Table, UINTN Count, UINT64 Value, UINT8 Unchanged) {
  // The first match wins. In BaudRateList 9600 gives 4, while a rate without a row gives back
  // Unchanged.
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Table[Index].Value == Value) {
      return (UINT8)Index;
    }
  }
  return Unchanged;
}

// The terminal entries of the serial ports, in ascending UID order.
VOID AddTerminals() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSerialIoProtocolGuid, nullptr, &Count,
                                        &Handles))) {
    return;
  }
  // A selection sort over the handles: each round takes one port and clears its slot. Ports with
  // UIDs 2, 0 and 1 are added as 0, 1, 2. On equal UIDs the handle that comes first in the buffer
  // is taken first.
  for (UINTN Done = 0; Done < Count; Done++) {
    // The next port is the one with the lowest UID of those not taken yet; ports without one
    // have no terminal.
    UINTN Lowest = Count;
    // Meaningful only once Lowest is a real index; Lowest == Count means that no candidate has
    // been found in this round.
    UINT32 LowestUid = 0;
    for (UINTN Index = 0; Index < Count; Index++) {
      UINT32 Uid = 0;
      if (Handles[Index] != nullptr && BmmSerialUid(Handles[Index], &Uid) &&
          (Lowest == Count || Uid < LowestUid)) {
        Lowest = Index;
        LowestUid = Uid;
      }
    }
    // No remaining handle has a UID, so further rounds would find nothing either.
    if (Lowest == Count) {
      break;
    }
    EFI_HANDLE Handle = Handles[Lowest];
    // Cleared before anything can fail, so a port skipped below is not picked again in the next
    // round.
    Handles[Lowest] = nullptr;
    EFI_SERIAL_IO_PROTOCOL *Serial = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiSerialIoProtocolGuid, (VOID **)&Serial))) {
      continue;
    }
    BMM_MENU_ENTRY *Entry = BmmMenuCreateEntry(BMM_CONTEXT_KIND::Terminal);
    // Running out of memory ends the list early: the terminals added so far stay, and the handle
    // buffer is still freed below.
    if (Entry == nullptr) {
      break;
    }
    BMM_TERMINAL_CONTEXT *Terminal = TerminalContext(Entry);
    // A terminal entry's OptionNumber is the port's UID, which BmmTerminalOfUid searches for. In
    // the console menus the same field holds the entry's position.
    Entry->OptionNumber = LowestUid;
    // The terminal needs a copy of its own because its UART node is rewritten when the line
    // settings change; the path installed on the handle must stay as it is.
    Terminal->DevicePath = DuplicateDevicePath(GetHandleDevicePath(Handle));
    if (Terminal->DevicePath == nullptr) {
      // The entry is not linked into the menu yet, so it has to be destroyed here.
      BmmMenuDestroyEntry(Entry);
      break;
    }
    NameEntry(Entry, Terminal->DevicePath);
    // The port's current mode gives the first settings. BmmReadTerminalMenu replaces them
    // afterwards when a console variable names the port with others.
    Terminal->BaudRate = Serial->Mode->BaudRate;
    Terminal->DataBits = (UINT8)Serial->Mode->DataBits;
    Terminal->Parity = (UINT8)Serial->Mode->Parity;
    Terminal->StopBits = (UINT8)Serial->Mode->StopBits;
    InsertNodeAtTail(&SerialTerminalMenu.Head, &Entry->Link);
    SerialTerminalMenu.MenuNumber++;
  }
  FreePool(Handles);
}

}  // namespace

// Returns null for a form that is not one of the three console pages, so callers have to check.
const BMM_CONSOLE_KIND *BmmConsoleKindOfForm(EFI_FORM_ID FormId) {
  for (const BMM_CONSOLE_KIND &Kind : BmmConsoleKinds) {
    if (Kind.FormId == FormId) {
      return &Kind;
    }
  }
  return nullptr;
}

// The length is checked as a minimum before HID is read, so a longer node passes while a truncated
// one is refused.
BOOLEAN BmmIsIsaSerialNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (DevicePathType(Node) != ACPI_DEVICE_PATH || DevicePathSubType(Node) != ACPI_DP ||
      GetDevicePathNodeLength(Node) < sizeof(ACPI_HID_DEVICE_PATH)) {
    return FALSE;
  }
  UINT32 Hid = 0;
  // Copied bytewise because the node may lie at an unaligned address.
  CopyMem(&Hid, &((const ACPI_HID_DEVICE_PATH *)Node)->HID, sizeof(Hid));
  return Hid == EISA_PNP_ID(0x0501);
}

// FALSE means that the handle has no device path or that its path lacks an ISA serial node
// directly followed by a UART node. *Uid is left untouched then.
BOOLEAN BmmSerialUid(EFI_HANDLE Handle, UINT32 *Uid) {
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  const ACPI_HID_DEVICE_PATH *Isa = nullptr;
  if (Path == nullptr || IsaUartNode(Path, &Isa) == nullptr) {
    return FALSE;
  }
  CopyMem(Uid, &Isa->UID, sizeof(*Uid));
  return TRUE;
}

// Returns the first entry with this UID, or null if no terminal has it. The entry still belongs to
// the menu.
BMM_MENU_ENTRY *BmmTerminalOfUid(UINTN Uid) {
  for (UINTN Index = 0; Index < SerialTerminalMenu.MenuNumber; Index++) {
    BMM_MENU_ENTRY *Entry = BmmMenuEntryAt(&SerialTerminalMenu, Index);
    if (Entry->OptionNumber == Uid) {
      return Entry;
    }
  }
  return nullptr;
}

// Returns a newly allocated path, which the caller frees, or null when allocation fails.
// TerminalType indexes TerminalTypeGuid directly and must be below TERMINAL_TYPE_COUNT.
EFI_DEVICE_PATH_PROTOCOL *BmmTerminalConsolePath(const BMM_TERMINAL_CONTEXT *Terminal,
                                                 UINT8 TerminalType) {
  // clang-format off
  ASSERT(TerminalType < (sizeof (TerminalTypeGuid) / sizeof ((TerminalTypeGuid)[0])));
  // clang-format on
  VENDOR_DEVICE_PATH Vendor = {
      {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
      TerminalTypeGuid[TerminalType]};
  // The vendor node is added to a copy, so the terminal's own path keeps ending with the port and
  // can be combined with another type later.
  return AppendDeviceNode(Terminal->DevicePath, &Vendor.Header);
}

VOID BmmReadTerminalMenu() {
  // The old entries go first, so pointers to terminals taken before this call are invalid
  // afterwards.
  BmmMenuFree(&SerialTerminalMenu);
  AddTerminals();
  // The line settings the consoles use a port with.
  const CHAR16 *const Variables[] = {u"ConOut", u"ConIn", u"ErrOut"};
  EFI_DEVICE_PATH_PROTOCOL *Consoles[3] = {};
  // The settings must be taken over before the paths are compared below, because the UART node is
  // part of the comparison. If a port runs at 115200 but "ConOut" names it with 9600, its own path
  // has to say 9600 before it can be found there. If the variables disagree about a port, the one
  // read last determines the settings.
  for (UINTN Index = 0; Index < 3; Index++) {
    Consoles[Index] = BmReadConsoleVariable(Variables[Index]);
    if (Consoles[Index] != nullptr) {
      BmmUpdateComFromConsoleVariable(Consoles[Index]);
    }
  }
  for (UINTN Index = 0; Index < SerialTerminalMenu.MenuNumber; Index++) {
    BMM_TERMINAL_CONTEXT *Terminal = TerminalContext(BmmMenuEntryAt(&SerialTerminalMenu, Index));
    Terminal->InConIn = Terminal->InConOut = Terminal->InErrOut = FALSE;
    Terminal->TerminalType = 0;
    // The variables don't give the type separately, so a path is built for each type and looked up
    // in all three consoles. A terminal has one type for all of them: if several types match, the
    // highest index is kept. Type 0 stands when none matches.
    for (UINT8 Type = 0; Type < TERMINAL_TYPE_COUNT; Type++) {
      EFI_DEVICE_PATH_PROTOCOL *Console = BmmTerminalConsolePath(Terminal, Type);
      if (Console == nullptr) {
        continue;
      }
      // The order must be that of Variables above, since both are indexed by Variable.
      BOOLEAN *Flags[] = {&Terminal->InConOut, &Terminal->InConIn, &Terminal->InErrOut};
      for (UINTN Variable = 0; Variable < 3; Variable++) {
        if (DevicePathHasInstance(Consoles[Variable], Console)) {
          *Flags[Variable] = TRUE;
          Terminal->TerminalType = Type;
        }
      }
      FreePool(Console);
    }
  }
  // The variables' copies were needed for both the settings and the lookups, so they are freed
  // only here.
  for (EFI_DEVICE_PATH_PROTOCOL *Console : Consoles) {
    if (Console != nullptr) {
      FreePool(Console);
    }
  }
}

// Takes line settings from a console variable into the terminals. ConsolePath must not be null.
VOID BmmUpdateComFromConsoleVariable(const EFI_DEVICE_PATH_PROTOCOL *ConsolePath) {
  UINT32 Uid = 0;
  // This test stops only at the end of the whole path, so the walk runs on through every instance
  // of the variable.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = ConsolePath; !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    if (BmmIsIsaSerialNode(Node)) {
      // The UID is remembered until the UART node that follows it, which has no port number
      // itself.
      CopyMem(&Uid, &((const ACPI_HID_DEVICE_PATH *)Node)->UID, sizeof(Uid));
    } else if (IsUartNode(Node)) {
      // The port is found by its UID: ports need not be numbered from 0 without gaps.
      BMM_MENU_ENTRY *Entry = BmmTerminalOfUid(Uid);
      if (Entry == nullptr) {
        return;
      }
      BMM_TERMINAL_CONTEXT *Terminal = TerminalContext(Entry);
      const auto *Uart = (const UART_DEVICE_PATH *)Node;
      CopyMem(&Terminal->BaudRate, &Uart->BaudRate, sizeof(Terminal->BaudRate));
      Terminal->DataBits = Uart->DataBits;
      Terminal->Parity = Uart->Parity;
      Terminal->StopBits = Uart->StopBits;
      // The terminal's own path has to carry the same settings as its fields; paths built from it
      // would otherwise not match the variable's instance.
      UART_DEVICE_PATH *Own = TerminalUartNode(Terminal);
      if (Own != nullptr) {
        CopyLineSettings(Own, Terminal);
      }
    }
  }
}

// Works in the opposite direction to BmmUpdateComFromConsoleVariable: the terminals' settings are
// written into the UART nodes of Path. With Whole the call ends after the first such node and also
// updates the terminal's own path; without it, each UART node that follows a known port is
// updated. The search starts at the second node.
VOID BmmUpdateUartNodes(EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN Whole) {
  BMM_MENU_ENTRY *Entry = nullptr;
  for (EFI_DEVICE_PATH_PROTOCOL *Node = GetNextDevicePathNode(Path); !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    if (BmmIsIsaSerialNode(Node)) {
      UINT32 Uid = 0;
      CopyMem(&Uid, &((const ACPI_HID_DEVICE_PATH *)Node)->UID, sizeof(Uid));
      // An unknown UID sets Entry back to null, so a UART node after it does not get the previous
      // port's settings.
      Entry = BmmTerminalOfUid(Uid);
    } else if (IsUartNode(Node) && Entry != nullptr) {
      BMM_TERMINAL_CONTEXT *Terminal = TerminalContext(Entry);
      CopyLineSettings((UART_DEVICE_PATH *)Node, Terminal);
      if (Whole) {
        UART_DEVICE_PATH *Own = TerminalUartNode(Terminal);
        if (Own != nullptr) {
          CopyLineSettings(Own, Terminal);
        }
        return;
      }
    }
  }
}

// Rebuilds the menu of one console from its device variable and marks the devices that its console
// variable contains. Terminals are left out because BmmReadTerminalMenu lists them, and the pages
// add them after the devices.
VOID BmmReadConsoleMenu(const BMM_CONSOLE_KIND *Kind) {
  EFI_DEVICE_PATH_PROTOCOL *Devices = BmReadConsoleVariable(Kind->DeviceVariable);
  // Without a device variable the menu is left as it was, not emptied.
  if (Devices == nullptr) {
    return;
  }
  EFI_DEVICE_PATH_PROTOCOL *Console = BmReadConsoleVariable(Kind->Variable);
  BMM_MENU *Menu = Kind->Menu;
  BmmMenuFree(Menu);
  EFI_DEVICE_PATH_PROTOCOL *Cursor = Devices;
  while (Cursor != nullptr) {
    UINTN Size = 0;
    // Each instance is a separate allocation, and Cursor becomes null after the last one. The
    // instance is either freed in this loop or handed to an entry.
    EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Cursor, &Size);
    if (Instance == nullptr) {
      break;
    }
    // A terminal (a serial port's path and a terminal type) is the terminal menu's.
    const EFI_DEVICE_PATH_PROTOCOL *Last = nullptr;
    for (const EFI_DEVICE_PATH_PROTOCOL *Node = Instance; !IsDevicePathEndTypeNode(Node);
         Node = GetNextDevicePathNode(Node)) {
      Last = Node;
    }
    BOOLEAN IsTerminal = FALSE;
    const ACPI_HID_DEVICE_PATH *Isa = nullptr;
    // All conditions are needed: the path must end with a vendor node that is long enough to hold
    // a GUID, and must contain a UART node right after an ISA serial node. A vendor node on other
    // hardware thus stays an ordinary device.
    if (Last != nullptr && DevicePathType(Last) == MESSAGING_DEVICE_PATH &&
        DevicePathSubType(Last) == MSG_VENDOR_DP &&
        GetDevicePathNodeLength(Last) >= sizeof(VENDOR_DEVICE_PATH) &&
        IsaUartNode(Instance, &Isa) != nullptr) {
      EFI_GUID Guid;
      CopyMem(&Guid, &((const VENDOR_DEVICE_PATH *)Last)->Guid, sizeof(Guid));
      for (const EFI_GUID &Type : TerminalTypeGuid) {
        // The vendor node alone doesn't make a terminal; its GUID must be one of the known
        // terminal types.
        IsTerminal = IsTerminal || CompareGuid(&Guid, &Type);
      }
    }
    if (IsTerminal) {
      FreePool(Instance);
      continue;
    }
    BMM_MENU_ENTRY *Entry = BmmMenuCreateEntry(BMM_CONTEXT_KIND::Console);
    // The entries read so far remain in the menu, and both variables are still freed below.
    if (Entry == nullptr) {
      FreePool(Instance);
      break;
    }
    BMM_CONSOLE_CONTEXT *Context = ConsoleContext(Entry);
    // The entry takes over the instance, so it is not freed here.
    Context->DevicePath = Instance;
    Context->Selected = DevicePathHasInstance(Console, Instance);
    // The position in the menu, read before the count is raised: the first device gets 0.
    Entry->OptionNumber = Menu->MenuNumber;
    NameEntry(Entry, Instance);
    InsertNodeAtTail(&Menu->Head, &Entry->Link);
    Menu->MenuNumber++;
  }
  FreePool(Devices);
  if (Console != nullptr) {
    FreePool(Console);
  }
}

// Stores the first mode whose size equals the setup text mode, 80 by 25 unless that was changed.
// If no mode fits or there is no console output, ConOutModeIndex keeps its value.
VOID BmmFindConOutModeIndex(BMM_PRIVATE *Private) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  for (INT32 Mode = 0; Out != nullptr && Mode < Out->Mode->MaxMode; Mode++) {
    UINTN Columns = 0, Rows = 0;
    if (!EFI_ERROR(Out->QueryMode(Out, (UINTN)Mode, &Columns, &Rows)) &&
        Columns == mBmmSetupTextModeColumns && Rows == mBmmSetupTextModeRows) {
      Private->BmmFakeNvData.ConOutModeIndex = (UINT16)Mode;
      return;
    }
  }
}

// The form map holds at most 100 devices and terminals of a console: those beyond are neither
// shown nor stored, and a commit writes them as the variables had them.
VOID BmmFillConsoleSelections(BMM_PRIVATE *Private) {
  for (const BMM_CONSOLE_KIND &Kind : BmmConsoleKinds) {
    UINT8 *Selected = Selections(&Kind, &Private->BmmFakeNvData);
    // Devices is not cut to the limit, so with more than 100 devices the terminal loop doesn't run
    // at all. With 2 devices and 3 terminals, bytes 0 and 1 are the devices and bytes 2 to 4 the
    // terminals.
    UINTN Devices = Kind.Menu->MenuNumber;
    for (UINTN Index = 0; Index < Devices && Index < MAX_MENU_NUMBER; Index++) {
      Selected[Index] = ConsoleContext(BmmMenuEntryAt(Kind.Menu, Index))->Selected;
    }
    for (UINTN Index = 0;
         Index < SerialTerminalMenu.MenuNumber && Devices + Index < MAX_MENU_NUMBER; Index++) {
      BMM_TERMINAL_CONTEXT *Terminal = TerminalContext(BmmMenuEntryAt(&SerialTerminalMenu, Index));
      Selected[Devices + Index] = Terminal->*Kind.InConsole;
    }
  }
}

// Turns the terminals' settings into the table positions that the COM page edits;
// BmmUpdateTerminalsFromMap is the way back.
VOID BmmFillComAttributes(BMM_PRIVATE *Private) {
  BMM_FAKE_NV_DATA &Map = Private->BmmFakeNvData;
  for (UINTN Index = 0; Index < SerialTerminalMenu.MenuNumber && Index < MAX_MENU_NUMBER; Index++) {
    BMM_TERMINAL_CONTEXT *Terminal = TerminalContext(BmmMenuEntryAt(&SerialTerminalMenu, Index));
    // The present index is passed as the fallback, so a rate that the table lacks keeps the
    // earlier choice, while 9600 gives 4.
    Terminal->BaudRateIndex =
        IndexOf(BaudRateList, BAUD_RATE_COUNT, Terminal->BaudRate, Terminal->BaudRateIndex);
    Terminal->DataBitsIndex =
        IndexOf(DataBitsList, DATA_BITS_COUNT, Terminal->DataBits, Terminal->DataBitsIndex);
    Terminal->ParityIndex =
        IndexOf(ParityList, PARITY_COUNT, Terminal->Parity, Terminal->ParityIndex);
    Terminal->StopBitsIndex =
        IndexOf(StopBitsList, STOP_BITS_COUNT, Terminal->StopBits, Terminal->StopBitsIndex);
    Map.COMBaudRate[Index] = Terminal->BaudRateIndex;
    Map.COMDataRate[Index] = Terminal->DataBitsIndex;
    Map.COMStopBits[Index] = Terminal->StopBitsIndex;
    Map.COMParity[Index] = Terminal->ParityIndex;
    // The type and the flow control need no lookup, as the terminal holds them as option positions
    // already.
    Map.COMTerminalType[Index] = Terminal->TerminalType;
    Map.COMFlowControl[Index] = Terminal->FlowControl;
  }
}

// The reverse of BmmFillConsoleSelections: carries the check boxes of one console from the map
// back into its menu entries and the terminals' flags. Entries beyond the map's limit keep the
// selection they had.
VOID BmmUpdateConsoleContent(const BMM_CONSOLE_KIND *Kind, const BMM_FAKE_NV_DATA *Map) {
  const UINT8 *Selected = (const UINT8 *)Map + Kind->SelectedOffset;
  UINTN Devices = Kind->Menu->MenuNumber;
  for (UINTN Index = 0; Index < Devices && Index < MAX_MENU_NUMBER; Index++) {
    ConsoleContext(BmmMenuEntryAt(Kind->Menu, Index))->Selected = Selected[Index] != 0;
  }
  for (UINTN Index = 0; Index < SerialTerminalMenu.MenuNumber && Devices + Index < MAX_MENU_NUMBER;
       Index++) {
    TerminalContext(BmmMenuEntryAt(&SerialTerminalMenu, Index))->*Kind->InConsole =
        Selected[Devices + Index] != 0;
  }
}

VOID BmmUpdateTerminalsFromMap(const BMM_FAKE_NV_DATA *BmmData) {
  // The first four COM bytes are used as table indexes below, so each must be smaller than its
  // table's row count; the assertions state that precondition.
  for (UINTN Index = 0; Index < SerialTerminalMenu.MenuNumber && Index < MAX_MENU_NUMBER; Index++) {
    BMM_TERMINAL_CONTEXT *Terminal = TerminalContext(BmmMenuEntryAt(&SerialTerminalMenu, Index));
    // clang-format off
    ASSERT(BmmData->COMBaudRate[Index] < ((sizeof (BaudRateList) / sizeof ((BaudRateList)[0]))));
    ASSERT(BmmData->COMDataRate[Index] < ((sizeof (DataBitsList) / sizeof ((DataBitsList)[0]))));
    ASSERT(BmmData->COMStopBits[Index] < ((sizeof (StopBitsList) / sizeof ((StopBitsList)[0]))));
    ASSERT(BmmData->COMParity[Index] < ((sizeof (ParityList) / sizeof ((ParityList)[0]))));
    // clang-format on
    Terminal->BaudRateIndex = BmmData->COMBaudRate[Index];
    Terminal->DataBitsIndex = BmmData->COMDataRate[Index];
    Terminal->StopBitsIndex = BmmData->COMStopBits[Index];
    Terminal->ParityIndex = BmmData->COMParity[Index];
    // The settings follow from the indexes just stored: index 4 gives 9600 baud, and data bits
    // index 3 gives 8.
    Terminal->BaudRate = BaudRateList[Terminal->BaudRateIndex].Value;
    Terminal->DataBits = (UINT8)DataBitsList[Terminal->DataBitsIndex].Value;
    Terminal->StopBits = (UINT8)StopBitsList[Terminal->StopBitsIndex].Value;
    Terminal->Parity = (UINT8)ParityList[Terminal->ParityIndex].Value;
    Terminal->TerminalType = BmmData->COMTerminalType[Index];
    Terminal->FlowControl = BmmData->COMFlowControl[Index];
    // Must come after the fields are set, as the UART node is filled from them. The path is the
    // terminal's own, so FALSE is enough to keep it in step.
    BmmUpdateUartNodes(Terminal->DevicePath, FALSE);
  }
}

// Joins the selected devices and terminals into one path with several instances and writes it as
// the console's variable. Menu selections and terminal settings must have been brought up to date
// from the map beforehand, because this function reads only the entries.
EFI_STATUS BmmWriteConsoleVariable(const BMM_CONSOLE_KIND *Kind) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  auto Add = [&Path](const EFI_DEVICE_PATH_PROTOCOL *Instance) {
    // Appending allocates a new path, so the old one is freed whether or not it worked. After a
    // failure Path is null, which is why callers can return without freeing anything.
    EFI_DEVICE_PATH_PROTOCOL *Joined = AppendDevicePathInstance(Path, Instance);
    if (Path != nullptr) {
      FreePool(Path);
    }
    Path = Joined;
    return Joined != nullptr;
  };
  // There is no limit of 100 here, so selected entries that the page could not show are written
  // too.
  for (UINTN Index = 0; Index < Kind->Menu->MenuNumber; Index++) {
    BMM_CONSOLE_CONTEXT *Console = ConsoleContext(BmmMenuEntryAt(Kind->Menu, Index));
    // An unselected device is skipped by the first condition; the error is returned only when
    // appending fails.
    if (Console->Selected && !Add(Console->DevicePath)) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  for (UINTN Index = 0; Index < SerialTerminalMenu.MenuNumber; Index++) {
    BMM_TERMINAL_CONTEXT *Terminal = TerminalContext(BmmMenuEntryAt(&SerialTerminalMenu, Index));
    if (!(Terminal->*Kind->InConsole)) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *TerminalDevicePath =
        BmmTerminalConsolePath(Terminal, Terminal->TerminalType);
    // clang-format off
    ASSERT(TerminalDevicePath != ((void *) 0));
    // clang-format on
    if (TerminalDevicePath == nullptr) {
      if (Path != nullptr) {
        FreePool(Path);
      }
      return EFI_OUT_OF_RESOURCES;
    }
    // The copy gets the terminal's current line settings before it is joined. TRUE also brings the
    // terminal's own path into line.
    BmmUpdateUartNodes(TerminalDevicePath, TRUE);
    BOOLEAN Added = Add(TerminalDevicePath);
    // The joined path contains its own copy of the instance, so this one is freed on success and
    // failure alike.
    FreePool(TerminalDevicePath);
    if (!Added) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // Written over, never deleted first: a failed write keeps the old variable. Only an empty
  // selection deletes it.
  EFI_STATUS Status;
  // A failed append has already returned, so a null path can only mean that nothing was selected.
  if (Path == nullptr) {
    Status = gRT->SetVariable((CHAR16 *)Kind->Variable, (EFI_GUID *)&gEfiGlobalVariableGuid, 0, 0,
                              nullptr);
    // Deleting a variable that doesn't exist reports EFI_NOT_FOUND; the wanted state is reached
    // all the same, so it counts as success.
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }
  // The size covers all instances and the final end node, which readers need to find the end of
  // the path.
  Status = gRT->SetVariable((CHAR16 *)Kind->Variable, (EFI_GUID *)&gEfiGlobalVariableGuid,
                            BM_CONSOLE_VARIABLE_ATTRIBUTES, GetDevicePathSize(Path), Path);
  FreePool(Path);
  return Status;
}
