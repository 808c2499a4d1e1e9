// The real kolv32.dll, loaded by the Windows loader, as the tests see it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Calls fn as __stdcall with args pushed right to left.  *stackDelta is how
// far the stack pointer ended from where a __stdcall caller expects it
// (0 when the callee popped exactly its arguments).
extern "C" uint32_t probe_stdcall(const void *fn, const uint32_t *args, int count,
                                  int32_t *stackDelta);

// Points the import address table entry of module for dll!function at
// replacement.  False when module imports no such function.
bool HookImport(HMODULE module, const char *dll, const char *function, const void *replacement);

template <typename T>
const T *ImageAt(HMODULE module, DWORD rva)
{
    return reinterpret_cast<const T *>(reinterpret_cast<const BYTE *>(module) + rva);
}

const IMAGE_NT_HEADERS32 *NtHeaders(HMODULE module);
const IMAGE_DATA_DIRECTORY &Directory(HMODULE module, int index);

// The section holding address, or nullptr when it lies outside the image.
const IMAGE_SECTION_HEADER *SectionOf(HMODULE module, uintptr_t address);
bool InReadOnlyData(HMODULE module, uintptr_t address, size_t length);

inline uint32_t Bits(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
inline const char *Text(uint32_t bits) { return reinterpret_cast<const char *>(uintptr_t{bits}); }
