// The error report: when each of the three reporting entry points shows it,
// what it fetches and shows, in which order, and what the host gets back.
#include "fixture.h"

namespace {

struct Trigger {
    const char *entry;
    std::vector<uint32_t> args;
    const char *library;  // nullptr for KOLVErrMsg_
    uint32_t libraryResult;
    const char *title;
    uint32_t returned;
};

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
        for (uint32_t owner : {kFocusWindow, 0u}) {
            double_reset();
            double_set_error_text("table \"orders\" is locked");
            double_set_result("GetFocus", owner);
            double_set_result("MessageBoxA", IDOK);
            if (t.library)
                double_set_result(t.library, t.libraryResult);

            EXPECT_EQ(Call(t.entry, t.args), t.returned) << t.entry;
            std::vector<::Call> log = Log();
            ASSERT_FALSE(log.empty());
            const ::Call box = log.back();
            log.pop_back();
            std::vector<::Call> before;
            if (t.library)
                before.push_back({t.library, t.args});
            before.push_back({"qeErrMsg", {}});
            before.push_back({"GetFocus", {}});
            EXPECT_EQ(log, before) << t.entry;
            ASSERT_EQ(box.name, "MessageBoxA") << t.entry;
            EXPECT_EQ(box.args[0], owner);
            EXPECT_EQ(box.args[1], Bits(double_error_text()));
            EXPECT_STREQ(Text(box.args[1]), "table \"orders\" is locked");
            EXPECT_STREQ(Text(box.args[2]), t.title);
            EXPECT_EQ(box.args[3], static_cast<uint32_t>(MB_OK));
        }
    }
}

TEST_F(AdapterTest, ReportReturnsTheSameWhateverTheBoxAnswers)
{
    for (const Trigger &t : kTriggers) {
        for (int answer : {IDOK, IDCANCEL, IDABORT, IDNO, 0}) {
            double_reset();
            double_set_result("MessageBoxA", static_cast<uint32_t>(answer));
            if (t.library)
                double_set_result(t.library, t.libraryResult);
            EXPECT_EQ(Call(t.entry, t.args), t.returned) << t.entry << " closed with " << answer;
        }
    }
}

TEST_F(AdapterTest, ErrMsgShowsAndReturnsOneAlsoWithNoErrorToReport)
{
    double_set_error_text("");
    EXPECT_EQ(Call("KOLVErrMsg_", {}), 1u);
    const std::vector<::Call> log = Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_STREQ(Text(log[2].args[1]), "");
    EXPECT_STREQ(Text(log[2].args[2]), "Warning");
}

// qeSQLExecute reports a nonzero status, qeExecSQL a zero statement; both
// test only the low 16 bits, and neither looks at the sign.
TEST_F(AdapterTest, ExecutionReportsUnderOppositeTestsOfTheNarrowedResult)
{
    struct Row { const char *entry; const char *library; uint32_t libraryResult; bool shows; uint32_t returned; };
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
        double_reset();
        double_set_result("MessageBoxA", IDOK);
        double_set_result(row.library, row.libraryResult);
        std::vector<uint32_t> args = row.library == std::string("qeExecSQL") ? std::vector<uint32_t>{2, 0x00402000}
                                                                               : std::vector<uint32_t>{9};
        EXPECT_EQ(Call(row.entry, args), row.returned) << row.entry << " 0x" << std::hex << row.libraryResult;
        EXPECT_EQ(Log().size(), row.shows ? 4u : 1u) << row.entry << " 0x" << std::hex << row.libraryResult;
    }
}

}  // namespace
