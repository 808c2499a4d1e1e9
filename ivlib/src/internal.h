// What the parts of ivlib.dll share, in sections headed by the file that
// defines them, each building on those before it.  Calls go down this list,
// never back up:
//
//   connection.cpp, statement.cpp  the exports, one family a file
//   result.cpp                     executing, the driver's blocks into the spool, values
//   handles.cpp                    the objects behind handles, their table, qeLibInit, qeLibTerm
//   spool.cpp                      the records a statement has read: memory, then a temporary file
//   driver_text.cpp                the ODBC calls that carry text, in the driver's text
//   errors.cpp                     the calling thread's state, the failures, qeErrMsg
//   trace.cpp                      the call trace (IVLIB_TRACE)
//   text.cpp                       the host's code page and the driver's text
#pragma once

#define IVLIB_API __declspec(dllexport) __stdcall
#include "ivlib.h"

#include <windows.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace ivlib {

inline bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// A lock of one word, taken and given back by one interlocked operation
// each: a critical section costs 17 ns a turn under Wine 8 (an SRW lock 50),
// about a fifth of a value's read.  A thread that finds it taken sleeps on
// the word (WaitOnAddress).  Not recursive; no lock is taken twice.
// (std::mutex would need the posix thread model, whose static runtime leaks
// a TLS index each time the DLL is unloaded.)
class Lock {
public:
    constexpr Lock() = default;
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    void lock()
    {
        if (InterlockedCompareExchange(&word_, kTaken, kFree) != kFree)
            Wait();
    }
    bool try_lock() { return InterlockedCompareExchange(&word_, kTaken, kFree) == kFree; }
    void unlock()
    {
        if (InterlockedExchange(&word_, kFree) == kWaitedFor)
            WakeByAddressSingle(const_cast<LONG *>(&word_));
    }

private:
    static constexpr LONG kFree = 0, kTaken = 1, kWaitedFor = 2;
    void Wait()
    {
        while (InterlockedExchange(&word_, kWaitedFor) != kFree) {
            LONG waitedFor = kWaitedFor;
            WaitOnAddress(&word_, &waitedFor, sizeof waitedFor, INFINITE);
        }
    }
    volatile LONG word_ = kFree;
};
using Guard = std::unique_lock<Lock>;

struct Statement;

// --- text.cpp -------------------------------------------------------------------

// Rewrites an ODBC connection string ("key=value;key={value; with }} in it}")
// attribute by attribute: visit(key, value) sees the key without its blanks
// and the value with its braces undone, and gives the value to write instead
// (Braced where it needs to be), or nothing to keep the attribute as it is.
template <typename Char, typename Visit>
std::basic_string<Char> RewriteAttributes(const std::basic_string<Char> &text, Visit visit)
{
    using Text = std::basic_string<Char>;
    Text rewritten;
    size_t at = 0;
    while (at < text.size()) {
        const size_t equals = text.find(Char('='), at);
        if (equals == Text::npos) {
            rewritten += text.substr(at);
            break;
        }
        Text value;
        size_t end;
        if (equals + 1 < text.size() && text[equals + 1] == Char('{')) {
            for (end = equals + 2; end < text.size(); ++end) {
                if (text[end] == Char('}') && end + 1 < text.size() && text[end + 1] == Char('}'))
                    value += text[end++];
                else if (text[end] == Char('}'))
                    break;
                else
                    value += text[end];
            }
            end = std::min(text.find(Char(';'), end), text.size());
        } else {
            end = std::min(text.find(Char(';'), equals), text.size());
            value = text.substr(equals + 1, end - equals - 1);
        }
        Text key = text.substr(at, equals - at);
        key.erase(0, key.find_first_not_of(Char(' ')));
        key.erase(key.find_last_not_of(Char(' ')) + 1);
        const std::optional<Text> replaced = visit(key, value);
        rewritten += replaced ? text.substr(at, equals + 1 - at) + *replaced : text.substr(at, end - at);
        if (end < text.size())
            rewritten += Char(';');
        at = end + 1;
    }
    return rewritten;
}

// A value as a connection string must write it: in braces, with } doubled,
// only where it holds ; { or } (not every driver takes braces).
template <typename Char>
std::basic_string<Char> Braced(const std::basic_string<Char> &value)
{
    const Char special[] = {Char(';'), Char('{'), Char('}'), Char(0)};
    if (value.find_first_of(special) == std::basic_string<Char>::npos)
        return value;
    std::basic_string<Char> braced(1, Char('{'));
    for (Char c : value) {
        braced += c;
        if (c == Char('}'))
            braced += c;
    }
    return braced + Char('}');
}

// The host's NUL-terminated text as UTF-16; false (with the error set,
// naming it as what) for bytes that are no character of the host's code page.
bool Widen(const char *text, const char *what, std::wstring *wide);
// UTF-16 as host text; what the host's code page lacks becomes '?' (then
// *replaced is true).
std::string Narrow(const wchar_t *text, size_t length, bool *replaced = nullptr);
// The same into narrow, of room for 3 * length bytes: the bytes written.
size_t NarrowInto(const wchar_t *text, size_t length, char *narrow, bool *replaced = nullptr);
// The most bytes of host text, at most room, that end between two characters.
size_t CutPoint(const char *text, size_t length, size_t room);
// Copies host text into a buffer of capacity bytes (terminating zero
// included), cut between characters: IVLIB_OK, or IVLIB_TRUNCATED.
int CopyText(char *buffer, size_t capacity, const char *text, size_t length);
// The same for UTF-16, converted: IVLIB_OK, IVLIB_TRUNCATED, or
// IVLIB_REPLACED when it is whole but the code page lacked a character.
int CopyWide(char *buffer, size_t capacity, const wchar_t *text, size_t length);
bool UnderWine();
// The environment variable name, read wide ("" when it is not set).
std::wstring Setting(const wchar_t *name);

// The driver's text, in which values come: UTF-16 (SQL_C_WCHAR) on Windows,
// UTF-8 (SQL_C_CHAR) under Wine, where the drivers are Unix programs (see
// driver_text.cpp); IVLIB_DRIVER_TEXT=utf16|utf8 chooses either anywhere.
bool DriverSpeaksUtf8();
// The value of IVLIB_DRIVER_TEXT when it names neither form, else nullptr.
const char *UnrecognisedDriverText();
inline SQLSMALLINT DriverTextType() { return DriverSpeaksUtf8() ? SQL_C_CHAR : SQL_C_WCHAR; }
inline size_t DriverUnit() { return DriverSpeaksUtf8() ? 1 : sizeof(wchar_t); }
// A value of length bytes of driver text into the host's buffer: CopyWide's
// codes, or kNotUtf8 for "UTF-8" that is not (the caller fails with
// Failure::NotUtf8).
constexpr int kNotUtf8 = -1000;
int CopyDriverText(const char *text, size_t length, char *buffer, size_t capacity);
// The same, whole, as host text: IVLIB_OK or kNotUtf8.
int HostFromDriver(const char *text, size_t length, std::string *host, bool *replaced);
// Of the first length bytes of a longer value, the most that end between two
// characters, a little short of length.
size_t WholeDriverText(const char *text, size_t length);
// How a column's values come from the driver.  Drivers disagree on binary
// and bit values as text (SQLite X'00FF', psqlODBC 00ff, MariaDB the raw
// bytes, and for a bit the byte 0 or 1, or 0 as SQL_C_BIT whatever it is):
// binary values come as bytes that the library writes out itself, and a bit
// as driver text that the library mends where it is the raw byte.
enum class ValueForm : unsigned char {
    Text,   // driver text
    Bytes,  // SQL_C_BINARY, shown as upper-case hex: 00FF
    Bit,    // driver text, "0" or "1"
};

// A value the library writes out itself: a Bytes value as upper-case hex, a
// Bit value that is the raw byte 0 or 1 as that digit.  False for driver
// text, to be converted (a Bit value that is the digit already among it).
bool ShownByLibrary(ValueForm form, const char *value, size_t length, std::string *shown);

// --- trace.cpp --------------------------------------------------------------------

// One argument of a traced call, as the trace shows it.
struct TraceArgument {
    enum Kind { Number, Text, Connection, Buffer } kind;
    int number;
    const char *text;
};
namespace traced {
inline TraceArgument Number(int n) { return {TraceArgument::Number, n, nullptr}; }
inline TraceArgument Text(const char *text) { return {TraceArgument::Text, 0, text}; }
// A connection string: the values of PWD= and Password= never show.
inline TraceArgument Connection(const char *text) { return {TraceArgument::Connection, 0, text}; }
// A buffer, by its size.
inline TraceArgument Buffer(const void *buffer, int size) { return {TraceArgument::Buffer, size, static_cast<const char *>(buffer)}; }
}  // namespace traced

bool Tracing();
// Whether a call of function is traced: wholly, only when it fails (what
// IVLIB_TRACE_SQL_ONLY does not keep), or not at all.
enum class Traced : unsigned char { No, Failures, All };
Traced TraceOf(const char *function);
int64_t TraceClock();
// A text as the trace shows it: quoted, escaped, cut at a readable length.
std::string TraceQuoted(const char *text);
// Opens the file IVLIB_TRACE names, at the first call only: false (path set)
// when it cannot be.  The caller holds the table lock.
bool OpenTrace(std::string *path);
void FlushTrace();  // writes out what is gathered
void CloseTrace();  // the same, and closes the file
// Writes the call's line; error is the text of a failure ("" for none);
// started is 0 for a call not timed.
void TraceCall(const char *function, std::initializer_list<TraceArgument> arguments, const std::string &result,
               const char *error, int64_t started);

// --- errors.cpp ---------------------------------------------------------------

// Every failure of the library's own: one row each of the table in
// errors.cpp, which gives its code and its text.
enum class Failure {
    NotReady, NotAHandle, NotAConnection, NotAStatement, StatementFreed, ConnectionClosed,
    TableFull, OutOfMemory, NoEnvironment, SpoolUnwritable,
    NullArgument, NegativeLimit, UnknownOptions, UnknownInfo, UnknownSourceKind, UnknownTableKinds, MissingFolder,
    NotExecuted, NoRecords, CatalogAnswer, NoScrolling, NoCounting, NoCurrentRecord,
    ColumnRange, RecordRange,
    NoDiagnostic, NotUtf8, NotInCodePage, PatternTooLong, NotRunByDriver, TraceUnopenable, UnknownDriverText,
};
// Sets the calling thread's error text from the failure's row (a printf
// format, given args) and returns the row's code.
int Fail(Failure failure, ...);
// Sets it to text (host text: the driver's, or one set before) and returns code.
int FailWithText(const std::string &text, int code = IVLIB_ERR_DATABASE);
// The calling thread's error text now.
std::string LastError();
void ClearError();

// What each thread keeps, made at its first call: its error text, and the
// statement it used last, which it finds again without the table lock for
// as long as that stays open.
struct ThreadState {
    static constexpr size_t kErrorCapacity = 2048;
    char error[kErrorCapacity] = "";
    int handle = 0;
    std::shared_ptr<Statement> statement;
    ThreadState *previous = nullptr, *next = nullptr;  // every thread's, for unloading
};

// Every export makes one first: it finds the thread's state, once for the
// whole call, and clears its error text, so that a call that succeeds leaves
// none.
class Call {
public:
    Call();
    ThreadState *thread() const { return thread_; }  // nullptr when there was no memory for it

private:
    ThreadState *thread_;
};

// Runs body(call) for the export function, with its arguments for the
// trace: a failure to allocate anywhere in it is IVLIB_ERR_RESOURCES with its
// text, never an exception in the host.  An export that returns a handle
// returns 0 for every failure.
template <typename Body>
int Guarded(const char *function, std::initializer_list<TraceArgument> arguments, Body body, bool returnsHandle = false)
{
    Call call;
    Traced traced = TraceOf(function);  // decided before the clock is read
    const int64_t started = traced == Traced::All ? TraceClock() : 0;
    int result;
    try {
        result = body(call);
    } catch (const std::bad_alloc &) {
        result = Fail(Failure::OutOfMemory);
    }
    if (returnsHandle && result < 0)
        result = 0;
    if (traced == Traced::No && Tracing())
        traced = TraceOf(function);  // the first qeLibInit starts the trace
    const char *error = call.thread() ? call.thread()->error : "";
    if (traced == Traced::All || (traced == Traced::Failures && *error))
        TraceCall(function, arguments, std::to_string(result), error, started);
    return result;
}
template <typename Body>
int GuardedHandle(const char *function, std::initializer_list<TraceArgument> arguments, Body body)
{
    return Guarded(function, arguments, body, true);
}

// --- driver_text.cpp ------------------------------------------------------------

// A text for the driver (SQL, a connection string, a pattern): UTF-16 for
// the ...W calls, and where the driver speaks UTF-8 also that, for the
// 8-bit calls.
struct DriverText {
    std::wstring wide;
    std::string utf8;

    DriverText() = default;
    explicit DriverText(std::wstring text);
    SQLWCHAR *W() { return reinterpret_cast<SQLWCHAR *>(wide.data()); }
    SQLCHAR *A() { return reinterpret_cast<SQLCHAR *>(utf8.data()); }
};

struct Column {
    std::string name;          // host text
    SQLSMALLINT type = 0;      // as the host sees it: text types without their wide forms
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    ValueForm form = ValueForm::Text;
};

// The driver's diagnostics of handle as "[SQLSTATE] text" lines: IVLIB_ERR_DATABASE.
int FailDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle, const char *what);

// Under Wine, a Windows path in a connection string's file keys turned into
// the Unix path it names; false (with the error set) for a missing folder.
bool UnixPaths(std::wstring *connection);

// The ODBC calls of the same names in the driver's text; what comes back is
// host text.  A NULL DriverText pointer leaves that argument out.
SQLRETURN DriverConnect(SQLHDBC dbc, DriverText connection);
SQLRETURN ExecDirect(SQLHSTMT stmt, DriverText &sql);
SQLRETURN Prepare(SQLHSTMT stmt, DriverText &sql);
SQLRETURN Tables(SQLHSTMT stmt, DriverText *catalog, DriverText *schema, DriverText &table, DriverText *types);
SQLRETURN Columns(SQLHSTMT stmt, DriverText &table);
SQLRETURN DescribeColumn(SQLHSTMT stmt, SQLUSMALLINT number, Column *column);
SQLRETURN DiagnosticRecord(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT record, std::string *state,
                           std::string *message);
SQLRETURN InfoText(SQLHDBC dbc, SQLUSMALLINT type, std::string *text);
SQLRETURN DataSource(SQLHENV environment, SQLUSMALLINT direction, std::string *name, bool *nameReplaced,
                     std::string *description, bool *descriptionReplaced);

// --- spool.cpp: the records a statement has read ---------------------------------

// Bytes that grow at their end without being cleared first.
class TextBlock {
public:
    size_t size() const { return size_; }
    const char *data() const { return data_.get(); }
    void Clear() { size_ = 0; }
    void Truncate(size_t n) { size_ = std::min(size_, n); }
    // Room for n more bytes at the end, not counted until Grow(n).
    char *Reserve(size_t n)
    {
        if (size_ + n > capacity_) {
            size_t capacity = std::max(capacity_ * 2, size_ + n + 4096);
            std::unique_ptr<char[]> grown(new char[capacity]);
            if (size_)
                std::memcpy(grown.get(), data_.get(), size_);
            data_ = std::move(grown);
            capacity_ = capacity;
        }
        return data_.get() + size_;
    }
    void Grow(size_t n) { size_ += n; }
    void Append(const void *bytes, size_t n)
    {
        std::memcpy(Reserve(n), bytes, n);
        size_ += n;
    }

private:
    std::unique_ptr<char[]> data_;
    size_t size_ = 0, capacity_ = 0;
};

// IVLIB_SPOOL_MEMORY: the bytes of a statement's records kept in memory.
size_t SpoolMemoryBound();

// The records a streaming statement has read from the driver, as the
// driver gave them, kept for moving back: in memory up to a bound
// (IVLIB_SPOOL_MEMORY), past it in a temporary file of the user's that the
// system deletes when it is closed (by the statement, at unload, or by the
// process's end, however it ends).  Records are stored in groups of a fixed
// number, one index entry a group; a cell is a header word (its length, and
// its flags in the top bits) followed by its bytes:
//
//   | length | flags | bytes ... | length | flags | bytes ... |
class Spool {
public:
    static constexpr uint32_t kNull = 1u << 31;  // SQL NULL
    static constexpr uint32_t kCut = 1u << 30;   // the driver gave only this much of it
    static constexpr uint32_t kLengthMask = kCut - 1;
    struct Cell {
        const char *data;
        uint32_t length, flags;
    };

    Spool() = default;
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;
    ~Spool();

    void Start(size_t columns, size_t groupRecords);  // empty, for a new result
    void Clear();                                     // empty, its file closed
    size_t records() const { return records_; }
    // Whether all of it is in memory, and how many bytes it holds there.
    bool InMemory() const { return file_ == INVALID_HANDLE_VALUE; }
    size_t bytes() const { return stored_.size() + open_.bytes.size(); }

    // A record: Begin (IVLIB_OK, or the failure to store the records before
    // it, which stay readable), its cells in column order, End.
    int Begin();
    void Add(const char *value, size_t length, uint32_t flags)
    {
        open_.starts.push_back(static_cast<uint32_t>(open_.bytes.size()));
        const uint32_t header = static_cast<uint32_t>(std::min<size_t>(length, kLengthMask)) | flags;
        char *to = open_.bytes.Reserve(sizeof header + length);
        std::memcpy(to, &header, sizeof header);
        if (length)
            std::memcpy(to + sizeof header, value, length);
        open_.bytes.Grow(sizeof header + length);
    }
    void End()
    {
        ++open_.records;
        ++records_;
        open_.kept = open_.bytes.size();
    }
    // Drops the cells of a record not ended.
    void Abandon()
    {
        open_.bytes.Truncate(open_.kept);
        open_.starts.resize(open_.records * columns_);
    }
    // The cell of record (from 1, at most records()) in column (from 0),
    // valid until the next call: IVLIB_OK or a failure to read it back.
    int Find(size_t record, size_t column, Cell *cell);

private:
    struct Group {
        size_t index = SIZE_MAX;  // the group's number, from 0
        size_t first = 1;         // its first record's number
        size_t records = 0;
        size_t kept = 0;          // bytes of its ended records
        TextBlock bytes;
        std::vector<uint32_t> starts;  // of each cell in bytes
    };
    int Store(const Group &group);
    int OpenFile();
    int WriteOut();
    int Failed(DWORD error);
    int Load(size_t index);

    size_t columns_ = 0, groupRecords_ = 1, records_ = 0;
    Group open_;                 // the group being read from the driver
    Group loaded_;               // a stored group read back
    std::vector<uint64_t> at_;   // where each stored group begins
    TextBlock stored_;           // stored groups not (yet) in the file, which holds those before
    HANDLE file_ = INVALID_HANDLE_VALUE;
    uint64_t fileSize_ = 0;
    TextBlock window_;           // of the file, from windowAt_
    uint64_t windowAt_ = 0;
    std::wstring folder_;
};

// --- handles.cpp: the objects behind handles --------------------------------------

struct Connection {
    Lock lock;                 // one call at a time on a connection and its statements
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool sizesKept = true;     // no value is longer than its column's declared size (SQLite's can be)
    bool resetsOnClose = true; // a prepared statement whose cursor closed early runs again whole (not SQLite's)
    bool rereadsCutValues = false;  // gives a value cut to its bound buffer whole again by SQLGetData
    bool locksWhileReading = false; // a result with records left holds a lock others wait for (SQLite's file)
    bool skipsWithStatements = false;  // runs no statement that begins with WITH and returns no records
    int options = IVLIB_SELECT_DEFAULT;
    bool open = true;          // false from the start of its disconnect on, under lock
};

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

// How a streaming statement's records come from the driver: a block of
// them a fetch, into buffers bound column by column, each as wide as its
// column's longest value can be.  Where a column's values can be longer than
// kMaxWidth, or its driver does not keep to the sizes it declares, a fetch
// brings one record, and its values come in a buffer of kOpenWidth, read
// again whole when they are longer, or where the driver cannot do that, are
// read alone.
struct Block {
    static constexpr SQLULEN kMaxRows = 64;
    static constexpr size_t kBudget = 256 * 1024;  // bytes of buffers per statement
    static constexpr SQLLEN kMaxWidth = 4096;      // bytes per bound value, its zero included
    static constexpr SQLLEN kOpenWidth = 512;      // the same, for a value of no known size

    SQLULEN rows = 1;                 // records per fetch
    std::vector<SQLLEN> widths;       // of column c's values; 0 where it is read alone
    std::vector<size_t> offsets;      // column c, row r at values[offsets[c] + r * widths[c]]
    std::vector<char> values;
    std::vector<SQLLEN> lengths;      // and its length at c * rows + r
    SQLULEN fetched = 0;
};

// Where a statement is.  Every export on a statement names the phases it
// works in (Need, in result.cpp) and is refused in the others.
enum class Phase : unsigned char {
    Allocated,  // has SQL, not executed
    Prepared,   // the same, prepared by the driver
    Rows,       // executed, with a result of rows
    NoRows,     // executed, without a result (result.changed says how many rows it changed)
    Catalog,    // a catalog answer, read whole: never executed again
    Freed,      // freed; its handle is gone from the table
};

// A statement and what it returned, all under its connection's lock.  The
// rows of a catalog answer are read whole into result; those of an executed
// statement stream from the driver's forward-only cursor into the spool, as
// far as the host has asked ("streaming").
struct Statement {
    std::shared_ptr<Connection> connection;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    Lock cancelLock;           // stmt stays while a cancel from another thread uses it
    DriverText sql;
    Phase phase = Phase::Allocated;
    bool prepared = false;     // the driver holds its plan: it runs again by SQLExecute
    bool leftUnfinished = false;  // its last result was closed before its end
    int options = IVLIB_SELECT_DEFAULT;  // the connection's, when it executed

    // Of the result, while there is one:
    Result result;             // columns always; rows unless streaming
    bool streaming = false;
    bool ended = false;        // streaming: the driver has given its last record
    int stopped = IVLIB_OK;    // streaming: reading failed, past what was kept; the failure's code
    std::string stoppedText;   // and its text
    size_t current = 0;        // record number: 0 before the first, records + 1 past the last
    Block block;               // streaming: the buffers the driver fetches into
    Spool spool;               // streaming: the records read so far

    bool open() const { return phase != Phase::Freed; }
};

// The object behind a handle, or why not (its text set), found under one lock.
template <typename Object>
struct Found {
    std::shared_ptr<Object> object;
    int failure = IVLIB_OK;
    explicit operator bool() const { return object != nullptr; }
    Object *operator->() const { return object.get(); }
};

SQLHENV Environment();  // SQL_NULL_HENV before qeLibInit

// A connection's handle, 1..32767, or 0 (with the error set) when the table
// is full or the library not ready; a connection that gets none is closed.
int AddConnection(const std::shared_ptr<Connection> &connection);
Found<Connection> FindConnection(int handle);

// Frees the ODBC side; the caller holds the connection's lock.
void CloseStatement(Statement &statement);
// SQLCancel on the statement, without its connection's lock (the call it
// stops holds that).
int CancelStatement(int handle);

// A statement with its connection's lock held.  The statement the thread
// used last needs no table lock while it stays open; any other lookup holds
// the table lock only while it tries the connection's lock, and only when
// that is taken waits, keeping the statement alive.
struct LockedStatement {
    Statement *statement = nullptr;  // nullptr: see failure, with the error set
    std::shared_ptr<Statement> keep;
    Guard guard;
    int failure = IVLIB_OK;
};
LockedStatement LockStatement(const Call &call, int handle);

// A new statement on an open connection, not in the table yet, with the
// connection's lock held; no statement (and the error set) when that cannot
// be.  One that does not join the table (Keep) is closed as this goes,
// whatever ended its making, an exception included.
struct NewStatement {
    std::shared_ptr<Connection> connection;
    Guard guard;
    std::shared_ptr<Statement> statement;

    NewStatement() = default;
    NewStatement(NewStatement &&) = default;
    NewStatement &operator=(NewStatement &&) = default;
    ~NewStatement()
    {
        if (statement)
            CloseStatement(*statement);
    }
};
NewStatement Allocate(int connectionHandle);
// The new statement's handle, or 0 (with the error set) when the table is
// full or the library not ready.
int Keep(NewStatement &made);

// Frees a statement: out of the table, then its ODBC side.
int FreeStatement(int handle);
// Closes a connection and its statements: the connection stops taking new
// statements, leaves the table with them, then the driver disconnects.
int Disconnect(int handle);

// --- result.cpp -------------------------------------------------------------------

// The phases an export on a statement works in.
enum class Need {
    Any,         // every phase
    Executable,  // not a catalog answer
    Result,      // executed: with rows or without
    Rows,        // executed, with rows
};
// IVLIB_OK, or the failure of a statement not in a needed phase.
int Check(const Statement &statement, Need need, const char *what);

// Executes on a statement, whose connection's lock the caller holds; its
// records then stream as the host reads them.
int Execute(Statement &statement);
// Reads a catalog function's answer whole; typeCodeColumns hold SQL type
// codes, given as the host sees them (see HostType).
int ReadCatalogAnswer(Statement &statement, std::initializer_list<SQLUSMALLINT> typeCodeColumns = {});
// Closes the statement's cursor and forgets its result.
void EndResult(Statement &statement);

int FetchNext(Statement &statement);
int FetchRandom(Statement &statement, int n);
// The number of records, counted if need be.
int CountRecords(Statement &statement);
// Column number (from 1) of the result, or nullptr with the error set.
const Column *ColumnOf(const Statement &statement, int column, int *failure);
// The current record's value of column as text into buffer.
int Value(Statement &statement, const Column &column, int number, char *buffer, size_t capacity, const char *nullText);

}  // namespace ivlib
