// What both hosts of the differential run share: the script they read and
// the outcome they print, one JSON line a statement, so that the two routes
// can be compared line by line (differential.py).  kolv32_host.exe first
// prints the process's ANSI code page, {"code page":N}.
//
//   host.exe CONNECTION_FILE SCRIPT   each statement's outcome
//   host.exe CONNECTION_FILE --info   each information item
//
// A script is UTF-8, each statement ended by a line holding only the byte
// 0x1E (SQL may hold newlines and semicolons).  Outcomes are UTF-8:
//   {"ok":N}                                   done, N rows changed
//   {"error":"SQLSTATE","at":"execute|fetch","message":"..."}
//                                              failed ("" when no SQLSTATE)
//   {"columns":[...],"rows":[[...],...]}       a result, NULL as null
#pragma once

#include <windows.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

namespace differential {

// A path the caller gave as a Unix one, as Wine opens it.
inline std::string WindowsPath(const std::string &path) { return path.size() && path[0] == '/' ? "Z:" + path : path; }

inline bool ReadWhole(const std::string &path, std::string *text)
{
    FILE *file = std::fopen(WindowsPath(path).c_str(), "rb");
    if (!file)
        return false;
    char block[65536];
    for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;)
        text->append(block, n);
    std::fclose(file);
    return true;
}

// The first line of the file: a connection string stays off the command line.
inline std::string ConnectionOf(const std::string &path)
{
    std::string text;
    ReadWhole(path, &text);
    return text.substr(0, text.find_first_of("\r\n"));
}

inline std::vector<std::string> Statements(const std::string &script)
{
    std::vector<std::string> statements;
    size_t start = 0;
    for (size_t end; (end = script.find("\n\x1e\n", start)) != std::string::npos; start = end + 3)
        statements.push_back(script.substr(start, end - start));
    return statements;
}

// Each statement of the script at path through run(sql): false where the
// file cannot be read (host names the program in the message).
template <typename Run>
bool RunScript(const char *host, const char *path, Run run)
{
    std::string script;
    if (!ReadWhole(path, &script)) {
        std::fprintf(stderr, "%s: cannot read %s\n", host, path);
        return false;
    }
    for (const std::string &sql : Statements(script))
        run(sql);
    return true;
}

inline std::string Json(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

struct Value {
    bool null = false;
    std::string text;
};

// Builds one outcome line.
class Outcome {
public:
    void Ok(long long changed) { line_ = "{\"ok\":" + std::to_string(changed) + "}"; }
    // The message is shown, never compared: the two routes word it apart.
    void Error(const std::string &state, const char *at, const std::string &message = "")
    {
        line_ = "{\"error\":" + Json(state) + ",\"at\":\"" + at + "\"" +
                (message.empty() ? "" : ",\"message\":" + Json(message)) + "}";
    }
    void Columns(const std::vector<std::string> &names)
    {
        line_ = "{\"columns\":[";
        for (size_t i = 0; i < names.size(); ++i)
            line_ += (i ? "," : "") + Json(names[i]);
        line_ += "],\"rows\":[";
        rows_ = 0;
    }
    void Row(const std::vector<Value> &values)
    {
        line_ += rows_++ ? ",[" : "[";
        for (size_t i = 0; i < values.size(); ++i)
            line_ += (i ? "," : "") + (values[i].null ? std::string("null") : Json(values[i].text));
        line_ += "]";
    }
    // Ends a result; extra is more members, each ",\"name\":value".
    void EndRows(const std::string &extra = "") { line_ += "]" + extra + "}"; }
    void Print() const
    {
        std::fwrite(line_.data(), 1, line_.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::string line_;
    int rows_ = 0;
};

// The SQLGetInfo items that qeGetODBCInfoCharBuf answers, in the form each is
// read from the driver: a text, an SQLUSMALLINT or an SQLUINTEGER.
enum class InfoForm { Text, Small, Large };
struct InfoItem {
    SQLUSMALLINT type;
    InfoForm form;
    const char *name;
};
#define DIFFERENTIAL_ITEM(type, form) {type, InfoForm::form, #type}
const InfoItem kInfoItems[] = {
    DIFFERENTIAL_ITEM(SQL_DATA_SOURCE_NAME, Text),       DIFFERENTIAL_ITEM(SQL_DRIVER_NAME, Text),
    DIFFERENTIAL_ITEM(SQL_DRIVER_VER, Text),             DIFFERENTIAL_ITEM(SQL_ODBC_VER, Text),
    DIFFERENTIAL_ITEM(SQL_DRIVER_ODBC_VER, Text),        DIFFERENTIAL_ITEM(SQL_SERVER_NAME, Text),
    DIFFERENTIAL_ITEM(SQL_DATABASE_NAME, Text),          DIFFERENTIAL_ITEM(SQL_DBMS_NAME, Text),
    DIFFERENTIAL_ITEM(SQL_DBMS_VER, Text),               DIFFERENTIAL_ITEM(SQL_USER_NAME, Text),
    DIFFERENTIAL_ITEM(SQL_IDENTIFIER_QUOTE_CHAR, Text),  DIFFERENTIAL_ITEM(SQL_CATALOG_NAME_SEPARATOR, Text),
    DIFFERENTIAL_ITEM(SQL_CATALOG_TERM, Text),           DIFFERENTIAL_ITEM(SQL_SCHEMA_TERM, Text),
    DIFFERENTIAL_ITEM(SQL_TABLE_TERM, Text),             DIFFERENTIAL_ITEM(SQL_PROCEDURE_TERM, Text),
    DIFFERENTIAL_ITEM(SQL_SEARCH_PATTERN_ESCAPE, Text),  DIFFERENTIAL_ITEM(SQL_KEYWORDS, Text),
    DIFFERENTIAL_ITEM(SQL_DATA_SOURCE_READ_ONLY, Text),  DIFFERENTIAL_ITEM(SQL_ACCESSIBLE_TABLES, Text),
    DIFFERENTIAL_ITEM(SQL_MAX_COLUMN_NAME_LEN, Small),   DIFFERENTIAL_ITEM(SQL_MAX_TABLE_NAME_LEN, Small),
    DIFFERENTIAL_ITEM(SQL_MAX_SCHEMA_NAME_LEN, Small),   DIFFERENTIAL_ITEM(SQL_MAX_CATALOG_NAME_LEN, Small),
    DIFFERENTIAL_ITEM(SQL_MAX_COLUMNS_IN_SELECT, Small), DIFFERENTIAL_ITEM(SQL_MAX_CONCURRENT_ACTIVITIES, Small),
    DIFFERENTIAL_ITEM(SQL_MAX_DRIVER_CONNECTIONS, Small),DIFFERENTIAL_ITEM(SQL_TXN_CAPABLE, Small),
    DIFFERENTIAL_ITEM(SQL_CURSOR_COMMIT_BEHAVIOR, Small),DIFFERENTIAL_ITEM(SQL_IDENTIFIER_CASE, Small),
    DIFFERENTIAL_ITEM(SQL_DEFAULT_TXN_ISOLATION, Large), DIFFERENTIAL_ITEM(SQL_GETDATA_EXTENSIONS, Large),
    DIFFERENTIAL_ITEM(SQL_MAX_STATEMENT_LEN, Large),     DIFFERENTIAL_ITEM(SQL_MAX_ROW_SIZE, Large),
};
#undef DIFFERENTIAL_ITEM

inline void PrintInfo(const InfoItem &item, int code, const std::string &value, const std::string &state = "")
{
    const std::string line = "{\"item\":\"" + std::string(item.name) + "\",\"code\":" + std::to_string(code) +
                             ",\"value\":" + Json(value) + ",\"state\":" + Json(state) + "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// Bytes out as they are: values are UTF-8, not the console's code page.
inline void BinaryOutput() { _setmode(_fileno(stdout), _O_BINARY); }

}  // namespace differential
