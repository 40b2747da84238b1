// MD5 (RFC 1321) through OpenSSL's own routines: the system's libcrypto in the host build, the
// packaged OpenSSL source compiled into the image in the uefi build. The caller owns the
// context, of Md5GetContextSize () bytes.
#pragma once

#include "Uefi/BaseType.h"

inline constexpr UINTN MD5_DIGEST_SIZE = 16;

UINTN Md5GetContextSize();
// Each returns FALSE when OpenSSL reports a failure.
BOOLEAN Md5Init(VOID *Md5Context);
BOOLEAN Md5Update(VOID *Md5Context, const VOID *Data, UINTN DataSize);
BOOLEAN Md5Final(VOID *Md5Context, UINT8 *HashValue);
