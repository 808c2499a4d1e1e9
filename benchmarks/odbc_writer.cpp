// The floor of a host's writes: N single-row INSERTs through direct ODBC,
// each committed on its own (autocommit), and the time they took.
//
//   KOLV_BENCH_CONNECTION=... odbc_writer.exe TABLE N
#include <cstdio>
#include <cstdlib>
#include <string>

#include "odbc_connection.h"

// Connecting and allocating the one statement handle come before the clock starts, so the time
// covers only building, running and closing the INSERTs. Standard output gets nothing but the
// seconds, and messages go to standard error.
int main(int argc, char **argv)
{
    const char *connection = std::getenv("KOLV_BENCH_CONNECTION");
    if (argc != 3 || !connection) {
        std::fprintf(stderr, "usage: KOLV_BENCH_CONNECTION=... odbc_writer.exe TABLE N\n");
        return 2;
    }
    const std::string table = argv[1];
    const long count = std::strtol(argv[2], nullptr, 10);
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt;
    if (!ConnectOdbc(connection, &env, &dbc)) {
        std::fprintf(stderr, "odbc_writer: cannot connect\n");
        return 1;
    }
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    LARGE_INTEGER start, end, frequency;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (long i = 1; i <= count; ++i) {
        // The table must already exist with two columns that accept, for i = 3, (3, 'a record
        // written').
        const std::string sql = "INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", 'a record written')";
        if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS))) {
            // Rows before i stay committed, and no time is printed.
            std::fprintf(stderr, "odbc_writer: INSERT %ld failed\n", i);
            return 1;
        }
        // Keeps the handle allocated for the next INSERT.
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    QueryPerformanceCounter(&end);
    // The cast keeps the fraction: 25,000,000 ticks at 10,000,000 a second print 2.500, not 2.
    std::printf("%.3f\n", static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
