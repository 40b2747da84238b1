// Terminal input decoding: the sequences of xterm, the Linux console and VT220 terminals.
#include "host/console/VtKeys.h"

#include <array>
#include <cstdlib>

namespace kest::console {

namespace {

constexpr char kEsc = 0x1B;

EFI_KEY_DATA Key(UINT16 ScanCode, CHAR16 Char, UINT32 Shift = 0) {
  EFI_KEY_DATA Data{};
  Data.Key.ScanCode = ScanCode;
  Data.Key.UnicodeChar = Char;
  Data.KeyState.KeyShiftState = Shift == 0 ? 0 : (EFI_SHIFT_STATE_VALID | Shift);
  return Data;
}

// The xterm modifier parameter: 1 + shift (1) + alt (2) + control (4) + meta (8).
UINT32 Modifiers(int Parameter) {
  if (Parameter < 2) {
    return 0;
  }
  int Bits = Parameter - 1;
  UINT32 Shift = 0;
  if ((Bits & 1) != 0) Shift |= EFI_LEFT_SHIFT_PRESSED;
  if ((Bits & 2) != 0) Shift |= EFI_LEFT_ALT_PRESSED;
  if ((Bits & 4) != 0) Shift |= EFI_LEFT_CONTROL_PRESSED;
  if ((Bits & 8) != 0) Shift |= EFI_LEFT_LOGO_PRESSED;
  return Shift;
}

// Final letters of CSI and SS3 sequences that name a key by themselves.
UINT16 LetterScanCode(char Final) {
  switch (Final) {
    case 'A':
      return SCAN_UP;
    case 'B':
      return SCAN_DOWN;
    case 'C':
      return SCAN_RIGHT;
    case 'D':
      return SCAN_LEFT;
    case 'H':
      return SCAN_HOME;
    case 'F':
      return SCAN_END;
    case 'P':
      return SCAN_F1;
    case 'Q':
      return SCAN_F2;
    case 'R':
      return SCAN_F3;
    case 'S':
      return SCAN_F4;
    default:
      return SCAN_NULL;
  }
}

// The number of "ESC [ n ~".
UINT16 TildeScanCode(int Number) {
  switch (Number) {
    case 1:
    case 7:
      return SCAN_HOME;
    case 2:
      return SCAN_INSERT;
    case 3:
      return SCAN_DELETE;
    case 4:
    case 8:
      return SCAN_END;
    case 5:
      return SCAN_PAGE_UP;
    case 6:
      return SCAN_PAGE_DOWN;
    case 11:
      return SCAN_F1;
    case 12:
      return SCAN_F2;
    case 13:
      return SCAN_F3;
    case 14:
      return SCAN_F4;
    case 15:
      return SCAN_F5;
    case 17:
      return SCAN_F6;
    case 18:
      return SCAN_F7;
    case 19:
      return SCAN_F8;
    case 20:
      return SCAN_F9;
    case 21:
      return SCAN_F10;
    case 23:
      return SCAN_F11;
    case 24:
      return SCAN_F12;
    default:
      return SCAN_NULL;
  }
}

// One byte below 0x80 that is not ESC.
EFI_KEY_DATA AsciiKey(unsigned char Byte) {
  switch (Byte) {
    case 0x08:
    case 0x7F:
      return Key(SCAN_NULL, CHAR_BACKSPACE);
    case 0x09:
      return Key(SCAN_NULL, CHAR_TAB);
    // Enter is CR from a raw terminal and LF from a pipe.
    case 0x0A:
    case 0x0D:
      return Key(SCAN_NULL, CHAR_CARRIAGE_RETURN);
    default:
      break;
  }
  if (Byte >= 0x01 && Byte <= 0x1A) {
    // Ctrl+letter: the letter with the control key, as a keyboard reports it.
    return Key(SCAN_NULL, static_cast<CHAR16>(u'a' + Byte - 1), EFI_LEFT_CONTROL_PRESSED);
  }
  return Key(SCAN_NULL, Byte);
}

}  // namespace

VtKeyDecoder::Result VtKeyDecoder::Decode(std::string_view In, std::vector<EFI_KEY_DATA> *Keys,
                                          size_t *Used) const {
  auto Byte = static_cast<unsigned char>(In[0]);
  if (Byte == 0) {
    *Used = 1;
    return Result::Unknown;
  }
  if (Byte >= 0x80) {
    size_t Length = Byte >= 0xF0 ? 4 : Byte >= 0xE0 ? 3 : Byte >= 0xC0 ? 2 : 0;
    if (Length == 0) {
      *Used = 1;
      return Result::Unknown;
    }
    if (In.size() < Length) {
      return Result::NeedMore;
    }
    uint32_t Point = Byte & (0x7F >> Length);
    for (size_t Index = 1; Index < Length; Index++) {
      auto Next = static_cast<unsigned char>(In[Index]);
      if ((Next & 0xC0) != 0x80) {
        *Used = Index;
        return Result::Unknown;
      }
      Point = (Point << 6) | (Next & 0x3F);
    }
    *Used = Length;
    // Characters outside UCS-2 and surrogate halves have no key.
    if (Point > 0xFFFF || (Point >= 0xD800 && Point < 0xE000) || Point < 0x80) {
      return Result::Unknown;
    }
    Keys->push_back(Key(SCAN_NULL, static_cast<CHAR16>(Point)));
    return Result::Key;
  }
  if (Byte != kEsc) {
    Keys->push_back(AsciiKey(Byte));
    *Used = 1;
    return Result::Key;
  }
  if (In.size() < 2) {
    return Result::NeedMore;
  }
  char Kind = In[1];
  if (Kind == 'O') {
    if (In.size() < 3) {
      return Result::NeedMore;
    }
    *Used = 3;
    UINT16 Scan = LetterScanCode(In[2]);
    if (Scan == SCAN_NULL) {
      return Result::Unknown;
    }
    Keys->push_back(Key(Scan, 0));
    return Result::Key;
  }
  if (Kind == '[') {
    if (In.size() < 3) {
      return Result::NeedMore;
    }
    if (In[2] == '[') {
      // The Linux console's F1-F5: ESC [ [ A to E.
      if (In.size() < 4) {
        return Result::NeedMore;
      }
      *Used = 4;
      if (In[3] < 'A' || In[3] > 'E') {
        return Result::Unknown;
      }
      Keys->push_back(Key(static_cast<UINT16>(SCAN_F1 + (In[3] - 'A')), 0));
      return Result::Key;
    }
    size_t Final = 2;
    std::array<int, 2> Parameters = {0, 0};
    size_t Count = 0;
    for (; Final < In.size(); Final++) {
      char Here = In[Final];
      if (Here >= '0' && Here <= '9') {
        if (Count < Parameters.size() && Parameters[Count] < 1000) {
          Parameters[Count] = Parameters[Count] * 10 + (Here - '0');
        }
      } else if (Here == ';') {
        Count++;
      } else if (static_cast<unsigned char>(Here) >= 0x40 &&
                 static_cast<unsigned char>(Here) <= 0x7E) {
        break;
      } else if (static_cast<unsigned char>(Here) < 0x20 ||
                 static_cast<unsigned char>(Here) > 0x3F) {
        // Not a sequence after all: the ESC and '[' go as keys of their own.
        *Used = 1;
        Keys->push_back(Key(SCAN_ESC, 0));
        return Result::Key;
      }
    }
    if (Final == In.size()) {
      return Result::NeedMore;
    }
    *Used = Final + 1;
    char Letter = In[Final];
    if (Letter == 'Z') {
      Keys->push_back(Key(SCAN_NULL, CHAR_TAB, EFI_LEFT_SHIFT_PRESSED));
      return Result::Key;
    }
    UINT16 Scan = Letter == '~' ? TildeScanCode(Parameters[0]) : LetterScanCode(Letter);
    if (Scan == SCAN_NULL) {
      return Result::Unknown;
    }
    Keys->push_back(Key(Scan, 0, Modifiers(Parameters[1])));
    return Result::Key;
  }
  if (Kind == kEsc || !EscapeIsAlt_) {
    // ESC ESC, or ESC and a key from a pipe: the first is the Esc key; what follows starts again.
    Keys->push_back(Key(SCAN_ESC, 0));
    *Used = 1;
    return Result::Key;
  }
  // ESC and a key: that key with Alt.
  std::vector<EFI_KEY_DATA> Inner;
  size_t InnerUsed = 0;
  Result Outcome = Decode(In.substr(1), &Inner, &InnerUsed);
  if (Outcome == Result::NeedMore) {
    return Outcome;
  }
  *Used = 1 + InnerUsed;
  for (EFI_KEY_DATA &Data : Inner) {
    Data.KeyState.KeyShiftState |= EFI_SHIFT_STATE_VALID | EFI_LEFT_ALT_PRESSED;
    Keys->push_back(Data);
  }
  return Outcome;
}

void VtKeyDecoder::Feed(std::string_view Bytes, uint64_t Now, std::vector<EFI_KEY_DATA> *Keys) {
  if (Pending_.empty()) {
    Since_ = Now;
  }
  Pending_.append(Bytes);
  std::string_view In = Pending_;
  size_t Start = 0;
  while (Start < In.size()) {
    size_t Used = 0;
    if (Decode(In.substr(Start), Keys, &Used) == Result::NeedMore) {
      break;
    }
    Start += Used;
    Since_ = Now;
  }
  Pending_.erase(0, Start);
}

void VtKeyDecoder::Expire(uint64_t Now, std::vector<EFI_KEY_DATA> *Keys) {
  if (Pending_.empty() || Now - Since_ < kEscapeTimeout) {
    return;
  }
  FlushPending(Keys);
}

void VtKeyDecoder::FlushPending(std::vector<EFI_KEY_DATA> *Keys) {
  std::string_view In = Pending_;
  size_t Start = 0;
  while (Start < In.size()) {
    size_t Used = 0;
    if (Decode(In.substr(Start), Keys, &Used) != Result::NeedMore) {
      Start += Used;
      continue;
    }
    // What never finished: a lone ESC is the Esc key, a cut UTF-8 character is dropped.
    if (In[Start] == kEsc) {
      Keys->push_back(Key(SCAN_ESC, 0));
    }
    Start++;
  }
  Pending_.clear();
}

}  // namespace kest::console
