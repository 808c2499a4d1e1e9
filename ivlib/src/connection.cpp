// Connections, options, the catalog and driver information.
#include "internal.h"

#include <cstdio>
#include <cstring>

using namespace ivlib;

namespace {

constexpr int kKnownOptions = IVLIB_SELECT_SCROLL | IVLIB_SELECT_COUNT | IVLIB_SELECT_TRIM | IVLIB_SELECT_NULL_TEXT;

// A catalog pattern: "*" (or NULL) is any, which ODBC spells "%".
DriverText Pattern(const char *pattern)
{
    std::wstring odbc = Widen(pattern ? pattern : "*");
    for (wchar_t &c : odbc)
        if (c == L'*')
            c = L'%';
    return DriverText(std::move(odbc));
}

// Under Wine the driver is a Unix program, which would take a Windows path
// in a file key (Database=C:\data\shop.db) for a file name of its own: such a
// path reaches it as the Unix path that it names, as Wine translates it.
// Other values, and every value on Windows, pass as they are.  False (with
// the error set) for a path whose folder does not exist.
bool UnixPaths(std::wstring *connection)
{
    using UnixFileName = char *(__cdecl *)(const wchar_t *);
    static const auto unixFileName = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixFileName)
        return true;
    auto isFileKey = [](std::wstring key) {
        key.erase(0, key.find_first_not_of(L' '));
        key.erase(key.find_last_not_of(L' ') + 1);
        return _wcsicmp(key.c_str(), L"Database") == 0 || _wcsicmp(key.c_str(), L"DBQ") == 0;
    };
    auto isWindowsPath = [](const std::wstring &value) {
        return (value.size() >= 3 && iswalpha(value[0]) && value[1] == L':' && (value[2] == L'\\' || value[2] == L'/')) ||
               value.compare(0, 2, L"\\\\") == 0;
    };
    std::wstring translated;
    size_t at = 0;
    const std::wstring &text = *connection;
    while (at < text.size()) {
        // key=value; or key={value with ; and }} in it};
        size_t equals = text.find(L'=', at), end;
        std::wstring value;
        if (equals == std::wstring::npos) {
            end = text.size();
        } else if (equals + 1 < text.size() && text[equals + 1] == L'{') {
            for (end = equals + 2; end < text.size(); ++end) {
                if (text[end] == L'}' && end + 1 < text.size() && text[end + 1] == L'}')
                    value += text[end++];
                else if (text[end] == L'}')
                    break;
                else
                    value += text[end];
            }
            end = std::min(text.find(L';', end), text.size());
        } else {
            end = std::min(text.find(L';', equals), text.size());
            value = text.substr(equals + 1, end - equals - 1);
        }
        std::wstring attribute = text.substr(at, end - at);
        if (equals < end && isFileKey(text.substr(at, equals - at)) && isWindowsPath(value)) {
            char *unix = unixFileName(value.c_str());
            if (!unix) {
                Fail(0, "ivlib: the folder of %s does not exist", Narrow(value.data(), value.size()).c_str());
                return false;
            }
            std::wstring path(std::strlen(unix), L'\0');
            path.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, unix, static_cast<int>(path.size()),
                                                                path.data(), static_cast<int>(path.size()))));
            HeapFree(GetProcessHeap(), 0, unix);
            // Braces only where the path needs them: not every driver takes them.
            if (path.find_first_of(L";{}") == std::wstring::npos) {
                attribute = text.substr(at, equals + 1 - at) + path;
            } else {
                std::wstring escaped;
                for (wchar_t c : path)
                    escaped += c == L'}' ? std::wstring(L"}}") : std::wstring(1, c);
                attribute = text.substr(at, equals + 1 - at) + L"{" + escaped + L"}";
            }
        }
        translated += attribute;
        if (end < text.size())
            translated += L';';
        at = end + 1;
    }
    *connection = std::move(translated);
    return true;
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
    for (SQLUSMALLINT direction = first;; direction = SQL_FETCH_NEXT) {
        std::string name, description;
        bool nameReplaced = false, descriptionReplaced = false;
        SQLRETURN rc = DataSource(environment, direction, &name, &nameReplaced, &description, &descriptionReplaced);
        if (rc == SQL_NO_DATA)
            break;
        if (!Succeeded(rc)) {
            FailDiagnostic(SQL_HANDLE_ENV, environment, "SQLDataSources");
            return 0;
        }
        // The lengths the driver reports are the whole texts' even when they
        // were cut to fit: take what the buffers hold, up to their zero.
        result.Add(name.data(), name.size(), nameReplaced ? Result::kReplaced : 0);
        result.Add(description.data(), description.size(), descriptionReplaced ? Result::kReplaced : 0);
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

    std::wstring wide = Widen(connectionString);
    if (!UnixPaths(&wide))
        return 0;
    auto connection = std::make_shared<Connection>();
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection->dbc))) {
        FailDiagnostic(SQL_HANDLE_ENV, environment, "SQLAllocHandle");
        return 0;
    }
    SQLRETURN rc = DriverConnect(connection->dbc, DriverText(std::move(wide)));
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
    std::wstring typeList;
    const std::pair<int, const wchar_t *> kindNames[] = {
        {IVLIB_TABLES_TABLE, L"'TABLE'"}, {IVLIB_TABLES_VIEW, L"'VIEW'"}, {IVLIB_TABLES_SYSTEM, L"'SYSTEM TABLE'"}};
    for (const auto &[bit, name] : kindNames)
        if (kinds & bit)
            typeList += (typeList.empty() ? L"" : L",") + std::wstring(name);
    DriverText schema = Pattern(schemaPattern), table = Pattern(tablePattern), catalog = Pattern(catalogPattern);
    DriverText types(typeList);
    const bool anyCatalog = !catalogPattern || std::strcmp(catalogPattern, "*") == 0;
    const bool anySchema = schema.wide == L"%";
    return CatalogStatement(connection, "SQLTables", [&](SQLHSTMT stmt) {
        return Tables(stmt, anyCatalog ? nullptr : &catalog, anySchema ? nullptr : &schema, table,
                      typeList.empty() ? nullptr : &types);
    });
}

int IVLIB_API qeColumns(int connection, const char *tablePattern)
{
    Call call;
    DriverText table = Pattern(tablePattern);
    return CatalogStatement(connection, "SQLColumns", [&](SQLHSTMT stmt) { return Columns(stmt, table); });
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

    std::string text;
    SQLUSMALLINT small = 0;
    SQLUINTEGER large = 0;
    SQLRETURN rc = item->form == InfoForm::Text  ? InfoText(connection->dbc, item->type, &text)
                 : item->form == InfoForm::Small ? SQLGetInfo(connection->dbc, item->type, &small, sizeof small, nullptr)
                                                 : SQLGetInfo(connection->dbc, item->type, &large, sizeof large, nullptr);
    if (!Succeeded(rc))
        return FailDiagnostic(SQL_HANDLE_DBC, connection->dbc, "SQLGetInfo");
    if (item->form != InfoForm::Text)
        text = std::to_string(item->form == InfoForm::Small ? SQLUINTEGER{small} : large);
    return CopyText(buffer, IVLIB_INFO_CAPACITY, text.data(), text.size());
}

}  // extern "C"
