// Bad SQL through KOLVExecSQL_ with the real USER32: the real "SQL Warning"
// box holds the driver's message until the test presses OK.
#include <atomic>
#include <cstdlib>
#include <thread>

#include "box_watcher.h"
#include "stack.h"

namespace {

TEST(RealBox, BadSqlShowsTheDriversMessageUntilOk)
{
    SKIP_WITHOUT_DISPLAY();
    ASSERT_EQ(KOLVLibInit_(), 0);
    int connection = KOLVConnect_(ConnectionString(Backend::SQLite, "real_box").c_str());
    ASSERT_GT(connection, 0) << qeErrMsg();
    RecordMessageBoxes(false);

    std::atomic<bool> returned{false};
    SeenBox seen;
    std::thread watcher([&] { seen = ReadAndCloseBox("SQL Warning", returned); });
    int statement = KOLVExecSQL_(connection, "SELEC * FROM nowhere");
    returned = true;
    watcher.join();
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
