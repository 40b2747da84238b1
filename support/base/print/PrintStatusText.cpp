// The status names of %r, as fixed-width slots indexed by the status code.
#include "support/base/print/PrintStatusText.h"

namespace {

inline constexpr UINTN WARNING_TEXT_SLOT = 25;
inline constexpr UINTN ERROR_TEXT_SLOT = 21;

// Index: the warning's value.
constexpr CHAR8 mWarningText[][WARNING_TEXT_SLOT] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
};

// Index: the error's value without its top bit; 0 is no error code.
constexpr CHAR8 mErrorText[][ERROR_TEXT_SLOT] = {
    "",
    "Load Error",
    "Invalid Parameter",
    "Unsupported",
    "Bad Buffer Size",
    "Buffer Too Small",
    "Not Ready",
    "Device Error",
    "Write Protected",
    "Out of Resources",
    "Volume Corrupt",
    "Volume Full",
    "No Media",
    "Media changed",
    "Not Found",
    "Access Denied",
    "No Response",
    "No mapping",
    "Time out",
    "Not started",
    "Already started",
    "Aborted",
    "ICMP Error",
    "TFTP Error",
    "Protocol Error",
    "Incompatible Version",
    "Security Violation",
    "CRC Error",
    "End of Media",
    "Reserved (29)",
    "Reserved (30)",
    "End of File",
    "Invalid Language",
    "Compromised Data",
};

static_assert(ARRAY_SIZE(mWarningText) == 6 && ARRAY_SIZE(mErrorText) == 34);

}  // namespace

const CHAR8 *InternalPrintStatusText(RETURN_STATUS Status) {
  if (RETURN_ERROR(Status)) {
    UINTN Code = Status & ~MAX_BIT;
    return Code >= 1 && Code < ARRAY_SIZE(mErrorText) ? mErrorText[Code] : nullptr;
  }
  return Status < ARRAY_SIZE(mWarningText) ? mWarningText[Status] : nullptr;
}
