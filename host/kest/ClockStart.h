// kest's --time option: the moment the real-time clock shows when the run starts.
#pragma once

#include <string>

#include "Uefi/RuntimeServices.h"

namespace kest::program {

// "YYYY-MM-DD HH:MM:SS" (the seconds may be left out) to a local time without a zone; FALSE
// with a reason for anything else, a date that does not exist included.
bool ParseClockStart(const std::string &Text, EFI_TIME *Time, std::string *Error);

}  // namespace kest::program
