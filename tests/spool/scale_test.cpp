// Fourteen million records of 4 columns through kolv32.dll, counted, visited
// out of order and read through, in flat memory: the file of CTest's
// scale_database fixture (tests/spool/scale_database.sh).
#include <windows.h>
#include <psapi.h>

#include <cstdlib>
#include <string>

#include "stack.h"

namespace {

constexpr int kRecords = 14000000;

// EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
// void.
std::string Value(int statement, int column)
{
    char value[256];
    EXPECT_EQ(KOLVValCharBuf_(statement, column, value), IVLIB_OK) << qeErrMsg();
    return value;
}

// What the fixture wrote into record n.
void ExpectRecord(int statement, int n)
{
    // Names repeat every 50000 records: record 1000003 is "customer 00003". Column 3, the amount,
    // is not compared.
    char name[32];
    std::snprintf(name, sizeof name, "customer %05d", n % 50000);
    ASSERT_EQ(Value(statement, 1), std::to_string(n));
    ASSERT_EQ(Value(statement, 2), name);
    ASSERT_EQ(Value(statement, 4), "note for record " + std::to_string(n));
}

TEST(Scale, FourteenMillionRecordsAreCountedVisitedAndReadInUnder128MiB)
{
    const char *database = std::getenv("KOLV_SCALE_DATABASE");
    // Stops here on null, which must not reach the string concatenation below.
    ASSERT_NE(database, nullptr) << "run through ctest";
    ASSERT_EQ(KOLVLibInit_(), 0);
    const int connection = KOLVConnect_((std::string("DRIVER={SQLite3};Database=") + database).c_str());
    ASSERT_GT(connection, 0) << qeErrMsg();
    const int statement = KOLVExecSQL_(connection, "SELECT id, name, amount, note FROM bench ORDER BY id");
    ASSERT_GT(statement, 0) << qeErrMsg();

    ASSERT_EQ(KOLVFetchNumRecs_(statement), kRecords) << qeErrMsg();
    for (int n : {32767, 1, 20000, 2, 32766})  // (the host's record numbers are 16 bits)
        if (KOLVFetchRandom_(statement, n) == IVLIB_OK)
            ExpectRecord(statement, n);
        else
            ADD_FAILURE() << "record " << n << ": " << qeErrMsg();
    // Back to record 1, so that the first fetch of the loop brings record 2 and n stays in step.
    ASSERT_EQ(KOLVFetchRandom_(statement, 1), IVLIB_OK);
    char value[256];
    for (int n = 2; n <= kRecords; ++n) {
        ASSERT_EQ(KOLVFetchNext_(statement), IVLIB_OK) << n << ": " << qeErrMsg();
        // Every column of every record is fetched, but the id comes last, since all share one
        // buffer and atoi needs the id in it.
        for (int column = 2; column <= 4; ++column)
            KOLVValCharBuf_(statement, column, value);
        KOLVValCharBuf_(statement, 1, value);
        ASSERT_EQ(std::atoi(value), n);
        // The full comparison runs on a sample: 13 records, from 1000003 to 13000039.
        if (n % 1000003 == 0)
            ExpectRecord(statement, n);
    }
    EXPECT_EQ(KOLVRecNum_(statement), kRecords);
    EXPECT_EQ(KOLVFetchNext_(statement), IVLIB_NO_MORE_RECORDS);

    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory));
    // The peak covers the process since its start. The bound is 134217728 bytes, under 10 for each
    // record, so a result held whole in memory would go past it.
    EXPECT_LT(memory.PeakWorkingSetSize, 128u << 20) << "peak: " << (memory.PeakWorkingSetSize >> 20) << " MiB";
    std::printf("peak working set %u MiB\n", static_cast<unsigned>(memory.PeakWorkingSetSize >> 20));

    EXPECT_EQ(KOLVQryFree_(statement), IVLIB_OK);
    EXPECT_EQ(KOLVDisconnect_(connection), IVLIB_OK);
    EXPECT_EQ(KOLVLibTerm_(), 0);
}

}  // namespace
