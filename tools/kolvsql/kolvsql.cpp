// kolvsql: runs SQL through kolv32.dll and prints what comes back.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kolv32.h"

namespace {

const char kUsage[] =
    "usage: kolvsql [--csv] CONNECTION SQL...\n"
    "       kolvsql [--csv] CONNECTION -f SCRIPT\n"
    "\n"
    "Runs each SQL statement through kolv32.dll on the ODBC connection string\n"
    "CONNECTION (for example \"DRIVER={SQLite3};Database=/path/to/file.db\" or\n"
    "\"DSN=name\"; under Wine, paths are Unix paths).  -f reads statements from\n"
    "SCRIPT, separated by semicolons; -- starts a comment.\n"
    "\n"
    "Text is UTF-8: arguments, scripts (a byte-order mark is skipped) and\n"
    "output, whatever the system's code page.\n"
    "\n"
    "A statement that returns rows prints them as an aligned table with the\n"
    "column names and a row count, or with --csv as CSV (RFC 4180: a header\n"
    "row, quoting where needed, CRLF line ends).  SQL NULL prints as empty.\n"
    "Other statements print how many rows they changed.\n"
    "\n"
    "On the first failing statement kolvsql writes the database's error text\n"
    "to stderr and exits with status 1 (2 for a usage error).  kolv32.dll also\n"
    "shows a failed execution in its \"SQL Warning\" box where there is a\n"
    "display; kolvsql goes on once it is closed.\n";

// The error text of the ivlib.dll that kolv32.dll loaded.
std::string LibraryError()
{
    using ErrMsg = const char *(__stdcall *)(void);
    HMODULE library = GetModuleHandleA("ivlib.dll");
    auto errMsg = library ? reinterpret_cast<ErrMsg>(reinterpret_cast<void (*)()>(GetProcAddress(library, "qeErrMsg"))) : nullptr;
    const char *text = errMsg ? errMsg() : nullptr;
    return text && *text ? text : "unknown error";
}

struct Table {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;
};

// Statements of a script: split at semicolons outside quotes and comments.
std::vector<std::string> SplitScript(const std::string &script)
{
    std::vector<std::string> statements;
    std::string current;
    char quote = 0;
    for (size_t i = 0; i < script.size(); ++i) {
        char c = script[i];
        if (quote) {
            current += c;
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
            current += c;
        } else if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
            while (i < script.size() && script[i] != '\n')
                ++i;
            current += '\n';
        } else if (c == ';') {
            statements.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    statements.push_back(current);
    std::vector<std::string> nonEmpty;
    for (std::string &s : statements)
        if (s.find_first_not_of(" \t\r\n") != std::string::npos)
            nonEmpty.push_back(s.substr(s.find_first_not_of(" \t\r\n")));
    return nonEmpty;
}

// One value of the current record, whole: a bigger buffer while it is cut.
std::string Value(int statement, int column, size_t width)
{
    std::vector<char> buffer(std::min<size_t>(std::max<size_t>(width, 255) + 1, 1 << 20));
    for (;;) {
        int code = KOLVValCharBufLimit_(statement, column, buffer.data(), static_cast<int>(buffer.size()));
        if (code != 1 || buffer.size() >= (64u << 20))
            return buffer.data();
        buffer.resize(buffer.size() * 4);
    }
}

Table ReadTable(int statement, int columns)
{
    Table table;
    for (int c = 1; c <= columns; ++c) {
        char name[130] = "";
        KOLVColNameBuf_(c, 0, statement, name);
        table.names.push_back(name);
    }
    std::vector<size_t> widths;
    for (int c = 1; c <= columns; ++c)
        widths.push_back(static_cast<size_t>(std::max(KOLVColWidth_(statement, c), 0)));
    while (KOLVFetchNext_(statement) == 0) {
        std::vector<std::string> row;
        for (int c = 1; c <= columns; ++c)
            row.push_back(Value(statement, c, widths[c - 1]));
        table.rows.push_back(std::move(row));
    }
    return table;
}

std::string CsvField(const std::string &field)
{
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (char c : field)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

void PrintCsv(const Table &table)
{
    auto line = [](const std::vector<std::string> &fields) {
        std::string out;
        for (size_t i = 0; i < fields.size(); ++i)
            out += (i ? "," : "") + CsvField(fields[i]);
        std::fputs((out + "\r\n").c_str(), stdout);
    };
    line(table.names);
    for (const auto &row : table.rows)
        line(row);
}

void PrintAligned(const Table &table)
{
    std::vector<size_t> widths;
    for (const std::string &name : table.names)
        widths.push_back(name.size());
    for (const auto &row : table.rows)
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    auto line = [&](const std::vector<std::string> &fields) {
        std::string out;
        for (size_t i = 0; i < fields.size(); ++i) {
            out += (i ? " | " : "") + fields[i];
            if (i + 1 < fields.size())
                out.append(widths[i] - fields[i].size(), ' ');
        }
        std::printf("%s\n", out.c_str());
    };
    line(table.names);
    std::string rule;
    for (size_t i = 0; i < widths.size(); ++i)
        rule += (i ? "-+-" : "") + std::string(widths[i], '-');
    std::printf("%s\n", rule.c_str());
    for (const auto &row : table.rows)
        line(row);
    std::printf("(%zu row%s)\n", table.rows.size(), table.rows.size() == 1 ? "" : "s");
}

// Runs one statement; false (with the error on stderr) when it failed.
bool Run(int connection, const std::string &sql, bool csv, bool first)
{
    int statement = KOLVQryAllocate_(connection, sql.c_str());
    bool ok = statement != 0 && KOLVQryPrepare_(statement) == 0 && KOLVSQLExecute_(statement) == 0;
    if (!ok) {
        std::fprintf(stderr, "kolvsql: %s\n", LibraryError().c_str());
    } else {
        int columns = KOLVNumCols_(statement);
        if (!first && !csv)
            std::printf("\n");
        if (columns > 0) {
            Table table = ReadTable(statement, columns);
            csv ? PrintCsv(table) : PrintAligned(table);
        } else if (!csv) {
            int changed = KOLVFetchNumRecs_(statement);
            if (changed >= 0)
                std::printf("%d row%s changed\n", changed, changed == 1 ? "" : "s");
            else
                std::printf("done\n");
        }
    }
    if (statement)
        KOLVQryFree_(statement);
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    std::vector<std::string> args(argv + 1, argv + argc);
    bool csv = false;
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!args.empty() && args[0] == "--csv") {
        csv = true;
        args.erase(args.begin());
    }
    if (args.size() < 2 || (args[1] == "-f" && args.size() != 3)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string connectionString = args[0];
    std::vector<std::string> statements;
    if (args[1] == "-f") {
        std::ifstream file(args[2], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "kolvsql: cannot read %s\n", args[2].c_str());
            return 2;
        }
        std::stringstream text;
        text << file.rdbuf();
        std::string script = text.str();
        if (script.compare(0, 3, "\xEF\xBB\xBF") == 0)  // a UTF-8 byte-order mark
            script.erase(0, 3);
        statements = SplitScript(script);
    } else {
        statements.assign(args.begin() + 1, args.end());
    }

    if (KOLVLibInit_() != 0) {
        std::fprintf(stderr, "kolvsql: %s\n", LibraryError().c_str());
        return 1;
    }
    int status = 0;
    int connection = KOLVConnect_(connectionString.c_str());
    if (connection <= 0) {
        std::fprintf(stderr, "kolvsql: %s\n", LibraryError().c_str());
        status = 1;
    } else {
        for (size_t i = 0; i < statements.size() && status == 0; ++i)
            status = Run(connection, statements[i], csv, i == 0) ? 0 : 1;
        KOLVDisconnect_(connection);
    }
    KOLVLibTerm_();
    std::fflush(stdout);
    return status;
}
