/*
 * Runs a kolv32.dll loaded for each test and turns what it did into a log the tests can compare.
 * SetUp loads the DLL and points its two USER32 imports at the stubs here, so window calls and
 * library calls land in the one recorder in the order they happen. Invoke then calls an export and
 * checks the stack, and Log copies the calls out. The recorder is shared state, so a test that
 * resets it midway has to set the two window results again.
 */
#include "fixture.h"

std::ostream &operator<<(std::ostream &out, const LoggedCall &call)
{
    out << call.name << '(';
    for (size_t i = 0; i < call.args.size(); ++i)
        out << (i ? ", " : "") << "0x" << std::hex << call.args[i] << std::dec;
    return out << ')';
}

std::vector<LoggedCall> Log()
{
    std::vector<LoggedCall> log;
    for (int i = 0; i < recorder_call_count(); ++i) {
        RecordedCall call = recorder_call(i);
        log.push_back({call.name, std::vector<uint32_t>(call.args, call.args + call.argc)});
    }
    return log;
}

void ExpectReport(const std::vector<LoggedCall> &log, size_t *next, uint32_t owner, const char *title)
{
    // Past the end it yields a "<nothing>" call, so a missing call fails the comparison instead of
    // reading beyond the log.
    auto take = [&] { return *next < log.size() ? log[(*next)++] : LoggedCall{"<nothing>", {}}; };
    EXPECT_EQ(take(), (LoggedCall{"qeErrMsg", {}}));
    EXPECT_EQ(take(), (LoggedCall{"GetFocus", {}}));
    const LoggedCall box = take();
    ASSERT_EQ(box.name, "MessageBoxA");
    // Fatal, because the four arguments are indexed below.
    ASSERT_EQ(box.args.size(), 4u);
    EXPECT_EQ(box.args[0], owner);
    EXPECT_EQ(box.args[1], Bits(recorder_error_text()));
    EXPECT_STREQ(Text(box.args[2]), title);
    EXPECT_EQ(box.args[3], static_cast<uint32_t>(MB_OK));
}

static HWND WINAPI RecordGetFocus()
{
    return reinterpret_cast<HWND>(uintptr_t{recorder_record("GetFocus", 0, nullptr)});
}

static int WINAPI RecordMessageBoxA(HWND owner, LPCSTR text, LPCSTR title, UINT style)
{
    const uint32_t args[] = {Bits(owner), Bits(text), Bits(title), style};
    return static_cast<int>(recorder_record("MessageBoxA", 4, args));
}

void AdapterTest::SetUp()
{
    module_ = LoadLibraryA("kolv32.dll");
    ASSERT_NE(module_, nullptr) << "LoadLibrary(kolv32.dll) failed: " << GetLastError();
    // Both hooks must be in place before the first Invoke, or a real modal box would stop the run
    // until someone closed it.
    ASSERT_TRUE(HookImport(module_, "USER32.dll", "GetFocus", reinterpret_cast<const void *>(&RecordGetFocus)));
    ASSERT_TRUE(HookImport(module_, "USER32.dll", "MessageBoxA", reinterpret_cast<const void *>(&RecordMessageBoxA)));
    recorder_reset();
    recorder_set_result("GetFocus", kFocusWindow);
    recorder_set_result("MessageBoxA", IDOK);
}

void AdapterTest::TearDown()
{
    // TearDown also runs after a fatal failure in SetUp, when module_ may still be null.
    if (module_)
        FreeLibrary(module_);
}

uint32_t AdapterTest::Invoke(const char *entry, const std::vector<uint32_t> &args)
{
    FARPROC fn = GetProcAddress(module_, entry);
    if (!fn) {
        ADD_FAILURE() << entry << " is not exported";
        return 0;
    }
    int32_t stackDelta = 0;
    uint32_t result = probe_stdcall(reinterpret_cast<const void *>(fn), args.data(),
                                    static_cast<int>(args.size()), &stackDelta);
    EXPECT_EQ(stackDelta, 0) << entry << " left the stack " << stackDelta
                             << " bytes away from a __stdcall return";
    return result;
}
