// Loading, thread notices and unloading run nothing of the adapter's own.
#include "fixture.h"

namespace {

// Loads and unloads kolv32.dll three times with threads starting and ending in between, then calls
// its entry point directly with several reason codes. In both tests the recorder's log must end up
// empty. The log is reset before the first cycle and read after the last, so a call from any cycle
// would show.
DWORD WINAPI DoNothing(LPVOID) { return 0; }

TEST(Lifecycle, LoadThreadsAndUnloadCallNothing)
{
    // Were the module already mapped, LoadLibraryA would only raise its reference count, and
    // neither loading nor unloading would be exercised.
    ASSERT_EQ(GetModuleHandleA("kolv32.dll"), nullptr) << "another test still holds kolv32.dll";
    recorder_reset();
    for (int cycle = 0; cycle < 3; ++cycle) {
        HMODULE module = LoadLibraryA("kolv32.dll");
        ASSERT_NE(module, nullptr) << GetLastError();
        HANDLE threads[4];
        for (HANDLE &thread : threads)
            thread = CreateThread(nullptr, 0, DoNothing, nullptr, 0, nullptr);
        WaitForMultipleObjects(4, threads, TRUE, INFINITE);
        for (HANDLE thread : threads)
            CloseHandle(thread);
        ASSERT_TRUE(FreeLibrary(module));
        EXPECT_EQ(GetModuleHandleA("kolv32.dll"), nullptr);
    }
    EXPECT_EQ(Log(), std::vector<LoggedCall>{});
}

TEST_F(AdapterTest, EntryHookAcceptsEveryNoticeAndDoesNothingElse)
{
    auto entry = ImageAt<void>(module_, NtHeaders(module_)->OptionalHeader.AddressOfEntryPoint);
    // The four defined reasons are 0 to 3; the last two values lie outside them and must still
    // return 1.
    const uint32_t reasons[] = {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH, 4, 0xFFFFFFFF};
    for (uint32_t reason : reasons) {
        const uint32_t args[] = {Bits(module_), reason, 0};
        int32_t stackDelta = 0;
        EXPECT_EQ(probe_stdcall(entry, args, 3, &stackDelta), 1u) << "reason " << reason;
        EXPECT_EQ(stackDelta, 0);
    }
    EXPECT_EQ(Log(), std::vector<LoggedCall>{});
}

}  // namespace
