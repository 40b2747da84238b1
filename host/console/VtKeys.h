// Terminal input bytes to UEFI keys: UTF-8 characters, control characters, and the VT and
// xterm escape sequences of the cursor, editing and function keys with their modifiers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Protocol/SimpleTextInEx.h"

namespace kest::console {

class VtKeyDecoder {
 public:
  // How long a lone ESC waits for the rest of a sequence before it counts as the Esc key, in
  // the platform clock's 100-ns units.
  static constexpr uint64_t kEscapeTimeout = 500000;

  // EscapeIsAlt: ESC and a key that starts no sequence is that key with Alt, as a terminal
  // sends it. Without it (bytes from a pipe or file, where no timing tells them apart) the two
  // are the Esc key and that key.
  explicit VtKeyDecoder(bool EscapeIsAlt = true) : EscapeIsAlt_(EscapeIsAlt) {}

  // Decodes what it can of Bytes, read at Now; keys come out in order.
  void Feed(std::string_view Bytes, uint64_t Now, std::vector<EFI_KEY_DATA> *Keys);
  // An unfinished sequence older than the time-out becomes the keys it is made of.
  void Expire(uint64_t Now, std::vector<EFI_KEY_DATA> *Keys);
  bool Waiting() const { return !Pending_.empty(); }

 private:
  enum class Result { Key, NeedMore, Unknown };
  // Decodes the key at the start of In; the pending bytes are walked by offset and cut once a
  // feed is done, so that decoding stays linear in the bytes.
  Result Decode(std::string_view In, std::vector<EFI_KEY_DATA> *Keys, size_t *Used) const;
  void FlushPending(std::vector<EFI_KEY_DATA> *Keys);

  bool EscapeIsAlt_;
  std::string Pending_;
  uint64_t Since_ = 0;
};

}  // namespace kest::console
