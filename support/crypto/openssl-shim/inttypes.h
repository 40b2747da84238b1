/* The compiler's own fixed-width types. */
#pragma once
#include <stdint.h>
