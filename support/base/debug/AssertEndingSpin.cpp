// The assertion ending of every image but the shell: the image stops in an endless loop.
#include "support/base/debug/Debug.h"

VOID InternalAssertEnding() { SpinForever(); }
