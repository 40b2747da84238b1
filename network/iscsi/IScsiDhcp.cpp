// The DHCPv4 exchange of an attempt, the root path that names its target, and what of DHCP's
// answer is never stored.
#include "network/iscsi/IScsiDhcp.h"

#include "Protocol/Ip4Config2.h"
#include "network/iscsi/IScsiMisc.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/net/NetMedia.h"
#include "support/net/NetServiceChild.h"
#include "support/uefi/ConsolePrint.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Obtains an attempt's addresses, and if wanted its target, from a DHCPv4 server, and later keeps
// those answers out of the stored configuration. A run waits for media, sets the IPv4 stack's own
// policy to static, and lets a temporary DHCP child work on a copy of the attempt. While offers
// arrive, the callback parses the root path into that copy; once the lease is bound, addresses and
// options are added. The copy replaces the attempt only if all of this succeeded, and the policy
// is then given back. When a record is saved, fields that DHCP filled and the user did not take
// over return to their stored values.
constexpr CHAR8 kRootPathPrefix[] = "iscsi:";
// The array size counts the NUL, which is not part of the text compared, so the length is 6.
constexpr UINTN kRootPathPrefixLength = sizeof(kRootPathPrefix) - 1;
// A DNS name has at most 253 characters (RFC 1035, 3.1).
constexpr UINTN kHostNameMaxLength = 253;
// Leaves room for the NUL in TargetName: 224 places hold 223 characters.
constexpr UINTN kTargetNameMaxLength = ISCSI_NAME_MAX_SIZE - 1;

BOOLEAN IsDigit(CHAR8 Character) { return Character >= '0' && Character <= '9'; }

// The text up to the next ':' (or the end) as a field; Cursor moves past the ':'. FALSE when
// no ':' follows and the field is not the last.
BOOLEAN NextField(CHAR8 **Cursor, CHAR8 **Field) {
  *Field = *Cursor;
  CHAR8 *End = *Cursor;
  while (*End != 0 && *End != ':') {
    End++;
  }
  // At the end of the text Cursor stays where it was and Field still points at the remaining text.
  // An empty field before a ':' is a success, and that is how ParseFields sees an omitted
  // protocol, port or LUN.
  if (*End != ':') {
    return FALSE;
  }
  *End = 0;
  *Cursor = End + 1;
  return TRUE;
}

// The port field: decimal, empty means the well-known port; a port must fit 16 bits.
[[nodiscard]] EFI_STATUS ParsePort(const CHAR8 *Text, UINT16 *Port) {
  if (*Text == 0) {
    *Port = ISCSI_WELL_KNOWN_PORT;
    return EFI_SUCCESS;
  }
  UINTN Value = 0;
  for (; *Text != 0; Text++) {
    if (!IsDigit(*Text)) {
      return EFI_INVALID_PARAMETER;
    }
    Value = Value * 10 + (UINTN)(*Text - '0');
    // Testing after each digit keeps the sum small however long the text is: before the test it is
    // at most 65535 * 10 + 9 = 655359. The text 65536 is refused at its last digit.
    if (Value > 0xFFFF) {
      return EFI_INVALID_PARAMETER;
    }
  }
  *Port = (UINT16)Value;
  return EFI_SUCCESS;
}

// The target a root path names, gathered before any of it reaches the attempt.
struct RootPathTarget {
  // Stays FALSE from the zeroed pool unless the server is a host name. Then TargetUrl is filled
  // and TargetIp stays zero; for an address it is the reverse.
  BOOLEAN DnsMode;
  CHAR8 TargetUrl[ISCSI_TARGET_URI_MAX_SIZE];
  EFI_IP_ADDRESS TargetIp;
  UINT16 TargetPort;
  // Remains all zero, meaning LUN 0, when the root path leaves its LUN field empty.
  UINT8 BootLun[8];
  CHAR8 TargetName[ISCSI_NAME_MAX_SIZE];
};

// The five fields of the text after "iscsi:" (changed in place) into Target (zeroed).
[[nodiscard]] EFI_STATUS ParseFields(CHAR8 *Text, BOOLEAN Ipv6Url, UINT8 IpMode,
                                     RootPathTarget *Target) {
  // Splits the text by writing NULs over the separators, which is why it must be a private copy.
  // For example, "disks::3260:1:iqn.a:b" gives server "disks", an empty protocol, port 3260, LUN
  // "1" and the name "iqn.a:b".
  CHAR8 *Cursor = Text;
  CHAR8 *Server;
  BOOLEAN Bracketed = Ipv6Url && *Cursor == '[';
  if (Bracketed) {
    // An IPv6 address contains ':' itself, so the brackets and not NextField mark its end.
    Server = Cursor + 1;
    while (*Cursor != 0 && *Cursor != ']') {
      Cursor++;
    }
    // Cursor[1] is read only when Cursor stands on ']', so the test cannot run past the
    // terminating NUL.
    if (*Cursor != ']' || Cursor[1] != ':') {
      return EFI_INVALID_PARAMETER;
    }
    *Cursor = 0;
    // Steps over the ']' just overwritten and the ':' behind it, to the start of the protocol
    // field.
    Cursor += 2;
  } else if (!NextField(&Cursor, &Server)) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR8 *Protocol;
  CHAR8 *PortText;
  CHAR8 *LunText;
  if (!NextField(&Cursor, &Protocol) || !NextField(&Cursor, &PortText) ||
      !NextField(&Cursor, &LunText)) {
    return EFI_INVALID_PARAMETER;
  }
  // The target name is the rest: it may hold ':' itself.
  CHAR8 *Name = Cursor;
  if (*Server == 0 || *Name == 0 || AsciiStrLen(Protocol) > 1) {
    return EFI_INVALID_PARAMETER;
  }
  // In a URL from DHCPv6 style input only brackets mark an address. Otherwise the first character
  // decides, so a name that starts with a digit is parsed as an address and refused if it is not
  // one.
  BOOLEAN Address = Ipv6Url ? Bracketed : (IsDigit(*Server) || *Server == '[');
  if (Address) {
    EFI_STATUS Status = IScsiAsciiToIp(Server, IpMode, &Target->TargetIp);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  } else {
    UINTN Length = AsciiStrLen(Server);
    if (Length > kHostNameMaxLength) {
      return EFI_INVALID_PARAMETER;
    }
    Target->DnsMode = TRUE;
    // At most 253 characters and the NUL are copied, 254 bytes, which fit the 255 of TargetUrl.
    CopyMem(Target->TargetUrl, Server, Length + 1);
  }
  // The length was limited to one character above, so looking at the first one is enough; 6 is the
  // IP protocol number of TCP.
  if (*Protocol != 0 && *Protocol != '6') {
    return EFI_INVALID_PARAMETER;  // only TCP carries iSCSI
  }
  EFI_STATUS Status = ParsePort(PortText, &Target->TargetPort);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (*LunText != 0) {
    Status = IScsiStringToLun(LunText, Target->BootLun);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  UINTN NameLength = AsciiStrLen(Name);
  if (NameLength > kTargetNameMaxLength) {
    return EFI_INVALID_PARAMETER;
  }
  // Works on the name in place, and the copy below still uses the length measured before it.
  Status = IScsiCanonicalizeName(Name, NameLength);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CopyMem(Target->TargetName, Name, NameLength + 1);
  return EFI_SUCCESS;
}

// The options of a DHCPv4 packet in new pool (the caller frees them): EFI_DEVICE_ERROR when the
// size question does not ask for more room.
[[nodiscard]] EFI_STATUS ParseDhcp4Options(EFI_DHCP4_PROTOCOL *Dhcp4, EFI_DHCP4_PACKET *Packet,
                                           UINT32 *Count, EFI_DHCP4_PACKET_OPTION ***List) {
  *Count = 0;
  *List = nullptr;
  // Asks with no list so that Count comes back as the number of options; EFI_BUFFER_TOO_SMALL is
  // therefore the expected answer here, not a failure.
  EFI_STATUS Status = Dhcp4->Parse(Dhcp4, Packet, Count, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_DEVICE_ERROR;
  }
  *List = (EFI_DHCP4_PACKET_OPTION **)AllocatePool(*Count * sizeof(EFI_DHCP4_PACKET_OPTION *));
  if (*List == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The entries point into Packet, so they are usable only as long as the packet is. Freeing the
  // list releases the pointers alone.
  Status = Dhcp4->Parse(Dhcp4, Packet, Count, *List);
  if (EFI_ERROR(Status)) {
    FreePool(*List);
    *List = nullptr;
  }
  return Status;
}

// DNS servers and the server identifier of the acknowledgement.
[[nodiscard]] EFI_STATUS ReadLeaseOptions(EFI_DHCP4_PROTOCOL *Dhcp4, EFI_DHCP4_PACKET *Reply,
                                          ISCSI_ATTEMPT_RECORD *Attempt) {
  UINT32 Count;
  EFI_DHCP4_PACKET_OPTION **List;
  EFI_STATUS Status = ParseDhcp4Options(Dhcp4, Reply, &Count, &List);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A malformed option leaves the loop with break rather than return, so that the list is still
  // freed. Values already written do no harm, because Attempt is the working copy that
  // IScsiDhcpOnChild drops on failure.
  for (UINT32 Index = 0; Index < Count && !EFI_ERROR(Status); Index++) {
    const EFI_DHCP4_PACKET_OPTION *Option = List[Index];
    if (Option->OpCode == ISCSI_DHCP4_OPTION_DNS) {
      // The option is a row of 4-byte addresses. With 8 bytes both servers are set, with 12 the
      // third is ignored, and with 4 SecondaryDns keeps its earlier value.
      if (Option->Length == 0 || Option->Length % 4 != 0) {
        Status = EFI_INVALID_PARAMETER;
        break;
      }
      // The field can hold an IPv6 address too; clearing all of it first leaves no old bytes
      // behind the four that are copied.
      ZeroMem(&Attempt->PrimaryDns, sizeof(Attempt->PrimaryDns));
      CopyMem(&Attempt->PrimaryDns.v4, Option->Data, 4);
      if (Option->Length > 4) {
        ZeroMem(&Attempt->SecondaryDns, sizeof(Attempt->SecondaryDns));
        CopyMem(&Attempt->SecondaryDns.v4, Option->Data + 4, 4);
      }
    } else if (Option->OpCode == ISCSI_DHCP4_OPTION_SERVER_ID) {
      if (Option->Length != 4) {
        Status = EFI_INVALID_PARAMETER;
        break;
      }
      ZeroMem(&Attempt->DhcpServer, sizeof(Attempt->DhcpServer));
      CopyMem(&Attempt->DhcpServer.v4, Option->Data, 4);
    }
  }
  FreePool(List);
  return Status;
}

// One bound lease on the DHCPv4 child into Attempt.
[[nodiscard]] EFI_STATUS Bind(EFI_DHCP4_PROTOCOL *Dhcp4, ISCSI_ATTEMPT_RECORD *Attempt) {
  // Laid out as a DHCP option: code, length, then the codes asked for. The sixth byte is spare
  // until the root path is requested as well, when the length becomes 4.
  UINT8 Request[2 + 4] = {ISCSI_DHCP4_OPTION_PARAMETER_LIST, 3, ISCSI_DHCP4_OPTION_SUBNET_MASK,
                          ISCSI_DHCP4_OPTION_ROUTER, ISCSI_DHCP4_OPTION_DNS};
  EFI_DHCP4_CONFIG_DATA Config = {};
  if (Attempt->TargetInfoFromDhcp) {
    Request[1] = 4;
    Request[5] = ISCSI_DHCP4_OPTION_ROOT_PATH;
    // Installed only when the target comes from DHCP, since the callback turns down offers that
    // carry no root path. Its context is the same working copy that Bind fills.
    Config.Dhcp4Callback = IScsiDhcp4RootPathCallback;
    Config.CallbackContext = Attempt;
  }
  EFI_DHCP4_PACKET_OPTION *Option = (EFI_DHCP4_PACKET_OPTION *)Request;
  Config.OptionCount = 1;
  Config.OptionList = &Option;
  EFI_STATUS Status = Dhcp4->Configure(Dhcp4, &Config);
  if (!EFI_ERROR(Status)) {
    // Without a completion event Start returns only when the exchange has ended, so the mode data
    // can be read directly afterwards.
    Status = Dhcp4->Start(Dhcp4, nullptr);
  }
  EFI_DHCP4_MODE_DATA Mode;
  if (!EFI_ERROR(Status)) {
    Status = Dhcp4->GetModeData(Dhcp4, &Mode);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A successful Start is not taken as proof of a lease; the addresses are read only in the bound
  // state.
  if (Mode.State != Dhcp4Bound) {
    return EFI_NO_MAPPING;
  }
  ZeroMem(&Attempt->LocalIp, sizeof(Attempt->LocalIp));
  Attempt->LocalIp.v4 = Mode.ClientAddress;
  Attempt->SubnetMask = Mode.SubnetMask;
  ZeroMem(&Attempt->Gateway, sizeof(Attempt->Gateway));
  Attempt->Gateway.v4 = Mode.RouterAddress;
  // Must happen before Exchange stops and unconfigures the child, because the reply packet belongs
  // to the DHCP instance.
  return ReadLeaseOptions(Dhcp4, Mode.ReplyPacket, Attempt);
}

// The exchange on the DHCPv4 child, which is stopped and unconfigured again afterwards.
[[nodiscard]] EFI_STATUS Exchange(VOID *Protocol, ISCSI_ATTEMPT_RECORD *Attempt) {
  auto *Dhcp4 = (EFI_DHCP4_PROTOCOL *)Protocol;
  // The child is stopped and unconfigured whether or not the bind worked, and the results of that
  // are ignored so that the caller gets the status of the exchange itself.
  EFI_STATUS Status = Bind(Dhcp4, Attempt);
  (VOID) Dhcp4->Stop(Dhcp4);
  (VOID) Dhcp4->Configure(Dhcp4, nullptr);
  return Status;
}

[[nodiscard]] EFI_STATUS SetPolicy(EFI_IP4_CONFIG2_PROTOCOL *Config2,
                                   EFI_IP4_CONFIG2_POLICY Policy) {
  return Config2->SetData(Config2, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
}

}  // namespace

// Takes Text with an explicit length, so it needs no NUL. Text without the prefix, or with nothing
// after it, gives EFI_NOT_FOUND, while a malformed rest gives the parser's error. In each of these
// cases the attempt is left unchanged.
EFI_STATUS IScsiApplyRootPath(const CHAR8 *Text, UINTN Length, BOOLEAN Ipv6Url,
                              ISCSI_ATTEMPT_RECORD *Attempt) {
  if (Length <= kRootPathPrefixLength ||
      CompareMem(Text, kRootPathPrefix, kRootPathPrefixLength) != 0) {
    return EFI_NOT_FOUND;
  }
  UINTN RestLength = Length - kRootPathPrefixLength;
  // The extra zeroed byte ends the string for ParseFields, which may then write into this copy
  // without touching the DHCP packet.
  auto *Rest = (CHAR8 *)AllocateZeroedPool(RestLength + 1);
  auto *Target = (RootPathTarget *)AllocateZeroedPool(sizeof(RootPathTarget));
  // Stands if either allocation failed; the cleanup below frees whichever one succeeded.
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (Rest != nullptr && Target != nullptr) {
    CopyMem(Rest, Text + kRootPathPrefixLength, RestLength);
    // Under autoconfiguration IpMode names no address family, so the family currently being tried
    // is used to parse the server address.
    UINT8 IpMode =
        Attempt->IpMode == IP_MODE_AUTOCONFIG ? Attempt->AutoConfigureMode : Attempt->IpMode;
    Status = ParseFields(Rest, Ipv6Url, IpMode, Target);
  }
  // All fields are taken over together, including those left zero. A root path with an address
  // therefore also clears a host name from an earlier one.
  if (!EFI_ERROR(Status)) {
    Attempt->DnsMode = Target->DnsMode;
    CopyMem(Attempt->TargetUrl, Target->TargetUrl, sizeof(Attempt->TargetUrl));
    Attempt->TargetIp = Target->TargetIp;
    Attempt->TargetPort = Target->TargetPort;
    CopyMem(Attempt->BootLun, Target->BootLun, sizeof(Attempt->BootLun));
    CopyMem(Attempt->TargetName, Target->TargetName, sizeof(Attempt->TargetName));
  }
  if (Rest != nullptr) {
    FreePool(Rest);
  }
  if (Target != nullptr) {
    FreePool(Target);
  }
  return Status;
}

EFI_STATUS EFIAPI IScsiDhcp4RootPathCallback(EFI_DHCP4_PROTOCOL *This, VOID *Context,
                                             EFI_DHCP4_STATE, EFI_DHCP4_EVENT Dhcp4Event,
                                             EFI_DHCP4_PACKET *Packet, EFI_DHCP4_PACKET **) {
  // Offers are examined both on arrival and on selection, and each root path applied overwrites
  // the target of the one before. Other events pass without effect.
  if (Dhcp4Event != Dhcp4RcvdOffer && Dhcp4Event != Dhcp4SelectOffer) {
    return EFI_SUCCESS;
  }
  UINT32 Count;
  EFI_DHCP4_PACKET_OPTION **List;
  EFI_STATUS Status = ParseDhcp4Options(This, Packet, &Count, &List);
  if (EFI_ERROR(Status)) {
    // An offer whose options cannot be read is treated like one without a root path, so DHCP goes
    // on waiting; only a lack of memory is passed on as it is.
    return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_NOT_READY;
  }
  const EFI_DHCP4_PACKET_OPTION *RootPath = nullptr;
  // Stops at the first root path option; later ones in the same packet are ignored.
  for (UINT32 Index = 0; Index < Count && RootPath == nullptr; Index++) {
    if (List[Index]->OpCode == ISCSI_DHCP4_OPTION_ROOT_PATH) {
      RootPath = List[Index];
    }
  }
  // An offer without a root path is not taken: DHCP waits for another.
  Status = RootPath == nullptr ? EFI_NOT_READY
                               : IScsiApplyRootPath((const CHAR8 *)RootPath->Data, RootPath->Length,
                                                    FALSE, (ISCSI_ATTEMPT_RECORD *)Context);
  // Freed only now because RootPath was taken from this list.
  FreePool(List);
  return Status;
}

// Judges by MediaState alone. It starts as EFI_SUCCESS, so if the wait fails without setting a
// state, the exchange is still attempted; any other state is reported on the console and returned
// as EFI_NO_MEDIA.
EFI_STATUS IScsiDhcpWaitForMedia(EFI_HANDLE Controller) {
  EFI_STATUS MediaState = EFI_SUCCESS;
  (VOID) NetLibWaitForMedia(Controller, ISCSI_DHCP_MEDIA_WAIT, &MediaState);
  if (MediaState != EFI_SUCCESS) {
    (VOID) ConsolePrint(u"\n  Error: Could not detect network connection.\n");
    return EFI_NO_MEDIA;
  }
  return EFI_SUCCESS;
}

// Runs the given exchange on a temporary child and makes it all or nothing for Attempt. The image
// and controller used for opening the protocol must be used again for closing it, and the close
// comes before the child is removed.
EFI_STATUS IScsiDhcpOnChild(EFI_HANDLE Image, EFI_HANDLE Controller, const EFI_GUID *ServiceBinding,
                            const EFI_GUID *Protocol, ISCSI_ATTEMPT_RECORD *Attempt,
                            ISCSI_DHCP_EXCHANGE Exchange) {
  auto *Work = (ISCSI_ATTEMPT_RECORD *)AllocatePoolCopy(sizeof(ISCSI_ATTEMPT_RECORD), Attempt);
  if (Work == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_HANDLE Child = nullptr;
  EFI_STATUS Status = NetLibAddServiceChild(Controller, Image, ServiceBinding, &Child);
  if (!EFI_ERROR(Status)) {
    VOID *Interface = nullptr;
    Status = gBS->OpenProtocol(Child, Protocol, &Interface, Image, Controller,
                               EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (!EFI_ERROR(Status)) {
      // Calls the parameter, which hides the function of the same name in this file. The exchange
      // sees only Work, so whatever it writes before failing never reaches Attempt.
      Status = Exchange(Interface, Work);
      (VOID) gBS->CloseProtocol(Child, Protocol, Image, Controller);
    }
    (VOID) NetLibRemoveServiceChild(Controller, Image, ServiceBinding, Child);
  }
  if (!EFI_ERROR(Status)) {
    // Work carries the list links as they were when it was copied. Keeping the current ones means
    // the record stays properly linked even if its neighbours changed during the exchange.
    LIST_LINK Link = Attempt->Link;
    CopyMem(Attempt, Work, sizeof(ISCSI_ATTEMPT_RECORD));
    Attempt->Link = Link;
  }
  FreePool(Work);
  return Status;
}

EFI_STATUS IScsiRunDhcp4(EFI_HANDLE Image, EFI_HANDLE Controller, ISCSI_ATTEMPT_RECORD *Attempt) {
  EFI_STATUS Status = IScsiDhcpWaitForMedia(Controller);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The IPv4 stack's own DHCP client stays off while ours runs; its DHCP setting is given back
  // afterwards, so that the user's stored choice is not lost.
  EFI_IP4_CONFIG2_PROTOCOL *Config2 = nullptr;
  // Becomes TRUE only after this call has itself changed the policy, so a controller that was
  // static before stays static.
  BOOLEAN GiveBackDhcp = FALSE;
  // A controller without this protocol has no policy to change, and the exchange goes ahead
  // directly.
  if (!EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiIp4Config2ProtocolGuid, (VOID **)&Config2))) {
    EFI_IP4_CONFIG2_POLICY Policy;
    UINTN Size = sizeof(Policy);
    Status = Config2->GetData(Config2, Ip4Config2DataTypePolicy, &Size, &Policy);
    if (!EFI_ERROR(Status) && Policy != Ip4Config2PolicyStatic) {
      Status = SetPolicy(Config2, Ip4Config2PolicyStatic);
      GiveBackDhcp = !EFI_ERROR(Status);
    }
    // Covers both a policy that could not be read and one that could not be set; in neither case
    // is there anything to give back.
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Status = IScsiDhcpOnChild(Image, Controller, &gEfiDhcp4ServiceBindingProtocolGuid,
                            &gEfiDhcp4ProtocolGuid, Attempt, Exchange);
  // Done after a failed exchange too. An error here is only logged, so that it does not replace
  // the result of the exchange.
  if (GiveBackDhcp) {
    EFI_STATUS Given = SetPolicy(Config2, Ip4Config2PolicyDhcp);
    if (EFI_ERROR(Given)) {
      DEBUG((DEBUG_LEVEL_ERROR, "iSCSI: the IPv4 DHCP policy could not be set again: %r\n", Given));
    }
  }
  return Status;
}

// Record is what is about to be stored, Stored holds the earlier configured values, and Given is
// the record as the page received it, with DHCP's answers in it. Say LocalIp was leased: if Record
// still equals Given and the flag is still set, the stored address returns; if the user edited it
// or cleared the flag, Record keeps its value.
VOID IScsiKeepConfiguredAddresses(ISCSI_ATTEMPT_RECORD *Record, const ISCSI_ATTEMPT_RECORD *Stored,
                                  const ISCSI_ATTEMPT_RECORD *Given) {
  // The fields DHCP fills, with the flag that has it fill them and whether the page shows them
  // (greyed or hidden while that flag is set).
  struct Field {
    UINTN Offset;
    UINTN Size;
    // Chooses the flag that governs the field: TargetInfoFromDhcp if TRUE, InitiatorInfoFromDhcp
    // if FALSE.
    BOOLEAN Target;
    BOOLEAN Shown;
  };
  // Must list each field that Bind, ReadLeaseOptions and IScsiApplyRootPath write; one missing
  // here would have its DHCP answer stored as if it had been configured.
  static constexpr Field kDhcpFields[] = {
      {offsetof(ISCSI_ATTEMPT_RECORD, LocalIp), sizeof(EFI_IP_ADDRESS), FALSE, TRUE},
      {offsetof(ISCSI_ATTEMPT_RECORD, SubnetMask), sizeof(EFI_IPv4_ADDRESS), FALSE, TRUE},
      {offsetof(ISCSI_ATTEMPT_RECORD, Gateway), sizeof(EFI_IP_ADDRESS), FALSE, TRUE},
      {offsetof(ISCSI_ATTEMPT_RECORD, PrimaryDns), sizeof(EFI_IP_ADDRESS), FALSE, FALSE},
      {offsetof(ISCSI_ATTEMPT_RECORD, SecondaryDns), sizeof(EFI_IP_ADDRESS), FALSE, FALSE},
      {offsetof(ISCSI_ATTEMPT_RECORD, DhcpServer), sizeof(EFI_IP_ADDRESS), FALSE, FALSE},
      {offsetof(ISCSI_ATTEMPT_RECORD, TargetIp), sizeof(EFI_IP_ADDRESS), TRUE, TRUE},
      {offsetof(ISCSI_ATTEMPT_RECORD, TargetPort), sizeof(UINT16), TRUE, TRUE},
      {offsetof(ISCSI_ATTEMPT_RECORD, BootLun), sizeof(Record->BootLun), TRUE, TRUE},
      {offsetof(ISCSI_ATTEMPT_RECORD, TargetName), sizeof(Record->TargetName), TRUE, TRUE},
      {offsetof(ISCSI_ATTEMPT_RECORD, DnsMode), sizeof(BOOLEAN), TRUE, TRUE},
      {offsetof(ISCSI_ATTEMPT_RECORD, TargetUrl), sizeof(Record->TargetUrl), TRUE, TRUE},
  };
  auto *To = (UINT8 *)Record;
  const auto *From = (const UINT8 *)Stored;
  const auto *Left = (const UINT8 *)Given;
  for (const Field &Each : kDhcpFields) {
    // Read from Given because that flag was in force when DHCP filled the field; Record may
    // already hold the user's new choice.
    BOOLEAN Filled = Each.Target ? Given->TargetInfoFromDhcp : Given->InitiatorInfoFromDhcp;
    BOOLEAN StillFromDhcp =
        Each.Target ? Record->TargetInfoFromDhcp : Record->InitiatorInfoFromDhcp;
    // The user takes a field by changing it, or by clearing the flag that kept a shown one from
    // being edited: then it is theirs as the page showed it.
    BOOLEAN Taken = CompareMem(To + Each.Offset, Left + Each.Offset, Each.Size) != 0 ||
                    (Each.Shown && !StillFromDhcp);
    // Each row is decided by itself. A changed target port is kept while an untouched target name
    // beside it goes back to the stored one. The DNS and DHCP server fields are not shown, so
    // clearing the flag alone does not keep their leased values.
    if (Filled && !Taken) {
      CopyMem(To + Each.Offset, From + Each.Offset, Each.Size);
    }
  }
}
