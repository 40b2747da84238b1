/* The memory routines of the images (support/base/memory/CompilerIntrinsicsUefi.cpp). */
#pragma once
#include <stddef.h>
void *memcpy(void *Destination, const void *Source, size_t Length);
void *memset(void *Destination, int Value, size_t Length);
