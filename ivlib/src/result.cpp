// Executing and reading results: the engine's records into the spool,
// catalog answers read whole, moving between records, and values.
#include "result.h"

namespace ivlib {
namespace {

// Whether PostgreSQL holds the connection's transaction failed: then every
// statement, but its end, is refused with 25P02.
bool TransactionFailed(const Connection &connection)
{
    std::string value, state;
    return !connection.database->Ask(L"SELECT 1", &value, &state) && state == "25P02";
}

// After a failure where the host's SQL has no transaction open: psqlODBC
// reads a query through a cursor in a transaction of its own, which the
// failure (at execution, at a later record, a timeout, a cancel) leaves
// failed, and every later statement would be refused.  That transaction is
// the driver's, not the host's: it is ended, so that the connection is as
// psql's is after the same failure.  While another result's cursor lives
// in it, it is ended with the last of them (each is told the failure at
// its next fetch, rather than see its records end early).
void EndDriversFailedTransaction(Connection &connection)
{
    if (connection.dialect() != Dialect::PostgreSQL || connection.transaction != Transaction::None)
        return;
    if (!connection.ownTransactionFailed && !TransactionFailed(connection))
        return;
    connection.ownTransactionFailed = !connection.openResults.empty();
    std::string value;
    if (!connection.ownTransactionFailed)
        connection.database->Ask(L"ROLLBACK", &value);
}

// A streaming result has no records left in the engine: it has ended, failed
// or been ended.
void ResultClosed(Statement &statement)
{
    Connection &connection = *statement.connection;
    if (LeaveOpenResults(statement) && connection.openResults.empty() && connection.ownTransactionFailed)
        EndDriversFailedTransaction(connection);
}

// Where a statement runs outside the host's transaction on PostgreSQL while
// another result's cursor is open in the driver's own transaction, a
// savepoint keeps the statement's failure (or cancel) from failing that
// transaction, and with it the other result: a failure reaches only the
// statement that failed.
class StatementSavepoint {
public:
    explicit StatementSavepoint(Connection &connection) : connection_(connection)
    {
        std::string value;
        set_ = connection.dialect() == Dialect::PostgreSQL && connection.transaction == Transaction::None &&
               !connection.openResults.empty() && !connection.ownTransactionFailed &&
               connection.database->Ask(L"SAVEPOINT ivlib_statement", &value);
    }
    // After the statement: failed, back to the savepoint.
    void End(bool failed)
    {
        std::string value;
        if (set_ && failed)
            connection_.database->Ask(L"ROLLBACK TO SAVEPOINT ivlib_statement", &value);
        if (set_)
            connection_.database->Ask(L"RELEASE SAVEPOINT ivlib_statement", &value);
        set_ = false;
    }

private:
    Connection &connection_;
    bool set_ = false;
};

// Reading a streaming result stops for good with failure, whose text is the
// error set now.
void StopReading(Answer &answer, int failure)
{
    answer.stopped = failure;
    answer.stoppedText = LastError();
}

// Reads the engine's next records into the spool: IVLIB_OK,
// IVLIB_NO_MORE_RECORDS past the last, or a failure.  Once the engine has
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
    int read;
    try {
        read = statement.cursor->ReadRecords(statement.answer.result.columns, statement.answer.spool);
    } catch (const std::bad_alloc &) {
        read = Fail(Failure::OutOfMemory);
    }
    if (read == IVLIB_NO_MORE_RECORDS) {
        statement.answer.ended = true;  // and the engine has let its cursor go
        ResultClosed(statement);
        return read;
    }
    // A cancel that came as the fetch ended may have closed the cursor
    // under it: what this block brought is kept, and the engine read no more.
    if (inDriver.cancelled() && read == IVLIB_OK) {
        StopReading(statement.answer, Fail(Failure::Cancelled));
        ClearError();
    }
    if (read != IVLIB_OK) {
        Connection &connection = *statement.connection;
        connection.failedInTransaction |= connection.transaction != Transaction::None;
        statement.answer.spool.Abandon();
        StopReading(statement.answer, read);
        ResultClosed(statement);
        EndDriversFailedTransaction(connection);
    }
    return read;
}

size_t Records(const Statement &statement)
{
    return statement.answer.streaming ? statement.answer.spool.records() : statement.answer.result.records;
}

// Whether record n is there, read ahead to where the records stream:
// IVLIB_OK, IVLIB_NO_MORE_RECORDS, or a failure.  A failure comes with the
// record it stopped at: the records read before it come first.
int Reach(Statement &statement, size_t n)
{
    if (!statement.answer.streaming)
        return n <= statement.answer.result.records ? IVLIB_OK : IVLIB_NO_MORE_RECORDS;
    while (statement.answer.spool.records() < n)
        if (int fetched = SpoolBlock(statement)) {
            if (statement.answer.spool.records() < n)
                return fetched;
            ClearError();  // kept in answer.stopped, for the fetch past them
        }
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

// Where the engine's cursor holds a lock while records are left (SQLite
// built in), a thread of the library's own reads on: while the host reads,
// the engine's next records ahead of it (Cursor::ReadAhead, on another
// processor, without the connection's lock); and once a millisecond passes
// without a call on the connection, the rest of the result into the spool,
// looking after each block whether the host wants the lock back (so that
// the two never take turns at it, each turn a wait in the kernel).  Its
// first record comes at once, and the read lock goes soon after the host
// leaves off, whether it reads on later or not.  The job ends when the
// result ends or is ended.
struct BackgroundReader {
    std::shared_ptr<Statement> statement;
    unsigned result;                // the statement's result it reads (Statement::results)
    std::weak_ptr<Cursor> cursor;   // which the statement lets go when freed
    unsigned reading;               // the cursor's, for that result
};

void ReadInBackground(void *parameter)
{
    std::unique_ptr<BackgroundReader> reader(static_cast<BackgroundReader *>(parameter));
    Statement &statement = *reader->statement;
    Lock &lock = statement.connection->lock;
    for (bool more = true; more;) {
        const unsigned takers = lock.takers();
        Cursor::Ahead ahead = Cursor::Ahead::Done;
        if (std::shared_ptr<Cursor> cursor = reader->cursor.lock())
            ahead = cursor->ReadAhead(reader->reading);
        if (ahead == Cursor::Ahead::Read)
            continue;
        if (ahead == Cursor::Ahead::Done)
            break;
        if (lock.takers() != takers)  // full for a millisecond: the host is behind, or has left off
            continue;
        Guard guard(lock);
        while (more && !lock.wanted())  // until the end, or the host is back
            more = statement.open && statement.results == reader->result && !statement.answer.ended &&
                   !statement.answer.stopped && SpoolBlock(statement) == IVLIB_OK;
    }
}

void ReadOnInBackground(Statement &statement)
{
    auto *reader = new BackgroundReader{statement.shared_from_this(), statement.results, statement.cursor,
                                        statement.cursor->Readings()};
    if (!RunInBackground(ReadInBackground, reader))
        delete reader;  // the host reads it all itself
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
    switch (connection.dialect()) {
    case Dialect::MariaDB:
        return connection.database->Ask(L"SELECT @@in_transaction = 0 AND @@autocommit = 1", &value) &&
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

void TakeCatalogAnswer(Statement &statement, Result result)
{
    statement.answer.result = std::move(result);
    statement.phase = Phase::Catalog;
    statement.options = statement.connection->options;
}

void EndResult(Statement &statement)
{
    ++statement.results;
    if (statement.cursor)
        statement.cursor->Close(!statement.answer.streaming || statement.answer.ended);
    ResultClosed(statement);
    statement.answer = Answer{};
    statement.phase = Phase::Allocated;
}

int Execute(Statement &statement)
{
    EndResult(statement);
    statement.options = statement.connection->options;
    Connection &connection = *statement.connection;
    // SQLite's driver cancels by sqlite3_interrupt, which stops every active
    // statement of the connection (and SQLite keeps the flag while one is):
    // the other results are read to their end, into their spools, before
    // this one runs, so that a cancel of it reaches it alone.
    if (connection.database->reading == Database::Reading::AheadAtExecution)
        for (Statement *other : std::vector<Statement *>(connection.openResults))
            if (Reach(*other, SIZE_MAX) != IVLIB_NO_MORE_RECORDS)
                ClearError();  // kept in its answer, for the fetch that reaches it
    // The driver's failed transaction, left for results freed since.
    if (connection.ownTransactionFailed && connection.openResults.empty())
        EndDriversFailedTransaction(connection);
    Cursor &cursor = *statement.cursor;
    const std::vector<StatementRead> &read = statement.read;
    const Transaction before = connection.transaction;
    // PostgreSQL answers the COMMIT or PREPARE TRANSACTION of a failed
    // transaction with a rollback, and no error: the host is told (a host
    // coordinating a two-phase commit must not take it for a yes).
    const bool ends = !read.empty() && (read[0].kind == StatementKind::Commits || read[0].kind == StatementKind::Prepares);
    const bool commitsFailed = connection.dialect() == Dialect::PostgreSQL && connection.failedInTransaction && ends &&
                               TransactionFailed(connection);
    bool cancelled = false;  // while it ran
    for (int tries = 0;; ++tries) {
        StatementSavepoint savepoint(connection);
        InDriver inDriver(statement);
        const int failed = cursor.Run(statement.sql, read, statement.prepared);
        cancelled = inDriver.cancelled();
        savepoint.End(failed != IVLIB_OK);
        if (failed == IVLIB_OK)
            break;
        if (failed == IVLIB_ERR_CONFLICT && tries < connection.retries && MayRunAgain(connection, read, before)) {
            cursor.Close(true);
            continue;
        }
        connection.transaction = TransactionAfter(before, read, true);
        connection.failedInTransaction = connection.transaction != Transaction::None;
        EndDriversFailedTransaction(connection);
        return failed;
    }
    connection.transaction = TransactionAfter(before, read, false);
    if (connection.transaction == Transaction::None)
        connection.failedInTransaction = false;
    if (commitsFailed) {
        EndResult(statement);
        return Fail(Failure::RolledBack, read[0].kind == StatementKind::Prepares ? "prepared" : "committed");
    }
    int described = cursor.Describe(read, &statement.answer.result);
    statement.answer.streaming = described == IVLIB_OK && !statement.answer.result.columns.empty();
    if (described == IVLIB_OK && statement.answer.streaming)
        described = cursor.StartReading(statement.answer.result.columns, statement.answer.spool);
    if (described == IVLIB_OK && statement.answer.streaming) {
        statement.answer.open = true;
        connection.openResults.push_back(&statement);
    }
    if (described != IVLIB_OK) {
        EndResult(statement);
        return described;
    }
    if (statement.answer.streaming && cancelled) {
        StopReading(statement.answer, Fail(Failure::Cancelled));  // its cursor may be closed
        ClearError();
    }
    const Database::Reading reading = connection.database->reading;
    if (statement.answer.streaming && reading == Database::Reading::OnInBackground) {
        // Two blocks: a small result is then read whole, with no thread.
        if (SpoolBlock(statement) == IVLIB_OK && SpoolBlock(statement) == IVLIB_OK && !statement.answer.ended)
            ReadOnInBackground(statement);
        ClearError();  // a failure in reading comes with the fetch that reaches it
    } else if (statement.answer.streaming && reading == Database::Reading::AheadAtExecution) {
        ReadAhead(statement);
    }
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
