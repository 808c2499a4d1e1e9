/* Library set-up and error text. */
#include "frame.h"
#include "../ui/error_report.h"

static const char kWarningTitle[] = "Warning";

int KOLV_API KOLVLibInit_(void) { return narrow(qeLibInit()); }
int KOLV_API KOLVLibTerm_(void) { return narrow(qeLibTerm()); }

int KOLV_API KOLVErrMsg_(void)
{
    show_error_report(kWarningTitle);
    /* The host gets 1 whatever happened; show_error_report has no result to pass on. */
    return 1;
}
