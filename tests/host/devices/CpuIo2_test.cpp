// CPU I/O 2 memory cycles over this process's memory: bytes read and written where memory is,
// and a refusal where there is none or it cannot be written, instead of the end of the process.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "host/devices/CpuIo2.h"

namespace kest::devices {
namespace {

TEST(HostCpuIo2, MemoryCyclesReachOnlyMemoryThatIsThere) {
  dxe::Platform Platform;
  CpuIo2 Io(Platform);
  EFI_CPU_IO2_PROTOCOL *P = Io.Protocol();
  std::vector<UINT8> Memory = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<UINT8> Read(8);
  EXPECT_EQ(P->Mem.Read(P, EfiCpuIoWidthUint8, (UINT64)(uintptr_t)Memory.data(), 8, Read.data()),
            EFI_SUCCESS);
  EXPECT_EQ(Read, Memory);
  UINT8 Nine[2] = {9, 9};
  EXPECT_EQ(P->Mem.Write(P, EfiCpuIoWidthUint16, (UINT64)(uintptr_t)Memory.data(), 1, Nine),
            EFI_SUCCESS);
  EXPECT_EQ(Memory[0], 9);
  EXPECT_EQ(Memory[1], 9);

  long Page = sysconf(_SC_PAGESIZE);
  auto *ReadOnly = (UINT8 *)mmap(nullptr, 2 * Page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(ReadOnly, MAP_FAILED);
  ASSERT_EQ(munmap(ReadOnly + Page, Page), 0);
  struct Case {
    const char *What;
    bool Write;
    UINT64 Address;
    UINTN Count;
  };
  const Case kCases[] = {
      {"page 0", false, 0, 4},
      {"a write to a read-only page", true, (UINT64)(uintptr_t)ReadOnly, 2},
      {"a read running off into an unmapped page", false, (UINT64)(uintptr_t)ReadOnly + Page - 2,
       4},
  };
  for (const Case &Row : kCases) {
    UINT8 Buffer[4] = {0x55, 0x55, 0x55, 0x55};
    EFI_STATUS Status = Row.Write
                            ? P->Mem.Write(P, EfiCpuIoWidthUint8, Row.Address, Row.Count, Buffer)
                            : P->Mem.Read(P, EfiCpuIoWidthUint8, Row.Address, Row.Count, Buffer);
    EXPECT_EQ(Status, EFI_DEVICE_ERROR) << Row.What;
  }
  EXPECT_EQ(P->Mem.Read(P, EfiCpuIoWidthUint8, (UINT64)(uintptr_t)ReadOnly, 4, Read.data()),
            EFI_SUCCESS);
  EXPECT_EQ(Read[0], 0);
  munmap(ReadOnly, Page);
}

}  // namespace
}  // namespace kest::devices
