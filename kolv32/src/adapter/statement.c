/* Statements.  The two ways of executing report failure under opposite
   tests, because ivlib.dll signals it in opposite ways:
     qeSQLExecute  status      nonzero is failure
     qeExecSQL     statement   zero is failure
   Both test the narrowed value and return it whether or not the box showed. */
#include "frame.h"
#include "../ui/error_report.h"

static const char kSqlWarningTitle[] = "SQL Warning";

int KOLV_API KOLVQryAllocate_(int connection, const char *sql)
{
    return narrow(qeQryAllocate(connection, sql));
}

int KOLV_API KOLVQryPrepare_(int statement) { return narrow(qeQryPrepare(statement)); }

int KOLV_API KOLVSQLExecute_(int statement)
{
    int status = narrow(qeSQLExecute(statement));
    if (status != 0)
        show_error_report(kSqlWarningTitle);
    return status;
}

int KOLV_API KOLVExecSQL_(int connection, const char *sql)
{
    int statement = narrow(qeExecSQL(connection, sql));
    if (statement == 0)
        show_error_report(kSqlWarningTitle);
    return statement;
}

int KOLV_API KOLVEndSQL_(int statement) { return narrow(qeEndSQL(statement)); }
int KOLV_API KOLVQryFree_(int statement) { return narrow(qeQryFree(statement)); }
