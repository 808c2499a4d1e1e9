// qeTransaction: what the library has read of the host's transaction, after
// each statement of a script, on each database (kolvsql's prompt shows it).
#include <windows.h>

#include <algorithm>
#include <string>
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

INSTANTIATE_TEST_SUITE_P(Backends, TransactionState,
                         ::testing::Values(Backend::SQLite, Backend::PostgreSQL, Backend::MariaDB, Backend::BuiltInSQLite), BackendName);

}  // namespace
