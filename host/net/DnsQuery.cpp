// DNS questions over UDP.
#include "host/net/DnsQuery.h"

#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace kest::net {

namespace {

// Builds one query for a host name, sends it to the name servers in turn and picks the matching
// address records out of the replies. AskNameServers encodes the question with Message and passes
// each datagram to Read, whose EFI_NOT_READY keeps the wait for the current server going, while
// another status ends the whole question. SkipName moves Read over the names in the question and
// answer sections.
constexpr UINT16 kTypeA = 1;
constexpr UINT16 kTypeAaaa = 28;
constexpr UINT16 kClassInternet = 1;
constexpr UINT8 kNameError = 3;

UINT16 Read16(const UINT8 *At) { return static_cast<UINT16>(At[0] << 8 | At[1]); }

void Put16(std::vector<UINT8> &Out, UINT16 Value) {
  Out.push_back(static_cast<UINT8>(Value >> 8));
  Out.push_back(static_cast<UINT8>(Value));
}

// The question message, or an empty one when the name has an empty or over-long label.
std::vector<UINT8> Message(UINT16 Id, const std::string &Name, UINT16 Type) {
  std::vector<UINT8> Out;
  Put16(Out, Id);
  Put16(Out, 0x0100);  // a query, recursion desired
  // One question; the six zero bytes after it are the answer, authority and additional counts,
  // which complete the 12-byte header.
  Put16(Out, 1);
  Out.insert(Out.end(), 6, 0);
  size_t Start = 0;
  while (Start < Name.size()) {
    size_t Dot = Name.find('.', Start);
    size_t End = Dot == std::string::npos ? Name.size() : Dot;
    // The top two bits of a length byte mark compression, hence the limit of 63. The name a.bc
    // becomes 1 a 2 b c 0. A trailing dot is accepted, since Start then equals the size and the
    // loop ends.
    if (End == Start || End - Start > 63) {
      return {};
    }
    Out.push_back(static_cast<UINT8>(End - Start));
    Out.insert(Out.end(), Name.begin() + Start, Name.begin() + End);
    Start = End + 1;
  }
  Out.push_back(0);
  Put16(Out, Type);
  Put16(Out, kClassInternet);
  return Out;
}

// The offset after the name at At (labels or a compression pointer); 0 when it runs past Size.
size_t SkipName(const UINT8 *Reply, size_t Size, size_t At) {
  while (At < Size) {
    UINT8 Length = Reply[At];
    if (Length == 0) {
      return At + 1;
    }
    // A pointer takes two bytes and ends the name, so it is stepped over and not followed.
    if ((Length & 0xC0) == 0xC0) {
      return At + 2 <= Size ? At + 2 : 0;
    }
    At += 1 + Length;
  }
  return 0;
}

// EFI_SUCCESS, EFI_NOT_FOUND, or EFI_NOT_READY when the reply does not settle the question.
EFI_STATUS Read(const UINT8 *Reply, size_t Size, UINT16 Id, UINT16 Type,
                std::vector<std::vector<UINT8>> *Addresses) {
  if (Size < 12 || Read16(Reply) != Id || (Reply[2] & 0x80) == 0) {
    return EFI_NOT_READY;
  }
  UINT8 Code = Reply[3] & 0x0F;
  if (Code == kNameError) {
    return EFI_NOT_FOUND;
  }
  // Other error codes, such as a server failure, do not settle whether the name exists, so another
  // server may still answer.
  if (Code != 0) {
    return EFI_NOT_READY;
  }
  size_t At = 12;
  for (UINT16 Question = 0; Question < Read16(Reply + 4); Question++) {
    At = SkipName(Reply, Size, At);
    if (At == 0 || At + 4 > Size) {
      return EFI_NOT_READY;
    }
    At += 4;
  }
  size_t Wanted = Type == kTypeA ? 4 : 16;
  for (UINT16 Answer = 0; Answer < Read16(Reply + 6); Answer++) {
    At = SkipName(Reply, Size, At);
    if (At == 0 || At + 10 > Size) {
      return EFI_NOT_READY;
    }
    // Type, class, a four-byte lifetime and the data length make up these ten bytes. The owner
    // name is not compared: of an alias record and the A record after it, the first is stepped
    // over by its length and the second is kept.
    UINT16 RecordType = Read16(Reply + At);
    UINT16 RecordClass = Read16(Reply + At + 2);
    UINT16 Length = Read16(Reply + At + 8);
    At += 10;
    if (At + Length > Size) {
      return EFI_NOT_READY;
    }
    if (RecordType == Type && RecordClass == kClassInternet && Length == Wanted) {
      Addresses->emplace_back(Reply + At, Reply + At + Length);
    }
    At += Length;
  }
  return Addresses->empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

}  // namespace

EFI_STATUS AskNameServers(const DnsQuestion &Question, std::vector<std::vector<UINT8>> *Addresses) {
  Addresses->clear();
  UINT16 Type = Question.Ipv6 ? kTypeAaaa : kTypeA;
  auto Id =
      static_cast<UINT16>(getpid() ^ std::chrono::steady_clock::now().time_since_epoch().count());
  std::vector<UINT8> Query = Message(Id, Question.Name, Type);
  if (Query.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  // The servers are gone through once per try: two servers, three tries and 2 seconds make about
  // 12 seconds at most.
  for (unsigned Try = 0; Try < Question.Tries; Try++) {
    for (const sockaddr_storage &Server : Question.Servers) {
      socklen_t Length = Server.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
      int Socket = socket(Server.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (Socket < 0) {
        continue;
      }
      EFI_STATUS Status = EFI_NOT_READY;
      // Connecting the UDP socket makes the host deliver datagrams from this server alone.
      if (connect(Socket, reinterpret_cast<const sockaddr *>(&Server), Length) == 0 &&
          send(Socket, Query.data(), Query.size(), 0) == static_cast<ssize_t>(Query.size())) {
        // One deadline covers the replies that settle nothing too, so they cannot stretch the
        // wait. Left is tested before poll because a negative timeout would wait without end.
        auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(Question.WaitSeconds);
        while (Status == EFI_NOT_READY) {
          auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
              Limit - std::chrono::steady_clock::now());
          pollfd Wait = {Socket, POLLIN, 0};
          if (Left.count() <= 0 || poll(&Wait, 1, static_cast<int>(Left.count())) <= 0) {
            break;
          }
          UINT8 Reply[4096];
          ssize_t Got = recv(Socket, Reply, sizeof(Reply), 0);
          if (Got <= 0) {
            break;
          }
          Status = Read(Reply, static_cast<size_t>(Got), Id, Type, Addresses);
        }
      }
      close(Socket);
      if (Status != EFI_NOT_READY) {
        return Status;
      }
      // A malformed reply may have left addresses behind; the next server starts with none.
      Addresses->clear();
    }
  }
  return EFI_TIMEOUT;
}

}  // namespace kest::net
