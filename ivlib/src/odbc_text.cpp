// The ODBC calls that carry text other than values, each in the driver's
// text, the form that reaches it whole and comes back whole:
//
//   Windows  the ...W calls, in UTF-16; values as SQL_C_WCHAR
//   Wine     the 8-bit calls, in UTF-8; values as SQL_C_CHAR.  The drivers
//            are Unix programs, which speak UTF-8 (measured: SQLite, both
//            psqlODBC drivers).  The Unix driver manager hands UTF-16 on to
//            most of them through UCS-2, which cuts a character beyond
//            U+FFFF (and in a connection string every character past ASCII)
//            to its low byte, both ways, and SQL_C_WCHAR values cost the
//            SQLite driver a conversion of its own (a third of the read) and
//            are refused by psqlODBC's ANSI driver; UTF-8 passes untouched.
#include "odbc.h"

namespace ivlib {

namespace {

// Host text of what the driver put in a buffer of capacity units, up to its
// zero: some drivers report lengths in other units than they write.
std::string HostText(const char *utf8, size_t capacity, bool *replaced = nullptr)
{
    return HostFromUtf8(utf8, strnlen(utf8, capacity), replaced);
}

std::string HostText(const SQLWCHAR *text, size_t capacity, bool *replaced = nullptr)
{
    const auto *utf16 = reinterpret_cast<const wchar_t *>(text);
    return HostFromUtf16(utf16, wcsnlen(utf16, capacity), replaced);
}

}  // namespace

// Under Wine the driver is a Unix program, which would take a Windows path
// in a file key (Database=C:\data\shop.db) for a file name of its own: such a
// path reaches it as the Unix path that it names, as Wine translates the
// long form of it, the file the SQLite built in opens (from the plain form
// Wine drops a trailing blank or dot, and finds no file for con.db).  To
// SQLite's driver a file key is always a file, and a relative one is the
// host's, from its current folder: the driver would take it from the Unix
// process's, which SetCurrentDirectory leaves where it was.  Other values (a
// Unix path, :memory:, a file: URI, another driver's database name), and
// every value on Windows, pass as they are.  False (with the error set) for
// a path whose folder does not exist.
bool UnixPaths(std::wstring *connection)
{
    using UnixFileName = char *(__cdecl *)(const wchar_t *);
    static const auto unixFileName = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixFileName)
        return true;
    std::wstring driver = AttributeValue(*connection, L"DRIVER").value_or(L"");
    std::transform(driver.begin(), driver.end(), driver.begin(), towlower);
    const bool sqlite = driver.find(L"sqlite") != std::wstring::npos;
    auto isWindowsPath = [&](const std::wstring &value) {
        if (sqlite)
            return !value.empty() && value[0] != L'/' && value != L":memory:" &&
                   _wcsnicmp(value.c_str(), L"file:", 5) != 0;
        return (value.size() >= 3 && iswalpha(value[0]) && value[1] == L':' && (value[2] == L'\\' || value[2] == L'/')) ||
               value.compare(0, 2, L"\\\\") == 0;
    };
    bool missing = false;
    std::wstring translated = RewriteAttributes(*connection, [&](const std::wstring &key, const std::wstring &value) {
        std::optional<std::wstring> path;
        if (missing || (_wcsicmp(key.c_str(), L"Database") != 0 && _wcsicmp(key.c_str(), L"DBQ") != 0) ||
            !isWindowsPath(value))
            return path;
        char *unix = unixFileName(LongPath(value).c_str());
        if (!unix) {
            missing = true;
            Fail(Failure::MissingFolder, HostFromUtf16(value.data(), value.size()).c_str());
            return path;
        }
        path = Braced(Utf16FromUtf8(unix, std::strlen(unix)));
        HeapFree(GetProcessHeap(), 0, unix);
        return path;
    });
    if (missing)
        return false;
    *connection = std::move(translated);
    return true;
}

// Whether the driver's diagnostics say the server is gone, as the drivers
// say it (measured): 08S01 (a lost connection, a Galera node not ready),
// 08003 (every call after), 57P01 (PostgreSQL shut down), and MariaDB's
// HY000 texts of a broken socket.
static bool ServerGone(const std::string &text)
{
    static const char *const kGone[] = {"[08S01]", "[08003]", "[57P01]", "Broken pipe", "server has gone away",
                                        "Lost connection"};
    for (const char *sign : kGone)
        if (text.find(sign) != std::string::npos)
            return true;
    return false;
}

int FailDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle, const char *what, bool connecting)
{
    std::string text;
    for (SQLSMALLINT record = 1; record <= 4 && text.size() < ThreadState::kErrorCapacity; ++record) {
        std::string state, message;
        if (!Succeeded(DiagnosticRecord(handleType, handle, record, &state, &message)))
            break;
        text += (text.empty() ? "[" : "\n[") + state + "] " + message;
    }
    if (text.empty())
        return Fail(Failure::NoDiagnostic, what);
    if (connecting)
        return FailWithText(text);  // nothing was begun that could be lost
    if (text.compare(1, 5, "40001") == 0)
        return Fail(Failure::Conflict, text.c_str());
    return ServerGone(text) ? Fail(Failure::ConnectionLost, text.c_str()) : FailWithText(text);
}

// Runs sql on a statement of the library's own on dbc: whether it ran, the
// first value of its first record ("" for none), and its SQLSTATE when it failed.
bool AskDatabase(SQLHDBC dbc, const wchar_t *sql, std::string *value, std::string *state)
{
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)))
        return false;
    DriverText text{std::wstring(sql)};
    const bool ran = Succeeded(ExecDirect(stmt, text));
    value->clear();
    std::string message;
    if (!ran && state)
        DiagnosticRecord(SQL_HANDLE_STMT, stmt, 1, state, &message);
    char first[64];
    SQLLEN length = 0;
    if (ran && Succeeded(SQLFetch(stmt)) &&
        Succeeded(SQLGetData(stmt, 1, SQL_C_CHAR, first, sizeof first, &length)) && length >= 0)
        value->assign(first, std::min<size_t>(static_cast<size_t>(length), sizeof first - 1));
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return ran;
}

SQLRETURN DriverConnect(SQLHDBC dbc, DriverText connection)
{
    return DriverSpeaksUtf8()
        ? SQLDriverConnect(dbc, nullptr, connection.A(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)
        : SQLDriverConnectW(dbc, nullptr, connection.W(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
}

SQLRETURN ExecDirect(SQLHSTMT stmt, DriverText &sql)
{
    return DriverSpeaksUtf8() ? SQLExecDirect(stmt, sql.A(), SQL_NTS) : SQLExecDirectW(stmt, sql.W(), SQL_NTS);
}

SQLRETURN Prepare(SQLHSTMT stmt, DriverText &sql)
{
    return DriverSpeaksUtf8() ? SQLPrepare(stmt, sql.A(), SQL_NTS) : SQLPrepareW(stmt, sql.W(), SQL_NTS);
}

SQLRETURN Tables(SQLHSTMT stmt, DriverText *catalog, DriverText *schema, DriverText &table, DriverText *types)
{
    auto length = [](DriverText *text) -> SQLSMALLINT { return text ? SQL_NTS : 0; };
    if (DriverSpeaksUtf8())
        return SQLTables(stmt, catalog ? catalog->A() : nullptr, length(catalog), schema ? schema->A() : nullptr,
                         length(schema), table.A(), SQL_NTS, types ? types->A() : nullptr, length(types));
    return SQLTablesW(stmt, catalog ? catalog->W() : nullptr, length(catalog), schema ? schema->W() : nullptr,
                      length(schema), table.W(), SQL_NTS, types ? types->W() : nullptr, length(types));
}

SQLRETURN Columns(SQLHSTMT stmt, DriverText &table)
{
    return DriverSpeaksUtf8() ? SQLColumns(stmt, nullptr, 0, nullptr, 0, table.A(), SQL_NTS, nullptr, 0)
                              : SQLColumnsW(stmt, nullptr, 0, nullptr, 0, table.W(), SQL_NTS, nullptr, 0);
}

SQLRETURN DescribeColumn(SQLHSTMT stmt, SQLUSMALLINT number, Column *column)
{
    SQLSMALLINT length = 0, nullable = 0;
    SQLRETURN rc;
    if (DriverSpeaksUtf8()) {
        SQLCHAR name[4 * IVLIB_NAME_CAPACITY] = "";
        rc = SQLDescribeCol(stmt, number, name, sizeof name, &length, &column->type, &column->size, &column->digits,
                            &nullable);
        column->name = HostText(reinterpret_cast<char *>(name), sizeof name - 1);
    } else {
        SQLWCHAR name[IVLIB_NAME_CAPACITY * 2] = {};
        rc = SQLDescribeColW(stmt, number, name, IVLIB_NAME_CAPACITY * 2, &length, &column->type, &column->size,
                             &column->digits, &nullable);
        column->name = HostText(name, IVLIB_NAME_CAPACITY * 2 - 1);
    }
    return rc;
}

SQLRETURN DiagnosticRecord(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT record, std::string *state,
                           std::string *message)
{
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc;
    if (DriverSpeaksUtf8()) {
        SQLCHAR code[6] = "", text[4 * SQL_MAX_MESSAGE_LENGTH] = "";
        rc = SQLGetDiagRec(handleType, handle, record, code, &native, text, sizeof text, &length);
        *state = HostText(reinterpret_cast<char *>(code), 5);
        *message = HostText(reinterpret_cast<char *>(text), sizeof text - 1);
    } else {
        SQLWCHAR code[6] = {}, text[SQL_MAX_MESSAGE_LENGTH] = {};
        rc = SQLGetDiagRecW(handleType, handle, record, code, &native, text, SQL_MAX_MESSAGE_LENGTH, &length);
        *state = HostText(code, 5);
        *message = HostText(text, SQL_MAX_MESSAGE_LENGTH - 1);
    }
    return rc;
}

SQLRETURN InfoText(SQLHDBC dbc, SQLUSMALLINT type, std::string *text)
{
    SQLSMALLINT length = 0;
    SQLRETURN rc;
    if (DriverSpeaksUtf8()) {
        char info[4096] = "";
        rc = SQLGetInfo(dbc, type, info, sizeof info, &length);
        *text = HostText(info, sizeof info - 1);
    } else {
        SQLWCHAR info[4096] = {};
        rc = SQLGetInfoW(dbc, type, info, sizeof info, &length);
        *text = HostText(info, 4095);
    }
    return rc;
}

SQLRETURN DataSource(SQLHENV environment, SQLUSMALLINT direction, std::string *name, bool *nameReplaced,
                     std::string *description, bool *descriptionReplaced)
{
    SQLSMALLINT nameLength = 0, descriptionLength = 0;
    SQLRETURN rc;
    // The lengths the driver manager reports are the whole texts' even when
    // it cut them to fit: take what the buffers hold, up to their zero.
    if (DriverSpeaksUtf8()) {
        SQLCHAR nameText[4 * (SQL_MAX_DSN_LENGTH + 1)] = "", descriptionText[1024] = "";
        rc = SQLDataSources(environment, direction, nameText, sizeof nameText, &nameLength, descriptionText,
                            sizeof descriptionText, &descriptionLength);
        *name = HostText(reinterpret_cast<char *>(nameText), sizeof nameText - 1, nameReplaced);
        *description = HostText(reinterpret_cast<char *>(descriptionText), sizeof descriptionText - 1, descriptionReplaced);
    } else {
        SQLWCHAR nameText[SQL_MAX_DSN_LENGTH + 1] = {}, descriptionText[256] = {};
        rc = SQLDataSourcesW(environment, direction, nameText, SQL_MAX_DSN_LENGTH + 1, &nameLength, descriptionText,
                             256, &descriptionLength);
        *name = HostText(nameText, SQL_MAX_DSN_LENGTH, nameReplaced);
        *description = HostText(descriptionText, 255, descriptionReplaced);
    }
    return rc;
}

}  // namespace ivlib
