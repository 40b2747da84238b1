// The three OpenSSL calls of MD5, and nothing else of OpenSSL.
#include "support/crypto/Md5.h"

#include <stddef.h>

extern "C" {
int MD5_Init(void *c);
int MD5_Update(void *c, const void *data, size_t len);
int MD5_Final(unsigned char *md, void *c);
}

namespace {

// sizeof (MD5_CTX): A, B, C, D, Nl, Nh, 16 data words and num, all 32-bit (checked against
// OpenSSL's header by the host tests).
constexpr UINTN kMd5ContextSize = 23 * sizeof(UINT32);

}  // namespace

UINTN Md5GetContextSize() { return kMd5ContextSize; }

BOOLEAN Md5Init(VOID *Md5Context) { return Md5Context != nullptr && MD5_Init(Md5Context) == 1; }

BOOLEAN Md5Update(VOID *Md5Context, const VOID *Data, UINTN DataSize) {
  if (Md5Context == nullptr || (Data == nullptr && DataSize != 0)) {
    return FALSE;
  }
  return MD5_Update(Md5Context, Data, DataSize) == 1;
}

BOOLEAN Md5Final(VOID *Md5Context, UINT8 *HashValue) {
  if (Md5Context == nullptr || HashValue == nullptr) {
    return FALSE;
  }
  return MD5_Final(HashValue, Md5Context) == 1;
}
