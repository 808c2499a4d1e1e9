#ifndef KOLV_UI_ERROR_REPORT_H
#define KOLV_UI_ERROR_REPORT_H

/* Shows ivlib.dll's current error text in a modal box with one OK button,
   owned by the focus window, and returns once the user has closed it. */
void show_error_report(const char *title);

#endif
