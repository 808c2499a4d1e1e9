#include <windows.h>

#include "error_report.h"
#include "ivlib_binding.h"

void show_error_report(const char *title)
{
    /* Three statements, not one nested call: the error text must be fetched
       before anything else runs, and argument order is the compiler's. */
    const char *text = qeErrMsg();
    HWND owner = GetFocus();
    MessageBoxA(owner, text, title, MB_OK);
}
