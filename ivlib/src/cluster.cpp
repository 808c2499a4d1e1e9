// The library's own keys of a connection string, and a list of servers
// (nodes of a Galera cluster, a PostgreSQL primary and its standbys) tried
// in order, each with its waits bounded, so that a host that knows one
// string keeps working when a node is lost.
#include "cluster.h"

#include <cwctype>

namespace ivlib {
namespace {

constexpr int kNodesTimeout = 5;  // seconds, for each wait on a list of nodes

enum class Family { Other, MariaDB, PostgreSQL };

std::wstring Lower(std::wstring text)
{
    for (wchar_t &c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

bool KeyIs(const std::wstring &key, const wchar_t *name)
{
    return _wcsicmp(key.c_str(), name) == 0;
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

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsNameCharacter(wchar_t c)
{
    return IsDigit(c) || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'.' || c == L'-' ||
           c == L'_';
}
bool IsV6Character(wchar_t c)
{
    return IsDigit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F') || c == L':' || c == L'.';
}

// A node of IVLIB_NODES, blanks and tabs around it left out:
//
//   db1:3306  10.0.0.7:5432   a name or IPv4 address, ':', the port
//   [fd00::7]:5432            an IPv6 address in brackets, ':', the port
//
// the port digits alone, 1 to 65535.  Anything else is no node: what the
// driver's string gets from it is a name and a number, never more keys.
std::optional<Node> ParseNode(const std::wstring &written)
{
    Node node{L"", L"", written};
    size_t colon;
    if (!written.empty() && written[0] == L'[') {
        const size_t close = written.find(L']');
        if (close == std::wstring::npos || close + 1 >= written.size() || written[close + 1] != L':')
            return std::nullopt;
        node.host = written.substr(1, close - 1);
        colon = close + 1;
        if (node.host.find(L':') == std::wstring::npos ||
            !std::all_of(node.host.begin(), node.host.end(), IsV6Character))
            return std::nullopt;
    } else {
        colon = written.find(L':');
        if (colon == std::wstring::npos)
            return std::nullopt;
        node.host = written.substr(0, colon);
        if (!std::all_of(node.host.begin(), node.host.end(), IsNameCharacter))
            return std::nullopt;
    }
    node.port = written.substr(colon + 1);
    if (node.host.empty() || node.port.empty() || node.port.size() > 5 ||
        !std::all_of(node.port.begin(), node.port.end(), IsDigit))
        return std::nullopt;
    const long port = std::wcstol(node.port.c_str(), nullptr, 10);
    if (port < 1 || port > 65535)
        return std::nullopt;
    return node;
}

}  // namespace

int Open(SQLHDBC dbc, const std::wstring &connection)
{
    if (!Succeeded(DriverConnect(dbc, DriverText(connection))))
        return FailDiagnostic(SQL_HANDLE_DBC, dbc, "SQLDriverConnect", true);
    return IVLIB_OK;
}

bool TakeSettings(std::wstring *connection, Settings *settings)
{
    std::wstring unknown, bad, badValue, badNode;
    const std::wstring kept = EditAttributes(*connection, [&](const std::wstring &key, const std::wstring &value,
                                                               bool &drop) {
        const std::optional<std::wstring> asWritten;
        drop = key.size() >= 6 && _wcsnicmp(key.c_str(), L"IVLIB_", 6) == 0;  // the library's go
        if (!drop)
            return asWritten;
        auto number = [&](int *into) {
            wchar_t *end = nullptr;
            const long n = std::wcstol(value.c_str(), &end, 10);
            if (value.empty() || *end || n < 0 || n > 3600) {
                bad = key, badValue = value;
                return;
            }
            *into = static_cast<int>(n);
        };
        if (KeyIs(key, L"IVLIB_NODES")) {
            for (size_t at = 0; at <= value.size();) {
                size_t end = value.find(L',', at);
                if (end == std::wstring::npos)
                    end = value.size();
                std::wstring written = value.substr(at, end - at);
                written.erase(0, written.find_first_not_of(L" \t"));
                written.erase(written.find_last_not_of(L" \t") + 1);
                if (!written.empty()) {
                    if (std::optional<Node> node = ParseNode(written))
                        settings->nodes.push_back(*node);
                    else if (badNode.empty())
                        badNode = written;
                }
                at = end + 1;
            }
            if (settings->nodes.empty())
                bad = key, badValue = value;
        } else if (KeyIs(key, L"IVLIB_TIMEOUT")) {
            number(&settings->timeout);
        } else if (KeyIs(key, L"IVLIB_RETRIES")) {
            number(&settings->retries);
        } else if (KeyIs(key, L"IVLIB_READ_AHEAD")) {
            size_t bytes = 0;
            if (ReadSize(value, &bytes))
                settings->readAhead = bytes;
            else
                bad = key, badValue = value;
        } else if (KeyIs(key, L"IVLIB_SYNC_READS") || KeyIs(key, L"IVLIB_WRITER")) {
            int on = 0;
            number(&on);
            (KeyIs(key, L"IVLIB_WRITER") ? settings->writer : settings->syncReads) = on != 0;
        } else if (unknown.empty()) {
            unknown = key;
        }
        return asWritten;
    });
    if (!unknown.empty()) {
        Fail(Failure::UnknownSetting, HostFromUtf16(unknown.data(), unknown.size()).c_str());
        return false;
    }
    if (!badNode.empty()) {
        Fail(Failure::BadNode, HostFromUtf16(badNode.data(), badNode.size()).c_str());
        return false;
    }
    if (!bad.empty()) {
        Fail(Failure::BadSetting, HostFromUtf16(bad.data(), bad.size()).c_str(),
             HostFromUtf16(badValue.data(), badValue.size()).c_str());
        return false;
    }
    if (!settings->nodes.empty() && settings->timeout == 0)
        settings->timeout = kNodesTimeout;
    *connection = kept;
    return true;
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
