/*
 * Runs each test on a backend of its choice, in a database space named after the test. SetUp
 * checks the backend, hooks the message box, connects and creates that space; TearDown drops it
 * and disconnects. In between, Run and Query go through Execute, which reports errors and empties
 * the list of recorded boxes. That list is shared by the hook and the tests under boxLock.
 */
#include "stack.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "adapter_module.h"

namespace {

std::mutex boxLock;
std::vector<ShownBox> boxes;

// Returning IDOK at once lets the caller go on as if the button had been pressed, so nothing
// blocks. Null strings are stored as empty ones.
int WINAPI RecordMessageBoxA(HWND, LPCSTR text, LPCSTR title, UINT)
{
    std::lock_guard<std::mutex> guard(boxLock);
    boxes.push_back({title ? title : "", text ? text : ""});
    return IDOK;
}

// The test's name, and the driver's text it runs in when that is chosen, so
// that a test run in both forms at once has two databases.
std::string TestName()
{
    // GoogleTest has a current test only while one runs, so this must not be called outside a test
    // or its fixture.
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const char *form = std::getenv("IVLIB_DRIVER_TEXT");
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + (form ? std::string("_") + form : "");
    // Parameterized names contain slashes. With only letters, digits and underscores left, the
    // name works both in a file path and as an unquoted SQL identifier.
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// Where CTest's set-up tests put the services (see tests/CMakeLists.txt), as
// a Windows path.
const char *ServicesFolder()
{
    const char *value = std::getenv("KOLV_TEST_SERVICES");
    return value ? value : std::getenv("KOLV_TEST_SERVICES_AND_DISPLAY");
}

std::string Services()
{
    const char *value = ServicesFolder();
    // Wine maps drive Z: to the Unix root, so /srv/x becomes Z:/srv/x.
    return value && *value ? std::string("Z:") + value : "";
}

// The connection string a server's start script left in its folder.
std::string ServerConnection(const char *server)
{
    // A file that cannot be opened leaves the string empty, which RequireBackend takes as no
    // server.
    std::ifstream file(Services() + "/" + server + "/connection");
    std::string connection;
    std::getline(file, connection);
    return connection;
}

// A name for the test's own schema or database: PostgreSQL takes 63 characters, MariaDB 64.
std::string DatabaseName()
{
    std::string name = "kolv_" + TestName();
    if (name.size() <= 63)
        return name;
    // An FNV-1a hash of the whole name keeps long names apart when their first 54 characters
    // agree. It depends on the name alone, so TearDown arrives at the same name as SetUp.
    uint32_t hash = 2166136261u;
    for (unsigned char c : name)
        hash = (hash ^ c) * 16777619u;
    char suffix[10];
    snprintf(suffix, sizeof suffix, "_%08x", static_cast<unsigned>(hash));
    // 54 characters plus an underscore and eight hex digits make exactly 63.
    return name.substr(0, 54) + suffix;
}

}  // namespace

std::vector<ShownBox> TakeShownBoxes()
{
    std::lock_guard<std::mutex> guard(boxLock);
    // The move into the result empties the list, and happens while the lock is still held.
    return std::move(boxes);
}

void RecordMessageBoxes(bool record)
{
    // This looks the module up without loading it, so kolv32.dll must already be in the process.
    // Only its import entry changes; other modules still reach the real MessageBoxA.
    HMODULE adapter = GetModuleHandleA("kolv32.dll");
    const void *target = record ? reinterpret_cast<const void *>(&RecordMessageBoxA)
                                : reinterpret_cast<const void *>(GetProcAddress(GetModuleHandleA("user32.dll"), "MessageBoxA"));
    ASSERT_TRUE(HookImport(adapter, "USER32.dll", "MessageBoxA", target));
}

const char *NameOf(Backend backend)
{
    switch (backend) {
    case Backend::SQLite: return "SQLite";
    case Backend::PostgreSQL: return "PostgreSQL";
    case Backend::MariaDB: return "MariaDB";
    case Backend::BuiltInSQLite: return "BuiltInSQLite";
    }
    return "?";
}

const char *DbmsOf(Backend backend) { return backend == Backend::BuiltInSQLite ? "SQLite" : NameOf(backend); }

std::string ConnectionString(Backend backend, const std::string &name)
{
    // psqlODBC's ANSI driver refuses UTF-16 values (on Windows it takes them).
    if (backend == Backend::PostgreSQL && std::getenv("IVLIB_DRIVER_TEXT") &&
        std::string(std::getenv("IVLIB_DRIVER_TEXT")) == "utf16") {
        std::string connection = ServerConnection("postgres");
        const std::string ansi = "{PostgreSQL ANSI}";
        if (size_t at = connection.find(ansi); at != std::string::npos)
            connection.replace(at, ansi.size(), "{PostgreSQL Unicode}");
        return connection;
    }
    if (backend == Backend::PostgreSQL)
        return ServerConnection("postgres");
    if (backend == Backend::MariaDB)
        return ServerConnection("mariadb");
    const char *services = ServicesFolder();
    // This path has no Z: prefix, unlike the one from TestFile. The two SQLite backends get
    // different endings, so the same test never shares a file between them.
    const std::string file = std::string(services ? services : "/tmp") + "/sqlite/" + name;
    if (backend == Backend::BuiltInSQLite)
        return "IVLIB_ENGINE=sqlite;Database=" + file + ".built-in.db";
    return "DRIVER={SQLite3};Database=" + file + ".db";
}

std::string TestFile(const std::string &name) { return Services() + "/sqlite/" + name; }

void RequireBackend(Backend backend)
{
    if (!IsSqlite(backend)) {
        // The name can be empty here because the server backends ignore it.
        ASSERT_FALSE(ConnectionString(backend, "").empty())
            << "no " << NameOf(backend) << " server: run the tests through ctest, whose fixture starts one";
    }
}

std::string BackendName(const ::testing::TestParamInfo<Backend> &info) { return NameOf(info.param); }

void StackTest::SetUp()
{
    RequireBackend(GetParam());
    // A failed ASSERT returns only from the function it stands in, so SetUp has to ask before
    // going on.
    if (HasFatalFailure())
        return;
    RecordMessageBoxes(true);
    // Drops boxes left by an earlier test, so that they are not counted for this one.
    TakeShownBoxes();
    ASSERT_EQ(KOLVLibInit_(), 0) << qeErrMsg();
    connection_ = KOLVConnect_(ConnectionString(GetParam(), TestName()).c_str());
    ASSERT_GT(connection_, 0) << qeErrMsg();
    // A schema (on MariaDB a database) of the test's own, so that tests can run side by side.
    const std::string own = DatabaseName();
    if (GetParam() == Backend::PostgreSQL) {
        // A run that broke off may have left the schema behind, and CREATE would then fail.
        Run("DROP SCHEMA IF EXISTS " + own + " CASCADE");
        Run("CREATE SCHEMA " + own);
        // Unqualified table names in the tests now resolve to this schema.
        Run("SET search_path TO " + own);
    } else if (GetParam() == Backend::MariaDB) {
        Run("DROP DATABASE IF EXISTS " + own);
        Run("CREATE DATABASE " + own);
        Run("USE " + own);
    }
}

void StackTest::TearDown()
{
    // GoogleTest calls TearDown even when SetUp failed, so there may be no connection. The drop
    // needs the connection and therefore comes before the disconnect. It bypasses Run, so a
    // failing drop does not fail the test.
    if (connection_) {
        if (GetParam() == Backend::PostgreSQL)
            KOLVQryFree_(KOLVExecSQL_(connection_, ("DROP SCHEMA IF EXISTS " + DatabaseName() + " CASCADE").c_str()));
        else if (GetParam() == Backend::MariaDB)
            KOLVQryFree_(KOLVExecSQL_(connection_, ("DROP DATABASE IF EXISTS " + DatabaseName()).c_str()));
        EXPECT_EQ(KOLVDisconnect_(connection_), 0) << qeErrMsg();
        EXPECT_EQ(KOLVLibTerm_(), 0) << qeErrMsg();
    }
}

int StackTest::Execute(const std::string &sql)
{
    int statement = KOLVExecSQL_(connection_, sql.c_str());
    EXPECT_GT(statement, 0) << sql << ": " << qeErrMsg();
    // Discards any box the statement raised. A test that wants to examine one has to call
    // KOLVExecSQL_ itself.
    TakeShownBoxes();
    return statement;
}

void StackTest::Run(const std::string &sql)
{
    if (int statement = Execute(sql)) {
        EXPECT_EQ(KOLVQryFree_(statement), 0) << qeErrMsg();
    }
}

std::string StackTest::Value(int statement, int column, int *code)
{
    // The buffer starts zeroed, so a call that writes nothing yields an empty string.
    std::vector<char> buffer(1 << 16);
    int result = KOLVValCharBufLimit_(statement, column, buffer.data(), static_cast<int>(buffer.size()));
    // A caller that passes code judges the result itself; otherwise anything but a value or NULL
    // fails the test.
    if (code) {
        *code = result;
    } else {
        EXPECT_TRUE(result == IVLIB_OK || result == IVLIB_NULL_VALUE) << result << ": " << qeErrMsg();
    }
    return buffer.data();
}

// An empty list can mean no records or a failed statement; in the second case Execute has already
// failed the test.
std::vector<std::vector<std::string>> StackTest::Query(const std::string &sql)
{
    std::vector<std::vector<std::string>> rows;
    int statement = Execute(sql);
    if (!statement)
        return rows;
    const int columns = KOLVNumCols_(statement);
    while (KOLVFetchNext_(statement) == IVLIB_OK) {
        std::vector<std::string> row;
        for (int c = 1; c <= columns; ++c)
            row.push_back(Value(statement, c));
        rows.push_back(std::move(row));
    }
    KOLVQryFree_(statement);
    return rows;
}
