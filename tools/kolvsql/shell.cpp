#include "shell.h"

#include <windows.h>
#include <io.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ivlib.h"
#include "kolv32.h"
#include "csv.h"
#include "line_editor.h"
#include "secrets.h"

namespace {

// --- Ctrl-C -------------------------------------------------------------------------
// The console runs the handler on a thread of its own.  It stops the
// statement running (through ivlib.dll's own qeCancel, where the library has
// it) and the prompt's line; the shell stops reading records at the next
// one.  In a script a second Ctrl-C, or one while nothing runs, ends
// kolvsql at once with 130, as a shell's interrupted command does.
constexpr int kExitInterrupted = 130;
// ivlib.dll's own exports beside the 28, qeCancel and qeTransaction, found
// by name: a site's ivlib.dll may lack them.
using OwnExport = int(__stdcall *)(int);
std::atomic<bool> interruptAsked{false}, atConsole{false};
std::atomic<int> runningStatement{0};
std::atomic<LineEditor *> activeEditor{nullptr};
OwnExport cancel, transaction;

BOOL WINAPI OnInterrupt(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    const bool again = interruptAsked.exchange(true);
    const int statement = runningStatement.load();
    if (!atConsole && (again || statement == 0))
        ExitProcess(kExitInterrupted);
    if (statement && cancel)
        cancel(statement);
    LineEditor *editor = activeEditor.load();
    if (editor && statement == 0)
        editor->Interrupt();
    return TRUE;
}

}  // namespace

// The error text of the ivlib.dll that kolv32.dll loaded (KOLVErrMsg_ gives
// only the low half of its address).
std::string LibraryError()
{
    using ErrMsg = const char *(__stdcall *)(void);
    HMODULE library = GetModuleHandleA("ivlib.dll");
    auto errMsg = library ? reinterpret_cast<ErrMsg>(reinterpret_cast<void (*)()>(GetProcAddress(library, "qeErrMsg")))
                          : nullptr;
    const char *text = errMsg ? errMsg() : nullptr;
    return text && *text ? text : "unknown error";
}

namespace {

double Now()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::string FirstLine(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

// The longest line, and statement, a file may hold: a 32-bit process has
// room for a few copies of one (as UTF-16 for the driver, in its buffers),
// and a file that never ends a line (/dev/zero) must not take it all.
constexpr size_t kMaxStatementBytes = 64u << 20;

// Lines of a file as they are, NUL bytes and all (fgets would cut a line at one),
// each as soon as it has come.
class LineReader {
public:
    enum class Read { Line, End, TooLong };
    explicit LineReader(FILE *file) : file_(file) {}
    Read Next(std::string *line)
    {
        line->clear();
        for (;;) {
            if (at_ == end_) {
                // What has come, not a whole buffer: a line piped in runs as it arrives.
                const int got = _read(_fileno(file_), buffer_, sizeof buffer_);
                end_ = got > 0 ? static_cast<size_t>(got) : 0;
                at_ = 0;
                if (end_ == 0)
                    return line->empty() ? Read::End : Read::Line;
            }
            const char *from = buffer_ + at_;
            const char *newline = static_cast<const char *>(std::memchr(from, '\n', end_ - at_));
            const size_t taken = newline ? static_cast<size_t>(newline - from) + 1 : end_ - at_;
            if (line->size() + taken > kMaxStatementBytes)
                return Read::TooLong;
            line->append(from, taken);
            at_ += taken;
            if (newline)
                return Read::Line;
        }
    }

private:
    FILE *file_;
    char buffer_[64 * 1024];
    size_t at_ = 0, end_ = 0;
};

// Words Tab completes beside the catalog's names.
const char *const kKeywords[] = {
    "ALTER", "AND", "AS", "ASC", "BEGIN", "BETWEEN", "BY", "CASE", "COMMIT", "COUNT", "CREATE", "CROSS",
    "DEFAULT", "DELETE", "DESC", "DISTINCT", "DROP", "ELSE", "END", "EXISTS", "FROM", "GROUP", "HAVING",
    "IN", "INDEX", "INNER", "INSERT", "INTO", "IS", "JOIN", "KEY", "LEFT", "LIKE", "LIMIT", "NOT", "NULL",
    "OFFSET", "ON", "OR", "ORDER", "OUTER", "PRIMARY", "REFERENCES", "ROLLBACK", "SELECT", "SET", "TABLE",
    "THEN", "TRANSACTION", "UNION", "UNIQUE", "UPDATE", "VALUES", "VIEW", "WHERE", "WITH"};

bool StartsWithNoCase(const std::string &text, const std::string &prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The history's file: KOLVSQL_HISTORY, or .kolvsql_history in the user's
// profile folder; none for an empty KOLVSQL_HISTORY.
std::wstring HistoryPath()
{
    std::wstring path(32768, L'\0');
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(L"KOLVSQL_HISTORY", &path[0], static_cast<DWORD>(path.size()));
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        length = GetEnvironmentVariableW(L"USERPROFILE", &path[0], static_cast<DWORD>(path.size()));
        if (length == 0 || length >= path.size())
            return L"";
        path.resize(length);
        return path + L"\\.kolvsql_history";
    }
    path.resize(length < path.size() ? length : 0);
    return path;
}

}  // namespace

// --- the dot-commands: one table for help and dispatch -----------------------------
struct Shell::Command {
    const char *name;
    const char *arguments;
    const char *help;  // nullptr: another name of the command before it, not listed
    bool (Shell::*run)(const std::string &argument);
};

const Shell::Command Shell::kCommands[] = {
    {".tables", "[PATTERN]", "the tables and views (% and _ as wildcards; also \\dt)", &Shell::Tables},
    {"\\dt", "[PATTERN]", nullptr, &Shell::Tables},
    {".columns", "[TABLE]", "the columns of TABLE, or of every table (also .schema, \\d)", &Shell::Columns},
    {".schema", "[TABLE]", nullptr, &Shell::Columns},
    {"\\d", "[TABLE]", nullptr, &Shell::Columns},
    {".mode", "MODE", "how results are shown: ", &Shell::SetMode},  // and the modes' names
    {".headers", "on|off", "the column names above the records", &Shell::SetHeaders},
    {".nullvalue", "TEXT", "show NULL as TEXT", &Shell::SetNullValue},
    {"\\x", "[on|off]", "one value a line (.mode line), or back to the mode before", &Shell::Expanded},
    {".timer", "on|off", "the time of each statement, on standard error (also \\timing)", &Shell::SetTimer},
    {"\\timing", "[on|off]", nullptr, &Shell::SetTimer},
    {".output", "[FILE]", "results into FILE from now on; without FILE, to standard output (also \\o)",
     &Shell::SetOutput},
    {"\\o", "[FILE]", nullptr, &Shell::SetOutput},
    {".once", "FILE", "the next statement's results into FILE", &Shell::Once},
    {".read", "FILE", "run the statements of FILE (also \\i)", &Shell::ReadFile},
    {".dump", "[TABLE...]", "SQL that makes the tables again, with their rows (every table, or those named)",
     &Shell::Dump},
    {".import", "[--skip N] FILE TABLE", "the CSV records of FILE into TABLE, all or none; a new TABLE\n"
                "                      takes its column names from the first record", &Shell::Import},
    {"\\i", "FILE", nullptr, &Shell::ReadFile},
    {".help", "", "these commands (also \\?, and help at the prompt)", &Shell::Help},
    {"\\?", "", nullptr, &Shell::Help},
    {".quit", "", "end (also .exit, \\q, quit or exit at the prompt, Ctrl-D, or the end of input)", &Shell::Quit},
    {".exit", "", nullptr, &Shell::Quit},
    {"\\q", "", nullptr, &Shell::Quit},
};

// A line that is a command: a dot-command, or one of psql's (\d, \q, ...).
static bool IsCommandLine(const std::string &command)
{
    return !command.empty() && (command[0] == '.' || command[0] == '\\');
}

// At the prompt, as psql has them: help, quit and exit alone on the line
// that begins a statement (a ';' after them too).
static const char *PromptWord(const std::string &command)
{
    std::string word = command;
    while (!word.empty() && (word.back() == ';' || word.back() == ' ' || word.back() == '\t'))
        word.pop_back();
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char *known : {"help", "quit", "exit"})
        if (word == known)
            return known;
    return nullptr;
}

std::string Shell::CommandHelp()
{
    std::string help;
    for (const Command &command : kCommands) {
        if (!command.help)
            continue;
        std::string usage = std::string(command.name) + (*command.arguments ? " " : "") + command.arguments;
        usage.resize(std::max<size_t>(usage.size() + 1, 20), ' ');
        help += usage + command.help + (command.run == &Shell::SetMode ? ModeNames() : "") + "\n";
    }
    return help;
}

Shell::Shell(Output &out, const Settings &settings, bool bail) : out_(out), settings_(settings), bail_(bail)
{
    if (HMODULE library = GetModuleHandleA("ivlib.dll")) {
        cancel = reinterpret_cast<OwnExport>(reinterpret_cast<void (*)()>(GetProcAddress(library, "qeCancel")));
        transaction = reinterpret_cast<OwnExport>(reinterpret_cast<void (*)()>(GetProcAddress(library, "qeTransaction")));
    }
    SetConsoleCtrlHandler(OnInterrupt, TRUE);
}

Shell::~Shell()
{
    if (connection_ > 0)
        KOLVDisconnect_(connection_);
}

bool Shell::Connect(const std::string &connection)
{
    connection_ = KOLVConnect_(connection.c_str());
    if (connection_ <= 0)
        return Fail();
    char dbms[256] = "";
    KOLVGetODBCInfoCharBuf_(connection_, SQL_DBMS_NAME, dbms);
    dbms_ = dbms;
    valuesTyped_ = dbms_ == "SQLite";
    return true;
}

bool Shell::interrupted() const
{
    return interruptAsked.load();
}

void Shell::Failed()
{
    failed_ = true;
    if (bail_)
        stopped_ = true;
}

bool Shell::Complain(const std::string &message)
{
    out_.Error("kolvsql: " + HidePasswords(message));
    return false;
}

// The library's text, after where (FILE:LINE: ) and before the statement's first line.
bool Shell::Fail(const std::string &where, const std::string &statement)
{
    return Complain(where + LibraryError() + (statement.empty() ? "" : "\n  " + FirstLine(statement)));
}

// --- where statements come from ----------------------------------------------------
void Shell::RunArgument(const std::string &text, int number)
{
    const std::string name = "argument " + std::to_string(number);
    if (IsCommandLine(Trimmed(text)))
        return RunCommand(Trimmed(text), name + ": ");
    StatementSplitter splitter;
    splitter.Feed(text);
    Run(splitter, {name}, true);
}

void Shell::RunFile(const std::string &path, bool prompt)
{
    const bool standardInput = path == "-" || path == "/dev/stdin";
    FILE *file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
    if (!file) {
        Complain("cannot open " + path + ": " + std::strerror(errno));
        return Failed();
    }
    const std::string name = standardInput ? "<stdin>" : path;
    LineReader reader(file);
    StatementSplitter splitter;
    std::string line;
    for (;;) {
        if (prompt) {
            out_.Write(Prompt(splitter.Pending()));
            out_.Flush();
        }
        const LineReader::Read read = reader.Next(&line);
        if (read == LineReader::Read::End)
            break;
        const unsigned number = splitter.line();
        if (read == LineReader::Read::TooLong || splitter.pendingBytes() + line.size() > kMaxStatementBytes) {
            Complain(name + ":" + std::to_string(number) + ": a " +
                     (read == LineReader::Read::TooLong ? "line" : "statement") +
                     " longer than 64 MiB; the rest of the file is not read");
            Failed();
            break;
        }
        const std::string command = Trimmed(line.compare(0, 3, "\xEF\xBB\xBF") == 0 ? line.substr(3) : line);
        if (!splitter.Pending() && IsCommandLine(command)) {
            if (command.find('\0') != std::string::npos) {
                Complain(name + ":" + std::to_string(number) + ": a NUL byte in a dot-command; it was not run");
                Failed();
            } else {
                RunCommand(command, prompt ? "" : name + ":" + std::to_string(number) + ": ");
            }
            splitter.Feed("\n");  // the command's line counts
        } else {
            splitter.Feed(line);
            Run(splitter, {prompt ? "" : name}, false);
        }
        if (stopped_ || (interrupted() && !atConsole))
            break;
    }
    if (prompt)
        out_.Write("\n");
    if (!stopped_)
        Run(splitter, {prompt ? "" : name}, true);
    if (!standardInput)
        std::fclose(file);
}

void Shell::RunConsole()
{
    atConsole = true;
    console_ = true;
    LineEditor editor(HistoryPath(), [this](const std::string &line, size_t wordStart, size_t cursor) {
        return Complete(line, wordStart, cursor);
    });
    activeEditor = &editor;
    out_.Write("kolvsql " KOLV_PACKAGE_VERSION_TEXT ": .help for help, .quit to leave\n");
    if (!editor.historyRefused().empty())
        Complain(editor.historyRefused());
    StatementSplitter splitter;
    std::string line, statement;  // the lines of the statement begun, for the history
    while (!stopped_) {
        out_.Flush();
        interruptAsked = false;
        const LineEditor::Result read = editor.ReadLine(Prompt(splitter.Pending()), &line);
        if (read == LineEditor::Result::End)
            break;
        if (read == LineEditor::Result::Interrupted) {
            splitter = StatementSplitter();  // the statement begun is dropped, as the line is
            statement.clear();
            continue;
        }
        const std::string command = Trimmed(line);
        if (!splitter.Pending() && (IsCommandLine(command) || PromptWord(command))) {
            editor.Remember(line);
        } else {
            // A statement of several lines is one entry, kept when it ends.
            statement += (statement.empty() ? "" : "\n") + line;
            StatementSplitter probe = splitter;
            probe.Feed(line + "\n");
            if (!probe.Pending()) {
                editor.Remember(statement);
                statement.clear();
            }
        }
        const char *word = splitter.Pending() ? nullptr : PromptWord(command);
        if (!splitter.Pending() && IsCommandLine(command)) {
            RunCommand(command, "");
        } else if (word) {
            RunCommand(std::strcmp(word, "help") == 0 ? ".help" : ".quit", "");
        } else {
            splitter.Feed(line + "\n");
            Run(splitter, {""}, false);
        }
    }
    activeEditor = nullptr;
    out_.Flush();
}

// The prompt, as psql's shows the transaction: kolvsql*> inside one,
// kolvsql!> inside one that failed (PostgreSQL refuses all but its end),
// kolvsql?> where it is not known; "   ...> " inside a statement.
std::string Shell::Prompt(bool pending) const
{
    if (pending)
        return "   ...> ";
    switch (transaction && connection_ > 0 ? transaction(connection_) : IVLIB_TRANSACTION_NONE) {
    case IVLIB_TRANSACTION_OPEN: return "kolvsql*> ";
    case IVLIB_TRANSACTION_FAILED: return "kolvsql!> ";
    case IVLIB_TRANSACTION_UNKNOWN: return "kolvsql?> ";
    default: return "kolvsql> ";
    }
}

// Runs what the splitter has completed; atEnd: and what is left at the end of the input.
void Shell::Run(StatementSplitter &splitter, const Origin &origin, bool atEnd)
{
    Statement statement;
    while (!stopped_ && !(interrupted() && !console_) && (splitter.Next(&statement) || (atEnd && splitter.Rest(&statement))))
        RunStatement(statement, origin.name);
}

void Shell::RunStatement(const Statement &statement, const std::string &name)
{
    const std::string where = name.empty() ? "" : name + ":" + std::to_string(statement.line) + ": ";
    if (!statement.error.empty()) {
        Complain(where + statement.error + (statement.text.empty() ? "" : "\n  " + FirstLine(statement.text)));
        Failed();
    } else if (!Execute(statement.text, where)) {
        Failed();
    }
    CheckWritten();  // a reader at the other end of a pipe sees each statement's result as it ends
    if (once_) {
        once_ = false;
        std::string ignored;
        out_.Redirect("", &ignored);
    }
}

// What was written must reach its file or standard output: a full disk, or
// a device that takes nothing, fails the statement or command (the exit
// status tells), and the output goes back to standard output.
void Shell::CheckWritten()
{
    out_.Flush();
    if (out_.closed() || out_.failure().empty())
        return;
    Complain("cannot write the results: " + out_.failure());
    Failed();
    once_ = false;
    std::string ignored;
    out_.Redirect("", &ignored);
}

void Shell::RunCommand(const std::string &line, const std::string &where)
{
    const size_t space = line.find_first_of(" \t");
    const std::string name = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : Trimmed(line.substr(space));
    for (const Command &command : kCommands)
        if (name == command.name) {
            if (!(this->*command.run)(argument))
                Failed();
            CheckWritten();
            return;
        }
    Complain(where + "unknown command " + name + ": .help lists them");
    Failed();
}

// --- statements and their results ----------------------------------------------------
void Shell::Separate()
{
    if (printed_ && (settings_.mode == Mode::Table || settings_.mode == Mode::Line))
        out_.Write("\n", 1);
    printed_ = true;
}

bool Shell::Execute(const std::string &sql, const std::string &where)
{
    const double start = Now();
    const int statement = KOLVQryAllocate_(connection_, sql.c_str());
    runningStatement = statement > 0 ? statement : 0;
    bool ok = statement > 0 && KOLVQryPrepare_(statement) == IVLIB_OK && KOLVSQLExecute_(statement) == IVLIB_OK;
    if (!ok) {
        Fail(where, sql);
    } else if (KOLVNumCols_(statement) > 0) {
        ok = Print(statement, {});
        if (!ok)
            Fail(where, sql);
    } else if (settings_.mode == Mode::Table) {
        Separate();
        const int changed = KOLVFetchNumRecs_(statement);
        out_.Write(changed < 0 ? std::string("done\n")
                               : std::to_string(changed) + (changed == 1 ? " row changed\n" : " rows changed\n"));
    }
    runningStatement = 0;
    if (statement > 0)
        KOLVQryFree_(statement);
    if (settings_.timer) {
        char line[64];
        std::snprintf(line, sizeof line, "Run Time: %.3f s", Now() - start);
        out_.Error(line);
    }
    if (out_.closed()) {
        stopped_ = true;  // nobody reads: the rest is not run
    } else if (!out_.failure().empty()) {
        Complain("cannot write the results: " + out_.failure());
        std::string ignored;
        out_.Redirect("", &ignored);
        return false;
    }
    return ok || interrupted();
}

bool Shell::Catalog(int statement, std::vector<int> columns)
{
    if (statement <= 0)
        return Fail();
    const int count = KOLVNumCols_(statement);
    std::vector<int> present;
    for (int c : columns)
        if (c <= count)
            present.push_back(c);
    const bool ok = Print(statement, present) || Fail();
    KOLVQryFree_(statement);
    return ok;
}

// Prints the statement's records in the mode, each as it is read: the
// columns given, or all of them.  Stops at Ctrl-C, and when nobody reads the
// output any more.
bool Shell::Print(int statement, std::vector<int> columns)
{
    if (columns.empty())
        for (int c = 1; c <= KOLVNumCols_(statement); ++c)
            columns.push_back(c);
    std::vector<std::string> names;
    record_.assign(columns.size(), Field{});
    size_t room = 256;
    for (size_t i = 0; i < columns.size(); ++i) {
        char name[IVLIB_NAME_CAPACITY] = "";
        KOLVColNameBuf_(columns[i], 0, statement, name);
        names.push_back(name);
        const int kind = KOLVColDBType_(statement, columns[i]);
        record_[i].number = kind == IVLIB_CLASS_INTEGER || kind == IVLIB_CLASS_DECIMAL;
        // SQLite's values have types of their own, which its driver gives
        // an expression's column as text: the table aligns by the values.
        record_[i].typedByValue = valuesTyped_ && kind == IVLIB_CLASS_TEXT;
        const int width = KOLVColWidth_(statement, columns[i]);
        if (width > 0)
            room = std::max(room, std::min<size_t>(static_cast<size_t>(width) * 4 + 1, 1 << 16));
    }
    if (buffer_.size() < room)
        buffer_.resize(room);
    Separate();
    std::unique_ptr<Printer> printer = MakePrinter(settings_.mode, out_, settings_.nullText, settings_.headers);
    printer->Begin(names);
    size_t records = 0;
    int fetched;
    auto writable = [this] { return !out_.closed() && out_.failure().empty(); };
    // A long read into a file, watched at a terminal: the records so far,
    // on standard error, in place, from its second second on.
    const bool progress = out_.showsProgress();
    const double started = Now();
    double shown = started + 1;
    bool showing = false;
    while (!interrupted() && writable() && (fetched = KOLVFetchNext_(statement)) == IVLIB_OK) {
        if (progress && (records & 1023) == 0 && Now() >= shown) {
            out_.Progress(std::to_string(records) + " records read");
            shown = Now() + 0.25;
            showing = true;
        }
        for (size_t i = 0; i < columns.size(); ++i)
            if (!Read(statement, columns[i], &record_[i])) {
                if (showing)
                    out_.Progress("");
                printer->End(records);
                return false;
            }
        printer->Add(record_);
        ++records;
    }
    if (showing)
        out_.Progress("");
    if (interrupted() || !writable()) {
        out_.Flush();
        if (interrupted())
            Complain("interrupted after " + std::to_string(records) + (records == 1 ? " record" : " records"));
        return true;
    }
    printer->End(records);
    return fetched == IVLIB_NO_MORE_RECORDS;
}

// The current record's value of column, whole: the buffer grows while it is cut.
bool Shell::Read(int statement, int column, Field *field)
{
    static constexpr size_t kMaxValue = 64u << 20;
    for (;;) {
        const int code = KOLVValCharBufLimit_(statement, column, buffer_.data(), static_cast<int>(buffer_.size()));
        if (code < 0)
            return false;
        if (code != IVLIB_TRUNCATED || buffer_.size() >= kMaxValue) {
            field->null = code == IVLIB_NULL_VALUE;
            field->text.assign(buffer_.data());
            return true;
        }
        buffer_.resize(buffer_.size() * 4);
    }
}

// --- Tab completion ---------------------------------------------------------------------
// The words that may complete the one from wordStart to the line's end: a
// dot-command's name first on a line; else keywords, tables and the columns
// of the tables the line names.
std::vector<std::string> Shell::Complete(const std::string &line, size_t wordStart, size_t cursor)
{
    const std::string word = line.substr(wordStart, cursor - wordStart);
    std::vector<std::string> found;
    if (Trimmed(line.substr(0, wordStart)).empty() && !word.empty() && word[0] == '.') {
        for (const Command &command : kCommands)
            if (StartsWithNoCase(command.name, word))
                found.push_back(command.name);
        return found;
    }
    const bool lower = !word.empty() && std::islower(static_cast<unsigned char>(word[0]));
    for (const char *keyword : kKeywords)
        if (StartsWithNoCase(keyword, word)) {
            std::string shown = keyword;
            if (lower)
                std::transform(shown.begin(), shown.end(), shown.begin(), [](unsigned char c) { return std::tolower(c); });
            found.push_back(shown);
        }
    if (tables_.empty())
        tables_ = CatalogNames(KOLVTables_(connection_, "%"), 3);  // TABLE_NAME
    for (const std::string &table : tables_) {
        if (StartsWithNoCase(table, word))
            found.push_back(table);
        // A column of a table the line names, before the cursor or after it
        // (SELECT na| FROM items).
        bool named = false;
        for (size_t at = line.find(table); at != std::string::npos && !named; at = line.find(table, at + 1)) {
            const size_t end = at + table.size();
            named = at != wordStart && (at == 0 || !std::isalnum(static_cast<unsigned char>(line[at - 1]))) &&
                    (end == line.size() || !std::isalnum(static_cast<unsigned char>(line[end])));
        }
        if (named && !word.empty())
            for (const std::string &column : CatalogNames(KOLVColumns_(connection_, table.c_str()), 4))  // COLUMN_NAME
                if (StartsWithNoCase(column, word))
                    found.push_back(column);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

std::vector<std::string> Shell::CatalogNames(int statement, int column)
{
    std::vector<std::string> names;
    if (statement <= 0)
        return names;
    char name[IVLIB_VALUE_CAPACITY];
    while (KOLVFetchNext_(statement) == IVLIB_OK)
        if (KOLVValCharBuf_(statement, column, name) == IVLIB_OK)
            names.push_back(name);
    KOLVQryFree_(statement);
    return names;
}

// --- SQL that kolvsql writes itself: names and texts quoted as the database reads them ---
bool Shell::MariaDB() const
{
    return dbms_ == "MariaDB" || dbms_ == "MySQL";
}

std::string Shell::QuotedName(const std::string &name) const
{
    const char quote = MariaDB() ? '`' : '"';
    std::string quoted(1, quote);
    for (char c : name)
        quoted += c == quote ? std::string(2, c) : std::string(1, c);
    return quoted + quote;
}

// A text as a literal of the database's, whatever it holds: on PostgreSQL an
// E'...' (which reads backslashes whatever standard_conforming_strings
// says), on MariaDB a backslash doubled unless the server's sql_mode has
// NO_BACKSLASH_ESCAPES (asked once).
std::string Shell::QuotedText(const std::string &text)
{
    const bool postgres = dbms_ == "PostgreSQL";
    if (MariaDB() && backslashesEscape_ < 0) {
        const int asked = KOLVExecSQL_(connection_, "SELECT @@sql_mode LIKE '%NO_BACKSLASH_ESCAPES%'");
        char value[16] = "1";
        if (asked > 0 && KOLVFetchNext_(asked) == IVLIB_OK)
            KOLVValCharBuf_(asked, 1, value);
        KOLVQryFree_(asked);
        backslashesEscape_ = std::strcmp(value, "1") != 0;
    }
    const bool doubleBackslashes = postgres || (MariaDB() && backslashesEscape_ == 1);
    std::string quoted = postgres ? "E'" : "'";
    for (char c : text) {
        if (c == '\'' || (c == '\\' && doubleBackslashes))
            quoted += c;
        quoted += c;
    }
    return quoted + "'";
}

// Runs SQL of kolvsql's own: false, with the library's text in *error.
bool Shell::RunOwn(const std::string &sql, std::string *error)
{
    const int statement = KOLVQryAllocate_(connection_, sql.c_str());
    const bool ok = statement > 0 && KOLVQryPrepare_(statement) == IVLIB_OK && KOLVSQLExecute_(statement) == IVLIB_OK;
    if (!ok && error)
        *error = LibraryError();
    if (statement > 0)
        KOLVQryFree_(statement);
    return ok;
}

// --- the dot-commands -----------------------------------------------------------------
bool Shell::Tables(const std::string &argument)
{
    return Catalog(KOLVTables_(connection_, argument.empty() ? "%" : argument.c_str()), {3, 4});  // TABLE_NAME, TABLE_TYPE
}

bool Shell::Columns(const std::string &argument)
{
    // COLUMN_NAME, TYPE_NAME, COLUMN_SIZE, IS_NULLABLE
    if (!argument.empty())
        return Catalog(KOLVColumns_(connection_, argument.c_str()), {4, 6, 7, 18});
    bool ok = true;
    for (const std::string &table : CatalogNames(KOLVTables_(connection_, "%"), 3)) {  // TABLE_NAME
        Separate();
        out_.Write("TABLE " + table + "\n");
        printed_ = false;
        ok = Catalog(KOLVColumns_(connection_, table.c_str()), {4, 6, 7, 18}) && ok;
    }
    return ok;
}

bool Shell::SetMode(const std::string &argument)
{
    return ModeNamed(argument, &settings_.mode) || Complain("unknown mode '" + argument + "': " + ModeNames());
}

// on or off into *setting; any other argument is the command's usage error.
bool Shell::Switch(const std::string &argument, const char *command, bool *setting)
{
    if (argument != "on" && argument != "off")
        return Complain(std::string(command) + " on|off");
    *setting = argument == "on";
    return true;
}

bool Shell::SetHeaders(const std::string &argument)
{
    return Switch(argument, ".headers", &settings_.headers);
}

bool Shell::SetNullValue(const std::string &argument)
{
    settings_.nullText = argument;
    return true;
}

bool Shell::SetTimer(const std::string &argument)
{
    if (argument.empty()) {  // \timing alone: the other way
        settings_.timer = !settings_.timer;
        out_.Write(std::string("Timing is ") + (settings_.timer ? "on.\n" : "off.\n"));
        return true;
    }
    return Switch(argument, ".timer", &settings_.timer);
}

bool Shell::Expanded(const std::string &argument)
{
    const bool on = argument.empty() ? settings_.mode != Mode::Line : argument == "on";
    if (!argument.empty() && argument != "on" && argument != "off")
        return Complain("\\x [on|off]");
    if (on && settings_.mode != Mode::Line)
        beforeExpanded_ = settings_.mode;
    settings_.mode = on ? Mode::Line : beforeExpanded_;
    out_.Write(std::string("Expanded display is ") + (on ? "on.\n" : "off.\n"));
    return true;
}

bool Shell::SetOutput(const std::string &argument)
{
    CheckWritten();
    std::string error;
    once_ = false;
    return out_.Redirect(argument, &error) || Complain(error);
}

bool Shell::Once(const std::string &argument)
{
    if (argument.empty())
        return Complain(".once FILE");
    CheckWritten();
    std::string error;
    if (!out_.Redirect(argument, &error))
        return Complain(error);
    once_ = true;
    return true;
}

bool Shell::ReadFile(const std::string &argument)
{
    if (argument.empty())
        return Complain(".read FILE");
    // A file that reads itself, or a ring of them, would read for ever (and
    // each level takes stack).
    if (readDepth_ >= kMaxReadDepth)
        return Complain(".read " + argument + ": files read within files go " + std::to_string(kMaxReadDepth) +
                        " deep (one that reads itself?); not read");
    const bool failed = failed_;
    failed_ = false;
    ++readDepth_;
    RunFile(argument);  // under the same rules, without a prompt
    --readDepth_;
    const bool ok = !failed_;
    failed_ = failed || !ok;
    return true;
}

// A command's argument taken apart at blanks and tabs.
static std::vector<std::string> Words(const std::string &argument)
{
    std::vector<std::string> words;
    for (size_t at = 0; (at = argument.find_first_not_of(" \t", at)) != std::string::npos;) {
        const size_t end = argument.find_first_of(" \t", at);
        words.push_back(argument.substr(at, end - at));
        at = end;
    }
    return words;
}

// .import [--skip N] FILE TABLE, as sqlite3 has it: into a TABLE that does
// not exist, the first record names its columns (all TEXT); into one that
// does, every record is a row (--skip N leaves out the first N).  All in one
// transaction: a record that does not fit names its line, and nothing is
// imported (a table made for the import is dropped again).
bool Shell::Import(const std::string &argument)
{
    std::vector<std::string> words = Words(argument);
    unsigned long skip = 0;
    if (words.size() >= 2 && words[0] == "--skip") {
        char *end = nullptr;
        skip = std::strtoul(words[1].c_str(), &end, 10);
        if (words[1].empty() || *end)
            return Complain(".import --skip N FILE TABLE: N is a number of records");
        words.erase(words.begin(), words.begin() + 2);
    }
    if (words.size() != 2)
        return Complain(".import [--skip N] FILE TABLE");
    const std::string &path = words[0], &table = words[1];
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return Complain("cannot open " + path + ": " + std::strerror(errno));
    std::unique_ptr<FILE, int (*)(FILE *)> closer(file, std::fclose);
    CsvReader reader(file);

    size_t columns = CatalogNames(KOLVColumns_(connection_, table.c_str()), 4).size();  // COLUMN_NAME
    const bool made = columns == 0;
    std::string error;
    if (!RunOwn("BEGIN", &error))
        return Complain(".import: " + error);
    auto failed = [&](const std::string &why) {
        std::string ignored;
        RunOwn("ROLLBACK", &ignored);
        if (made && columns > 0)
            RunOwn("DROP TABLE " + QuotedName(table), &ignored);  // MariaDB committed the CREATE at once
        return Complain(path + ":" + why + "; nothing was imported");
    };
    std::vector<std::string> fields;
    unsigned line = 0;
    size_t imported = 0;
    std::string values;
    size_t batched = 0;
    auto flush = [&] {
        if (batched == 0)
            return true;
        const bool ok = RunOwn("INSERT INTO " + QuotedName(table) + " VALUES " + values, &error);
        values.clear();
        imported += ok ? batched : 0;
        batched = 0;
        return ok;
    };
    for (unsigned long record = 0;; ++record) {
        const CsvReader::Read read = reader.Next(&fields, &line);
        if (read == CsvReader::Read::End)
            break;
        if (read == CsvReader::Read::Unclosed)
            return failed(std::to_string(line) + ": a quote that the file never closes");
        if (record < skip)
            continue;
        if (columns == 0) {
            std::string create = "CREATE TABLE " + QuotedName(table) + " (";
            for (size_t i = 0; i < fields.size(); ++i)
                create += (i ? ", " : "") + QuotedName(fields[i]) + " TEXT";
            if (!RunOwn(create + ")", &error))
                return failed(std::to_string(line) + ": " + error);
            columns = fields.size();
            continue;
        }
        if (fields.size() != columns)
            return failed(std::to_string(line) + ": " + std::to_string(fields.size()) + " values, where " + table +
                          " has " + std::to_string(columns) + " columns");
        values += batched ? ", (" : "(";
        for (size_t i = 0; i < fields.size(); ++i)
            values += (i ? ", " : "") + QuotedText(fields[i]);
        values += ")";
        if (++batched == 100 && !flush())
            return failed(std::to_string(line) + ": " + error);
    }
    if (!flush())
        return failed(std::to_string(line) + ": " + error);
    if (!RunOwn("COMMIT", &error))
        return failed(std::to_string(line) + ": " + error);
    return true;
}

// A column's type as CREATE TABLE writes it: the catalog's TYPE_NAME, with
// the size where the type takes one and the name holds none.
static std::string ColumnType(const std::string &name, const std::string &size, const std::string &digits)
{
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name.find('(') != std::string::npos || size.empty() || size == "0")
        return name;
    for (const char *sized : {"varchar", "char", "character varying", "character", "bpchar", "nvarchar", "nchar"})
        if (lower == sized)
            return (lower == "bpchar" ? std::string("char") : name) + "(" + size + ")";
    if (lower == "decimal" || lower == "numeric")
        return name + "(" + size + (digits.empty() ? "" : "," + digits) + ")";
    return name;
}

// .dump [TABLE...]: SQL that makes each table again and puts its rows back,
// on the same kind of database, from what the catalog functions say of it.
bool Shell::Dump(const std::string &argument)
{
    std::vector<std::string> tables = Words(argument);
    if (tables.empty()) {
        const int listed = KOLVTables_(connection_, "%");
        char name[IVLIB_VALUE_CAPACITY], type[64];
        while (listed > 0 && KOLVFetchNext_(listed) == IVLIB_OK)
            if (KOLVValCharBuf_(listed, 3, name) == IVLIB_OK && KOLVValCharBuf_(listed, 4, type) == IVLIB_OK &&
                std::strcmp(type, "TABLE") == 0)
                tables.push_back(name);
        if (listed > 0)
            KOLVQryFree_(listed);
    }
    if (buffer_.size() < 4096)
        buffer_.resize(4096);  // Read grows it as a value needs
    out_.Write("BEGIN;\n");
    for (const std::string &table : tables) {
        // COLUMN_NAME, TYPE_NAME, COLUMN_SIZE, DECIMAL_DIGITS, NULLABLE
        const int described = KOLVColumns_(connection_, table.c_str());
        std::string create;
        char name[IVLIB_VALUE_CAPACITY], type[256], size[32], digits[32], nullable[16];
        while (described > 0 && KOLVFetchNext_(described) == IVLIB_OK) {
            KOLVValCharBuf_(described, 4, name);
            KOLVValCharBuf_(described, 6, type);
            KOLVValCharBufLimit_(described, 7, size, sizeof size);
            KOLVValCharBufLimit_(described, 9, digits, sizeof digits);
            KOLVValCharBufLimit_(described, 11, nullable, sizeof nullable);
            create += std::string(create.empty() ? "" : ",\n") + "  " + QuotedName(name) + " " +
                      ColumnType(type, size, digits) + (std::strcmp(nullable, "0") == 0 ? " NOT NULL" : "");  // SQL_NO_NULLS
        }
        if (described > 0)
            KOLVQryFree_(described);
        if (create.empty())
            return Complain(".dump: no table " + table);
        out_.Write("CREATE TABLE " + QuotedName(table) + " (\n" + create + "\n);\n");
        const std::string select = "SELECT * FROM " + QuotedName(table);
        const int rows = KOLVQryAllocate_(connection_, select.c_str());
        if (rows <= 0 || KOLVQryPrepare_(rows) != IVLIB_OK || KOLVSQLExecute_(rows) != IVLIB_OK) {
            if (rows > 0)
                KOLVQryFree_(rows);
            return Fail("", select);
        }
        const int count = KOLVNumCols_(rows);
        std::vector<int> kinds;
        for (int c = 1; c <= count; ++c)
            kinds.push_back(KOLVColDBType_(rows, c));
        Field value;
        int fetched;
        while ((fetched = KOLVFetchNext_(rows)) == IVLIB_OK) {
            std::string insert = "INSERT INTO " + QuotedName(table) + " VALUES (";
            for (int c = 1; c <= count; ++c) {
                if (!Read(rows, c, &value))
                    return KOLVQryFree_(rows), false;
                const int kind = kinds[c - 1];
                insert += c > 1 ? ", " : "";
                if (value.null)
                    insert += "NULL";
                else if (kind == IVLIB_CLASS_INTEGER || kind == IVLIB_CLASS_DECIMAL)
                    insert += value.text;
                else if (kind == IVLIB_CLASS_BINARY)
                    insert += dbms_ == "PostgreSQL" ? "decode('" + value.text + "', 'hex')" : "X'" + value.text + "'";
                else
                    insert += QuotedText(value.text);
            }
            out_.Write(insert + ");\n");
        }
        KOLVQryFree_(rows);
        if (fetched != IVLIB_NO_MORE_RECORDS)
            return Fail("", select);
    }
    out_.Write("COMMIT;\n");
    return true;
}

bool Shell::Help(const std::string &)
{
    out_.Write(CommandHelp());
    return true;
}

bool Shell::Quit(const std::string &)
{
    stopped_ = true;
    return true;
}
