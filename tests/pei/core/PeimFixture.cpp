// A PEIM as clang and lld-link build one: an entry point and data full of absolute addresses,
// so that the image carries 64-bit base relocations.
#define EFIAPI __attribute__((ms_abi))

extern "C" {
int Values[4] = {1, 2, 3, 4};
int *Pointers[4] = {&Values[0], &Values[1], &Values[2], &Values[3]};
const char *const Names[2] = {"first", "second"};
char Uninitialised[8192];

unsigned long long EFIAPI PeimEntry(void *FileHandle, const void **PeiServices) {
  Uninitialised[0] = Names[1][0];
  return (unsigned long long)Pointers[1] + (unsigned long long)&Uninitialised;
}
}
