// The call trace, switched on as a site does it: IVLIB_TRACE names a file
// before the library first starts.  Each test runs in a process of its own,
// as the library reads the setting once.
#include <windows.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "library.h"

namespace {

// Runs short sessions against the library with IVLIB_TRACE naming a file, and in all but the last
// test reads that file back to check its text. The order matters: set the variable, start the
// library, make the calls, end the library, then look at the lines. Lines and LinesOf reopen path_
// each time, while the long-path test reads through a handle of its own. The pattern must match a
// whole line, such as 12.345678 T9 qeQryFree(3) = 0 [0.000012 s], optionally followed by an
// exclamation mark and an error text.
const std::regex kLine(R"(\d+\.\d{6} T\d+ qe\w+\(.*\) = \S.* \[\d+\.\d{6} s\]( ! .+)?)");

class Trace : public ::testing::Test {
protected:
    // A null value removes the variable; this runs even when an assertion has ended the test
    // early.
    void TearDown() override { SetEnvironmentVariableA("IVLIB_TRACE", nullptr); }

    void TraceTo(const std::string &name)
    {
        path_ = TestFile(name);
        // Lines left in the file by an earlier run would be counted with this run's.
        DeleteFileA(path_.c_str());
        ASSERT_TRUE(SetEnvironmentVariableA("IVLIB_TRACE", path_.c_str()));
    }
    // A missing file gives an empty list, not an error, so a test must itself check that lines
    // came.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::ifstream file(path_);
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }
    // The lines for function, in order.
    std::vector<std::string> LinesOf(const std::string &function) const
    {
        std::vector<std::string> found;
        // The space before and the bracket after the name keep out functions whose names merely
        // contain it.
        for (const std::string &line : Lines())
            if (line.find(" " + function + "(") != std::string::npos)
                found.push_back(line);
        return found;
    }

    std::string path_;
};

TEST_F(Trace, ASessionShowsEveryCallWithItsArgumentsAndNeverThePassword)
{
    TraceTo("trace_session.log");
    RecordMessageBoxes(true);
    ASSERT_EQ(KOLVLibInit_(), 0);
    // The second password holds a semicolon inside braces. Masking that stopped at the semicolon
    // would leave b} behind, and the check for Password=*** right before the closing quote would
    // fail.
    const std::string connection = ConnectionString(Backend::SQLite, "trace_session") + ";PWD=s3cret;Password={a;b}";
    const int c = KOLVConnect_(connection.c_str());
    ASSERT_GT(c, 0) << qeErrMsg();
    KOLVQryFree_(KOLVExecSQL_(c, "CREATE TABLE IF NOT EXISTS t (name VARCHAR(20))"));
    const int select = KOLVExecSQL_(c, "SELECT 'it''s', 42");
    ASSERT_EQ(KOLVFetchNext_(select), 0);
    char value[IVLIB_VALUE_CAPACITY];
    KOLVValCharBufLimit_(select, 1, value, 64);
    KOLVQryFree_(select);
    // Fails on purpose. The test itself asks for qeErrMsg only when an assertion fails, so the
    // qeErrMsg lines expected at the end come from the adapter.
    EXPECT_EQ(KOLVExecSQL_(c, "SELEC 1"), 0);
    KOLVDisconnect_(c);
    KOLVLibTerm_();
    TakeShownBoxes();

    const std::vector<std::string> lines = Lines();
    ASSERT_FALSE(lines.empty()) << path_;
    for (const std::string &line : lines) {
        EXPECT_TRUE(std::regex_match(line, kLine)) << line;
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("a;b"), std::string::npos) << line;
    }
    ASSERT_EQ(LinesOf("qeConnect").size(), 1u);
    EXPECT_NE(LinesOf("qeConnect")[0].find(";PWD=***;Password=***\") = " + std::to_string(c)), std::string::npos)
        << LinesOf("qeConnect")[0];
    const std::string handle = std::to_string(c);
    // Pairs a function with text that at least one of its lines must contain. The test never calls
    // qeSetSelectOptions itself; that line comes from a call made beneath the adapter's functions.
    const std::pair<std::string, std::string> expected[] = {
        {"qeLibInit", "qeLibInit() = 0"},
        {"qeSetSelectOptions", "qeSetSelectOptions(" + handle + ", 106) = 0"},
        {"qeExecSQL", "qeExecSQL(" + handle + ", \"SELECT 'it''s', 42\") = "},
        {"qeFetchNext", ") = 0"},
        {"qeValCharBuf", ", 1, buffer[64], \"\") = 0"},
        {"qeQryFree", ") = 0"},
        {"qeDisconnect", "qeDisconnect(" + handle + ") = 0"},
        {"qeLibTerm", "qeLibTerm() = 0"},
    };
    for (const auto &[function, shows] : expected) {
        bool found = false;
        for (const std::string &line : LinesOf(function))
            found = found || line.find(shows) != std::string::npos;
        EXPECT_TRUE(found) << function << " with " << shows;
    }
    bool failureShown = false;
    // One line must hold all three: the result 0, the SQLSTATE after the exclamation mark and the
    // driver's message. Finding them spread over several lines does not count.
    for (const std::string &line : LinesOf("qeExecSQL"))
        failureShown = failureShown || (line.find("\"SELEC 1\") = 0") != std::string::npos &&
                                        line.find(" ! [HY000]") != std::string::npos &&
                                        line.find("syntax error") != std::string::npos);
    EXPECT_TRUE(failureShown) << "the failing statement carries its text";
    EXPECT_FALSE(LinesOf("qeErrMsg").empty()) << "the adapter's report asks for the text";
}

TEST_F(Trace, EightThreadsAtOnceWriteOnlyWholeLines)
{
    TraceTo("trace_threads.log");
    ASSERT_EQ(qeLibInit(), IVLIB_OK);
    constexpr int kThreads = 8, kRounds = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // A database name for each thread, so that the threads meet in the library and its
            // trace, not in a shared database.
            const int c = qeConnect(ConnectionString(Backend::SQLite, "trace_threads_" + std::to_string(t)).c_str());
            for (int round = 0; round < kRounds; ++round) {
                const int s = qeExecSQL(c, "SELECT 'a value that makes the line longer than a few words'");
                qeFetchNext(s);
                char value[IVLIB_VALUE_CAPACITY];
                qeValCharBuf(s, 1, value, "", 0);
                qeQryFree(s);
            }
            qeDisconnect(c);
        });
    for (auto &thread : threads)
        thread.join();
    ASSERT_EQ(qeLibTerm(), IVLIB_OK);
    const std::vector<std::string> lines = Lines();
    // The start and end of the library, then a connect, a disconnect and 150 rounds of four calls
    // per thread: 2 + 8 * (2 + 600) = 4818 lines. A lost line shows here, a mixed one in the loop
    // below.
    EXPECT_EQ(lines.size(), 2u + kThreads * (2 + 4 * kRounds));
    for (const std::string &line : lines)
        ASSERT_TRUE(std::regex_match(line, kLine)) << "a torn or mixed line: " << line;
}

// Statements with their ends, so that a summary knows each one's time.
TEST_F(Trace, StatementsOnlyKeepsConnectsStatementsTheirEndsAndFailures)
{
    TraceTo("trace_sql_only.log");
    // Has to be set before qeLibInit, like the file name.
    SetEnvironmentVariableA("IVLIB_TRACE_SQL_ONLY", "1");
    ASSERT_EQ(qeLibInit(), IVLIB_OK);
    const int c = qeConnect(ConnectionString(Backend::SQLite, "trace_sql_only").c_str());
    const int s = qeExecSQL(c, "SELECT 1");
    qeFetchNext(s);
    // Record 5 of a one-record result is out of range. This failure must be traced, while the
    // successful qeFetchNext before it must not.
    EXPECT_EQ(qeFetchRandom(s, 5), IVLIB_ERR_RANGE);
    qeQryFree(s);
    qeDisconnect(c);
    qeLibTerm();
    // TearDown removes only IVLIB_TRACE.
    SetEnvironmentVariableA("IVLIB_TRACE_SQL_ONLY", nullptr);
    std::vector<std::string> functions;
    // Cuts out the function name: in "1.000000 T7 qeConnect(" the space before qe is at 11 and the
    // bracket at 21, so 9 characters are taken from 12.
    for (const std::string &line : Lines())
        functions.push_back(line.substr(line.find(" qe") + 1, line.find('(') - line.find(" qe") - 1));
    EXPECT_EQ(functions,
              (std::vector<std::string>{"qeConnect", "qeExecSQL", "qeFetchRandom", "qeQryFree", "qeDisconnect"}));
}

TEST_F(Trace, NoMalformedConnectionStringShowsItsPassword)
{
    // Each is a string the SQLite driver connects with (it ignores the keys
    // it does not know), taken apart as the driver manager does.
    const std::string base = ConnectionString(Backend::SQLite, "trace_malformed");
    // Each string hides the password from a simple search in another way: empty or keyless parts,
    // tabs and spaces around the key, mixed case, a nested option list, or braces and quotes.
    // Within braces, }} stands for one closing brace and does not end the value.
    const std::string strings[] = {
        base + ";;PWD=secret1",
        base + ";junk;PWD=secret2",
        base + ";\tPWD=secret3",
        base + ";pqopt={password=secret4}",
        base + ";pqopt={sslmode=disable password = secret5 port=5432}",
        base + ";pwd \t=secret6",
        base + ";PassWord={se;cr}}et7}",
        base + ";pqopt={password='sec}}ret8'}",
        base + "; Password=secret9;Uid=me",
    };
    TraceTo("trace_malformed.log");
    ASSERT_EQ(qeLibInit(), IVLIB_OK);
    for (const std::string &connection : strings) {
        const int c = qeConnect(connection.c_str());
        EXPECT_GT(c, 0) << qeErrMsg();
        qeDisconnect(c);
    }
    qeLibTerm();
    const std::vector<std::string> lines = LinesOf("qeConnect");
    ASSERT_EQ(lines.size(), std::size(strings));
    for (const std::string &line : lines) {
        EXPECT_NE(line.find("***"), std::string::npos) << line;
        // The broken-up passwords do not contain "secret", so their tails are sought too: masking
        // {se;cr}}et7} only up to the semicolon would show cr}, and only up to the first brace
        // et7.
        for (const char *part : {"secret", "cr}", "et7", "ret8"})
            EXPECT_EQ(line.find(part), std::string::npos) << line;
    }
}

TEST_F(Trace, AFileOfAnyNameAndLengthIsOpened)
{
    // A folder of Cyrillic names whose path passes MAX_PATH, in a process of
    // code page 1252, which has none of its characters.
    std::wstring path;
    for (char c : TestFile("trace_long"))
        path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    CreateDirectoryW(path.c_str(), nullptr);
    // Each level adds 72 characters, so four add 288 and pass MAX_PATH (260) whatever the base,
    // while each name stays within the 255 a single one may have. Folders that exist already do no
    // harm, as the results are not checked.
    for (int level = 0; level < 4; ++level) {
        path += L"\\" + std::wstring(70, L'\x0436') + std::to_wstring(level);
        CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr);
    }
    path += L"\\\x0442\x0440\x0430\x0441\x0441\x0430.log";
    ASSERT_GT(path.size(), static_cast<size_t>(MAX_PATH));
    DeleteFileW((L"\\\\?\\" + path).c_str());
    ASSERT_TRUE(SetEnvironmentVariableW(L"IVLIB_TRACE", path.c_str()));
    ASSERT_EQ(qeLibInit(), IVLIB_OK);
    EXPECT_STREQ(qeErrMsg(), "");
    qeLibTerm();
    HANDLE file = CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "the trace is in the file named";
    char text[256] = "";
    DWORD read = 0;
    ReadFile(file, text, sizeof text - 1, &read, nullptr);
    CloseHandle(file);
    EXPECT_NE(std::string(text, read).find("qeLibInit() = 0"), std::string::npos) << std::string(text, read);
}

TEST_F(Trace, AFileThatCannotBeOpenedIsToldOnceAndTheLibraryWorksOn)
{
    // The folder is missing, so the file cannot be created. TraceTo is not needed, as there is no
    // old file to delete.
    path_ = TestFile("no such folder/trace.log");
    ASSERT_TRUE(SetEnvironmentVariableA("IVLIB_TRACE", path_.c_str()));
    EXPECT_EQ(qeLibInit(), IVLIB_OK);
    EXPECT_NE(std::string(qeErrMsg()).find("trace file"), std::string::npos) << qeErrMsg();
    // A second start without an end between: it succeeds too, and the text about the file is gone.
    EXPECT_EQ(qeLibInit(), IVLIB_OK);
    EXPECT_STREQ(qeErrMsg(), "") << "told once";
    const int c = qeConnect(ConnectionString(Backend::SQLite, "trace_unopenable").c_str());
    ASSERT_GT(c, 0) << qeErrMsg();
    const int s = qeExecSQL(c, "SELECT 1");
    EXPECT_GT(s, 0) << qeErrMsg();
    qeQryFree(s);
    qeDisconnect(c);
    // One end for each of the two starts above.
    qeLibTerm();
    qeLibTerm();
    EXPECT_EQ(GetFileAttributesA(path_.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
