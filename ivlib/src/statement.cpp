// Statements, their results, records, column descriptions and values.
#include "internal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

using namespace ivlib;

namespace ivlib {

int ReadResult(SQLHSTMT stmt, Result &result)
{
    SQLSMALLINT count = 0;
    if (!Succeeded(SQLNumResultCols(stmt, &count)))
        return FailDiagnostic(SQL_HANDLE_STMT, stmt, "SQLNumResultCols");
    if (count == 0) {
        SQLRowCount(stmt, &result.changed);
        return IVLIB_OK;
    }
    for (SQLUSMALLINT c = 1; c <= count; ++c) {
        SQLCHAR name[256] = "";
        SQLSMALLINT nameLength = 0, nullable = 0;
        Column column;
        if (!Succeeded(SQLDescribeCol(stmt, c, name, sizeof name, &nameLength, &column.type, &column.size,
                                      &column.digits, &nullable)))
            return FailDiagnostic(SQL_HANDLE_STMT, stmt, "SQLDescribeCol");
        column.name = reinterpret_cast<char *>(name);
        result.columns.push_back(std::move(column));
    }

    // Each value goes straight into the result's text; a long one comes in
    // pieces, each full piece ending in a zero that the next one overwrites.
    constexpr size_t kPiece = 256;
    for (;;) {
        SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA)
            break;
        if (!Succeeded(rc))
            return FailDiagnostic(SQL_HANDLE_STMT, stmt, "SQLFetch");
        for (SQLUSMALLINT c = 1; c <= count; ++c) {
            SQLLEN indicator = 0;
            for (;;) {
                char *piece = result.text.Reserve(kPiece);
                rc = SQLGetData(stmt, c, SQL_C_CHAR, piece, kPiece, &indicator);
                if (rc != SQL_SUCCESS_WITH_INFO || (indicator != SQL_NO_TOTAL && indicator < static_cast<SQLLEN>(kPiece)))
                    break;
                result.text.Commit(kPiece - 1);
            }
            if (rc == SQL_NO_DATA)
                indicator = 0;
            else if (!Succeeded(rc))
                return FailDiagnostic(SQL_HANDLE_STMT, stmt, "SQLGetData");
            if (indicator > 0)
                result.text.Commit(std::min<size_t>(indicator, kPiece - 1));
            result.ends.push_back(static_cast<uint32_t>(result.text.size()));
            result.nulls.push_back(indicator == SQL_NULL_DATA);
        }
        ++result.records;
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    return IVLIB_OK;
}

}  // namespace ivlib

namespace {

// A statement and its connection's lock, or the code why not.
struct Locked {
    std::shared_ptr<Statement> statement;
    std::unique_lock<std::mutex> guard;
    int failure = IVLIB_OK;
    explicit operator bool() const { return failure == IVLIB_OK; }
};

Locked Lock(int handle)
{
    Locked locked;
    locked.statement = FindStatement(handle);
    if (!locked.statement) {
        locked.failure = LookupFailure();
        return locked;
    }
    locked.guard = std::unique_lock<std::mutex>(locked.statement->connection->lock);
    if (!locked.statement->open)
        locked.failure = Fail(IVLIB_ERR_HANDLE, "ivlib: statement %d was freed", handle);
    return locked;
}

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

// Executes and reads; the caller holds the connection's lock.
int Execute(Statement &statement)
{
    if (statement.catalog)
        return Fail(IVLIB_ERR_STATE, "ivlib: a catalog answer cannot be executed again");
    const int options = statement.connection->options;
    PublishResult(statement, Result{}, false, options);
    SQLFreeStmt(statement.stmt, SQL_CLOSE);
    SQLRETURN rc = statement.prepared
        ? SQLExecute(statement.stmt)
        : SQLExecDirect(statement.stmt, reinterpret_cast<SQLCHAR *>(statement.sql.data()), SQL_NTS);
    if (!Succeeded(rc) && rc != SQL_NO_DATA)
        return FailDiagnostic(SQL_HANDLE_STMT, statement.stmt, "executing the statement");
    Result result;
    int read = ReadResult(statement.stmt, result);
    if (read != IVLIB_OK) {
        SQLFreeStmt(statement.stmt, SQL_CLOSE);
        return read;
    }
    PublishResult(statement, std::move(result), true, options);
    return IVLIB_OK;
}

// A new statement for sql, not in the table yet, with its connection's lock
// held; no statement (and the error set) when that cannot be.
struct NewStatement {
    std::shared_ptr<Connection> connection;
    std::unique_lock<std::mutex> guard;
    std::shared_ptr<Statement> statement;
};

NewStatement Allocate(int connectionHandle, const char *sql)
{
    NewStatement made;
    if (!sql) {
        Fail(0, "ivlib: the SQL text is NULL");
        return made;
    }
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
    statement->sql = sql;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, made.connection->dbc, &statement->stmt))) {
        FailDiagnostic(SQL_HANDLE_DBC, made.connection->dbc, "SQLAllocHandle");
        return made;
    }
    // A static cursor: the drivers then buffer the result themselves, which
    // makes reading it whole faster than stepping a forward-only cursor.  A
    // driver that has none keeps its default.
    SQLSetStmtAttr(statement->stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    made.statement = std::move(statement);
    return made;
}

int AddOrClose(const std::shared_ptr<Statement> &statement)
{
    int handle = AddStatement(statement);
    if (handle == 0)
        CloseStatement(*statement);
    return handle;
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
// every call on a statement that talks to the driver.
template <typename Use>
int WithStatement(int handle, Use use)
{
    ivlib::Call call;
    Locked locked = Lock(handle);
    return locked ? use(*locked.statement) : locked.failure;
}

// Runs use on a statement's result under the table lock (see ResultAccess):
// the shape of every call that reads or moves within a result.
template <typename Use>
int WithResult(int handle, Use use)
{
    ivlib::Call call;
    ResultAccess access = AccessResult(handle);
    return access.statement ? use(*access.statement) : access.failure;
}

// The five column descriptions: a statement, a column, a number.
template <typename Describe>
int DescribeColumn(int handle, int column, Describe describe)
{
    return WithResult(handle, [&](const Statement &statement) {
        int failure;
        const Column *described = ColumnOf(statement, column, &failure);
        return described ? describe(*described) : failure;
    });
}

}  // namespace

extern "C" {

int IVLIB_API qeQryAllocate(int connectionHandle, const char *sql)
{
    Call call;
    NewStatement made = Allocate(connectionHandle, sql);
    return made.statement ? AddOrClose(made.statement) : 0;
}

int IVLIB_API qeQryPrepare(int handle)
{
    return WithStatement(handle, [](Statement &statement) {
        if (statement.catalog)
            return Fail(IVLIB_ERR_STATE, "ivlib: a catalog answer cannot be prepared");
        if (!Succeeded(SQLPrepare(statement.stmt, reinterpret_cast<SQLCHAR *>(statement.sql.data()), SQL_NTS)))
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
    NewStatement made = Allocate(connectionHandle, sql);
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
        PublishResult(statement, Result{}, false, statement.options);
        SQLFreeStmt(statement.stmt, SQL_CLOSE);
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
    return WithResult(handle, [&](Statement &statement) {
        if (int failure = NeedRows(statement))
            return failure;
        if (statement.current <= statement.result.records)
            ++statement.current;
        return statement.current <= statement.result.records ? IVLIB_OK : IVLIB_NO_MORE_RECORDS;
    });
}

int IVLIB_API qeFetchRandom(int handle, int n)
{
    return WithResult(handle, [&](Statement &statement) {
        if (int failure = NeedRows(statement))
            return failure;
        if (!(statement.options & IVLIB_SELECT_SCROLL))
            return Fail(IVLIB_ERR_STATE, "ivlib: the connection's options do not allow moving to any record");
        if (n < 1 || static_cast<size_t>(n) > statement.result.records)
            return Fail(IVLIB_ERR_RANGE, "ivlib: record %d is not in 1..%u", n, static_cast<unsigned>(statement.result.records));
        statement.current = static_cast<size_t>(n);
        return IVLIB_OK;
    });
}

int IVLIB_API qeFetchNumRecs(int handle)
{
    return WithResult(handle, [&](Statement &statement) {
        if (!statement.executed)
            return Fail(IVLIB_ERR_STATE, "ivlib: the statement has not been executed");
        if (statement.result.columns.empty())
            return static_cast<int>(statement.result.changed);
        if (!(statement.options & IVLIB_SELECT_COUNT))
            return Fail(IVLIB_ERR_STATE, "ivlib: the connection's options do not count records");
        return static_cast<int>(statement.result.records);
    });
}

int IVLIB_API qeRecNum(int handle)
{
    return WithResult(handle, [](const Statement &statement) {
        int failure = NeedRows(statement);
        return failure ? failure : static_cast<int>(statement.current);
    });
}

int IVLIB_API qeNumCols(int handle)
{
    return WithResult(handle, [](const Statement &statement) {
        if (!statement.executed)
            return Fail(IVLIB_ERR_STATE, "ivlib: the statement has not been executed");
        return static_cast<int>(statement.result.columns.size());
    });
}

int IVLIB_API qeColNameBuf(int handle, int column, char *buffer)
{
    Call call;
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
    Call call;
    if (!buffer)
        return Fail(IVLIB_ERR_ARGUMENT, "ivlib: the buffer is NULL");
    if (limit < 0)
        return Fail(IVLIB_ERR_ARGUMENT, "ivlib: the limit %d is negative", limit);
    const size_t capacity = limit == 0 ? IVLIB_VALUE_CAPACITY : static_cast<size_t>(limit);
    buffer[0] = '\0';
    return WithResult(handle, [&](const Statement &statement) {
        int failure;
        const Column *described = ColumnOf(statement, column, &failure);
        if (!described)
            return failure;
        if (statement.current < 1 || statement.current > statement.result.records)
            return Fail(IVLIB_ERR_STATE, "ivlib: there is no current record (record number %u)", static_cast<unsigned>(statement.current));

        const size_t cell = (statement.current - 1) * statement.result.columns.size() + (column - 1);
        if (statement.result.nulls[cell]) {
            const char *text = (statement.options & IVLIB_SELECT_NULL_TEXT) && nullText ? nullText : "";
            int copied = CopyText(buffer, capacity, text, std::strlen(text));
            return copied == IVLIB_OK ? IVLIB_NULL_VALUE : copied;
        }
        size_t length;
        const char *value = statement.result.Cell(cell, &length);
        if ((statement.options & IVLIB_SELECT_TRIM) && IsFixedWidthText(described->type))
            while (length > 0 && value[length - 1] == ' ')
                --length;
        return CopyText(buffer, capacity, value, length);
    });
}

}  // extern "C"
