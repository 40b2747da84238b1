/* The version macros Configure writes; the MD5 sources read only the major version. */
#pragma once
#define OPENSSL_VERSION_MAJOR 3
#define OPENSSL_VERSION_MINOR 0
#define OPENSSL_VERSION_PATCH 0
