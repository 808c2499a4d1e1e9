/*
 * Drives the adapter's KOLV calls against a real database, so that a test sees the rows returned
 * and the message boxes raised. Boxes go through a hooked import into one locked list, which a
 * test empties by taking it. The fixture starts the library, connects and, on PostgreSQL, gives
 * each test its own schema; tear-down undoes this in reverse. In between, SQL goes through
 * Execute, on which Run and Query build, and Query reads its cells through Value.
 */
#include "stack.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "adapter_module.h"

namespace {

std::mutex boxLock;
std::vector<ShownBox> boxes;

// Answers IDOK at once, so no test waits for a click. A null title or text is stored as "", since
// a std::string can't be made from null.
int WINAPI RecordMessageBoxA(HWND, LPCSTR text, LPCSTR title, UINT)
{
    std::lock_guard<std::mutex> guard(boxLock);
    boxes.push_back({title ? title : "", text ? text : ""});
    return IDOK;
}

// Works only while a test runs, since current_test_info() is null otherwise. The result goes
// unquoted into SQL as a schema name, hence the underscores: "Reads/PostgreSQL" becomes
// "Reads_PostgreSQL".
std::string TestName()
{
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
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
    return value && *value ? std::string("Z:") + value : "";
}

std::string PostgresConnection()
{
    // A missing file is no error here: getline then leaves the string empty, which is what
    // RequireBackend looks for.
    std::ifstream file(Services() + "/postgres/connection");
    std::string connection;
    std::getline(file, connection);
    return connection;
}

}  // namespace

std::vector<ShownBox> TakeShownBoxes()
{
    std::lock_guard<std::mutex> guard(boxLock);
    // The returned vector is built before guard lets go, and moving from boxes leaves it empty, so
    // a box is handed out once.
    return std::move(boxes);
}

void RecordMessageBoxes(bool record)
{
    // GetModuleHandleA doesn't load anything, so the adapter must already be in the process.
    HMODULE adapter = GetModuleHandleA("kolv32.dll");
    const void *target = record ? reinterpret_cast<const void *>(&RecordMessageBoxA)
                                : reinterpret_cast<const void *>(GetProcAddress(GetModuleHandleA("user32.dll"), "MessageBoxA"));
    ASSERT_TRUE(HookImport(adapter, "USER32.dll", "MessageBoxA", target));
}

std::string ConnectionString(Backend backend, const std::string &name)
{
    if (backend == Backend::PostgreSQL)
        return PostgresConnection();
    const char *services = ServicesFolder();
    // Unlike TestFile, this path has no "Z:" in front: with neither variable set, name "a" gives
    // Database=/tmp/sqlite/a.db.
    return std::string("DRIVER={SQLite3};Database=") + (services ? services : "/tmp") + "/sqlite/" + name + ".db";
}

std::string TestFile(const std::string &name) { return Services() + "/sqlite/" + name; }

void RequireBackend(Backend backend)
{
    if (backend == Backend::PostgreSQL) {
        // A failed ASSERT returns from this function only, so a caller that must stop has to ask
        // HasFatalFailure(), as SetUp does.
        ASSERT_FALSE(PostgresConnection().empty()) << "no PostgreSQL cluster: run the tests through ctest, "
                                                      "whose fixture starts one";
    }
}

std::string BackendName(const ::testing::TestParamInfo<Backend> &info)
{
    return info.param == Backend::SQLite ? "SQLite" : "PostgreSQL";
}

void StackTest::SetUp()
{
    RequireBackend(GetParam());
    if (HasFatalFailure())
        return;
    RecordMessageBoxes(true);
    // Boxes left over from an earlier test would otherwise count as this one's.
    TakeShownBoxes();
    ASSERT_EQ(KOLVLibInit_(), 0) << qeErrMsg();
    const std::string name = TestName();
    connection_ = KOLVConnect_(ConnectionString(GetParam(), name).c_str());
    ASSERT_GT(connection_, 0) << qeErrMsg();
    if (GetParam() == Backend::PostgreSQL) {
        // A schema of the test's own, so that tests can run side by side.
        Run("DROP SCHEMA IF EXISTS " + name + " CASCADE");
        Run("CREATE SCHEMA " + name);
        Run("SET search_path TO " + name);
    }
}

void StackTest::TearDown()
{
    if (connection_) {
        // Must come before the disconnect, as it runs on the same connection.
        if (GetParam() == Backend::PostgreSQL)
            KOLVQryFree_(KOLVExecSQL_(connection_, ("DROP SCHEMA IF EXISTS " + TestName() + " CASCADE").c_str()));
        EXPECT_EQ(KOLVDisconnect_(connection_), 0) << qeErrMsg();
        EXPECT_EQ(KOLVLibTerm_(), 0) << qeErrMsg();
    }
}

// The caller owns the returned statement and must free it. Boxes shown up to here are dropped, so
// a test that looks at them later sees those of its own later calls.
int StackTest::Execute(const std::string &sql)
{
    int statement = KOLVExecSQL_(connection_, sql.c_str());
    EXPECT_GT(statement, 0) << sql << ": " << qeErrMsg();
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
    // Starts zeroed, so a call that writes nothing reads as "". A caller that passes code judges
    // the result itself; without it, anything but a value or NULL fails the test.
    std::vector<char> buffer(1 << 16);
    int result = KOLVValCharBufLimit_(statement, column, buffer.data(), static_cast<int>(buffer.size()));
    if (code) {
        *code = result;
    } else {
        EXPECT_TRUE(result == IVLIB_OK || result == IVLIB_NULL_VALUE) << result << ": " << qeErrMsg();
    }
    return buffer.data();
}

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
