// Executing and reading results: describing them, the block cursor over a
// static one, results read whole, moving between records, and values.
#include "internal.h"

namespace ivlib {
namespace {

// The code of a copy of driver text, with kNotUtf8 reported as its failure.
int Reported(int copied) { return copied == kNotUtf8 ? Fail(Failure::NotUtf8) : copied; }

// A column's SQL type as the host sees it: text comes in the host's code page,
// so a driver's wide text types are text like any other.
SQLSMALLINT HostType(SQLSMALLINT type)
{
    switch (type) {
    case SQL_WCHAR: return SQL_CHAR;
    case SQL_WVARCHAR: return SQL_VARCHAR;
    case SQL_WLONGVARCHAR: return SQL_LONGVARCHAR;
    default: return type;
    }
}

ValueForm FormOf(SQLSMALLINT type)
{
    switch (type) {
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return ValueForm::Bytes;
    case SQL_BIT: return ValueForm::Bit;
    default: return ValueForm::Text;
    }
}

SQLSMALLINT CTypeOf(ValueForm form) { return form == ValueForm::Bytes ? SQL_C_BINARY : DriverTextType(); }

// Describes the columns of what an execution on stmt returned.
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
        column.type = HostType(column.type);
        column.form = FormOf(column.type);
        result.columns.push_back(std::move(column));
    }
    return IVLIB_OK;
}

// One value of stmt's current row in its form, read in pieces: the whole
// value, or (more) a little over limit bytes of it, text cut between
// characters.
struct DriverValue {
    std::string text;
    bool null = false;
    bool more = false;
};

int ReadValue(SQLHSTMT stmt, SQLUSMALLINT column, ValueForm form, size_t limit, DriverValue *value)
{
    value->text.clear();
    value->null = value->more = false;
    constexpr size_t kPiece = 512;  // bytes a call
    const size_t zero = form == ValueForm::Bytes ? 0 : DriverUnit();
    for (;;) {
        const size_t start = value->text.size();
        value->text.resize(start + kPiece);
        SQLLEN indicator = 0;
        SQLRETURN rc = SQLGetData(stmt, column, CTypeOf(form), &value->text[start], kPiece, &indicator);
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
            if (form != ValueForm::Bytes)
                value->text.resize(WholeDriverText(value->text.data(), value->text.size()));
            break;
        }
    }
    return IVLIB_OK;
}

// Describes the columns of what an execution on stmt returned and reads its
// rows whole; typeCodes has bit c set where column c holds SQL type codes.
int ReadResult(SQLHSTMT stmt, Result &result, uint32_t typeCodes = 0)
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
            const ValueForm form = result.columns[c - 1].form;
            if (int failure = ReadValue(stmt, c, form, SIZE_MAX, &value))
                return failure;
            if (!ShownByLibrary(form, value.text.data(), value.text.size(), &text)) {
                if (int failure = Reported(HostFromDriver(value.text.data(), value.text.size(), &text, &replaced)))
                    return failure;
            }
            if (c < 32 && (typeCodes >> c & 1) && !value.null)
                text = std::to_string(HostType(static_cast<SQLSMALLINT>(std::atoi(text.c_str()))));
            result.Add(text.data(), text.size(),
                       (value.null ? Result::kNull : 0) | (replaced ? Result::kReplaced : 0));
        }
        ++result.records;
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    return IVLIB_OK;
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
        if (!Succeeded(SQLBindCol(statement.stmt, c + 1, CTypeOf(statement.result.columns[c].form),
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
    // The block after the one the driver holds comes by SQL_FETCH_NEXT:
    // MariaDB's driver finds an absolute row by walking from the first.
    const bool following = block.bound && block.first && n == block.first + block.fetched;
    block.first = 0;
    if (int failure = UseBlocks(statement))
        return failure;
    SQLRETURN rc = following ? SQLFetchScroll(statement.stmt, SQL_FETCH_NEXT, 0)
                             : SQLFetchScroll(statement.stmt, SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(n));
    if (rc == SQL_NO_DATA || (Succeeded(rc) && block.fetched == 0))
        return IVLIB_NO_MORE_RECORDS;
    const bool alone = !Succeeded(rc);
    if (alone) {
        // MariaDB's driver fails the whole fetch where a UTF-16 value is cut
        // to its bound buffer ("Ansi to Unicode conversion error"): the record
        // alone, with each of its values read alone.
        UseSingleRows(statement);
        rc = SQLFetchScroll(statement.stmt, SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(n));
        if (rc == SQL_NO_DATA)
            return IVLIB_NO_MORE_RECORDS;
        if (!Succeeded(rc))
            return FailDiagnostic(SQL_HANDLE_STMT, statement.stmt, "SQLFetchScroll");
        statement.cursorRow = n;
        statement.lastColumn = 0;
        block.fetched = 1;
        block.status[0] = SQL_ROW_SUCCESS;
        std::fill(block.lengths.begin(), block.lengths.end(), SQL_NO_TOTAL);  // read alone
    }
    block.first = n;
    if (!alone && block.fetched < block.rows && !statement.counted) {
        statement.result.records = n + block.fetched - 1;
        statement.counted = true;
    }
    return IVLIB_OK;
}

bool IsFixedWidthText(SQLSMALLINT type) { return type == SQL_CHAR || type == SQL_WCHAR; }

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

// A value in its form into the caller's buffer, text trimmed.  (In UTF-8 a
// blank is never part of another character.)
int CopyValue(const Statement &statement, const Column &column, const char *value, size_t length, char *buffer,
              size_t capacity)
{
    if (std::string shown; ShownByLibrary(column.form, value, length, &shown))
        return CopyText(buffer, capacity, shown.data(), shown.size());
    if (DriverSpeaksUtf8())
        length = Trimmed(statement, column, value, length);
    else
        length = Trimmed(statement, column, reinterpret_cast<const wchar_t *>(value), length / sizeof(wchar_t)) *
                 sizeof(wchar_t);
    return Reported(CopyDriverText(value, length, buffer, capacity));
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
    if (int failure = ReadValue(statement.stmt, number, column.form, 4 * capacity + 8, &value))
        return failure;
    if (value.null)
        return NullValue(statement, buffer, capacity, nullText);
    if (value.more && column.form != ValueForm::Bytes) {
        int copied = Reported(CopyDriverText(value.text.data(), value.text.size(), buffer, capacity));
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
                ? Fail(Failure::RecordGone, static_cast<unsigned>(statement.current))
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

// The rows of a result read whole: the current record's value of column.
int WholeValue(const Statement &statement, const Column &column, int number, char *buffer, size_t capacity,
               const char *nullText)
{
    const size_t cell = (statement.current - 1) * statement.result.columns.size() + (number - 1);
    const unsigned char flags = statement.result.flags[cell];
    if (flags & Result::kNull)
        return NullValue(statement, buffer, capacity, nullText);
    size_t length;
    const char *value = statement.result.Cell(cell, &length);
    int copied = CopyText(buffer, capacity, value, Trimmed(statement, column, value, length));
    return copied == IVLIB_OK && (flags & Result::kReplaced) ? IVLIB_REPLACED : copied;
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

}  // namespace

int Check(const Statement &statement, Need need, const char *what)
{
    const Phase phase = statement.phase;
    switch (need) {
    case Need::Any:
        return IVLIB_OK;
    case Need::Executable:
        return phase == Phase::Catalog ? Fail(Failure::CatalogAnswer, what) : IVLIB_OK;
    case Need::Result:
    case Need::Rows:
        if (phase == Phase::Allocated || phase == Phase::Prepared)
            return Fail(Failure::NotExecuted);
        return need == Need::Rows && phase == Phase::NoRows ? Fail(Failure::NoRecords) : IVLIB_OK;
    }
    return IVLIB_OK;
}

int ReadCatalogAnswer(Statement &statement, std::initializer_list<SQLUSMALLINT> typeCodeColumns)
{
    uint32_t typeCodes = 0;
    for (SQLUSMALLINT c : typeCodeColumns)
        typeCodes |= 1u << c;
    if (int failure = ReadResult(statement.stmt, statement.result, typeCodes))
        return failure;
    statement.phase = Phase::Catalog;
    statement.options = statement.connection->options;
    return IVLIB_OK;
}

void EndResult(Statement &statement)
{
    UseSingleRows(statement);
    SQLFreeStmt(statement.stmt, SQL_CLOSE);
    statement.phase = statement.prepared ? Phase::Prepared : Phase::Allocated;
    statement.streaming = false;
    statement.counted = true;
    statement.result = Result{};
    statement.block = Block{};
    statement.current = statement.cursorRow = 0;
    statement.lastColumn = 0;
}

int Execute(Statement &statement)
{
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
    statement.phase = statement.result.columns.empty() ? Phase::NoRows : Phase::Rows;
    statement.streaming = cursor == SQL_CURSOR_STATIC && !statement.result.columns.empty();
    statement.counted = !statement.streaming;
    if (statement.streaming)
        statement.block.Make(statement.result.columns.size());
    return IVLIB_OK;
}

int FetchNext(Statement &statement)
{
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
}

int FetchRandom(Statement &statement, int n)
{
    if (!(statement.options & IVLIB_SELECT_SCROLL))
        return Fail(Failure::NoScrolling);
    if (int failure = Count(statement))
        return failure;
    if (n < 1 || static_cast<size_t>(n) > statement.result.records)
        return Fail(Failure::RecordRange, n, static_cast<unsigned>(statement.result.records));
    const size_t record = static_cast<size_t>(n);
    const Block &block = statement.block;
    if (statement.streaming && !block.Holds(record)) {
        // Going back, the block ends at the record, for the steps back after it.
        const size_t first = record < block.first ? record + 1 - std::min<size_t>(record, block.rows) : record;
        if (int failure = FetchBlock(statement, first))
            return failure == IVLIB_NO_MORE_RECORDS ? Fail(Failure::RecordVanished, n) : failure;
    }
    statement.current = record;
    return IVLIB_OK;
}

int CountRecords(Statement &statement)
{
    if (statement.phase == Phase::NoRows)
        return static_cast<int>(statement.result.changed);
    if (!(statement.options & IVLIB_SELECT_COUNT))
        return Fail(Failure::NoCounting);
    if (int failure = Count(statement))
        return failure;
    return static_cast<int>(statement.result.records);
}

const Column *ColumnOf(const Statement &statement, int column, int *failure)
{
    const auto &columns = statement.result.columns;
    if (column < 1 || column > static_cast<int>(columns.size())) {
        *failure = Fail(Failure::ColumnRange, column, static_cast<unsigned>(columns.size()));
        return nullptr;
    }
    return &columns[column - 1];
}

int Value(Statement &statement, const Column &column, int number, char *buffer, size_t capacity, const char *nullText)
{
    if (statement.current < 1 || (statement.counted && statement.current > statement.result.records))
        return Fail(Failure::NoCurrentRecord, static_cast<unsigned>(statement.current));
    if (statement.streaming)
        return StreamValue(statement, column, static_cast<SQLUSMALLINT>(number), buffer, capacity, nullText);
    return WholeValue(statement, column, number, buffer, capacity, nullText);
}

}  // namespace ivlib
