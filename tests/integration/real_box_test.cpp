// Bad SQL through KOLVExecSQL_ with the real USER32: the real "SQL Warning"
// box holds the driver's message until the test presses OK.
#include "box_watcher.h"
#include "stack.h"

namespace {

TEST(RealBox, BadSqlShowsTheDriversMessageUntilOk)
{
    REQUIRE_DISPLAY();
    ASSERT_EQ(KOLVLibInit_(), 0);
    int connection = KOLVConnect_(ConnectionString(Backend::SQLite, "real_box").c_str());
    ASSERT_GT(connection, 0) << qeErrMsg();
    RecordMessageBoxes(false);

    int statement = -1;
    const SeenBox seen = CloseBoxOf("SQL Warning", [&] { statement = KOLVExecSQL_(connection, "SELEC * FROM nowhere"); });
    RecordMessageBoxes(true);

    EXPECT_EQ(statement, 0);
    EXPECT_TRUE(seen.found);
    EXPECT_TRUE(seen.callerStillBlocked);
    EXPECT_NE(seen.text.find("syntax error"), std::string::npos) << seen.text;
    EXPECT_EQ(seen.text, qeErrMsg());
    EXPECT_EQ(seen.buttons, std::vector<std::string>{"OK"});
    KOLVDisconnect_(connection);
    KOLVLibTerm_();
}

}  // namespace
