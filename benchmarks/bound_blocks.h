// Direct ODBC as fast as a host could write it: blocks of records of 8-bit
// text in the library's shape (block_shape.h: 64 records a fetch, values of
// no known size in 512 bytes), each value copied out to the host's own, on
// whatever cursor the statement has.  Shared by read_bench.cpp and
// odbc_reader.cpp.
#ifndef KOLV_BENCH_BOUND_BLOCKS_H
#define KOLV_BENCH_BOUND_BLOCKS_H

#include <windows.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "block_shape.h"

// Where each value is copied out to, as a host would.
inline char hostValue[ivlib::block_shape::kOpenWidth];

struct BlocksRead {
    long long records = 0, bytes = 0;
    SQLRETURN failed = SQL_SUCCESS;  // the fetch that failed, if one did
};

// Reads the rest of the executed statement's result.
inline BlocksRead ReadBoundBlocks(SQLHSTMT stmt)
{
    constexpr SQLULEN kRows = ivlib::block_shape::kMaxRows;
    constexpr SQLLEN kWidth = ivlib::block_shape::kOpenWidth;
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    std::vector<char> values(columns * kRows * kWidth);
    std::vector<SQLLEN> lengths(columns * kRows);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    for (SQLUSMALLINT c = 0; c < columns; ++c)
        SQLBindCol(stmt, c + 1, SQL_C_CHAR, &values[c * kRows * kWidth], kWidth, &lengths[c * kRows]);
    BlocksRead read;
    for (SQLRETURN rc; (rc = SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) != SQL_NO_DATA;) {
        if (!SQL_SUCCEEDED(rc)) {
            read.failed = rc;
            break;
        }
        for (SQLULEN r = 0; r < fetched; ++r)
            for (SQLSMALLINT c = 0; c < columns; ++c) {
                const SQLLEN length = std::min<SQLLEN>(std::max<SQLLEN>(0, lengths[c * kRows + r]), kWidth - 1);
                std::memcpy(hostValue, &values[(c * kRows + r) * kWidth], static_cast<size_t>(length) + 1);
                read.bytes += length;
            }
        read.records += static_cast<long long>(fetched);
    }
    return read;
}

#endif
