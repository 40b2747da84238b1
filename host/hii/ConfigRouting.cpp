// Configuration strings: routing to the drivers' configuration access protocols and the
// <BlockName> conversions (UEFI 2.10, 35.2.1 for the string syntax).
#include "host/hii/ConfigRouting.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace kest::hii {

namespace {

// Routes UEFI configuration strings to the drivers that own the settings and converts between such
// strings and raw blocks of bytes. Route splits a multi-config string, finds each config's driver
// by comparing the device path in its header with those of the handles in the HII database, and
// joins the answers. BlockToConfig and ConfigToBlock walk the elements after one header, while
// GetAltConfig picks one config out of many. Strings handed back come from PoolString and are
// freed by the caller, and Progress pointers point into the caller's own string. The thunks at the
// end recover the object from the protocol pointer.
constexpr size_t kMaxDevicePathBytes = 0x10000;
// The widest element a configuration may write: far beyond any store, small enough to hold.
constexpr UINT64 kMaxElementWidth = 1u << 24;

using View = std::u16string_view;

// An empty result marks a character that is no digit, since 0 is a digit's value. Callers that
// dereference the result without a test do so on text that HexRun has already measured.
std::optional<unsigned> HexDigit(CHAR16 Char) {
  if (Char >= u'0' && Char <= u'9') return Char - u'0';
  if (Char >= u'a' && Char <= u'f') return Char - u'a' + 10;
  if (Char >= u'A' && Char <= u'F') return Char - u'A' + 10;
  return std::nullopt;
}

// Counts the digits from At on. The result is 0 at the end of the text or when another character
// comes first, which callers take as a missing value.
size_t HexRun(View Text, size_t At) {
  size_t End = At;
  while (End < Text.size() && HexDigit(Text[End])) End++;
  return End - At;
}

// At may equal the length of Text, where substr is empty, but must not exceed it, where substr
// throws. A tail shorter than Prefix compares unequal.
bool StartsWith(View Text, size_t At, View Prefix) {
  return Text.substr(At, Prefix.size()) == Prefix;
}

// The bytes that "PATH=" spells, two digits a byte in memory order.
std::optional<std::vector<UINT8>> PathBytes(View Config) {
  size_t At = Config.find(u"&PATH=");
  if (At == View::npos) return std::nullopt;
  At += 6;
  size_t Digits = HexRun(Config, At);
  // An odd digit would leave half a byte, so the whole path is refused. "&PATH=0104" gives the
  // bytes 01 04.
  if (Digits == 0 || Digits % 2 != 0) return std::nullopt;
  std::vector<UINT8> Bytes;
  for (size_t Index = 0; Index < Digits; Index += 2) {
    Bytes.push_back(
        static_cast<UINT8>(*HexDigit(Config[At + Index]) * 16 + *HexDigit(Config[At + Index + 1])));
  }
  return Bytes;
}

// A device path's bytes up to and including its end node; empty when it runs on too long or
// has a node shorter than a header.
std::vector<UINT8> DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Path);
  size_t Offset = 0;
  while (Offset < kMaxDevicePathBytes) {
    // A node's length is little-endian in its third and fourth bytes and includes the header: 04
    // 00 is 4. A shorter length is refused, as 0 would keep the loop on the same node.
    size_t Length = Bytes[Offset + 2] | (Bytes[Offset + 3] << 8);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return {};
    bool End = Bytes[Offset] == END_DEVICE_PATH_TYPE &&
               Bytes[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    Offset += Length;
    if (End) return std::vector<UINT8>(Bytes, Bytes + Offset);
  }
  return {};
}

// Where the header of the config at Text ends: after the digits of "&PATH=".
std::optional<size_t> HeaderEnd(View Text) {
  // Looser than PathBytes: a PATH without digits still has a header end, right after the equals
  // sign. For "GUID=ab&NAME=&PATH=01&OFFSET=0" the result is 21, the place of "&OFFSET=".
  if (!StartsWith(Text, 0, u"GUID=")) return std::nullopt;
  size_t At = Text.find(u"&PATH=");
  if (At == View::npos) return std::nullopt;
  At += 6;
  return At + HexRun(Text, At);
}

// The configs of a multi-config string, each from its "GUID=" to the next "&GUID=".
std::vector<std::pair<size_t, size_t>> SplitConfigs(View Text) {
  // Each pair is a start and an end one past the last character, and the '&' between configs
  // belongs to neither. "GUID=1&GUID=2" gives (0, 6) and (7, 13). An empty text gives no parts.
  // Whether a part really begins with "GUID=" is left to HeaderEnd.
  std::vector<std::pair<size_t, size_t>> Parts;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t Next = Text.find(u"&GUID=", Start);
    size_t End = Next == View::npos ? Text.size() : Next;
    Parts.emplace_back(Start, End);
    Start = Next == View::npos ? Text.size() : Next + 1;
  }
  return Parts;
}

// "&NAME=value" with a hexadecimal value at Text[At]; the value's text and number.
struct Element {
  // Offsets into the text that was read; this one is of the leading '&'.
  size_t Start;
  size_t ValueStart;
  // One past the last digit, where the next element has to begin.
  size_t ValueEnd;
};

// Name carries its own '&' and '=', so "&WIDTH=2" read at 0 gives a value from 7 to 8. The digits
// are not limited here, because a VALUE may be far longer than a 64-bit number; Number sets the
// limit for the others.
std::optional<Element> ReadElement(View Text, size_t At, View Name) {
  if (!StartsWith(Text, At, Name)) return std::nullopt;
  size_t ValueStart = At + Name.size();
  size_t Digits = HexRun(Text, ValueStart);
  if (Digits == 0) return std::nullopt;
  return Element{At, ValueStart, ValueStart + Digits};
}

// A number of at most 16 hexadecimal digits.
std::optional<UINT64> Number(View Text, const Element &Here) {
  // Sixteen digits fill 64 bits exactly, so the loop below cannot overflow. Leading zeros count
  // towards the limit.
  if (Here.ValueEnd - Here.ValueStart > 16) return std::nullopt;
  UINT64 Value = 0;
  for (size_t Index = Here.ValueStart; Index < Here.ValueEnd; Index++)
    Value = Value * 16 + *HexDigit(Text[Index]);
  return Value;
}

// Writes the bytes in memory order with the high digit first: 0A F0 becomes "0af0". Callers that
// need the highest byte first reverse the bytes beforehand.
std::u16string HexBytes(const UINT8 *Bytes, size_t Size) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string Out;
  for (size_t Index = 0; Index < Size; Index++) {
    Out.push_back(kDigits[Bytes[Index] >> 4]);
    Out.push_back(kDigits[Bytes[Index] & 0x0F]);
  }
  return Out;
}

// Compares digit values, so that "AB" equals "ab". GetAltConfig passes HexBytes output as Second,
// so a character of First that is no digit cannot match.
bool SameHexText(View First, View Second) {
  if (First.size() != Second.size()) return false;
  for (size_t Index = 0; Index < First.size(); Index++) {
    if (HexDigit(First[Index]) != HexDigit(Second[Index])) return false;
  }
  return true;
}

// Progress is an EFI_STRING, which is not const, though it points into a string the caller passed
// as const. The cast only serves that type; this code writes nothing through the result.
EFI_STRING At(const CHAR16 *Start, size_t Offset) { return const_cast<EFI_STRING>(Start + Offset); }

size_t Length(const CHAR16 *Text) { return std::char_traits<CHAR16>::length(Text); }

}  // namespace

ConfigRouting::ConfigRouting(HiiDatabase &Database, dxe::HandleDatabase &Handles,
                             dxe::MemoryArena &Memory)
    : Database_(Database), Handles_(Handles), Memory_(Memory), Instance_{} {
  // From casts a protocol pointer straight to the Instance around it, which works only while
  // Protocol is the first member.
  static_assert(offsetof(Instance, Protocol) == 0);
  Instance_.Protocol.ExtractConfig = ExtractConfigThunk;
  Instance_.Protocol.ExportConfig = ExportConfigThunk;
  Instance_.Protocol.RouteConfig = RouteConfigThunk;
  Instance_.Protocol.BlockToConfig = BlockToConfigThunk;
  Instance_.Protocol.ConfigToBlock = ConfigToBlockThunk;
  Instance_.Protocol.GetAltConfig = GetAltConfigThunk;
  Instance_.Self = this;
}

EFI_STRING ConfigRouting::PoolString(View Text) {
  // Boot services data pool, so that the caller can release the string with FreePool. The extra
  // character is for the terminator, and callers turn a null result into EFI_OUT_OF_RESOURCES.
  auto *Out = static_cast<CHAR16 *>(Memory_.AllocateBootData((Text.size() + 1) * sizeof(CHAR16)));
  if (Out != nullptr) {
    std::memcpy(Out, Text.data(), Text.size() * sizeof(CHAR16));
    Out[Text.size()] = 0;
  }
  return Out;
}

EFI_HII_CONFIG_ACCESS_PROTOCOL *ConfigRouting::FindAccess(View Config) const {
  std::optional<std::vector<UINT8>> Path = PathBytes(Config);
  // Route reports a path that cannot be read just as it does one that no driver has:
  // EFI_NOT_FOUND.
  if (!Path) return nullptr;
  for (HiiDatabase::ListRecord *Record : Database_.Lists()) {
    if (Record->DriverHandle == nullptr) continue;
    VOID *DevicePath = nullptr;
    VOID *ConfigAccess = nullptr;
    // The path is compared byte for byte, end node included. A handle with the right path but no
    // configuration access protocol is passed over, and the search goes on with the next package
    // list.
    if (EFI_ERROR(Handles_.HandleProtocol(Record->DriverHandle, &gEfiDevicePathProtocolGuid,
                                          &DevicePath)) ||
        DevicePathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath)) != *Path ||
        EFI_ERROR(Handles_.HandleProtocol(Record->DriverHandle, &gEfiHiiConfigAccessProtocolGuid,
                                          &ConfigAccess))) {
      continue;
    }
    return static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(ConfigAccess);
  }
  return nullptr;
}

// Each config of Strings goes to its driver: ExtractConfig when Results is given, else
// RouteConfig. Progress ends where a config was refused.
EFI_STATUS ConfigRouting::Route(const CHAR16 *Strings, EFI_STRING *Progress, EFI_STRING *Results) {
  View Text(Strings, Length(Strings));
  *Progress = At(Strings, 0);
  std::u16string Joined;
  for (auto [Start, End] : SplitConfigs(Text)) {
    View Config = Text.substr(Start, End - Start);
    // Headers are checked as the loop reaches them, so configs before a malformed one have already
    // gone to their drivers and are not undone.
    if (!HeaderEnd(Config)) {
      *Progress = At(Strings, Start);
      return EFI_INVALID_PARAMETER;
    }
    EFI_HII_CONFIG_ACCESS_PROTOCOL *Driver = FindAccess(Config);
    if (Driver == nullptr) {
      *Progress = At(Strings, Start);
      return EFI_NOT_FOUND;
    }
    // The driver expects a terminated string, while Config may be followed by further configs in
    // the caller's text.
    std::u16string One(Config);
    EFI_STRING DriverProgress = nullptr;
    EFI_STRING DriverResults = nullptr;
    EFI_STATUS Status =
        Results != nullptr
            ? Driver->ExtractConfig(Driver, One.c_str(), &DriverProgress, &DriverResults)
            : Driver->RouteConfig(Driver, One.c_str(), &DriverProgress);
    // The first failure ends the routing, and answers gathered so far are dropped. If the config
    // starts at 40 and the driver stopped 12 characters into its copy, Progress is set to 52; a
    // null pointer, or one outside the copy, gives 40.
    if (EFI_ERROR(Status)) {
      // The driver's progress is a place in the copy; map it back.
      bool Inside = DriverProgress >= One.data() && DriverProgress <= One.data() + One.size();
      *Progress =
          At(Strings, Start + (Inside ? static_cast<size_t>(DriverProgress - One.data()) : 0));
      return Status;
    }
    if (Results != nullptr && DriverResults != nullptr) {
      // The '&' lets the joined answers be split again by SplitConfigs. Each answer is copied into
      // Joined before its buffer is freed.
      if (!Joined.empty()) Joined += u'&';
      Joined += DriverResults;
      (void)Memory_.FreePool(DriverResults);
    }
  }
  if (Results != nullptr) {
    *Results = PoolString(Joined);
    // Progress still points at the start of the request here; it moves to the end only on success.
    if (*Results == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  *Progress = At(Strings, Text.size());
  return EFI_SUCCESS;
}

EFI_STATUS ConfigRouting::ExtractConfig(const CHAR16 *Request, EFI_STRING *Progress,
                                        EFI_STRING *Results) {
  // A null request is refused here, although drivers take one as a request for everything:
  // ExportConfig is the call that sends it.
  if (Request == nullptr || Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  *Results = nullptr;
  return Route(Request, Progress, Results);
}

EFI_STATUS ConfigRouting::RouteConfig(const CHAR16 *Configuration, EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  // The null Results makes Route call the drivers' RouteConfig and gather no answers.
  return Route(Configuration, Progress, nullptr);
}

EFI_STATUS ConfigRouting::ExportConfig(EFI_STRING *Results) {
  if (Results == nullptr) return EFI_INVALID_PARAMETER;
  std::u16string Joined;
  // One driver handle may own several package lists; without this record its settings would be
  // exported once for each.
  std::vector<EFI_HANDLE> Asked;
  for (HiiDatabase::ListRecord *Record : Database_.Lists()) {
    VOID *ConfigAccess = nullptr;
    if (Record->DriverHandle == nullptr ||
        std::find(Asked.begin(), Asked.end(), Record->DriverHandle) != Asked.end() ||
        EFI_ERROR(Handles_.HandleProtocol(Record->DriverHandle, &gEfiHiiConfigAccessProtocolGuid,
                                          &ConfigAccess))) {
      continue;
    }
    // Noted before the call, so that a driver that fails is not asked again for its next list.
    Asked.push_back(Record->DriverHandle);
    auto *Driver = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(ConfigAccess);
    EFI_STRING Progress = nullptr;
    EFI_STRING One = nullptr;
    // A NULL request asks a driver for all of its stores.
    if (!EFI_ERROR(Driver->ExtractConfig(Driver, nullptr, &Progress, &One)) && One != nullptr) {
      if (!Joined.empty()) Joined += u'&';
      Joined += One;
      (void)Memory_.FreePool(One);
    }
  }
  // Drivers that fail or return nothing are skipped, so the export fails only when no driver gave
  // any text.
  if (Joined.empty()) return EFI_NOT_FOUND;
  *Results = PoolString(Joined);
  return *Results == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS ConfigRouting::BlockToConfig(const CHAR16 *ConfigRequest, const UINT8 *Block,
                                        UINTN BlockSize, EFI_STRING *Config, EFI_STRING *Progress) {
  if (ConfigRequest == nullptr || Progress == nullptr || Config == nullptr)
    return EFI_INVALID_PARAMETER;
  *Progress = At(ConfigRequest, 0);
  *Config = nullptr;
  // Tested after the outputs are set, so the caller finds Progress at the start and Config null.
  if (Block == nullptr) return EFI_INVALID_PARAMETER;
  View Text(ConfigRequest, Length(ConfigRequest));
  std::optional<size_t> Header = HeaderEnd(Text);
  if (!Header) return EFI_INVALID_PARAMETER;
  std::u16string Out(Text.substr(0, *Header));
  size_t Here = *Header;
  // Takes pairs of OFFSET and WIDTH only; anything else stops the walk with Progress at that
  // element. If bytes 2 and 3 of the block are 34 12, "&OFFSET=2&WIDTH=2" gains "&VALUE=1234".
  while (Here < Text.size()) {
    std::optional<Element> Offset = ReadElement(Text, Here, u"&OFFSET=");
    std::optional<Element> Width =
        Offset ? ReadElement(Text, Offset->ValueEnd, u"&WIDTH=") : std::nullopt;
    std::optional<UINT64> Start = Offset ? Number(Text, *Offset) : std::nullopt;
    std::optional<UINT64> Size = Width ? Number(Text, *Width) : std::nullopt;
    if (!Start || !Size || *Size == 0) {
      *Progress = At(ConfigRequest, Here);
      return EFI_INVALID_PARAMETER;
    }
    // Written as a subtraction because the sum of two 64-bit numbers from the string could wrap
    // and pass. With a block of 16 bytes and offset 12, widths up to 4 fit.
    if (*Start > BlockSize || *Size > BlockSize - *Start) {
      *Progress = At(ConfigRequest, Here);
      return EFI_DEVICE_ERROR;
    }
    // VALUE is the number the bytes make, the byte at the highest offset first.
    std::vector<UINT8> Reversed(Block + *Start, Block + *Start + *Size);
    std::reverse(Reversed.begin(), Reversed.end());
    // The request's own text is copied, so offset and width keep the spelling the caller gave
    // them.
    Out += Text.substr(Here, Width->ValueEnd - Here);
    Out += u"&VALUE=";
    Out += HexBytes(Reversed.data(), Reversed.size());
    Here = Width->ValueEnd;
  }
  *Config = PoolString(Out);
  if (*Config == nullptr) return EFI_OUT_OF_RESOURCES;
  *Progress = At(ConfigRequest, Text.size());
  return EFI_SUCCESS;
}

EFI_STATUS ConfigRouting::ConfigToBlock(const CHAR16 *ConfigResp, UINT8 *Block, UINTN *BlockSize,
                                        EFI_STRING *Progress) {
  // A null Block is accepted with a size of 0, which lets a caller ask for the size needed before
  // allocating.
  if (ConfigResp == nullptr || BlockSize == nullptr || Progress == nullptr ||
      (Block == nullptr && *BlockSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = At(ConfigResp, 0);
  View Text(ConfigResp, Length(ConfigResp));
  std::optional<size_t> Header = HeaderEnd(Text);
  if (!Header) return EFI_INVALID_PARAMETER;
  struct Write {
    UINT64 Start;
    std::vector<UINT8> Bytes;
  };
  // Writes are gathered first and applied only once the whole configuration has parsed and fits,
  // so a failure leaves Block untouched.
  std::vector<Write> Writes;
  // One past the highest byte written by any element.
  UINT64 Needed = 0;
  size_t Here = *Header;
  // The configuration ends at the string's end or where an alternative one begins.
  while (Here < Text.size() && !StartsWith(Text, Here, u"&GUID=")) {
    std::optional<Element> Offset = ReadElement(Text, Here, u"&OFFSET=");
    std::optional<Element> Width =
        Offset ? ReadElement(Text, Offset->ValueEnd, u"&WIDTH=") : std::nullopt;
    std::optional<Element> Value =
        Width ? ReadElement(Text, Width->ValueEnd, u"&VALUE=") : std::nullopt;
    std::optional<UINT64> Start = Offset ? Number(Text, *Offset) : std::nullopt;
    std::optional<UINT64> Size = Width ? Number(Text, *Width) : std::nullopt;
    // Shorter values have leading zeros left out; longer ones do not fit the width.
    if (!Start || !Size || !Value || *Size == 0 || *Size > kMaxElementWidth ||
        Value->ValueEnd - Value->ValueStart > 2 * *Size || *Start > UINT64_MAX - *Size) {
      *Progress = At(ConfigResp, Here);
      return EFI_INVALID_PARAMETER;
    }
    // Starts as zeros, which supplies the leading digits that a short value leaves out.
    std::vector<UINT8> Bytes(*Size, 0);
    size_t Digit = 0;
    // Reads from the last digit, the lowest: even counts fill the low half of a byte, odd ones the
    // high half. With width 2, the value "123" gives the bytes 23 01. The check above, at most two
    // digits for each byte of width, keeps Digit / 2 inside Bytes.
    for (size_t Index = Value->ValueEnd; Index > Value->ValueStart; Index--, Digit++) {
      Bytes[Digit / 2] |= static_cast<UINT8>(*HexDigit(Text[Index - 1]) << (4 * (Digit % 2)));
    }
    Needed = std::max(Needed, *Start + *Size);
    Writes.push_back(Write{*Start, std::move(Bytes)});
    Here = Value->ValueEnd;
  }
  // Here BlockSize becomes the count of bytes needed, unlike on success: offset 4 with width 2
  // reports 6 when the block is too small and 5 when it was written.
  if (Needed > *BlockSize) {
    *BlockSize = Needed;
    *Progress = At(ConfigResp, Here);
    return EFI_BUFFER_TOO_SMALL;
  }
  // Applied in string order, so where elements overlap the later one wins. With no elements
  // nothing is written and BlockSize keeps its value.
  for (const Write &Each : Writes) {
    std::memcpy(Block + Each.Start, Each.Bytes.data(), Each.Bytes.size());
  }
  // On success the size is the largest index written.
  if (Needed != 0) *BlockSize = Needed - 1;
  *Progress = At(ConfigResp, Here);
  return EFI_SUCCESS;
}

EFI_STATUS ConfigRouting::GetAltConfig(const CHAR16 *ConfigResp, const EFI_GUID *Guid,
                                       const CHAR16 *Name,
                                       const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                       const UINT16 *AltCfgId, EFI_STRING *AltCfgResp) {
  if (ConfigResp == nullptr || AltCfgResp == nullptr) return EFI_INVALID_PARAMETER;
  *AltCfgResp = nullptr;
  View Text(ConfigResp, Length(ConfigResp));
  // One left empty, because its argument was null, matches any config.
  std::optional<std::u16string> WantGuid;
  std::optional<std::u16string> WantName;
  std::optional<std::u16string> WantPath;
  // The GUID's bytes go out as they lie in memory, not in the field order of its usual printed
  // form.
  if (Guid != nullptr) WantGuid = HexBytes(reinterpret_cast<const UINT8 *>(Guid), sizeof(EFI_GUID));
  if (Name != nullptr) {
    WantName.emplace();
    for (const CHAR16 *Char = Name; *Char != 0; Char++) {
      // Each character is written high byte first, so 'A' becomes "0041".
      UINT8 Big[2] = {static_cast<UINT8>(*Char >> 8), static_cast<UINT8>(*Char)};
      *WantName += HexBytes(Big, 2);
    }
  }
  if (DevicePath != nullptr) {
    std::vector<UINT8> Bytes = DevicePathBytes(DevicePath);
    WantPath = HexBytes(Bytes.data(), Bytes.size());
  }
  for (auto [Start, End] : SplitConfigs(Text)) {
    View Config = Text.substr(Start, End - Start);
    std::optional<size_t> Header = HeaderEnd(Config);
    // Unlike in Route, a config that cannot be read is skipped and the search continues.
    if (!Header) continue;
    size_t NameAt = Config.find(u"&NAME=");
    size_t PathAt = Config.find(u"&PATH=");
    // NAME has to come before PATH, or the length of NameText below would wrap below zero.
    // HeaderEnd has already made sure that PATH is there.
    if (NameAt == View::npos || NameAt > PathAt) continue;
    // The constants are the lengths of "GUID=", 5, and of "&NAME=" and "&PATH=", 6 each.
    View GuidText = Config.substr(5, NameAt - 5);
    View NameText = Config.substr(NameAt + 6, PathAt - NameAt - 6);
    View PathText = Config.substr(PathAt + 6, *Header - PathAt - 6);
    if ((WantGuid && !SameHexText(GuidText, *WantGuid)) ||
        (WantName && !SameHexText(NameText, *WantName)) ||
        (WantPath && !SameHexText(PathText, *WantPath))) {
      continue;
    }
    size_t Body = *Header;
    std::optional<Element> Alt = ReadElement(Config, Body, u"&ALTCFG=");
    // Without an identifier only a config that has no ALTCFG directly after its header will do.
    // With one, the numbers are compared, so "&ALTCFG=0001" matches 1, and an ALTCFG too long for
    // Number matches nothing.
    if (AltCfgId == nullptr ? Alt.has_value() : !Alt || Number(Config, *Alt) != *AltCfgId) continue;
    if (Alt) Body = Alt->ValueEnd;
    // The answer is a configuration of its own: the header, then the body without ALTCFG.
    std::u16string Answer(Config.substr(0, *Header));
    Answer += Config.substr(Body);
    *AltCfgResp = PoolString(Answer);
    return *AltCfgResp == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

ConfigRouting &ConfigRouting::From(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This) {
  // This has to be the pointer to the protocol inside Instance_: a copy of the protocol structure
  // alone has no Self behind it.
  return *reinterpret_cast<const Instance *>(This)->Self;
}

// The protocol's entry points are static functions in the EFIAPI convention, as firmware callers
// expect. Each tests This before From reads through it, and leaves the other arguments to the
// member function.
EFI_STATUS EFIAPI ConfigRouting::ExtractConfigThunk(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    const CHAR16 *Request, EFI_STRING *Progress,
                                                    EFI_STRING *Results) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : From(This).ExtractConfig(Request, Progress, Results);
}

EFI_STATUS EFIAPI ConfigRouting::ExportConfigThunk(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                   EFI_STRING *Results) {
  return This == nullptr ? EFI_INVALID_PARAMETER : From(This).ExportConfig(Results);
}

EFI_STATUS EFIAPI ConfigRouting::RouteConfigThunk(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                  const CHAR16 *Configuration,
                                                  EFI_STRING *Progress) {
  return This == nullptr ? EFI_INVALID_PARAMETER : From(This).RouteConfig(Configuration, Progress);
}

EFI_STATUS EFIAPI ConfigRouting::BlockToConfigThunk(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    const CHAR16 *ConfigRequest, const UINT8 *Block,
                                                    const UINTN BlockSize, EFI_STRING *Config,
                                                    EFI_STRING *Progress) {
  return This == nullptr
             ? EFI_INVALID_PARAMETER
             : From(This).BlockToConfig(ConfigRequest, Block, BlockSize, Config, Progress);
}

EFI_STATUS EFIAPI ConfigRouting::ConfigToBlockThunk(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    const CHAR16 *ConfigResp, UINT8 *Block,
                                                    UINTN *BlockSize, EFI_STRING *Progress) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : From(This).ConfigToBlock(ConfigResp, Block, BlockSize, Progress);
}

EFI_STATUS EFIAPI ConfigRouting::GetAltConfigThunk(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                   const CHAR16 *ConfigResp, const EFI_GUID *Guid,
                                                   const CHAR16 *Name,
                                                   const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                   const UINT16 *AltCfgId, EFI_STRING *AltCfgResp) {
  return This == nullptr
             ? EFI_INVALID_PARAMETER
             : From(This).GetAltConfig(ConfigResp, Guid, Name, DevicePath, AltCfgId, AltCfgResp);
}

}  // namespace kest::hii
