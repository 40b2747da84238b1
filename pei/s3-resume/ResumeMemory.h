// What the resume may trust of the memory the previous boot left: the lock boxes and the
// records they point to lie in memory the operating system could write while it ran, so every
// range is checked against the machine's RAM and against the memory this boot runs in before
// it is read or written.
#pragma once

#include "Base.h"

enum class ResumeAccess { Read, Write };

// TRUE when [Address, Address + Size) is not empty, does not wrap, lies in RAM (system-memory
// resource HOBs and the RAM entries of the hypervisor's etc/e820, adjacent ranges joined) and,
// for a write, clears the PEI memory of the hand-off HOB, the lock-box storage, the earlier
// boot stage's area, the PEI volume's place, every volume the foundation knows and every
// firmware volume HOB. A refused range is logged with What and the reason.
BOOLEAN IsResumeRangeUsable(const CHAR8 *What, UINT64 Address, UINT64 Size, ResumeAccess Access);

// Reads the hypervisor's memory map for the checks, then checks every entry of the lock-box
// storage as a restore would use it: its copy is read, and the place it came from is written
// when it may be restored in place, where no other box is restored. Runs before any other check
// of a resume.
BOOLEAN VerifyLockBoxStorage();
