// ivlib.dll on its own terms: bad input, set-up and shut-down, threads and
// leaks.
#include <windows.h>
#include <psapi.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <functional>
#include <thread>

#include "library.h"

namespace {

// A table of bad calls runs against one connection and a few shared statements. None of the rows
// may change those statements, because later rows and the checks after the loop count on the state
// they were made in.
TEST_F(Library, BadInputIsAnsweredWithACodeAndAText)
{
    const int connection = qeConnect(SQLiteFile("library_bad_input").c_str());
    ASSERT_GT(connection, 0) << qeErrMsg();
    // One record of two columns, so that column 3 and record 2 in the table below are the first
    // ones past the end; column b serves the NULL check at the end.
    const int rows = qeExecSQL(connection, "SELECT 1 AS a, NULL AS b");
    ASSERT_GT(rows, 0) << qeErrMsg();
    // A statement without a result set still gets a positive handle; fetching from it is an error
    // of state, not of handle.
    const int noRows = qeExecSQL(connection, "CREATE TABLE IF NOT EXISTS t (a INTEGER)");
    ASSERT_GT(noRows, 0) << qeErrMsg();
    const int unexecuted = qeQryAllocate(connection, "SELECT 1");
    const int freed = qeExecSQL(connection, "SELECT 1");
    ASSERT_EQ(qeQryFree(freed), IVLIB_OK);
    char buffer[IVLIB_VALUE_CAPACITY];

    // code is what the call returns: 0 from calls that would give a handle, an IVLIB_ERR_ code
    // from the others. The calls are held as lambdas so that each runs inside the loop, just
    // before its error text is read.
    struct Row { const char *what; std::function<int()> call; int code; };
    // The rows nesting one call in another test the outer one. For "SELEC", qeQryAllocate has to
    // accept the text and give a handle, since the error expected is the database's, raised by
    // qeSQLExecute.
    const Row table[] = {
        {"connect to NULL", [] { return qeConnect(nullptr); }, 0},
        {"connect to a missing driver", [] { return qeConnect("DRIVER={No Such Driver};Database=x"); }, 0},
        {"connection 0", [] { return qeDisconnect(0); }, IVLIB_ERR_HANDLE},
        {"negative connection", [] { return qeDisconnect(-3); }, IVLIB_ERR_HANDLE},
        {"connection past the table", [] { return qeDisconnect(40000); }, IVLIB_ERR_HANDLE},
        {"statement as connection", [&] { return qeDisconnect(rows); }, IVLIB_ERR_HANDLE},
        {"connection as statement", [&] { return qeFetchNext(connection); }, IVLIB_ERR_HANDLE},
        {"freed statement", [&] { return qeFetchNext(freed); }, IVLIB_ERR_HANDLE},
        {"unknown select option", [&] { return qeSetSelectOptions(connection, 0x01); }, IVLIB_ERR_ARGUMENT},
        {"NULL SQL to execute", [&] { return qeExecSQL(connection, nullptr); }, 0},
        {"NULL SQL to allocate", [&] { return qeQryAllocate(connection, nullptr); }, 0},
        {"bad SQL to execute", [&] { return qeSQLExecute(qeQryAllocate(connection, "SELEC")); }, IVLIB_ERR_DATABASE},
        {"fetch before executing", [&] { return qeFetchNext(unexecuted); }, IVLIB_ERR_STATE},
        {"fetch without rows", [&] { return qeFetchNext(noRows); }, IVLIB_ERR_STATE},
        {"value before the first fetch", [&] { return qeValCharBuf(rows, 1, buffer, "", 0); }, IVLIB_ERR_STATE},
        {"value into NULL", [&] { return qeValCharBuf(rows, 1, nullptr, "", 0); }, IVLIB_ERR_ARGUMENT},
        {"negative limit", [&] { return qeValCharBuf(rows, 1, buffer, "", -1); }, IVLIB_ERR_ARGUMENT},
        {"column 0", [&] { return qeColType(rows, 0); }, IVLIB_ERR_RANGE},
        {"column past the last", [&] { return qeColType(rows, 3); }, IVLIB_ERR_RANGE},
        {"name into NULL", [&] { return qeColNameBuf(rows, 1, nullptr); }, IVLIB_ERR_ARGUMENT},
        {"record 0", [&] { return qeFetchRandom(rows, 0); }, IVLIB_ERR_RANGE},
        {"record past the last", [&] { return qeFetchRandom(rows, 2); }, IVLIB_ERR_RANGE},
        {"negative record", [&] { return qeFetchRandom(rows, -1); }, IVLIB_ERR_RANGE},
        {"unknown info item", [&] { return qeGetODBCInfoCharBuf(connection, 4242, buffer); }, IVLIB_ERR_ARGUMENT},
        {"info into NULL", [&] { return qeGetODBCInfoCharBuf(connection, SQL_DBMS_NAME, nullptr); }, IVLIB_ERR_ARGUMENT},
        {"unknown source kind", [] { return qeSources(7); }, 0},
        {"unknown table kind", [&] { return qeTables(connection, "*", "*", "*", 8); }, 0},
        {"catalog answer executed again", [&] { return qeSQLExecute(qeTables(connection, "*", "*", "*", 3)); }, IVLIB_ERR_STATE},
    };
    for (const Row &row : table) {
        EXPECT_EQ(row.call(), row.code) << row.what;
        EXPECT_STRNE(qeErrMsg(), "") << row.what << " left no error text";
    }
    // The failed fetches in the table must not have moved the cursor: the only record of rows is
    // still there to be fetched.
    EXPECT_EQ(qeFetchNext(rows), IVLIB_OK);
    EXPECT_STREQ(qeErrMsg(), "") << "a call that succeeds leaves no error text";
    // A NULL has its own return code, and the buffer receives the text given as the fourth
    // argument, here "(null)".
    EXPECT_EQ(qeValCharBuf(rows, 2, buffer, "(null)", 0), IVLIB_NULL_VALUE);
    EXPECT_STREQ(buffer, "(null)");
    EXPECT_EQ(qeDisconnect(connection), IVLIB_OK);
}

// A plain TEST rather than the Library fixture, whose SetUp would already have called qeLibInit.
TEST(LibraryLifecycle, NothingWorksBeforeInitOrAfterTerm)
{
    EXPECT_EQ(qeLibTerm(), IVLIB_ERR_NOT_READY);
    EXPECT_EQ(qeConnect(SQLiteFile("library_lifecycle").c_str()), 0);
    EXPECT_STRNE(qeErrMsg(), "");
    // The library's state is checked ahead of the handle: 1 names no statement here, yet the
    // answer is NOT_READY and not HANDLE.
    EXPECT_EQ(qeFetchNext(1), IVLIB_ERR_NOT_READY);
    EXPECT_EQ(qeSources(IVLIB_SOURCES_ALL), 0);

    // Init nests; the last term closes whatever is still open.
    ASSERT_EQ(qeLibInit(), IVLIB_OK);
    // Two inits need two terms: the first term below leaves the library running, the second shuts
    // it down.
    ASSERT_EQ(qeLibInit(), IVLIB_OK);
    int connection = qeConnect(SQLiteFile("library_lifecycle").c_str());
    ASSERT_GT(connection, 0) << qeErrMsg();
    int statement = qeExecSQL(connection, "SELECT 1");
    ASSERT_GT(statement, 0) << qeErrMsg();
    EXPECT_EQ(qeLibTerm(), IVLIB_OK);
    EXPECT_EQ(qeFetchNext(statement), IVLIB_OK) << "still open after the inner term";
    EXPECT_EQ(qeLibTerm(), IVLIB_OK);
    EXPECT_EQ(qeFetchNext(statement), IVLIB_ERR_NOT_READY);

    // With the library ready again the answer for the old number changes from NOT_READY to HANDLE:
    // a new init does not bring earlier handles back to life.
    ASSERT_EQ(qeLibInit(), IVLIB_OK);
    EXPECT_EQ(qeFetchNext(statement), IVLIB_ERR_HANDLE) << "closed by the term";
    EXPECT_EQ(qeDisconnect(connection), IVLIB_ERR_HANDLE);
    EXPECT_EQ(qeLibTerm(), IVLIB_OK);
}

// Small means 1 to 32767, the positive range of a signed 16-bit integer.
TEST_F(Library, HandlesAreSmallAndAFreedOneComesBackLast)
{
    int connection = qeConnect(SQLiteFile("library_handles").c_str());
    ASSERT_GT(connection, 0);
    int first = qeQryAllocate(connection, "SELECT 1");
    ASSERT_EQ(qeQryFree(first), IVLIB_OK);
    // Each handle is freed before the next is asked for, so a table that reused the latest freed
    // slot, or the lowest, would give first back on the first turn.
    for (int i = 0; i < 100; ++i) {
        int handle = qeQryAllocate(connection, "SELECT 1");
        EXPECT_GT(handle, 0);
        EXPECT_LE(handle, 32767);
        EXPECT_NE(handle, first) << "a freed handle came back before the others";
        qeQryFree(handle);
    }
    // The list of sources comes without a connection and is read like any statement. How many
    // there are depends on the machine, so the count is only checked not to be negative.
    int sources = qeSources(IVLIB_SOURCES_ALL);
    ASSERT_GT(sources, 0) << qeErrMsg();
    char name[IVLIB_NAME_CAPACITY];
    EXPECT_EQ(qeNumCols(sources), 2);
    EXPECT_EQ(qeColNameBuf(sources, 1, name), IVLIB_OK);
    EXPECT_STREQ(name, "NAME");
    EXPECT_GE(qeFetchNumRecs(sources), 0);
    qeDisconnect(connection);
}

// The thread that used a statement last, then freed it, reaches whatever
// its number is given to next.
TEST_F(Library, AHandleThatComesRoundAgainIsTheNewStatement)
{
    int connection = qeConnect(SQLiteFile("library_round").c_str());
    ASSERT_GT(connection, 0);
    int old = qeExecSQL(connection, "SELECT 'old'");
    ASSERT_EQ(qeFetchNext(old), IVLIB_OK);
    ASSERT_EQ(qeQryFree(old), IVLIB_OK);
    int handle = 0;
    // Freeing before each allocation keeps the table nearly empty while the numbers move on; 32767
    // tries are enough to pass every number once. The first turn frees handle 0, and its result is
    // ignored.
    for (int tries = 0; tries < 32767 && handle != old; ++tries) {
        qeQryFree(handle);
        handle = qeQryAllocate(connection, "SELECT 'new'");
        ASSERT_GT(handle, 0) << qeErrMsg();
    }
    ASSERT_EQ(handle, old);
    // The old statement had been executed and stood on a record. An answer of STATE shows that the
    // new one inherited neither.
    EXPECT_EQ(qeFetchNext(handle), IVLIB_ERR_STATE) << "not executed yet";
    ASSERT_EQ(qeSQLExecute(handle), IVLIB_OK) << qeErrMsg();
    ASSERT_EQ(qeFetchNext(handle), IVLIB_OK);
    char value[IVLIB_VALUE_CAPACITY];
    EXPECT_EQ(qeValCharBuf(handle, 1, value, "", 0), IVLIB_OK);
    EXPECT_STREQ(value, "new");
    qeDisconnect(connection);
}

// Each thread its own connection and its own database, all at once, through
// the adapter; and each thread its own error text.
TEST(LibraryThreads, ConnectionsOnSeveralThreadsAtOnce)
{
    // Boxes are recorded instead of shown; a real one would block its thread until somebody
    // pressed OK.
    RecordMessageBoxes(true);
    ASSERT_EQ(KOLVLibInit_(), IVLIB_OK);
    constexpr int kThreads = 8, kRounds = 60;
    // The threads only count their failures; the main thread checks the total once all have been
    // joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while the threads run; failures may be a
        // reference since the joins come before it goes out of scope.
        threads.emplace_back([t, &failures] {
            int connection = KOLVConnect_(SQLiteFile("threads_" + std::to_string(t)).c_str());
            if (connection <= 0) {
                ++failures;
                return;
            }
            // A table left by an earlier run would upset the counts below.
            KOLVQryFree_(KOLVExecSQL_(connection, "DROP TABLE IF EXISTS n"));
            KOLVQryFree_(KOLVExecSQL_(connection, "CREATE TABLE n (v INTEGER)"));
            for (int round = 0; round < kRounds; ++round) {
                KOLVQryFree_(KOLVExecSQL_(connection, ("INSERT INTO n VALUES (" + std::to_string(round) + ")").c_str()));
                // Round 0 inserts the first row, so COUNT(*) is round + 1: after round 59 it is
                // 60.
                int count = KOLVExecSQL_(connection, "SELECT COUNT(*), SUM(v) FROM n");
                char value[IVLIB_VALUE_CAPACITY] = "";  // limit 0 means the default capacity
                if (count <= 0 || KOLVFetchNext_(count) != 0 || KOLVValCharBuf_(count, 1, value) != 0 ||
                    std::atoi(value) != round + 1)
                    ++failures;
                KOLVQryFree_(count);
                // Odd threads fail on purpose; the others must not see it.
                if (t % 2 && KOLVExecSQL_(connection, "SELEC") == 0 && std::string(qeErrMsg()).empty())
                    ++failures;
                // Even threads make only calls that should succeed, so a text found here would
                // have come from another thread.
                if (t % 2 == 0 && KOLVFetchNumRecs_(KOLVExecSQL_(connection, "SELECT 1")) == 1 && *qeErrMsg())
                    ++failures;
            }
            KOLVDisconnect_(connection);
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    // Only the deliberate errors may raise a box: 4 odd threads of 60 rounds make 240. A box from
    // any other failing call would break the count.
    EXPECT_EQ(TakeShownBoxes().size(), static_cast<size_t>(kThreads / 2 * kRounds));
    EXPECT_EQ(KOLVLibTerm_(), IVLIB_OK);
}

size_t PrivateBytes()
{
    // The EX structure adds PrivateUsage; its size, passed as the last argument, tells the call to
    // fill that in. Private bytes count committed memory, whether or not it is paged in.
    PROCESS_MEMORY_COUNTERS_EX counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters), sizeof counters);
    return counters.PrivateUsage;
}

TEST_F(Library, NothingLeaksOverThousandsOfCycles)
{
    const std::string database = SQLiteFile("library_cycles");
    // ok is settled before the clean-up, which runs even when a step has failed.
    auto cycle = [&] {
        int connection = qeConnect(database.c_str());
        int statement = qeExecSQL(connection, "SELECT 1, 'text', NULL");
        char value[IVLIB_VALUE_CAPACITY];  // limit 0 means the default capacity
        bool ok = statement > 0 && qeFetchNext(statement) == IVLIB_OK && qeValCharBuf(statement, 2, value, "", 0) == IVLIB_OK;
        qeQryFree(statement);
        qeDisconnect(connection);
        return ok;
    };
    // Warm-up: memory that is allocated once and then kept should be in place before the first
    // measurement.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(cycle()) << qeErrMsg();
    const size_t before = PrivateBytes();
    for (int i = 0; i < 3000; ++i)
        ASSERT_TRUE(cycle()) << qeErrMsg();
    const size_t after = PrivateBytes();
    // The allowance is 2 MiB, about 700 bytes a cycle, so a smaller leak passes. The subtraction
    // is printed only on failure, when after is the larger, and so cannot wrap.
    EXPECT_LT(after, before + (2u << 20)) << "grew by " << (after - before) / 1024 << " KiB over 3000 cycles";
}

}  // namespace

// IVLIB_TIMEOUT bounds the built-in SQLite's wait for another connection's
// lock: 0 is no wait at all, as in the sqlite3 shell, not "not given" (5 s).
TEST_F(Library, TheBuiltInSQLitesLockWaitIsTheTimeoutGiven)
{
    const std::string file = "IVLIB_ENGINE=sqlite;Database=" + TestFile("lock_wait.db");
    const int holder = qeConnect(file.c_str());
    ASSERT_GT(holder, 0) << qeErrMsg();
    ASSERT_GT(qeQryFree(qeExecSQL(holder, "CREATE TABLE IF NOT EXISTS t (a INTEGER)")), -1) << qeErrMsg();
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without a write, and the open transaction
    // keeps it through both cases.
    ASSERT_GT(qeQryFree(qeExecSQL(holder, "BEGIN IMMEDIATE")), -1) << qeErrMsg();
    // Both upper bounds lie below the 5 s default, so a timeout that was ignored would show. The
    // 900 leaves a 1 s wait some room for the coarse tick of GetTickCount.
    const struct {
        const char *timeout;
        DWORD atLeast, below;  // ms
    } cases[] = {{"0", 0, 1000}, {"1", 900, 4000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("IVLIB_TIMEOUT=") + c.timeout);
        const int waiter = qeConnect((file + ";IVLIB_TIMEOUT=" + c.timeout).c_str());
        ASSERT_GT(waiter, 0) << qeErrMsg();
        const DWORD start = GetTickCount();
        EXPECT_LE(qeExecSQL(waiter, "INSERT INTO t VALUES (1)"), 0);
        // Unsigned subtraction stays right even if the tick count wraps to 0 during the wait.
        const DWORD waited = GetTickCount() - start;
        // The insert must have failed because of the lock; another error could return just as
        // quickly and pass the "0" case.
        EXPECT_NE(std::string(qeErrMsg()).find("locked"), std::string::npos) << qeErrMsg();
        EXPECT_GE(waited, c.atLeast);
        EXPECT_LT(waited, c.below);
        EXPECT_EQ(qeDisconnect(waiter), IVLIB_OK);
    }
    EXPECT_EQ(qeDisconnect(holder), IVLIB_OK);
}
