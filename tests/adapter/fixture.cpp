#include "fixture.h"

std::ostream &operator<<(std::ostream &out, const Call &call)
{
    out << call.name << '(';
    for (size_t i = 0; i < call.args.size(); ++i)
        out << (i ? ", " : "") << "0x" << std::hex << call.args[i] << std::dec;
    return out << ')';
}

std::vector<Call> Log()
{
    std::vector<Call> log;
    for (int i = 0; i < double_call_count(); ++i) {
        DoubleCall call = double_call(i);
        log.push_back({call.name, std::vector<uint32_t>(call.args, call.args + call.argc)});
    }
    return log;
}

static HWND WINAPI RecordGetFocus()
{
    return reinterpret_cast<HWND>(uintptr_t{double_record("GetFocus", 0, nullptr)});
}

static int WINAPI RecordMessageBoxA(HWND owner, LPCSTR text, LPCSTR title, UINT style)
{
    const uint32_t args[] = {Bits(owner), Bits(text), Bits(title), style};
    return static_cast<int>(double_record("MessageBoxA", 4, args));
}

void AdapterTest::SetUp()
{
    module_ = LoadLibraryA("kolv32.dll");
    ASSERT_NE(module_, nullptr) << "LoadLibrary(kolv32.dll) failed: " << GetLastError();
    ASSERT_TRUE(HookImport(module_, "USER32.dll", "GetFocus", reinterpret_cast<const void *>(&RecordGetFocus)));
    ASSERT_TRUE(HookImport(module_, "USER32.dll", "MessageBoxA", reinterpret_cast<const void *>(&RecordMessageBoxA)));
    double_reset();
    double_set_result("GetFocus", kFocusWindow);
    double_set_result("MessageBoxA", IDOK);
}

void AdapterTest::TearDown()
{
    if (module_)
        FreeLibrary(module_);
}

uint32_t AdapterTest::Call(const char *entry, const std::vector<uint32_t> &args)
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
