// A connection through direct ODBC, for the benchmarks' floors: ODBC 3, the
// string of KOLV_BENCH_CONNECTION.  Shared by odbc_reader.cpp and odbc_writer.cpp.
#ifndef KOLV_BENCH_ODBC_CONNECTION_H
#define KOLV_BENCH_ODBC_CONNECTION_H

#include <windows.h>
#include <sql.h>
#include <sqlext.h>

// False when it cannot connect.
inline bool ConnectOdbc(const char *connection, SQLHENV *env, SQLHDBC *dbc)
{
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env);
    SQLSetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, *env, dbc);
    return SQL_SUCCEEDED(SQLDriverConnect(*dbc, nullptr, (SQLCHAR *)connection, SQL_NTS, nullptr, 0, nullptr,
                                          SQL_DRIVER_NOPROMPT));
}

#endif
