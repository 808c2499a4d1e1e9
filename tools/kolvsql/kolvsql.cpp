// kolvsql: a SQL shell over kolv32.dll.  It runs statements from its
// arguments, files, standard input or a prompt, and streams what comes back.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kolv32.h"
#include "output.h"
#include "script.h"
#include "secrets.h"

namespace {

const char kUsage[] =
    "usage: kolvsql [OPTION]... [CONNECTION] [SQL]...\n"
    "\n"
    "Runs SQL through kolv32.dll on an ODBC connection and prints what comes\n"
    "back, each record as it is read.  Options may stand anywhere; -- ends them.\n"
    "\n"
    "The connection, the first that is given of:\n"
    "  -c, --connection-file FILE  the first line of FILE, which no one but its\n"
    "                              owner may read (chmod 600)\n"
    "  --dsn NAME                  the ODBC data source NAME (DSN=NAME)\n"
    "  KOLVSQL_CONNECTION          this environment variable\n"
    "  CONNECTION                  the first argument, for example\n"
    "                              \"DRIVER={SQLite3};Database=/srv/shop.db\"\n"
    "A password in an argument can be read by every local user while kolvsql\n"
    "runs (ps); give it in the file or the variable instead.  Every message\n"
    "kolvsql prints shows PWD= and PASSWORD= values as ***.\n"
    "\n"
    "The statements, in the order given:\n"
    "  SQL                 an argument: one or more statements\n"
    "  -f, --file FILE     the statements of FILE (- for standard input)\n"
    "With neither, the statements come from standard input: typed at a prompt\n"
    "when it is a console, else read as a script.  Statements end with ';'\n"
    "(outside '...', \"...\", -- and /* */ comments); the last needs none.\n"
    "\n"
    "Output:\n"
    "  --table             an aligned table with a row count (the default); its\n"
    "                      widths come from the first 1000 records\n"
    "  --csv               CSV (RFC 4180): a header, CRLF line ends, an empty\n"
    "                      text as \"\", NULL as nothing\n"
    "  --tsv               tab-separated, with \\t \\n \\r \\\\ in values\n"
    "  --json              JSON lines: an object a record, NULL as null\n"
    "  --mode MODE         table, csv, tsv or json\n"
    "  --null TEXT         show NULL as TEXT (by default as nothing)\n"
    "  --timer             the time of each statement, on standard error\n"
    "\n"
    "Running:\n"
    "  --bail              stop at the first failing statement: the default,\n"
    "                      except at a prompt\n"
    "  --no-bail           go on after a failing statement\n"
    "  --batch             never wait for a click: kolv32.dll's \"SQL Warning\"\n"
    "                      box closes at once (the default unless standard\n"
    "                      input and output are both a console); its text is on\n"
    "                      standard error either way\n"
    "  -i, --interactive   a prompt, whatever standard input is\n"
    "  -h, --help          this text\n"
    "\n"
    "At a prompt, and in scripts at the start of a line:\n"
    "  .tables [PATTERN]   the tables and views (% and _ as wildcards)\n"
    "  .columns TABLE      the columns of TABLE (also .schema TABLE)\n"
    "  .mode MODE          table, csv, tsv or json\n"
    "  .nullvalue TEXT     show NULL as TEXT\n"
    "  .timer on|off       the time of each statement\n"
    "  .read FILE          run the statements of FILE\n"
    "  .help               these commands\n"
    "  .quit               end (also .exit, or end of input)\n"
    "\n"
    "Text is UTF-8: arguments, files (a byte-order mark is skipped) and\n"
    "output, whatever the system's code page.\n"
    "\n"
    "Exit status: 0; 1 when a statement failed, a file could not be read or\n"
    "the connection failed; 2 for a usage error.\n";

const char kCommands[] =
    ".tables [PATTERN]   the tables and views (% and _ as wildcards)\n"
    ".columns TABLE      the columns of TABLE (also .schema TABLE)\n"
    ".mode MODE          table, csv, tsv or json\n"
    ".nullvalue TEXT     show NULL as TEXT\n"
    ".timer on|off       the time of each statement\n"
    ".read FILE          run the statements of FILE\n"
    ".help               these commands\n"
    ".quit               end (also .exit)\n";

enum { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };
enum class Choice { Unset, On, Off };

struct Source {
    bool file;         // a file's path (- for standard input), else an argument: SQL or the connection
    std::string text;
};

struct Options {
    Mode mode = Mode::Table;
    std::string nullText;
    bool timer = false;
    Choice bail = Choice::Unset;
    bool batch = false, interactive = false, help = false;
    std::string connectionFile, dsn;
    std::vector<Source> sources;  // the arguments and -f files, in their order
};

// Parses the command line; false with *error set for a usage error.
bool Parse(const std::vector<std::string> &args, Options *options, std::string *error)
{
    bool optionsEnd = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            options->sources.push_back({false, arg});
            continue;
        }
        std::string name = arg, value;
        bool hasValue = false, valueTaken = false;
        const size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            hasValue = true;
        }
        auto takeValue = [&]() {
            valueTaken = true;
            if (hasValue)
                return true;
            if (i + 1 >= args.size()) {
                *error = name + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        if (name == "--") {
            optionsEnd = true;
        } else if (name == "--table" || name == "--csv" || name == "--tsv" || name == "--json") {
            ModeNamed(name.substr(2), &options->mode);
        } else if (name == "--mode") {
            if (!takeValue())
                return false;
            if (!ModeNamed(value, &options->mode)) {
                *error = "unknown mode " + value + ": table, csv, tsv or json";
                return false;
            }
        } else if (name == "--null") {
            if (!takeValue())
                return false;
            options->nullText = value;
        } else if (name == "-f" || name == "--file") {
            if (!takeValue())
                return false;
            options->sources.push_back({true, value});
        } else if (name == "-c" || name == "--connection-file") {
            if (!takeValue())
                return false;
            options->connectionFile = value;
        } else if (name == "--dsn") {
            if (!takeValue())
                return false;
            options->dsn = value;
        } else if (name == "--timer") {
            options->timer = true;
        } else if (name == "--bail") {
            options->bail = Choice::On;
        } else if (name == "--no-bail") {
            options->bail = Choice::Off;
        } else if (name == "--batch") {
            options->batch = true;
        } else if (name == "-i" || name == "--interactive") {
            options->interactive = true;
        } else if (name == "-h" || name == "--help") {
            options->help = true;
        } else {
            *error = "unknown option " + arg;
            return false;
        }
        if (hasValue && !valueTaken) {
            *error = name + " takes no value";
            return false;
        }
    }
    return true;
}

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

bool IsConsole(DWORD which)
{
    DWORD mode;
    HANDLE handle = GetStdHandle(which);
    return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

// --batch: kolv32.dll's box is closed as soon as it shows, by a hook on
// kolvsql's own thread, the one that calls into the adapter.
HHOOK boxHook;

LRESULT CALLBACK CloseBoxAtOnce(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE) {
        HWND window = reinterpret_cast<HWND>(wParam);
        char kind[16] = "";
        if (GetClassNameA(window, kind, sizeof kind) && std::strcmp(kind, "#32770") == 0)
            PostMessageA(window, WM_COMMAND, IDOK, 0);
    }
    return CallNextHookEx(boxHook, code, wParam, lParam);
}

double Now()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// A connection and how its results are shown.
class Session {
public:
    Session(Output &out, const Options &options)
        : out_(out), mode_(options.mode), nullText_(options.nullText), timer_(options.timer)
    {
    }
    bool Connect(const std::string &connection)
    {
        connection_ = KOLVConnect_(connection.c_str());
        if (connection_ <= 0)
            return Fail();
        return true;
    }
    ~Session()
    {
        if (connection_ > 0)
            KOLVDisconnect_(connection_);
    }

    // Runs one statement; false when it failed.
    bool Execute(const std::string &sql)
    {
        const double start = Now();
        int statement = KOLVQryAllocate_(connection_, sql.c_str());
        bool ok = statement > 0 && KOLVQryPrepare_(statement) == 0 && KOLVSQLExecute_(statement) == 0;
        if (!ok) {
            Fail();
        } else if (KOLVNumCols_(statement) > 0) {
            ok = Print(statement, {});
        } else if (mode_ == Mode::Table) {
            Separate();
            const int changed = KOLVFetchNumRecs_(statement);
            out_.Write(changed < 0 ? std::string("done\n")
                                   : std::to_string(changed) + (changed == 1 ? " row changed\n" : " rows changed\n"));
        }
        if (statement > 0)
            KOLVQryFree_(statement);
        if (timer_) {
            char line[64];
            std::snprintf(line, sizeof line, "Run Time: %.3f s", Now() - start);
            out_.Error(line);
        }
        return ok;
    }

    // Runs a dot-command (all but .read and .quit, which end or read input);
    // false when it failed.
    bool Command(const std::string &name, const std::string &argument)
    {
        if (name == ".help") {
            out_.Write(kCommands);
            return true;
        }
        if (name == ".mode") {
            if (ModeNamed(argument, &mode_))
                return true;
            return Complain("unknown mode '" + argument + "': table, csv, tsv or json");
        }
        if (name == ".nullvalue") {
            nullText_ = argument;
            return true;
        }
        if (name == ".timer") {
            if (argument != "on" && argument != "off")
                return Complain(".timer on|off");
            timer_ = argument == "on";
            return true;
        }
        if (name == ".tables") {
            const int tables = KOLVTables_(connection_, argument.empty() ? "%" : argument.c_str());
            return Catalog(tables, {3, 4});  // TABLE_NAME, TABLE_TYPE
        }
        if (name == ".columns" || name == ".schema") {
            if (argument.empty())
                return Complain(name + " TABLE");
            const int columns = KOLVColumns_(connection_, argument.c_str());
            return Catalog(columns, {4, 6, 7, 18});  // COLUMN_NAME, TYPE_NAME, COLUMN_SIZE, IS_NULLABLE
        }
        return Complain("unknown command " + name + ": .help lists them");
    }

    bool Complain(const std::string &message)
    {
        out_.Error("kolvsql: " + HidePasswords(message));
        return false;
    }

private:
    static constexpr size_t kMaxValue = 64u << 20;

    Output &out_;
    Mode mode_;
    std::string nullText_;
    bool timer_;
    int connection_ = 0;
    bool printed_ = false;
    std::vector<char> buffer_;
    Record record_;

    bool Fail()
    {
        return Complain(LibraryError());
    }
    // A blank line between one table's output and the next.
    void Separate()
    {
        if (printed_ && mode_ == Mode::Table)
            out_.Write("\n", 1);
        printed_ = true;
    }

    bool Catalog(int statement, std::vector<int> columns)
    {
        if (statement <= 0)
            return Fail();
        const int count = KOLVNumCols_(statement);
        std::vector<int> present;
        for (int c : columns)
            if (c <= count)
                present.push_back(c);
        const bool ok = Print(statement, present);
        KOLVQryFree_(statement);
        return ok;
    }

    // Prints the statement's records in the mode, each as it is read: the
    // columns given, or all of them.
    bool Print(int statement, std::vector<int> columns)
    {
        if (columns.empty())
            for (int c = 1; c <= KOLVNumCols_(statement); ++c)
                columns.push_back(c);
        std::vector<std::string> names;
        record_.assign(columns.size(), Field{});
        size_t room = 256;
        for (size_t i = 0; i < columns.size(); ++i) {
            char name[130] = "";
            KOLVColNameBuf_(columns[i], 0, statement, name);
            names.push_back(name);
            const int kind = KOLVColDBType_(statement, columns[i]);
            record_[i].number = kind == 2 || kind == 3;  // integer, decimal
            const int width = KOLVColWidth_(statement, columns[i]);
            if (width > 0)
                room = std::max(room, std::min<size_t>(static_cast<size_t>(width) * 4 + 1, 1 << 16));
        }
        if (buffer_.size() < room)
            buffer_.resize(room);
        Separate();
        std::unique_ptr<Printer> printer = MakePrinter(mode_, out_, nullText_);
        printer->Begin(names);
        size_t records = 0;
        int fetched;
        while ((fetched = KOLVFetchNext_(statement)) == 0) {
            for (size_t i = 0; i < columns.size(); ++i)
                if (!Read(statement, columns[i], &record_[i])) {
                    printer->End(records);
                    return Fail();
                }
            printer->Add(record_);
            ++records;
        }
        printer->End(records);
        return fetched == 100 || Fail();  // past the last record, or an error
    }

    // The current record's value of column, whole: the buffer grows while it is cut.
    bool Read(int statement, int column, Field *field)
    {
        for (;;) {
            const int code = KOLVValCharBufLimit_(statement, column, buffer_.data(), static_cast<int>(buffer_.size()));
            if (code < 0)
                return false;
            if (code != 1 || buffer_.size() >= kMaxValue) {  // 1: cut
                field->null = code == 2;
                field->text.assign(buffer_.data());
                return true;
            }
            buffer_.resize(buffer_.size() * 4);
        }
    }
};

// Reads statements and dot-commands line by line from a file or standard
// input and runs them.
class Runner {
public:
    Runner(Session &session, Output &out, bool bail, bool prompt)
        : session_(session), out_(out), bail_(bail), prompt_(prompt)
    {
    }
    bool failed() const { return failed_; }
    bool stopped() const { return stopped_; }

    // Runs SQL text of an argument.
    void RunText(const std::string &text)
    {
        StatementSplitter splitter;
        splitter.Feed(text);
        std::string statement;
        while (!stopped_ && (splitter.Next(&statement) || splitter.Rest(&statement)))
            RunStatement(statement);
    }

    // Runs a file (- for standard input); one that cannot be read is a failure.
    void RunFile(const std::string &path)
    {
        const bool standardInput = path == "-" || path == "/dev/stdin";
        FILE *file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
        if (!file) {
            session_.Complain("cannot open " + path + ": " + std::strerror(errno));
            Failed();
            return;
        }
        Run(file);
        if (!standardInput)
            std::fclose(file);
    }

private:
    Session &session_;
    Output &out_;
    bool bail_, prompt_;
    bool failed_ = false, stopped_ = false;

    void RunStatement(const std::string &statement)
    {
        if (!session_.Execute(statement))
            Failed();
    }
    void Failed()
    {
        failed_ = true;
        if (bail_)
            stopped_ = true;
    }

    static bool ReadLine(FILE *file, std::string *line)
    {
        line->clear();
        char piece[4096];
        while (std::fgets(piece, sizeof piece, file)) {
            *line += piece;
            if (!line->empty() && line->back() == '\n')
                return true;
        }
        return !line->empty();
    }

    void Run(FILE *file)
    {
        StatementSplitter splitter;
        std::string line, statement;
        bool first = true;
        for (;;) {
            if (prompt_) {
                out_.Write(splitter.Pending() ? "   ...> " : "kolvsql> ");
                out_.Flush();
            }
            if (!ReadLine(file, &line))
                break;
            if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0)  // a UTF-8 byte-order mark
                line.erase(0, 3);
            first = false;
            const std::string command = Trimmed(line);
            if (!splitter.Pending() && !command.empty() && command[0] == '.') {
                RunCommand(command);
            } else {
                splitter.Feed(line);
                while (!stopped_ && splitter.Next(&statement))
                    RunStatement(statement);
            }
            if (stopped_)
                return;
        }
        if (prompt_)
            out_.Write("\n");
        if (splitter.Rest(&statement))
            RunStatement(statement);
    }

    void RunCommand(const std::string &command)
    {
        const size_t space = command.find_first_of(" \t");
        const std::string name = command.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : Trimmed(command.substr(space));
        if (name == ".quit" || name == ".exit") {
            stopped_ = true;
        } else if (name == ".read") {
            // The file's statements under the same rules, without a prompt.
            const bool prompt = prompt_;
            prompt_ = false;
            if (argument.empty()) {
                session_.Complain(".read FILE");
                Failed();
            } else {
                RunFile(argument);
            }
            prompt_ = prompt;
        } else if (!session_.Command(name, argument)) {
            Failed();
        }
    }
};

}  // namespace

int main(int argc, char **argv)
{
    Output out;
    std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    std::string error;
    if (!Parse(args, &options, &error)) {
        out.Error("kolvsql: " + error + "\n" + "kolvsql --help says what it takes");
        return kExitUsage;
    }
    if (options.help) {
        out.Write(kUsage);
        return kExitOk;
    }

    // The connection; what is left of the arguments and files is SQL.
    std::string connection;
    std::vector<Source> &sources = options.sources;
    const auto firstArgument = std::find_if(sources.begin(), sources.end(), [](const Source &s) { return !s.file; });
    const char *fromEnvironment = std::getenv("KOLVSQL_CONNECTION");
    if (!options.connectionFile.empty()) {
        if (!ReadPrivateFile(options.connectionFile, &connection, &error)) {
            out.Error("kolvsql: " + error);
            return kExitFailed;
        }
    } else if (!options.dsn.empty()) {
        connection = "DSN=" + options.dsn;
    } else if (fromEnvironment && *fromEnvironment) {
        connection = fromEnvironment;
    } else if (firstArgument != sources.end()) {
        connection = firstArgument->text;
        sources.erase(firstArgument);
        if (HasPassword(connection))
            out.Error("kolvsql: a password on the command line can be read by every local user; "
                      "give the connection in KOLVSQL_CONNECTION or a file of mode 600 (--connection-file)");
    } else {
        out.Error("kolvsql: no connection\nkolvsql --help says what it takes");
        return kExitUsage;
    }

    const bool consoleIn = IsConsole(STD_INPUT_HANDLE), consoleOut = IsConsole(STD_OUTPUT_HANDLE);
    const bool interactive = options.interactive || (sources.empty() && consoleIn);
    const bool batch = options.batch || !(consoleIn && consoleOut);
    const bool bail = options.bail == Choice::Unset ? !interactive : options.bail == Choice::On;
    if (consoleOut)
        SetConsoleOutputCP(CP_UTF8);
    if (consoleIn)
        SetConsoleCP(CP_UTF8);
    _setmode(_fileno(stdin), _O_BINARY);
    if (batch)
        boxHook = SetWindowsHookExA(WH_CBT, CloseBoxAtOnce, nullptr, GetCurrentThreadId());

    if (KOLVLibInit_() != 0) {
        out.Error("kolvsql: " + HidePasswords(LibraryError()));
        return kExitFailed;
    }
    int status = kExitOk;
    {
        Session session(out, options);
        if (!session.Connect(connection)) {
            status = kExitFailed;
        } else {
            Runner runner(session, out, bail, interactive);
            if (sources.empty())
                sources.push_back({true, "-"});
            for (const Source &source : sources) {
                if (source.file)
                    runner.RunFile(source.text);
                else
                    runner.RunText(source.text);
                if (runner.stopped())
                    break;
            }
            status = runner.failed() ? kExitFailed : kExitOk;
        }
    }
    KOLVLibTerm_();
    out.Flush();
    if (boxHook)
        UnhookWindowsHookEx(boxHook);
    return status;
}
