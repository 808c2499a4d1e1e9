#include <windows.h>

/* The image's entry point.  Loading and unloading set nothing up: ivlib.dll
   is started and stopped only by the host, through KOLVLibInit_ and
   KOLVLibTerm_. */
BOOL WINAPI KolvDllEntry(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    (void)module;
    (void)reason;
    (void)reserved;
    return TRUE;
}
