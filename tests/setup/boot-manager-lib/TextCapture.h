// A text output that keeps what is written to it and the modes asked for: the console of the
// boot manager library's tests, and a console device its console variables can name.
#pragma once

#include <string>
#include <vector>

#include "Protocol/SimpleTextOut.h"

namespace kest::test {

class TextCapture {
 public:
  TextCapture() {
    Record_.Owner = this;
    auto &P = Record_.Protocol;
    P.OutputString = Output;
    P.SetMode = SetMode;
    P.Mode = &Mode_;
    Mode_.MaxMode = 1;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol() { return &Record_.Protocol; }
  SIMPLE_TEXT_OUTPUT_MODE &Mode() { return Mode_; }

  std::u16string Text;
  std::vector<UINTN> ModesSet;

 private:
  struct Record {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
    TextCapture *Owner;
  };
  static TextCapture &Of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
    return *reinterpret_cast<Record *>(This)->Owner;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Output(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                CONST CHAR16 *String) {
    Of(This).Text += String;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
    Of(This).ModesSet.push_back(ModeNumber);
    Of(This).Mode_.Mode = INT32(ModeNumber);
    return EFI_SUCCESS;
  }

  Record Record_{};
  SIMPLE_TEXT_OUTPUT_MODE Mode_{};
};

}  // namespace kest::test
