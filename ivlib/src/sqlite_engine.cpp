// A SQLite file, opened by the SQLite compiled into the library
// (IVLIB_ENGINE=sqlite;Database=FILE).  Its records are stepped one at a
// time straight into the spool, each value whole.
#include "engine.h"

#include "block_shape.h"

#include <sqlite3.h>

#include <cmath>

namespace ivlib {
namespace {

constexpr int kDefaultBusySeconds = 5;  // how long a statement waits for another connection's lock
// Records stepped into the spool for each read: a group of the spool's.
constexpr int kRecordsPerRead = static_cast<int>(block_shape::kMaxRows);

// A column's description from its declared type, by the first rule that
// matches the declared type's name (upper case; n, s its numbers in
// parentheses), as SQLite itself gives the type its affinity.  The sizes
// are those the SQLite ODBC driver gives, so that a host sees the same
// widths on either route; NUMERIC keeps its precision and scale, which the
// driver loses:
//
//   name holds             SQL type               size              digits
//   BIGINT, INT8           SQL_BIGINT             20                0
//   SMALLINT, INT2         SQL_SMALLINT           6                 0
//   TINYINT                SQL_TINYINT            4                 0
//   BOOL, BIT              SQL_BIT                1                 0
//   INT                    SQL_INTEGER            10                0
//   DATETIME, TIMESTAMP    SQL_TYPE_TIMESTAMP     32                0
//   DATE                   SQL_TYPE_DATE          10                0
//   TIME                   SQL_TYPE_TIME          8                 0
//   CHAR, CHARACTER(n)     SQL_VARCHAR            n (255 without)   0
//   CLOB, TEXT             SQL_LONGVARCHAR        65536             0
//   BLOB, BINARY           SQL_BINARY             n (255 without)   0
//   REAL, FLOA, DOUB       SQL_DOUBLE             54                0
//   DEC, NUMERIC           SQL_NUMERIC            n (15), s (0)     s
//   (anything else)        SQL_VARCHAR            255               0
//   (no declared type: an expression) by its first record's value:
//     an integer SQL_BIGINT 20, a real SQL_DOUBLE 54, a blob SQL_BINARY
//     255, text or NULL or no record SQL_VARCHAR 255
struct TypeRule {
    const char *holds;
    SQLSMALLINT type;
    SQLULEN size;
};
const TypeRule kTypeRules[] = {
    {"BIGINT", SQL_BIGINT, 20},          {"INT8", SQL_BIGINT, 20},           {"SMALLINT", SQL_SMALLINT, 6},
    {"INT2", SQL_SMALLINT, 6},           {"TINYINT", SQL_TINYINT, 4},        {"BOOL", SQL_BIT, 1},
    {"BIT", SQL_BIT, 1},                 {"INT", SQL_INTEGER, 10},           {"DATETIME", SQL_TYPE_TIMESTAMP, 32},
    {"TIMESTAMP", SQL_TYPE_TIMESTAMP, 32}, {"DATE", SQL_TYPE_DATE, 10},      {"TIME", SQL_TYPE_TIME, 8},
    {"CHAR", SQL_VARCHAR, 255},          {"CLOB", SQL_LONGVARCHAR, 65536},   {"TEXT", SQL_LONGVARCHAR, 65536},
    {"BLOB", SQL_BINARY, 255},           {"BINARY", SQL_BINARY, 255},        {"REAL", SQL_DOUBLE, 54},
    {"FLOA", SQL_DOUBLE, 54},            {"DOUB", SQL_DOUBLE, 54},           {"DEC", SQL_NUMERIC, 15},
    {"NUMERIC", SQL_NUMERIC, 15},
};

ValueForm FormOf(SQLSMALLINT type)
{
    return type == SQL_BINARY ? ValueForm::Bytes : type == SQL_BIT ? ValueForm::Bit : ValueForm::Text;
}

// The column as its declared type (UTF-8, or null for an expression)
// describes it; valueType is its first record's value's (SQLITE_NULL
// without one).
void DescribeAs(const char *declared, int valueType, Column *column)
{
    column->digits = 0;
    if (!declared || !*declared) {
        switch (valueType) {
        case SQLITE_INTEGER: column->type = SQL_BIGINT, column->size = 20; break;
        case SQLITE_FLOAT: column->type = SQL_DOUBLE, column->size = 54; break;
        case SQLITE_BLOB: column->type = SQL_BINARY, column->size = 255; break;
        default: column->type = SQL_VARCHAR, column->size = 255; break;
        }
        column->form = FormOf(column->type);
        return;
    }
    std::string name(declared);
    for (char &c : name)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    const TypeRule *rule = nullptr;
    for (const TypeRule &r : kTypeRules)
        if (name.find(r.holds) != std::string::npos) {
            rule = &r;
            break;
        }
    column->type = rule ? rule->type : SQL_VARCHAR;
    column->size = rule ? rule->size : 255;
    // CHAR(n), VARCHAR(n), NUMERIC(p, s): the numbers written.
    const size_t open = name.find('(');
    if (open != std::string::npos && rule &&
        (rule->type == SQL_VARCHAR || rule->type == SQL_BINARY || rule->type == SQL_NUMERIC)) {
        char *end = nullptr;
        const unsigned long n = std::strtoul(name.c_str() + open + 1, &end, 10);
        if (n > 0 && n <= 1000000000)
            column->size = n;
        if (rule->type == SQL_NUMERIC && end && *end == ',') {
            const unsigned long s = std::strtoul(end + 1, nullptr, 10);
            column->digits = static_cast<SQLSMALLINT>(std::min<unsigned long>(s, column->size));
        }
    }
    column->form = FormOf(column->type);
}

// SQLite's error on db as the library's failure: "[SQLite] text (code)".
int FailSqlite(sqlite3 *db, int code)
{
    const char *text = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    const int extended = db ? sqlite3_extended_errcode(db) : code;
    return FailWithText("[SQLite] " + HostFromUtf8(text, std::strlen(text)) + " (" + std::to_string(extended) + ")");
}

// What the cursors of a connection share with it: SQLite's connection,
// and the lock under which each call on it is made, as the reader thread
// steps one result while the host uses the connection otherwise.  A cursor
// that a reader thread holds may outlive its connection: then db is null.
// A cancel stops only the statement it names: sqlite3_interrupt would stop
// every statement of the connection (and SQLite keeps the flag while any of
// them is active), so the statement that steps says so here, and SQLite's
// progress handler stops it once its cursor is cancelled.
struct SqliteEngine {
    // The host waiting for the records the reader steps spins a while,
    // rather than sleep, as they come within some tens of microseconds.
    static constexpr DWORD kSpin = 4000;
    static constexpr int kStepsPerLook = 1000;  // VM steps between two looks at the cancel
    Lock lock{kSpin};
    sqlite3 *db = nullptr;
    const std::atomic<bool> *steppingCancelled = nullptr;  // under lock: the cursor stepping now

    static int StopsCancelled(void *engine)
    {
        const std::atomic<bool> *cancelled = static_cast<SqliteEngine *>(engine)->steppingCancelled;
        return cancelled && cancelled->load(std::memory_order_relaxed);
    }
};

// Records read ahead by the reader thread: up to kAheadGroups groups of
// kRecordsPerRead (enough to outlast the host's longest turns, a chunk
// written to the spool's file), waiting in a ring for ReadRecords.  A
// group's cells are as the spool keeps them (Spool::AddCell).  But while
// the reader is less than half the ring ahead of the host, a real number
// that is not a whole one is its double, flagged kReal, and the host's
// thread writes it out as SQLite does (sqlite3_snprintf with the
// connection's digits: the function and the format SQLite's own text of a
// real comes from), so that the two threads share the work of a result of
// numbers.  A group holds the failure that ended it, if one did.
constexpr size_t kAheadGroups = 256;
constexpr uint32_t kReal = Spool::kCut;  // never a SQLite value's: it gives each whole
struct AheadGroup {
    TextBlock cells;
    size_t records = 0;
    size_t taken = 0, takenRecords = 0;  // bytes and records already in the spool
    int failure = IVLIB_OK;
    std::string failureText;

    void Clear()  // empty, its memory kept for the next group
    {
        cells.Clear();
        records = taken = takenRecords = 0;
        failure = IVLIB_OK;
        failureText.clear();
    }
};

// A statement of the host's, and the record it stands on.
class SqliteCursor final : public Cursor {
public:
    explicit SqliteCursor(std::shared_ptr<SqliteEngine> engine) : engine_(std::move(engine)) {}
    ~SqliteCursor() override
    {
        Guard engine(engine_->lock);
        Finalize();
    }

    int Prepare(DriverText &sql, const std::vector<StatementRead> &) override
    {
        Guard engine(engine_->lock);
        return Compile(sql);
    }

    int Run(DriverText &sql, const std::vector<StatementRead> &, bool prepared) override;

    int Describe(const std::vector<StatementRead> &, Result *result) override;

    int StartReading(const std::vector<Column> &columns, Spool &spool) override;

    int ReadRecords(const std::vector<Column> &columns, Spool &spool) override;

    void Close(bool) override
    {
        Guard engine(engine_->lock);
        StopReadingAhead();
        if (statement_)
            sqlite3_reset(statement_);  // its read lock goes at once
        row_ = false;
    }

    int Cancel(const Environment *) override;

    int Tables(TablesAsked &asked, Result *answer) override;
    int Columns(DriverText &table, Result *answer) override;

    unsigned Readings() const override { return readings_; }
    Ahead ReadAhead(unsigned reading) override;

private:
    int Compile(DriverText &sql);
    void Finalize()
    {
        StopReadingAhead();
        sqlite3_finalize(statement_);
        statement_ = nullptr;
        row_ = false;
    }
    // Steps the statement: IVLIB_OK with row_ set or cleared, or the failure.
    int Step();
    // The current record's cells, each as add(value, length, spool flags);
    // where reals is true, a real that is not a whole number as its double
    // (kReal).
    template <typename Add>
    void EachCell(Add add, bool reals = false)
    {
        sqlite3_stmt *statement = statement_;
        const bool utf8 = DriverSpeaksUtf8();
        for (int c = 0; c < static_cast<int>(bytes_.size()); ++c) {
            const int type = sqlite3_column_type(statement, c);
            double real = 0;
            if (reals && type == SQLITE_FLOAT && !bytes_[c])
                real = sqlite3_column_double(statement, c);
            if (type == SQLITE_NULL) {
                add(nullptr, 0, Spool::kNull);
            } else if (real != std::floor(real)) {
                add(reinterpret_cast<const char *>(&real), sizeof real, kReal);
            } else if (bytes_[c]) {
                const void *bytes = sqlite3_column_blob(statement, c);
                add(static_cast<const char *>(bytes), static_cast<size_t>(sqlite3_column_bytes(statement, c)), 0);
            } else if (type == SQLITE_BLOB) {
                BlobLiteral(static_cast<const unsigned char *>(sqlite3_column_blob(statement, c)),
                            static_cast<size_t>(sqlite3_column_bytes(statement, c)), utf8);
                add(blobLiteral_.data(), blobLiteral_.size(), 0);
            } else if (utf8) {
                const unsigned char *text = sqlite3_column_text(statement, c);
                add(reinterpret_cast<const char *>(text), static_cast<size_t>(sqlite3_column_bytes(statement, c)), 0);
            } else {
                const void *text = sqlite3_column_text16(statement, c);
                add(static_cast<const char *>(text), static_cast<size_t>(sqlite3_column_bytes16(statement, c)), 0);
            }
        }
    }
    // A BLOB in a column of another type as the SQLite ODBC driver gives it,
    // the literal X'00FF' (its bytes as text would be no text of the host's),
    // into blobLiteral_ in the driver's text.
    void BlobLiteral(const unsigned char *bytes, size_t length, bool utf8)
    {
        std::string literal = "X'" + UpperHex(bytes, length) + "'";
        if (utf8) {
            blobLiteral_ = std::move(literal);
            return;
        }
        blobLiteral_.assign(literal.size() * sizeof(wchar_t), '\0');
        for (size_t i = 0; i < literal.size(); ++i)
            reinterpret_cast<wchar_t *>(&blobLiteral_[0])[i] = static_cast<unsigned char>(literal[i]);
    }
    // A reader of the result read until now stops, and what it read goes.
    void StopReadingAhead();
    // The oldest group read ahead into spool: IVLIB_OK, its failure, or
    // kNothingAhead; the lock on the ring is taken here.
    static constexpr int kNothingAhead = 1;
    int TakeAhead(Spool &spool);

    std::shared_ptr<SqliteEngine> engine_;
    sqlite3_stmt *statement_ = nullptr;
    bool row_ = false;  // the statement stands on a record not yet read
    bool empty_ = false;  // the text held no statement
    std::vector<bool> bytes_;  // the result's columns that are Bytes
    int realDigits_ = 0;       // SQLite's digits for a real's text (0: the reader writes reals out itself)
    unsigned readings_ = 0;    // results begun or ended: a reader of an earlier one is done
    std::atomic<bool> cancelled_{false};  // since its last Run: every step of it stops
    sqlite3_int64 totalChanges_ = 0;     // the connection's before the last Run
    std::string blobLiteral_;            // BlobLiteral's, until the cell is added

    // The ring: a group is the reader's (under the engine's lock) until
    // counted in ahead_, then the host's until counted off; ringLock_
    // guards only the counting.
    Lock ringLock_{SqliteEngine::kSpin};
    std::vector<AheadGroup> ring_;
    size_t first_ = 0, ahead_ = 0;
    Condition room_;  // a group counted off, for a reader that waits
    bool readerWaits_ = false;
};

class SqliteDatabase final : public Database {
public:
    ~SqliteDatabase() override { Close(false); }
    std::unique_ptr<Cursor> NewCursor() override { return std::make_unique<SqliteCursor>(engine); }
    int Close(bool report) override
    {
        Guard locked(engine->lock);
        if (!engine->db)
            return IVLIB_OK;
        const int closed = sqlite3_close_v2(engine->db);  // a statement not yet finalized keeps it until it is
        engine->db = nullptr;
        return closed == SQLITE_OK || !report ? IVLIB_OK : FailSqlite(nullptr, closed);
    }
    bool Ask(const wchar_t *sql, std::string *value, std::string *state) override
    {
        Guard locked(engine->lock);
        sqlite3_stmt *statement = nullptr;
        value->clear();
        const int stepped = sqlite3_prepare16_v2(engine->db, sql, -1, &statement, nullptr) == SQLITE_OK
                                ? sqlite3_step(statement) : SQLITE_ERROR;
        if (stepped == SQLITE_ROW && sqlite3_column_text(statement, 0))
            *value = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        const bool ran = stepped == SQLITE_ROW || stepped == SQLITE_DONE;
        if (!ran && state)
            *state = "HY000";  // SQLite has no SQLSTATE
        return ran;
    }
    int Info(int type, std::string *text) override;

    std::shared_ptr<SqliteEngine> engine = std::make_shared<SqliteEngine>();
    std::string file;  // as the host named it
};

// One statement, as the SQLite ODBC driver takes: a text that holds a
// second one is refused, so that nothing runs that the host did not see
// as its statement.  Blanks and comments after it are none.
int SqliteCursor::Compile(DriverText &sql)
{
    Finalize();
    const void *tail = nullptr;
    if (sqlite3_prepare16_v2(engine_->db, sql.utf16.c_str(), -1, &statement_, &tail) != SQLITE_OK)
        return FailSqlite(engine_->db, sqlite3_errcode(engine_->db));
    sqlite3_stmt *second = nullptr;
    const bool more = tail && sqlite3_prepare16_v2(engine_->db, tail, -1, &second, nullptr) == SQLITE_OK && second;
    sqlite3_finalize(second);
    if (more) {
        Finalize();
        return FailWithText("[SQLite] only one SQL statement allowed (1)");
    }
    empty_ = !statement_;  // blanks and comments alone: a statement that does nothing
    if (empty_ && sqlite3_prepare_v2(engine_->db, "SELECT 1 WHERE 0", -1, &statement_, nullptr) != SQLITE_OK)
        return FailSqlite(engine_->db, sqlite3_errcode(engine_->db));
    return IVLIB_OK;
}

int SqliteCursor::Step()
{
    engine_->steppingCancelled = &cancelled_;
    const int stepped = sqlite3_step(statement_);
    engine_->steppingCancelled = nullptr;
    row_ = stepped == SQLITE_ROW;
    if (stepped == SQLITE_ROW)
        return IVLIB_OK;
    sqlite3_reset(statement_);  // done: its read lock goes at once
    if (stepped == SQLITE_DONE)
        return IVLIB_OK;
    return FailSqlite(engine_->db, stepped);
}

int SqliteCursor::Run(DriverText &sql, const std::vector<StatementRead> &, bool prepared)
{
    cancelled_ = false;  // a cancel reaches the cursor only from here on, while the host's call runs
    Guard engine(engine_->lock);
    StopReadingAhead();
    if (!prepared || !statement_)
        if (int failure = Compile(sql))
            return failure;
    row_ = false;
    sqlite3_reset(statement_);
    totalChanges_ = sqlite3_total_changes64(engine_->db);
    return Step();
}

int SqliteCursor::Describe(const std::vector<StatementRead> &, Result *result)
{
    Guard engine(engine_->lock);
    sqlite3_stmt *statement = statement_;
    const int count = empty_ ? 0 : sqlite3_column_count(statement);
    if (count == 0) {
        // sqlite3_changes is the last INSERT, UPDATE or DELETE's, however
        // long ago: a statement that changed nothing (BEGIN, CREATE, ...)
        // changed no rows, as the driver counts them.
        const bool changedAny = sqlite3_total_changes64(engine_->db) != totalChanges_;
        result->changed = empty_ || !changedAny ? 0 : sqlite3_changes(engine_->db);
        return IVLIB_OK;
    }
    for (int c = 0; c < count; ++c) {
        Column column;
        const char *name = sqlite3_column_name(statement, c);
        column.name = HostFromUtf8(name ? name : "", name ? std::strlen(name) : 0);  // qeColNameBuf cuts it
        DescribeAs(sqlite3_column_decltype(statement, c), row_ ? sqlite3_column_type(statement, c) : SQLITE_NULL,
                   &column);
        result->columns.push_back(std::move(column));
    }
    return IVLIB_OK;
}

int SqliteCursor::StartReading(const std::vector<Column> &columns, Spool &spool)
{
    Guard engine(engine_->lock);
    StopReadingAhead();
    bytes_.assign(columns.size(), false);
    for (size_t c = 0; c < columns.size(); ++c)
        bytes_[c] = columns[c].form == ValueForm::Bytes;
    if (ring_.empty())
        ring_.resize(kAheadGroups);
    if (sqlite3_db_config(engine_->db, SQLITE_DBCONFIG_FP_DIGITS, 0, &realDigits_) != SQLITE_OK)
        realDigits_ = 0;
    spool.Start(columns.size(), kRecordsPerRead);
    return IVLIB_OK;
}

void SqliteCursor::StopReadingAhead()
{
    ++readings_;
    Guard ring(ringLock_);
    for (AheadGroup &group : ring_)
        if (group.records)
            group.Clear();
    first_ = ahead_ = 0;
    if (readerWaits_)
        ringLock_.Wake(room_);
}

int SqliteCursor::TakeAhead(Spool &spool)
{
    {
        Guard ring(ringLock_);
        if (ahead_ == 0)
            return kNothingAhead;
    }
    AheadGroup &group = ring_[first_];  // the host's until counted off: the reader fills another
    const bool utf8 = DriverSpeaksUtf8();
    for (; group.takenRecords < group.records; ++group.takenRecords) {
        if (int failure = group.takenRecords ? spool.Begin() : IVLIB_OK)
            return failure;  // the rest are taken at the next read
        size_t at = group.taken;
        for (size_t c = 0; c < bytes_.size(); ++c) {
            Spool::Cell cell;
            at += Spool::ReadCell(group.cells.data() + at, &cell);
            if (!(cell.flags & kReal)) {
                spool.Add(cell.data, cell.length, cell.flags);
                continue;
            }
            double real;
            std::memcpy(&real, cell.data, sizeof real);
            char text[48];
            sqlite3_snprintf(sizeof text, text, "%!.*g", realDigits_, real);
            const size_t written = std::strlen(text);
            if (utf8) {
                spool.Add(text, written, 0);
            } else {
                wchar_t wide[sizeof text];  // digits, a sign, a point and an e: ASCII
                for (size_t i = 0; i < written; ++i)
                    wide[i] = static_cast<unsigned char>(text[i]);
                spool.Add(reinterpret_cast<const char *>(wide), written * sizeof(wchar_t), 0);
            }
        }
        spool.End();
        group.taken = at;
    }
    const int failure = group.failure;
    const std::string text = std::move(group.failureText);
    group.Clear();
    {
        Guard ring(ringLock_);
        first_ = (first_ + 1) % kAheadGroups;
        --ahead_;
        if (readerWaits_)
            ringLock_.Wake(room_);
    }
    return failure ? FailWithText(text, failure) : IVLIB_OK;
}

// What the reader read ahead comes first; then, with the engine's lock
// (the group the reader steps now comes before any read here), the
// statement's next records, one group.
int SqliteCursor::ReadRecords(const std::vector<Column> &, Spool &spool)
{
    if (int taken = TakeAhead(spool); taken != kNothingAhead)
        return taken;
    Guard engine(engine_->lock);
    if (int taken = TakeAhead(spool); taken != kNothingAhead)
        return taken;
    if (!row_)
        return IVLIB_NO_MORE_RECORDS;
    for (int r = 0; r < kRecordsPerRead && row_; ++r) {
        if (int failure = r ? spool.Begin() : IVLIB_OK)
            return failure;
        EachCell([&](const char *value, size_t length, uint32_t flags) { spool.Add(value, length, flags); });
        spool.End();
        if (int failure = Step())
            return failure;
    }
    return IVLIB_OK;
}

Cursor::Ahead SqliteCursor::ReadAhead(unsigned reading)
{
    {
        // A full ring waits a millisecond for the host to take a group,
        // without the engine's lock, which the host may want meanwhile.
        Guard ring(ringLock_);
        if (ahead_ == kAheadGroups) {
            readerWaits_ = true;
            ringLock_.Wait(room_, 1);
            readerWaits_ = false;
            if (ahead_ == kAheadGroups)
                return Ahead::Full;
        }
    }
    Guard engine(engine_->lock);
    if (reading != readings_ || !row_)  // StartReading made the ring before it gave the number
        return Ahead::Done;
    size_t slot;
    bool hostWrites;  // the reals: where the reader is not far ahead, the host writes them out
    {
        Guard ring(ringLock_);
        if (ahead_ == kAheadGroups)
            return Ahead::Full;
        slot = (first_ + ahead_) % kAheadGroups;
        hostWrites = realDigits_ > 0 && ahead_ < kAheadGroups / 2;
    }
    AheadGroup &group = ring_[slot];  // the reader's until counted
    size_t kept = 0;  // bytes of whole records
    try {
        while (group.records < static_cast<size_t>(kRecordsPerRead) && row_) {
            EachCell([&](const char *value, size_t length, uint32_t flags) {
                Spool::AddCell(group.cells, value, length, flags);
            }, hostWrites);
            kept = group.cells.size();
            ++group.records;
            if (int failure = Step()) {
                group.failure = failure;
                group.failureText = LastError();
                ClearError();
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        group.cells.Truncate(kept);  // the record it was adding is still the statement's current one
    }
    if (group.records == 0)
        return Ahead::Full;  // no memory for more: the host reads on itself
    Guard ring(ringLock_);
    ++ahead_;
    return Ahead::Read;
}

int SqliteCursor::Cancel(const Environment *)
{
    cancelled_ = true;
    return IVLIB_OK;
}

// A catalog answer's columns: name, SQL type, size.
struct CatalogColumn {
    const char *name;
    SQLSMALLINT type;
    SQLULEN size;
};

void AnswerColumns(std::initializer_list<CatalogColumn> columns, Result *answer)
{
    for (const CatalogColumn &c : columns)
        answer->columns.push_back({c.name, c.type, c.size, 0, ValueForm::Text});
}

void AddUtf8(Result *answer, const char *utf8)
{
    if (!utf8) {
        answer->Add("", 0, Result::kNull);
        return;
    }
    bool replaced = false;
    const std::string host = HostFromUtf8(utf8, std::strlen(utf8), &replaced);
    answer->Add(host.data(), host.size(), replaced ? Result::kReplaced : 0);
}

void AddNumber(Result *answer, long long n)
{
    const std::string text = std::to_string(n);
    answer->Add(text.data(), text.size());
}

// The tables and views whose names match an ODBC pattern ("%", "_", escaped
// by a backslash), with their kind (IVLIB_TABLES_...).
struct Named {
    std::string name;  // UTF-8
    int kind;
};
int TablesLike(sqlite3 *db, const std::wstring &pattern, std::vector<Named> *tables)
{
    static const char kSql[] =
        "SELECT name, CASE WHEN type = 'view' THEN 2 WHEN name LIKE 'sqlite\\_%' ESCAPE '\\' THEN 4 ELSE 1 END "
        "FROM sqlite_schema WHERE type IN ('table', 'view') AND name LIKE ?1 ESCAPE '\\' "
        "UNION ALL SELECT 'sqlite_schema', 4 WHERE 'sqlite_schema' LIKE ?1 ESCAPE '\\' "
        "ORDER BY 2, 1";
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, kSql, -1, &statement, nullptr) != SQLITE_OK)
        return FailSqlite(db, sqlite3_errcode(db));
    sqlite3_bind_text16(statement, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    int stepped;
    while ((stepped = sqlite3_step(statement)) == SQLITE_ROW)
        tables->push_back({reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)),
                           sqlite3_column_int(statement, 1)});
    sqlite3_finalize(statement);
    return stepped == SQLITE_DONE ? IVLIB_OK : FailSqlite(db, stepped);
}

// SQLite has no catalogs and no schemas: catalog and schema patterns are
// not read, as its ODBC driver reads none.
int SqliteCursor::Tables(TablesAsked &asked, Result *answer)
{
    Guard engine(engine_->lock);
    std::vector<Named> tables;
    if (int failure = TablesLike(engine_->db, asked.table.utf16, &tables))
        return failure;
    AnswerColumns({{"TABLE_CAT", SQL_VARCHAR, 128}, {"TABLE_SCHEM", SQL_VARCHAR, 128}, {"TABLE_NAME", SQL_VARCHAR, 128},
                   {"TABLE_TYPE", SQL_VARCHAR, 128}, {"REMARKS", SQL_VARCHAR, 254}},
                  answer);
    for (const Named &table : tables) {
        if (asked.kinds && !(asked.kinds & table.kind))
            continue;
        AddUtf8(answer, nullptr);
        AddUtf8(answer, nullptr);
        AddUtf8(answer, table.name.c_str());
        AddUtf8(answer, table.kind == 2 ? "VIEW" : table.kind == 4 ? "SYSTEM TABLE" : "TABLE");
        AddUtf8(answer, nullptr);
        ++answer->records;
    }
    return IVLIB_OK;
}

int SqliteCursor::Columns(DriverText &table, Result *answer)
{
    Guard engine(engine_->lock);
    std::vector<Named> tables;
    if (int failure = TablesLike(engine_->db, table.utf16, &tables))
        return failure;
    AnswerColumns({{"TABLE_CAT", SQL_VARCHAR, 128}, {"TABLE_SCHEM", SQL_VARCHAR, 128},
                   {"TABLE_NAME", SQL_VARCHAR, 128}, {"COLUMN_NAME", SQL_VARCHAR, 128},
                   {"DATA_TYPE", SQL_SMALLINT, 5}, {"TYPE_NAME", SQL_VARCHAR, 128},
                   {"COLUMN_SIZE", SQL_INTEGER, 10}, {"BUFFER_LENGTH", SQL_INTEGER, 10},
                   {"DECIMAL_DIGITS", SQL_SMALLINT, 5}, {"NUM_PREC_RADIX", SQL_SMALLINT, 5},
                   {"NULLABLE", SQL_SMALLINT, 5}, {"REMARKS", SQL_VARCHAR, 254},
                   {"COLUMN_DEF", SQL_VARCHAR, 254}, {"SQL_DATA_TYPE", SQL_SMALLINT, 5},
                   {"SQL_DATETIME_SUB", SQL_SMALLINT, 5}, {"CHAR_OCTET_LENGTH", SQL_INTEGER, 10},
                   {"ORDINAL_POSITION", SQL_INTEGER, 10}, {"IS_NULLABLE", SQL_VARCHAR, 3}},
                  answer);
    sqlite3 *db = engine_->db;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT cid, name, type, \"notnull\", dflt_value FROM pragma_table_info(?1)", -1,
                           &statement, nullptr) != SQLITE_OK)
        return FailSqlite(db, sqlite3_errcode(db));
    int stepped = SQLITE_DONE;
    for (const Named &named : tables) {
        sqlite3_reset(statement);
        sqlite3_bind_text(statement, 1, named.name.c_str(), -1, SQLITE_TRANSIENT);
        while ((stepped = sqlite3_step(statement)) == SQLITE_ROW) {
            const char *declared = reinterpret_cast<const char *>(sqlite3_column_text(statement, 2));
            Column column;
            DescribeAs(declared, SQLITE_NULL, &column);
            const bool datetime = column.type == SQL_TYPE_DATE || column.type == SQL_TYPE_TIME ||
                                  column.type == SQL_TYPE_TIMESTAMP;
            const bool numeric = column.type == SQL_BIGINT || column.type == SQL_INTEGER ||
                                 column.type == SQL_SMALLINT || column.type == SQL_TINYINT ||
                                 column.type == SQL_DOUBLE || column.type == SQL_NUMERIC || column.type == SQL_BIT;
            const bool text = column.type == SQL_VARCHAR || column.type == SQL_LONGVARCHAR;
            const bool nullable = sqlite3_column_int(statement, 3) == 0;
            AddUtf8(answer, nullptr);
            AddUtf8(answer, nullptr);
            AddUtf8(answer, named.name.c_str());
            AddUtf8(answer, reinterpret_cast<const char *>(sqlite3_column_text(statement, 1)));
            AddNumber(answer, column.type);
            AddUtf8(answer, declared ? declared : "");
            AddNumber(answer, static_cast<long long>(column.size));
            AddNumber(answer, static_cast<long long>(column.size));
            if (numeric || datetime)
                AddNumber(answer, column.digits);
            else
                AddUtf8(answer, nullptr);
            if (numeric)
                AddNumber(answer, 10);
            else
                AddUtf8(answer, nullptr);
            AddNumber(answer, nullable ? SQL_NULLABLE : SQL_NO_NULLS);
            AddUtf8(answer, nullptr);
            AddUtf8(answer, reinterpret_cast<const char *>(sqlite3_column_text(statement, 4)));
            AddNumber(answer, datetime ? SQL_DATETIME : column.type);
            if (datetime)
                AddNumber(answer, column.type == SQL_TYPE_DATE ? SQL_CODE_DATE
                                  : column.type == SQL_TYPE_TIME ? SQL_CODE_TIME : SQL_CODE_TIMESTAMP);
            else
                AddUtf8(answer, nullptr);
            if (text)
                AddNumber(answer, static_cast<long long>(column.size));
            else
                AddUtf8(answer, nullptr);
            AddNumber(answer, sqlite3_column_int(statement, 0) + 1);
            AddUtf8(answer, nullable ? "YES" : "NO");
            ++answer->records;
        }
        if (stepped != SQLITE_DONE)
            break;
    }
    sqlite3_finalize(statement);
    return stepped == SQLITE_DONE ? IVLIB_OK : FailSqlite(db, stepped);
}

// The driver information a host asks for, as the built-in engine has it:
// itself for the driver, SQLite for the database, and SQLite's limits.
int SqliteDatabase::Info(int type, std::string *text)
{
    Guard locked(engine->lock);
    char version[32];
    std::snprintf(version, sizeof version, "%02d.%02d.%04d", KOLV_PACKAGE_VERSION_MAJOR, KOLV_PACKAGE_VERSION_MINOR,
                  KOLV_PACKAGE_VERSION_PATCH);
    switch (type) {
    case SQL_DRIVER_NAME: *text = "ivlib.dll"; return IVLIB_OK;
    case SQL_DRIVER_VER: *text = version; return IVLIB_OK;
    case SQL_ODBC_VER: case SQL_DRIVER_ODBC_VER: *text = "03.00"; return IVLIB_OK;
    case SQL_DATABASE_NAME: *text = file; return IVLIB_OK;
    case SQL_DBMS_NAME: *text = "SQLite"; return IVLIB_OK;
    case SQL_DBMS_VER: *text = sqlite3_libversion(); return IVLIB_OK;
    case SQL_IDENTIFIER_QUOTE_CHAR: *text = "\""; return IVLIB_OK;
    case SQL_SEARCH_PATTERN_ESCAPE: *text = "\\"; return IVLIB_OK;
    case SQL_TABLE_TERM: *text = "table"; return IVLIB_OK;
    case SQL_DATA_SOURCE_READ_ONLY: *text = sqlite3_db_readonly(engine->db, "main") == 1 ? "Y" : "N"; return IVLIB_OK;
    case SQL_ACCESSIBLE_TABLES: *text = "Y"; return IVLIB_OK;
    case SQL_MAX_COLUMNS_IN_SELECT: *text = std::to_string(sqlite3_limit(engine->db, SQLITE_LIMIT_COLUMN, -1)); return IVLIB_OK;
    case SQL_TXN_CAPABLE: *text = std::to_string(SQL_TC_ALL); return IVLIB_OK;
    case SQL_CURSOR_COMMIT_BEHAVIOR: *text = std::to_string(SQL_CB_PRESERVE); return IVLIB_OK;
    case SQL_IDENTIFIER_CASE: *text = std::to_string(SQL_IC_MIXED); return IVLIB_OK;
    case SQL_DEFAULT_TXN_ISOLATION: *text = std::to_string(SQL_TXN_SERIALIZABLE); return IVLIB_OK;
    case SQL_GETDATA_EXTENSIONS: *text = std::to_string(SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND); return IVLIB_OK;
    case SQL_MAX_STATEMENT_LEN: *text = std::to_string(sqlite3_limit(engine->db, SQLITE_LIMIT_SQL_LENGTH, -1)); return IVLIB_OK;
    case SQL_MAX_COLUMN_NAME_LEN: case SQL_MAX_TABLE_NAME_LEN:  // no bound
    case SQL_MAX_SCHEMA_NAME_LEN: case SQL_MAX_CATALOG_NAME_LEN: case SQL_MAX_CONCURRENT_ACTIVITIES:
    case SQL_MAX_DRIVER_CONNECTIONS: case SQL_MAX_ROW_SIZE:
        *text = "0";
        return IVLIB_OK;
    default:  // the data source, server, user, catalog, schema and procedure terms, keywords: none
        text->clear();
        return IVLIB_OK;
    }
}

// Under Wine, a Unix path (/home/me/shop.db) as the Windows path that names
// the same file; any other path as it is.
std::wstring WindowsPath(const std::wstring &path)
{
    using DosFileName = wchar_t *(__cdecl *)(const char *);
    static const auto dosFileName = reinterpret_cast<DosFileName>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
    if (!dosFileName || path.empty() || path[0] != L'/')
        return path;
    wchar_t *dos = dosFileName(Utf8FromUtf16(path).c_str());
    if (!dos)
        return path;
    std::wstring windows(dos);
    HeapFree(GetProcessHeap(), 0, dos);
    // Wine cuts a name's trailing blanks and dots, as a DOS path would have
    // them (/srv/name.db. is Z:\srv\name.db): each name cut gets them back.
    auto namesOf = [](const std::wstring &text, wchar_t separator, bool fromUnix) {
        std::vector<std::wstring> names;
        for (size_t at = 0, end; at <= text.size(); at = end + 1) {
            end = std::min(text.find(separator, at), text.size());
            std::wstring name = text.substr(at, end - at);
            if (fromUnix && name == L".." && !names.empty())
                names.pop_back();
            else if (!fromUnix || (!name.empty() && name != L"." && name != L".."))
                names.push_back(std::move(name));
        }
        return names;
    };
    const std::vector<std::wstring> unixNames = namesOf(path, L'/', true);
    std::vector<std::wstring> names = namesOf(windows, L'\\', false);
    for (size_t i = 1; i <= std::min(names.size(), unixNames.size()); ++i) {
        std::wstring &name = names[names.size() - i];
        const std::wstring &unixName = unixNames[unixNames.size() - i];
        if (unixName.size() > name.size() && unixName.compare(0, name.size(), name) == 0 &&
            unixName.find_first_not_of(L". ", name.size()) == std::wstring::npos)
            name = unixName;
    }
    windows = names[0];
    for (size_t i = 1; i < names.size(); ++i)
        windows += L"\\" + names[i];
    return windows;
}

// The SQLite of Windows ("win32") but for two things, as its Unix one has
// them, so that the file a host names is the file written:
//
// - A file's full path is the long-path form (\\?\C:\... or
//   \\?\UNC\server\share\...), made by LongPath (text.cpp), which
//   Windows and Wine take as it is: else they read con.db, nul.db or CON as
//   a device and drop a trailing blank or dot (name.db. would open a new
//   name.db beside it).
//   SQLite's own full path comes from GetFullPathNameW, which under Wine
//   does both even to a long path.  The journal and the WAL are named
//   after it.
// - A main file that its path no longer names (removed, or another moved
//   over it: under Wine a Linux program can do either while it is open) is
//   told to SQLite as moved (SQLITE_FCNTL_HAS_MOVED), which then refuses the
//   write transaction with SQLITE_READONLY_DBMOVED where it would open its
//   rollback journal: the write would be told done and reach no file.
constexpr const char *kVfsName = "ivlib-win32";

sqlite3_vfs *gWindows;  // SQLite's own
struct FileTail {  // after a main file of SQLite's own
    const char *path;  // SQLite keeps it until the file is closed
    const sqlite3_io_methods *windows;
};

// Whether path names another file than the open one, or none: the volume
// and the file's index compared, as the Unix VFS compares inodes.
bool Moved(HANDLE open, const char *path)
{
    BY_HANDLE_FILE_INFORMATION was, is;
    if (!GetFileInformationByHandle(open, &was))
        return false;
    const HANDLE named = CreateFileW(Utf16FromUtf8(path, std::strlen(path)).c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return true;
    const bool same = GetFileInformationByHandle(named, &is) && is.dwVolumeSerialNumber == was.dwVolumeSerialNumber &&
                      is.nFileIndexHigh == was.nFileIndexHigh && is.nFileIndexLow == was.nFileIndexLow;
    CloseHandle(named);
    return !same;
}

int FileControl(sqlite3_file *file, int op, void *argument)
{
    FileTail tail;
    std::memcpy(&tail, reinterpret_cast<char *>(file) + gWindows->szOsFile, sizeof tail);
    if (op != SQLITE_FCNTL_HAS_MOVED)
        return tail.windows->xFileControl(file, op, argument);
    HANDLE open = INVALID_HANDLE_VALUE;
    tail.windows->xFileControl(file, SQLITE_FCNTL_WIN32_GET_HANDLE, &open);
    *static_cast<int *>(argument) = Moved(open, tail.path);
    return SQLITE_OK;
}

int OpenFile(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    const int opened = gWindows->xOpen(gWindows, name, file, flags, outFlags);
    if (opened != SQLITE_OK || !name || !(flags & SQLITE_OPEN_MAIN_DB) || !file->pMethods)
        return opened;
    const FileTail tail{name, file->pMethods};
    static const sqlite3_io_methods checked = [&] {
        sqlite3_io_methods methods = *tail.windows;
        methods.xFileControl = FileControl;
        return methods;
    }();
    std::memcpy(reinterpret_cast<char *>(file) + gWindows->szOsFile, &tail, sizeof tail);
    file->pMethods = &checked;
    return opened;
}

int FullPathname(sqlite3_vfs *, const char *name, int room, char *full)
{
    const std::string path = Utf8FromUtf16(LongPath(Utf16FromUtf8(name, std::strlen(name))));
    if (path.size() >= static_cast<size_t>(room))
        return SQLITE_CANTOPEN_FULLPATH;
    std::memcpy(full, path.c_str(), path.size() + 1);
    return SQLITE_OK;
}

// The VFS, registered once; false where SQLite has no win32 VFS.
bool RegisterVfs()
{
    static const bool registered = [] {
        static sqlite3_vfs vfs;
        gWindows = sqlite3_vfs_find("win32");
        if (!gWindows)
            return false;
        vfs = *gWindows;
        vfs.pNext = nullptr;
        vfs.zName = kVfsName;
        vfs.szOsFile = gWindows->szOsFile + static_cast<int>(sizeof(FileTail));
        vfs.xOpen = OpenFile;
        vfs.xFullPathname = FullPathname;
        return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    }();
    return registered;
}

// The first Database= of the string, as the SQLite ODBC driver reads it
// (measured: a later one counts for nothing).
std::optional<std::wstring> DatabaseKey(const std::wstring &connection)
{
    std::optional<std::wstring> first;
    RewriteAttributes(connection, [&](const std::wstring &key, const std::wstring &value) {
        if (!first && _wcsicmp(key.c_str(), L"Database") == 0)
            first = value;
        return std::optional<std::wstring>();
    });
    return first;
}

}  // namespace

int OpenSqlite(const std::wstring &connection, const Settings &settings, std::unique_ptr<Database> *opened)
{
    const std::optional<std::wstring> file = DatabaseKey(connection);
    if (!file || file->empty())
        return Fail(Failure::NoDatabaseFile);
    auto database = std::make_unique<SqliteDatabase>();
    const std::string utf8 = Utf8FromUtf16(WindowsPath(*file));
    const int flags = (settings.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                      (settings.create && !settings.readOnly ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    const int open = sqlite3_open_v2(utf8.c_str(), &database->engine->db, flags, RegisterVfs() ? kVfsName : nullptr);
    if (open != SQLITE_OK)
        return FailSqlite(database->engine->db, open);
    sqlite3_extended_result_codes(database->engine->db, 1);
    sqlite3_progress_handler(database->engine->db, SqliteEngine::kStepsPerLook, SqliteEngine::StopsCancelled,
                             database->engine.get());
    sqlite3_busy_timeout(database->engine->db, 1000 * (settings.timeout >= 0 ? settings.timeout : kDefaultBusySeconds));
    database->dialect = Dialect::SQLite;
    database->reading = Database::Reading::OnInBackground;
    database->file = HostFromUtf16(file->data(), file->size());
    *opened = std::move(database);
    return IVLIB_OK;
}

}  // namespace ivlib
