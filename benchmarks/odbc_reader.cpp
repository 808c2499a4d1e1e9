// The floor of kolvsql's memory: reads a result through direct ODBC on the
// static cursor that ivlib.dll uses, each value by SQLGetData, and prints
// nothing.  What it needs is the driver's own cache of the result.
//
//   KOLV_BENCH_CONNECTION=... odbc_reader.exe "SELECT ..."
#include <windows.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>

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
    char value[512];
    SQLLEN indicator;
    long long records = 0;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        for (SQLUSMALLINT c = 1; c <= columns; ++c)
            SQLGetData(stmt, c, SQL_C_CHAR, value, sizeof value, &indicator);
        ++records;
    }
    std::fprintf(stderr, "%lld records\n", records);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
