// The error report with the real USER32 (needs a display: Xvfb in CI).
// The test finds the box by its title, reads it and presses OK; the entry
// point must stay blocked until then.
#include "box_watcher.h"
#include "fixture.h"

namespace {

TEST(RealMessageBox, ReportBlocksTheCallerUntilOkIsPressed)
{
    REQUIRE_DISPLAY();
    struct Row { const char *entry; std::vector<uint32_t> args; const char *library; uint32_t libraryResult;
                 const char *title; uint32_t returned; };
    const Row rows[] = {
        {"KOLVSQLExecute_", {12}, "qeSQLExecute", 0x0002FFFE, "SQL Warning", 0xFFFFFFFE},
        {"KOLVErrMsg_", {}, nullptr, 0, "Warning", 1},
    };
    HMODULE module = LoadLibraryA("kolv32.dll");
    ASSERT_NE(module, nullptr);
    for (const Row &row : rows) {
        recorder_reset();
        recorder_set_error_text("no such table: orders");
        if (row.library)
            recorder_set_result(row.library, row.libraryResult);

        int32_t stackDelta = 0;
        uint32_t result = 0;
        const SeenBox seen = CloseBoxOf(row.title, [&] {
            result = probe_stdcall(reinterpret_cast<const void *>(GetProcAddress(module, row.entry)), row.args.data(),
                                   static_cast<int>(row.args.size()), &stackDelta);
        });

        EXPECT_TRUE(seen.found) << row.entry << ": no box titled \"" << row.title << "\"";
        EXPECT_TRUE(seen.callerStillBlocked) << row.entry;
        EXPECT_EQ(seen.text, "no such table: orders") << row.entry;
        EXPECT_EQ(seen.buttons, std::vector<std::string>{"OK"}) << row.entry;
        EXPECT_EQ(result, row.returned) << row.entry;
        EXPECT_EQ(stackDelta, 0);
    }
    FreeLibrary(module);
}

}  // namespace
