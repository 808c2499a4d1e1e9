// What ODBC's files share: odbc_engine.cpp, odbc_cluster.cpp, odbc_text.cpp.
// Built on engine.h, and so on every layer below it.
#pragma once

#include "engine.h"

namespace ivlib {

// odbc_text.cpp: the ODBC calls that carry text, in the driver's text.

// The driver's diagnostics of handle as "[SQLSTATE] text" lines:
// IVLIB_ERR_DATABASE; IVLIB_ERR_CONNECTION where they say the server is
// gone, IVLIB_ERR_CONFLICT for 40001, each with a text saying what to do
// (not while connecting: nothing was begun).
int FailDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle, const char *what, bool connecting = false);

// Runs sql on a statement of the library's own on dbc: whether it ran, the
// first value of its first record ("" for none), and its SQLSTATE when it failed.
bool AskDatabase(SQLHDBC dbc, const wchar_t *sql, std::string *value, std::string *state = nullptr);

// Under Wine, a Windows path in a connection string's file keys turned into
// the Unix path it names; false (with the error set) for a missing folder.
bool UnixPaths(std::wstring *connection);

// The ODBC calls of the same names in the driver's text; what comes back is
// host text.  A NULL DriverText pointer leaves that argument out.
SQLRETURN DriverConnect(SQLHDBC dbc, DriverText connection);
SQLRETURN ExecDirect(SQLHSTMT stmt, DriverText &sql);
SQLRETURN Prepare(SQLHSTMT stmt, DriverText &sql);
SQLRETURN Tables(SQLHSTMT stmt, DriverText *catalog, DriverText *schema, DriverText &table, DriverText *types);
SQLRETURN Columns(SQLHSTMT stmt, DriverText &table);
SQLRETURN DescribeColumn(SQLHSTMT stmt, SQLUSMALLINT number, Column *column);
SQLRETURN DiagnosticRecord(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT record, std::string *state,
                           std::string *message);
SQLRETURN InfoText(SQLHDBC dbc, SQLUSMALLINT type, std::string *text);
SQLRETURN DataSource(SQLHENV environment, SQLUSMALLINT direction, std::string *name, bool *nameReplaced,
                     std::string *description, bool *descriptionReplaced);

// odbc_cluster.cpp: a list of nodes tried in order, each within bounded waits.

// Connects dbc to the connection string: IVLIB_OK or the driver's error.
int Open(SQLHDBC dbc, const std::wstring &connection);
// Connects dbc to the first node that answers and can serve (or, without
// nodes, to the string as it is), with the driver's waits bounded;
// *connected is the string that did it.  IVLIB_OK, or the failure: the
// driver's, or for a list every node's.
int ConnectToNode(SQLHDBC dbc, const std::wstring &connection, const Settings &settings, std::wstring *connected);
// What the settings ask of a connection made: reads that see every commit.
void ApplySettings(SQLHDBC dbc, const Settings &settings);

}  // namespace ivlib
