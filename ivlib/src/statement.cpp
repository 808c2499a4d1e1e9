// Statements, their results, records, column descriptions and values.
#include "internal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

using namespace ivlib;

namespace ivlib {

int DescribeResult(SQLHSTMT stmt, Result &result)
{
    SQLSMALLINT count = 0;
    if (!Succeeded(SQLNumResultCols(stmt, &count)))
        return FailDiagnostic(SQL_HANDLE_STMT, stmt, "SQLNumResultCols");
    if (count == 0) {
        SQLRowCount(stmt, &result.changed);
        return IVLIB_OK;
    }
    for (SQLUSMALLINT c = 1; c <= count; ++c) {
        Column column;
        if (!Succeeded(DescribeColumn(stmt, c, &column)))
            return FailDiagnostic(SQL_HANDLE_STMT, stmt, "SQLDescribeCol");
        result.columns.push_back(std::move(column));
    }
    return IVLIB_OK;
}

int ReadValue(SQLHSTMT stmt, SQLUSMALLINT column, size_t limit, DriverValue *value)
{
    value->text.clear();
    value->null = value->more = false;
    constexpr size_t kPiece = 512;  // bytes a call
    const size_t zero = DriverUnit();
    for (;;) {
        const size_t start = value->text.size();
        value->text.resize(start + kPiece);
        SQLLEN indicator = 0;
        SQLRETURN rc = SQLGetData(stmt, column, DriverTextType(), &value->text[start], kPiece, &indicator);
        if (rc == SQL_NO_DATA || !Succeeded(rc) || indicator == SQL_NULL_DATA)
            value->text.resize(start);
        if (rc == SQL_NO_DATA)
            break;
        if (!Succeeded(rc))
            return FailDiagnostic(SQL_HANDLE_STMT, stmt, "SQLGetData");
        if (indicator == SQL_NULL_DATA) {
            value->null = true;
            return IVLIB_OK;
        }
        const bool full = rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(kPiece));
        value->text.resize(start + (full ? kPiece - zero : std::min(static_cast<size_t>(indicator), kPiece - zero)));
        if (!full)
            break;
        if (value->text.size() > limit) {
            value->more = true;
            value->text.resize(WholeDriverText(value->text.data(), value->text.size()));
            break;
        }
    }
    return IVLIB_OK;
}

int ReadResult(SQLHSTMT stmt, Result &result)
{
    if (int failure = DescribeResult(stmt, result))
        return failure;
    const auto count = static_cast<SQLUSMALLINT>(result.columns.size());
    if (count == 0)
        return IVLIB_OK;

    DriverValue value;
    std::string text;
    for (;;) {
        SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA)
            break;
        if (!Succeeded(rc))
            return FailDiagnostic(SQL_HANDLE_STMT, stmt, "SQLFetch");
        for (SQLUSMALLINT c = 1; c <= count; ++c) {
            bool replaced = false;
            if (int failure = ReadValue(stmt, c, SIZE_MAX, &value))
                return failure;
            if (int failure = HostFromDriver(value.text.data(), value.text.size(), &text, &replaced))
                return failure;
            result.Add(text.data(), text.size(),
                       (value.null ? Result::kNull : 0) | (replaced ? Result::kReplaced : 0));
        }
        ++result.records;
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    return IVLIB_OK;
}

NewStatement Allocate(int connectionHandle)
{
    NewStatement made;
    made.connection = FindConnection(connectionHandle);
    if (!made.connection)
        return made;
    made.guard = std::unique_lock<std::mutex>(made.connection->lock);
    if (!made.connection->open) {
        Fail(0, "ivlib: connection %d was closed", connectionHandle);
        return made;
    }
    auto statement = std::make_shared<Statement>();
    statement->connection = made.connection;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, made.connection->dbc, &statement->stmt))) {
        FailDiagnostic(SQL_HANDLE_DBC, made.connection->dbc, "SQLAllocHandle");
        return made;
    }
    made.statement = std::move(statement);
    return made;
}

}  // namespace ivlib

namespace {

// A statement with a result of rows, or the code why not.
int NeedRows(const Statement &statement)
{
    if (!statement.executed)
        return Fail(IVLIB_ERR_STATE, "ivlib: the statement has not been executed");
    if (statement.result.columns.empty())
        return Fail(IVLIB_ERR_STATE, "ivlib: the statement returned no records");
    return IVLIB_OK;
}

// Column (from 1) of an executed statement, or nullptr with the error set.
const Column *ColumnOf(const Statement &statement, int column, int *failure)
{
    if ((*failure = NeedRows(statement)) != IVLIB_OK)
        return nullptr;
    const auto &columns = statement.result.columns;
    if (column < 1 || column > static_cast<int>(columns.size())) {
        *failure = Fail(IVLIB_ERR_RANGE, "ivlib: column %d is not in 1..%u", column, static_cast<unsigned>(columns.size()));
        return nullptr;
    }
    return &columns[column - 1];
}

// Back to one row per fetch, each value read by SQLGetData.
void UseSingleRows(Statement &statement)
{
    if (!statement.block.bound)
        return;
    SQLFreeStmt(statement.stmt, SQL_UNBIND);
    SQLSetStmtAttr(statement.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(statement.stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(statement.stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    statement.block.bound = false;
    statement.cursorRow = 0;
}

// Lets the driver fetch a block of rows into the statement's buffers.
int UseBlocks(Statement &statement)
{
    Block &block = statement.block;
    if (block.bound)
        return IVLIB_OK;
    // A driver may allow fewer rows per fetch than asked for.
    SQLSetStmtAttr(statement.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(block.rows), 0);
    SQLULEN allowed = 1;
    SQLGetStmtAttr(statement.stmt, SQL_ATTR_ROW_ARRAY_SIZE, &allowed, 0, nullptr);
    block.rows = std::max<SQLULEN>(1, std::min(allowed, block.rows));
    SQLSetStmtAttr(statement.stmt, SQL_ATTR_ROW_STATUS_PTR, block.status, 0);
    SQLSetStmtAttr(statement.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &block.fetched, 0);
    block.bound = true;
    statement.cursorRow = 0;
    for (SQLUSMALLINT c = 0; c < statement.result.columns.size(); ++c)
        if (!Succeeded(SQLBindCol(statement.stmt, c + 1, DriverTextType(),
                                  &block.values[c * block.rows * Block::kWidth],
                                  Block::kWidth, &block.lengths[c * block.rows]))) {
            int failure = FailDiagnostic(SQL_HANDLE_STMT, statement.stmt, "SQLBindCol");
            UseSingleRows(statement);
            return failure;
        }
    return IVLIB_OK;
}

// Fetches the block of records from n on.  A short block is the last one,
// and so counts the records.
int FetchBlock(Statement &statement, size_t n)
{
    Block &block = statement.block;
    block.first = 0;
    if (int failure = UseBlocks(statement))
        return failure;
    SQLRETURN rc = SQLFetchScroll(statement.stmt, SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(n));
    if (rc == SQL_NO_DATA || (Succeeded(rc) && block.fetched == 0))
        return IVLIB_NO_MORE_RECORDS;
    if (!Succeeded(rc))
        return FailDiagnostic(SQL_HANDLE_STMT, statement.stmt, "SQLFetchScroll");
    block.first = n;
    if (block.fetched < block.rows && !statement.counted) {
        statement.result.records = n + block.fetched - 1;
        statement.counted = true;
    }
    return IVLIB_OK;
}

// Closes the statement's cursor and forgets its result.
void EndResult(Statement &statement)
{
    UseSingleRows(statement);
    SQLFreeStmt(statement.stmt, SQL_CLOSE);
    statement.Reset();
}

// Executes; the caller holds the connection's lock.  A result on a static
// cursor stays in the driver; any other is read whole.
int Execute(Statement &statement)
{
    if (statement.catalog)
        return Fail(IVLIB_ERR_STATE, "ivlib: a catalog answer cannot be executed again");
    EndResult(statement);
    statement.options = statement.connection->options;
    SQLRETURN rc = statement.prepared
        ? SQLExecute(statement.stmt)
        : ExecDirect(statement.stmt, statement.sql);
    if (!Succeeded(rc) && rc != SQL_NO_DATA)
        return FailDiagnostic(SQL_HANDLE_STMT, statement.stmt, "executing the statement");
    SQLULEN cursor = SQL_CURSOR_FORWARD_ONLY;
    SQLGetStmtAttr(statement.stmt, SQL_ATTR_CURSOR_TYPE, &cursor, 0, nullptr);
    int read = cursor == SQL_CURSOR_STATIC ? DescribeResult(statement.stmt, statement.result)
                                           : ReadResult(statement.stmt, statement.result);
    if (read != IVLIB_OK) {
        EndResult(statement);
        return read;
    }
    statement.executed = true;
    statement.streaming = cursor == SQL_CURSOR_STATIC && !statement.result.columns.empty();
    statement.counted = !statement.streaming;
    if (statement.streaming)
        statement.block.Make(statement.result.columns.size());
    return IVLIB_OK;
}

// Learns how many records a streaming statement has.
int Count(Statement &statement)
{
    if (statement.counted)
        return IVLIB_OK;
    UseSingleRows(statement);
    SQLRETURN rc = SQLFetchScroll(statement.stmt, SQL_FETCH_LAST, 0);
    size_t records = 0, cursorRow = 0;
    if (rc != SQL_NO_DATA) {
        if (!Succeeded(rc))
            return FailDiagnostic(SQL_HANDLE_STMT, statement.stmt, "SQLFetchScroll");
        SQLULEN last = 0;
        if (Succeeded(SQLGetStmtAttr(statement.stmt, SQL_ATTR_ROW_NUMBER, &last, 0, nullptr)) &&
            last != static_cast<SQLULEN>(SQL_ROW_NUMBER_UNKNOWN) && last != 0) {
            records = cursorRow = last;
        } else {
            // SQLite's driver does not know the number of its last row: step
            // through its buffered rows once instead, ending past the last.
            for (rc = SQLFetchScroll(statement.stmt, SQL_FETCH_FIRST, 0); Succeeded(rc);
                 rc = SQLFetchScroll(statement.stmt, SQL_FETCH_NEXT, 0))
                ++records;
            if (rc != SQL_NO_DATA)
                return FailDiagnostic(SQL_HANDLE_STMT, statement.stmt, "SQLFetchScroll");
            cursorRow = records + 1;
        }
    }
    statement.result.records = records;
    statement.cursorRow = cursorRow;
    statement.lastColumn = 0;
    statement.counted = true;
    return IVLIB_OK;
}

// A new statement for sql: a static cursor, where the driver buffers the
// result itself and its rows can then be read from there in any order.  A
// driver that has none keeps its default, and Execute reads the result whole.
NewStatement AllocateForSql(int connectionHandle, const char *sql)
{
    if (!sql) {
        Fail(0, "ivlib: the SQL text is NULL");
        return {};
    }
    NewStatement made = Allocate(connectionHandle);
    if (made.statement) {
        made.statement->sql = DriverText(Widen(sql));
        SQLSetStmtAttr(made.statement->stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    }
    return made;
}

bool IsFixedWidthText(SQLSMALLINT type) { return type == SQL_CHAR || type == SQL_WCHAR; }

int ClassOf(SQLSMALLINT type)
{
    switch (type) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
        return IVLIB_CLASS_TEXT;
    case SQL_BIT: case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT:
        return IVLIB_CLASS_INTEGER;
    case SQL_DECIMAL: case SQL_NUMERIC: case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE:
        return IVLIB_CLASS_DECIMAL;
    case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP: case SQL_DATE: case SQL_TIME: case SQL_TIMESTAMP:
        return IVLIB_CLASS_DATETIME;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
        return IVLIB_CLASS_BINARY;
    default:
        return IVLIB_CLASS_OTHER;
    }
}

// Runs use on a statement with its connection's lock held: the shape of
// every call on a statement.
template <typename Use>
int WithStatement(int handle, Use use)
{
    ivlib::Call call;
    LockedStatement locked = LockStatement(handle);
    return locked.statement ? use(*locked.statement) : locked.failure;
}

// The five column descriptions: a statement, a column, a number.
template <typename Describe>
int DescribeColumn(int handle, int column, Describe describe)
{
    return WithStatement(handle, [&](const Statement &statement) {
        int failure;
        const Column *described = ColumnOf(statement, column, &failure);
        return described ? describe(*described) : failure;
    });
}

// SQL NULL as the caller's null text, where the options say so.
int NullValue(const Statement &statement, char *buffer, size_t capacity, const char *nullText)
{
    const char *text = (statement.options & IVLIB_SELECT_NULL_TEXT) && nullText ? nullText : "";
    int copied = CopyText(buffer, capacity, text, std::strlen(text));
    return copied == IVLIB_OK ? IVLIB_NULL_VALUE : copied;
}

// Drops the trailing blanks of fixed-width text where the options say so.
template <typename Char>
size_t Trimmed(const Statement &statement, const Column &column, const Char *value, size_t length)
{
    if ((statement.options & IVLIB_SELECT_TRIM) && IsFixedWidthText(column.type))
        while (length > 0 && value[length - 1] == ' ')
            --length;
    return length;
}

// A value of driver text into the caller's buffer, trimmed.  (In UTF-8 a
// blank is never part of another character.)
int CopyValue(const Statement &statement, const Column &column, const char *value, size_t length, char *buffer,
              size_t capacity)
{
    if (DriverSpeaksUtf8())
        length = Trimmed(statement, column, value, length);
    else
        length = Trimmed(statement, column, reinterpret_cast<const wchar_t *>(value), length / sizeof(wchar_t)) *
                 sizeof(wchar_t);
    return CopyDriverText(value, length, buffer, capacity);
}

// A value of the current record of a streaming statement that its block
// could not hold, read from the driver alone: as much of it as can fill the
// caller's buffer.  Reading a column again, or an earlier one, puts the
// cursor on the record afresh first.
int ReadAlone(Statement &statement, const Column &column, SQLUSMALLINT number, char *buffer, size_t capacity,
              const char *nullText)
{
    UseSingleRows(statement);
    if (statement.cursorRow != statement.current || number <= statement.lastColumn) {
        SQLRETURN rc = SQLFetchScroll(statement.stmt, SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(statement.current));
        if (!Succeeded(rc))
            return FailDiagnostic(SQL_HANDLE_STMT, statement.stmt, "SQLFetchScroll");
        statement.cursorRow = statement.current;
    }
    statement.lastColumn = number;
    // A host byte comes from at most four bytes of any form.
    DriverValue value;
    if (int failure = ReadValue(statement.stmt, number, 4 * capacity + 8, &value))
        return failure;
    if (value.null)
        return NullValue(statement, buffer, capacity, nullText);
    if (value.more) {
        int copied = CopyDriverText(value.text.data(), value.text.size(), buffer, capacity);
        return copied < 0 ? copied : IVLIB_TRUNCATED;
    }
    return CopyValue(statement, column, value.text.data(), value.text.size(), buffer, capacity);
}

// A value of the current record of a streaming statement, from its block.
int StreamValue(Statement &statement, const Column &column, SQLUSMALLINT number, char *buffer, size_t capacity,
                const char *nullText)
{
    Block &block = statement.block;
    if (!block.Holds(statement.current))
        if (int failure = FetchBlock(statement, statement.current))
            return failure == IVLIB_NO_MORE_RECORDS
                ? Fail(IVLIB_ERR_STATE, "ivlib: record %u has gone", static_cast<unsigned>(statement.current))
                : failure;
    const size_t row = statement.current - block.first, cell = (number - 1) * block.rows + row;
    const SQLLEN length = block.lengths[cell];
    const bool rowFailed = block.status[row] == SQL_ROW_ERROR;
    if (!rowFailed && length == SQL_NULL_DATA)
        return NullValue(statement, buffer, capacity, nullText);
    if (rowFailed || length < 0 || length >= Block::kWidth)
        return ReadAlone(statement, column, number, buffer, capacity, nullText);
    return CopyValue(statement, column, &block.values[cell * Block::kWidth], static_cast<size_t>(length), buffer,
                     capacity);
}

}  // namespace

extern "C" {

int IVLIB_API qeQryAllocate(int connectionHandle, const char *sql)
{
    Call call;
    NewStatement made = AllocateForSql(connectionHandle, sql);
    return made.statement ? AddOrClose(made.statement) : 0;
}

int IVLIB_API qeQryPrepare(int handle)
{
    return WithStatement(handle, [](Statement &statement) {
        if (statement.catalog)
            return Fail(IVLIB_ERR_STATE, "ivlib: a catalog answer cannot be prepared");
        if (!Succeeded(Prepare(statement.stmt, statement.sql)))
            return FailDiagnostic(SQL_HANDLE_STMT, statement.stmt, "SQLPrepare");
        statement.prepared = true;
        return IVLIB_OK;
    });
}

int IVLIB_API qeSQLExecute(int handle)
{
    return WithStatement(handle, [](Statement &statement) { return Execute(statement); });
}

int IVLIB_API qeExecSQL(int connectionHandle, const char *sql)
{
    Call call;
    NewStatement made = AllocateForSql(connectionHandle, sql);
    if (!made.statement)
        return 0;
    if (Execute(*made.statement) != IVLIB_OK) {
        CloseStatement(*made.statement);
        return 0;
    }
    return AddOrClose(made.statement);
}

int IVLIB_API qeEndSQL(int handle)
{
    return WithStatement(handle, [](Statement &statement) {
        if (statement.catalog)
            return IVLIB_OK;  // read whole already: nothing to end
        EndResult(statement);
        return IVLIB_OK;
    });
}

int IVLIB_API qeQryFree(int handle)
{
    Call call;
    std::shared_ptr<Statement> statement = RemoveStatement(handle);
    if (!statement)
        return LookupFailure();
    std::lock_guard<std::mutex> guard(statement->connection->lock);
    CloseStatement(*statement);
    return IVLIB_OK;
}

int IVLIB_API qeFetchNext(int handle)
{
    return WithStatement(handle, [&](Statement &statement) {
        if (int failure = NeedRows(statement))
            return failure;
        Result &result = statement.result;
        if (statement.counted && statement.current > result.records)
            return IVLIB_NO_MORE_RECORDS;
        const size_t next = statement.current + 1;
        if (statement.streaming && !statement.block.Holds(next) && !(statement.counted && next > result.records)) {
            int fetched = FetchBlock(statement, next);
            if (fetched == IVLIB_NO_MORE_RECORDS) {
                result.records = statement.current;
                statement.counted = true;
            } else if (fetched != IVLIB_OK) {
                return fetched;
            }
        }
        ++statement.current;
        return statement.current <= result.records || !statement.counted ? IVLIB_OK : IVLIB_NO_MORE_RECORDS;
    });
}

int IVLIB_API qeFetchRandom(int handle, int n)
{
    return WithStatement(handle, [&](Statement &statement) {
        if (int failure = NeedRows(statement))
            return failure;
        if (!(statement.options & IVLIB_SELECT_SCROLL))
            return Fail(IVLIB_ERR_STATE, "ivlib: the connection's options do not allow moving to any record");
        if (int failure = Count(statement))
            return failure;
        if (n < 1 || static_cast<size_t>(n) > statement.result.records)
            return Fail(IVLIB_ERR_RANGE, "ivlib: record %d is not in 1..%u", n, static_cast<unsigned>(statement.result.records));
        const size_t record = static_cast<size_t>(n);
        const Block &block = statement.block;
        if (statement.streaming && !block.Holds(record)) {
            // Going back, the block ends at the record, for the steps back after it.
            const size_t first = record < block.first ? record + 1 - std::min<size_t>(record, block.rows) : record;
            if (int failure = FetchBlock(statement, first))
                return failure == IVLIB_NO_MORE_RECORDS ? Fail(IVLIB_ERR_RANGE, "ivlib: record %d has gone", n) : failure;
        }
        statement.current = record;
        return IVLIB_OK;
    });
}

int IVLIB_API qeFetchNumRecs(int handle)
{
    return WithStatement(handle, [&](Statement &statement) {
        if (!statement.executed)
            return Fail(IVLIB_ERR_STATE, "ivlib: the statement has not been executed");
        if (statement.result.columns.empty())
            return static_cast<int>(statement.result.changed);
        if (!(statement.options & IVLIB_SELECT_COUNT))
            return Fail(IVLIB_ERR_STATE, "ivlib: the connection's options do not count records");
        if (int failure = Count(statement))
            return failure;
        return static_cast<int>(statement.result.records);
    });
}

int IVLIB_API qeRecNum(int handle)
{
    return WithStatement(handle, [](const Statement &statement) {
        int failure = NeedRows(statement);
        return failure ? failure : static_cast<int>(statement.current);
    });
}

int IVLIB_API qeNumCols(int handle)
{
    return WithStatement(handle, [](const Statement &statement) {
        if (!statement.executed)
            return Fail(IVLIB_ERR_STATE, "ivlib: the statement has not been executed");
        return static_cast<int>(statement.result.columns.size());
    });
}

int IVLIB_API qeColNameBuf(int handle, int column, char *buffer)
{
    if (!buffer)
        return Fail(IVLIB_ERR_ARGUMENT, "ivlib: the buffer is NULL");
    buffer[0] = '\0';
    return DescribeColumn(handle, column, [&](const Column &c) {
        return CopyText(buffer, IVLIB_NAME_CAPACITY, c.name.data(), c.name.size());
    });
}

int IVLIB_API qeColType(int handle, int column)
{
    return DescribeColumn(handle, column, [](const Column &c) { return static_cast<int>(c.type); });
}

int IVLIB_API qeColWidth(int handle, int column)
{
    return DescribeColumn(handle, column, [](const Column &c) { return static_cast<int>(std::min<SQLULEN>(c.size, INT32_MAX)); });
}

int IVLIB_API qeColScale(int handle, int column)
{
    return DescribeColumn(handle, column, [](const Column &c) { return ClassOf(c.type) == IVLIB_CLASS_TEXT ? 0 : int{c.digits}; });
}

int IVLIB_API qeColPrecision(int handle, int column)
{
    return DescribeColumn(handle, column, [](const Column &c) { return static_cast<int>(std::min<SQLULEN>(c.size, 32767)); });
}

int IVLIB_API qeColDBType(int handle, int column)
{
    return DescribeColumn(handle, column, [](const Column &c) { return ClassOf(c.type); });
}

int IVLIB_API qeValCharBuf(int handle, int column, char *buffer, const char *nullText, int limit)
{
    if (!buffer)
        return Fail(IVLIB_ERR_ARGUMENT, "ivlib: the buffer is NULL");
    if (limit < 0)
        return Fail(IVLIB_ERR_ARGUMENT, "ivlib: the limit %d is negative", limit);
    const size_t capacity = limit == 0 ? IVLIB_VALUE_CAPACITY : static_cast<size_t>(limit);
    buffer[0] = '\0';
    return WithStatement(handle, [&](Statement &statement) {
        int failure;
        const Column *described = ColumnOf(statement, column, &failure);
        if (!described)
            return failure;
        if (statement.current < 1 || (statement.counted && statement.current > statement.result.records))
            return Fail(IVLIB_ERR_STATE, "ivlib: there is no current record (record number %u)", static_cast<unsigned>(statement.current));
        if (statement.streaming)
            return StreamValue(statement, *described, static_cast<SQLUSMALLINT>(column), buffer, capacity, nullText);

        const size_t cell = (statement.current - 1) * statement.result.columns.size() + (column - 1);
        const unsigned char flags = statement.result.flags[cell];
        if (flags & Result::kNull)
            return NullValue(statement, buffer, capacity, nullText);
        size_t length;
        const char *value = statement.result.Cell(cell, &length);
        int copied = CopyText(buffer, capacity, value, Trimmed(statement, *described, value, length));
        return copied == IVLIB_OK && (flags & Result::kReplaced) ? IVLIB_REPLACED : copied;
    });
}

}  // extern "C"
