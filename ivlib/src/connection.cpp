// Connections, options, the catalog and driver information.
#include "internal.h"

#include <cstdio>
#include <cstring>

using namespace ivlib;

namespace {

constexpr int kKnownOptions = IVLIB_SELECT_SCROLL | IVLIB_SELECT_COUNT | IVLIB_SELECT_TRIM | IVLIB_SELECT_NULL_TEXT;

// A catalog pattern: "*" (or NULL) is any, which ODBC spells "%".
std::string Pattern(const char *pattern)
{
    std::string odbc = pattern ? pattern : "*";
    for (char &c : odbc)
        if (c == '*')
            c = '%';
    return odbc;
}

// Runs a catalog function on a new statement of the connection and reads its
// answer; a statement handle, or 0.
template <typename CatalogCall>
int CatalogStatement(int connectionHandle, const char *what, CatalogCall run)
{
    NewStatement made = Allocate(connectionHandle);
    if (!made.statement)
        return 0;
    Statement &statement = *made.statement;
    statement.catalog = true;
    if (!Succeeded(run(statement.stmt))) {
        FailDiagnostic(SQL_HANDLE_STMT, statement.stmt, what);
        CloseStatement(statement);
        return 0;
    }
    if (ReadResult(statement.stmt, statement.result) != IVLIB_OK) {
        CloseStatement(statement);
        return 0;
    }
    statement.executed = true;
    statement.options = made.connection->options;
    return AddOrClose(made.statement);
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

}  // namespace

extern "C" {

int IVLIB_API qeSources(int kind)
{
    Call call;
    SQLUSMALLINT first;
    switch (kind) {
    case IVLIB_SOURCES_ALL: first = SQL_FETCH_FIRST; break;
    case IVLIB_SOURCES_USER: first = SQL_FETCH_FIRST_USER; break;
    case IVLIB_SOURCES_SYSTEM: first = SQL_FETCH_FIRST_SYSTEM; break;
    default: return Fail(0, "ivlib: %d is not a kind of data source (0 all, 1 user, 2 system)", kind);
    }
    SQLHENV environment = Environment();
    if (environment == SQL_NULL_HENV)
        return Fail(0, "ivlib: qeLibInit has not been called");

    // A result of the library's own, on a connection of its own.
    auto statement = std::make_shared<Statement>();
    statement->connection = std::make_shared<Connection>();
    statement->catalog = statement->executed = true;
    Result &result = statement->result;
    result.columns = {{"NAME", SQL_VARCHAR, SQL_MAX_DSN_LENGTH, 0}, {"DESCRIPTION", SQL_VARCHAR, 255, 0}};
    SQLCHAR name[SQL_MAX_DSN_LENGTH + 1], description[256];
    SQLSMALLINT nameLength, descriptionLength;
    for (SQLUSMALLINT direction = first;; direction = SQL_FETCH_NEXT) {
        SQLRETURN rc = SQLDataSources(environment, direction, name, sizeof name, &nameLength, description,
                                      sizeof description, &descriptionLength);
        if (rc == SQL_NO_DATA)
            break;
        if (!Succeeded(rc)) {
            FailDiagnostic(SQL_HANDLE_ENV, environment, "SQLDataSources");
            return 0;
        }
        // The lengths the driver reports are the whole texts' even when they
        // were cut to fit: take what the buffers hold, up to their zero.
        result.Add(reinterpret_cast<char *>(name), std::strlen(reinterpret_cast<char *>(name)), false);
        result.Add(reinterpret_cast<char *>(description), std::strlen(reinterpret_cast<char *>(description)), false);
        ++result.records;
    }
    return AddStatement(statement);
}

int IVLIB_API qeConnect(const char *connectionString)
{
    Call call;
    if (!connectionString)
        return Fail(0, "ivlib: the connection string is NULL");
    SQLHENV environment = Environment();
    if (environment == SQL_NULL_HENV)
        return Fail(0, "ivlib: qeLibInit has not been called");

    auto connection = std::make_shared<Connection>();
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection->dbc))) {
        FailDiagnostic(SQL_HANDLE_ENV, environment, "SQLAllocHandle");
        return 0;
    }
    SQLCHAR completed[1024];
    SQLSMALLINT completedLength = 0;
    SQLRETURN rc = SQLDriverConnect(connection->dbc, nullptr,
                                    reinterpret_cast<SQLCHAR *>(const_cast<char *>(connectionString)), SQL_NTS,
                                    completed, sizeof completed, &completedLength, SQL_DRIVER_NOPROMPT);
    if (!Succeeded(rc)) {
        FailDiagnostic(SQL_HANDLE_DBC, connection->dbc, "SQLDriverConnect");
        SQLFreeHandle(SQL_HANDLE_DBC, connection->dbc);
        connection->dbc = SQL_NULL_HDBC;
        return 0;
    }
    int handle = AddConnection(connection);
    if (handle == 0)
        CloseConnection(*connection);
    return handle;
}

int IVLIB_API qeSetSelectOptions(int connectionHandle, int options)
{
    // kolv32.dll follows every connect with this call, failed ones too: for
    // handle 0 the failed connect's error text stays for qeErrMsg.
    if (connectionHandle == 0)
        return IVLIB_ERR_HANDLE;
    Call call;
    std::shared_ptr<Connection> connection = FindConnection(connectionHandle);
    if (!connection)
        return LookupFailure();
    if (options & ~kKnownOptions)
        return Fail(IVLIB_ERR_ARGUMENT, "ivlib: unknown select option bits 0x%X", options & ~kKnownOptions);
    std::lock_guard<std::mutex> guard(connection->lock);
    connection->options = options;
    return IVLIB_OK;
}

int IVLIB_API qeDisconnect(int connectionHandle)
{
    Call call;
    std::shared_ptr<Connection> connection;
    std::vector<std::shared_ptr<Statement>> statements = RemoveConnection(connectionHandle, &connection);
    if (!connection)
        return LookupFailure();
    std::lock_guard<std::mutex> guard(connection->lock);
    for (auto &statement : statements)
        CloseStatement(*statement);
    CloseConnection(*connection);
    return IVLIB_OK;
}

int IVLIB_API qeTables(int connection, const char *schemaPattern, const char *tablePattern,
                       const char *catalogPattern, int kinds)
{
    Call call;
    if (kinds & ~(IVLIB_TABLES_TABLE | IVLIB_TABLES_VIEW | IVLIB_TABLES_SYSTEM))
        return Fail(0, "ivlib: unknown table kind bits 0x%X", kinds);
    std::string types;
    const std::pair<int, const char *> kindNames[] = {
        {IVLIB_TABLES_TABLE, "'TABLE'"}, {IVLIB_TABLES_VIEW, "'VIEW'"}, {IVLIB_TABLES_SYSTEM, "'SYSTEM TABLE'"}};
    for (const auto &[bit, name] : kindNames)
        if (kinds & bit)
            types += (types.empty() ? "" : ",") + std::string(name);
    const std::string schema = Pattern(schemaPattern), table = Pattern(tablePattern);
    const bool anyCatalog = !catalogPattern || std::strcmp(catalogPattern, "*") == 0;
    const std::string catalog = Pattern(catalogPattern);
    auto text = [](const std::string &s) { return reinterpret_cast<SQLCHAR *>(const_cast<char *>(s.c_str())); };
    return CatalogStatement(connection, "SQLTables", [&](SQLHSTMT stmt) {
        return SQLTables(stmt, anyCatalog ? nullptr : text(catalog), anyCatalog ? 0 : SQL_NTS,
                         schema == "%" ? nullptr : text(schema), schema == "%" ? 0 : SQL_NTS, text(table), SQL_NTS,
                         types.empty() ? nullptr : text(types), types.empty() ? 0 : SQL_NTS);
    });
}

int IVLIB_API qeColumns(int connection, const char *tablePattern)
{
    Call call;
    const std::string table = Pattern(tablePattern);
    return CatalogStatement(connection, "SQLColumns", [&](SQLHSTMT stmt) {
        return SQLColumns(stmt, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR *>(const_cast<char *>(table.c_str())),
                          SQL_NTS, nullptr, 0);
    });
}

int IVLIB_API qeGetODBCInfoCharBuf(int connectionHandle, int infoType, char *buffer)
{
    Call call;
    if (!buffer)
        return Fail(IVLIB_ERR_ARGUMENT, "ivlib: the buffer is NULL");
    buffer[0] = '\0';
    const InfoItem *item = nullptr;
    for (const InfoItem &known : kInfoItems)
        if (known.type == infoType)
            item = &known;
    if (!item)
        return Fail(IVLIB_ERR_ARGUMENT, "ivlib: %d is not an information item that ivlib knows", infoType);
    std::shared_ptr<Connection> connection = FindConnection(connectionHandle);
    if (!connection)
        return LookupFailure();
    std::lock_guard<std::mutex> guard(connection->lock);
    if (!connection->open)
        return Fail(IVLIB_ERR_HANDLE, "ivlib: connection %d was closed", connectionHandle);

    char text[4096] = "";
    SQLSMALLINT length = 0;
    SQLUSMALLINT small = 0;
    SQLUINTEGER large = 0;
    SQLPOINTER target = item->form == InfoForm::Text ? static_cast<SQLPOINTER>(text)
                      : item->form == InfoForm::Small ? static_cast<SQLPOINTER>(&small) : static_cast<SQLPOINTER>(&large);
    SQLSMALLINT capacity = item->form == InfoForm::Text ? sizeof text : item->form == InfoForm::Small ? sizeof small : sizeof large;
    if (!Succeeded(SQLGetInfo(connection->dbc, item->type, target, capacity, &length)))
        return FailDiagnostic(SQL_HANDLE_DBC, connection->dbc, "SQLGetInfo");
    if (item->form == InfoForm::Small)
        snprintf(text, sizeof text, "%u", static_cast<unsigned>(small));
    else if (item->form == InfoForm::Large)
        snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(large));
    text[sizeof text - 1] = '\0';
    return CopyText(buffer, IVLIB_INFO_CAPACITY, text, std::strlen(text));
}

}  // extern "C"
