// What a host may do that must not kill it or leave ivlib.dll inconsistent:
// bad handles with bad buffers, a disconnect while a statement is being
// made, running out of memory.
#include <windows.h>
#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <thread>

#include "library.h"

namespace {

// A page that faults when written: a call that touches the buffer before it
// has checked the handle kills the test.
TEST_F(Library, HandlesAreCheckedBeforeAnyBufferIsTouched)
{
    char *readOnly = static_cast<char *>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY));
    ASSERT_NE(readOnly, nullptr);
    const int connection = qeConnect(SQLiteFile("faults_buffers").c_str());
    ASSERT_GT(connection, 0) << qeErrMsg();
    const int freed = qeExecSQL(connection, "SELECT 1");
    ASSERT_EQ(qeQryFree(freed), IVLIB_OK);

    struct Row { const char *what; std::function<int()> call; };
    const Row table[] = {
        {"value of statement 0", [&] { return qeValCharBuf(0, 1, readOnly, "", 0); }},
        {"value of a freed statement", [&] { return qeValCharBuf(freed, 1, readOnly, "", 16); }},
        {"value of a connection", [&] { return qeValCharBuf(connection, 1, readOnly, "", 0); }},
        {"name of statement 0", [&] { return qeColNameBuf(0, 1, readOnly); }},
        {"name of a freed statement", [&] { return qeColNameBuf(freed, 1, readOnly); }},
        {"information of connection 0", [&] { return qeGetODBCInfoCharBuf(0, SQL_DBMS_NAME, readOnly); }},
        {"information of a handle past the table", [&] { return qeGetODBCInfoCharBuf(40000, SQL_DBMS_NAME, readOnly); }},
    };
    for (const Row &row : table) {
        EXPECT_EQ(row.call(), IVLIB_ERR_HANDLE) << row.what;
        EXPECT_STRNE(qeErrMsg(), "") << row.what;
    }
    EXPECT_EQ(qeDisconnect(connection), IVLIB_OK);
    VirtualFree(readOnly, 0, MEM_RELEASE);
}

// Thread A makes a statement with a slow query while thread B disconnects:
// either A's statement is made first and B frees it with the connection, or
// B comes first and A is told the connection is closed.  Never does A's
// statement outlive the connection.
TEST_F(Library, NoStatementOutlivesADisconnectDuringItsMaking)
{
    const char *slow = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 400000) "
                       "SELECT count(*) FROM c";
    for (int race = 0; race < 15; ++race) {
        const int connection = qeConnect(SQLiteFile("faults_race").c_str());
        ASSERT_GT(connection, 0) << qeErrMsg();
        int statement = -1;
        std::thread maker([&] { statement = qeExecSQL(connection, slow); });
        Sleep(race % 3 == 0 ? 0 : 20);
        EXPECT_EQ(qeDisconnect(connection), IVLIB_OK) << qeErrMsg();
        maker.join();
        if (statement > 0) {
            EXPECT_EQ(qeFetchNext(statement), IVLIB_ERR_HANDLE) << "race " << race << ": the statement outlived its connection";
            EXPECT_EQ(qeQryFree(statement), IVLIB_ERR_HANDLE);
        } else {
            EXPECT_EQ(statement, 0);
        }
    }
}

// Statements that are never freed, until memory runs out: each has read
// a record of 8 MB.  The library (or the driver, whichever runs out first)
// answers with a code and a text; once they are freed it works again.
TEST_F(Library, RunningOutOfMemoryIsAnErrorNotAnEnd)
{
    const int connection = qeConnect(SQLiteFile("faults_memory").c_str());
    ASSERT_GT(connection, 0) << qeErrMsg();
    const char *large = "SELECT hex(zeroblob(4000000))";
    std::vector<int> statements;
    std::string error;
    for (;;) {
        int statement = qeExecSQL(connection, large);
        if (statement > 0)
            statements.push_back(statement);
        if (statement <= 0 || qeFetchNext(statement) != IVLIB_OK) {
            error = qeErrMsg();
            break;
        }
        ASSERT_LT(statements.size(), 32767u) << "the handles ran out before the memory";
    }
    for (int statement : statements)
        qeQryFree(statement);
    EXPECT_GT(statements.size(), 20u);
    EXPECT_TRUE(error.find("out of memory") != std::string::npos || error.find("[SQLite]unknown error (7)") != std::string::npos)
        << error;  // (7: SQLITE_NOMEM)
    const int statement = qeExecSQL(connection, large);
    EXPECT_GT(statement, 0) << "works again once freed: " << qeErrMsg();
    EXPECT_EQ(qeQryFree(statement), IVLIB_OK);
    EXPECT_EQ(qeDisconnect(connection), IVLIB_OK);
}

}  // namespace
