// The floor of kolvsql's time and memory: reads a result through direct
// ODBC as ivlib.dll reads it under Wine, on a static cursor in blocks of bound
// rows of 512-byte values, and prints nothing.  What it needs is the
// driver's own work and cache of the result.
//
//   KOLV_BENCH_CONNECTION=... odbc_reader.exe "SELECT ..."
#include <windows.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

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
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    const SQLULEN rows = 256;
    const SQLLEN width = 512;
    std::vector<char> values(columns * rows * width);
    std::vector<SQLLEN> lengths(columns * rows);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    for (SQLUSMALLINT c = 0; c < columns; ++c)
        SQLBindCol(stmt, c + 1, SQL_C_CHAR, &values[c * rows * width], width, &lengths[c * rows]);
    long long records = 0;
    while (SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)))
        records += fetched;
    std::fprintf(stderr, "%lld records\n", records);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
