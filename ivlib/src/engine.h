// The engines that run the host's SQL, behind one interface:
//
//   odbc_engine.cpp    a driver, through the ODBC driver manager; with
//                      odbc_cluster.cpp (a list of servers tried in order)
//                      and odbc_text.cpp (the ODBC calls that carry text)
//   sqlite_engine.cpp  SQLite, compiled into the library (IVLIB_ENGINE=sqlite)
//
// Only those files call their engine (SQL... or sqlite3_...); the layers
// above call this.  Every call on a database or a cursor but Cancel is made
// with the connection's lock held.
// Built on settings.h, and so on every layer below it.
#pragma once

#include "settings.h"

namespace ivlib {

// A result's columns, and the rows of one read whole (a catalog answer):
// the cells, row by row, lie end to end in one host text; cell i runs from
// ends[i - 1] (0 for the first) to ends[i].
struct Result {
    static constexpr unsigned char kNull = 1, kReplaced = 2;  // cell flags

    std::vector<Column> columns;
    TextBlock text;
    std::vector<uint32_t> ends;
    std::vector<unsigned char> flags;
    size_t records = 0;
    SQLLEN changed = -1;       // rows changed, for a statement without columns

    void Add(const char *value, size_t length, unsigned char cellFlags = 0)
    {
        text.Append(value, length);
        ends.push_back(static_cast<uint32_t>(text.size()));
        flags.push_back(cellFlags);
    }
    const char *Cell(size_t i, size_t *length) const
    {
        const size_t begin = i ? ends[i - 1] : 0;
        *length = ends[i] - begin;
        return text.data() + begin;
    }
};

// What the engines keep from the first qeLibInit to the last qeLibTerm:
// ODBC's environment.
struct Environment {
    SQLHENV odbc = SQL_NULL_HENV;
};
int StartEnvironment(Environment *environment);
// IVLIB_OK, or why the environment could not be freed.
int EndEnvironment(const Environment &environment);
// The data sources of a kind (IVLIB_SOURCES_...): NAME, DESCRIPTION.
int DataSources(const Environment &environment, int kind, Result *result);

// What qeTables asks for: the patterns in ODBC's form ("%" any run, "_" any
// character); catalog and schema null for any.
struct TablesAsked {
    std::optional<DriverText> catalog, schema;
    DriverText table;
    int kinds = 0;  // IVLIB_TABLES_..., 0 for every kind
};

// A statement in its engine.
class Cursor {
public:
    virtual ~Cursor() = default;
    // Readies sql (read: as the connection's grammar reads it) to run again
    // by Run(..., true).
    virtual int Prepare(DriverText &sql, const std::vector<StatementRead> &read) = 0;
    // Runs sql, or what was prepared: IVLIB_OK, or the failure, its text set.
    virtual int Run(DriverText &sql, const std::vector<StatementRead> &read, bool prepared) = 0;
    // What the run answered: its columns, or the rows it changed.
    virtual int Describe(const std::vector<StatementRead> &read, Result *result) = 0;
    // Readies the records of the result of columns to be read into spool.
    virtual int StartReading(const std::vector<Column> &columns, Spool &spool) = 0;
    // The next records into spool, the first of them begun: IVLIB_OK,
    // IVLIB_NO_MORE_RECORDS past the last, or a failure.
    virtual int ReadRecords(const std::vector<Column> &columns, Spool &spool) = 0;
    // Ends the result; finished says whether its last record was read.
    virtual void Close(bool finished) = 0;
    // From another thread, while a call runs on the cursor: stops it.
    virtual int Cancel(const Environment *environment) = 0;
    // Catalog answers, read whole: SQLTables' and SQLColumns' columns.
    virtual int Tables(TablesAsked &asked, Result *answer) = 0;
    virtual int Columns(DriverText &table, Result *answer) = 0;

    // Where the database reads on in the background (Reading::OnInBackground),
    // the reader thread's part, made without the connection's lock while the
    // host reads the records before: the next records read ahead into the
    // cursor's own store, which ReadRecords takes first.  Read: some were;
    // Full: the store is; Done: nothing is left to read ahead for the
    // result whose reading was number reading (Readings(), after its
    // StartReading), as it has ended or another has begun.
    enum class Ahead { Read, Full, Done };
    virtual unsigned Readings() const { return 0; }
    virtual Ahead ReadAhead(unsigned /*reading*/) { return Ahead::Done; }
};

// A connection in its engine.
class Database {
public:
    virtual ~Database() = default;
    // A new cursor, or nullptr with the error set.
    virtual std::unique_ptr<Cursor> NewCursor() = 0;
    // Disconnects: IVLIB_OK, or when report asks, what the engine said.
    virtual int Close(bool report) = 0;
    // Runs sql on a cursor of the library's own: whether it ran, the first
    // value of its first record ("" for none), and its SQLSTATE when it failed.
    virtual bool Ask(const wchar_t *sql, std::string *value, std::string *state = nullptr) = 0;
    // An SQLGetInfo item (one FindInfoItem finds) as text.
    virtual int Info(int type, std::string *text) = 0;

    Dialect dialect = Dialect::Other;  // whose grammar the host's SQL is read by
    // How a result is read where one with records left holds a lock that
    // others wait for (result.cpp): as the host asks (no such lock); at its
    // execution, as far as the spool's memory (SQLite's ODBC driver); or on,
    // by a thread of the library's, once the host leaves off (SQLite built in).
    enum class Reading { AsAsked, AheadAtExecution, OnInBackground } reading = Reading::AsAsked;
};

// The SQLGetInfo items that qeGetODBCInfoCharBuf answers, and their form.
enum class InfoForm { Text, Small, Large };
struct InfoItem { SQLUSMALLINT type; InfoForm form; };
const InfoItem *FindInfoItem(int type);  // nullptr for one not answered

// A value the library writes out itself: a Bytes value as upper-case hex, a
// Bit value that is the raw byte 0 or 1 as that digit.  False for engine
// text, to be converted (a Bit value that is the digit already among it).
bool ShownByLibrary(ValueForm form, const char *value, size_t length, std::string *shown);
// bytes as upper-case hex, two digits each ("00FF41").
std::string UpperHex(const unsigned char *bytes, size_t length);

// Connects to connection, its library keys taken out into settings:
// IVLIB_OK and the database in *opened, or the failure.
int OpenOdbc(const Environment &environment, std::wstring connection, const Settings &settings,
             std::unique_ptr<Database> *opened);
int OpenSqlite(const std::wstring &connection, const Settings &settings, std::unique_ptr<Database> *opened);

}  // namespace ivlib
