// Reads the same 100,000 records of 4 columns as text from one SQLite file
// (or the database of KOLV_BENCH_CONNECTION, a connection string):
// through kolv32.dll's entry points (and so ivlib.dll), and through direct
// ODBC calls: SQLFetch and SQLGetData as 8-bit text (SQL_C_CHAR) and as
// UTF-16 (SQL_C_WCHAR), on the default cursor and on a static one, and in
// blocks of bound rows as ivlib.dll reads them under Wine (UTF-8 text).
// Prints the rates and what the adapter and library cost over direct ODBC
// (at most 10%).
//
//   read_bench.exe DATABASE [RECORDS] [ROUNDS]
//   KOLV_BENCH_CONNECTION=... read_bench.exe - [RECORDS] [ROUNDS]
#include <windows.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bound_blocks.h"
#include "kolv32.h"

namespace {

const char kQuery[] = "SELECT id, name, amount, note FROM bench ORDER BY id";

double Seconds()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The calling thread's processor time (user and kernel): steadier than the
// clock on a shared machine, where other guests take the processor away.
double ThreadSeconds()
{
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto ticks = [](FILETIME t) { return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
}

[[noreturn]] void Die(const char *what)
{
    std::fprintf(stderr, "read_bench: %s\n", what);
    std::exit(1);
}

void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char *what)
{
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)
        return;
    SQLCHAR state[6] = "", message[512] = "";
    SQLINTEGER native;
    SQLSMALLINT length;
    SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
    std::fprintf(stderr, "read_bench: %s: [%s] %s\n", what, state, message);
    std::exit(1);
}

struct Odbc {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;

    explicit Odbc(const std::string &connection)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        Check(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)connection.c_str(), SQL_NTS, nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT), SQL_HANDLE_DBC, dbc, "connect");
    }
    ~Odbc()
    {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // The benchmark's query, executed on the default cursor or a static one.
    SQLHSTMT Select(bool staticCursor)
    {
        SQLHSTMT stmt;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        if (staticCursor)
            SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
        Check(SQLExecDirect(stmt, (SQLCHAR *)kQuery, SQL_NTS), SQL_HANDLE_STMT, stmt, "select");
        return stmt;
    }
    void Run(const char *sql)
    {
        SQLHSTMT stmt;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        Check(SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS), SQL_HANDLE_STMT, stmt, sql);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
};

void Fill(Odbc &odbc, int records)
{
    odbc.Run("DROP TABLE IF EXISTS bench");
    odbc.Run("CREATE TABLE bench (id INTEGER PRIMARY KEY, name VARCHAR(40), amount NUMERIC(12,2), note VARCHAR(200))");
    odbc.Run("BEGIN");
    constexpr int kPerInsert = 100;  // rows: a server's round trips would take longer than the reading
    for (int first = 1; first <= records; first += kPerInsert) {
        std::string sql = "INSERT INTO bench VALUES ";
        for (int i = first; i < first + kPerInsert && i <= records; ++i) {
            char row[128];
            std::snprintf(row, sizeof row, "%s(%d, 'customer %05d', %d.%02d, 'note for record %d')",
                          i == first ? "" : ", ", i, i % 50000, i * 7 % 100000, i % 100, i);
            sql += row;
        }
        odbc.Run(sql.c_str());
    }
    odbc.Run("COMMIT");
}

// Direct ODBC: one statement, SQLFetch per record, SQLGetData per value,
// as 8-bit text or as UTF-16 (SQL_C_WCHAR, what ivlib.dll asks for); on the
// driver's default cursor, or on the static cursor that ivlib.dll uses.
long long ReadDirect(Odbc &odbc, bool staticCursor, SQLSMALLINT type, int *records)
{
    SQLHSTMT stmt = odbc.Select(staticCursor);
    wchar_t value[256];
    SQLLEN indicator;
    const SQLLEN unit = type == SQL_C_WCHAR ? sizeof(wchar_t) : 1;
    long long bytes = 0;
    *records = 0;
    while (SQLFetch(stmt) == SQL_SUCCESS) {
        for (SQLUSMALLINT c = 1; c <= 4; ++c) {
            SQLGetData(stmt, c, type, value, sizeof value, &indicator);
            bytes += indicator > 0 ? indicator / unit : 0;  // the text is ASCII
        }
        ++*records;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return bytes;
}

// Direct ODBC the way ivlib.dll reads under Wine (bound_blocks.h).
long long ReadDirectBlocks(Odbc &odbc, int *records)
{
    SQLHSTMT stmt = odbc.Select(true);
    const BlocksRead read = ReadBoundBlocks(stmt);
    Check(read.failed, SQL_HANDLE_STMT, stmt, "fetch");
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    *records = static_cast<int>(read.records);
    return read.bytes;
}

// Through the adapter: KOLVExecSQL_, KOLVFetchNext_ per record,
// KOLVValCharBuf_ per value.
double executing = 1e30;  // the best time of KOLVExecSQL_ alone

long long ReadThroughAdapter(int connection, int *records)
{
    double start = Seconds();
    int statement = KOLVExecSQL_(connection, kQuery);
    executing = std::min(executing, Seconds() - start);
    if (statement <= 0)
        Die("KOLVExecSQL_ failed");
    char value[256];
    long long bytes = 0;
    *records = 0;
    while (KOLVFetchNext_(statement) == 0) {
        for (int c = 1; c <= 4; ++c) {
            KOLVValCharBuf_(statement, c, value);
            bytes += static_cast<long long>(strlen(value));
        }
        ++*records;
    }
    KOLVQryFree_(statement);
    return bytes;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        Die("usage: read_bench.exe DATABASE [RECORDS] [ROUNDS]");
    // A server's connection string comes from the environment, where other
    // users cannot read its password as they can a command line.
    const char *given = std::getenv("KOLV_BENCH_CONNECTION");
    const std::string connectionString = std::strcmp(argv[1], "-") == 0 && given
        ? std::string(given)
        : std::string("DRIVER={SQLite3};Database=") + argv[1];
    const int wanted = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 20);

    Odbc odbc(connectionString);
    Fill(odbc, wanted);
    if (KOLVLibInit_() != 0)
        Die("KOLVLibInit_ failed");
    int connection = KOLVConnect_(connectionString.c_str());
    if (connection <= 0)
        Die("KOLVConnect_ failed");

    // The ways to read, the adapter last.  Whichever runs first in a round
    // leaves memory for the next one to pay for, so the order turns every
    // round; each way keeps its best round.
    struct Way {
        const char *name;
        long long (*read)(Odbc &, int, int *);
        double best = 1e30, bestCpu = 1e30;
        std::vector<double> times{};  // by the clock, round by round
        long long bytes = 0;
        int records = 0;
    } ways[] = {
        {"direct ODBC", [](Odbc &o, int, int *n) { return ReadDirect(o, false, SQL_C_CHAR, n); }},
        {"  in UTF-16", [](Odbc &o, int, int *n) { return ReadDirect(o, false, SQL_C_WCHAR, n); }},
        {"  on a static cursor", [](Odbc &o, int, int *n) { return ReadDirect(o, true, SQL_C_CHAR, n); }},
        {"  in bound blocks", [](Odbc &o, int, int *n) { return ReadDirectBlocks(o, n); }},
        {"through kolv32.dll", [](Odbc &, int c, int *n) { return ReadThroughAdapter(c, n); }},
    };
    constexpr int kWays = sizeof ways / sizeof ways[0];
    Way &direct = ways[0], &adapter = ways[kWays - 1];
    for (int round = 0; round < rounds; ++round)
        for (int i = 0; i < kWays; ++i) {
            Way &way = ways[(round + i) % kWays];
            double start = Seconds(), startCpu = ThreadSeconds();
            way.bytes = way.read(odbc, connection, &way.records);
            way.times.push_back(Seconds() - start);
            way.best = std::min(way.best, way.times.back());
            way.bestCpu = std::min(way.bestCpu, ThreadSeconds() - startCpu);
        }

    // The cost of one call through both DLLs, on the lightest entry point.
    const int calls = 1000000;
    int statement = KOLVExecSQL_(connection, "SELECT 1");
    double start = Seconds();
    for (int i = 0; i < calls; ++i)
        KOLVRecNum_(statement);
    const double perCall = (Seconds() - start) / calls;
    KOLVQryFree_(statement);

    KOLVDisconnect_(connection);
    KOLVLibTerm_();

    std::printf("records             %d x 4 columns, %lld bytes of text, best of %d rounds\n", wanted, direct.bytes,
                rounds);
    std::printf("                       clock: records/s  (s)       processor: records/s  (s)\n");
    for (const Way &way : ways)
        std::printf("%-22s %10.0f  (%.3f)         %10.0f  (%.3f)\n", way.name, wanted / way.best, way.best,
                    wanted / way.bestCpu, way.bestCpu);
    std::printf("  of which executing %9.3f s\n", executing);
    std::printf("one entry-point call %8.0f ns\n", perCall * 1e9);
    // Best against best, and the median of the rounds' own ratios: the ways
    // of one round ran moments apart, so the clock's drift between rounds
    // falls out of the latter.
    auto cost = [&](const char *what, const Way &base, const char *note) {
        std::vector<double> ratios;
        for (size_t r = 0; r < adapter.times.size(); ++r)
            ratios.push_back(adapter.times[r] / base.times[r]);
        std::sort(ratios.begin(), ratios.end());
        const double median = (ratios[(ratios.size() - 1) / 2] + ratios[ratios.size() / 2]) / 2;
        std::printf("%-22s  best %+.1f%%, processor %+.1f%%, median round %+.1f%%  (%s)\n", what,
                    (adapter.best / base.best - 1) * 100, (adapter.bestCpu / base.bestCpu - 1) * 100,
                    (median - 1) * 100, note);
    };
    cost("cost over direct ODBC", direct, "target: at most +10%");
    cost("  over it in UTF-16", ways[1], "what ivlib.dll reads on Windows");
    cost("  over bound blocks", ways[3], "what kolv32.dll and ivlib.dll add to the same reads");
    for (const Way &way : ways)
        if (way.records != wanted || way.bytes != direct.bytes)
            Die("the ways read different data");
    return 0;
}
