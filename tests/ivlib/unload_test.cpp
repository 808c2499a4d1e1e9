// A host that loads its database layer when it needs it and unloads it
// after: kolv32.dll, and with it ivlib.dll, loaded and freed again and again.
// Each time the library must give back everything it took, or the host runs
// out of TLS indexes (and dies) or memory.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

namespace {

size_t PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters), sizeof counters);
    return counters.PrivateUsage;
}

DWORD NextTlsIndex()
{
    const DWORD index = TlsAlloc();
    TlsFree(index);
    return index;
}

// Loads the adapter, starts and ends the library through it, frees it.
bool LoadUseAndUnload()
{
    HMODULE adapter = LoadLibraryA("kolv32.dll");
    if (!adapter)
        return false;
    using Entry = int(__stdcall *)();
    auto init = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(adapter, "KOLVLibInit_")));
    auto term = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(adapter, "KOLVLibTerm_")));
    const bool used = init && term && init() == 0 && term() == 0;
    return FreeLibrary(adapter) && used;
}

TEST(Unloading, TenThousandLoadsGiveBackTheirTlsAndMemory)
{
    // Wine's odbc32.dll costs memory of its own each time it is loaded; a
    // host that uses ODBC keeps it, and so does this one.
    ASSERT_NE(LoadLibraryA("odbc32.dll"), nullptr);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(LoadUseAndUnload()) << "cycle " << i;
    const DWORD tlsIndex = NextTlsIndex();
    const size_t before = PrivateBytes();
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(LoadUseAndUnload()) << "cycle " << i;
    EXPECT_EQ(NextTlsIndex(), tlsIndex) << "each load keeps a TLS index";
    const size_t grown = PrivateBytes() - std::min(PrivateBytes(), before);
    EXPECT_LT(grown, 1u << 20) << "grew by " << grown / 1024 << " KiB over 10,000 loads";
    EXPECT_EQ(GetModuleHandleA("ivlib.dll"), nullptr) << "still loaded";
}

}  // namespace
