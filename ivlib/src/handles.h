// handles.cpp: the objects behind handles and their table.
// Built on engine.h, and so on every layer below it.
#pragma once

#include "engine.h"

namespace ivlib {

// Whether the host's SQL has a transaction open on a connection, by the
// statements the library has run on it: Unknown after one that may begin or
// end one unseen (a routine that commits inside, a statement that could not
// be read, a failure of one that would begin or end one), until a COMMIT or
// ROLLBACK ends it.
enum class Transaction : unsigned char { None, Open, Unknown };

struct Statement;
struct Connection {
    Lock lock;                 // one call at a time on a connection and its statements
    std::unique_ptr<Database> database;  // null once closed
    int options = IVLIB_SELECT_DEFAULT;
    bool open = true;          // false from the start of its disconnect on, under lock
    Transaction transaction = Transaction::None;  // as the host's SQL has it, read by its grammar
    bool failedInTransaction = false;  // a call failed since the transaction began (PostgreSQL then rolls it back)
    std::vector<Statement *> openResults;  // statements whose results have records left in the engine
    bool ownTransactionFailed = false;  // PostgreSQL: the driver's own, failed, to be ended with the last result
    int retries = 3;           // IVLIB_RETRIES: runs again of a statement outside a transaction that met another
    std::optional<size_t> readAhead;  // IVLIB_READ_AHEAD: bytes read at execution where the engine locks
    Dialect dialect() const { return database ? database->dialect : Dialect::Other; }
};

// Where a statement's result is: each export on a statement names the
// phases it works in (Need, in result.cpp) and is refused in the others.
// Only result.cpp moves a statement from one to another, at the end of the
// function that does it.
enum class Phase : unsigned char {
    Allocated,  // has SQL (prepared or not), not executed, or its result ended
    Rows,       // executed, with a result of rows
    NoRows,     // executed, without a result (answer.result.changed says how many rows it changed)
    Catalog,    // a catalog answer, read whole: never executed again
};

// What an execution answered, while there is an answer; a new execution,
// or its end, begins again from an empty one.  The rows of a catalog answer
// are read whole into result; those of an executed statement stream from
// the engine's forward-only cursor into the spool, as far as the host has
// asked ("streaming").
struct Answer {
    Result result;             // columns always; rows unless streaming
    bool streaming = false;
    bool open = false;         // streaming, counted in its connection's openResults
    bool ended = false;        // streaming: the driver has given its last record
    int stopped = IVLIB_OK;    // streaming: reading failed, past what was kept; the failure's code
    std::string stoppedText;   // and its text
    size_t current = 0;        // record number: 0 before the first, records + 1 past the last
    Spool spool;               // streaming: the records read so far
};

// A statement, all under its connection's lock.
struct Statement : std::enable_shared_from_this<Statement> {
    std::shared_ptr<Connection> connection;
    std::shared_ptr<Cursor> cursor;  // null once freed (a reader thread may hold it a little longer)
    // A cancel from another thread reaches the engine only while a call on
    // the statement runs there (the calling thread holds the connection's
    // lock, so that no free, disconnect or qeLibTerm can be under way); with
    // nothing running, a driver may take SQLCancel for closing the cursor.
    Lock cancelLock;           // guards the two below, and cursor while a cancel uses it
    bool running = false;      // a call on the statement is in the engine
    bool cancelled = false;    // a cancel reached it while that call ran
    DriverText sql;
    std::vector<StatementRead> read;  // sql, read by its connection's grammar
    Phase phase = Phase::Allocated;
    unsigned results = 0;      // results ended: a reader of one knows it is gone
    bool open = true;          // false once freed: its handle is gone from the table
    bool prepared = false;     // the engine holds its plan: it runs again by it
    int options = IVLIB_SELECT_DEFAULT;  // the connection's, when it executed
    Answer answer;
};

// The object behind a handle, or why not (its text set), found under one lock.
template <typename Object>
struct Found {
    std::shared_ptr<Object> object;
    int failure = IVLIB_OK;
    explicit operator bool() const { return object != nullptr; }
    Object *operator->() const { return object.get(); }
};

// The engines' environment, held by a call that allocates on it (a
// connect, a cancel's own connection, the list of data sources): qeLibTerm
// ends it only after every such call has let it go.  Empty before
// qeLibInit, and from the start of the qeLibTerm that ends it.
class HeldEnvironment {
public:
    HeldEnvironment();
    explicit operator bool() const { return held_ != nullptr; }
    const Environment &operator*() const { return *held_; }
    const Environment *held() const { return held_.get(); }

private:
    std::shared_ptr<const Environment> held_;
};

// Runs run(argument) on a thread of the library's own (false, and nothing
// run, where no thread could be had).  qeLibTerm returns once every job has
// ended and every such thread has left the library's code.
bool RunInBackground(void (*run)(void *), void *argument);

// qeLibInit: the engines' environment at the first one, the trace opened; and
// qeLibTerm: at the last, every statement and connection closed.
int StartLibrary();
int EndLibrary();

// A connection's handle, 1..32767, or a failure's code (with the error set)
// when the table is full or the library has ended since the connection was
// allocated in from; a connection that gets none is closed.
int AddConnection(const std::shared_ptr<Connection> &connection, const HeldEnvironment &from);
Found<Connection> FindConnection(int handle);

// Frees the engine's side; the caller holds the connection's lock.
void CloseStatement(Statement &statement);
// Its result has no records left in the engine: it leaves its connection's
// openResults.  False where it was not there.
bool LeaveOpenResults(Statement &statement);
// Cancels the call on the statement that runs in its engine, without its
// connection's lock (the call it stops holds that); nothing otherwise.
int CancelStatement(int handle);

// A call on a statement in its engine, from its making to its end: a cancel
// may reach it meanwhile (then cancelled() says so, once it has ended).
class InDriver {
public:
    explicit InDriver(Statement &statement);
    ~InDriver() { End(); }
    InDriver(const InDriver &) = delete;
    InDriver &operator=(const InDriver &) = delete;
    bool cancelled() { End(); return cancelled_; }

private:
    void End();
    Statement &statement_;
    bool ended_ = false, cancelled_ = false;
};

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
// The new statement's handle, or a failure's code (with the error set) when
// the table is full or the library not ready; a statement that gets none is
// closed with made.
int Keep(NewStatement &made);

// Frees a statement: out of the table, then its engine's side.
int FreeStatement(int handle);
// Closes a connection and its statements: the connection stops taking new
// statements, leaves the table with them, then the engine disconnects.
int Disconnect(int handle);

}  // namespace ivlib
