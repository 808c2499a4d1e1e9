// The error report: when each of the three reporting entry points shows it,
// what it fetches and shows, in which order, and what the host gets back.
#include "fixture.h"

namespace {

// Drives KOLVErrMsg_, KOLVSQLExecute_ and KOLVExecSQL_ with scripted library results and checks
// the recorded calls and the value returned. One table of reporting cases serves two tests: the
// first checks the order of calls, the second varies the box's answer. The others cover an empty
// error text and which results lead to a report at all. In the loops, each case resets the
// recorder before scripting its results, so the log holds that case's calls alone.
struct Trigger {
    const char *entry;
    std::vector<uint32_t> args;
    const char *library;  // nullptr for KOLVErrMsg_
    // All 32 bits of the library's result, so a row can fill the high half and show that it is
    // ignored.
    uint32_t libraryResult;
    const char *title;
    uint32_t returned;
};

// The host gets the low 16 bits sign-extended: 0x0001FFFF keeps 0xFFFF and returns 0xFFFFFFFF.
// 0x00030000 keeps 0, so KOLVExecSQL_ reports a failure although the full result is nonzero.
const Trigger kTriggers[] = {
    {"KOLVErrMsg_", {}, nullptr, 0, "Warning", 1},
    {"KOLVSQLExecute_", {41}, "qeSQLExecute", 1, "SQL Warning", 1},
    {"KOLVSQLExecute_", {41}, "qeSQLExecute", 0x0001FFFF, "SQL Warning", 0xFFFFFFFF},
    {"KOLVExecSQL_", {3, 0x00402000}, "qeExecSQL", 0, "SQL Warning", 0},
    {"KOLVExecSQL_", {3, 0x00402000}, "qeExecSQL", 0x00030000, "SQL Warning", 0},
};

TEST_F(AdapterTest, ReportFetchesTheTextThenTheFocusThenShowsOneOkBox)
{
    for (const Trigger &t : kTriggers) {
        // GetFocus gives 0 when the calling thread has no focused window; the report must still
        // come, then without an owner.
        for (uint32_t owner : {kFocusWindow, 0u}) {
            recorder_reset();
            recorder_set_error_text("table \"orders\" is locked");
            recorder_set_result("GetFocus", owner);
            recorder_set_result("MessageBoxA", IDOK);
            if (t.library)
                recorder_set_result(t.library, t.libraryResult);

            SCOPED_TRACE(t.entry);
            EXPECT_EQ(Invoke(t.entry, t.args), t.returned);
            const std::vector<LoggedCall> log = Log();
            // An index that walks the log: past the library call, if the row has one, then past
            // the report. Ending at log.size() proves that nothing was called afterwards.
            size_t next = 0;
            if (t.library) {
                ASSERT_FALSE(log.empty());
                EXPECT_EQ(log[next++], (LoggedCall{t.library, t.args}));
            }
            ExpectReport(log, &next, owner, t.title);
            EXPECT_EQ(next, log.size());
            EXPECT_STREQ(recorder_error_text(), "table \"orders\" is locked");
        }
    }
}

TEST_F(AdapterTest, ReportReturnsTheSameWhateverTheBoxAnswers)
{
    for (const Trigger &t : kTriggers) {
        // 0 is what MessageBoxA returns when it could not show the box; even that must not change
        // the result.
        for (int answer : {IDOK, IDCANCEL, IDABORT, IDNO, 0}) {
            recorder_reset();
            recorder_set_result("MessageBoxA", static_cast<uint32_t>(answer));
            if (t.library)
                recorder_set_result(t.library, t.libraryResult);
            EXPECT_EQ(Invoke(t.entry, t.args), t.returned) << t.entry << " closed with " << answer;
        }
    }
}

TEST_F(AdapterTest, ErrMsgShowsAndReturnsOneAlsoWithNoErrorToReport)
{
    recorder_set_error_text("");
    EXPECT_EQ(Invoke("KOLVErrMsg_", {}), 1u);
    const std::vector<LoggedCall> log = Log();
    size_t next = 0;
    ExpectReport(log, &next, kFocusWindow, "Warning");
    EXPECT_EQ(next, log.size());
    EXPECT_STREQ(recorder_error_text(), "");
}

// qeSQLExecute reports a nonzero status, qeExecSQL a zero statement; both
// test only the low 16 bits, and neither looks at the sign.
TEST_F(AdapterTest, ExecutionReportsUnderOppositeTestsOfTheNarrowedResult)
{
    struct Row { const char *entry; const char *library; uint32_t libraryResult; bool shows; uint32_t returned; };
    // The same value can mean opposite things: 0x00050000 narrows to 0, which is success for
    // KOLVSQLExecute_ and failure for KOLVExecSQL_. 0xFFFF0001 narrows to 1, a valid statement, so
    // no box is shown.
    const Row rows[] = {
        {"KOLVSQLExecute_", "qeSQLExecute", 0, false, 0},
        {"KOLVSQLExecute_", "qeSQLExecute", 1, true, 1},
        {"KOLVSQLExecute_", "qeSQLExecute", 0xFFFFFFFF, true, 0xFFFFFFFF},
        {"KOLVSQLExecute_", "qeSQLExecute", 0x00050000, false, 0},
        {"KOLVSQLExecute_", "qeSQLExecute", 0x00008000, true, 0xFFFF8000},
        {"KOLVExecSQL_", "qeExecSQL", 0, true, 0},
        {"KOLVExecSQL_", "qeExecSQL", 0x00050000, true, 0},
        {"KOLVExecSQL_", "qeExecSQL", 5, false, 5},
        {"KOLVExecSQL_", "qeExecSQL", 0x0000FFFF, false, 0xFFFFFFFF},
        {"KOLVExecSQL_", "qeExecSQL", 0x00008000, false, 0xFFFF8000},
        {"KOLVExecSQL_", "qeExecSQL", 0xFFFF0001, false, 1},
    };
    for (const Row &row : rows) {
        recorder_reset();
        recorder_set_result("MessageBoxA", IDOK);
        recorder_set_result(row.library, row.libraryResult);
        std::vector<uint32_t> args = row.library == std::string("qeExecSQL") ? std::vector<uint32_t>{2, 0x00402000}
                                                                               : std::vector<uint32_t>{9};
        EXPECT_EQ(Invoke(row.entry, args), row.returned) << row.entry << " 0x" << std::hex << row.libraryResult;
        // Four entries are the library call plus the report's three: error text, focus, box. One
        // entry is the library call alone.
        EXPECT_EQ(Log().size(), row.shows ? 4u : 1u) << row.entry << " 0x" << std::hex << row.libraryResult;
    }
}

}  // namespace
