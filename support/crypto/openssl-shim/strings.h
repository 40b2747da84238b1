/* Nothing of it is used by the MD5 sources. */
#pragma once
