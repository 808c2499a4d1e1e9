// What the parts of ivlib.dll share: the handle table, the thread's error
// text, the text conversions, and the objects behind the handles.
#pragma once

#define IVLIB_API __stdcall
#include "ivlib.h"

#include <windows.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ivlib {


// --- the calling thread's error text ----------------------------------------

void ClearError();
// Sets the thread's text and returns code, so that a failure is one line.
int Fail(int code, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The driver's diagnostics of handle as "[SQLSTATE] text" lines.
int FailDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle, const char *what);
const char *ErrorText();

inline bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// --- text: the host's code page and the driver's UTF-16 (text.cpp) ------------

// The host's NUL-terminated text as UTF-16.
std::wstring Widen(const char *text);
// UTF-16 as host text; what the host's code page lacks becomes '?' (then
// *replaced is true).
std::string Narrow(const wchar_t *text, size_t length, bool *replaced = nullptr);
// The most bytes of host text, at most room, that end between two characters.
size_t CutPoint(const char *text, size_t length, size_t room);
// Copies host text into a buffer of capacity bytes (terminating zero
// included), cut between characters: IVLIB_OK, or IVLIB_TRUNCATED.
int CopyText(char *buffer, size_t capacity, const char *text, size_t length);
// The same for UTF-16, converted: IVLIB_OK, IVLIB_TRUNCATED, or
// IVLIB_REPLACED when it is whole but the code page lacked a character.
int CopyWide(char *buffer, size_t capacity, const wchar_t *text, size_t length);
bool UnderWine();

// The driver's text, in which values come: UTF-16 (SQL_C_WCHAR) on Windows,
// UTF-8 (SQL_C_CHAR) under Wine, where the drivers are Unix programs (see
// driver_text.cpp).
bool DriverSpeaksUtf8();
inline SQLSMALLINT DriverTextType() { return DriverSpeaksUtf8() ? SQL_C_CHAR : SQL_C_WCHAR; }
inline size_t DriverUnit() { return DriverSpeaksUtf8() ? 1 : sizeof(wchar_t); }
// A value of length bytes of driver text into the host's buffer: CopyWide's
// codes, or IVLIB_ERR_DATABASE (with the error set) for UTF-8 that is not.
int CopyDriverText(const char *text, size_t length, char *buffer, size_t capacity);
// The same, whole, as host text: IVLIB_OK or IVLIB_ERR_DATABASE.
int HostFromDriver(const char *text, size_t length, std::string *host, bool *replaced);
// Of the first length bytes of a longer value, the most that end between two
// characters, a little short of length.
size_t WholeDriverText(const char *text, size_t length);

// --- the calls that carry text other than values (driver_text.cpp) ---------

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

// --- the objects behind handles ---------------------------------------------

struct Connection {
    std::mutex lock;           // one call at a time on a connection and its statements
    SQLHDBC dbc = SQL_NULL_HDBC;
    int options = IVLIB_SELECT_DEFAULT;
    bool open = true;          // false once disconnected, under lock
};

struct Column {
    std::string name;          // host text
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
};

// The ODBC calls of the same names in the form DriverText chose; what comes
// back is host text.  A NULL DriverText pointer leaves that argument out.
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

// Text that grows at its end without being cleared first.
class TextBlock {
public:
    size_t size() const { return size_; }
    const char *data() const { return data_.get(); }
    // Room for n more bytes at the end; Commit(k) then keeps k of them.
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
    void Commit(size_t n) { size_ += n; }
    void Append(const char *text, size_t n)
    {
        std::memcpy(Reserve(n), text, n);
        Commit(n);
    }

private:
    std::unique_ptr<char[]> data_;
    size_t size_ = 0, capacity_ = 0;
};

// A result read whole at execution.  The cells, row by row, lie end to end
// in one host text; cell i runs from ends[i - 1] (0 for the first) to ends[i].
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

// The rows of a streaming statement as the driver fetches them, a block at
// a time, into buffers bound column by column, as driver text.  A value too long for its
// buffer is read alone instead, with the columns unbound and the cursor on
// its record; what the buffers hold stays valid meanwhile (the cursor is
// static).
struct Block {
    static constexpr SQLULEN kMaxRows = 64;
    static constexpr size_t kBudget = 256 * 1024;    // bytes of values per statement
    static constexpr SQLLEN kWidth = 2 * IVLIB_VALUE_CAPACITY;  // bytes per value, its zero included

    SQLULEN rows = 0;                 // records per fetch
    std::vector<char> values;         // column c (from 0), row r at (c * rows + r) * kWidth
    std::vector<SQLLEN> lengths;      // and its length at c * rows + r
    SQLUSMALLINT status[kMaxRows] = {};
    SQLULEN fetched = 0;
    size_t first = 0;                 // the record number of row 0; 0 while it holds none
    bool bound = false;               // the driver fetches into it (else one row at a time)

    void Make(size_t columns)
    {
        rows = std::max<SQLULEN>(1, std::min<SQLULEN>(kMaxRows, kBudget / (columns * kWidth)));
        values.assign(columns * rows * kWidth, '\0');
        lengths.assign(columns * rows, 0);
    }
    bool Holds(size_t record) const { return first && record >= first && record < first + fetched; }
};

// A statement and what it returned, all under its connection's lock.  Its
// rows are either read whole into result (catalog answers, and drivers
// without a static cursor) or left in the driver's static cursor and read
// from there as the host asks ("streaming").
struct Statement {
    std::shared_ptr<Connection> connection;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    DriverText sql;
    bool catalog = false;      // a catalog answer: read, never executed again
    bool prepared = false;
    bool open = true;          // false once freed
    bool executed = false;
    int options = IVLIB_SELECT_DEFAULT;  // the connection's, when it executed
    Result result;             // columns always; rows unless streaming
    size_t current = 0;        // record number: 0 before the first, records + 1 past the last
    bool streaming = false;
    bool counted = true;       // result.records is known
    Block block;               // streaming: the rows fetched last
    size_t cursorRow = 0;      // unbound: the record the driver's cursor stands on (0: not known)
    SQLUSMALLINT lastColumn = 0;  // unbound: the last column read from the driver on cursorRow

    void Reset()
    {
        executed = streaming = false;
        counted = true;
        result = Result{};
        block = Block{};
        current = cursorRow = 0;
        lastColumn = 0;
    }
};

// --- the library and its handle table -----------------------------------------

// Every exported function makes one before its work: it clears the thread's
// error text, so that a call that succeeds leaves none.  (A check that fails
// before it writes its own text.)
struct Call {
    Call() { ClearError(); }
};

SQLHENV Environment();  // SQL_NULL_HENV before qeLibInit
bool Ready();
// The code of a failed Find or Remove: IVLIB_ERR_NOT_READY or IVLIB_ERR_HANDLE.
inline int LookupFailure() { return Ready() ? IVLIB_ERR_HANDLE : IVLIB_ERR_NOT_READY; }

// 1..32767, or 0 (with the error set) when the table is full or not ready.
int AddConnection(std::shared_ptr<Connection> connection);
int AddStatement(std::shared_ptr<Statement> statement);
// Adds a new statement, whose connection's lock the caller holds, or frees
// it when the table is full: its handle, or 0.
int AddOrClose(const std::shared_ptr<Statement> &statement);
// The object behind a handle, or nullptr with the error set.
std::shared_ptr<Connection> FindConnection(int handle);

// A statement with its connection's lock held, or the code why not.  The
// statement the thread used last needs no table lock while it stays open;
// any other lookup holds the table lock only while it tries the connection's
// lock, and only when that is taken waits, keeping the statement alive.
struct LockedStatement {
    Statement *statement = nullptr;  // nullptr: see failure, with the error set
    std::shared_ptr<Statement> keep;
    std::unique_lock<std::mutex> guard;
    int failure = IVLIB_OK;
};
LockedStatement LockStatement(int handle);

// Takes a handle out of the table (with all statements of a connection).
std::vector<std::shared_ptr<Statement>> RemoveConnection(int handle, std::shared_ptr<Connection> *connection);
std::shared_ptr<Statement> RemoveStatement(int handle);

// A new statement on a connection, not in the table yet, with the
// connection's lock held; no statement (and the error set) when that cannot be.
struct NewStatement {
    std::shared_ptr<Connection> connection;
    std::unique_lock<std::mutex> guard;
    std::shared_ptr<Statement> statement;
};
NewStatement Allocate(int connectionHandle);

// Frees the ODBC side; the caller holds the connection's lock.
void CloseStatement(Statement &statement);
void CloseConnection(Connection &connection);

// Describes the columns of what an execution on stmt returned, then reads
// its rows whole (ReadResult) or only its columns (DescribeResult).
int DescribeResult(SQLHSTMT stmt, Result &result);
int ReadResult(SQLHSTMT stmt, Result &result);

// One value of stmt's current row as driver text, read in pieces: the whole
// value, or (more) a little over limit bytes of it, cut between characters.
struct DriverValue {
    std::string text;
    bool null = false;
    bool more = false;
};
int ReadValue(SQLHSTMT stmt, SQLUSMALLINT column, size_t limit, DriverValue *value);

}  // namespace ivlib
