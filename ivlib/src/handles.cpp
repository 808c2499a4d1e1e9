// The handle table: adding, finding and taking out the objects behind
// handles, allocating statements, freeing and disconnecting; starting and
// ending the library.
#include "handles.h"

#include <utility>

namespace ivlib {
namespace {

constexpr int kMaxHandle = 32767;

struct Slot {
    std::shared_ptr<Connection> connection;
    std::shared_ptr<Statement> statement;
    bool used() const { return connection || statement; }
};

Lock tableLock;  // guards everything below
int initCount = 0;
std::shared_ptr<const OdbcEnvironment> environment;
std::vector<Slot> slots(kMaxHandle + 1);
int nextHandle = 1;

// A free handle, searched from the one after the last handed out, so that a
// freed number comes back only after all others.  Caller holds tableLock.
int TakeFreeHandle()
{
    for (int tries = 0; tries < kMaxHandle; ++tries) {
        int handle = nextHandle;
        nextHandle = nextHandle == kMaxHandle ? 1 : nextHandle + 1;
        if (!slots[handle].used())
            return handle;
    }
    return 0;
}

// The new handle, or the failure's (negative) code.
int Add(Slot slot, const OdbcEnvironment *from = nullptr)
{
    std::lock_guard<Lock> guard(tableLock);
    if (initCount == 0 || (from && from != environment.get()))
        return Fail(Failure::NotReady);
    int handle = TakeFreeHandle();
    if (handle == 0)
        return Fail(Failure::TableFull, kMaxHandle);
    slots[handle] = std::move(slot);
    return handle;
}

// The used slot of a handle, or nullptr with *failure and the error set.
// Caller holds tableLock.
Slot *Find(int handle, int *failure)
{
    if (initCount == 0) {
        *failure = Fail(Failure::NotReady);
        return nullptr;
    }
    if (handle < 1 || handle > kMaxHandle || !slots[handle].used()) {
        *failure = Fail(Failure::NotAHandle, handle);
        return nullptr;
    }
    return &slots[handle];
}

Found<Connection> FindConnectionLocked(int handle)
{
    Found<Connection> found;
    if (Slot *slot = Find(handle, &found.failure)) {
        if (slot->connection)
            found.object = slot->connection;
        else
            found.failure = Fail(Failure::NotAConnection, handle);
    }
    return found;
}

// Disconnects and frees the ODBC side; the caller holds the connection's
// lock.  IVLIB_OK, or what the driver said, when report asks for it.
int CloseConnection(Connection &connection, bool report)
{
    int closed = IVLIB_OK;
    if (connection.dbc != SQL_NULL_HDBC) {
        if (!Succeeded(SQLDisconnect(connection.dbc)) && report)
            closed = FailDiagnostic(SQL_HANDLE_DBC, connection.dbc, "SQLDisconnect");
        SQLFreeHandle(SQL_HANDLE_DBC, connection.dbc);
    }
    connection.dbc = SQL_NULL_HDBC;
    connection.open = false;
    return closed;
}

}  // namespace

HeldEnvironment::HeldEnvironment()
{
    std::lock_guard<Lock> guard(tableLock);
    held_ = environment;
}

// Stops what runs on the connection's server thread (MariaDB) from a
// connection of its own.
static int KillQuery(const Connection &connection)
{
    const HeldEnvironment environment;
    if (!environment)
        return Fail(Failure::NotReady);
    SQLHDBC killer = SQL_NULL_HDBC;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, environment.handle(), &killer)))
        return FailDiagnostic(SQL_HANDLE_ENV, environment.handle(), "SQLAllocHandle");
    int killed = IVLIB_OK;
    std::string nothing;
    if (!Succeeded(DriverConnect(killer, DriverText(connection.killedFrom))))
        killed = FailDiagnostic(SQL_HANDLE_DBC, killer, "connecting to cancel", true);
    else if (!AskDatabase(killer, (L"KILL QUERY " + std::wstring(connection.serverThread.begin(),
                                                                 connection.serverThread.end())).c_str(), &nothing))
        killed = Fail(Failure::NoDiagnostic, "KILL QUERY");
    SQLDisconnect(killer);
    SQLFreeHandle(SQL_HANDLE_DBC, killer);
    return killed;
}

int AddConnection(const std::shared_ptr<Connection> &connection, const HeldEnvironment &from)
{
    int handle = Add({connection, nullptr}, from.held());
    if (handle < 0)
        CloseConnection(*connection, false);
    return handle;
}

int Keep(NewStatement &made)
{
    int handle = Add({nullptr, made.statement});
    if (handle > 0)
        made.statement.reset();  // the table's now; otherwise made closes it
    return handle;
}

Found<Connection> FindConnection(int handle)
{
    std::lock_guard<Lock> guard(tableLock);
    return FindConnectionLocked(handle);
}

int CancelStatement(int handle)
{
    std::shared_ptr<Statement> statement;
    {
        Guard table(tableLock);
        int failure;
        Slot *slot = Find(handle, &failure);
        if (!slot)
            return failure;
        if (!slot->statement)
            return Fail(Failure::NotAStatement, handle);
        statement = slot->statement;
    }
    Guard cancelling(statement->cancelLock);
    if (!statement->running || statement->stmt == SQL_NULL_HSTMT)
        return IVLIB_OK;  // nothing running to stop
    statement->cancelled = true;
    const Connection &connection = *statement->connection;
    if (!connection.serverThread.empty()) {
        const int killed = KillQuery(connection);
        if (killed != IVLIB_OK)
            HidePasswordsInError();  // its connect's message may echo the connection string
        return killed;
    }
    if (!Succeeded(SQLCancel(statement->stmt)))
        return FailDiagnostic(SQL_HANDLE_STMT, statement->stmt, "SQLCancel");
    return IVLIB_OK;
}

InDriver::InDriver(Statement &statement) : statement_(statement)
{
    Guard cancelling(statement.cancelLock);
    statement.running = true;
    statement.cancelled = false;
}

void InDriver::End()
{
    if (ended_)
        return;
    Guard cancelling(statement_.cancelLock);  // waits for a SQLCancel under way
    statement_.running = false;
    cancelled_ = statement_.cancelled;
    ended_ = true;
}

LockedStatement LockStatement(const Call &call, int handle)
{
    LockedStatement locked;
    ThreadState *thread = call.thread();
    if (thread && thread->handle == handle && thread->statement) {
        Statement *statement = thread->statement.get();
        locked.guard = Guard(statement->connection->lock);
        if (statement->open) {
            locked.statement = statement;
            return locked;
        }
        locked.guard.unlock();
        thread->statement.reset();
    }
    Guard table(tableLock);
    Slot *slot = Find(handle, &locked.failure);
    if (!slot)
        return locked;
    if (!slot->statement) {
        locked.failure = Fail(Failure::NotAStatement, handle);
        return locked;
    }
    // Holding the connection's lock keeps the statement alive: freeing it
    // takes that lock too.  Only when it is taken does this wait, and then
    // without the table lock.
    Statement *statement = slot->statement.get();
    locked.guard = Guard(statement->connection->lock, std::try_to_lock);
    if (!locked.guard.owns_lock()) {
        locked.keep = slot->statement;
        table.unlock();
        locked.guard.lock();
    }
    if (!statement->open) {
        locked.failure = Fail(Failure::StatementFreed, handle);
    } else {
        locked.statement = statement;
        if (thread) {
            thread->handle = handle;
            thread->statement = locked.keep ? locked.keep : slot->statement;
        }
    }
    return locked;
}

NewStatement Allocate(int connectionHandle)
{
    NewStatement made;
    Found<Connection> found = FindConnection(connectionHandle);
    if (!found)
        return made;
    made.connection = found.object;
    made.guard = Guard(made.connection->lock);
    // Checked under the connection's lock, which a disconnect holds from
    // before it takes the connection's statements out of the table: a
    // statement either joins the table in time, or is never made.
    if (!made.connection->open) {
        Fail(Failure::ConnectionClosed, connectionHandle);
        return made;
    }
    auto statement = std::make_shared<Statement>();
    statement->connection = made.connection;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, made.connection->dbc, &statement->stmt))) {
        FailDiagnostic(SQL_HANDLE_DBC, made.connection->dbc, "SQLAllocHandle");
        return made;
    }
    made.statement = std::move(statement);
    return made;
}

int FreeStatement(int handle)
{
    std::shared_ptr<Statement> statement;
    {
        std::lock_guard<Lock> guard(tableLock);
        int failure = IVLIB_OK;
        Slot *slot = Find(handle, &failure);
        if (!slot)
            return failure;
        if (!slot->statement)
            return Fail(Failure::NotAStatement, handle);
        statement = std::move(slot->statement);
    }
    std::lock_guard<Lock> guard(statement->connection->lock);
    CloseStatement(*statement);
    return IVLIB_OK;
}

int Disconnect(int handle)
{
    Found<Connection> connection = FindConnection(handle);
    if (!connection)
        return connection.failure;
    std::lock_guard<Lock> guard(connection->lock);
    if (!connection->open)  // another thread's disconnect came first
        return Fail(Failure::NotAHandle, handle);
    connection->open = false;
    std::vector<std::shared_ptr<Statement>> statements;
    {
        std::lock_guard<Lock> table(tableLock);
        for (Slot &slot : slots) {
            if (slot.connection == connection.object)
                slot.connection.reset();
            else if (slot.statement && slot.statement->connection == connection.object)
                statements.push_back(std::move(slot.statement));
        }
    }
    for (auto &statement : statements)
        CloseStatement(*statement);
    return CloseConnection(*connection.object, true);
}

void CloseStatement(Statement &statement)
{
    if (statement.stmt != SQL_NULL_HSTMT) {
        SQLFreeStmt(statement.stmt, SQL_CLOSE);
        SQLFreeHandle(SQL_HANDLE_STMT, statement.stmt);
        Guard cancelling(statement.cancelLock);
        statement.stmt = SQL_NULL_HSTMT;
    }
    statement.open = false;
    statement.answer = Answer{};
}

int StartLibrary()
{
    std::lock_guard<Lock> guard(tableLock);
    std::string tracePath;
    if (!OpenTrace(&tracePath))  // told, and the library works on without it
        Fail(Failure::TraceUnopenable, tracePath.c_str());
    if (const char *unknown = UnrecognisedDriverText())
        Fail(Failure::UnknownDriverText, unknown);
    if (const char *refused = RefusedSpoolMemory())
        Fail(Failure::RefusedSpoolMemory, refused);
    if (initCount == 0) {
        RemoveLeftSpools();
        auto started = std::make_shared<OdbcEnvironment>();
        if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &started->handle)))
            return Fail(Failure::NoEnvironment);
        SQLSetEnvAttr(started->handle, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        environment = std::move(started);
    }
    ++initCount;
    return IVLIB_OK;
}

int EndLibrary()
{
    std::vector<Slot> open;
    std::shared_ptr<const OdbcEnvironment> ending;
    {
        std::lock_guard<Lock> guard(tableLock);
        if (initCount == 0)
            return Fail(Failure::NotReady);
        if (--initCount > 0)
            return IVLIB_OK;
        for (Slot &slot : slots)
            if (slot.used())
                open.push_back(std::move(slot));
        ending = std::move(environment);
    }
    // Statements before their connections.
    for (Slot &slot : open)
        if (slot.statement) {
            std::lock_guard<Lock> guard(slot.statement->connection->lock);
            CloseStatement(*slot.statement);
        }
    for (Slot &slot : open)
        if (slot.connection) {
            std::lock_guard<Lock> guard(slot.connection->lock);
            CloseConnection(*slot.connection, false);
        }
    // A connect begun before the end still holds the environment; it finds
    // the library ended and closes what it opened, and then lets it go.
    while (ending.use_count() > 1)
        Sleep(1);
    int ended = IVLIB_OK;
    if (!Succeeded(SQLFreeHandle(SQL_HANDLE_ENV, ending->handle)))
        ended = FailDiagnostic(SQL_HANDLE_ENV, ending->handle, "SQLFreeHandle");
    FlushTrace();  // what the host did, in the file when it ends (its own line follows)
    return ended;
}

}  // namespace ivlib
