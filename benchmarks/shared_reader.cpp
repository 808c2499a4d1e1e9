// THREADS host threads each reading the same result through kolv32.dll on
// one connection, against one thread doing their reads in turn, as a whole
// process: prints the milliseconds of each way.
//
//   KOLV_BENCH_CONNECTION=... shared_reader.exe THREADS RECORDS
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kolv32.h"

namespace {

// Both are set by main before the first ReadAll and not written again until the threads have
// ended, so the threads read them without a lock.
int gConnection;
std::string gSql;

// Has a thread entry's signature, so main can call it directly or hand it to CreateThread. Each
// run executes a statement of its own on the one connection; count points to a long that no other
// run writes. A statement that fails leaves 0 there.
DWORD WINAPI ReadAll(void *count)
{
    const int statement = KOLVExecSQL_(gConnection, gSql.c_str());
    long records = 0;
    char value[256];
    while (statement > 0 && KOLVFetchNext_(statement) == 0) {
        KOLVValCharBuf_(statement, 1, value);
        ++records;
    }
    KOLVQryFree_(statement);
    *static_cast<long *>(count) = records;
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *connectionString = std::getenv("KOLV_BENCH_CONNECTION");
    const int threads = argc == 3 ? std::atoi(argv[1]) : 0;
    // 64 is the most handles that one WaitForMultipleObjects call takes.
    if (!connectionString || threads < 1 || threads > 64) {
        std::fprintf(stderr, "usage: KOLV_BENCH_CONNECTION=... shared_reader.exe THREADS RECORDS\n");
        return 2;
    }
    // The recursion makes the rows without a table: RECORDS 3 gives i = 1, 2, 3.
    gSql = "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + std::string(argv[2]) +
           ") SELECT i, 'a value' FROM c";
    if (KOLVLibInit_() != 0 || (gConnection = KOLVConnect_(connectionString)) <= 0)
        return 1;
    // Sized once, as the threads hold pointers to its elements.
    std::vector<long> counts(threads);
    DWORD start = GetTickCount();
    for (long &count : counts)
        ReadAll(&count);
    const DWORD inTurn = GetTickCount() - start;
    std::vector<HANDLE> running;
    start = GetTickCount();
    for (long &count : counts)
        running.push_back(CreateThread(nullptr, 0, ReadAll, &count, 0, nullptr));
    WaitForMultipleObjects(threads, running.data(), TRUE, INFINITE);
    const DWORD shared = GetTickCount() - start;
    std::printf("%d reads of %ld records: in turn %lu ms, on %d threads %lu ms\n", threads, counts[0],
                static_cast<unsigned long>(inTurn), threads, static_cast<unsigned long>(shared));
    KOLVDisconnect_(gConnection);
    KOLVLibTerm_();
    return 0;
}
