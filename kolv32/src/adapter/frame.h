/* What every entry point shares: the public declarations, the binding to
   ivlib.dll, and the two ways a library result reaches the host. */
#ifndef KOLV_ADAPTER_FRAME_H
#define KOLV_ADAPTER_FRAME_H

#define KOLV32_BUILD
#include "kolv32.h"
#include "ivlib_binding.h"

/* Low 16 bits, sign-extended: what the host sees of a narrow result, and all
   that qeFetchRandom sees of a record number.   0x0001FFFF -> -1, 0x8000 -> -32768 */
static inline int narrow(int value) { return (short)value; }

/* All 32 bits, for counts, record numbers and widths that may pass 32767. */
static inline int wide(int value) { return value; }

#endif
