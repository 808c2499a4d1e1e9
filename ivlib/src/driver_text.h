// driver_text.cpp: text for a database engine, and a result's columns.
// Built on errors.h, and so on every layer below it.
#pragma once

#include "errors.h"

namespace ivlib {

// A text for the engine (SQL, a connection string, a pattern): UTF-16 for
// ODBC's ...W calls and SQLite, and where the driver speaks UTF-8 also
// that, for ODBC's 8-bit calls.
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

// The code of a copy of engine text, with kNotUtf8 reported as its failure.
inline int Reported(int copied) { return copied == kNotUtf8 ? Fail(Failure::NotUtf8) : copied; }

// The host's NUL-terminated text as UTF-16; false (with the error set,
// naming it as what) for bytes that are no character of the host's code page.
bool Utf16FromHost(const char *text, const char *what, std::wstring *utf16);

}  // namespace ivlib
