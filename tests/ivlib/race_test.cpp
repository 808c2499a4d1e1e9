// qeCancel from another thread against whatever the host does meanwhile
// (fetching, freeing, disconnecting, ending the library), and qeLibTerm while
// threads work: no crash, no hang, no record out of its place.  Bounded
// rounds on each database; a call that never returns fails the test.
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "stack.h"

namespace {

constexpr int kRecords = 5000;

// qeCancel, as a host finds it: by name.
int Cancel(int statement)
{
    static const auto cancel = reinterpret_cast<int(__stdcall *)(int)>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("ivlib.dll"), "qeCancel")));
    return cancel(statement);
}
constexpr DWORD kHung = 60000;  // ms

// The records 1..kRecords as one query of the database.
std::string Numbers(Backend backend)
{
    switch (backend) {
    case Backend::PostgreSQL: return "SELECT g AS n FROM generate_series(1, " + std::to_string(kRecords) + ") AS g";
    case Backend::MariaDB: return "SELECT seq AS n FROM seq_1_to_" + std::to_string(kRecords);
    default:
        return "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " +
               std::to_string(kRecords) + ") SELECT n FROM c";
    }
}

DWORD WINAPI RunBody(LPVOID body)
{
    (*static_cast<std::function<void()> *>(body))();
    return 0;
}

// Runs body on a thread of its own; false when it has not returned in time
// (the thread, and body, are then left as they are).
bool Returns(std::function<void()> body, DWORD ms = kHung)
{
    auto *work = new std::function<void()>(std::move(body));
    HANDLE thread = CreateThread(nullptr, 0, RunBody, work, 0, nullptr);
    const bool returned = WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
    CloseHandle(thread);
    if (returned)
        delete work;
    return returned;
}

// What each of the threads below does, over and over (its calls fail once
// the library has ended).
void ConnectReadDisconnect(const std::string &connectionString)
{
    const int connection = qeConnect(connectionString.c_str());
    const int statement = qeExecSQL(connection, "SELECT 1 AS a, 'two' AS b");
    char value[IVLIB_VALUE_CAPACITY];
    while (qeFetchNext(statement) == IVLIB_OK)
        qeValCharBuf(statement, 2, value, "", 0);
    qeQryFree(statement);
    qeDisconnect(connection);
}

// qeLibTerm's error text, empty when it succeeded.
std::string Ended()
{
    return qeLibTerm() == IVLIB_OK ? "" : qeErrMsg();
}

class Race : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        RequireBackend(GetParam());
        connection_ = ConnectionString(GetParam(), "race");
    }
    std::string connection_;
};

// What the host does while another thread cancels its statement.
enum class Meanwhile { Fetch, Free, Disconnect, End };
struct CancelCase {
    const char *what;
    Meanwhile meanwhile;
};

TEST_P(Race, CancelAgainstFetchFreeDisconnectAndEnd)
{
    const CancelCase cases[] = {
        {"fetch", Meanwhile::Fetch},
        {"free", Meanwhile::Free},
        {"disconnect", Meanwhile::Disconnect},
        {"qeLibTerm", Meanwhile::End},
    };
    const std::string sql = Numbers(GetParam());
    for (const CancelCase &c : cases) {
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
            ASSERT_EQ(qeLibInit(), IVLIB_OK) << qeErrMsg();
            const int connection = qeConnect(connection_.c_str());
            ASSERT_GT(connection, 0) << qeErrMsg();
            const int statement = qeExecSQL(connection, sql.c_str());
            ASSERT_GT(statement, 0) << qeErrMsg();
            std::atomic<bool> done{false};
            std::thread canceller([&] {
                while (!done) {
                    Cancel(statement);
                    Sleep(1);
                }
            });
            // Reads up to limit more records, each of which must be the next
            // number; false at a failure or the end.
            int read = 0, misplaced = 0;
            auto readOn = [&](int limit) {
                for (int n = 0; n < limit; ++n) {
                    if (qeFetchNext(statement) != IVLIB_OK)
                        return false;
                    char value[IVLIB_VALUE_CAPACITY];
                    if (qeValCharBuf(statement, 1, value, "", 0) != IVLIB_OK || std::atoi(value) != ++read)
                        ++misplaced;
                }
                return true;
            };
            const bool returned = Returns([&] {
                // Some records first, so that the cancel meets a result in the middle.
                if (readOn(round * 300 + 1) && c.meanwhile == Meanwhile::Fetch)
                    readOn(kRecords);
                if (c.meanwhile == Meanwhile::Fetch || c.meanwhile == Meanwhile::Free)
                    qeQryFree(statement);
                if (c.meanwhile != Meanwhile::End)
                    qeDisconnect(connection);
                done = true;
                canceller.join();
                qeLibTerm();
            });
            ASSERT_TRUE(returned) << c.what << " against qeCancel hung";
            EXPECT_EQ(misplaced, 0);
        }
    }
}

// qeLibTerm while eight threads each connect, read and disconnect: it
// returns, having freed the ODBC environment (a connect under way holds
// it), and so does every call of theirs (which then fail).
TEST_P(Race, LibTermWhileThreadsWork)
{
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(qeLibInit(), IVLIB_OK) << qeErrMsg();
        std::atomic<bool> ended{false};
        std::vector<HANDLE> workers;
        std::vector<std::function<void()> *> bodies;
        for (int t = 0; t < 8; ++t) {
            auto *body = new std::function<void()>([&] {
                while (!ended)
                    ConnectReadDisconnect(connection_);
            });
            bodies.push_back(body);
            workers.push_back(CreateThread(nullptr, 0, RunBody, body, 0, nullptr));
        }
        Sleep(20 + round % 7 * 5);
        std::string term;
        const bool ends = Returns([&] { term = Ended(); });
        ended = true;
        ASSERT_TRUE(ends) << "qeLibTerm hung";
        EXPECT_EQ(term, "") << "qeLibTerm failed";
        ASSERT_EQ(WaitForMultipleObjects(static_cast<DWORD>(workers.size()), workers.data(), TRUE, kHung),
                  WAIT_OBJECT_0) << "a thread's call hung after qeLibTerm";
        for (HANDLE worker : workers)
            CloseHandle(worker);
        for (auto *body : bodies)
            delete body;
    }
}

// The same with threads that work on across the library's end and its next
// start, as a host's threads do that outlive one use of the library: every
// qeLibTerm returns, with calls under way that started before it.
TEST_P(Race, LibTermAndInitWhileThreadsWorkOn)
{
    std::atomic<bool> ended{false};
    std::atomic<long> calls{0};
    auto work = [&] {
        while (!ended) {
            ConnectReadDisconnect(connection_);
            ++calls;
        }
    };
    std::vector<std::function<void()>> bodies(8, work);
    std::vector<HANDLE> workers;
    for (auto &body : bodies)
        workers.push_back(CreateThread(nullptr, 0, RunBody, &body, 0, nullptr));
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(qeLibInit(), IVLIB_OK) << qeErrMsg();
        Sleep(10 + round % 7 * 5);
        std::string term;
        ASSERT_TRUE(Returns([&] { term = Ended(); })) << "qeLibTerm hung";
        EXPECT_EQ(term, "") << "qeLibTerm failed";
        Sleep(round % 3);
    }
    ended = true;
    ASSERT_EQ(WaitForMultipleObjects(static_cast<DWORD>(workers.size()), workers.data(), TRUE, kHung),
              WAIT_OBJECT_0) << "a thread's call hung";
    for (HANDLE worker : workers)
        CloseHandle(worker);
    EXPECT_GT(calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, Race, ::testing::Values(Backend::SQLite, Backend::PostgreSQL, Backend::MariaDB, Backend::BuiltInSQLite),
                         BackendName);

}  // namespace
