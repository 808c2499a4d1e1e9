// The exports on connections: data sources, connecting and disconnecting,
// options, the catalog and driver information.
#include "exports.h"

using namespace ivlib;

namespace {

constexpr int kKnownOptions = IVLIB_SELECT_SCROLL | IVLIB_SELECT_COUNT | IVLIB_SELECT_TRIM | IVLIB_SELECT_NULL_TEXT;

// A catalog pattern: "*" (or NULL) is any, which ODBC spells "%".  False
// (with the error set) for one that is not host text.
bool Pattern(const char *pattern, const char *what, DriverText *text)
{
    std::wstring odbc;
    if (!Utf16FromHost(pattern ? pattern : "*", what, &odbc))
        return false;
    for (wchar_t &c : odbc)
        if (c == L'*')
            c = L'%';
    *text = DriverText(std::move(odbc));
    return true;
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

// Runs a catalog function on a new statement of the connection (run gives
// IVLIB_OK or a failure) and reads its answer whole; a statement handle, or 0.
template <typename CatalogCall>
int CatalogStatement(int connection, CatalogCall run, std::initializer_list<SQLUSMALLINT> typeCodeColumns = {})
{
    NewStatement made = Allocate(connection);
    if (!made.statement)
        return 0;
    Statement &statement = *made.statement;
    if (int failure = run(statement))
        return failure;
    if (int failure = ReadCatalogAnswer(statement, typeCodeColumns))
        return failure;
    return Keep(made);
}

// Runs use on an open connection with its lock held.
template <typename Use>
int OnConnection(const char *function, std::initializer_list<TraceArgument> arguments, int handle, Use use)
{
    return Guarded(function, arguments, [&](Call &) {
        Found<Connection> connection = FindConnection(handle);
        if (!connection)
            return connection.failure;
        std::lock_guard<Lock> guard(connection->lock);
        if (!connection->open)
            return Fail(Failure::ConnectionClosed, handle);
        return use(*connection.object);
    });
}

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

// The SQLGetInfo items that qeGetODBCInfoCharBuf answers, and their form.
enum class InfoForm { Text, Small, Large };
struct InfoItem { SQLUSMALLINT type; InfoForm form; };
const InfoItem kInfoItems[] = {
    {SQL_DATA_SOURCE_NAME, InfoForm::Text},      {SQL_DRIVER_NAME, InfoForm::Text},
    {SQL_DRIVER_VER, InfoForm::Text},            {SQL_ODBC_VER, InfoForm::Text},
    {SQL_DRIVER_ODBC_VER, InfoForm::Text},       {SQL_SERVER_NAME, InfoForm::Text},
    {SQL_DATABASE_NAME, InfoForm::Text},         {SQL_DBMS_NAME, InfoForm::Text},
    {SQL_DBMS_VER, InfoForm::Text},              {SQL_USER_NAME, InfoForm::Text},
    {SQL_IDENTIFIER_QUOTE_CHAR, InfoForm::Text}, {SQL_CATALOG_NAME_SEPARATOR, InfoForm::Text},
    {SQL_CATALOG_TERM, InfoForm::Text},          {SQL_SCHEMA_TERM, InfoForm::Text},
    {SQL_TABLE_TERM, InfoForm::Text},            {SQL_PROCEDURE_TERM, InfoForm::Text},
    {SQL_SEARCH_PATTERN_ESCAPE, InfoForm::Text}, {SQL_KEYWORDS, InfoForm::Text},
    {SQL_DATA_SOURCE_READ_ONLY, InfoForm::Text}, {SQL_ACCESSIBLE_TABLES, InfoForm::Text},
    {SQL_MAX_COLUMN_NAME_LEN, InfoForm::Small},  {SQL_MAX_TABLE_NAME_LEN, InfoForm::Small},
    {SQL_MAX_SCHEMA_NAME_LEN, InfoForm::Small},  {SQL_MAX_CATALOG_NAME_LEN, InfoForm::Small},
    {SQL_MAX_COLUMNS_IN_SELECT, InfoForm::Small},{SQL_MAX_CONCURRENT_ACTIVITIES, InfoForm::Small},
    {SQL_MAX_DRIVER_CONNECTIONS, InfoForm::Small},{SQL_TXN_CAPABLE, InfoForm::Small},
    {SQL_CURSOR_COMMIT_BEHAVIOR, InfoForm::Small},{SQL_IDENTIFIER_CASE, InfoForm::Small},
    {SQL_DEFAULT_TXN_ISOLATION, InfoForm::Large},{SQL_GETDATA_EXTENSIONS, InfoForm::Large},
    {SQL_MAX_STATEMENT_LEN, InfoForm::Large},    {SQL_MAX_ROW_SIZE, InfoForm::Large},
};

// The connect itself: a handle, or a failure's code.
int Connect(const char *connectionString)
{
    if (!connectionString)
        return Fail(Failure::NullArgument, "connection string");
    const HeldEnvironment environment;
    if (!environment)
        return Fail(Failure::NotReady);
    std::wstring utf16;
    Settings settings;
    if (!Utf16FromHost(connectionString, "connection string", &utf16) || !UnixPaths(&utf16) ||
        !TakeSettings(&utf16, &settings))
        return 0;
    auto connection = std::make_shared<Connection>();
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, environment.handle(), &connection->dbc)))
        return FailDiagnostic(SQL_HANDLE_ENV, environment.handle(), "SQLAllocHandle");
    std::wstring connected;  // the string for the node that answered, the library's keys out
    int opened = ConnectToNode(connection->dbc, utf16, settings, &connected);
    const DriverTraits *driver = opened == IVLIB_OK ? TraitsOf(connection->dbc) : nullptr;
    std::wstring reached = connected;  // what the driver was last given
    if (driver) {
        // The second connect goes to the same node.
        const std::wstring streaming = WithStreaming(*driver, connected);
        if (!streaming.empty()) {
            SQLDisconnect(connection->dbc);
            opened = Open(connection->dbc, streaming);
            reached = streaming;
        }
        connection->sizesKept = driver->sizesKept;
        connection->resetsOnClose = driver->resetsOnClose;
        connection->rereadsCutValues = driver->rereadsCutValues;
        connection->locksWhileReading = driver->locksWhileReading;
        connection->takesWithForQuery = driver->takesWithForQuery;
        connection->skipsWithStatements = driver->takesWithForQuery && StepsRecords(reached);
        connection->dialect = driver->dialect;
    }
    if (opened != IVLIB_OK) {
        SQLFreeHandle(SQL_HANDLE_DBC, connection->dbc);
        return 0;
    }
    if (connection->dialect == Dialect::MariaDB &&
        AskDatabase(connection->dbc, L"SELECT CONNECTION_ID()", &connection->serverThread) &&
        connection->serverThread.find_first_not_of("0123456789") == std::string::npos)
        connection->killedFrom = reached;
    else
        connection->serverThread.clear();
    connection->retries = settings.retries;
    connection->readAhead = settings.readAhead;
    ApplySettings(connection->dbc, settings);
    return AddConnection(connection, environment);
}

}  // namespace

extern "C" {

int IVLIB_API qeSources(int sourceKind)
{
    return GuardedHandle("qeSources", {traced::Number(sourceKind)}, [&](Call &) {
        SQLUSMALLINT first;
        switch (sourceKind) {
        case IVLIB_SOURCES_ALL: first = SQL_FETCH_FIRST; break;
        case IVLIB_SOURCES_USER: first = SQL_FETCH_FIRST_USER; break;
        case IVLIB_SOURCES_SYSTEM: first = SQL_FETCH_FIRST_SYSTEM; break;
        default: return Fail(Failure::UnknownSourceKind, sourceKind);
        }
        const HeldEnvironment held;
        if (!held)
            return Fail(Failure::NotReady);
        const SQLHENV environment = held.handle();

        // A result of the library's own, on a connection of its own.
        NewStatement made;
        made.statement = std::make_shared<Statement>();
        made.statement->connection = std::make_shared<Connection>();
        Result result;
        result.columns = {{"NAME", SQL_VARCHAR, SQL_MAX_DSN_LENGTH, 0}, {"DESCRIPTION", SQL_VARCHAR, 255, 0}};
        for (SQLUSMALLINT direction = first;; direction = SQL_FETCH_NEXT) {
            std::string name, description;
            bool nameReplaced = false, descriptionReplaced = false;
            SQLRETURN rc = DataSource(environment, direction, &name, &nameReplaced, &description, &descriptionReplaced);
            if (rc == SQL_NO_DATA)
                break;
            if (!Succeeded(rc))
                return FailDiagnostic(SQL_HANDLE_ENV, environment, "SQLDataSources");
            result.Add(name.data(), name.size(), nameReplaced ? Result::kReplaced : 0);
            result.Add(description.data(), description.size(), descriptionReplaced ? Result::kReplaced : 0);
            ++result.records;
        }
        TakeCatalogAnswer(*made.statement, std::move(result));
        return Keep(made);
    });
}

int IVLIB_API qeConnect(const char *connectionString)
{
    return GuardedHandle("qeConnect", {traced::Connection(connectionString)}, [&](Call &) {
        const int handle = Connect(connectionString);
        if (handle <= 0)
            HidePasswordsInError();  // a driver's message may echo any part of the string
        return handle;
    });
}

int IVLIB_API qeTransaction(int connection)
{
    return OnConnection("qeTransaction", {traced::Number(connection)}, connection, [](Connection &c) {
        switch (c.transaction) {
        case Transaction::None: return IVLIB_TRANSACTION_NONE;
        case Transaction::Open:
            return c.dialect == Dialect::PostgreSQL && c.failedInTransaction ? IVLIB_TRANSACTION_FAILED
                                                                             : IVLIB_TRANSACTION_OPEN;
        case Transaction::Unknown: return IVLIB_TRANSACTION_UNKNOWN;
        }
        return IVLIB_TRANSACTION_UNKNOWN;
    });
}

int IVLIB_API qeSetSelectOptions(int connection, int options)
{
    // kolv32.dll follows every connect with this call, failed ones too: for
    // handle 0 the failed connect's error text stays for qeErrMsg.
    if (connection == 0) {
        if (TraceOf("qeSetSelectOptions") == Traced::All)
            TraceCall("qeSetSelectOptions", {traced::Number(0), traced::Number(options)},
                      std::to_string(IVLIB_ERR_HANDLE), "", TraceClock());
        return IVLIB_ERR_HANDLE;
    }
    return OnConnection("qeSetSelectOptions", {traced::Number(connection), traced::Number(options)}, connection,
                        [&](Connection &c) {
        if (options & ~kKnownOptions)
            return Fail(Failure::UnknownOptions, options & ~kKnownOptions);
        c.options = options;
        return IVLIB_OK;
    });
}

int IVLIB_API qeDisconnect(int connection)
{
    return Guarded("qeDisconnect", {traced::Number(connection)}, [&](Call &) { return Disconnect(connection); });
}

int IVLIB_API qeTables(int connection, const char *schemaPattern, const char *tablePattern,
                       const char *catalogPattern, int tableKinds)
{
    return GuardedHandle("qeTables", {traced::Number(connection), traced::Text(schemaPattern), traced::Text(tablePattern),
                                      traced::Text(catalogPattern), traced::Number(tableKinds)},
                         [&](Call &) {
        if (tableKinds & ~(IVLIB_TABLES_TABLE | IVLIB_TABLES_VIEW | IVLIB_TABLES_SYSTEM))
            return Fail(Failure::UnknownTableKinds, tableKinds);
        std::wstring typeList;
        const std::pair<int, const wchar_t *> kindNames[] = {
            {IVLIB_TABLES_TABLE, L"'TABLE'"}, {IVLIB_TABLES_VIEW, L"'VIEW'"}, {IVLIB_TABLES_SYSTEM, L"'SYSTEM TABLE'"}};
        for (const auto &[bit, name] : kindNames)
            if (tableKinds & bit)
                typeList += (typeList.empty() ? L"" : L",") + std::wstring(name);
        DriverText schema, table, catalog, types(typeList);
        if (!Pattern(schemaPattern, "schema pattern", &schema) || !Pattern(tablePattern, "table pattern", &table) ||
            !Pattern(catalogPattern, "catalog pattern", &catalog))
            return 0;
        const bool anyCatalog = !catalogPattern || std::strcmp(catalogPattern, "*") == 0;
        const bool anySchema = schema.utf16 == L"%";
        return CatalogStatement(connection, [&](Statement &statement) {
            const SQLHDBC dbc = statement.connection->dbc;
            const wchar_t escape = PatternEscape(dbc);
            if ((!anySchema && !FitForDriver(dbc, escape, &schema, SQL_MAX_SCHEMA_NAME_LEN, "schema pattern")) ||
                !FitForDriver(dbc, escape, &table, SQL_MAX_TABLE_NAME_LEN, "table pattern") ||
                (!anyCatalog && !FitForDriver(dbc, escape, &catalog, SQL_MAX_CATALOG_NAME_LEN, "catalog pattern")))
                return IVLIB_ERR_ARGUMENT;
            return Ran(statement.stmt,
                       Tables(statement.stmt, anyCatalog ? nullptr : &catalog, anySchema ? nullptr : &schema, table,
                              typeList.empty() ? nullptr : &types),
                       "SQLTables");
        });
    });
}

int IVLIB_API qeColumns(int connection, const char *tablePattern)
{
    return GuardedHandle("qeColumns", {traced::Number(connection), traced::Text(tablePattern)}, [&](Call &) {
        DriverText table;
        if (!Pattern(tablePattern, "table pattern", &table))
            return 0;
        // DATA_TYPE and SQL_DATA_TYPE, in the host's terms as qeColType gives them.
        return CatalogStatement(connection, [&](Statement &statement) {
            const SQLHDBC dbc = statement.connection->dbc;
            if (!FitForDriver(dbc, PatternEscape(dbc), &table, SQL_MAX_TABLE_NAME_LEN, "table pattern"))
                return IVLIB_ERR_ARGUMENT;
            return Ran(statement.stmt, Columns(statement.stmt, table), "SQLColumns");
        }, {5, 14});
    });
}

int IVLIB_API qeGetODBCInfoCharBuf(int connection, int infoType, char *buffer)
{
    return OnConnection("qeGetODBCInfoCharBuf",
                        {traced::Number(connection), traced::Number(infoType), traced::Buffer(buffer, IVLIB_INFO_CAPACITY)},
                        connection, [&](Connection &c) {
        if (!buffer)
            return Fail(Failure::NullArgument, "buffer");
        buffer[0] = '\0';
        const InfoItem *item = nullptr;
        for (const InfoItem &known : kInfoItems)
            if (known.type == infoType)
                item = &known;
        if (!item)
            return Fail(Failure::UnknownInfo, infoType);
        std::string text;
        SQLUSMALLINT small = 0;
        SQLUINTEGER large = 0;
        SQLRETURN rc = item->form == InfoForm::Text  ? InfoText(c.dbc, item->type, &text)
                     : item->form == InfoForm::Small ? SQLGetInfo(c.dbc, item->type, &small, sizeof small, nullptr)
                                                     : SQLGetInfo(c.dbc, item->type, &large, sizeof large, nullptr);
        if (!Succeeded(rc))
            return FailDiagnostic(SQL_HANDLE_DBC, c.dbc, "SQLGetInfo");
        if (item->form != InfoForm::Text)
            text = std::to_string(item->form == InfoForm::Small ? SQLUINTEGER{small} : large);
        return CopyText(buffer, IVLIB_INFO_CAPACITY, text.data(), text.size());
    });
}

}  // extern "C"
