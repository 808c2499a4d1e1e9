// The file a host names is the file the SQLite built into ivlib.dll reads
// and writes, as the sqlite3 shell on Linux has it: a name that Windows
// would read otherwise (a trailing blank or dot, a device's name) reaches
// the file of that name, through the SQLite ODBC driver too; a file removed
// or replaced while a connection has it open takes no write that no file
// would hold; and of two Database= keys the one the SQLite ODBC driver reads
// counts.  The files are made and moved on the Linux side, by the shell and
// the sqlite3 shell.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "library.h"

namespace {

class BuiltInSQLiteFile : public Library {};

// The tests' SQLite folder, as a Unix path.
std::string UnixFolder()
{
    const char *services = std::getenv("KOLV_TEST_SERVICES");
    return std::string(services && *services ? services : "/tmp") + "/sqlite";
}

// The Windows path Wine gives a Unix one (Z: is /).
std::string WindowsPath(const std::string &unix)
{
    std::string path = "Z:" + unix;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// text as one word of sh.
std::string Quoted(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs script (no double quotes in it) in /bin/sh on the Linux side and
// gives what it printed.  Wine hands out no handle of a Unix process to wait
// on, so the script leaves a file behind when it is done.
std::string Unix(const std::string &script)
{
    static int runs = 0;
    const std::string base = UnixFolder() + "/unix." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(++runs);
    const std::string command = "/bin/sh -c \"PATH=/usr/bin:/bin; { " + script + "; } > " + base + ".out 2>&1; touch " +
                                base + ".done\"";
    std::wstring wide(command.begin(), command.end());  // ASCII
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"/bin/sh", &wide[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return "(not started: " + std::to_string(GetLastError()) + ")";
    for (HANDLE handle : {process.hProcess, process.hThread})
        if (handle && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    for (int waited = 0; GetFileAttributesA(WindowsPath(base + ".done").c_str()) == INVALID_FILE_ATTRIBUTES; waited += 10) {
        if (waited > 30000)
            return "(not done after 30 s: " + script + ")";
        Sleep(10);
    }
    std::string printed;
    if (FILE *out = std::fopen(WindowsPath(base + ".out").c_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
            printed.append(buffer, n);
        std::fclose(out);
    }
    return printed;
}

// The first value of sql's first record, or the failure's text.
std::string Ask(int connection, const std::string &sql)
{
    const int statement = qeExecSQL(connection, sql.c_str());
    if (statement <= 0)
        return std::string("(failed: ") + qeErrMsg() + ")";
    char value[IVLIB_VALUE_CAPACITY] = "";
    const int fetched = qeFetchNext(statement);
    const std::string answer = fetched != IVLIB_OK ? std::string("(no record: ") + qeErrMsg() + ")"
                               : qeValCharBuf(statement, 1, value, "", 0) != IVLIB_OK ? std::string("(no value)")
                                                                                       : std::string(value);
    qeQryFree(statement);
    return answer;
}

// Runs sql: "" once it ran, else the failure's text.
std::string Write(int connection, const std::string &sql)
{
    const int statement = qeExecSQL(connection, sql.c_str());
    if (statement <= 0)
        return qeErrMsg();
    qeQryFree(statement);
    return "";
}

// Each name reaches the Linux file of that exact name, given as a Unix path,
// as a Windows one and from its folder, on the route the connection string
// begins with: the marker the sqlite3 shell wrote is read, the row written
// lands in that file, and no other file is made.
void OpensEachFileByItsOwnName(const std::string &route, const std::string &folders)
{
    const char *const names[] = {"name.db ", "name.db.", "con.db", "aux.db", "nul.db", "com1.db", "CON", "plain.db"};
    const char *const forms[] = {"a Unix path", "a Windows path", "its folder"};
    char home[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryA(sizeof home, home), 0u);
    int number = 0;
    for (const std::string name : names) {
        for (const std::string form : forms) {
            SCOPED_TRACE("'" + name + "' by " + form);
            const std::string folder = UnixFolder() + "/" + folders + "/" + std::to_string(++number);
            const std::string file = folder + "/" + name, marker = "marker of " + name;
            ASSERT_EQ(Unix("rm -rf " + Quoted(folder) + " && mkdir -p " + Quoted(folder) + " && sqlite3 " + Quoted(file) +
                           " " + Quoted("CREATE TABLE m (v TEXT); INSERT INTO m VALUES ('" + marker + "')")),
                      "");
            std::string database = file;
            if (form == forms[1])
                database = WindowsPath(file);
            if (form == forms[2]) {
                ASSERT_TRUE(SetCurrentDirectoryA(WindowsPath(folder).c_str()));
                database = name;
            }
            const int connection = qeConnect((route + "Database=" + database).c_str());
            SetCurrentDirectoryA(home);
            if (connection <= 0) {
                ADD_FAILURE() << "not opened: " << qeErrMsg();
                continue;
            }
            EXPECT_EQ(Ask(connection, "SELECT group_concat(v) FROM m"), marker);
            EXPECT_EQ(Write(connection, "INSERT INTO m VALUES ('written')"), "");
            EXPECT_EQ(qeDisconnect(connection), IVLIB_OK);
            EXPECT_EQ(Unix("ls -A " + Quoted(folder) + "; sqlite3 " + Quoted(file) + " 'SELECT group_concat(v) FROM m'"),
                      name + "\n" + marker + ",written\n")
                << "the folder's files, and the rows of the file named";
        }
    }
}

TEST_F(BuiltInSQLiteFile, IsTheFileOfItsOwnName) { OpensEachFileByItsOwnName("IVLIB_ENGINE=sqlite;", "names"); }

// Under Wine the Linux driver is handed the Unix path of the file named.
TEST_F(BuiltInSQLiteFile, IsTheFileOfItsOwnNameThroughTheDriverToo)
{
    OpensEachFileByItsOwnName("DRIVER={SQLite3};", "driver-names");
}

// A file removed, or another moved over it, while the host has it open: a
// write would reach a file that no name gives, and is refused, as the sqlite3
// shell on Linux refuses it (SQLITE_READONLY_DBMOVED, checked where a write
// transaction opens its rollback journal); reads go on.  In WAL mode the
// shell checks nothing and writes, and so does the library.  Each sequence
// runs in the shell too, against a copy, so that the table stays the shell's.
TEST_F(BuiltInSQLiteFile, TakesNoWriteOnceNoLongerThere)
{
    struct Case {
        const char *what;
        const char *journal;  // the file's journal mode
        const char *event;    // in the file's folder, between a read and the write
        bool refused;
    };
    const Case cases[] = {
        {"nothing happens", "delete", "true", false},
        {"the file removed", "delete", "rm f.db", true},
        {"the file moved away", "delete", "mv f.db moved.db", true},
        {"another file moved over it", "delete", "mv other.db f.db", true},
        {"the file moved away, in WAL mode", "wal", "mv f.db moved.db", false},
    };
    const std::string readonly = "attempt to write a readonly database";
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = UnixFolder() + "/moved/" + std::to_string(++number);
        const std::string files = Quoted(folder + "/library") + " " + Quoted(folder + "/shell");
        ASSERT_EQ(Unix("rm -rf " + files + " && mkdir -p " + files + " && for d in " + files +
                       "; do sqlite3 $d/f.db 'PRAGMA journal_mode=" + c.journal +
                       "; CREATE TABLE m (v); INSERT INTO m VALUES (1)' > /dev/null && "
                       "sqlite3 $d/other.db 'CREATE TABLE m (v)' || exit 1; done"),
                  "");

        const std::string shell =
            Unix("cd " + Quoted(folder + "/shell") + " && { echo 'SELECT count(*) FROM m;'; sleep 0.5; " + c.event +
                 "; echo 'INSERT INTO m VALUES (2);'; } | sqlite3 f.db");
        EXPECT_EQ(shell.find(readonly) != std::string::npos, c.refused) << "the sqlite3 shell: " << shell;

        const int connection = qeConnect(("IVLIB_ENGINE=sqlite;Database=" + folder + "/library/f.db").c_str());
        ASSERT_GT(connection, 0) << qeErrMsg();
        EXPECT_EQ(Ask(connection, "SELECT count(*) FROM m"), "1");
        EXPECT_EQ(Unix("cd " + Quoted(folder + "/library") + " && " + c.event), "");
        const std::string written = Write(connection, "INSERT INTO m VALUES (2)");
        if (c.refused)
            EXPECT_NE(written.find("[SQLite] " + readonly + " (1032)"), std::string::npos) << written;
        else
            EXPECT_EQ(written, "");
        EXPECT_EQ(Ask(connection, "SELECT count(*) FROM m"), c.refused ? "1" : "2") << "reads go on";
        EXPECT_EQ(qeDisconnect(connection), IVLIB_OK);
    }
}

// Database= twice: the SQLite ODBC driver opens the first file named
// (measured: it reads no later one, and a DBQ= not at all where Database=
// is there), and the SQLite built in opens the same one.
TEST_F(BuiltInSQLiteFile, IsTheOneTheDriverReadsOfTwoDatabaseKeys)
{
    const std::string folder = UnixFolder() + "/keys";
    const std::string first = folder + "/first.db", second = folder + "/second.db";
    ASSERT_EQ(Unix("rm -rf " + Quoted(folder) + " && mkdir -p " + Quoted(folder) + " && sqlite3 " + Quoted(first) +
                   " " + Quoted("CREATE TABLE w (v); INSERT INTO w VALUES ('first')") + " && sqlite3 " + Quoted(second) +
                   " " + Quoted("CREATE TABLE w (v); INSERT INTO w VALUES ('second')")),
              "");
    struct Case {
        std::string keys;
        const char *opened;
    };
    const Case cases[] = {
        {"Database=" + first + ";Database=" + second, "first"},
        {"DATABASE=" + first + ";database=" + second, "first"},
        {"Database=" + first + ";Database=" + second + ";Database=" + second, "first"},
        {"Database=" + WindowsPath(first) + ";Database=" + second, "first"},
        {"DBQ=" + first + ";Database=" + second, "second"},
    };
    for (const Case &c : cases) {
        for (const char *route : {"DRIVER={SQLite3};", "IVLIB_ENGINE=sqlite;"}) {
            SCOPED_TRACE(route + c.keys);
            const int connection = qeConnect((route + c.keys).c_str());
            ASSERT_GT(connection, 0) << qeErrMsg();
            EXPECT_EQ(Ask(connection, "SELECT v FROM w"), c.opened);
            EXPECT_EQ(qeDisconnect(connection), IVLIB_OK);
        }
    }
}

// A relative path through the driver is taken from the host's current
// folder, . and .. as Windows reads them, and :memory: stays SQLite's own
// database in memory, no file made.
TEST_F(BuiltInSQLiteFile, IsTakenFromTheHostsFolderThroughTheDriver)
{
    const std::string folder = UnixFolder() + "/relative";
    ASSERT_EQ(Unix("rm -rf " + Quoted(folder) + " && mkdir -p " + Quoted(folder + "/sub") + " && sqlite3 " +
                   Quoted(folder + "/r.db") + " " + Quoted("CREATE TABLE w (v); INSERT INTO w VALUES ('r')")),
              "");
    struct Case {
        const char *database;
        const char *tables;  // in the database opened
    };
    const Case cases[] = {
        {"r.db", "1"}, {".\\r.db", "1"}, {"sub\\..\\r.db", "1"}, {"sub/../r.db", "1"}, {"..\\relative\\r.db", "1"},
        {":memory:", "0"},
    };
    char home[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryA(sizeof home, home), 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.database);
        ASSERT_TRUE(SetCurrentDirectoryA(WindowsPath(folder).c_str()));
        const int connection = qeConnect((std::string("DRIVER={SQLite3};Database=") + c.database).c_str());
        SetCurrentDirectoryA(home);
        ASSERT_GT(connection, 0) << qeErrMsg();
        EXPECT_EQ(Ask(connection, "SELECT count(*) FROM sqlite_master"), c.tables);
        EXPECT_EQ(qeDisconnect(connection), IVLIB_OK);
    }
    EXPECT_EQ(Unix("cd " + Quoted(folder) + " && ls -A"), "r.db\nsub\n");
}

}  // namespace
