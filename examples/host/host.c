/* host.c - a host of kolv32.dll in one file: runs SQL and prints what it reads.
 *
 *   host CONNECTION [SQL]...
 *
 * Runs each SQL statement in turn (without one: makes a table "greeting",
 * stores a line and reads it back) and prints the records of each query,
 * tab-separated under a line of column names.  A failure prints ivlib.dll's
 * error text and ends with exit status 1.
 *
 * kolv32.dll's execute calls show the failure in the "SQL Warning" box that a
 * host's users see, and return once it is closed: a host that runs where
 * nobody can click keeps its SQL from failing, or calls the qe... functions
 * of ivlib.dll itself.
 */
#include <stdio.h>

#include "kolv32.h"
#include "ivlib.h"

static int fail(const char *what)
{
    fprintf(stderr, "host: %s: %s\n", what, qeErrMsg());
    return 1;
}

/* Prints a query's records (a statement without columns prints nothing).  A
   value longer than the buffer is cut, as a host with fixed buffers cuts it. */
static int print_result(int statement)
{
    char value[4096];
    int columns = KOLVNumCols_(statement), column, status;

    if (columns <= 0)
        return columns < 0 ? fail("the columns") : 0;
    for (column = 1; column <= columns; column++) {
        if (KOLVColNameBuf_(column, 0, statement, value) < 0)
            return fail("a column name");
        printf("%s%s", column > 1 ? "\t" : "", value);
    }
    printf("\n");
    while ((status = KOLVFetchNext_(statement)) == IVLIB_OK) {
        for (column = 1; column <= columns; column++) {
            status = KOLVValCharBufLimit_(statement, column, value, sizeof value);
            if (status < 0)
                return fail("a value");
            printf("%s%s", column > 1 ? "\t" : "", status == IVLIB_NULL_VALUE ? "NULL" : value);
        }
        printf("\n");
    }
    return status == IVLIB_NO_MORE_RECORDS ? 0 : fail("fetching");
}

static int run(int connection, const char *sql)
{
    int statement = KOLVQryAllocate_(connection, sql), failed;

    if (statement <= 0)
        return fail(sql);
    failed = KOLVSQLExecute_(statement) != IVLIB_OK ? fail(sql) : print_result(statement);
    KOLVQryFree_(statement);
    return failed;
}

int main(int argc, char **argv)
{
    static const char *const greeting[] = {
        "CREATE TABLE IF NOT EXISTS greeting (id INTEGER, text VARCHAR(40))",
        "DELETE FROM greeting",
        "INSERT INTO greeting VALUES (1, 'hello from a host')",
        "SELECT id, text FROM greeting",
    };
    const char *const *sql = argc > 2 ? (const char *const *)argv + 2 : greeting;
    int count = argc > 2 ? argc - 2 : (int)(sizeof greeting / sizeof *greeting);
    int connection, failed = 0, i;

    if (argc < 2) {
        fprintf(stderr, "usage: host CONNECTION [SQL]...\n"
                        "  e.g. host \"IVLIB_ENGINE=sqlite;Database=quick.db\"\n");
        return 2;
    }
    if (KOLVLibInit_() != IVLIB_OK)
        return fail("starting ivlib.dll");
    connection = KOLVConnect_(argv[1]);
    if (connection <= 0) {
        failed = fail("connecting");
    } else {
        for (i = 0; i < count && !failed; i++)
            failed = run(connection, sql[i]);
        KOLVDisconnect_(connection);
    }
    KOLVLibTerm_();
    return failed;
}
