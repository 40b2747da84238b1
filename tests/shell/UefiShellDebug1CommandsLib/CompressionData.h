// Data for the compressor's tests and benchmark: inputs of noise, text lines, runs longer than
// the longest match and copies from far back in the window, mixed at random; and the LHA
// archive around a compressed stream, whose blocks are -lh5- blocks, for lhasa to decode.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kest::shell::test {

inline std::vector<uint8_t> Mixed(size_t Size, unsigned Seed) {
  std::mt19937 Random(Seed);
  std::vector<uint8_t> Data;
  while (Data.size() < Size) {
    switch (Random() % 4) {
      case 0:  // noise
        for (int Count = 0; Count < 700; Count++) Data.push_back(uint8_t(Random()));
        break;
      case 1:  // text
        for (int Count = 0; Count < 60; Count++) {
          std::string Line = "line " + std::to_string(Random() % 1000) + " of the log\n";
          Data.insert(Data.end(), Line.begin(), Line.end());
        }
        break;
      case 2:  // a run longer than the longest match
        Data.insert(Data.end(), 1000, uint8_t(Random()));
        break;
      default:  // a copy from far back in the window
        if (Data.size() > 9000) {
          size_t From = Data.size() - 8000 - Random() % 100;
          for (int Count = 0; Count < 300; Count++) Data.push_back(Data[From + Count]);
        }
        break;
    }
  }
  Data.resize(Size);
  return Data;
}

inline uint16_t Crc16(const std::vector<uint8_t> &Data) {
  uint16_t Crc = 0;
  for (uint8_t Byte : Data) {
    Crc ^= Byte;
    for (int Bit = 0; Bit < 8; Bit++) Crc = (Crc & 1) ? (Crc >> 1) ^ 0xA001 : Crc >> 1;
  }
  return Crc;
}

// A level-0 header with the -lh5- method, the stream, the archive's end byte.
inline std::vector<uint8_t> LhaArchive(const std::vector<uint8_t> &Compressed,
                                       const std::vector<uint8_t> &Original) {
  uint32_t Packed = 0;
  std::memcpy(&Packed, Compressed.data(), 4);
  const std::string Name = "data.bin";
  std::vector<uint8_t> Body = {'-', 'l', 'h', '5', '-'};
  auto Put32 = [&](uint32_t Value) {
    for (int Shift = 0; Shift < 32; Shift += 8) Body.push_back(uint8_t(Value >> Shift));
  };
  Put32(Packed);
  Put32((uint32_t)Original.size());
  Put32(0);
  Body.push_back(0x20);
  Body.push_back(0);
  Body.push_back(uint8_t(Name.size()));
  Body.insert(Body.end(), Name.begin(), Name.end());
  uint16_t Crc = Crc16(Original);
  Body.push_back(uint8_t(Crc));
  Body.push_back(uint8_t(Crc >> 8));
  uint8_t Sum = 0;
  for (uint8_t Byte : Body) Sum = uint8_t(Sum + Byte);
  std::vector<uint8_t> Archive = {uint8_t(Body.size()), Sum};
  Archive.insert(Archive.end(), Body.begin(), Body.end());
  Archive.insert(Archive.end(), Compressed.begin() + 8, Compressed.begin() + 8 + Packed);
  Archive.push_back(0);
  return Archive;
}

}  // namespace kest::shell::test
