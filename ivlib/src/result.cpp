// Executing and reading results: describing them, the driver's blocks of
// records into the spool, catalog answers read whole, moving between
// records, and values.
#include "result.h"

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

// A value the library writes out itself: a Bytes value as upper-case hex, a
// Bit value that is the raw byte 0 or 1 as that digit.  False for driver
// text, to be converted (a Bit value that is the digit already among it).
bool ShownByLibrary(ValueForm form, const char *value, size_t length, std::string *shown)
{
    if (form == ValueForm::Bytes) {
        static const char kDigits[] = "0123456789ABCDEF";
        shown->assign(2 * length, '0');
        for (size_t i = 0; i < length; ++i) {
            (*shown)[2 * i] = kDigits[static_cast<unsigned char>(value[i]) >> 4];
            (*shown)[2 * i + 1] = kDigits[value[i] & 0xF];
        }
        return true;
    }
    // MariaDB's driver gives the byte 0 in UTF-16 as no characters at all.
    if (form == ValueForm::Bit && length == 0) {
        shown->assign(1, '0');
        return true;
    }
    if (form != ValueForm::Bit || length != DriverUnit())
        return false;
    const unsigned bit = DriverSpeaksUtf8() ? static_cast<unsigned char>(value[0])
                                            : *reinterpret_cast<const wchar_t *>(value);
    if (bit > 1)
        return false;
    shown->assign(1, static_cast<char>('0' + bit));
    return true;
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

// One value of stmt's current row in its form, read whole, in pieces.
struct DriverValue {
    std::string text;
    bool null = false;
};

int ReadValue(SQLHSTMT stmt, SQLUSMALLINT column, ValueForm form, DriverValue *value)
{
    value->text.clear();
    value->null = false;
    const size_t zero = form == ValueForm::Bytes ? 0 : DriverUnit();
    // The first piece holds most values; the next, the rest, as long as the
    // driver says it is (some drivers copy the whole value for each piece).
    size_t piece = 512;
    for (;;) {
        const size_t start = value->text.size();
        value->text.resize(start + piece);
        SQLLEN indicator = 0;
        SQLRETURN rc = SQLGetData(stmt, column, CTypeOf(form), &value->text[start], static_cast<SQLLEN>(piece),
                                  &indicator);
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
        const bool full = rc == SQL_SUCCESS_WITH_INFO &&
                          (indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) >= piece);
        value->text.resize(start + (full ? piece - zero : std::min(static_cast<size_t>(indicator), piece - zero)));
        if (!full)
            break;
        const size_t rest = indicator == SQL_NO_TOTAL ? 2 * piece : static_cast<size_t>(indicator) - (piece - zero);
        piece = std::max<size_t>(rest + zero, 512);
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
            if (int failure = ReadValue(stmt, c, form, &value))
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

// The bytes a value of column takes at most in its bound buffer, its zero
// included; 0 where it may be longer than any.
SQLLEN LongestValue(const Column &column, bool sizesKept)
{
    if (!sizesKept || column.size == 0 || column.size > static_cast<SQLULEN>(Block::kMaxWidth))
        return 0;
    // Text of n characters takes at most 4n bytes in either form; a number
    // or a time, its digits with a sign, a point and an exponent.
    const SQLULEN width = column.form == ValueForm::Bytes ? column.size : 4 * column.size + 8;
    return width <= static_cast<SQLULEN>(Block::kMaxWidth) ? static_cast<SQLLEN>(width) : 0;
}

// Shapes the block of a statement that has just executed, binds it, and
// readies the spool for its records.  A block of many records needs every
// value to fit; else a fetch brings one record, and a value that may be
// longer than its buffer is bound to one of kOpenWidth (and read again whole
// when it is), or where the driver cannot read it again, read alone.
int ShapeBlock(Statement &statement)
{
    Block &block = statement.answer.block;
    const Connection &connection = *statement.connection;
    const std::vector<Column> &columns = statement.answer.result.columns;
    block.widths.clear();
    size_t rowBytes = 0;
    bool oneRecord = false;  // a fetch
    for (const Column &column : columns) {
        const SQLLEN longest = LongestValue(column, connection.sizesKept);
        oneRecord |= longest == 0;
        block.widths.push_back(longest ? longest : connection.rereadsCutValues ? Block::kOpenWidth : 0);
        rowBytes += static_cast<size_t>(block.widths.back());
    }
    block.rows = oneRecord ? 1 : std::max<SQLULEN>(1, std::min<SQLULEN>(Block::kMaxRows, Block::kBudget / rowBytes));
    // Set every time (a statement run again may have had another shape); a
    // driver may allow fewer rows per fetch than asked for.
    SQLSetStmtAttr(statement.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(block.rows), 0);
    SQLULEN allowed = 1;
    SQLGetStmtAttr(statement.stmt, SQL_ATTR_ROW_ARRAY_SIZE, &allowed, 0, nullptr);
    if (allowed < block.rows) {
        block.rows = std::max<SQLULEN>(1, allowed);
        SQLSetStmtAttr(statement.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(block.rows), 0);
    }
    SQLSetStmtAttr(statement.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &block.fetched, 0);
    block.offsets.clear();
    size_t size = 0;
    for (SQLLEN width : block.widths) {
        block.offsets.push_back(size);
        size += static_cast<size_t>(width) * block.rows;
    }
    block.values.assign(size, '\0');
    block.lengths.assign(columns.size() * block.rows, 0);
    for (SQLUSMALLINT c = 0; c < columns.size(); ++c)
        if (block.widths[c] && !Succeeded(SQLBindCol(statement.stmt, c + 1, CTypeOf(columns[c].form),
                                                     &block.values[block.offsets[c]], block.widths[c],
                                                     &block.lengths[c * block.rows])))
            return FailDiagnostic(SQL_HANDLE_STMT, statement.stmt, "SQLBindCol");
    // Groups of whole blocks, so that reading on finds each record where it
    // was just fetched.
    statement.answer.spool.Start(columns.size(), block.rows * std::max<SQLULEN>(1, Block::kMaxRows / block.rows));
    return IVLIB_OK;
}

// Reading a streaming result stops for good with failure, whose text is the
// error set now.
void StopReading(Answer &answer, int failure)
{
    answer.stopped = failure;
    answer.stoppedText = LastError();
}

// The records of the block just fetched, into the spool.
int SpoolFetched(Statement &statement)
{
    Block &block = statement.answer.block;
    Spool &spool = statement.answer.spool;
    const std::vector<Column> &columns = statement.answer.result.columns;
    DriverValue value;
    for (SQLULEN r = 0; r < block.fetched; ++r) {
        if (int failure = r ? spool.Begin() : IVLIB_OK)
            return failure;
        for (SQLUSMALLINT c = 0; c < columns.size(); ++c) {
            const SQLLEN width = block.widths[c];
            const SQLLEN length = width ? block.lengths[c * block.rows + r] : 0;
            const SQLLEN room = width - (columns[c].form == ValueForm::Bytes ? 0 : static_cast<SQLLEN>(DriverUnit()));
            const char *bound = width ? &block.values[block.offsets[c] + r * width] : nullptr;
            if (width && length == SQL_NULL_DATA) {
                spool.Add(nullptr, 0, Spool::kNull);
            } else if (width && length >= 0 && length <= room) {
                spool.Add(bound, static_cast<size_t>(length), 0);
            } else if (width && block.rows > 1) {
                // Longer than its column's declared size, in a block: what came.
                spool.Add(bound, WholeDriverText(bound, static_cast<size_t>(room)), Spool::kCut);
            } else {
                // Read alone, or longer than its buffer: then the driver gives
                // the value whole again, from its start.
                if (int failure = ReadValue(statement.stmt, c + 1, columns[c].form, &value))
                    return failure;
                spool.Add(value.text.data(), value.text.size(), value.null ? Spool::kNull : 0);
            }
        }
        spool.End();
    }
    return IVLIB_OK;
}

// Fetches the driver's next block of records into the spool: IVLIB_OK,
// IVLIB_NO_MORE_RECORDS past the last, or a failure.  Once the driver has
// moved past records that could not be kept, reading has stopped for good.
int SpoolBlock(Statement &statement)
{
    if (statement.answer.stopped)
        return FailWithText(statement.answer.stoppedText, statement.answer.stopped);
    if (statement.answer.ended)
        return IVLIB_NO_MORE_RECORDS;
    if (int failure = statement.answer.spool.Begin())  // before the fetch: nothing is lost
        return failure;
    InDriver inDriver(statement);
    SQLRETURN rc = SQLFetch(statement.stmt);
    if (rc == SQL_NO_DATA) {
        statement.answer.ended = true;
        SQLFreeStmt(statement.stmt, SQL_CLOSE);  // the driver's cursor, and the connection, free at once
        return IVLIB_NO_MORE_RECORDS;
    }
    int read;
    try {
        read = Succeeded(rc) ? SpoolFetched(statement) : FailDiagnostic(SQL_HANDLE_STMT, statement.stmt, "SQLFetch");
    } catch (const std::bad_alloc &) {
        read = Fail(Failure::OutOfMemory);
    }
    // A cancel that came as the fetch ended may have closed the cursor
    // under it: what this block brought is kept, and the driver read no more.
    if (inDriver.cancelled() && read == IVLIB_OK) {
        StopReading(statement.answer, Fail(Failure::Cancelled));
        ClearError();
    }
    if (read != IVLIB_OK) {
        Connection &connection = *statement.connection;
        connection.failedInTransaction |= connection.transaction != Transaction::None;
        statement.answer.spool.Abandon();
        StopReading(statement.answer, read);
    }
    return read;
}

size_t Records(const Statement &statement)
{
    return statement.answer.streaming ? statement.answer.spool.records() : statement.answer.result.records;
}

// Whether record n is there, read ahead to where the records stream:
// IVLIB_OK, IVLIB_NO_MORE_RECORDS, or a failure.
int Reach(Statement &statement, size_t n)
{
    if (!statement.answer.streaming)
        return n <= statement.answer.result.records ? IVLIB_OK : IVLIB_NO_MORE_RECORDS;
    while (statement.answer.spool.records() < n)
        if (int fetched = SpoolBlock(statement))
            return fetched;
    return IVLIB_OK;
}

// Where the driver's cursor holds a lock while records are left (SQLite's
// file), reads the result at once as far as it fits in the spool's memory:
// then most results hold no lock once executed, as where a driver reads
// them whole, and a larger one holds it until it is read or ended.  A
// failure in reading ends the records, and comes with the fetch that
// reaches it.
void ReadAhead(Statement &statement)
{
    const size_t bound = std::min(statement.connection->readAhead.value_or(SpoolMemoryBound()), SpoolMemoryBound());
    while (!statement.answer.ended && !statement.answer.stopped && statement.answer.spool.InMemory() &&
           statement.answer.spool.bytes() < bound)
        if (SpoolBlock(statement) != IVLIB_OK)
            break;
    ClearError();
}

// The transaction as the host's SQL leaves it, from what it was: read is
// what ran, whole, or (failed) what failed somewhere.
Transaction TransactionAfter(Transaction was, const std::vector<StatementRead> &read, bool failed)
{
    using K = StatementKind;
    if (failed) {
        bool touches = false;  // may have begun or ended one before it failed
        for (const StatementRead &r : read)
            touches |= r.kind != K::Data && r.kind != K::Other;
        if (!touches)
            return was;
        // A COMMIT or ROLLBACK that fails ends the transaction anyway.
        const bool ends = read.size() == 1 && (read[0].kind == K::Commits || read[0].kind == K::RollsBack);
        return ends && !read[0].chains ? Transaction::None : Transaction::Unknown;
    }
    Transaction now = was;
    for (const StatementRead &r : read) {
        switch (r.kind) {
        case K::Begins: now = Transaction::Open; break;
        case K::Commits: case K::RollsBack: now = r.chains ? Transaction::Open : Transaction::None; break;
        case K::Prepares: now = Transaction::None; break;
        case K::Autocommit: now = r.autocommit ? Transaction::None : Transaction::Open; break;
        case K::MayCommit: case K::Unreadable: now = Transaction::Unknown; break;
        case K::Savepoint: case K::Data: case K::Other: break;
        }
    }
    return now;
}

// Whether PostgreSQL holds the connection's transaction failed: then every
// statement, but its end, is refused with 25P02.
bool TransactionFailed(const Connection &connection)
{
    std::string value, state;
    return !AskDatabase(connection.dbc, L"SELECT 1", &value, &state) && state == "25P02";
}

// Whether a statement that met another (40001) may run again: only where
// nothing of it can have been committed.  It is one statement that reads or
// changes data (not CALL or DO, whose routine may commit inside); the host's
// SQL had no transaction open before it; and the database says none is open
// now.  (A MariaDB deadlock rolls the host's transaction back whole, so that
// afterwards none is open: only the host's SQL tells that there was one.)
bool MayRunAgain(const Connection &connection, const std::vector<StatementRead> &read, Transaction before)
{
    if (read.size() != 1 || read[0].kind != StatementKind::Data || before != Transaction::None)
        return false;
    std::string value;
    switch (connection.dialect) {
    case Dialect::MariaDB:
        return AskDatabase(connection.dbc, L"SELECT @@in_transaction = 0 AND @@autocommit = 1", &value) &&
               value == "1";
    case Dialect::PostgreSQL:
        return !TransactionFailed(connection);
    default:
        return false;
    }
}

// Reads to the end, so that Records counts them all.
int Count(Statement &statement)
{
    const int reached = Reach(statement, SIZE_MAX);
    return reached == IVLIB_NO_MORE_RECORDS ? IVLIB_OK : reached;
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
    if (std::string shown; column.form != ValueForm::Text && ShownByLibrary(column.form, value, length, &shown))
        return CopyText(buffer, capacity, shown.data(), shown.size());
    if (DriverSpeaksUtf8())
        length = Trimmed(statement, column, value, length);
    else
        length = Trimmed(statement, column, reinterpret_cast<const wchar_t *>(value), length / sizeof(wchar_t)) *
                 sizeof(wchar_t);
    return Reported(CopyDriverText(value, length, buffer, capacity));
}

// A value of the current record of a streaming statement, from the spool.
int SpooledValue(Statement &statement, const Column &column, size_t number, char *buffer, size_t capacity,
                 const char *nullText)
{
    Spool::Cell cell;
    if (int failure = statement.answer.spool.Find(statement.answer.current, number - 1, &cell))
        return failure;
    if (cell.flags & Spool::kNull)
        return NullValue(statement, buffer, capacity, nullText);
    const int copied = CopyValue(statement, column, cell.data, cell.length, buffer, capacity);
    return copied == IVLIB_OK && (cell.flags & Spool::kCut) ? IVLIB_TRUNCATED : copied;
}

// The rows of a result read whole: the current record's value of column.
int WholeValue(const Statement &statement, const Column &column, int number, char *buffer, size_t capacity,
               const char *nullText)
{
    const size_t cell = (statement.answer.current - 1) * statement.answer.result.columns.size() + (number - 1);
    const unsigned char flags = statement.answer.result.flags[cell];
    if (flags & Result::kNull)
        return NullValue(statement, buffer, capacity, nullText);
    size_t length;
    const char *value = statement.answer.result.Cell(cell, &length);
    int copied = CopyText(buffer, capacity, value, Trimmed(statement, column, value, length));
    return copied == IVLIB_OK && (flags & Result::kReplaced) ? IVLIB_REPLACED : copied;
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
        if (phase == Phase::Allocated)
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
    if (int failure = ReadResult(statement.stmt, statement.answer.result, typeCodes))
        return failure;
    statement.phase = Phase::Catalog;
    statement.options = statement.connection->options;
    return IVLIB_OK;
}

void TakeCatalogAnswer(Statement &statement, Result result)
{
    statement.answer.result = std::move(result);
    statement.phase = Phase::Catalog;
}

void EndResult(Statement &statement)
{
    statement.leftUnfinished |= statement.answer.streaming && !statement.answer.ended;
    SQLFreeStmt(statement.stmt, SQL_CLOSE);
    if (statement.answer.streaming)
        SQLFreeStmt(statement.stmt, SQL_UNBIND);
    statement.answer = Answer{};
    statement.phase = Phase::Allocated;
}

int Execute(Statement &statement)
{
    EndResult(statement);
    statement.options = statement.connection->options;
    if (statement.prepared && statement.leftUnfinished && !statement.connection->resetsOnClose &&
        !Succeeded(Prepare(statement.stmt, statement.sql)))
        return FailDiagnostic(SQL_HANDLE_STMT, statement.stmt, "SQLPrepare");
    statement.leftUnfinished = false;
    Connection &connection = *statement.connection;
    const std::vector<StatementRead> &read = statement.read;
    const Transaction before = connection.transaction;
    // PostgreSQL answers the COMMIT of a failed transaction with a rollback,
    // and no error: the host is told.
    const bool commitsFailed = connection.dialect == Dialect::PostgreSQL && connection.failedInTransaction &&
                               !read.empty() && read[0].kind == StatementKind::Commits && TransactionFailed(connection);
    bool cancelled = false;  // while it ran
    for (int tries = 0;; ++tries) {
        InDriver inDriver(statement);
        const SQLRETURN rc = statement.prepared ? SQLExecute(statement.stmt) : ExecDirect(statement.stmt, statement.sql);
        cancelled = inDriver.cancelled();
        if (Succeeded(rc) || rc == SQL_NO_DATA)
            break;
        const int failed = FailDiagnostic(SQL_HANDLE_STMT, statement.stmt, "executing the statement");
        if (failed == IVLIB_ERR_CONFLICT && tries < connection.retries && MayRunAgain(connection, read, before)) {
            SQLFreeStmt(statement.stmt, SQL_CLOSE);
            continue;
        }
        connection.transaction = TransactionAfter(before, read, true);
        connection.failedInTransaction = connection.transaction != Transaction::None;
        return failed;
    }
    connection.transaction = TransactionAfter(before, read, false);
    if (connection.transaction == Transaction::None)
        connection.failedInTransaction = false;
    if (commitsFailed) {
        EndResult(statement);
        return Fail(Failure::RolledBack);
    }
    int described = DescribeResult(statement.stmt, statement.answer.result);
    if (described == IVLIB_OK && statement.answer.result.columns.empty() && connection.takesWithForQuery &&
        !read.empty() && read[0].withFirst) {
        // A query to the driver, it counts the records of its result, none:
        // the rows it changed are the database's to say.  Reading a record
        // at a time, the driver runs it only on a static cursor (AllocateForSql).
        std::string changes;
        if (connection.skipsWithStatements && !statement.runsWhole)
            described = Fail(Failure::NotRunByDriver);
        else if (read.size() == 1 && AskDatabase(connection.dbc, L"SELECT changes()", &changes))
            statement.answer.result.changed = std::atol(changes.c_str());
    }
    statement.answer.streaming = described == IVLIB_OK && !statement.answer.result.columns.empty();
    if (described == IVLIB_OK && statement.answer.streaming)
        described = ShapeBlock(statement);
    if (described != IVLIB_OK) {
        EndResult(statement);
        return described;
    }
    if (statement.answer.streaming && cancelled) {
        StopReading(statement.answer, Fail(Failure::Cancelled));  // its cursor may be closed
        ClearError();
    }
    if (statement.answer.streaming && statement.connection->locksWhileReading)
        ReadAhead(statement);
    statement.phase = statement.answer.result.columns.empty() ? Phase::NoRows : Phase::Rows;
    return IVLIB_OK;
}

int FetchNext(Statement &statement)
{
    const size_t next = statement.answer.current + 1;
    const int reached = statement.answer.current > Records(statement) ? IVLIB_NO_MORE_RECORDS : Reach(statement, next);
    if (reached == IVLIB_OK)
        statement.answer.current = next;
    else if (reached == IVLIB_NO_MORE_RECORDS)
        statement.answer.current = Records(statement) + 1;
    return reached;
}

int FetchRandom(Statement &statement, int n)
{
    if (!(statement.options & IVLIB_SELECT_SCROLL))
        return Fail(Failure::NoScrolling);
    const int reached = n < 1 ? Count(statement) : Reach(statement, static_cast<size_t>(n));
    if (n < 1 || reached == IVLIB_NO_MORE_RECORDS)
        return reached == IVLIB_OK || reached == IVLIB_NO_MORE_RECORDS
            ? Fail(Failure::RecordRange, n, static_cast<unsigned>(Records(statement)))
            : reached;
    if (reached != IVLIB_OK)
        return reached;
    statement.answer.current = static_cast<size_t>(n);
    return IVLIB_OK;
}

int CountRecords(Statement &statement)
{
    if (statement.phase == Phase::NoRows)
        return static_cast<int>(statement.answer.result.changed);
    if (!(statement.options & IVLIB_SELECT_COUNT))
        return Fail(Failure::NoCounting);
    if (int failure = Count(statement))
        return failure;
    return static_cast<int>(Records(statement));
}

const Column *ColumnOf(const Statement &statement, int column, int *failure)
{
    const auto &columns = statement.answer.result.columns;
    if (column < 1 || column > static_cast<int>(columns.size())) {
        *failure = Fail(Failure::ColumnRange, column, static_cast<unsigned>(columns.size()));
        return nullptr;
    }
    return &columns[column - 1];
}

int Value(Statement &statement, const Column &column, int number, char *buffer, size_t capacity, const char *nullText)
{
    if (statement.answer.current < 1 || statement.answer.current > Records(statement))
        return Fail(Failure::NoCurrentRecord, static_cast<unsigned>(statement.answer.current));
    if (statement.answer.streaming)
        return SpooledValue(statement, column, static_cast<size_t>(number), buffer, capacity, nullText);
    return WholeValue(statement, column, number, buffer, capacity, nullText);
}

}  // namespace ivlib
