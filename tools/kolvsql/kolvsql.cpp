// kolvsql: a SQL shell over kolv32.dll.  It runs statements from its
// arguments, files, standard input or a prompt, and streams what comes back.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connection_attributes.h"
#include "ivlib.h"
#include "long_path.h"
#include "kolv32.h"
#include "output.h"
#include "secrets.h"
#include "shell.h"

namespace {

// Usage() joins the help from this piece, the mode options, kUsageRunning, the dot-commands and
// kUsageEnd. This piece therefore has to end with the "Output:" heading, under which the modes are
// listed.
const char kUsageConnection[] =
    "usage: kolvsql [OPTION]... [CONNECTION] [SQL | .COMMAND]...\n"
    "\n"
    "Runs SQL through kolv32.dll on a connection and prints what comes\n"
    "back, each record as it is read.  Options may stand anywhere; -- ends them.\n"
    "\n"
    "The connection, the first that is given of:\n"
    "  -c, --connection-file FILE  the first line of FILE, which no one but its\n"
    "                              owner may read (chmod 600)\n"
    "  --dsn NAME                  the ODBC data source NAME (DSN=NAME)\n"
    "  KOLVSQL_CONNECTION          this environment variable, read as CONNECTION\n"
    "  CONNECTION                  the first argument: a file that is there is a\n"
    "                              SQLite file, whatever its name (a=b.db too);\n"
    "                              else one with \"=\" is a connection string, for\n"
    "                              example \"DSN=shop\" or\n"
    "                              \"DRIVER={PostgreSQL Unicode};...\", and one\n"
    "                              without a SQLite file, made if not there.  A\n"
    "                              SQLite file is opened by the SQLite in\n"
    "                              ivlib.dll: kolvsql shop.db\n"
    "A password in an argument can be read by every local user while kolvsql\n"
    "runs (ps); give it in the file or the variable instead.  Every message\n"
    "kolvsql prints shows PWD= and PASSWORD= values as ***.\n"
    "\n"
    "The statements, in the order given:\n"
    "  SQL                 an argument: one or more statements\n"
    "  .COMMAND            an argument: a dot-command (below), e.g. .tables\n"
    "  -f, --file FILE     the statements of FILE (- for standard input)\n"
    "With neither, the statements come from standard input: typed at a prompt\n"
    "when it is a console, else read as a script.  Statements end with ';'\n"
    "outside quotes ('...', \"...\", `...`, [...], $$...$$ and $tag$...$tag$)\n"
    "and comments (-- and /* */); the last needs none.  A script stops at a\n"
    "statement that holds a NUL byte or never closes its quote or comment,\n"
    "and runs nothing of it.\n"
    "\n"
    "Output:\n";

// Continues the "Output:" list after the generated modes, with its texts in column 22 like theirs,
// and ends with the heading under which the indented dot-commands follow.
const char kUsageRunning[] =
    "  --null TEXT         show NULL as TEXT (by default as nothing)\n"
    "  --no-header         no column names and no row count (table, CSV, TSV)\n"
    "  --timer             the time of each statement, on standard error\n"
    "\n"
    "Running:\n"
    "  --bail              stop at the first failing statement: the default,\n"
    "                      except at a prompt\n"
    "  --no-bail           go on after a failing statement\n"
    "  --show-box          show kolv32.dll's \"SQL Warning\" box for a failing\n"
    "                      statement and wait until it is closed, as a host's\n"
    "                      users see it (by default it closes at once; its text\n"
    "                      is on standard error either way)\n"
    "  -i, --interactive   a prompt, whatever standard input is\n"
    "  --version           the versions of kolvsql, kolv32.dll and ivlib.dll (with a\n"
    "                      connection, of the driver and the database too)\n"
    "  -h, --help          this text\n"
    "\n"
    "At the prompt: the line is edited as in a shell (arrows, Home, End,\n"
    "Ctrl-A/E/U/K/W/L, Alt-B/F/D), Up and Down and Ctrl-R go through the\n"
    "history (KOLVSQL_HISTORY, by default .kolvsql_history in the profile\n"
    "folder; empty: none), Tab completes commands, keywords, tables and\n"
    "columns.  Ctrl-C stops the running statement, or drops the line;\n"
    "Ctrl-D (Ctrl-Z on Windows) on an empty line ends.  In a script Ctrl-C\n"
    "ends kolvsql with exit status 130.\n"
    "\n"
    "Dot-commands, at the prompt, in scripts at the start of a line, or as\n"
    "arguments:\n";

// The exit statuses told here are those of the enum below; a change to one needs the other.
const char kUsageEnd[] =
    "\n"
    "Text is UTF-8: arguments, files (a byte-order mark is a blank) and\n"
    "output, whatever the system's code page.\n"
    "\n"
    "Exit status: 0; 1 when a statement failed, a file could not be read or\n"
    "the connection failed; 2 for a usage error; 130 when interrupted.\n";

// Takes the modes from kModes and the dot-commands from Shell::CommandHelp() at run time, so a
// mode or command added there shows in the help with no edit here.
std::string Usage()
{
    std::string usage = kUsageConnection;
    for (const ModeName *mode = kModes; mode != kModesEnd; ++mode) {
        std::string option = std::string("  --") + mode->name;
        // Pads to the column where the fixed texts begin: a mode named csv gives "  --csv", 7
        // characters, and 15 blanks. As resize also cuts, a name needs fewer than 18 characters to
        // keep a blank before its help.
        option.resize(22, ' ');
        usage += option + mode->help + "\n";
    }
    usage += "  --mode MODE         " + ModeNames() + "\n";
    usage += kUsageRunning;
    std::string commands = Shell::CommandHelp(), indented;
    for (size_t at = 0; at < commands.size();) {
        // The last line of the command help must end in a line feed too. Without one, find gives
        // npos, end + 1 wraps to 0 and the loop would start over from the top.
        const size_t end = commands.find('\n', at);
        indented += "  " + commands.substr(at, end - at + 1);
        at = end + 1;
    }
    return usage + indented + kUsageEnd;
}

// 130 follows the shells' custom of 128 plus the signal number, SIGINT being 2.
enum { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitInterrupted = 130 };
// Unset is kept apart from Off because the default for bail depends on whether there is a prompt,
// which main knows only after it has settled the connection.
enum class Choice { Unset, On, Off };

// One entry of the command line that is not an option itself. Arguments and -f files share one
// list so that they run in the order given: -f a.sql "SELECT 1" -f b.sql runs as those three
// steps.
struct Source {
    bool file;         // a file's path (- for standard input), else an argument: SQL or the connection
    std::string text;
};

struct Options {
    Settings settings;
    Choice bail = Choice::Unset;
    bool showBox = false, interactive = false, help = false, version = false;
    std::string connectionFile, dsn;
    // Until main has picked the connection, the first entry with file false may be the connection
    // rather than SQL; main then erases it.
    std::vector<Source> sources;  // the arguments and -f files, in their order
};

// Parses the command line; false with *error set for a usage error.
bool Parse(const std::vector<std::string> &args, Options *options, std::string *error)
{
    bool optionsEnd = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // An empty argument and a lone "-" are too short to be options and count as arguments;
        // standard input is asked for with -f -. SQL that begins with a "--" comment would be
        // taken for an option unless a "--" argument stands before it.
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            options->sources.push_back({false, arg});
            continue;
        }
        std::string name = arg, value;
        bool hasValue = false, valueTaken = false;
        const size_t equals = arg.find('=');
        // Only long options are split, at the first '=': --null=a=b gives the name --null and the
        // value a=b. A short option takes its value from the next argument, so -f=x is an unknown
        // option.
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            hasValue = true;
        }
        // Gets the value of the option at hand: the text after '=' if there was one, even when
        // empty (--null= sets an empty text), else the next argument. Capturing i by reference
        // lets the loop step over the argument used. That argument may begin with '-', which -f -
        // relies on.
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
        // From here on, arguments are taken as they stand, so SQL or a file name that begins with
        // '-' can follow.
        if (name == "--") {
            optionsEnd = true;
        } else if (name.compare(0, 2, "--") == 0 && ModeNamed(name.substr(2), &options->settings.mode)) {
            // --table, --csv, ...: the mode of that name
        } else if (name == "--mode") {
            if (!takeValue())
                return false;
            if (!ModeNamed(value, &options->settings.mode)) {
                *error = "unknown mode " + value + ": " + ModeNames();
                return false;
            }
        } else if (name == "--null") {
            if (!takeValue())
                return false;
            options->settings.nullText = value;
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
        } else if (name == "--no-header") {
            options->settings.headers = false;
        } else if (name == "--timer") {
            options->settings.timer = true;
        } else if (name == "--bail") {
            // --bail and --no-bail write the same field, so the last one given counts.
            options->bail = Choice::On;
        } else if (name == "--no-bail") {
            options->bail = Choice::Off;
        } else if (name == "--show-box") {
            options->showBox = true;
        } else if (name == "--batch") {
            // What every run does now: the box closes at once.
        } else if (name == "-i" || name == "--interactive") {
            options->interactive = true;
        } else if (name == "--version") {
            options->version = true;
        } else if (name == "-h" || name == "--help") {
            options->help = true;
        } else {
            *error = "unknown option " + arg;
            return false;
        }
        // Catches a value that no branch asked for, such as --timer=1. The branch has set its
        // field by then, which does no harm as main drops the options when Parse fails.
        if (hasValue && !valueTaken) {
            *error = name + " takes no value";
            return false;
        }
    }
    return true;
}

// Both tests are needed: the NUL device is a character device as well, but GetConsoleMode fails
// for it. Pipes and redirected files fail the first test.
bool IsConsole(DWORD which)
{
    DWORD mode;
    HANDLE handle = GetStdHandle(which);
    return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

// kolv32.dll's box is closed as soon as it shows (unless --show-box), by a
// hook on kolvsql's own thread, the one that calls into the adapter: its
// text is on standard error already.
HHOOK boxHook;

// At a terminal the first records matter more than a writer kept waiting:
// on a driver that locks while a result is read (SQLite's), this project's
// ivlib.dll reads only 256 KiB of a result as it executes, not all that fits
// in its spool's memory.  A host's own key stands; a site's own ivlib.dll
// (without qeTransaction) knows no such key and gets none.
std::string ForTerminal(const std::string &connection)
{
    // Finds the library only if it is already loaded in this process, and the handle it gives
    // needs no FreeLibrary.
    HMODULE library = GetModuleHandleA("ivlib.dll");
    if (!library || !GetProcAddress(library, "qeTransaction"))
        return connection;
    bool given = false;
    connection_attributes::ForEach(connection, [&](const connection_attributes::Attribute &attribute) {
        // The flag is or-ed so that a later attribute does not clear an earlier match. Key names
        // are compared without regard to case, and a piece without '=' does not count as giving
        // the key.
        given |= attribute.equals != std::string::npos &&
                 _stricmp(connection_attributes::Key(connection, attribute).c_str(), "IVLIB_READ_AHEAD") == 0;
    });
    if (given)
        return connection;
    // "DSN=shop" becomes "DSN=shop;IVLIB_READ_AHEAD=256K"; one that ends in ';' gets no second
    // one.
    return connection + (connection.empty() || connection.back() == ';' ? "" : ";") + "IVLIB_READ_AHEAD=256K";
}

// The connection string that opens a SQLite file with the SQLite built
// into ivlib.dll, the name braced.
std::string SqliteFile(const std::string &file)
{
    // Within braces a '}' is written twice, so a}b.db becomes {a}}b.db}. The braces keep a ';' or
    // '=' in the name from being read as the connection string's own.
    std::string braced;
    for (char c : file)
        braced += c == '}' ? std::string("}}") : std::string(1, c);
    return "IVLIB_ENGINE=sqlite;Database={" + braced + "}";
}

// Whether path names a file that is there, not a folder.
bool IsFile(const std::string &path)
{
    // The first call only measures. Text that is not valid UTF-8 gives 0 and so names no file. The
    // size is passed explicitly, so the length counts no closing NUL and the string below is
    // exactly that long.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                                           nullptr, 0);
    if (path.empty() || length <= 0)
        return false;
    std::wstring wide(length, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), &wide[0], length);
    // Only Wine's kernel32.dll exports this function. A path that begins with '/' is a Unix path
    // there, which LongPath is told; on Windows itself the flag stays false.
    const bool underWine = GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name") != nullptr;
    const DWORD attributes = GetFileAttributesW(LongPath(wide, underWine && path[0] == '/').c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

// The connection that the first argument or KOLVSQL_CONNECTION gives: a
// file that is there is a SQLite file, though its name holds '=' or ';'
// (as sqlite3 opens it); else text with '=' is a connection string.
std::string ConnectionNamed(const std::string &given)
{
    // The file test comes first, so a=b.db is opened as a file if it is there and read as a
    // connection string if not. shop.db has no '=' and goes to SqliteFile either way. SqliteFile
    // puts text in front, so only a connection string comes back unchanged, which main relies on
    // for its password warning.
    return IsFile(given) || given.find('=') == std::string::npos ? SqliteFile(given) : given;
}

// The version record of a module loaded in this process ("3.1.0"), or "".
std::string ModuleVersion(const wchar_t *module)
{
    wchar_t path[MAX_PATH];
    HMODULE handle = GetModuleHandleW(module);
    if (!handle || !GetModuleFileNameW(handle, path, MAX_PATH))
        return "";
    DWORD ignored = 0;
    // The size is 0 for a module without a version record, which leaves the vector empty and ends
    // in "" below.
    std::vector<unsigned char> record(GetFileVersionInfoSizeW(path, &ignored));
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    // The order of the tests matters: the record is filled only if it has a size and searched only
    // once it is filled. fixed then points into record, so it is good only as long as record
    // lives.
    if (record.empty() || !GetFileVersionInfoW(path, 0, static_cast<DWORD>(record.size()), record.data()) ||
        !VerQueryValueW(record.data(), L"\\", reinterpret_cast<void **>(&fixed), &length) || !fixed)
        return "";
    // Each 32-bit half holds two 16-bit parts, the higher first: 0x00030001 and 0x00000000 print
    // as 3.1.0.0.
    return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
}

// kolvsql's version and those of the DLLs it runs on; with a connection,
// the driver's and the database's too, as the driver names them.
std::string Versions(const std::string &connection = "")
{
    std::string text = "kolvsql " KOLV_PACKAGE_VERSION_TEXT "\n";
    for (const wchar_t *module : {L"kolv32.dll", L"ivlib.dll"}) {
        const std::string version = ModuleVersion(module);
        // Narrows the name one character at a time, which is right only for ASCII names like these
        // two.
        text += std::string(module, module + wcslen(module)) + " " + (version.empty() ? "(no version record)" : version) +
                "\n";
    }
    // Without a connection the library is not started at all. If it does not start, the versions
    // gathered so far are still the answer.
    if (connection.empty() || KOLVLibInit_() != IVLIB_OK)
        return text;
    const int handle = KOLVConnect_(connection.c_str());
    if (handle > 0) {
        // The buffers start as empty strings and the calls' results are not looked at, so a value
        // that is not filled in prints as nothing.
        char name[256] = "", version[256] = "", dbms[256] = "", dbmsVersion[256] = "";
        KOLVGetODBCInfoCharBuf_(handle, SQL_DRIVER_NAME, name);
        KOLVGetODBCInfoCharBuf_(handle, SQL_DRIVER_VER, version);
        KOLVGetODBCInfoCharBuf_(handle, SQL_DBMS_NAME, dbms);
        KOLVGetODBCInfoCharBuf_(handle, SQL_DBMS_VER, dbmsVersion);
        text += std::string("driver ") + name + " " + version + "\ndatabase " + dbms + " " + dbmsVersion + "\n";
        KOLVDisconnect_(handle);
    } else {
        // The error is read before KOLVLibTerm_ below, while the library is still up, and goes
        // through HidePasswords because it may quote the connection string.
        text += "kolvsql: " + HidePasswords(LibraryError()) + "\n";
    }
    KOLVLibTerm_();
    return text;
}

// kolv32.dll's box is pressed OK as it is made, not as it is activated:
// under Wine the thread's hook is also told of another program's window
// that Wine activates from the thread (the next one, as kolvsql's own box
// goes).
LRESULT CALLBACK CloseBoxAtOnce(int code, WPARAM wParam, LPARAM lParam)
{
    // At this code wParam is the new window's handle. "#32770" is the window class of Windows' own
    // dialogs and message boxes, so other windows made on this thread are left alone. A longer
    // class name is cut to 15 characters and cannot match by that.
    if (code == HCBT_CREATEWND) {
        HWND window = reinterpret_cast<HWND>(wParam);
        char kind[16] = "";
        if (GetClassNameA(window, kind, sizeof kind) && std::strcmp(kind, "#32770") == 0)
            PostMessageA(window, WM_COMMAND, IDOK, 0);
    }
    // The next hook's result is passed on, since a nonzero one at HCBT_CREATEWND would stop the
    // window from being made.
    return CallNextHookEx(boxHook, code, wParam, lParam);
}

}  // namespace

// Settles the connection first, since that decides which arguments are SQL; then the console, the
// box hook and the library, in that order, before the shell runs each source. The end undoes this
// in reverse: shell, library, hook.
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
    // Help comes before the connection is looked for, so it works without one, and also when the
    // connection file cannot be read.
    if (options.help) {
        out.Write(Usage());
        return kExitOk;
    }
    // The connection; what is left of the arguments and files is SQL.
    std::string connection;
    std::vector<Source> &sources = options.sources;
    // -f files are passed over: in kolvsql -f a.sql shop.db the connection is shop.db and a.sql is
    // what runs.
    const auto firstArgument = std::find_if(sources.begin(), sources.end(), [](const Source &s) { return !s.file; });
    const char *fromEnvironment = std::getenv("KOLVSQL_CONNECTION");
    // The first source that is given wins, and only the branch for the first argument takes an
    // entry out of sources. With --dsn shop "SELECT 1" the argument therefore stays in the list
    // and runs as SQL. A variable that is set but empty counts as not set.
    if (!options.connectionFile.empty()) {
        if (!ReadPrivateFile(options.connectionFile, &connection, &error)) {
            out.Error("kolvsql: " + error);
            return kExitFailed;
        }
    } else if (!options.dsn.empty()) {
        connection = "DSN=" + options.dsn;
    } else if (fromEnvironment && *fromEnvironment) {
        connection = ConnectionNamed(fromEnvironment);
    } else if (firstArgument != sources.end()) {
        // A copy, because the erase below moves the later entries down and leaves firstArgument
        // unusable.
        const std::string given = firstArgument->text;
        sources.erase(firstArgument);
        connection = ConnectionNamed(given);
        // A file's name is no password, though it may read as one (Pwd=x.db).
        if (connection == given && HasPassword(connection))
            out.Error("kolvsql: a password on the command line can be read by every local user; "
                      "give the connection in KOLVSQL_CONNECTION or a file of mode 600 (--connection-file)");
    } else if (options.version) {
        out.Write(Versions());
        return kExitOk;
    } else {
        out.Error("kolvsql: no connection\nkolvsql --help says what it takes");
        return kExitUsage;
    }

    if (options.version) {
        out.Write(Versions(connection));
        return kExitOk;
    }

    const bool consoleIn = IsConsole(STD_INPUT_HANDLE), consoleOut = IsConsole(STD_OUTPUT_HANDLE);
    // sources no longer holds the connection here, so kolvsql shop.db at a console gives a prompt,
    // while kolvsql shop.db "SELECT 1" runs the statement and ends.
    const bool interactive = options.interactive || (sources.empty() && consoleIn);
    const bool bail = options.bail == Choice::Unset ? !interactive : options.bail == Choice::On;
    if (consoleOut)
        SetConsoleOutputCP(CP_UTF8);
    if (consoleIn)
        SetConsoleCP(CP_UTF8);
    // In text mode the C runtime would turn CRLF into LF and take a Ctrl-Z byte as the end of the
    // input, which would change or cut short a script that is piped in.
    _setmode(_fileno(stdin), _O_BINARY);
    // Set before the library starts, so that a box shown from then on is caught. It is bound to
    // this thread alone, which is why no module handle is needed. If it cannot be set, boxHook
    // stays null and boxes wait for the user.
    if (!options.showBox)
        boxHook = SetWindowsHookExA(WH_CBT, CloseBoxAtOnce, nullptr, GetCurrentThreadId());

    if (KOLVLibInit_() != IVLIB_OK) {
        out.Error("kolvsql: " + HidePasswords(LibraryError()));
        return kExitFailed;
    }
    int status = kExitOk;
    {
        // The inner block ends the shell's life before KOLVLibTerm_ is called, so its destructor
        // still finds the library running.
        Shell shell(out, options.settings, bail);
        // The smaller read-ahead is for someone waiting at a console. With -i and piped input, or
        // in a script, the connection string is used as given.
        if (!shell.Connect(interactive && consoleIn ? ForTerminal(connection) : connection)) {
            status = kExitFailed;
        } else {
            // Numbers the SQL arguments from 1, leaving out files and the connection: in shop.db
            // "A" -f x.sql "B", A is 1 and B is 2.
            int argument = 0;
            for (const Source &source : sources) {
                if (source.file)
                    shell.RunFile(source.text);
                else
                    shell.RunArgument(source.text, ++argument);
                // Either state ends the whole run, not just the current source: the arguments and
                // files after it are not run.
                if (shell.stopped() || shell.interrupted())
                    break;
            }
            if (sources.empty()) {
                // The console prompt needs a real console to read from. With -i and piped input,
                // "-" is read as a script is, with the second argument telling RunFile that it is
                // interactive.
                if (interactive && consoleIn)
                    shell.RunConsole();
                else
                    shell.RunFile("-", interactive);
            }
            // An interrupt outranks a failed statement, so a script stopped by Ctrl-C ends with
            // 130 even if a statement failed before. At a console prompt Ctrl-C is ordinary use,
            // and only failed() decides between 1 and 0.
            status = shell.interrupted() && !(interactive && consoleIn) ? kExitInterrupted
                     : shell.failed()                                  ? kExitFailed
                                                                       : kExitOk;
        }
    }
    KOLVLibTerm_();
    out.Flush();
    // Removed only after KOLVLibTerm_, so a box shown while the library shuts down is still
    // closed.
    if (boxHook)
        UnhookWindowsHookEx(boxHook);
    return status;
}
