// A DNS question for the addresses of a host name (RFC 1035 4), sent over UDP from the host to
// the given name servers and answered from the first reply that settles it.
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

#include "Uefi/BaseType.h"

namespace kest::net {

struct DnsQuestion {
  std::string Name;
  bool Ipv6 = false;  // AAAA records, else A records
  std::vector<sockaddr_storage> Servers;
  unsigned Tries = 1;
  unsigned WaitSeconds = 2;  // for each server's reply, per try
};

// EFI_SUCCESS with Addresses (4 or 16 bytes each, in the reply's order); EFI_NOT_FOUND when a
// server says the name has no such address; EFI_TIMEOUT when no server answered;
// EFI_INVALID_PARAMETER for a name DNS cannot carry.
[[nodiscard]] EFI_STATUS AskNameServers(const DnsQuestion &Question,
                                        std::vector<std::vector<UINT8>> *Addresses);

}  // namespace kest::net
