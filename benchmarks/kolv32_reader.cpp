// A host reading a result through kolv32.dll (and so ivlib.dll), as a whole
// process for benchmarks/scale.sh to time and measure, and prints nothing
// but the count.  "forward" reads each record once, every value copied out;
// "moving" first counts the records and visits some out of order, as a host
// with a scrolling list does, then reads forward the same way.
//
//   KOLV_BENCH_CONNECTION=... kolv32_reader.exe forward|moving "SELECT ..."
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "kolv32.h"

int main(int argc, char **argv)
{
    const char *connectionString = std::getenv("KOLV_BENCH_CONNECTION");
    const bool moving = argc == 3 && std::strcmp(argv[1], "moving") == 0;
    if (argc != 3 || !connectionString || (!moving && std::strcmp(argv[1], "forward") != 0)) {
        std::fprintf(stderr, "usage: KOLV_BENCH_CONNECTION=... kolv32_reader.exe forward|moving SQL\n");
        return 2;
    }
    if (KOLVLibInit_() != 0)
        return 1;
    const int connection = KOLVConnect_(connectionString);
    const int statement = connection > 0 ? KOLVExecSQL_(connection, argv[2]) : 0;
    if (statement <= 0)
        return 1;
    const int columns = KOLVNumCols_(statement);
    if (moving) {
        const int records = KOLVFetchNumRecs_(statement);
        for (int n : {records < 32767 ? records : 32767, 1, records / 2 < 32767 ? records / 2 : 16383, 2})
            if (n > 0 && KOLVFetchRandom_(statement, n) != 0)
                return 1;
        if (records > 0 && KOLVFetchRandom_(statement, 1) != 0)
            return 1;
    }
    char value[256];
    long long records = moving ? 1 : 0, bytes = 0;
    while (KOLVFetchNext_(statement) == 0) {
        for (int c = 1; c <= columns; ++c) {
            KOLVValCharBuf_(statement, c, value);
            bytes += static_cast<long long>(std::strlen(value));
        }
        ++records;
    }
    std::fprintf(stderr, "%lld records, %lld bytes\n", records, bytes);
    KOLVQryFree_(statement);
    KOLVDisconnect_(connection);
    KOLVLibTerm_();
    return 0;
}
