// Reassembly of fragmented datagrams: per-datagram entries in 31 buckets, fragments kept in
// order of their offset, and the datagram built over the fragments' own storage.
#pragma once

#include "network/ipv4/Ip4Records.h"

VOID Ip4InitAssembleTable(LIST_LINK *Table);
VOID Ip4CleanAssembleTable(LIST_LINK *Table);
// One second passes: entries whose life runs out are freed with their fragments.
VOID Ip4AgeAssembleTable(LIST_LINK *Table);
// Takes the fragment (its header removed, its information filled); the whole datagram when
// this fragment completes it, else none.
NBUF *Ip4Reassemble(LIST_LINK *Table, NBUF *Packet);
