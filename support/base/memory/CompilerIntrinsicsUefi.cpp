// The memory functions that the compiler emits calls to (block copies, zeroing of records),
// for the images, where no C library exists. They share the bodies of the memory routines and
// check nothing, as the compiler only calls them with valid blocks.
#include "support/base/memory/MemoryWorker.h"

extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Length) {
  CopyMemWorker(Destination, Source, Length);
  return Destination;
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  CopyMemWorker(Destination, Source, Length);
  return Destination;
}

void *memset(void *Destination, int Value, size_t Length) {
  SetMemWorker(Destination, Length, (UINT8)Value);
  return Destination;
}

int memcmp(const void *First, const void *Second, size_t Length) {
  return (int)CompareMemWorker(First, Second, Length);
}

}  // extern "C"
