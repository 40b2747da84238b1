// IGMP of the IPv4 service.
#include "network/ipv4/Ip4Igmp.h"

#include "network/ipv4/Ip4If.h"
#include "network/ipv4/Ip4Output.h"
#include "support/base/memory/Memory.h"
#include "support/net/NetChecksum.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Keeps the service's multicast memberships and tells routers about them. The groups form one list
// on the service, counted by reference, each with a delay that Ip4IgmpTicking counts down to a
// report. Ip4IgmpHandle sets the delays from queries and clears them when a report for the same
// group is heard. V1QuerierTime, shared by all of these, selects the report version and holds back
// leave messages.
constexpr UINT32 kIgmpPacketSize = IP4_MAX_HEADLEN + sizeof(IGMP_HEAD);
// Every IGMP message carries the router alert option (RFC 2113).
constexpr UINT8 kRouterAlert[4] = {0x94, 0x04, 0x00, 0x00};

// A time to live of 1 keeps the message on the local network. If Ip4Output refuses the packet it
// is released here; otherwise Ip4SysPacketSent is its completion callback.
[[nodiscard]] EFI_STATUS SendIgmpMessage(IP4_NIC_SERVICE *IpSb, IP4_ADDR Dst, UINT8 Type,
                                         IP4_ADDR Group) {
  NBUF *Packet = NbufCreate(kIgmpPacketSize);
  if (Packet == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  NbufReserveHead(Packet, IP4_MAX_HEADLEN);
  auto *Igmp = (IGMP_HEAD *)NbufExtend(Packet, sizeof(IGMP_HEAD), FALSE);
  if (Igmp == nullptr) {
    NbufRelease(Packet);
    return EFI_OUT_OF_RESOURCES;
  }
  Igmp->Type = Type;
  Igmp->MaxRespTime = 0;
  Igmp->Checksum = 0;
  Igmp->Group = HTONL(Group);
  // Summed while the checksum field is zero. If the words add up to 0x1234, 0xEDCB is stored and a
  // receiver's sum over the whole message gives 0xFFFF, the value Ip4IgmpHandle tests for.
  Igmp->Checksum = (UINT16)~NetBlockOnesSum(Igmp, sizeof(IGMP_HEAD));

  IP4_HEAD Head = {};
  Head.Tos = 0;
  Head.Protocol = IP4_PROTO_IGMP;
  Head.Ttl = 1;
  Head.Fragment = 0;
  Head.Dst = Dst;
  Head.Src = 0;
  EFI_STATUS Status = Ip4Output(IpSb, nullptr, Packet, &Head, (UINT8 *)kRouterAlert,
                                sizeof(kRouterAlert), 0, Ip4SysPacketSent, nullptr);
  if (EFI_ERROR(Status)) {
    NbufRelease(Packet);
  }
  return Status;
}

// Sent to the group itself, so that other members hear it and can drop their own pending report.
[[nodiscard]] EFI_STATUS SendIgmpReport(IP4_NIC_SERVICE *IpSb, IP4_ADDR Group) {
  return SendIgmpMessage(
      IpSb, Group, IpSb->V1QuerierTime > 0 ? IGMP_V1_MEMBERSHIP_REPORT : IGMP_V2_MEMBERSHIP_REPORT,
      Group);
}

// Several groups can share a MAC, because Ethernet carries only the low 23 bits of the group
// address.
INTN CountGroupsWithMac(IP4_NIC_SERVICE *IpSb, const EFI_MAC_ADDRESS &Mac) {
  INTN Count = 0;
  LIST_LINK *Head = &IpSb->Groups;
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    // The cast needs Link to be the first member of the record.
    auto *Group = (IGMP_GROUP_RECORD *)Entry;
    if (CompareMem(&Group->Mac, &Mac, sizeof(Mac)) == 0) {
      Count++;
    }
  }
  return Count;
}

}  // namespace

[[nodiscard]] EFI_STATUS Ip4InitIgmp(IP4_NIC_SERVICE *IpSb) {
  auto *Group = (IGMP_GROUP_RECORD *)AllocatePool(sizeof(IGMP_GROUP_RECORD));
  if (Group == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // This reference belongs to no child, so paired joins and leaves do not remove the group.
  Group->RefCnt = 1;
  Group->Address = IP4_ALLSYSTEM_ADDRESS;
  Group->DelayTime = 0;
  Group->ReportByUs = FALSE;
  EFI_STATUS Status = Ip4GetMulticastMac(IpSb->Mnp, IP4_ALLSYSTEM_ADDRESS, &Group->Mac);
  if (!EFI_ERROR(Status)) {
    Status = IpSb->Mnp->Groups(IpSb->Mnp, TRUE, &Group->Mac);
  }
  if (EFI_ERROR(Status) && Status != EFI_UNSUPPORTED) {
    FreePool(Group);
    return Status;
  }
  InsertNodeAtHead(&IpSb->Groups, &Group->Link);
  return EFI_SUCCESS;
}

VOID Ip4FreeIgmpGroups(IP4_NIC_SERVICE *IpSb) {
  while (!IsListEmpty(&IpSb->Groups)) {
    LIST_LINK *Entry = IpSb->Groups.ForwardLink;
    RemoveListNode(Entry);
    FreePool(Entry);
  }
}

IGMP_GROUP_RECORD *Ip4FindGroup(IP4_NIC_SERVICE *IpSb, IP4_ADDR Address) {
  LIST_LINK *Head = &IpSb->Groups;
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    auto *Group = (IGMP_GROUP_RECORD *)Entry;
    if (Group->Address == Address) {
      return Group;
    }
  }
  return nullptr;
}

// The first join reports at once and sets a delay for a repeat by Ip4IgmpTicking; later joins only
// raise the count. The group is linked last, so a failed join leaves nothing in the list.
[[nodiscard]] EFI_STATUS Ip4JoinGroup(IP4_CHILD *IpInstance, IP4_ADDR Address) {
  IP4_NIC_SERVICE *IpSb = IpInstance->Service;
  if (IGMP_GROUP_RECORD *Group = Ip4FindGroup(IpSb, Address)) {
    Group->RefCnt++;
    return EFI_SUCCESS;
  }
  auto *Group = (IGMP_GROUP_RECORD *)AllocatePool(sizeof(IGMP_GROUP_RECORD));
  if (Group == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Group->Address = Address;
  Group->RefCnt = 1;
  Group->DelayTime = IGMP_UNSOLICITED_REPORT;
  Group->ReportByUs = TRUE;
  EFI_STATUS Status = Ip4GetMulticastMac(IpSb->Mnp, Address, &Group->Mac);
  if (!EFI_ERROR(Status)) {
    Status = SendIgmpReport(IpSb, Address);
  }
  if (!EFI_ERROR(Status)) {
    Status = IpSb->Mnp->Groups(IpSb->Mnp, TRUE, &Group->Mac);
    // Another joined group with the same MAC may have enabled it already.
    if (Status == EFI_ALREADY_STARTED) {
      Status = EFI_SUCCESS;
    }
  }
  if (EFI_ERROR(Status)) {
    FreePool(Group);
    return Status;
  }
  InsertNodeAtHead(&IpSb->Groups, &Group->Link);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS Ip4LeaveGroup(IP4_CHILD *IpInstance, IP4_ADDR Address) {
  IP4_NIC_SERVICE *IpSb = IpInstance->Service;
  IGMP_GROUP_RECORD *Group = Ip4FindGroup(IpSb, Address);
  if (Group == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (--Group->RefCnt > 0) {
    return EFI_SUCCESS;
  }
  // The group is still in the list and counts itself, so 1 means that no other group needs this
  // MAC.
  if (CountGroupsWithMac(IpSb, Group->Mac) == 1) {
    EFI_STATUS Status = IpSb->Mnp->Groups(IpSb->Mnp, FALSE, &Group->Mac);
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
      // The membership stays in place on failure, so the reference is given back and the caller
      // can try again.
      Group->RefCnt++;
      return Status;
    }
  }
  // A leave is sent only if the last report was ours, and not while a version 1 querier, which
  // does not know the message, is about.
  if (Group->ReportByUs && IpSb->V1QuerierTime == 0) {
    (void)SendIgmpMessage(IpSb, IP4_ALLROUTER_ADDRESS, IGMP_LEAVE_GROUP, Address);
  }
  RemoveListNode(&Group->Link);
  FreePool(Group);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS Ip4IgmpHandle(IP4_NIC_SERVICE *IpSb, IP4_HEAD *, NBUF *Packet) {
  IGMP_HEAD Igmp;
  if (Packet->TotalSize < sizeof(Igmp) || NbufOnesSum(Packet) != 0xFFFF) {
    NbufRelease(Packet);
    return EFI_INVALID_PARAMETER;
  }
  (void)NbufCopyOut(Packet, 0, sizeof(Igmp), (UINT8 *)&Igmp);
  IP4_ADDR Address = NTOHL(Igmp.Group);
  switch (Igmp.Type) {
    case IGMP_MEMBERSHIP_QUERY: {
      INTN MaxRespTime = Igmp.MaxRespTime;
      if (MaxRespTime == 0) {
        // A version 1 querier: reports of version 1 and no leaves for a while.
        IpSb->V1QuerierTime = IGMP_V1ROUTER_PRESENT;
        MaxRespTime = 100;
      }
      // The field is in tenths of a second, so 100 becomes 10 ticks; 5 becomes 0 and is raised to
      // 1 below, as 0 would mean no report.
      MaxRespTime /= 10;
      if (Address == IP4_ALLSYSTEM_ADDRESS) {
        break;
      }
      LIST_LINK *Head = &IpSb->Groups;
      for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
        auto *Group = (IGMP_GROUP_RECORD *)Entry;
        ASSERT(Group->DelayTime >= 0);
        // A query only ever shortens a pending delay: with a limit of 10, a delay of 3 stays,
        // while 12 or none becomes 10. Address 0 asks about all groups.
        if ((Address == 0 || Group->Address == Address) &&
            (Group->DelayTime == 0 || Group->DelayTime > MaxRespTime)) {
          Group->DelayTime = MaxRespTime > 0 ? MaxRespTime : 1;
        }
      }
      break;
    }
    case IGMP_V1_MEMBERSHIP_REPORT:
    case IGMP_V2_MEMBERSHIP_REPORT: {
      IGMP_GROUP_RECORD *Group = Ip4FindGroup(IpSb, Address);
      // Another member has answered, so our report is dropped, and with ReportByUs cleared a later
      // leave stays silent.
      if (Group != nullptr && Group->DelayTime > 0) {
        Group->DelayTime = 0;
        Group->ReportByUs = FALSE;
      }
      break;
    }
    default:
      break;
  }
  NbufRelease(Packet);
  return EFI_SUCCESS;
}

VOID Ip4IgmpTicking(IP4_NIC_SERVICE *IpSb) {
  if (IpSb->V1QuerierTime > 0) {
    IpSb->V1QuerierTime--;
  }
  LIST_LINK *Head = &IpSb->Groups;
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    auto *Group = (IGMP_GROUP_RECORD *)Entry;
    ASSERT(Group->DelayTime >= 0);
    // A delay of 1 reaches zero in this tick and sends the report; a delay of 0 is idle and is
    // skipped.
    if (Group->DelayTime > 0 && --Group->DelayTime == 0) {
      (void)SendIgmpReport(IpSb, Group->Address);
      Group->ReportByUs = TRUE;
    }
  }
}
