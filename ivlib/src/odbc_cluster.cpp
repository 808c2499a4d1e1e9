// A list of servers (nodes of a Galera cluster, a PostgreSQL primary and
// its standbys) tried in order, each with its waits bounded, so that a host
// that knows one string keeps working when a node is lost.
#include "odbc.h"

#include <cwctype>

namespace ivlib {
namespace {

enum class Family { Other, MariaDB, PostgreSQL };

std::wstring Lower(std::wstring text)
{
    for (wchar_t &c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// Which driver the string names (DRIVER=...), for the keys that bound its waits.
Family FamilyOf(const std::wstring &connection)
{
    const std::wstring name = Lower(AttributeValue(connection, L"DRIVER").value_or(L""));
    if (name.find(L"mariadb") != std::wstring::npos || name.find(L"mysql") != std::wstring::npos)
        return Family::MariaDB;
    if (name.find(L"postgres") != std::wstring::npos || name.find(L"psql") != std::wstring::npos)
        return Family::PostgreSQL;
    return Family::Other;
}

std::wstring WithKey(const std::wstring &connection, const wchar_t *key, const std::wstring &value)
{
    if (AttributeValue(connection, key))
        return connection;  // the host's own value stands
    return connection + (connection.empty() || connection.back() == L';' ? L"" : L";") + key + L"=" + Braced(value);
}

// The string for one node: its server and port, and the driver's waits
// bounded to timeout seconds where the string does not bound them itself.
// (psqlODBC has no bound for a read: libpq's connect_timeout bounds its
// connect only.)
std::wstring ForNode(const std::wstring &connection, const Node *node, int timeout)
{
    std::wstring forNode = connection;
    if (node) {
        bool hostSet = false, portSet = false;
        forNode = RewriteAttributes(connection, [&](const std::wstring &key, const std::wstring &) {
            std::optional<std::wstring> replaced;
            if (KeyIs(key, L"Server") || KeyIs(key, L"Servername")) {
                replaced = Braced(node->host);
                hostSet = true;
            } else if (KeyIs(key, L"Port")) {
                replaced = node->port;
                portSet = true;
            }
            return replaced;
        });
        if (!hostSet)
            forNode = WithKey(forNode, L"Server", node->host);
        if (!portSet)
            forNode = WithKey(forNode, L"Port", node->port);
    }
    if (timeout <= 0)
        return forNode;
    const std::wstring seconds = std::to_wstring(timeout);
    switch (FamilyOf(connection)) {
    case Family::MariaDB:
        for (const wchar_t *key : {L"CONN_TIMEOUT", L"READ_TIMEOUT", L"WRITE_TIMEOUT"})
            forNode = WithKey(forNode, key, seconds);
        break;
    case Family::PostgreSQL:
        forNode = WithKey(forNode, L"pqopt", L"connect_timeout=" + seconds);
        break;
    case Family::Other:
        break;
    }
    return forNode;
}

// The first value of the first record of sql, as text; false when the
// statement fails or gives no record.
bool QueryValue(SQLHDBC dbc, const wchar_t *sql, SQLUSMALLINT column, std::string *value)
{
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)))
        return false;
    DriverText text{std::wstring(sql)};
    char buffer[64] = "";
    SQLLEN length = 0;
    const bool read = Succeeded(ExecDirect(stmt, text)) && Succeeded(SQLFetch(stmt)) &&
                      Succeeded(SQLGetData(stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &length));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (read)
        *value = length == SQL_NULL_DATA ? "" : buffer;
    return read;
}

// Whether the node connected can serve the host; why not, if not.
bool Serves(SQLHDBC dbc, const std::wstring &connection, const Settings &settings, std::string *why)
{
    std::string value;
    switch (FamilyOf(connection)) {
    case Family::MariaDB:
        // A Galera node out of the primary component accepts connections
        // and refuses every query; one not of a cluster has no such status.
        if (QueryValue(dbc, L"SHOW STATUS LIKE 'wsrep_ready'", 2, &value) && _stricmp(value.c_str(), "ON") != 0) {
            *why = "a Galera node that is not ready (wsrep_ready " + value + ")";
            return false;
        }
        return true;
    case Family::PostgreSQL:
        if (settings.writer && (!QueryValue(dbc, L"SELECT pg_is_in_recovery()", 1, &value) || value != "0")) {
            *why = value == "1" ? "a standby, and IVLIB_WRITER asks for a server that takes writes"
                                : "its role could not be read";
            return false;
        }
        return true;
    case Family::Other:
        return true;
    }
    return true;
}

}  // namespace

int Open(SQLHDBC dbc, const std::wstring &connection)
{
    if (!Succeeded(DriverConnect(dbc, DriverText(connection))))
        return FailDiagnostic(SQL_HANDLE_DBC, dbc, "SQLDriverConnect", true);
    return IVLIB_OK;
}

int ConnectToNode(SQLHDBC dbc, const std::wstring &connection, const Settings &settings, std::wstring *connected)
{
    if (settings.nodes.empty()) {
        *connected = ForNode(connection, nullptr, settings.timeout);
        return Open(dbc, *connected);
    }
    std::string failures;
    for (const Node &node : settings.nodes) {
        const std::wstring forNode = ForNode(connection, &node, settings.timeout);
        std::string why;
        if (Open(dbc, forNode) != IVLIB_OK) {
            why = LastError();
        } else if (!Serves(dbc, forNode, settings, &why)) {
            SQLDisconnect(dbc);
        } else {
            *connected = forNode;
            ClearError();
            return IVLIB_OK;
        }
        failures += (failures.empty() ? "" : "\n") + HostFromUtf16(node.written.data(), node.written.size()) + ": " + why;
    }
    return Fail(Failure::NoNodeServes, failures.c_str());
}

void ApplySettings(SQLHDBC dbc, const Settings &settings)
{
    if (!settings.syncReads)
        return;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)))
        return;
    DriverText sync{std::wstring(L"SET SESSION wsrep_sync_wait = 1")};
    ExecDirect(stmt, sync);  // a server that is no Galera node has no such variable: nothing to do
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

}  // namespace ivlib
