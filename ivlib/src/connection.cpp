// The exports on connections: data sources, connecting and disconnecting,
// options, the catalog and driver information.
#include "exports.h"

using namespace ivlib;

namespace {

// Implements the exported calls on connections and on the results that list sources, tables and
// columns. Calls that need an open connection mostly go through OnConnection, which finds the
// handle, takes the connection's lock and checks that it is open before their own code runs.
// Catalog calls turn the host's patterns into ODBC's, read the answer through a new statement's
// cursor and return what Keep gives for that statement. Connecting first takes the library's own
// keys out of the string, then opens SQLite or ODBC by the engine in the settings.
constexpr int kKnownOptions = IVLIB_SELECT_SCROLL | IVLIB_SELECT_COUNT | IVLIB_SELECT_TRIM | IVLIB_SELECT_NULL_TEXT;

// A catalog pattern: "*" (or NULL) is any, which ODBC spells "%".  False
// (with the error set) for one that is not host text.
bool Pattern(const char *pattern, const char *what, DriverText *text)
{
    // Only the star is translated: % and _ pass through unchanged, so ORD_* reaches the engine as
    // ORD_%.
    std::wstring odbc;
    if (!Utf16FromHost(pattern ? pattern : "*", what, &odbc))
        return false;
    for (wchar_t &c : odbc)
        if (c == L'*')
            c = L'%';
    *text = DriverText(std::move(odbc));
    return true;
}

// Reads a catalog answer on a new statement of the connection (read
// gives IVLIB_OK or a failure); a statement handle, or 0.
template <typename CatalogRead>
int CatalogStatement(int connection, CatalogRead read)
{
    NewStatement made = Allocate(connection);
    if (!made.statement)
        return 0;
    Result answer;
    // A failed read returns its own code before TakeCatalogAnswer and Keep, so Keep never sees a
    // statement without an answer.
    if (int failure = read(*made.statement->cursor, &answer))
        return failure;
    TakeCatalogAnswer(*made.statement, std::move(answer));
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
        // The guard is declared after the found connection, so it unlocks before that reference is
        // let go. The open check follows the lock because the connection may have been closed
        // while this call waited.
        std::lock_guard<Lock> guard(connection->lock);
        if (!connection->open)
            return Fail(Failure::ConnectionClosed, handle);
        return use(*connection.object);
    });
}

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
    // The order matters: TakeSettings edits the converted text in place, and leaves in utf16 only
    // what the driver may see. Both set the error themselves, so 0 is enough here.
    if (!Utf16FromHost(connectionString, "connection string", &utf16) || !TakeSettings(&utf16, &settings))
        return 0;
    auto connection = std::make_shared<Connection>();
    // A failed open returns before AddConnection, so a connection gets a handle only once its
    // database is open.
    if (int failure = settings.engine == Engine::Sqlite ? OpenSqlite(utf16, settings, &connection->database)
                                                        : OpenOdbc(*environment, utf16, settings, &connection->database))
        return failure;
    // Set before AddConnection, after which other calls can find the connection by its handle.
    connection->retries = settings.retries;
    connection->readAhead = settings.readAhead;
    return AddConnection(connection, environment);
}

}  // namespace

extern "C" {

int IVLIB_API qeSources(int sourceKind)
{
    return GuardedHandle("qeSources", {traced::Number(sourceKind)}, [&](Call &) {
        // Compared for equality, not as bits: one call asks for exactly one of the three kinds.
        if (sourceKind != IVLIB_SOURCES_ALL && sourceKind != IVLIB_SOURCES_USER && sourceKind != IVLIB_SOURCES_SYSTEM)
            return Fail(Failure::UnknownSourceKind, sourceKind);
        const HeldEnvironment environment;
        if (!environment)
            return Fail(Failure::NotReady);
        // A result of the library's own, on a connection of its own.
        NewStatement made;
        made.statement = std::make_shared<Statement>();
        // This connection is not given to AddConnection, so it has no handle; the statement's
        // pointer keeps it alive.
        made.statement->connection = std::make_shared<Connection>();
        Result result;
        if (int failure = DataSources(*environment, sourceKind, &result))
            return failure;
        TakeCatalogAnswer(*made.statement, std::move(result));
        return Keep(made);
    });
}

int IVLIB_API qeConnect(const char *connectionString)
{
    return GuardedHandle("qeConnect", {traced::Connection(connectionString)}, [&](Call &) {
        const int handle = Connect(connectionString);
        // Covers both ways Connect fails: 0 from the conversion or the settings, and the code of a
        // later failure.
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
            // PostgreSQL refuses further statements after an error inside a transaction until it
            // is rolled back, so the host is told of that state; for other dialects the
            // transaction is reported as open.
            return c.dialect() == Dialect::PostgreSQL && c.failedInTransaction ? IVLIB_TRANSACTION_FAILED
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
        // This path bypasses OnConnection, so it writes its own trace entry, and only where
        // TraceOf gives Traced::All.
        if (TraceOf("qeSetSelectOptions") == Traced::All)
            TraceCall("qeSetSelectOptions", {traced::Number(0), traced::Number(options)},
                      std::to_string(IVLIB_ERR_HANDLE), "", TraceClock());
        return IVLIB_ERR_HANDLE;
    }
    return OnConnection("qeSetSelectOptions", {traced::Number(connection), traced::Number(options)}, connection,
                        [&](Connection &c) {
        // One unknown bit refuses the whole call and leaves the earlier options as they were.
        // Accepted options replace the earlier set instead of adding to it, so 0 clears them.
        if (options & ~kKnownOptions)
            return Fail(Failure::UnknownOptions, options & ~kKnownOptions);
        c.options = options;
        return IVLIB_OK;
    });
}

int IVLIB_API qeDisconnect(int connection)
{
    // Disconnect gets the bare handle: neither the lock nor the open check of OnConnection is
    // applied here.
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
        TablesAsked asked;
        asked.kinds = tableKinds;
        DriverText schema, catalog;
        // The chain stops at the first pattern that fails to convert, so the error names that one.
        if (!Pattern(schemaPattern, "schema pattern", &schema) || !Pattern(tablePattern, "table pattern", &asked.table) ||
            !Pattern(catalogPattern, "catalog pattern", &catalog))
            return 0;
        // NULL and * leave the catalog as TablesAsked starts it. The host's own text is tested, so
        // a catalog written as % is still passed on.
        if (catalogPattern && std::strcmp(catalogPattern, "*") != 0)
            asked.catalog = std::move(catalog);
        // Here the converted text is tested, so NULL, * and % all leave the schema unset.
        if (schema.utf16 != L"%")
            asked.schema = std::move(schema);
        return CatalogStatement(connection, [&](Cursor &cursor, Result *answer) { return cursor.Tables(asked, answer); });
    });
}

int IVLIB_API qeColumns(int connection, const char *tablePattern)
{
    return GuardedHandle("qeColumns", {traced::Number(connection), traced::Text(tablePattern)}, [&](Call &) {
        DriverText table;
        // A NULL pattern becomes %, which asks for the columns of every table.
        if (!Pattern(tablePattern, "table pattern", &table))
            return 0;
        return CatalogStatement(connection, [&](Cursor &cursor, Result *answer) { return cursor.Columns(table, answer); });
    });
}

int IVLIB_API qeGetODBCInfoCharBuf(int connection, int infoType, char *buffer)
{
    return OnConnection("qeGetODBCInfoCharBuf",
                        {traced::Number(connection), traced::Number(infoType), traced::Buffer(buffer, IVLIB_INFO_CAPACITY)},
                        connection, [&](Connection &c) {
        if (!buffer)
            return Fail(Failure::NullArgument, "buffer");
        // Emptied before the remaining checks, so a host that ignores a failure from them reads an
        // empty string and not old contents.
        buffer[0] = '\0';
        if (!FindInfoItem(infoType))
            return Fail(Failure::UnknownInfo, infoType);
        std::string text;
        if (int failure = c.database->Info(infoType, &text))
            return failure;
        // The call takes no length, so the host's buffer must hold IVLIB_INFO_CAPACITY bytes.
        return CopyText(buffer, IVLIB_INFO_CAPACITY, text.data(), text.size());
    });
}

}  // extern "C"
