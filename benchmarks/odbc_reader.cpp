// The floor of kolvsql's time and memory: reads a result through direct
// ODBC as ivlib.dll reads it under Wine (bound_blocks.h), and prints
// nothing.  What it needs is the driver's own work and cache of the result.
//
//   KOLV_BENCH_CONNECTION=... odbc_reader.exe "SELECT ..."
#include <cstdio>
#include <cstdlib>

#include "bound_blocks.h"

int main(int argc, char **argv)
{
    const char *connection = std::getenv("KOLV_BENCH_CONNECTION");
    if (argc != 2 || !connection) {
        std::fprintf(stderr, "usage: KOLV_BENCH_CONNECTION=... odbc_reader.exe SQL\n");
        return 2;
    }
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)connection, SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT)))
        return 1;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)argv[1], SQL_NTS)))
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
