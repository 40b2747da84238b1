// IPv4 options (RFC 791, 3.1).
#include "network/ipv4/Ip4Option.h"

#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"

BOOLEAN Ip4OptionIsValid(const UINT8 *Option, UINT32 OptionLen, BOOLEAN Rcvd) {
  UINT32 Cur = 0;
  while (Cur < OptionLen) {
    UINT8 Type = Option[Cur];
    if (Type == IP4_OPTION_EOP) {
      return TRUE;
    }
    if (Type == IP4_OPTION_NOP) {
      Cur++;
      continue;
    }
    // Every other option has a length byte.
    if (OptionLen - Cur < 2) {
      return FALSE;
    }
    UINT8 Len = Option[Cur + 1];
    if (Type == IP4_OPTION_LSRR || Type == IP4_OPTION_SSRR || Type == IP4_OPTION_RR) {
      if (OptionLen - Cur < 3) {
        return FALSE;
      }
      UINT8 Point = Option[Cur + 2];
      if (OptionLen - Cur < Len || Len < 3 || (Len - 3) % 4 != 0 || Point > Len + 1 ||
          Point % 4 != 0) {
        return FALSE;
      }
      // A received source route must have been followed to its end; one to send starts at 4.
      if (Type != IP4_OPTION_RR) {
        if (Rcvd && Point != Len + 1) {
          return FALSE;
        }
        if (!Rcvd && Point != 4) {
          return FALSE;
        }
      }
    } else if (OptionLen - Cur < Len || Len < 2) {
      return FALSE;
    }
    Cur += Len;
  }
  return TRUE;
}

[[nodiscard]] EFI_STATUS Ip4CopyOption(const UINT8 *Option, UINT32 OptionLen, BOOLEAN FirstFragment,
                                       UINT8 *Buf, UINT32 *BufLen) {
  ASSERT(OptionLen <= IP4_MAX_OPTIONS);
  UINT8 OptBuf[IP4_MAX_OPTIONS];
  UINT32 Cur = 0;
  UINT32 Next = 0;
  while (Cur < OptionLen) {
    UINT8 Type = Option[Cur];
    if (Type == IP4_OPTION_EOP) {
      break;
    }
    if (Type == IP4_OPTION_NOP) {
      OptBuf[Next++] = IP4_OPTION_NOP;
      Cur++;
      continue;
    }
    UINT32 Len = Cur + 1 < OptionLen ? Option[Cur + 1] : 0;
    // Only options that passed the check get here; a broken length ends the walk all the same.
    if (Len < 2 || Len > OptionLen - Cur) {
      break;
    }
    if (FirstFragment || (Type & IP4_OPTION_COPY_MASK) != 0) {
      CopyMem(OptBuf + Next, Option + Cur, Len);
      Next += Len;
    }
    Cur += Len;
  }
  if (Next % 4 != 0 && Next < IP4_MAX_OPTIONS) {
    OptBuf[Next] = IP4_OPTION_EOP;
  }
  UINT32 Length = (Next + 3) & ~3U;
  if (Buf != nullptr && *BufLen >= Length) {
    ZeroMem(Buf, Length);
    CopyMem(Buf, OptBuf, Next);
  }
  *BufLen = Length;
  return EFI_SUCCESS;
}
