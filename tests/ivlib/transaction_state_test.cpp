// qeTransaction: what the library has read of the host's transaction, after
// each statement of a script, on each database (kolvsql's prompt shows it).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "stack.h"

namespace {

// Runs small SQL scripts on each database and compares the state that qeTransaction reports after
// every statement with the one the table expects. Transaction looks the function up by name in the
// loaded ivlib.dll and keeps the pointer, so the library must be loaded before its first call. All
// scripts for a backend share one connection, so each must end with no transaction open, or the
// next would start from the wrong state.
int Transaction(int connection)
{
    static const auto state = reinterpret_cast<int(__stdcall *)(int)>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("ivlib.dll"), "qeTransaction")));
    return state(connection);
}

// Short names keep the script tables below readable.
constexpr int N = IVLIB_TRANSACTION_NONE, O = IVLIB_TRANSACTION_OPEN, F = IVLIB_TRANSACTION_FAILED,
              U = IVLIB_TRANSACTION_UNKNOWN;

struct Step {
    const char *sql;
    int after;
};
struct Script {
    const char *what;
    std::vector<Backend> on;
    std::vector<Step> steps;
};

class TransactionState : public ::testing::TestWithParam<Backend> {};

TEST_P(TransactionState, EachStatementLeavesWhatTheDatabaseHas)
{
    const Backend backend = GetParam();
    RequireBackend(backend);
    const Backend all[] = {Backend::SQLite, Backend::PostgreSQL, Backend::MariaDB, Backend::BuiltInSQLite};
    // The range all to all + 4 means every backend, so the 4 must follow the size of the array
    // above. On PostgreSQL an error leaves the transaction failed until the rollback, even after a
    // further statement; on MariaDB a missing table leaves it open.
    const Script scripts[] = {
        {"begin and commit", {all, all + 4},
         {{"CREATE TABLE IF NOT EXISTS ts (a INTEGER)", N}, {"BEGIN", O}, {"INSERT INTO ts VALUES (1)", O},
          {"COMMIT", N}}},
        {"begin and roll back", {all, all + 4}, {{"BEGIN", O}, {"ROLLBACK", N}}},
        {"a failure inside", {Backend::PostgreSQL},
         {{"BEGIN", O}, {"SELECT 1/0", F}, {"SELECT 1", F}, {"ROLLBACK", N}}},
        {"a failure inside that MariaDB keeps", {Backend::MariaDB},
         {{"BEGIN", O}, {"SELECT * FROM no_such_table", O}, {"COMMIT", N}}},
        {"a routine that may commit inside", {Backend::PostgreSQL},
         {{"DO $$ BEGIN PERFORM 1; END $$", U}, {"COMMIT", N}}},
        {"autocommit off", {Backend::MariaDB}, {{"SET autocommit = 0", O}, {"SET autocommit = 1", N}}},
    };
    ASSERT_EQ(qeLibInit(), IVLIB_OK);
    const int connection = qeConnect(ConnectionString(backend, "transaction_state").c_str());
    ASSERT_GT(connection, 0) << qeErrMsg();
    EXPECT_EQ(Transaction(connection), N) << "after the connect";
    int scriptsRun = 0;
    for (const Script &script : scripts) {
        if (std::find(script.on.begin(), script.on.end(), backend) == script.on.end())
            continue;
        ++scriptsRun;
        SCOPED_TRACE(script.what);
        for (const Step &step : script.steps) {
            // The result is not checked, as some steps fail by design; only the state afterwards
            // counts.
            const int statement = qeExecSQL(connection, step.sql);
            qeQryFree(statement);
            EXPECT_EQ(Transaction(connection), step.after) << step.sql;
        }
    }
    // Keeps a backend that no script names from passing without a test. SQLite runs two scripts,
    // PostgreSQL and MariaDB four each.
    EXPECT_GT(scriptsRun, 0);
    EXPECT_LT(Transaction(connection + 1000), 0) << "a handle that is none";
    EXPECT_EQ(qeDisconnect(connection), IVLIB_OK);
    EXPECT_EQ(qeLibTerm(), IVLIB_OK);
}

int Cancel(int statement)
{
    static const auto cancel = reinterpret_cast<int(__stdcall *)(int)>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("ivlib.dll"), "qeCancel")));
    return cancel(statement);
}

// A statement that runs for seconds, and a result of many records.
std::string Long(Backend backend)
{
    switch (backend) {
    case Backend::PostgreSQL: return "SELECT pg_sleep(20)";
    case Backend::MariaDB: return "SELECT SLEEP(20)";
    default:
        return "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 2000000000) "
               "SELECT count(*) FROM c";
    }
}
constexpr int kMany = 1000000;
std::string Many(Backend backend)
{
    const std::string pad = "'a value to make the records take some room'";
    switch (backend) {
    case Backend::PostgreSQL:
        return "SELECT g, " + pad + " FROM generate_series(1, " + std::to_string(kMany) + ") AS g";
    case Backend::MariaDB: return "SELECT seq, " + pad + " FROM seq_1_to_" + std::to_string(kMany);
    default:
        return "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + std::to_string(kMany) +
               ") SELECT i, " + pad + " FROM c";
    }
}

// qeCancel of a statement while it runs: it alone fails.  A result of the
// same connection that was half read reads on to its end, and the next
// statement runs; outside a transaction it is kept, inside one the
// transaction goes on, or on PostgreSQL has failed, as in psql after Ctrl-C.
TEST_P(TransactionState, ACancelStopsOnlyTheStatementItNames)
{
    const Backend backend = GetParam();
    RequireBackend(backend);
    ASSERT_EQ(qeLibInit(), IVLIB_OK);
    const int connection = qeConnect(ConnectionString(backend, "cancel_alone").c_str());
    ASSERT_GT(connection, 0) << qeErrMsg();
    qeQryFree(qeExecSQL(connection, "DROP TABLE IF EXISTS tc"));
    ASSERT_GT(qeQryFree(qeExecSQL(connection, "CREATE TABLE tc (a INTEGER)")), -1) << qeErrMsg();
    for (const bool inside : {false, true}) {
        SCOPED_TRACE(inside ? "inside a transaction" : "outside a transaction");
        if (inside) {
            ASSERT_GT(qeQryFree(qeExecSQL(connection, "BEGIN")), -1) << qeErrMsg();
        }
        // MariaDB reads a result whole before another statement can run: the
        // half-read result is PostgreSQL's and SQLite's.
        const bool halfRead = backend != Backend::MariaDB;
        const int many = halfRead ? qeExecSQL(connection, Many(backend).c_str()) : 0;
        int read = 0;
        for (; halfRead && read < 10 && qeFetchNext(many) == IVLIB_OK; ++read) {
        }
        const int running = qeQryAllocate(connection, Long(backend).c_str());
        ASSERT_GT(running, 0) << qeErrMsg();
        std::atomic<int> executed{1};
        std::thread host([&] { executed = qeSQLExecute(running); });
        // Again until it returns: a cancel that comes before the statement
        // reaches the database stops nothing.
        for (int tries = 0; executed == 1 && tries < 100; ++tries) {
            Sleep(300);
            Cancel(running);
        }
        host.join();
        // Stopped in its execution, it fails there or at its first fetch.
        EXPECT_TRUE(executed != IVLIB_OK || qeFetchNext(running) != IVLIB_OK) << "the cancelled statement ran";
        qeQryFree(running);
        int misplaced = 0, code = IVLIB_OK;
        while (halfRead && (code = qeFetchNext(many)) == IVLIB_OK) {
            char value[IVLIB_VALUE_CAPACITY] = "";
            misplaced += qeValCharBuf(many, 1, value, "", 0) != IVLIB_OK || std::atoi(value) != ++read;
        }
        // Inside a transaction PostgreSQL fails it whole, the other result's
        // cursor with it: that result is told so at its next fetch.
        const bool refused = inside && backend == Backend::PostgreSQL;
        if (halfRead && refused) {
            EXPECT_NE(code, IVLIB_NO_MORE_RECORDS) << "the failed transaction's cursor read on";
            EXPECT_NE(std::string(qeErrMsg()).find("25P02"), std::string::npos) << qeErrMsg();
        } else if (halfRead) {
            EXPECT_EQ(code, IVLIB_NO_MORE_RECORDS) << qeErrMsg();
            EXPECT_EQ(read, kMany);
        }
        EXPECT_EQ(misplaced, 0);
        qeQryFree(many);
        EXPECT_EQ(Transaction(connection), !inside ? N : refused ? F : O);
        const int next = qeExecSQL(connection, "INSERT INTO tc VALUES (1)");
        EXPECT_EQ(next > 0, !refused) << qeErrMsg();
        qeQryFree(next);
        if (inside)
            qeQryFree(qeExecSQL(connection, "COMMIT"));
    }
    const int count = qeExecSQL(connection, "SELECT count(*) FROM tc");
    char value[IVLIB_VALUE_CAPACITY] = "";
    ASSERT_EQ(qeFetchNext(count), IVLIB_OK) << qeErrMsg();
    ASSERT_EQ(qeValCharBuf(count, 1, value, "", 0), IVLIB_OK);
    EXPECT_STREQ(value, backend == Backend::PostgreSQL ? "1" : "2");
    qeQryFree(count);
    EXPECT_EQ(qeDisconnect(connection), IVLIB_OK);
    EXPECT_EQ(qeLibTerm(), IVLIB_OK);
}

// Results freed half read, a failure among them, then more statements on
// the same connection: each runs, and nothing of the freed ones is read.
TEST_P(TransactionState, ResultsFreedHalfReadLeaveTheConnectionAsItWas)
{
    const Backend backend = GetParam();
    RequireBackend(backend);
    // MariaDB reads a result whole before another statement can run: one half read at a time.
    const size_t halfReads = backend == Backend::MariaDB ? 1 : 2;
    ASSERT_EQ(qeLibInit(), IVLIB_OK);
    const int connection = qeConnect(ConnectionString(backend, "freed_half_read").c_str());
    ASSERT_GT(connection, 0) << qeErrMsg();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int halfRead[2] = {0, 0};
        for (size_t i = 0; i < halfReads; ++i) {
            int &many = halfRead[i];
            many = qeExecSQL(connection, Many(backend).c_str());
            ASSERT_GT(many, 0) << qeErrMsg();
            for (int n = 0; n < 10; ++n)
                ASSERT_EQ(qeFetchNext(many), IVLIB_OK) << qeErrMsg();
        }
        if (halfReads == 2) {
            EXPECT_LE(qeExecSQL(connection, "SELECT * FROM no_such_table"), 0);
        }
        qeQryFree(halfRead[0]);
        qeQryFree(halfRead[1]);
        EXPECT_LE(qeExecSQL(connection, "SELECT * FROM no_such_table"), 0);
        for (const char *sql : {"SELECT 1", "SELECT 2"}) {
            const int statement = qeExecSQL(connection, sql);
            ASSERT_GT(statement, 0) << sql << ": " << qeErrMsg();
            EXPECT_EQ(qeFetchNext(statement), IVLIB_OK) << qeErrMsg();
            qeQryFree(statement);
        }
        EXPECT_EQ(Transaction(connection), N);
    }
    EXPECT_EQ(qeDisconnect(connection), IVLIB_OK);
    EXPECT_EQ(qeLibTerm(), IVLIB_OK);
}

INSTANTIATE_TEST_SUITE_P(Backends, TransactionState,
                         ::testing::Values(Backend::SQLite, Backend::PostgreSQL, Backend::MariaDB, Backend::BuiltInSQLite), BackendName);

}  // namespace
