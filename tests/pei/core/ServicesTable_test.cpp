// The services-table template and the default CPU I/O and PCI configuration PPIs that slots 19
// and 20 hold until a platform PEIM replaces them.
#include <gtest/gtest.h>

#include "Ppi/CpuIo.h"
#include "Ppi/PciCfg2.h"
#include "pei/core/PeiMain.h"
#include "tests/pei/PeiTestMachine.h"

namespace kest::test {

// Takes the whole template, so the tests run against the table exactly as it is defined.
void FillServiceTable(EFI_PEI_SERVICES &Table) { Table = gPs; }

namespace {

TEST(ServicesTable, HeaderAndEverySlotAreFilled) {
  EXPECT_EQ(gPs.Hdr.Signature, 0x5652455320494550u);
  EXPECT_EQ(gPs.Hdr.Revision, 0x00010046u);
  // The 24-byte header plus 28 slots of 8 bytes is 248.
  EXPECT_EQ(gPs.Hdr.HeaderSize, 0xF8u);
  EXPECT_EQ(gPs.Hdr.CRC32, 0u);
  // Every slot after the header is pointer-sized, so the rest of the table can be read as an array
  // and a slot left out of the template shows up as null.
  auto *Slots = (void *const *)((const uint8_t *)&gPs + sizeof(EFI_TABLE_HEADER));
  for (size_t Slot = 0; Slot < 28; Slot++) {
    EXPECT_NE(Slots[Slot], nullptr) << "slot " << Slot + 1;
  }
  EXPECT_EQ(gPs.CpuIo, &gPeiDefaultCpuIoPpi);
  EXPECT_EQ(gPs.PciCfg, &gPeiDefaultPciCfg2Ppi);
}

TEST(ServicesTable, DefaultAccessPpisAreNotAvailableYet) {
  PeiTestMachine Machine;
  CONST EFI_PEI_SERVICES **Ps = Machine.PeiServices();
  EFI_PEI_CPU_IO_PPI *CpuIo = (*Ps)->CpuIo;
  // A marker value: a read that stored anything, even zero, would change it.
  UINT32 Buffer = 0x12345678;
  EXPECT_EQ(CpuIo->Io.Read(Ps, CpuIo, EfiPeiCpuIoWidthUint32, 0x80, 1, &Buffer),
            EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(CpuIo->Io.Write(Ps, CpuIo, EfiPeiCpuIoWidthUint32, 0x80, 1, &Buffer),
            EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(CpuIo->Mem.Read(Ps, CpuIo, EfiPeiCpuIoWidthUint8, 0x1000, 1, &Buffer),
            EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(CpuIo->Mem.Write(Ps, CpuIo, EfiPeiCpuIoWidthUint8, 0x1000, 1, &Buffer),
            EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(Buffer, 0x12345678u);
  // These accessors return the data itself and have no status, so an unavailable read comes back
  // as 0.
  EXPECT_EQ(CpuIo->IoRead8(Ps, CpuIo, 0x80), 0);
  EXPECT_EQ(CpuIo->IoRead64(Ps, CpuIo, 0x80), 0u);
  EXPECT_EQ(CpuIo->MemRead32(Ps, CpuIo, 0x1000), 0u);
  // Writes of this kind return nothing; the calls only have to come back.
  CpuIo->IoWrite16(Ps, CpuIo, 0x80, 1);
  CpuIo->MemWrite64(Ps, CpuIo, 0x1000, 1);
  EFI_PEI_PCI_CFG2_PPI *PciCfg = (*Ps)->PciCfg;
  EXPECT_EQ(PciCfg->Read(Ps, PciCfg, EfiPeiPciCfgWidthUint32, 0, &Buffer), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(PciCfg->Write(Ps, PciCfg, EfiPeiPciCfgWidthUint32, 0, &Buffer), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(PciCfg->Modify(Ps, PciCfg, EfiPeiPciCfgWidthUint32, 0, &Buffer, &Buffer),
            EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(PciCfg->Segment, 0);
  // Nothing reached the machine's ports.
  EXPECT_EQ(Buffer, 0x12345678u);
}

}  // namespace
}  // namespace kest::test
