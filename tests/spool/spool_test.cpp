// Results larger than memory: the records a host has read are kept by
// ivlib.dll in a spool (memory, then a temporary file) while the driver
// streams the rest.  CTest runs these with IVLIB_SPOOL_MEMORY=64K, so that a
// few thousand records reach the file.
#include <windows.h>
#include <psapi.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "stack.h"

namespace {

// The spool files of process pid in the temporary folder.
int SpoolFiles(DWORD pid)
{
    wchar_t folder[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, folder);
    const std::wstring pattern = std::wstring(folder) + L"ivlib-" + std::to_wstring(pid) + L"-*.spool";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    int files = 1;
    while (FindNextFileW(search, &found))
        ++files;
    FindClose(search);
    return files;
}

// This test program again, with only filter's tests and the environment
// changed by changes (an empty value unsets it): the process, and the read
// end of its standard output.
struct Child {
    PROCESS_INFORMATION process{};
    HANDLE output = nullptr;
    bool started = false;
};
Child StartSelf(const std::wstring &filter, const std::vector<std::pair<std::wstring, std::wstring>> &changes)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + filter;
    std::vector<std::pair<std::wstring, std::wstring>> before;
    for (const auto &change : changes) {
        wchar_t value[512] = L"";
        const DWORD length = GetEnvironmentVariableW(change.first.c_str(), value, 512);
        before.emplace_back(change.first, length ? value : L"");
        SetEnvironmentVariableW(change.first.c_str(), change.second.empty() ? nullptr : change.second.c_str());
    }
    Child child;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE writeEnd;
    CreatePipe(&child.output, &writeEnd, &inherit, 0);
    SetHandleInformation(child.output, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    child.started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child.process);
    for (const auto &value : before)
        SetEnvironmentVariableW(value.first.c_str(), value.second.empty() ? nullptr : value.second.c_str());
    CloseHandle(writeEnd);
    return child;
}

// What the child writes, up to until (or all of it, to its end).
std::string ReadFrom(const Child &child, const std::string &until = "")
{
    std::string said;
    char piece[256];
    DWORD got;
    while (child.started && (until.empty() || said.find(until) == std::string::npos) &&
           ReadFile(child.output, piece, sizeof piece, &got, nullptr) && got)
        said.append(piece, got);
    return said;
}

void EndChild(Child &child)
{
    CloseHandle(child.output);
    if (child.started) {
        WaitForSingleObject(child.process.hProcess, 60000);
        CloseHandle(child.process.hThread);
        CloseHandle(child.process.hProcess);
    }
}

// Runs the child to its end: its output.
std::string RunSelf(const std::wstring &filter, const std::vector<std::pair<std::wstring, std::wstring>> &changes)
{
    Child child = StartSelf(filter, changes);
    const std::string said = ReadFrom(child);
    EndChild(child);
    return said;
}

// The records 1..records, each with a 200-digit text, read to their end (and
// so into the spool): the statement, or 0 after a failure of the test.
int SpooledNumbers(int connection, int records)
{
    const std::string sql = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                            std::to_string(records) + ") SELECT i, printf('%0200d', i) FROM n";
    const int statement = qeExecSQL(connection, sql.c_str());
    if (statement <= 0 || qeFetchNumRecs(statement) != records) {
        ADD_FAILURE() << qeErrMsg();
        return 0;
    }
    return statement;
}

// Makes table anew on connection: the columns declared, and records rows
// of what values makes of i = 1, 2, ...
bool MadeNumbered(int connection, const std::string &table, const std::string &columns, const std::string &values,
                  int records)
{
    const std::string sqls[] = {"DROP TABLE IF EXISTS " + table, "CREATE TABLE " + table + " (" + columns + ")",
                                "INSERT INTO " + table + " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                "FROM n WHERE i < " + std::to_string(records) + ") SELECT " + values + " FROM n"};
    for (const std::string &sql : sqls)
        if (KOLVQryFree_(KOLVExecSQL_(connection, sql.c_str())) < 0) {
            ADD_FAILURE() << sql << ": " << qeErrMsg();
            return false;
        }
    return true;
}

// Record n's text: n letters' worth of a pattern, up to 6000 characters
// (past the 512 of a value of no known size, and the 4096 of a bound one);
// every seventh is NULL.
std::string Body(int n) { return std::string(static_cast<size_t>(n) * 37 % 6000, static_cast<char>('a' + n % 26)); }
bool IsNull(int n) { return n % 7 == 0; }

constexpr int kRecords = 3000;

class Spooled : public StackTest {
protected:
    void SetUp() override
    {
        StackTest::SetUp();
        if (HasFatalFailure())
            return;
        Run("CREATE TABLE spooled (id INTEGER, name VARCHAR(40), body TEXT)");
        for (int first = 1; first <= kRecords; first += 100) {
            std::string sql = "INSERT INTO spooled VALUES ";
            for (int n = first; n < first + 100; ++n)
                sql += (n == first ? "(" : ", (") + std::to_string(n) + ", 'name " + std::to_string(n) + "', " +
                       (IsNull(n) ? std::string("NULL") : "'" + Body(n) + "'") + ")";
            Run(sql);
        }
    }

    // Record n's values as the statement shows them, column by column.
    void ExpectRecord(int statement, int n, bool withBody)
    {
        ASSERT_EQ(KOLVRecNum_(statement), n);
        ASSERT_EQ(Value(statement, 1), std::to_string(n));
        ASSERT_EQ(Value(statement, 2), "name " + std::to_string(n));
        if (withBody) {
            int code;
            ASSERT_EQ(Value(statement, 3, &code), IsNull(n) ? "" : Body(n)) << "record " << n;
            ASSERT_EQ(code, IsNull(n) ? IVLIB_NULL_VALUE : IVLIB_OK) << "record " << n;
        }
    }
};

// A result a fetch brings record by record (a column of no known size) and
// one it brings in blocks (on the servers; SQLite keeps no declared size):
// counted, visited out of order, and read through, all from the spool once
// read, whatever part of it is in the file.
TEST_P(Spooled, RecordsReadOnceAreVisitedInAnyOrderFromTheSpool)
{
    const struct {
        const char *sql;
        bool withBody;
    } results[] = {
        {"SELECT id, name, body FROM spooled ORDER BY id", true},
        {"SELECT id, name FROM spooled ORDER BY id", false},
    };
    for (const auto &result : results) {
        SCOPED_TRACE(result.sql);
        const int statement = Execute(result.sql);
        ASSERT_GT(statement, 0);
        ASSERT_EQ(KOLVFetchNext_(statement), IVLIB_OK);
        ExpectRecord(statement, 1, result.withBody);
        EXPECT_EQ(KOLVFetchNumRecs_(statement), kRecords) << qeErrMsg();
        EXPECT_EQ(KOLVRecNum_(statement), 1) << "counting leaves the current record where it was";
        for (int n : {kRecords, 2, kRecords / 2, 1, kRecords - 1, 77, 2999, 1500, 3})
            if (KOLVFetchRandom_(statement, n) == IVLIB_OK)
                ExpectRecord(statement, n, result.withBody);
            else
                ADD_FAILURE() << "record " << n << ": " << qeErrMsg();
        ASSERT_EQ(KOLVFetchRandom_(statement, 1), IVLIB_OK);
        for (int n = 2; n <= kRecords; ++n) {
            ASSERT_EQ(KOLVFetchNext_(statement), IVLIB_OK) << n << ": " << qeErrMsg();
            ExpectRecord(statement, n, result.withBody);
        }
        EXPECT_EQ(KOLVFetchNext_(statement), IVLIB_NO_MORE_RECORDS);
        EXPECT_EQ(KOLVFetchRandom_(statement, kRecords + 1), IVLIB_ERR_RANGE);
        EXPECT_EQ(KOLVQryFree_(statement), IVLIB_OK);
    }
    EXPECT_EQ(SpoolFiles(GetCurrentProcessId()), 0) << "a freed statement's file is gone";
}

// A host that reads some records, leaves the result, and runs the statement
// again, or runs another on the same connection meanwhile.
TEST_P(Spooled, AResultLeftEarlyLetsTheConnectionAndTheStatementRunAgain)
{
    const int statement = KOLVQryAllocate_(connection_, "SELECT id, name, body FROM spooled WHERE id <= 2000 ORDER BY id");
    ASSERT_GT(statement, 0) << qeErrMsg();
    ASSERT_EQ(KOLVQryPrepare_(statement), IVLIB_OK) << qeErrMsg();
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(KOLVSQLExecute_(statement), IVLIB_OK) << qeErrMsg();
        for (int n = 1; n <= 10 + run; ++n)
            ASSERT_EQ(KOLVFetchNext_(statement), IVLIB_OK) << qeErrMsg();
        ExpectRecord(statement, 10 + run, true);
        EXPECT_EQ(Query("SELECT COUNT(*) FROM spooled"), (std::vector<std::vector<std::string>>{{"3000"}}));
        ASSERT_EQ(KOLVFetchNext_(statement), IVLIB_OK) << "reading on after another statement ran: " << qeErrMsg();
        ExpectRecord(statement, 11 + run, true);
    }
    EXPECT_EQ(KOLVFetchNumRecs_(statement), 2000);
    EXPECT_EQ(KOLVQryFree_(statement), IVLIB_OK);
}

INSTANTIATE_TEST_SUITE_P(Backends, Spooled, ::testing::Values(Backend::SQLite, Backend::PostgreSQL, Backend::MariaDB, Backend::BuiltInSQLite),
                         BackendName);

// The folders a spool cannot grow in: one missing, and one on a full file
// system (CTest's services_full_start mounts one beside the SQLite files,
// where the machine allows), emptied afterwards.
struct Unwritable {
    const char *what;
    const char *named;     // what the error text shows of it
    std::string folder;    // Windows path, ending in a backslash; "" when not there
    std::string freeing;   // a file whose deletion makes room, or ""
};

std::vector<Unwritable> UnwritableFolders()
{
    const std::string full = TestFile("..\\full\\");
    const bool mounted = GetFileAttributesA((full + "fill").c_str()) != INVALID_FILE_ATTRIBUTES;
    return {{"missing", "\\sqlite\\no-such-folder\\", TestFile("no-such-folder") + "\\", ""},
            {"full", "\\full\\", mounted ? full : "", mounted ? full + "fill" : ""}};
}

class SpoolFolder : public StackTest {};

// The temporary folder cannot take the file: reading past the memory bound
// fails with a text that names the folder, what was read stays readable,
// and once the folder can take it the records come on where they stopped.
TEST_P(SpoolFolder, AFolderThatCannotTakeTheFileIsNamedAndWhatWasReadStays)
{
    Run("CREATE TABLE spooled (id INTEGER, body VARCHAR(200))");
    // Past the memory bound and the megabyte the spool writes to its file at once.
    constexpr int kRecords = 8000;
    for (int first = 1; first <= kRecords; first += 200) {
        std::string sql = "INSERT INTO spooled VALUES ";
        for (int n = first; n < first + 200; ++n)
            sql += (n == first ? "(" : ", (") + std::to_string(n) + ", '" + std::string(190, 'x') + "')";
        Run(sql);
    }
    wchar_t saved[MAX_PATH + 1];
    GetEnvironmentVariableW(L"TMP", saved, MAX_PATH + 1);
    for (const Unwritable &folder : UnwritableFolders()) {
        SCOPED_TRACE(folder.what);
        if (folder.folder.empty()) {
            std::printf("no full file system to try: the %s case is left out\n", folder.what);
            continue;
        }
        SetEnvironmentVariableA("TMP", folder.folder.c_str());
        const int statement = Execute("SELECT id, body FROM spooled ORDER BY id");
        ASSERT_GT(statement, 0);
        int read = 0, code;
        while ((code = KOLVFetchNext_(statement)) == IVLIB_OK)
            ++read;
        EXPECT_EQ(code, IVLIB_ERR_RESOURCES);
        const std::string error = qeErrMsg();
        EXPECT_NE(error.find(folder.named), std::string::npos) << error;
        EXPECT_GT(read, 100);
        EXPECT_LT(read, kRecords);
        ASSERT_EQ(KOLVFetchRandom_(statement, 1), IVLIB_OK) << qeErrMsg();
        EXPECT_EQ(Value(statement, 1), "1");
        ASSERT_EQ(KOLVFetchRandom_(statement, read), IVLIB_OK) << qeErrMsg();
        EXPECT_EQ(Value(statement, 1), std::to_string(read));

        SetEnvironmentVariableW(L"TMP", saved);
        if (!folder.freeing.empty()) {
            EXPECT_TRUE(DeleteFileA(folder.freeing.c_str())) << GetLastError();
        }
        for (int n = read + 1; n <= kRecords; ++n) {
            ASSERT_EQ(KOLVFetchNext_(statement), IVLIB_OK) << n << ": " << qeErrMsg();
            ASSERT_EQ(Value(statement, 1), std::to_string(n));
        }
        EXPECT_EQ(KOLVFetchNext_(statement), IVLIB_NO_MORE_RECORDS);
        EXPECT_EQ(KOLVQryFree_(statement), IVLIB_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, SpoolFolder, ::testing::Values(Backend::SQLite), BackendName);

// SQLite's driver holds the file's read lock while a result has records
// left, and another connection's write waits for it.  A result that fits in
// the spool's memory (or IVLIB_READ_AHEAD) is read at its execution, and
// leaves the file free.
TEST(SpoolLocks, AResultThatFitsInMemoryLeavesTheSQLiteFileToWriters)
{
    RecordMessageBoxes(true);
    ASSERT_EQ(KOLVLibInit_(), 0);
    const std::string file = ConnectionString(Backend::SQLite, "spool_locks");
    const int reader = KOLVConnect_(file.c_str());
    const int writer = KOLVConnect_((file + ";Timeout=500").c_str());
    ASSERT_GT(reader, 0) << qeErrMsg();
    ASSERT_GT(writer, 0) << qeErrMsg();
    ASSERT_TRUE(MadeNumbered(reader, "locked", "id INTEGER", "i", 300));
    const int statement = KOLVExecSQL_(reader, "SELECT id FROM locked ORDER BY id");
    ASSERT_GT(statement, 0) << qeErrMsg();
    for (int n = 1; n <= 3; ++n)
        ASSERT_EQ(KOLVFetchNext_(statement), IVLIB_OK);
    const int update = KOLVExecSQL_(writer, "UPDATE locked SET id = id + 1000 WHERE id = 300");
    EXPECT_GT(update, 0) << "the writer waited for the reader: " << qeErrMsg();
    KOLVQryFree_(update);
    ASSERT_EQ(KOLVFetchRandom_(statement, 300), IVLIB_OK);
    char value[256];
    KOLVValCharBuf_(statement, 1, value);
    EXPECT_STREQ(value, "300") << "the record as it was read";
    EXPECT_EQ(KOLVQryFree_(statement), IVLIB_OK);
    EXPECT_EQ(KOLVDisconnect_(writer), IVLIB_OK);
    EXPECT_EQ(KOLVDisconnect_(reader), IVLIB_OK);

    // With IVLIB_READ_AHEAD=1K (a host that wants its first records at once,
    // as kolvsql at a terminal), the same result streams from execution on,
    // and holds the file's read lock until it is read: the writer waits out
    // its timeout.  A value that is no size is refused.
    const int prompt = KOLVConnect_((file + ";IVLIB_READ_AHEAD=1K").c_str());
    const int waiting = KOLVConnect_((file + ";Timeout=200").c_str());
    ASSERT_GT(prompt, 0) << qeErrMsg();
    ASSERT_GT(waiting, 0) << qeErrMsg();
    const int streaming = KOLVExecSQL_(prompt, "SELECT id FROM locked ORDER BY id");
    ASSERT_GT(streaming, 0) << qeErrMsg();
    ASSERT_EQ(KOLVFetchNext_(streaming), IVLIB_OK);
    const int blocked = KOLVExecSQL_(waiting, "UPDATE locked SET id = id + 1 WHERE id = 1");
    EXPECT_EQ(blocked, 0) << "the writer went past a result still being read";
    EXPECT_NE(std::string(qeErrMsg()).find("locked"), std::string::npos) << qeErrMsg();
    KOLVQryFree_(blocked);
    EXPECT_EQ(KOLVQryFree_(streaming), IVLIB_OK);
    EXPECT_EQ(KOLVConnect_((file + ";IVLIB_READ_AHEAD=lots").c_str()), 0);
    EXPECT_NE(std::string(qeErrMsg()).find("IVLIB_READ_AHEAD=lots is not a value it takes"), std::string::npos)
        << qeErrMsg();
    EXPECT_EQ(KOLVDisconnect_(waiting), IVLIB_OK);
    EXPECT_EQ(KOLVDisconnect_(prompt), IVLIB_OK);
    EXPECT_EQ(KOLVLibTerm_(), 0);
    TakeShownBoxes();
}

// The SQLite built in reads the rest of a result once the host leaves off
// (no call for a millisecond): a result left half read holds no lock, and the
// records it reads later are those of the file as it was.  Whatever the
// host does meanwhile (ends the result, runs it again, frees the statement,
// disconnects, ends the library) ends that reading, and nothing is lost.
TEST(BuiltInSQLite, AResultLeftHalfReadLeavesTheFileToWriters)
{
    RecordMessageBoxes(true);
    ASSERT_EQ(KOLVLibInit_(), 0);
    const std::string file = ConnectionString(Backend::BuiltInSQLite, "built_in_locks");
    const int reader = KOLVConnect_((file + ";IVLIB_READ_AHEAD=1K").c_str());  // as kolvsql at a terminal
    const int writer = KOLVConnect_((file + ";IVLIB_TIMEOUT=30").c_str());
    ASSERT_GT(reader, 0) << qeErrMsg();
    ASSERT_GT(writer, 0) << qeErrMsg();
    ASSERT_TRUE(MadeNumbered(reader, "locked", "id INTEGER, pad TEXT", "i, printf('%040d', i)", 30000));
    const char *query = "SELECT id, pad FROM locked ORDER BY id";
    const int statement = KOLVExecSQL_(reader, query);
    ASSERT_GT(statement, 0) << qeErrMsg();
    for (int n = 1; n <= 3; ++n)
        ASSERT_EQ(KOLVFetchNext_(statement), IVLIB_OK);
    const int update = KOLVExecSQL_(writer, "UPDATE locked SET id = -id WHERE id = 30000");
    EXPECT_GT(update, 0) << "the writer waited for the reader: " << qeErrMsg();
    KOLVQryFree_(update);
    ASSERT_EQ(KOLVFetchRandom_(statement, 30000), IVLIB_OK) << qeErrMsg();
    char value[256];
    KOLVValCharBuf_(statement, 1, value);
    EXPECT_STREQ(value, "30000") << "the record as it was read";
    EXPECT_EQ(KOLVQryFree_(statement), IVLIB_OK);
    EXPECT_EQ(KOLVDisconnect_(writer), IVLIB_OK);
    EXPECT_EQ(KOLVDisconnect_(reader), IVLIB_OK);

    // Each way of leaving a result that is still being read.
    const struct {
        const char *what;
        int (*leave)(int connection, int statement);
    } leaves[] = {
        {"ended", [](int, int s) { return KOLVEndSQL_(s); }},
        {"run again", [](int, int s) { return KOLVSQLExecute_(s) == IVLIB_OK ? KOLVFetchNext_(s) : -1; }},
        {"freed", [](int, int s) { return KOLVQryFree_(s); }},
        {"disconnected", [](int c, int) { return KOLVDisconnect_(c); }},
        {"the library ended", [](int, int) { return KOLVLibTerm_(); }},
    };
    for (const auto &leave : leaves) {
        SCOPED_TRACE(leave.what);
        const int connection = KOLVConnect_(file.c_str());
        ASSERT_GT(connection, 0) << qeErrMsg();
        const int left = KOLVExecSQL_(connection, query);
        ASSERT_GT(left, 0) << qeErrMsg();
        EXPECT_EQ(KOLVFetchNext_(left), IVLIB_OK);
        EXPECT_EQ(leave.leave(connection, left), IVLIB_OK) << qeErrMsg();
        if (std::string(leave.what) != "the library ended") {
            KOLVQryFree_(left);
            KOLVDisconnect_(connection);
        }
    }
    ASSERT_EQ(KOLVLibInit_(), 0);
    const int last = KOLVConnect_((file + ";IVLIB_TIMEOUT=30").c_str());
    const int count = KOLVExecSQL_(last, "UPDATE locked SET id = 0 WHERE id = 1");
    EXPECT_GT(count, 0) << "a reader left something locked: " << qeErrMsg();
    KOLVQryFree_(count);
    EXPECT_EQ(KOLVDisconnect_(last), IVLIB_OK);
    EXPECT_EQ(KOLVLibTerm_(), 0);
    TakeShownBoxes();
}

// The SQLite built in reads a result ahead of the host on a thread of its
// own, while the host reads and uses the connection otherwise: the host
// gets every record in order, then the failure that ended the reading,
// where it came; what it runs meanwhile on the same connection answers.
TEST(BuiltInSQLite, RecordsReadAheadComeInOrderAndThenTheFailureThatEndedThem)
{
    RecordMessageBoxes(true);
    ASSERT_EQ(KOLVLibInit_(), 0);
    const int connection = KOLVConnect_(ConnectionString(Backend::BuiltInSQLite, "built_in_ahead").c_str());
    ASSERT_GT(connection, 0) << qeErrMsg();
    ASSERT_TRUE(MadeNumbered(connection, "ahead", "id INTEGER PRIMARY KEY", "i", 20000));
    const struct {
        int failsAt;  // the record whose value fails, 0 for none
        int wait;     // milliseconds between executing and reading: the thread reads ahead meanwhile
    } cases[] = {{0, 0}, {0, 50}, {3000, 50}, {3000, 0}, {15000, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE("fails at " + std::to_string(c.failsAt) + ", read after " + std::to_string(c.wait) + " ms");
        const std::string query = "SELECT id, CASE WHEN id = " + std::to_string(c.failsAt) +
                                  " THEN abs(id - 9223372036854775807 - 1 - id) ELSE id * 2 END FROM ahead ORDER BY id";
        const int statement = KOLVExecSQL_(connection, query.c_str());
        ASSERT_GT(statement, 0) << qeErrMsg();
        Sleep(c.wait);
        int records = 0, fetched;
        char id[32], twice[32];
        while ((fetched = KOLVFetchNext_(statement)) == IVLIB_OK) {
            ++records;
            KOLVValCharBuf_(statement, 1, id);
            KOLVValCharBuf_(statement, 2, twice);
            ASSERT_EQ(std::to_string(records), id);
            ASSERT_EQ(std::to_string(2 * records), twice);
            if (records % 4000 == 0) {
                const int count = KOLVExecSQL_(connection, "SELECT count(*) FROM ahead");
                ASSERT_GT(count, 0) << qeErrMsg();
                ASSERT_EQ(KOLVFetchNext_(count), IVLIB_OK);
                char counted[32];
                KOLVValCharBuf_(count, 1, counted);
                EXPECT_STREQ(counted, "20000");
                KOLVQryFree_(count);
            }
        }
        if (c.failsAt) {
            EXPECT_EQ(records, c.failsAt - 1);
            EXPECT_NE(fetched, IVLIB_NO_MORE_RECORDS);
            EXPECT_NE(std::string(qeErrMsg()).find("integer overflow"), std::string::npos) << qeErrMsg();
        } else {
            EXPECT_EQ(records, 20000);
            EXPECT_EQ(fetched, IVLIB_NO_MORE_RECORDS) << qeErrMsg();
        }
        EXPECT_EQ(KOLVQryFree_(statement), IVLIB_OK);
    }
    EXPECT_EQ(KOLVDisconnect_(connection), IVLIB_OK);
    EXPECT_EQ(KOLVLibTerm_(), 0);
    TakeShownBoxes();
}

// A real that is not a whole number may be written out by the host's
// thread rather than by the reader's: either way as SQLite writes it
// (its CAST to text).
TEST(BuiltInSQLite, RealsReadAsSQLiteWritesThem)
{
    RecordMessageBoxes(true);
    ASSERT_EQ(KOLVLibInit_(), 0);
    const char *form = std::getenv("IVLIB_DRIVER_TEXT");  // a file of its own for each run of the test
    const int connection =
        KOLVConnect_(ConnectionString(Backend::BuiltInSQLite, std::string("built_in_reals_") + (form ? form : "")).c_str());
    ASSERT_GT(connection, 0) << qeErrMsg();
    ASSERT_TRUE(MadeNumbered(connection, "reals", "id INTEGER PRIMARY KEY, x REAL",
                             "i, CASE i % 8 WHEN 0 THEN i / 100.0 WHEN 1 THEN 1.0 / i WHEN 2 THEN -i / 3.0 "
                             "WHEN 3 THEN i * 1e-9 WHEN 4 THEN 1e300 / i WHEN 5 THEN i + 0.5 WHEN 6 THEN i * 1.0 "
                             "ELSE 3.0e-310 * i END",
                             24000));
    for (int wait : {0, 50}) {  // the reader behind the host, and far ahead of it
        SCOPED_TRACE("read after " + std::to_string(wait) + " ms");
        const int statement = KOLVExecSQL_(connection, "SELECT x, CAST(x AS TEXT) FROM reals ORDER BY id");
        ASSERT_GT(statement, 0) << qeErrMsg();
        Sleep(wait);
        int records = 0;
        char read[64], written[64];
        while (KOLVFetchNext_(statement) == IVLIB_OK) {
            ++records;
            KOLVValCharBuf_(statement, 1, read);
            KOLVValCharBuf_(statement, 2, written);
            ASSERT_STREQ(read, written) << "record " << records;
        }
        EXPECT_EQ(records, 24000) << qeErrMsg();
        EXPECT_EQ(KOLVQryFree_(statement), IVLIB_OK);
    }
    EXPECT_EQ(KOLVDisconnect_(connection), IVLIB_OK);
    EXPECT_EQ(KOLVLibTerm_(), 0);
    TakeShownBoxes();
}

// SQLite's driver, reading a record at a time (StepAPI=1, as the library
// connects), takes a statement that begins with WITH for a query: a WITH ...
// INSERT, UPDATE or DELETE still runs, once, and says how many rows it
// changed; so with StepAPI=0 in the host's string.  A WITH query reads.
TEST(SQLiteStepping, AStatementThatBeginsWithWithRunsOnceWhateverItDoes)
{
    RecordMessageBoxes(true);
    ASSERT_EQ(KOLVLibInit_(), 0);
    const char *connections[] = {"", ";StepAPI=0"};
    const struct {
        const char *sql;
        int changed;
        const char *after;  // the table's ids afterwards
    } statements[] = {
        {"WITH n(i) AS (SELECT 5) INSERT INTO w SELECT i FROM n", 1, "5"},
        {" /* a comment */ with recursive n(i) as (select 6 union all select i + 1 from n where i < 8) "
         "insert into w select i from n", 3, "5,6,7,8"},
        {"WITH big(i) AS (SELECT 7) UPDATE w SET id = id * 10 WHERE id >= (SELECT i FROM big)", 2, "5,6,70,80"},
        {"WITH gone(i) AS (VALUES (6), (70)) DELETE FROM w WHERE id IN (SELECT i FROM gone)", 2, "5,80"},
        {"WITH \"insert\"(i) AS (SELECT 9) INSERT INTO w SELECT i FROM \"insert\"", 1, "5,80,9"},
    };
    for (const char *given : connections) {
        SCOPED_TRACE(given);
        const int connection = KOLVConnect_((ConnectionString(Backend::SQLite, "spool_with") + given).c_str());
        ASSERT_GT(connection, 0) << qeErrMsg();
        for (const char *sql : {"DROP TABLE IF EXISTS w", "CREATE TABLE w (id INTEGER)"})
            ASSERT_GT(KOLVQryFree_(KOLVExecSQL_(connection, sql)), -1) << sql;
        for (const auto &st : statements) {
            SCOPED_TRACE(st.sql);
            const int statement = KOLVExecSQL_(connection, st.sql);
            ASSERT_GT(statement, 0) << qeErrMsg();
            EXPECT_EQ(KOLVFetchNumRecs_(statement), st.changed) << "rows changed";
            KOLVQryFree_(statement);
            const int ids = KOLVExecSQL_(
                connection, "WITH c(ids) AS (SELECT group_concat(id) FROM (SELECT id FROM w ORDER BY rowid)) "
                            "SELECT ids FROM c");
            ASSERT_GT(ids, 0) << qeErrMsg();
            ASSERT_EQ(KOLVFetchNext_(ids), IVLIB_OK);
            char value[256];
            KOLVValCharBuf_(ids, 1, value);
            EXPECT_STREQ(value, st.after);
            KOLVQryFree_(ids);
        }
        EXPECT_EQ(KOLVDisconnect_(connection), IVLIB_OK);
    }
    EXPECT_EQ(KOLVLibTerm_(), 0);
    EXPECT_TRUE(TakeShownBoxes().empty()) << "a statement failed";
}

// A host killed while its result is in the file leaves no file behind: the
// test runs itself as that host and kills it once it has read far enough.
TEST(SpoolFile, AKilledHostLeavesNothingInTheTemporaryFolder)
{
    if (std::getenv("KOLV_SPOOL_CHILD")) {
        ASSERT_EQ(KOLVLibInit_(), 0);
        const int connection = KOLVConnect_(ConnectionString(Backend::SQLite, "spool_killed").c_str());
        ASSERT_GT(connection, 0) << qeErrMsg();
        ASSERT_GT(SpooledNumbers(connection, 100000), 0);
        std::printf("spooled\n");
        std::fflush(stdout);
        Sleep(INFINITE);
    }
    Child child = StartSelf(L"SpoolFile.*", {{L"KOLV_SPOOL_CHILD", L"1"}});
    ASSERT_TRUE(child.started);
    const std::string said = ReadFrom(child, "spooled");
    EXPECT_NE(said.find("spooled"), std::string::npos) << said;
    const DWORD pid = child.process.dwProcessId;
    EXPECT_EQ(SpoolFiles(pid), 1) << "the host's result is in the file";
    TerminateProcess(child.process.hProcess, 9);
    EndChild(child);
    // The system closes the dead host's handles, and with them deletes the file.
    for (int wait = 0; wait < 50 && SpoolFiles(pid); ++wait)
        Sleep(100);
    EXPECT_EQ(SpoolFiles(pid), 0);
}

// The spool file lets its user alone open it: every entry of its access
// list is the user's, or the system's own (under Wine, which reads the list
// from the file's mode: a mode that gives group and others nothing).
TEST(SpoolFile, OnlyItsUserMayOpenIt)
{
    ASSERT_EQ(KOLVLibInit_(), 0);
    const int connection = KOLVConnect_(ConnectionString(Backend::SQLite, "spool_owner").c_str());
    ASSERT_GT(connection, 0) << qeErrMsg();
    const int statement = SpooledNumbers(connection, 3000);
    ASSERT_GT(statement, 0);

    wchar_t folder[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, folder);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((std::wstring(folder) + L"ivlib-" + std::to_wstring(GetCurrentProcessId()) +
                                    L"-*.spool").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE) << "no spool file";
    FindClose(search);
    const std::wstring path = std::wstring(folder) + found.cFileName;

    HANDLE token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    unsigned char user[256];
    DWORD length;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &length));
    CloseHandle(token);
    const PSID me = reinterpret_cast<TOKEN_USER *>(user)->User.Sid;
    unsigned char systemSid[SECURITY_MAX_SID_SIZE];
    DWORD systemSize = sizeof systemSid;
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &systemSize));
    const PSID system = systemSid;

    std::vector<unsigned char> descriptor(4096);
    ASSERT_TRUE(GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(),
                                 static_cast<DWORD>(descriptor.size()), &length)) << GetLastError();
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.data(), &present, &acl, &defaulted));
    ASSERT_TRUE(present && acl) << "no access list: everyone may open it";
    ASSERT_GT(acl->AceCount, 0);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        ACE_HEADER *ace;
        ASSERT_TRUE(GetAce(acl, i, reinterpret_cast<void **>(&ace)));
        if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        const PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart;
        EXPECT_TRUE(EqualSid(sid, me) || EqualSid(sid, system)) << "entry " << i << " lets another open the file";
    }
    EXPECT_EQ(KOLVQryFree_(statement), IVLIB_OK);
    EXPECT_EQ(KOLVDisconnect_(connection), IVLIB_OK);
    EXPECT_EQ(KOLVLibTerm_(), 0);
}

// What a process that no longer runs left in the temporary folder (its
// Wine server killed, it never closed its files) goes at the next start of
// the library; a file of a process that runs, or one still open, stays.
TEST(SpoolFile, WhatAProcessThatEndedLeftGoesAtTheNextStart)
{
    // A process that has ended, with the number and start time it had.
    auto started = [](HANDLE process) {
        FILETIME created, exited, kernel, user;
        GetProcessTimes(process, &created, &exited, &kernel, &user);
        wchar_t text[17];
        swprintf(text, 17, L"%08lx%08lx", created.dwHighDateTime, created.dwLowDateTime);
        return std::wstring(text);
    };
    Child ended = StartSelf(L"NoTest", {});
    ASSERT_TRUE(ended.started);
    ReadFrom(ended);
    WaitForSingleObject(ended.process.hProcess, 60000);
    const std::wstring endedName = std::to_wstring(ended.process.dwProcessId) + L"-" + started(ended.process.hProcess);
    EndChild(ended);
    const std::wstring runningName = std::to_wstring(GetCurrentProcessId()) + L"-" + started(GetCurrentProcess());

    wchar_t folder[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, folder);
    const struct {
        std::wstring name;
        bool open, goes;
    } files[] = {
        {L"ivlib-" + endedName + L"-1.spool", false, true},
        {L"ivlib-" + endedName + L"-2.spool", true, false},     // open: not the ended process's after all
        {L"ivlib-" + runningName + L"-7.spool", false, false},  // this process's
        {L"ivlib-" + std::to_wstring(GetCurrentProcessId()) + L"-0000000000000001-3.spool", false, true},  // a number taken again
        {L"ivlib-notes.txt", false, false},
    };
    std::vector<HANDLE> open;
    for (const auto &file : files) {
        HANDLE handle = CreateFileW((std::wstring(folder) + file.name).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        if (file.open)
            open.push_back(handle);
        else
            CloseHandle(handle);
    }
    ASSERT_EQ(KOLVLibInit_(), 0);
    EXPECT_EQ(KOLVLibTerm_(), 0);
    for (HANDLE handle : open)
        CloseHandle(handle);
    for (const auto &file : files) {
        const std::wstring path = std::wstring(folder) + file.name;
        const bool there = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
        EXPECT_EQ(there, !file.goes) << std::string(file.name.begin(), file.name.end());
        DeleteFileW(path.c_str());
    }
}

// IVLIB_SPOOL_MEMORY is a size from 0 to 1G: digits and K, M or G; anything
// else is told at qeLibInit, and the default (16M) holds.  Each value in a
// process of its own, which reads 600 kB of records and says whether they
// went to a file.
TEST(SpoolMemory, ASizeOrANoticeAndTheDefault)
{
    if (std::getenv("KOLV_SPOOL_MEMORY_CHILD")) {
        ASSERT_EQ(qeLibInit(), IVLIB_OK);
        std::printf("notice: %s\n", qeErrMsg());
        const int connection = qeConnect(ConnectionString(Backend::SQLite, "spool_memory").c_str());
        ASSERT_GT(connection, 0) << qeErrMsg();
        const int statement = SpooledNumbers(connection, 3000);
        ASSERT_GT(statement, 0);
        std::printf("kept in %s\n", SpoolFiles(GetCurrentProcessId()) ? "a file" : "memory");
        qeQryFree(statement);
        qeDisconnect(connection);
        qeLibTerm();
        return;
    }
    const struct {
        const wchar_t *value;
        bool noticed;
        const char *keptIn;
    } cases[] = {
        {L"", false, "memory"},        {L"64K", false, "a file"},    {L"64k", false, "a file"},
        {L"0", false, "a file"},       {L"1G", false, "memory"},     {L"1048576", false, "memory"},
        {L"-1", true, "memory"},       {L"-64K", true, "memory"},    {L"99999999999999999999", true, "memory"},
        {L"18446744073709551615M", true, "memory"},                  {L"2G", true, "memory"},
        {L"abc", true, "memory"},      {L"64KB", true, "memory"},    {L" 64K", true, "memory"},
    };
    for (const auto &c : cases) {
        const std::string value(c.value, c.value + wcslen(c.value));
        SCOPED_TRACE("IVLIB_SPOOL_MEMORY=" + value);
        const std::string said =
            RunSelf(L"SpoolMemory.*", {{L"KOLV_SPOOL_MEMORY_CHILD", L"1"}, {L"IVLIB_SPOOL_MEMORY", c.value}});
        EXPECT_NE(said.find(std::string("kept in ") + c.keptIn), std::string::npos) << said;
        const bool noticed = said.find("notice: ivlib: IVLIB_SPOOL_MEMORY=" + value + " is not a size") != std::string::npos;
        EXPECT_EQ(noticed, c.noticed) << said;
    }
}

// A host that goes back to records already in the spool's file, and then
// reads on, so that more records go to the file after it was read from:
// every record reads back as it was (the file's writes once followed its
// read position, and overwrote records).  With IVLIB_SPOOL_MEMORY=64K, in a
// process of its own, on each SQLite route.
TEST(SpoolFile, RecordsReadBackAndThenOnStayWhole)
{
    if (std::getenv("KOLV_SPOOL_BACK_CHILD")) {
        ASSERT_EQ(KOLVLibInit_(), 0);
        for (Backend backend : {Backend::SQLite, Backend::BuiltInSQLite}) {
            const int connection = KOLVConnect_(ConnectionString(backend, "spool_back").c_str());
            ASSERT_GT(connection, 0) << qeErrMsg();
            const int statement = KOLVExecSQL_(connection,
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
                "SELECT i, printf('%0200d', i) FROM n");
            ASSERT_GT(statement, 0) << qeErrMsg();
            char value[256];
            for (int n = 1; n <= 30000; ++n) {
                ASSERT_EQ(KOLVFetchNext_(statement), IVLIB_OK) << NameOf(backend) << " record " << n << ": " << qeErrMsg();
                ASSERT_EQ(KOLVValCharBuf_(statement, 1, value), IVLIB_OK) << qeErrMsg();
                ASSERT_EQ(std::atoi(value), n) << NameOf(backend);
                if (n % 3000 == 0) {  // back to the first records and the middle ones, then on from here
                    ASSERT_EQ(KOLVFetchRandom_(statement, 1), IVLIB_OK) << qeErrMsg();
                    ASSERT_EQ(KOLVFetchRandom_(statement, n / 2), IVLIB_OK) << qeErrMsg();
                    ASSERT_EQ(KOLVFetchRandom_(statement, n), IVLIB_OK) << qeErrMsg();
                }
            }
            // Every record again, from the file.
            ASSERT_EQ(KOLVFetchRandom_(statement, 1), IVLIB_OK) << qeErrMsg();
            for (int n = 1; n <= 30000; ++n) {
                ASSERT_EQ(n == 1 ? IVLIB_OK : KOLVFetchNext_(statement), IVLIB_OK) << qeErrMsg();
                ASSERT_EQ(KOLVValCharBuf_(statement, 2, value), IVLIB_OK) << NameOf(backend) << " record " << n;
                ASSERT_EQ(std::atoi(value), n) << NameOf(backend) << " read again";
            }
            if (backend == Backend::BuiltInSQLite) {
                // A result that its reader thread writes to the file while
                // the host reads the file behind it.
                const int large = KOLVExecSQL_(connection,
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) "
                    "SELECT i, printf('%060d', i) FROM n");
                ASSERT_GT(large, 0) << qeErrMsg();
                for (int n = 1; n <= 300000; ++n) {
                    ASSERT_EQ(KOLVFetchNext_(large), IVLIB_OK) << "record " << n << ": " << qeErrMsg();
                    ASSERT_EQ(KOLVValCharBuf_(large, 2, value), IVLIB_OK) << "record " << n << ": " << qeErrMsg();
                    ASSERT_EQ(std::atoi(value), n);
                }
                KOLVQryFree_(large);
            }
            std::printf("%s read whole\n", NameOf(backend));
            KOLVQryFree_(statement);
            KOLVDisconnect_(connection);
        }
        KOLVLibTerm_();
        return;
    }
    const std::string said = RunSelf(L"SpoolFile.RecordsReadBackAndThenOnStayWhole",
                                     {{L"KOLV_SPOOL_BACK_CHILD", L"1"}, {L"IVLIB_SPOOL_MEMORY", L"64K"}});
    EXPECT_NE(said.find("SQLite read whole"), std::string::npos) << said;
    EXPECT_NE(said.find("BuiltInSQLite read whole"), std::string::npos) << said;
}

}  // namespace
