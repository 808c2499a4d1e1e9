// The exports on statements: allocating, preparing, executing and freeing
// them, moving between records, column descriptions and values.
#include "exports.h"

using namespace ivlib;

namespace {

// Runs use on a statement in one of the phases it needs, with its
// connection's lock held: the shape of every call on a statement.
template <typename Use>
int OnStatement(const char *function, std::initializer_list<TraceArgument> arguments, int handle, Need need,
                const char *what, Use use)
{
    // The order matters: the handle is resolved and locked first, the phase is checked under that
    // lock, and only then does use run. A phase checked before locking could be changed by another
    // thread's call before use relied on it.
    return Guarded(function, arguments, [&](Call &call) {
        LockedStatement locked = LockStatement(call, handle);
        // No statement means the handle could not be locked; the code that goes back to the host
        // is the one LockStatement left in failure.
        if (!locked.statement)
            return locked.failure;
        if (int failure = Check(*locked.statement, need, what))
            return failure;
        return use(*locked.statement);
    });
}

// For calls whose only argument is the handle: it traces that one number and passes an empty what.
template <typename Use>
int OnStatement(const char *function, int handle, Need need, Use use)
{
    return OnStatement(function, {traced::Number(handle)}, handle, need, "", use);
}

// The column descriptions: a statement with rows, a column, a number.
template <typename Describe>
int DescribeColumn(const char *function, int handle, int column, Describe describe)
{
    return OnStatement(function, {traced::Number(handle), traced::Number(column)}, handle, Need::Rows, "",
                       [&](const Statement &statement) {
        int failure;
        // ColumnOf either returns a column or fills failure, so failure, which starts
        // uninitialised, is read only where described is null.
        const Column *described = ColumnOf(statement, column, &failure);
        return described ? describe(*described) : failure;
    });
}

// A new statement for sql, on the engine's default cursor: forward only,
// which each driver streams as the connection was opened for (WithStreaming,
// in odbc_engine.cpp).
NewStatement AllocateForSql(int connectionHandle, const char *sql)
{
    // Tested before Allocate, so a null text leaves no statement to close. The code Fail returns
    // is dropped here: callers see only an empty NewStatement.
    if (!sql) {
        Fail(Failure::NullArgument, "SQL text");
        return {};
    }
    NewStatement made = Allocate(connectionHandle);
    if (!made.statement)
        return made;
    std::wstring utf16;
    if (!Utf16FromHost(sql, "SQL text", &utf16))
        return {};  // closes the statement made
    // Must come before the next line, which moves utf16 away: read afterwards, the text would be
    // in an unspecified state.
    made.statement->read = ReadStatements(utf16, made.connection->dialect());
    made.statement->sql = DriverText(std::move(utf16));
    return made;
}

// Folds ODBC's type codes into the library's classes, for qeColDBType and for qeColScale, which
// treats text apart.
int ClassOf(SQLSMALLINT type)
{
    switch (type) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
        return IVLIB_CLASS_TEXT;
    case SQL_BIT: case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT:
        return IVLIB_CLASS_INTEGER;
    case SQL_DECIMAL: case SQL_NUMERIC: case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE:
        return IVLIB_CLASS_DECIMAL;
    // ODBC 3 and ODBC 2 number these types differently (SQL_TYPE_DATE is 91, SQL_DATE is 9), so
    // both sets are listed.
    case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP: case SQL_DATE: case SQL_TIME: case SQL_TIMESTAMP:
        return IVLIB_CLASS_DATETIME;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
        return IVLIB_CLASS_BINARY;
    // Whatever is not listed above lands here, SQL_GUID for example.
    default:
        return IVLIB_CLASS_OTHER;
    }
}

}  // namespace

extern "C" {

int IVLIB_API qeQryAllocate(int connection, const char *sql)
{
    return GuardedHandle("qeQryAllocate", {traced::Number(connection), traced::Text(sql)}, [&](Call &) {
        NewStatement made = AllocateForSql(connection, sql);
        // Only Keep gives the statement a handle; where AllocateForSql came back empty, the result
        // is 0.
        return made.statement ? Keep(made) : 0;
    });
}

int IVLIB_API qeQryPrepare(int statement)
{
    return OnStatement("qeQryPrepare", {traced::Number(statement)}, statement, Need::Executable, "prepared",
                       [](Statement &s) {
        if (int failure = s.cursor->Prepare(s.sql, s.read))
            return failure;
        // Set only once the cursor has accepted the SQL: a failed Prepare returns above and leaves
        // the flag as it was.
        s.prepared = true;
        return IVLIB_OK;
    });
}

int IVLIB_API qeSQLExecute(int statement)
{
    return OnStatement("qeSQLExecute", {traced::Number(statement)}, statement, Need::Executable, "executed again",
                       [](Statement &s) { return Execute(s); });
}

int IVLIB_API qeExecSQL(int connection, const char *sql)
{
    return GuardedHandle("qeExecSQL", {traced::Number(connection), traced::Text(sql)}, [&](Call &) {
        NewStatement made = AllocateForSql(connection, sql);
        if (!made.statement)
            return 0;
        // Executed before Keep, so SQL that fails never gets a handle: the statement is closed as
        // made goes out of scope, and the host has nothing to free.
        if (int failure = Execute(*made.statement))
            return failure;
        return Keep(made);
    });
}

int IVLIB_API qeEndSQL(int statement)
{
    return OnStatement("qeEndSQL", statement, Need::Any, [](Statement &s) {
        if (s.phase != Phase::Catalog)  // a catalog answer was read whole: nothing to end
            EndResult(s);
        return IVLIB_OK;
    });
}

int IVLIB_API qeQryFree(int statement)
{
    // Passes the bare handle on instead of going through OnStatement, so no phase is demanded
    // here.
    return Guarded("qeQryFree", {traced::Number(statement)}, [&](Call &) { return FreeStatement(statement); });
}

int IVLIB_API qeCancel(int statement)
{
    // Not through OnStatement, which would wait for the connection's lock: a call still running on
    // the statement holds that lock until it ends, and the cancel would come too late to stop it.
    return Guarded("qeCancel", {traced::Number(statement)}, [&](Call &) { return CancelStatement(statement); });
}

int IVLIB_API qeFetchNext(int statement)
{
    return OnStatement("qeFetchNext", statement, Need::Rows, [](Statement &s) { return FetchNext(s); });
}

int IVLIB_API qeFetchRandom(int statement, int recordNumber)
{
    return OnStatement("qeFetchRandom", {traced::Number(statement), traced::Number(recordNumber)}, statement, Need::Rows,
                       "", [&](Statement &s) { return FetchRandom(s, recordNumber); });
}

int IVLIB_API qeFetchNumRecs(int statement)
{
    return OnStatement("qeFetchNumRecs", statement, Need::Result, [](Statement &s) { return CountRecords(s); });
}

int IVLIB_API qeRecNum(int statement)
{
    return OnStatement("qeRecNum", statement, Need::Rows, [](const Statement &s) { return static_cast<int>(s.answer.current); });
}

int IVLIB_API qeNumCols(int statement)
{
    return OnStatement("qeNumCols", statement, Need::Result,
                       [](const Statement &s) { return static_cast<int>(s.answer.result.columns.size()); });
}

int IVLIB_API qeColNameBuf(int statement, int column, char *buffer)
{
    // DescribeColumn has already checked the statement and the column, so with both a bad column
    // and a null buffer the column is what gets reported.
    return DescribeColumn("qeColNameBuf", statement, column, [&](const Column &c) {
        if (!buffer)
            return Fail(Failure::NullArgument, "buffer");
        // The host passes no size, so its buffer must have room for IVLIB_NAME_CAPACITY bytes, the
        // terminator included. A longer name is cut between two characters and returns
        // IVLIB_TRUNCATED.
        return CopyText(buffer, IVLIB_NAME_CAPACITY, c.name.data(), c.name.size());
    });
}

int IVLIB_API qeColType(int statement, int column)
{
    return DescribeColumn("qeColType", statement, column, [](const Column &c) { return static_cast<int>(c.type); });
}

int IVLIB_API qeColWidth(int statement, int column)
{
    // Capped before the cast, since a size beyond INT32_MAX could turn negative as an int:
    // 4294967295 is reported as 2147483647, not -1.
    return DescribeColumn("qeColWidth", statement, column, [](const Column &c) { return static_cast<int>(std::min<SQLULEN>(c.size, INT32_MAX)); });
}

int IVLIB_API qeColScale(int statement, int column)
{
    // Text has scale 0 whatever digits holds; every other class, date and time included, reports
    // digits as it stands.
    return DescribeColumn("qeColScale", statement, column, [](const Column &c) { return ClassOf(c.type) == IVLIB_CLASS_TEXT ? 0 : int{c.digits}; });
}

int IVLIB_API qeColPrecision(int statement, int column)
{
    // The same size as qeColWidth reports, but capped at 32767, the largest 16-bit signed number:
    // a size of 65535 gives 32767 here and 65535 there.
    return DescribeColumn("qeColPrecision", statement, column, [](const Column &c) { return static_cast<int>(std::min<SQLULEN>(c.size, 32767)); });
}

int IVLIB_API qeColDBType(int statement, int column)
{
    return DescribeColumn("qeColDBType", statement, column, [](const Column &c) { return ClassOf(c.type); });
}

int IVLIB_API qeValCharBuf(int statement, int column, char *buffer, const char *nullText, int limit)
{
    // A limit of 0 stands for IVLIB_VALUE_CAPACITY, both in the trace here and in the call of
    // Value below; the two must agree, or the trace would describe a buffer of another size than
    // the one written.
    return OnStatement("qeValCharBuf",
                       {traced::Number(statement), traced::Number(column),
                        traced::Buffer(buffer, limit == 0 ? IVLIB_VALUE_CAPACITY : limit), traced::Text(nullText)},
                       statement, Need::Rows, "", [&](Statement &s) {
        if (!buffer)
            return Fail(Failure::NullArgument, "buffer");
        // Refused before the cast to size_t below, which would make -1 an enormous capacity.
        if (limit < 0)
            return Fail(Failure::NegativeLimit, limit);
        // Placed after both checks, so there is a buffer to write to, and before the column
        // look-up, so a bad column number leaves the host an empty string and not the previous
        // value.
        buffer[0] = '\0';
        int failure;
        const Column *described = ColumnOf(s, column, &failure);
        if (!described)
            return failure;
        return Value(s, *described, column, buffer, limit == 0 ? IVLIB_VALUE_CAPACITY : static_cast<size_t>(limit), nullText);
    });
}

}  // extern "C"
