// What the three parts of ivlib.dll share: the handle table, the thread's
// error text, and the objects behind the handles.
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

// --- the objects behind handles ---------------------------------------------

struct Connection {
    std::mutex lock;           // one call at a time on a connection and its statements
    SQLHDBC dbc = SQL_NULL_HDBC;
    int options = IVLIB_SELECT_DEFAULT;
    bool open = true;          // false once disconnected, under lock
};

struct Column {
    std::string name;
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
};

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
// in one text; cell i runs from ends[i - 1] (0 for the first) to ends[i].
struct Result {
    std::vector<Column> columns;
    TextBlock text;
    std::vector<uint32_t> ends;
    std::vector<unsigned char> nulls;
    size_t records = 0;
    SQLLEN changed = -1;       // rows changed, for a statement without columns

    void Add(const char *value, size_t length, bool null)
    {
        text.Append(value, length);
        ends.push_back(static_cast<uint32_t>(text.size()));
        nulls.push_back(null);
    }
    const char *Cell(size_t i, size_t *length) const
    {
        const size_t begin = i ? ends[i - 1] : 0;
        *length = ends[i] - begin;
        return text.data() + begin;
    }
};

struct Statement {
    std::shared_ptr<Connection> connection;  // its lock guards this statement too
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    std::string sql;
    bool catalog = false;      // a catalog answer: read, never executed again
    bool prepared = false;
    bool open = true;          // false once freed, under the connection's lock
    // Under the table lock (see ResultAccess):
    bool executed = false;
    int options = IVLIB_SELECT_DEFAULT;  // the connection's, when it executed
    Result result;
    size_t current = 0;        // record number: 0 before the first, records + 1 past the last
};

// --- the library and its handle table -----------------------------------------

// Every exported function starts with one: it clears the thread's error text.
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
// The object behind a handle, or nullptr with the error set.
std::shared_ptr<Connection> FindConnection(int handle);
std::shared_ptr<Statement> FindStatement(int handle);

// A statement's result, its record number and its options are written only
// under the table lock.  A call that just reads or moves within a result
// holds that lock alone, for the whole call: one lock and no reference
// counting on the hot path.  No ODBC call runs under it.
struct ResultAccess {
    std::unique_lock<std::mutex> guard;
    Statement *statement = nullptr;  // nullptr: see failure, with the error set
    int failure = IVLIB_OK;
};
ResultAccess AccessResult(int handle);
// Gives the statement a new result (empty and not executed, to drop one).
void PublishResult(Statement &statement, Result result, bool executed, int options);
// Takes a handle out of the table (with all statements of a connection).
std::vector<std::shared_ptr<Statement>> RemoveConnection(int handle, std::shared_ptr<Connection> *connection);
std::shared_ptr<Statement> RemoveStatement(int handle);

// Frees the ODBC side; the caller holds the connection's lock.
void CloseStatement(Statement &statement);
void CloseConnection(Connection &connection);

// Reads everything that an execution on stmt returned.
int ReadResult(SQLHSTMT stmt, Result &result);

// Copies text into a buffer of capacity bytes (terminating zero included):
// IVLIB_OK, or IVLIB_TRUNCATED when it had to cut.
int CopyText(char *buffer, size_t capacity, const char *text, size_t length);

}  // namespace ivlib
