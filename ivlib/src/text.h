// text.cpp: the host's code page and the driver's text.
// Built on connection_string.h, and so on every layer below it.
#pragma once

#include "connection_string.h"
#include "long_path.h"

namespace ivlib {

// Host text as UTF-16; false where a byte begins no character of the host's
// code page (a lone or cut lead byte, invalid UTF-8), with where it is.
struct InvalidText {
    unsigned page = 0;
    unsigned char byte = 0;
    size_t offset = 0;
};
bool ToUtf16(const char *text, std::wstring *utf16, InvalidText *invalid);
// UTF-16 as host text; what the host's code page lacks becomes '?' (then
// *replaced is true).
std::string HostFromUtf16(const wchar_t *text, size_t length, bool *replaced = nullptr);
// UTF-8 as host text, each invalid sequence as U+FFFD (then '?').
std::string HostFromUtf8(const char *text, size_t length, bool *replaced = nullptr);
// UTF-8 and UTF-16 each as the other, an invalid sequence as U+FFFD.
std::wstring Utf16FromUtf8(const char *text, size_t length);
std::string Utf8FromUtf16(const std::wstring &text);
// The same into hostText, of room for 3 * length bytes: the bytes written.
size_t HostFromUtf16Into(const wchar_t *text, size_t length, char *hostText, bool *replaced = nullptr);
// The most bytes of host text, at most room, that end between two characters.
size_t CutPoint(const char *text, size_t length, size_t room);
// Copies host text into a buffer of capacity bytes (terminating zero
// included), cut between characters: IVLIB_OK, or IVLIB_TRUNCATED.
int CopyText(char *buffer, size_t capacity, const char *text, size_t length);
// The same for UTF-16, converted: IVLIB_OK, IVLIB_TRUNCATED, or
// IVLIB_REPLACED when it is whole but the code page lacked a character.
int CopyUtf16(char *buffer, size_t capacity, const wchar_t *text, size_t length);
bool UnderWine();
// The environment variable name, read as UTF-16 ("" when it is not set).
std::wstring Setting(const wchar_t *name);

// The driver's text, in which values come: UTF-16 (SQL_C_WCHAR) on Windows,
// UTF-8 (SQL_C_CHAR) under Wine, where the drivers are Unix programs (see
// driver_text.cpp); IVLIB_DRIVER_TEXT=utf16|utf8 chooses either anywhere.
bool DriverSpeaksUtf8();
// The value of IVLIB_DRIVER_TEXT when it names neither form, else nullptr.
const char *UnrecognisedDriverText();
inline SQLSMALLINT DriverTextType() { return DriverSpeaksUtf8() ? SQL_C_CHAR : SQL_C_WCHAR; }
inline size_t DriverUnit() { return DriverSpeaksUtf8() ? 1 : sizeof(wchar_t); }
// A value of length bytes of driver text into the host's buffer: CopyUtf16's
// codes, or kNotUtf8 for "UTF-8" that is not (the caller fails with
// Failure::NotUtf8).
constexpr int kNotUtf8 = -1000;
int CopyDriverText(const char *text, size_t length, char *buffer, size_t capacity);
// The same, whole, as host text: IVLIB_OK or kNotUtf8.
int HostFromDriver(const char *text, size_t length, std::string *host, bool *replaced);
// Of the first length bytes of a longer value, the most that end between two
// characters, a little short of length.
size_t WholeDriverText(const char *text, size_t length);
// How a column's values come from the driver.  Drivers disagree on binary
// and bit values as text (SQLite X'00FF', psqlODBC 00ff, MariaDB the raw
// bytes, and for a bit the byte 0 or 1, or 0 as SQL_C_BIT whatever it is):
// binary values come as bytes that the library writes out itself, and a bit
// as driver text that the library mends where it is the raw byte.
enum class ValueForm : unsigned char {
    Text,   // driver text
    Bytes,  // SQL_C_BINARY, shown as upper-case hex: 00FF
    Bit,    // driver text, "0" or "1"
};

}  // namespace ivlib
