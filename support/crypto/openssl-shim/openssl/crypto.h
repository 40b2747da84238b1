/* Of the crypto header, only the clearing routine of crypto/mem_clr.c. */
#pragma once
#include <stddef.h>
void OPENSSL_cleanse(void *ptr, size_t len);
