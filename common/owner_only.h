// Files that only their user may open: kolvsql's history, ivlib.dll's spool.
#pragma once

#include <windows.h>

// CreateFileW for a new file whose access list lets the user of this
// process read, write and delete it, and no one else: protected from what
// the folder would pass on.  Under Wine, which turns the list into the Unix
// file's mode, that mode is 600.  INVALID_HANDLE_VALUE (and GetLastError) as
// CreateFileW gives them.
HANDLE CreateOwnerOnlyFile(const wchar_t *path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
