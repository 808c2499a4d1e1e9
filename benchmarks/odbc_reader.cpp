// The floor of a host's time and memory: reads a result through direct ODBC
// in bound blocks (bound_blocks.h), and prints nothing but the count.  On a
// static cursor, the fastest read where the driver holds the whole result;
// with --stream, on the forward-only cursor, which streams where the
// connection string asks its driver to (StepAPI=1, UseDeclareFetch=1,
// MariaDB's OPTION bit 1048576).
//
//   KOLV_BENCH_CONNECTION=... odbc_reader.exe [--stream] "SELECT ..."
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bound_blocks.h"
#include "odbc_connection.h"

int main(int argc, char **argv)
{
    const char *connection = std::getenv("KOLV_BENCH_CONNECTION");
    const bool stream = argc == 3 && std::strcmp(argv[1], "--stream") == 0;
    if (argc != 2 + stream || !connection) {
        std::fprintf(stderr, "usage: KOLV_BENCH_CONNECTION=... odbc_reader.exe [--stream] SQL\n");
        return 2;
    }
    const char *sql = argv[argc - 1];
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt;
    if (!ConnectOdbc(connection, &env, &dbc))
        return 1;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    if (!stream)
        SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS)))
        return 1;
    const BlocksRead read = ReadBoundBlocks(stmt);
    if (read.failed != SQL_SUCCESS)
        return 1;
    std::fprintf(stderr, "%lld records\n", read.records);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
