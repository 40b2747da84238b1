// The hypervisor's fw_cfg device.
#include "host/vm/FwCfg.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "host/vm/PhysicalMemory.h"

namespace kest::vm {

namespace {
// Serves numbered byte items, laid out once in the constructor, through one selected item and one
// running offset. Selecting an item rewinds the offset, and both data port reads and DMA transfers
// advance it, so the two ways can be mixed on one item. Writing the low half of the DMA address
// runs the whole transfer before the write returns, so the high half must already be in place.
constexpr uint32_t kSignature = 0x554D4551;  // "QEMU"
constexpr uint32_t kTraditionalInterface = 1;
constexpr uint32_t kDmaInterface = 2;

void AppendBigEndian(std::vector<uint8_t> &Bytes, uint64_t Value, int Size) {
  for (int Index = Size - 1; Index >= 0; Index--) {
    Bytes.push_back(uint8_t(Value >> (Index * 8)));
  }
}

std::vector<uint8_t> LittleEndian32(uint32_t Value) {
  std::vector<uint8_t> Bytes(4);
  std::memcpy(Bytes.data(), &Value, 4);
  return Bytes;
}

// FW_CFG_DMA_ACCESS: Control, Length, Address, all big-endian.
struct DmaRecord {
  uint32_t Control;
  uint32_t Length;
  uint64_t Address;
};
static_assert(sizeof(DmaRecord) == 16);
}  // namespace

FwCfg::FwCfg(const FwCfgDescription &Description) : Dma_(Description.Mode == FwCfgMode::Dma) {
  Items_[kSignatureItem] = LittleEndian32(kSignature);
  Items_[kRevisionItem] = LittleEndian32(kTraditionalInterface | (Dma_ ? kDmaInterface : 0));
  // These replace the two defaults above when they carry the same numbers.
  for (const auto &[Item, Data] : Description.Items) {
    Items_[Item] = Data;
  }
  std::vector<uint8_t> Directory;
  AppendBigEndian(Directory, Description.Files.size(), 4);
  uint16_t Item = kFirstFileItem;
  for (const FwCfgFileEntry &File : Description.Files) {
    AppendBigEndian(Directory, File.Data.size(), 4);
    AppendBigEndian(Directory, Item, 2);
    // Two zero bytes complete the 64-byte entry: 4 for the size, 2 for the item, 2 zero and 56 for
    // the name.
    AppendBigEndian(Directory, 0, 2);
    char Name[kFileNameSize] = {};
    std::memcpy(Name, File.Name.data(), std::min(File.Name.size(), kFileNameSize));
    Directory.insert(Directory.end(), Name, Name + kFileNameSize);
    Items_[Item++] = File.Data;
  }
  Items_[kFileDirectoryItem] = std::move(Directory);
}

const std::vector<uint8_t> *FwCfg::SelectedData() const {
  auto Found = Items_.find(Selected_);
  return Found == Items_.end() ? nullptr : &Found->second;
}

void FwCfg::Select(uint16_t Item) {
  Selected_ = Item;
  Offset_ = 0;
}

uint32_t FwCfg::Read(uint16_t Port, uint8_t Width) {
  if (Port != kDataPort) {
    return 0;
  }
  // Past the end of an item, or for an item that does not exist, the data port reads zeros.
  uint32_t Value = 0;
  const std::vector<uint8_t> *Data = SelectedData();
  for (uint8_t Index = 0; Index < Width; Index++, Offset_++) {
    if (Data != nullptr && Offset_ < Data->size()) {
      // The item's first byte lands in the lowest bits: bytes 51 45 4D 55 read with width 4 give
      // 0x554D4551.
      Value |= uint32_t((*Data)[Offset_]) << (Index * 8);
    }
  }
  return Value;
}

void FwCfg::Write(uint16_t Port, uint8_t Width, uint32_t Value) {
  if (Port == kSelectorPort && Width == 2) {
    Select(uint16_t(Value));
  } else if (Dma_ && Port == kDmaHighPort && Width == 4) {
    // Both halves arrive big-endian: 0x00503412 written to the low port means address 0x12345000.
    // The high half is kept for later transfers too.
    DmaHigh_ = __builtin_bswap32(Value);
  } else if (Dma_ && Port == kDmaLowPort && Width == 4) {
    RunDma((uint64_t(DmaHigh_) << 32) | __builtin_bswap32(Value));
  }
}

void FwCfg::RunDma(uint64_t Address) {
  DmaTransfers_++;
  DmaRecord Record;
  PhysicalMemory::Read(Address, &Record, sizeof(Record));
  uint32_t Control = __builtin_bswap32(Record.Control);
  uint32_t Length = __builtin_bswap32(Record.Length);
  uint64_t Target = __builtin_bswap64(Record.Address);
  uint32_t Result = 0;
  // Selection comes before the error check, so even a failed transfer changes the item and rewinds
  // the offset. Control 0x0019000A selects item 0x19 and reads from its start.
  if (Control & kDmaSelect) {
    Select(uint16_t(Control >> 16));
  }
  if (FailDma_ || (Control & ~(kDmaRead | kDmaSkip | kDmaSelect | 0xFFFF0000)) != 0) {
    // A failed transfer, or one asking to write: the device is read-only.
    Result = kDmaError;
  } else if (Control & (kDmaRead | kDmaSkip)) {
    const std::vector<uint8_t> *Data = SelectedData();
    // Zero-filled, so what lies past the item's end reaches the guest as zeros, while Offset_
    // still advances by the full Length.
    std::vector<uint8_t> Bytes(Length, 0);
    for (uint32_t Index = 0; Index < Length; Index++, Offset_++) {
      if (Data != nullptr && Offset_ < Data->size()) {
        Bytes[Index] = (*Data)[Offset_];
      }
    }
    if (Control & kDmaRead) {
      PhysicalMemory::Write(Target, Bytes.data(), Length);
    }
  }
  // Written after the data, over the record's Control field: 0 tells the guest that the transfer
  // is complete, the error bit that it failed.
  uint32_t Done = __builtin_bswap32(Result);
  PhysicalMemory::Write(Address + offsetof(DmaRecord, Control), &Done, sizeof(Done));
}

}  // namespace kest::vm
