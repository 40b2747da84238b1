/* What Configure would write for a build with no operating system and no assembler. */
#pragma once
#define OPENSSL_CONFIGURED_API 30000
#define OPENSSL_NO_ASM
#define OPENSSL_NO_STDIO
#define OPENSSL_NO_SOCK
#define OPENSSL_NO_THREADS
