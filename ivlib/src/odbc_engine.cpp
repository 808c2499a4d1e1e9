// A database through its ODBC driver: the driver manager's environment,
// connecting (with what the library knows of each driver), statements, the
// driver's blocks of records into the spool, catalog answers and driver
// information.
#include "odbc.h"

#include "block_shape.h"

namespace ivlib {
namespace {

// What the library knows of a database's driver: the keys it needs in its
// connection string to stream a forward-only result a block at a time, where
// by default it holds all of it in the host's process (for MariaDB and
// MySQL also to count the rows an UPDATE matched, as every other database
// does, not those it changed: a host's "update, else insert" would insert
// twice), which only a new connection takes; and where it departs from ODBC.
struct DriverKey {
    enum Rule { Set, Bits, Default } rule;  // the value; the bits OR'd in; the value unless the host gives one
    const wchar_t *key;
    const wchar_t *value;
};
struct DriverTraits {
    const char *dbms;     // SQL_DBMS_NAME
    Dialect dialect;      // the grammar its SQL is read by
    DriverKey keys[4];
    bool sizesKept;       // no value is longer than its column's declared size
    bool resetsOnClose;   // a prepared statement whose cursor closed early runs again whole
    bool rereadsCutValues;  // gives a value cut to its bound buffer whole again by SQLGetData
    bool locksWhileReading; // a result with records left holds a lock that others wait for
    bool takesWithForQuery;  // a statement that begins with WITH is a query to it: reading a
                             // record at a time (StepAPI) it runs none that returns no
                             // records, and it counts no rows changed by one
};
const DriverTraits kDrivers[] = {
    // {dbms, dialect, keys, sizesKept, resetsOnClose, rereadsCutValues, locksWhileReading, takesWithForQuery}
    // sqlite3_step, a record at a time (unless the host says StepAPI=0); any
    // value fits any column; run again before its last record, a prepared
    // statement gives none; until then the file's read lock is held, and
    // another connection's write waits; WITH ... INSERT is a query to it.
    {"SQLite", Dialect::SQLite, {{DriverKey::Default, L"StepAPI", L"1"}}, false, false, true, true, true},
    // A server-side cursor, read 2048 records a round trip (100 by default:
    // a read took 2.7 times as long).  After a failure in a transaction the
    // server's own rule, as psql has it: nothing runs until its end, and
    // COMMIT rolls it back (Protocol 7.4-0; by default psqlODBC rolls back
    // the failed statement alone, and COMMIT kept the rest).  Statements
    // prepared in the driver, not on the server: a BEGIN prepared on the
    // server was not seen as the host's, and psqlODBC, in autocommit,
    // committed each statement after it.
    {"PostgreSQL", Dialect::PostgreSQL,
     {{DriverKey::Set, L"UseDeclareFetch", L"1"}, {DriverKey::Default, L"Fetch", L"2048"},
      {DriverKey::Default, L"Protocol", L"7.4-0"}, {DriverKey::Default, L"UseServerSidePrepare", L"0"}},
     true, true, true, false, false},
    // Found rows (2); no result cache (1048576).  A cut UTF-16 value fails the whole fetch.
    {"MariaDB", Dialect::MariaDB, {{DriverKey::Bits, L"OPTION", L"1048578"}}, true, true, false, false, false},
    {"MySQL", Dialect::MariaDB, {{DriverKey::Bits, L"OPTION", L"1048578"}}, true, true, false, false, false},
};

const DriverTraits *TraitsOf(SQLHDBC dbc)
{
    std::string dbms;
    if (!Succeeded(InfoText(dbc, SQL_DBMS_NAME, &dbms)))
        return nullptr;
    for (const DriverTraits &driver : kDrivers)
        if (_stricmp(dbms.c_str(), driver.dbms) == 0)
            return &driver;
    return nullptr;
}

// The connection string with the driver's keys as it needs them, or "" when
// it has them already.
std::wstring WithStreaming(const DriverTraits &driver, const std::wstring &connection)
{
    std::wstring rewritten = connection;
    bool changed = false;
    for (const DriverKey &needed : driver.keys) {
        if (!needed.key)
            break;
        bool found = false;
        rewritten = RewriteAttributes(rewritten, [&](const std::wstring &key, const std::wstring &value) {
            std::optional<std::wstring> replaced;
            if (_wcsicmp(key.c_str(), needed.key) == 0) {
                found = true;
                const long bits = std::wcstol(value.c_str(), nullptr, 10) | std::wcstol(needed.value, nullptr, 10);
                const std::wstring wanted = needed.rule == DriverKey::Bits ? std::to_wstring(bits)
                                          : needed.rule == DriverKey::Set  ? needed.value
                                                                           : value;
                changed |= wanted != value;
                replaced = wanted;
            }
            return replaced;
        });
        if (!found) {
            rewritten += (rewritten.empty() || rewritten.back() == L';' ? L"" : L";") + std::wstring(needed.key) +
                         L"=" + needed.value;
            changed = true;
        }
    }
    return changed ? rewritten : L"";
}

// Whether the connection string asks SQLite's driver to read a record at a
// time (StepAPI other than 0).
bool StepsRecords(const std::wstring &connection)
{
    const std::optional<std::wstring> stepAPI = AttributeValue(connection, L"StepAPI");
    return stepAPI && std::wcstol(stepAPI->c_str(), nullptr, 10) != 0;
}

// How a streaming statement's records come from the driver: a block of
// them a fetch, into buffers bound column by column, each as wide as its
// column's longest value can be.  Where a column's values can be longer than
// kMaxWidth, or its driver does not keep to the sizes it declares, a fetch
// brings one record, and its values come in a buffer of kOpenWidth, read
// again whole when they are longer, or where the driver cannot do that, are
// read alone.
struct Block {
    static constexpr SQLULEN kMaxRows = block_shape::kMaxRows;
    static constexpr size_t kBudget = block_shape::kBudget;
    static constexpr SQLLEN kMaxWidth = block_shape::kMaxWidth;
    static constexpr SQLLEN kOpenWidth = block_shape::kOpenWidth;

    SQLULEN rows = 1;                 // records per fetch
    std::vector<SQLLEN> widths;       // of column c's values; 0 where it is read alone
    std::vector<size_t> offsets;      // column c, row r at values[offsets[c] + r * widths[c]]
    std::vector<char> values;
    std::vector<SQLLEN> lengths;      // and its length at c * rows + r
    SQLULEN fetched = 0;
};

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
int ShapeBlock(SQLHSTMT stmt, const DriverTraits &driver, const std::vector<Column> &columns, Block &block,
               Spool &spool)
{
    block.widths.clear();
    size_t rowBytes = 0;
    bool oneRecord = false;  // a fetch
    for (const Column &column : columns) {
        const SQLLEN longest = LongestValue(column, driver.sizesKept);
        oneRecord |= longest == 0;
        block.widths.push_back(longest ? longest : driver.rereadsCutValues ? Block::kOpenWidth : 0);
        rowBytes += static_cast<size_t>(block.widths.back());
    }
    block.rows = oneRecord ? 1 : std::max<SQLULEN>(1, std::min<SQLULEN>(Block::kMaxRows, Block::kBudget / rowBytes));
    // Set every time (a statement run again may have had another shape); a
    // driver may allow fewer rows per fetch than asked for.
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(block.rows), 0);
    SQLULEN allowed = 1;
    SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &allowed, 0, nullptr);
    if (allowed < block.rows) {
        block.rows = std::max<SQLULEN>(1, allowed);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(block.rows), 0);
    }
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &block.fetched, 0);
    block.offsets.clear();
    size_t size = 0;
    for (SQLLEN width : block.widths) {
        block.offsets.push_back(size);
        size += static_cast<size_t>(width) * block.rows;
    }
    block.values.assign(size, '\0');
    block.lengths.assign(columns.size() * block.rows, 0);
    for (SQLUSMALLINT c = 0; c < columns.size(); ++c)
        if (block.widths[c] && !Succeeded(SQLBindCol(stmt, c + 1, CTypeOf(columns[c].form),
                                                     &block.values[block.offsets[c]], block.widths[c],
                                                     &block.lengths[c * block.rows])))
            return FailDiagnostic(SQL_HANDLE_STMT, stmt, "SQLBindCol");
    // Groups of whole blocks, so that reading on finds each record where it
    // was just fetched.
    spool.Start(columns.size(), block.rows * std::max<SQLULEN>(1, Block::kMaxRows / block.rows));
    return IVLIB_OK;
}


// The records of the block just fetched, into the spool.
int SpoolFetched(SQLHSTMT stmt, const std::vector<Column> &columns, const Block &block, Spool &spool)
{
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
                if (int failure = ReadValue(stmt, c + 1, columns[c].form, &value))
                    return failure;
                spool.Add(value.text.data(), value.text.size(), value.null ? Spool::kNull : 0);
            }
        }
        spool.End();
    }
    return IVLIB_OK;
}


// The character that escapes "%" and "_" in the driver's patterns, or 0.
wchar_t PatternEscape(SQLHDBC dbc)
{
    std::string escape;
    InfoText(dbc, SQL_SEARCH_PATTERN_ESCAPE, &escape);
    return escape.size() == 1 ? static_cast<wchar_t>(escape[0]) : L'\0';
}

// A pattern as the driver on dbc can take it: each run of "%" as one, and
// no longer than a pattern for the driver's names can be (longest, an
// SQLGetInfo item, gives their length n): at most n characters to match,
// and 2n + 1 in all (each escaped, a "%" after).  MariaDB's driver spins for
// minutes on a pattern of some thousand characters, or reads past its
// buffers, even where all are "%".  False (with the error set) when too long.
bool FitForDriver(SQLHDBC dbc, wchar_t escape, DriverText *pattern, SQLUSMALLINT longest, const char *what)
{
    std::wstring fitted;
    size_t characters = 0;  // that a matching name has at least
    bool afterPercent = false;  // fitted ends in a "%" that matches any run
    const std::wstring &utf16 = pattern->utf16;
    for (size_t i = 0; i < utf16.size(); ++i) {
        if (utf16[i] == L'%') {
            if (!afterPercent)
                fitted += L'%';
            afterPercent = true;
            continue;
        }
        if (escape && utf16[i] == escape && i + 1 < utf16.size())
            fitted += utf16[i++];
        fitted += utf16[i];
        ++characters;
        afterPercent = false;
    }
    SQLUSMALLINT most = 0;
    if (Succeeded(SQLGetInfo(dbc, longest, &most, sizeof most, nullptr)) && most &&
        (characters > most || fitted.size() > 2u * most + 1)) {
        Fail(Failure::PatternTooLong, what, static_cast<unsigned>(utf16.size()), static_cast<unsigned>(most));
        return false;
    }
    if (fitted.size() != utf16.size())
        *pattern = DriverText(std::move(fitted));
    return true;
}

// IVLIB_OK, or the driver's diagnostic of a catalog call that failed.
int Ran(SQLHSTMT stmt, SQLRETURN rc, const char *what)
{
    return Succeeded(rc) ? IVLIB_OK : FailDiagnostic(SQL_HANDLE_STMT, stmt, what);
}

const DriverTraits kOtherDriver = {"", Dialect::Other, {}, true, true, false, false, false};

class OdbcDatabase final : public Database {
public:
    ~OdbcDatabase() override { Close(false); }
    std::unique_ptr<Cursor> NewCursor() override;
    int Close(bool report) override
    {
        int closed = IVLIB_OK;
        if (dbc != SQL_NULL_HDBC) {
            // Also where a connect failed: a driver may have got half way,
            // and a handle still connected is never freed.
            if (!Succeeded(SQLDisconnect(dbc)) && connected && report)
                closed = FailDiagnostic(SQL_HANDLE_DBC, dbc, "SQLDisconnect");
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        dbc = SQL_NULL_HDBC;
        connected = false;
        return closed;
    }
    bool Ask(const wchar_t *sql, std::string *value, std::string *state) override
    {
        return AskDatabase(dbc, sql, value, state);
    }
    int Info(int type, std::string *text) override
    {
        const InfoItem *item = FindInfoItem(type);
        SQLUSMALLINT small = 0;
        SQLUINTEGER large = 0;
        SQLRETURN rc = item->form == InfoForm::Text  ? InfoText(dbc, item->type, text)
                     : item->form == InfoForm::Small ? SQLGetInfo(dbc, item->type, &small, sizeof small, nullptr)
                                                     : SQLGetInfo(dbc, item->type, &large, sizeof large, nullptr);
        if (!Succeeded(rc))
            return FailDiagnostic(SQL_HANDLE_DBC, dbc, "SQLGetInfo");
        if (item->form != InfoForm::Text)
            *text = std::to_string(item->form == InfoForm::Small ? SQLUINTEGER{small} : large);
        return IVLIB_OK;
    }

    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
    const DriverTraits *driver = &kOtherDriver;
    bool skipsWithStatements = false;  // takesWithForQuery, reading a record at a time: runs none unless on a static cursor
    // MariaDB's SQLCancel closes the cursor under a running call, or leaves
    // a critical section it never entered: a cancel is a KILL QUERY of the
    // server's thread for this connection, from a connection of its own.
    std::wstring killedFrom;   // the connection string that reached the server (secret: never shown)
    std::string serverThread;  // CONNECTION_ID()
};

// Stops what runs on the database's server thread (MariaDB) from a
// connection of its own.
int KillQuery(const Environment *environment, const OdbcDatabase &database)
{
    if (!environment)
        return Fail(Failure::NotReady);
    SQLHDBC killer = SQL_NULL_HDBC;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, environment->odbc, &killer)))
        return FailDiagnostic(SQL_HANDLE_ENV, environment->odbc, "SQLAllocHandle");
    int killed = IVLIB_OK;
    std::string nothing;
    if (!Succeeded(DriverConnect(killer, DriverText(database.killedFrom))))
        killed = FailDiagnostic(SQL_HANDLE_DBC, killer, "connecting to cancel", true);
    else if (!AskDatabase(killer, (L"KILL QUERY " + std::wstring(database.serverThread.begin(),
                                                                 database.serverThread.end())).c_str(), &nothing))
        killed = Fail(Failure::NoDiagnostic, "KILL QUERY");
    SQLDisconnect(killer);
    SQLFreeHandle(SQL_HANDLE_DBC, killer);
    return killed;
}

class OdbcCursor final : public Cursor {
public:
    OdbcCursor(OdbcDatabase &database, SQLHSTMT stmt) : database_(database), stmt_(stmt) {}
    ~OdbcCursor() override
    {
        SQLFreeStmt(stmt_, SQL_CLOSE);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }

    int Prepare(DriverText &sql, const std::vector<StatementRead> &read) override
    {
        ChooseCursor(read);
        if (!Succeeded(ivlib::Prepare(stmt_, sql)))
            return FailDiagnostic(SQL_HANDLE_STMT, stmt_, "SQLPrepare");
        return IVLIB_OK;
    }

    int Run(DriverText &sql, const std::vector<StatementRead> &read, bool prepared) override
    {
        // Run again before its last record, SQLite's prepared statement gives none.
        if (prepared && leftUnfinished_ && !database_.driver->resetsOnClose && !Succeeded(ivlib::Prepare(stmt_, sql)))
            return FailDiagnostic(SQL_HANDLE_STMT, stmt_, "SQLPrepare");
        leftUnfinished_ = false;
        ChooseCursor(read);
        const SQLRETURN rc = prepared ? SQLExecute(stmt_) : ExecDirect(stmt_, sql);
        if (Succeeded(rc) || rc == SQL_NO_DATA)
            return IVLIB_OK;
        return FailDiagnostic(SQL_HANDLE_STMT, stmt_, "executing the statement");
    }

    int Describe(const std::vector<StatementRead> &read, Result *result) override
    {
        int described = DescribeResult(stmt_, *result);
        if (described == IVLIB_OK && result->columns.empty() && database_.driver->takesWithForQuery && !read.empty() &&
            read[0].withFirst) {
            // A query to the driver, it counts the records of its result, none:
            // the rows it changed are the database's to say.  Reading a record
            // at a time, the driver runs it only on a static cursor (ChooseCursor).
            std::string changes;
            if (database_.skipsWithStatements && !runsWhole_)
                described = Fail(Failure::NotRunByDriver);
            else if (read.size() == 1 && AskDatabase(database_.dbc, L"SELECT changes()", &changes))
                result->changed = std::atol(changes.c_str());
        }
        return described;
    }

    int StartReading(const std::vector<Column> &columns, Spool &spool) override
    {
        bound_ = true;
        return ShapeBlock(stmt_, *database_.driver, columns, block_, spool);
    }

    int ReadRecords(const std::vector<Column> &columns, Spool &spool) override
    {
        const SQLRETURN rc = SQLFetch(stmt_);
        if (rc == SQL_NO_DATA) {
            SQLFreeStmt(stmt_, SQL_CLOSE);  // the driver's cursor, and the connection, free at once
            return IVLIB_NO_MORE_RECORDS;
        }
        return Succeeded(rc) ? SpoolFetched(stmt_, columns, block_, spool)
                             : FailDiagnostic(SQL_HANDLE_STMT, stmt_, "SQLFetch");
    }

    void Close(bool finished) override
    {
        leftUnfinished_ |= !finished;
        SQLFreeStmt(stmt_, SQL_CLOSE);
        if (bound_)
            SQLFreeStmt(stmt_, SQL_UNBIND);
        bound_ = false;
    }

    int Cancel(const Environment *environment) override
    {
        if (!database_.serverThread.empty()) {
            const int killed = KillQuery(environment, database_);
            if (killed != IVLIB_OK)
                HidePasswordsInError();  // its connect's message may echo the connection string
            return killed;
        }
        if (!Succeeded(SQLCancel(stmt_)))
            return FailDiagnostic(SQL_HANDLE_STMT, stmt_, "SQLCancel");
        return IVLIB_OK;
    }

    int Tables(TablesAsked &asked, Result *answer) override
    {
        std::wstring typeList;
        const std::pair<int, const wchar_t *> kindNames[] = {
            {IVLIB_TABLES_TABLE, L"'TABLE'"}, {IVLIB_TABLES_VIEW, L"'VIEW'"}, {IVLIB_TABLES_SYSTEM, L"'SYSTEM TABLE'"}};
        for (const auto &[bit, name] : kindNames)
            if (asked.kinds & bit)
                typeList += (typeList.empty() ? L"" : L",") + std::wstring(name);
        DriverText types(typeList);
        const SQLHDBC dbc = database_.dbc;
        const wchar_t escape = PatternEscape(dbc);
        if ((asked.schema && !FitForDriver(dbc, escape, &*asked.schema, SQL_MAX_SCHEMA_NAME_LEN, "schema pattern")) ||
            !FitForDriver(dbc, escape, &asked.table, SQL_MAX_TABLE_NAME_LEN, "table pattern") ||
            (asked.catalog && !FitForDriver(dbc, escape, &*asked.catalog, SQL_MAX_CATALOG_NAME_LEN, "catalog pattern")))
            return IVLIB_ERR_ARGUMENT;
        if (int failure = Ran(stmt_,
                              ivlib::Tables(stmt_, asked.catalog ? &*asked.catalog : nullptr,
                                            asked.schema ? &*asked.schema : nullptr, asked.table,
                                            typeList.empty() ? nullptr : &types),
                              "SQLTables"))
            return failure;
        return ReadResult(stmt_, *answer);
    }

    int Columns(DriverText &table, Result *answer) override
    {
        const SQLHDBC dbc = database_.dbc;
        if (!FitForDriver(dbc, PatternEscape(dbc), &table, SQL_MAX_TABLE_NAME_LEN, "table pattern"))
            return IVLIB_ERR_ARGUMENT;
        if (int failure = Ran(stmt_, ivlib::Columns(stmt_, table), "SQLColumns"))
            return failure;
        // DATA_TYPE and SQL_DATA_TYPE, in the host's terms as qeColType gives them.
        return ReadResult(stmt_, *answer, 1u << 5 | 1u << 14);
    }

private:
    // SQLite's driver, reading a record at a time, takes WITH for a query and
    // leaves a WITH ... INSERT (UPDATE, DELETE) unrun; on a static cursor it
    // runs the statement whole as it executes.  A WITH ... SELECT streams.
    void ChooseCursor(const std::vector<StatementRead> &read)
    {
        if (cursorChosen_)
            return;
        cursorChosen_ = true;
        if (database_.skipsWithStatements && read.size() == 1 && read[0].withWrites)
            runsWhole_ = Succeeded(SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE,
                                                  reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0));
    }

    OdbcDatabase &database_;
    SQLHSTMT stmt_;
    Block block_;                  // the buffers the driver fetches into
    bool bound_ = false;           // block_ is bound
    bool leftUnfinished_ = false;  // its last result was closed before its end
    bool cursorChosen_ = false;
    bool runsWhole_ = false;       // on a static cursor (ChooseCursor)
};

std::unique_ptr<Cursor> OdbcDatabase::NewCursor()
{
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
        FailDiagnostic(SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
        return nullptr;
    }
    return std::make_unique<OdbcCursor>(*this, stmt);
}

}  // namespace

int StartEnvironment(Environment *environment)
{
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment->odbc)))
        return Fail(Failure::NoEnvironment);
    SQLSetEnvAttr(environment->odbc, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return IVLIB_OK;
}

int EndEnvironment(const Environment &environment)
{
    if (!Succeeded(SQLFreeHandle(SQL_HANDLE_ENV, environment.odbc)))
        return FailDiagnostic(SQL_HANDLE_ENV, environment.odbc, "SQLFreeHandle");
    return IVLIB_OK;
}

int DataSources(const Environment &environment, int kind, Result *result)
{
    SQLUSMALLINT first;
    switch (kind) {
    case IVLIB_SOURCES_ALL: first = SQL_FETCH_FIRST; break;
    case IVLIB_SOURCES_USER: first = SQL_FETCH_FIRST_USER; break;
    case IVLIB_SOURCES_SYSTEM: first = SQL_FETCH_FIRST_SYSTEM; break;
    default: return Fail(Failure::UnknownSourceKind, kind);
    }
    result->columns = {{"NAME", SQL_VARCHAR, SQL_MAX_DSN_LENGTH, 0}, {"DESCRIPTION", SQL_VARCHAR, 255, 0}};
    for (SQLUSMALLINT direction = first;; direction = SQL_FETCH_NEXT) {
        std::string name, description;
        bool nameReplaced = false, descriptionReplaced = false;
        SQLRETURN rc = DataSource(environment.odbc, direction, &name, &nameReplaced, &description, &descriptionReplaced);
        if (rc == SQL_NO_DATA)
            break;
        if (!Succeeded(rc))
            return FailDiagnostic(SQL_HANDLE_ENV, environment.odbc, "SQLDataSources");
        result->Add(name.data(), name.size(), nameReplaced ? Result::kReplaced : 0);
        result->Add(description.data(), description.size(), descriptionReplaced ? Result::kReplaced : 0);
        ++result->records;
    }
    return IVLIB_OK;
}

int OpenOdbc(const Environment &environment, std::wstring connection, const Settings &settings,
             std::unique_ptr<Database> *opened)
{
    if (!UnixPaths(&connection))
        return IVLIB_ERR_ARGUMENT;
    auto database = std::make_unique<OdbcDatabase>();
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, environment.odbc, &database->dbc)))
        return FailDiagnostic(SQL_HANDLE_ENV, environment.odbc, "SQLAllocHandle");
    const SQLHDBC dbc = database->dbc;
    std::wstring connected;  // the string for the node that answered
    int open = ConnectToNode(dbc, connection, settings, &connected);
    const DriverTraits *driver = open == IVLIB_OK ? TraitsOf(dbc) : nullptr;
    std::wstring reached = connected;  // what the driver was last given
    if (driver) {
        // The second connect goes to the same node.
        const std::wstring streaming = WithStreaming(*driver, connected);
        if (!streaming.empty()) {
            SQLDisconnect(dbc);
            open = Open(dbc, streaming);
            reached = streaming;
        }
        database->driver = driver;
        database->skipsWithStatements = driver->takesWithForQuery && StepsRecords(reached);
    }
    if (open != IVLIB_OK)
        return open;
    database->connected = true;
    database->dialect = database->driver->dialect;
    database->reading = database->driver->locksWhileReading ? Database::Reading::AheadAtExecution
                                                            : Database::Reading::AsAsked;
    if (database->dialect == Dialect::MariaDB &&
        AskDatabase(dbc, L"SELECT CONNECTION_ID()", &database->serverThread) &&
        database->serverThread.find_first_not_of("0123456789") == std::string::npos)
        database->killedFrom = reached;
    else
        database->serverThread.clear();
    ApplySettings(dbc, settings);
    *opened = std::move(database);
    return IVLIB_OK;
}

}  // namespace ivlib
