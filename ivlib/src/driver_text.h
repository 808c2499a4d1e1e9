// driver_text.cpp: the ODBC calls that carry text, in the driver's text.
// Built on errors.h, and so on every layer below it.
#pragma once

#include "errors.h"

namespace ivlib {

// A text for the driver (SQL, a connection string, a pattern): UTF-16 for
// the ...W calls, and where the driver speaks UTF-8 also that, for the
// 8-bit calls.
struct DriverText {
    std::wstring utf16;
    std::string utf8;

    DriverText() = default;
    explicit DriverText(std::wstring text);
    SQLWCHAR *W() { return reinterpret_cast<SQLWCHAR *>(utf16.data()); }
    SQLCHAR *A() { return reinterpret_cast<SQLCHAR *>(utf8.data()); }
};

struct Column {
    std::string name;          // host text
    SQLSMALLINT type = 0;      // as the host sees it: text types without their wide forms
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    ValueForm form = ValueForm::Text;
};

// The host's NUL-terminated text as UTF-16; false (with the error set,
// naming it as what) for bytes that are no character of the host's code page.
bool Utf16FromHost(const char *text, const char *what, std::wstring *utf16);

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

}  // namespace ivlib
