// The 28 entry points as the host and ivlib.dll see them: what reaches the
// library in each place, how wide the result comes back, and when the error
// report shows.  The tests check the real DLL against this table.
#pragma once

#include <cstdint>
#include <vector>

// How the library's 32-bit result reaches the host. For 0x00018000, Narrow expects -32768 and Wide
// expects 98304; One expects the constant 1, whatever the library gave.
enum class Width { Narrow, Wide, One };
// The two middle conditions are judged on the narrowed result, not on all 32 bits: 0x10000 counts
// as zero, so it shows a box under WhenZero and none under WhenNonzero.
enum class Report { Never, WhenNonzero, WhenZero, Always };

// What one argument place of the library call receives.
struct Place {
    // AnyName and EmptyText stand for addresses inside the DLL, which are known only once it is
    // loaded. They are therefore checked by the text found there, and value is not used for them.
    enum Kind { Host, HostLow16, Fixed, AnyName, EmptyText } kind;
    uint32_t value;  // host argument index, or the fixed value
};
// The index counts from zero in the host's order: Host(2) is the host's third argument.
constexpr Place Host(uint32_t index) { return {Place::Host, index}; }
constexpr Place HostLow16(uint32_t index) { return {Place::HostLow16, index}; }
constexpr Place Fixed(uint32_t value) { return {Place::Fixed, value}; }
constexpr Place kAnyName{Place::AnyName, 0};
constexpr Place kEmptyText{Place::EmptyText, 0};

struct EntryPoint {
    const char *name;
    // The export ordinal. Callers may bind by number instead of name, so a row keeps its ordinal
    // even if others are added.
    int ordinal;
    // Counts the host's arguments, which need not match places.size(): KOLVTables_ takes 2 and
    // hands on 5, KOLVColNameBuf_ takes 4 and hands on 3. The tests size their argument vectors by
    // it.
    int argc;
    Width width;
    const char *library;  // nullptr: no library call of its own
    // In the library's argument order; its size is also the argument count the library call must
    // have.
    std::vector<Place> places;
    Report report = Report::Never;
    // Read only when the report shows, so a row that never reports leaves it null.
    const char *title = nullptr;
    bool setsSelectOptions = false;  // qeSetSelectOptions(narrowed result, 106) follows
};

inline const std::vector<EntryPoint> &EntryPoints()
{
    // The rows stand in byte order of the names, with ordinals running along from 1 to 28. This is
    // why KOLVValCharBufLimit_ comes before KOLVValCharBuf_: 'L' sorts below '_'.
    static const std::vector<EntryPoint> table = {
        // name                      ord argc width          library                 places
        {"KOLVColDBType_",            1, 2, Width::Narrow, "qeColDBType",          {Host(0), Host(1)}},
        {"KOLVColNameBuf_",           2, 4, Width::Narrow, "qeColNameBuf",         {Host(2), Host(0), Host(3)}},
        {"KOLVColPrecision_",         3, 2, Width::Narrow, "qeColPrecision",       {Host(0), Host(1)}},
        {"KOLVColScale_",             4, 2, Width::Narrow, "qeColScale",           {Host(0), Host(1)}},
        {"KOLVColType_",              5, 2, Width::Narrow, "qeColType",            {Host(0), Host(1)}},
        {"KOLVColWidth_",             6, 2, Width::Wide,   "qeColWidth",           {Host(0), Host(1)}},
        {"KOLVColumns_",              7, 2, Width::Narrow, "qeColumns",            {Host(0), Host(1)}},
        {"KOLVConnect_",              8, 1, Width::Narrow, "qeConnect",            {Host(0)},
         Report::Never, nullptr, true},
        {"KOLVDisconnect_",           9, 1, Width::Narrow, "qeDisconnect",         {Host(0)}},
        {"KOLVEndSQL_",              10, 1, Width::Narrow, "qeEndSQL",             {Host(0)}},
        {"KOLVErrMsg_",              11, 0, Width::One,    nullptr,                {},
         Report::Always, "Warning"},
        {"KOLVExecSQL_",             12, 2, Width::Narrow, "qeExecSQL",            {Host(0), Host(1)},
         Report::WhenZero, "SQL Warning"},
        {"KOLVFetchNext_",           13, 1, Width::Narrow, "qeFetchNext",          {Host(0)}},
        {"KOLVFetchNumRecs_",        14, 1, Width::Wide,   "qeFetchNumRecs",       {Host(0)}},
        {"KOLVFetchRandom_",         15, 2, Width::Narrow, "qeFetchRandom",        {Host(0), HostLow16(1)}},
        {"KOLVGetODBCInfoCharBuf_",  16, 3, Width::Narrow, "qeGetODBCInfoCharBuf", {Host(0), Host(1), Host(2)}},
        {"KOLVLibInit_",             17, 0, Width::Narrow, "qeLibInit",            {}},
        {"KOLVLibTerm_",             18, 0, Width::Narrow, "qeLibTerm",            {}},
        {"KOLVNumCols_",             19, 1, Width::Narrow, "qeNumCols",            {Host(0)}},
        {"KOLVQryAllocate_",         20, 2, Width::Narrow, "qeQryAllocate",        {Host(0), Host(1)}},
        {"KOLVQryFree_",             21, 1, Width::Narrow, "qeQryFree",            {Host(0)}},
        {"KOLVQryPrepare_",          22, 1, Width::Narrow, "qeQryPrepare",         {Host(0)}},
        {"KOLVRecNum_",              23, 1, Width::Wide,   "qeRecNum",             {Host(0)}},
        {"KOLVSQLExecute_",          24, 1, Width::Narrow, "qeSQLExecute",         {Host(0)},
         Report::WhenNonzero, "SQL Warning"},
        {"KOLVSources_",             25, 1, Width::Narrow, "qeSources",            {Host(0)}},
        {"KOLVTables_",              26, 2, Width::Narrow, "qeTables",
         {Host(0), kAnyName, Host(1), kAnyName, Fixed(3)}},
        {"KOLVValCharBufLimit_",     27, 4, Width::Narrow, "qeValCharBuf",
         {Host(0), Host(1), Host(2), kEmptyText, Host(3)}},
        {"KOLVValCharBuf_",          28, 3, Width::Narrow, "qeValCharBuf",
         {Host(0), Host(1), Host(2), kEmptyText, Fixed(0)}},
    };
    return table;
}
