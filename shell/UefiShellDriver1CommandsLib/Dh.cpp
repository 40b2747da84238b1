// dh: the handle database dumped by handle or protocol, with driver-model relations, and the
// translation between protocol names and GUIDs.
#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"
#include "Protocol/DevicePath.h"
#include "Protocol/DriverBinding.h"
#include "Protocol/DriverConfiguration.h"
#include "Protocol/DriverDiagnostics.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/Shell.h"
#include "shell/UefiShellDriver1CommandsLib/Driver1Command.h"
#include "shell/lib/HandleParsingLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Prints handles with their protocols and, on request, their driver relations, or translates
// between protocol names and GUIDs. Dh settles the language and frees it, while DhWork checks the
// words and chooses between Decode, DumpAllHandles and DumpOneHandle. The text for a handle is
// collected in a growing pool string by ProtocolInfoText. That string carries colour codes, so it
// is printed through SayColoured, whereas the relation parts use plain Driver1Say. Helpers that
// return text give the caller a pool string to free, or NULL.
constexpr OPTION_TABLE_ENTRY kDhOptions[] = {
    {u"-p", OptionValue},  {u"-d", OptionFlag},  {u"-v", OptionFlag}, {u"-verbose", OptionFlag},
    {u"-sfo", OptionFlag}, {u"-l", OptionValue}, {nullptr, OptionEnd}};

struct DH_OPTIONS {
  BOOLEAN Verbose;
  BOOLEAN Sfo;
  BOOLEAN DriverInfo;
  // Borrowed from Dh, which frees it only after all the work is done.
  const CHAR8 *Language;
};

// Takes NULL, so callers can pass on the result of a failed lookup. Handle arrays are freed
// through it too, with a cast.
VOID FreeText(CHAR16 *Text) {
  if (Text != nullptr) {
    FreePool(Text);
  }
}

[[nodiscard]] EFI_STATUS DriverNameText(EFI_HANDLE Handle, const CHAR8 *Language, CHAR16 **Name) {
  *Name = nullptr;
  // The newer protocol is tried first. The older one has the same layout and differs in its
  // language codes, so one pointer type serves both.
  const EFI_GUID *Protocols[] = {&gEfiComponentName2ProtocolGuid, &gEfiComponentNameProtocolGuid};
  for (const EFI_GUID *Protocol : Protocols) {
    EFI_COMPONENT_NAME2_PROTOCOL *Names = nullptr;
    if (EFI_ERROR(gBS->OpenProtocol(Handle, Protocol, (VOID **)&Names, gImageHandle, nullptr,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      continue;
    }
    // Picks a language the driver supports for the one wanted. The result is a pool string, freed
    // right after the call.
    CHAR8 *Best = BestDriverLanguage(Names->SupportedLanguages, Language);
    const CHAR16 *Text = nullptr;
    EFI_STATUS Status = Names->GetDriverName(Names, Best, &Text);
    if (Best != nullptr) {
      FreePool(Best);
    }
    // A protocol that is present but has no name to give ends the search; only a missing protocol
    // leads on to the next one.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    *Name = Text != nullptr ? (CHAR16 *)AllocatePoolCopy(StrSize(Text), Text) : nullptr;
    // The name returned by the driver remains the driver's, so the caller gets a copy that it can
    // free.
    return *Name != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  return EFI_NOT_FOUND;
}

[[nodiscard]] EFI_STATUS ImageFilePathText(EFI_HANDLE Handle, CHAR16 **Text) {
  *Text = nullptr;
  // Tested here so that a NULL handle gives an error status without a call to the boot services.
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Handle, &gEfiLoadedImageProtocolGuid, (VOID **)&Image,
                                        gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Text = ConvertDevicePathToText(Image->FilePath, TRUE, TRUE);
  return *Text != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// A driver's name, else its image's path, else NULL.
CHAR16 *DriverLabel(EFI_HANDLE Driver, const CHAR8 *Language) {
  CHAR16 *Text = nullptr;
  // The image path is tried only when the name lookup fails. Both helpers set Text to NULL first,
  // so nothing stale is returned.
  if (EFI_ERROR(DriverNameText(Driver, Language, &Text)) &&
      EFI_ERROR(ImageFilePathText(Driver, &Text))) {
    return nullptr;
  }
  return Text;
}

// Builds one string of all protocols on the handle, with the separator between them and once more
// at the end. Verbose adds each interface address, and ExtraInfo the dump of the protocol's
// contents. NULL comes back when the protocols cannot be listed.
CHAR16 *ProtocolInfoText(EFI_HANDLE Handle, const CHAR8 *Language, const CHAR16 *Separator,
                         BOOLEAN Verbose, BOOLEAN ExtraInfo) {
  EFI_GUID **Protocols = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &Protocols, &Count))) {
    return nullptr;
  }
  CHAR16 *Text = nullptr;
  for (UINTN Index = 0; Index < Count; Index++) {
    // Nothing is put before the first entry.
    if (Text != nullptr && Text[0] != 0) {
      Text = Driver1Append(Text, u"%s", Separator);
    }
    CHAR16 *Name = ProtocolNameFromGuid(Protocols[Index], Language);
    // The doubled percent signs survive this formatting as single ones: "%%H%s%%N" with the name
    // Foo leaves "%HFoo%N" for the colour printer. A protocol without a known name is shown by its
    // GUID.
    Text = Name != nullptr ? Driver1Append(Text, u"%%H%s%%N", Name)
                           : Driver1Append(Text, u"%%H%g%%N", Protocols[Index]);
    FreeText(Name);
    VOID *Interface = nullptr;
    if (Verbose && !EFI_ERROR(gBS->HandleProtocol(Handle, Protocols[Index], &Interface))) {
      Text = Driver1Append(Text, u"(%%H%x%%N)", Interface);
    }
    if (ExtraInfo) {
      if (CHAR16 *Dump = DumpProtocolOnHandle(Handle, Protocols[Index], Verbose); Dump != nullptr) {
        // Verbose puts the dump after a separator, which is a line break for a single handle. The
        // short form keeps it in parentheses on the same line.
        Text = Verbose ? Driver1Append(Text, u"%s%s", Separator, Dump)
                       : Driver1Append(Text, u"(%s)", Dump);
        FreePool(Dump);
      }
    }
  }
  if (Text != nullptr && Text[0] != 0) {
    Text = Driver1Append(Text, u"%s", Separator);
  }
  if (Protocols != nullptr) {
    // The array belongs to the caller of ProtocolsPerHandle, but the GUIDs it points to do not, so
    // only the array is freed.
    FreePool(Protocols);
  }
  return Text;
}

// The library's format with its colour codes kept for the printer: "%H" becomes "%%H", so
// that filling in the arguments leaves "%H" in the line.
CHAR16 *KeepColourCodes(const CHAR16 *Format) {
  UINTN Length = StrLen(Format);
  // At worst every character is doubled, so 2 * Length + 1 leaves room for the closing NUL, which
  // the zeroed memory supplies.
  auto *Kept = (CHAR16 *)AllocateZeroedPool((2 * Length + 1) * sizeof(CHAR16));
  if (Kept == nullptr) {
    return nullptr;
  }
  UINTN At = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    // For the last character this reads the terminating NUL, which matches no code.
    CHAR16 Next = Format[Index + 1];
    // "%H%s%N" becomes "%%H%s%%N": the colour codes get a second percent sign, while %s stays a
    // real argument.
    if (Format[Index] == u'%' &&
        (Next == u'H' || Next == u'N' || Next == u'E' || Next == u'B' || Next == u'V')) {
      Kept[At++] = u'%';
    }
    Kept[At++] = Format[Index];
  }
  return Kept;
}

// A line whose arguments hold dumps with colour codes: the format is filled first, then the
// whole line goes to the printer, which turns the codes of both into colours.
template <typename... ARGS>
VOID SayColoured(EFI_STRING_ID Id, ARGS... Arguments) {
  CHAR16 *Format = HiiGetStringById(gShellDriver1HiiHandle, Id);
  CHAR16 *Kept = Format != nullptr ? KeepColourCodes(Format) : nullptr;
  // Each step depends on the one before. If one gives NULL, nothing is printed and the blocks
  // obtained so far are still freed.
  CHAR16 *Line = Kept != nullptr ? Driver1Append(nullptr, Kept, Arguments...) : nullptr;
  if (Line != nullptr) {
    (VOID) ShellPrintColouredText(Line);
    FreePool(Line);
  }
  if (Kept != nullptr) {
    FreePool(Kept);
  }
  if (Format != nullptr) {
    FreePool(Format);
  }
}

const CHAR16 *YesNo(BOOLEAN Value) { return Value ? u"YES" : u"NO"; }

// Either generation of the protocol counts.
BOOLEAN HasConfiguration(EFI_HANDLE Handle) {
  return Driver1HasProtocol(Handle, &gEfiDriverConfigurationProtocolGuid) ||
         Driver1HasProtocol(Handle, &gEfiDriverConfiguration2ProtocolGuid);
}

BOOLEAN HasDiagnostics(EFI_HANDLE Handle) {
  return Driver1HasProtocol(Handle, &gEfiDriverDiagnosticsProtocolGuid) ||
         Driver1HasProtocol(Handle, &gEfiDriverDiagnostics2ProtocolGuid);
}

// One line per handle of a list with its name (or "<Unknown>").
VOID NamedList(EFI_STRING_ID Heading, EFI_STRING_ID Item, EFI_HANDLE *Handles, UINTN Count,
               BOOLEAN Drivers, const CHAR8 *Language) {
  // The heading is printed even for an empty list, with "<None>" in place of the rows.
  Driver1Say(Heading, Count == 0 ? u"<None>" : u"");
  for (UINTN Index = 0; Index < Count; Index++) {
    // Drivers are labelled by driver name or image path, other handles by their component name
    // only.
    CHAR16 *Name =
        Drivers ? DriverLabel(Handles[Index], Language)
                : Driver1DeviceName(Handles[Index], EFI_DEVICE_NAME_USE_COMPONENT_NAME, Language);
    Driver1Say(Item, Driver1Number(Handles[Index]), Name != nullptr ? Name : u"<Unknown>");
    FreeText(Name);
  }
}

// The controller part; TRUE when the driver part may follow.
BOOLEAN ControllerPart(EFI_HANDLE Handle, const CHAR8 *Language) {
  // The results of the three searches are ignored, so counts of zero and null arrays stand for
  // "none found".
  UINTN DriverCount = 0, ParentCount = 0, ChildCount = 0;
  EFI_HANDLE *Drivers = nullptr, *Parents = nullptr, *Children = nullptr;
  (VOID) FindRelatedHandles(nullptr, Handle, RoleDriverBinding | RoleDeviceDriver, &DriverCount,
                            &Drivers);
  (VOID) FindRelatedHandles(nullptr, Handle, RoleParent, &ParentCount, &Parents);
  (VOID) FindChildHandles(Handle, &ChildCount, &Children);
  // One relation of any kind makes the handle a controller. Without one nothing is printed here,
  // and the function returns TRUE.
  BOOLEAN Controller = DriverCount != 0 || ParentCount != 0 || ChildCount != 0;
  BOOLEAN Named = TRUE;
  if (Controller) {
    CHAR16 *Name = Driver1DeviceName(Handle, EFI_DEVICE_NAME_USE_COMPONENT_NAME, Language);
    Driver1Say(STR_DH_OUTPUT_DRIVER1, Name != nullptr ? Name : u"<Unknown>");
    FreeText(Name);
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    CHAR16 *PathText = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, (VOID **)&Path))) {
      PathText = ConvertDevicePathToText(Path, TRUE, TRUE);
    }
    Driver1Say(STR_DH_OUTPUT_DRIVER2, PathText != nullptr ? PathText : u"<None>",
               ParentCount == 0 ? u"ROOT" : (ChildCount != 0 ? u"BUS" : u"DEVICE"),
               YesNo(HasConfiguration(Handle)), YesNo(HasDiagnostics(Handle)));
    FreeText(PathText);
    NamedList(STR_DH_OUTPUT_DRIVER3, STR_DH_OUTPUT_DRIVER4B, Drivers, DriverCount, TRUE, Language);
    NamedList(STR_DH_OUTPUT_DRIVER5, STR_DH_OUTPUT_DRIVER5B, Parents, ParentCount, FALSE, Language);
    NamedList(STR_DH_OUTPUT_DRIVER6, STR_DH_OUTPUT_DRIVER6B, Children, ChildCount, FALSE, Language);
    // The return value depends on the last child alone: with three children of which only the
    // third has no component name, the result is FALSE and the driver part is not printed. Without
    // children Named stays TRUE.
    if (ChildCount != 0) {
      CHAR16 *Last =
          Driver1DeviceName(Children[ChildCount - 1], EFI_DEVICE_NAME_USE_COMPONENT_NAME, Language);
      Named = Last != nullptr;
      FreeText(Last);
    }
  }
  FreeText((CHAR16 *)Drivers);
  FreeText((CHAR16 *)Parents);
  FreeText((CHAR16 *)Children);
  return !Controller || Named;
}

VOID DriverPart(EFI_HANDLE Handle, const CHAR8 *Language) {
  EFI_DRIVER_BINDING_PROTOCOL *Binding = nullptr;
  // A handle without a driver binding is not a driver, so this part prints nothing for it.
  if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiDriverBindingProtocolGuid, (VOID **)&Binding,
                                  gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return;
  }
  UINTN ControllerCount = 0;
  EFI_HANDLE *Controllers = nullptr;
  (VOID) FindRelatedHandles(Handle, nullptr, RoleDevice | RoleController, &ControllerCount,
                            &Controllers);
  UINTN ChildTotal = 0;
  // The children are only counted in this pass, because the driver type is printed before the list
  // of controllers.
  for (UINTN Index = 0; Index < ControllerCount; Index++) {
    UINTN Count = 0;
    if (!EFI_ERROR(FindRelatedHandles(Handle, Controllers[Index], RoleChild | RoleDevice, &Count,
                                      nullptr))) {
      ChildTotal += Count;
    }
  }
  CHAR16 *Name = nullptr;
  (VOID) DriverNameText(Handle, Language, &Name);
  Driver1Say(STR_DH_OUTPUT_DRIVER7, Driver1Number(Handle), Name != nullptr ? Name : u"<Unknown>");
  FreeText(Name);
  CHAR16 *Image = nullptr;
  (VOID) ImageFilePathText(Handle, &Image);
  Driver1Say(STR_DH_OUTPUT_DRIVER7B, Image != nullptr ? Image : u"<Unknown>");
  FreeText(Image);
  // A driver with at least one child on some controller is Bus, one that only manages controllers
  // is Device, and one that manages none is "<Unknown>".
  Driver1Say(STR_DH_OUTPUT_DRIVER8, (UINTN)Binding->Version,
             ChildTotal != 0 ? u"Bus" : (ControllerCount != 0 ? u"Device" : u"<Unknown>"),
             YesNo(HasConfiguration(Handle)), YesNo(HasDiagnostics(Handle)));
  Driver1Say(STR_DH_OUTPUT_DRIVER9, ControllerCount == 0 ? u"None" : u"");
  for (UINTN Index = 0; Index < ControllerCount; Index++) {
    CHAR16 *Controller =
        Driver1DeviceName(Controllers[Index], EFI_DEVICE_NAME_USE_COMPONENT_NAME, Language);
    Driver1Say(STR_DH_OUTPUT_DRIVER9B, Driver1Number(Controllers[Index]),
               Controller != nullptr ? Controller : u"<Unknown>");
    FreeText(Controller);
    UINTN Count = 0;
    EFI_HANDLE *Children = nullptr;
    // The same search as in the counting pass, this time with the handles, so that the children
    // appear under their controller.
    if (!EFI_ERROR(FindRelatedHandles(Handle, Controllers[Index], RoleChild | RoleDevice, &Count,
                                      &Children))) {
      for (UINTN Child = 0; Child < Count; Child++) {
        CHAR16 *ChildName =
            Driver1DeviceName(Children[Child], EFI_DEVICE_NAME_USE_COMPONENT_NAME, Language);
        Driver1Say(STR_DH_OUTPUT_DRIVER6C, Driver1Number(Children[Child]),
                   ChildName != nullptr ? ChildName : u"<Unknown>");
        FreeText(ChildName);
      }
      FreeText((CHAR16 *)Children);
    }
  }
  FreeText((CHAR16 *)Controllers);
}

// Multiple tells whether the handle is one row of a list or the single subject of the command. It
// selects the layout, and verbose detail for one handle is spread over several lines.
VOID DumpOneHandle(EFI_HANDLE Handle, const DH_OPTIONS &Options, BOOLEAN Multiple) {
  if (Options.Sfo) {
    // Standard-format output takes protocol names only, without addresses or dumps, separated by
    // semicolons inside one field.
    CHAR16 *Protocols = ProtocolInfoText(Handle, Options.Language, u";", FALSE, FALSE);
    CHAR16 *DriverName = nullptr;
    (VOID) DriverNameText(Handle, Options.Language, &DriverName);
    CHAR16 *ControllerName =
        Driver1DeviceName(Handle, EFI_DEVICE_NAME_USE_COMPONENT_NAME, Options.Language);
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    CHAR16 *PathText = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, (VOID **)&Path))) {
      PathText = ConvertDevicePathToText(Path, TRUE, TRUE);
    }
    // Each missing text becomes an empty string, so the number and order of the fields stay the
    // same.
    SayColoured(STR_DH_OUTPUT_SFO, Multiple ? u"HandlesInfo" : u"HandleInfo",
                DriverName != nullptr ? DriverName : u"",
                ControllerName != nullptr ? ControllerName : u"", Driver1Number(Handle),
                PathText != nullptr ? PathText : u"", Protocols != nullptr ? Protocols : u"");
    FreeText(Protocols);
    FreeText(DriverName);
    FreeText(ControllerName);
    FreeText(PathText);
    return;
  }
  // Line breaks separate the entries only in the verbose view of a single handle; a list keeps
  // each handle's protocols together with spaces.
  const CHAR16 *Separator = !Multiple && Options.Verbose ? u"\r\n" : u" ";
  CHAR16 *Text = ProtocolInfoText(Handle, Options.Language, Separator, Options.Verbose, TRUE);
  if (!Multiple && Options.Verbose) {
    SayColoured(STR_DH_OUTPUT_SINGLE_D, Driver1Number(Handle), Handle,
                Text != nullptr ? Text : u"");
  } else {
    SayColoured(Multiple ? STR_DH_OUTPUT : STR_DH_OUTPUT_SINGLE, Driver1Number(Handle),
                Text != nullptr ? Text : u"");
  }
  FreeText(Text);
  // ControllerPart prints its own section as well as deciding, so the order of the two tests
  // matters: without -d it must not run at all.
  if (Options.DriverInfo && ControllerPart(Handle, Options.Language)) {
    DriverPart(Handle, Options.Language);
  }
}

SHELL_STATUS DumpAllHandles(const EFI_GUID *Protocol, const DH_OPTIONS &Options) {
  // Standard-format output gets no heading, so that it holds only data rows.
  if (!Options.Sfo) {
    if (Protocol == nullptr) {
      Driver1Say(STR_DH_HEADER);
    } else if (CHAR16 *Name = ProtocolNameFromGuid(Protocol, Options.Language); Name != nullptr) {
      Driver1Say(STR_DH_OUTPUT_ALL_HEADER, Name);
      FreePool(Name);
    } else {
      Driver1Say(STR_DH_OUTPUT_ALL_HEADER_GUID, Protocol);
    }
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  EFI_HANDLE *Handles = LocateHandleList(Protocol);
  // The list ends with a NULL entry and may itself be NULL when nothing matches. In that case no
  // row is printed and the result is still success.
  for (EFI_HANDLE *Walk = Handles; Walk != nullptr && *Walk != nullptr; Walk++) {
    DumpOneHandle(*Walk, Options, TRUE);
    if (ShellBreakRequested()) {
      Result = SHELL_ABORTED;
      break;
    }
  }
  FreeText((CHAR16 *)Handles);
  return Result;
}

// The caller must make sure that Count characters exist; ParseGuidText does so by checking the
// length first.
BOOLEAN HexDigits(const CHAR16 *Text, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 C = Text[Index];
    if (!((C >= u'0' && C <= u'9') || (C >= u'a' && C <= u'f') || (C >= u'A' && C <= u'F'))) {
      return FALSE;
    }
  }
  return TRUE;
}

UINT64 HexValue(const CHAR16 *Text, UINTN Count) {
  UINT64 Value = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 C = Text[Index];
    // Expects characters that HexDigits has accepted. Digits sort below letters, and setting 0x20
    // folds the case: 'F' becomes 'f', and 'f' - 'a' + 10 is 15. Each digit shifts the value by 4
    // bits, so "1F" gives 0x1F.
    Value = Value << 4 | (UINT64)(C <= u'9' ? C - u'0' : (C | 0x20) - u'a' + 10);
  }
  return Value;
}

[[nodiscard]] EFI_STATUS ParseGuidText(const CHAR16 *Text, EFI_GUID *Guid) {
  constexpr UINTN kGroups[] = {8, 4, 4, 4, 12};
  // The five groups make 32 digits, and with 4 hyphens that is exactly 36. This test also keeps
  // every fixed offset below inside the text.
  if (StrLen(Text) != 36) {
    return EFI_UNSUPPORTED;
  }
  UINTN At = 0;
  for (UINTN Group = 0; Group < 5; Group++) {
    // The groups start at 0, 9, 14, 19 and 24. Each of the first four must be followed by a
    // hyphen, while the last one ends the text.
    if (!HexDigits(Text + At, kGroups[Group]) || (Group < 4 && Text[At + kGroups[Group]] != u'-')) {
      return EFI_UNSUPPORTED;
    }
    At += kGroups[Group] + 1;
  }
  // *Guid is written only after the whole text has been checked, so refused text leaves it
  // unchanged.
  Guid->Data1 = (UINT32)HexValue(Text, 8);
  Guid->Data2 = (UINT16)HexValue(Text + 9, 4);
  Guid->Data3 = (UINT16)HexValue(Text + 14, 4);
  for (UINTN Byte = 0; Byte < 8; Byte++) {
    // The first two bytes come from the fourth group and the other six from the fifth, which skips
    // the hyphen at 23: byte 1 is read at 21, byte 2 at 24 and byte 7 at 34.
    const CHAR16 *Pair = Byte < 2 ? Text + 19 + 2 * Byte : Text + 24 + 2 * (Byte - 2);
    Guid->Data4[Byte] = (UINT8)HexValue(Pair, 2);
  }
  return EFI_SUCCESS;
}

// The protocol a -p value names: a GUID text, else a name.
BOOLEAN ProtocolOfValue(const CHAR16 *Value, const CHAR8 *Language, EFI_GUID *Guid,
                        BOOLEAN *IsGuidText) {
  *IsGuidText = !EFI_ERROR(ParseGuidText(Value, Guid));
  // GUID text needs no known name to be accepted; only other text is looked up.
  if (*IsGuidText) {
    return TRUE;
  }
  EFI_GUID *Found = nullptr;
  if (EFI_ERROR(GuidFromProtocolName(Value, Language, &Found))) {
    return FALSE;
  }
  *Guid = *Found;
  return TRUE;
}

SHELL_STATUS Decode(const PARSED_OPTION_LIST *Package, const CHAR8 *Language) {
  if (ShellOptionIsPresent(Package, u"-p")) {
    // Not NULL here, because DhWork has already refused -p without a value.
    const CHAR16 *Value = ShellOptionValue(Package, u"-p");
    EFI_GUID Guid = {};
    BOOLEAN IsGuidText = FALSE;
    if (!ProtocolOfValue(Value, Language, &Guid, &IsGuidText)) {
      Driver1Say(STR_DH_NO_NAME_FOUND, Value);
    } else if (CHAR16 *Name = ProtocolNameFromGuid(&Guid, Language); Name != nullptr) {
      Driver1Say(STR_DH_OUTPUT_DECODE, Name, &Guid);
      FreePool(Name);
    } else {
      Driver1Say(STR_DH_NO_GUID_FOUND, &Guid);
    }
    // A name or GUID that is not known is reported to the user but still counts as success, unlike
    // the handle listing for -p in DhWork.
    return SHELL_SUCCESS;
  }
  UINTN Count = 0;
  // Called without a buffer to learn the number of GUIDs. Any answer other than "too small" means
  // there is nothing to list.
  if (CopyKnownProtocolGuids(nullptr, &Count) != EFI_BUFFER_TOO_SMALL) {
    return SHELL_SUCCESS;
  }
  auto *Guids = (EFI_GUID *)AllocatePool(Count * sizeof(EFI_GUID));
  if (Guids == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  if (!EFI_ERROR(CopyKnownProtocolGuids(Guids, &Count))) {
    for (UINTN Index = 0; Index < Count; Index++) {
      if (CHAR16 *Name = ProtocolNameFromGuid(&Guids[Index], Language); Name != nullptr) {
        Driver1Say(STR_DH_OUTPUT_DECODE, Name, &Guids[Index]);
        FreePool(Name);
      } else {
        Driver1Say(STR_DH_NO_GUID_FOUND, &Guids[Index]);
      }
    }
  }
  FreePool(Guids);
  return SHELL_SUCCESS;
}

SHELL_STATUS DhWork(const PARSED_OPTION_LIST *Package, const CHAR8 *Language) {
  if (SHELL_STATUS Checked = Driver1CheckWords(Package, u"dh", 2); Checked != SHELL_SUCCESS) {
    return Checked;
  }
  // The initializers are positional: verbose under either spelling, standard format, driver
  // information, language.
  DH_OPTIONS Options = {
      ShellOptionIsPresent(Package, u"-v") || ShellOptionIsPresent(Package, u"-verbose"),
      ShellOptionIsPresent(Package, u"-sfo"), ShellOptionIsPresent(Package, u"-d"), Language};
  const CHAR16 *Word = ShellOptionPositional(Package, 1);
  BOOLEAN ProtocolGiven = ShellOptionIsPresent(Package, u"-p");
  const CHAR16 *Value = ShellOptionValue(Package, u"-p");
  // -p may stand alone or with "decode". With a handle word the two would name different subjects,
  // so the pair is refused.
  if (Word != nullptr && ShellCommandCompareNames(Word, u"decode") != 0 && ProtocolGiven) {
    Driver1Say(STR_GEN_TOO_MANY, u"dh");
    return SHELL_INVALID_PARAMETER;
  }
  // Tested before the branches below, since both the listing and Decode use the value without
  // another test.
  if (ProtocolGiven && Value == nullptr) {
    Driver1Say(STR_GEN_NO_VALUE, u"dh", u"-p");
    return SHELL_INVALID_PARAMETER;
  }
  if (Word == nullptr) {
    if (!ProtocolGiven) {
      return DumpAllHandles(nullptr, Options);
    }
    EFI_GUID Guid = {};
    BOOLEAN IsGuidText = FALSE;
    if (!ProtocolOfValue(Value, Language, &Guid, &IsGuidText)) {
      Driver1Say(STR_DH_NO_NAME_FOUND, Value);
      return SHELL_NOT_FOUND;
    }
    return DumpAllHandles(&Guid, Options);
  }
  // "decode" is tested before the word is read as a handle, so it never reaches the handle parser.
  if (ShellCommandCompareNames(Word, u"decode") == 0) {
    return Decode(Package, Language);
  }
  EFI_HANDLE Handle = Driver1HandleFromWord(Word);
  if (Handle == nullptr) {
    Driver1Say(STR_GEN_INV_HANDLE, u"dh", Word);
    return SHELL_INVALID_PARAMETER;
  }
  DumpOneHandle(Handle, Options, FALSE);
  return SHELL_SUCCESS;
}

SHELL_STATUS Dh(const PARSED_OPTION_LIST *Package) {
  const CHAR16 *Value = ShellOptionValue(Package, u"-l");
  // Without -l the language is en-us.
  CHAR8 *Language = Driver1Language(Value != nullptr ? Value : u"en-us");
  // The checks in DhWork return from many places; calling it from here leaves a single place that
  // frees the language.
  SHELL_STATUS Result = DhWork(Package, Language);
  if (Language != nullptr) {
    FreePool(Language);
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdDh(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Driver1RunListing(u"dh", kDhOptions, TRUE, Dh);
}
