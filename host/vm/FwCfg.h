// The hypervisor's fw_cfg device: selector 0x510, data 0x511, DMA address 0x514 (high half) and
// 0x518 (low half, which starts the transfer). Its items and file directory come from a
// description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/vm/PortBus.h"

namespace kest::vm {

enum class FwCfgMode { Absent, PortsOnly, Dma };

struct FwCfgFileEntry {
  // Names of 56 characters or more fill the directory's name field without a NUL.
  std::string Name;
  std::vector<uint8_t> Data;
};

struct FwCfgDescription {
  FwCfgMode Mode = FwCfgMode::Dma;
  // Items by number. Items 0 (signature) and 1 (revision and features) follow from the mode
  // unless given here; 0x19 (the file directory) is always built from Files.
  std::map<uint16_t, std::vector<uint8_t>> Items;
  // The files in directory order, at items 0x20, 0x21, ...
  std::vector<FwCfgFileEntry> Files;
};

class FwCfg : public PortDevice {
 public:
  static constexpr uint16_t kSelectorPort = 0x510;
  static constexpr uint16_t kDataPort = 0x511;
  static constexpr uint16_t kDmaHighPort = 0x514;
  static constexpr uint16_t kDmaLowPort = 0x518;
  static constexpr uint16_t kSignatureItem = 0;
  static constexpr uint16_t kRevisionItem = 1;
  static constexpr uint16_t kFileDirectoryItem = 0x19;
  static constexpr uint16_t kFirstFileItem = 0x20;
  static constexpr size_t kFileNameSize = 56;
  static constexpr uint32_t kDmaError = 1;
  static constexpr uint32_t kDmaRead = 2;
  static constexpr uint32_t kDmaSkip = 4;
  static constexpr uint32_t kDmaSelect = 8;

  explicit FwCfg(const FwCfgDescription &Description);

  uint32_t Read(uint16_t Port, uint8_t Width) override;
  void Write(uint16_t Port, uint8_t Width, uint32_t Value) override;

  // Every later DMA transfer ends with the error bit set and moves no data.
  void FailDma(bool Fail) { FailDma_ = Fail; }
  unsigned DmaTransfers() const { return DmaTransfers_; }
  uint16_t Selected() const { return Selected_; }

 private:
  void Select(uint16_t Item);
  void RunDma(uint64_t Address);
  const std::vector<uint8_t> *SelectedData() const;

  bool Dma_;
  std::map<uint16_t, std::vector<uint8_t>> Items_;
  uint16_t Selected_ = 0;
  size_t Offset_ = 0;
  uint32_t DmaHigh_ = 0;
  bool FailDma_ = false;
  unsigned DmaTransfers_ = 0;
};

}  // namespace kest::vm
