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
std::shared_ptr<const Environment> environment;
std::vector<Slot> slots(kMaxHandle + 1);
int nextHandle = 1;

// The threads of RunInBackground, kept idle from one job to the next until
// qeLibTerm: under Wine 8 a thread takes over half a millisecond to start,
// and a process that exits as a thread of it starts can crash (a host that
// exited right after an execution, as the built-in SQLite started a reader
// for it, did).  A thread is started only where every one is busy, and its
// starter returns once it runs.  Each holds ivlib.dll loaded while it lives.
struct Job {
    void (*run)(void *);
    void *argument;
};
struct Workers {
    Lock lock;
    Condition changed;         // a job queued, a thread begun, the end
    std::vector<Job> jobs;     // waiting for a thread, first in first out
    std::vector<HANDLE> threads;
    size_t begun = 0;          // of threads, those that run
    size_t idle = 0;           // waiting for a job
    bool ending = false;       // qeLibTerm: each thread ends once no job waits
} workers;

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
int Add(Slot slot, const Environment *from = nullptr)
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

// Disconnects and frees the engine's side; the caller holds the
// connection's lock.  IVLIB_OK, or what the engine said, when report asks.
int CloseConnection(Connection &connection, bool report)
{
    int closed = IVLIB_OK;
    if (connection.database)
        closed = connection.database->Close(report);
    connection.database.reset();
    connection.open = false;
    return closed;
}

}  // namespace

HeldEnvironment::HeldEnvironment()
{
    std::lock_guard<Lock> guard(tableLock);
    held_ = environment;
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
    if (!statement->running || !statement->cursor)
        return IVLIB_OK;  // nothing running to stop
    statement->cancelled = true;
    const HeldEnvironment environment;  // for a cancel that needs a connection of its own
    return statement->cursor->Cancel(environment.held());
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
    Guard cancelling(statement_.cancelLock);  // waits for a cancel under way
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
    statement->cursor = made.connection->database->NewCursor();
    if (!statement->cursor)
        return made;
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
    if (statement.cursor) {
        Guard cancelling(statement.cancelLock);
        statement.cursor.reset();
    }
    LeaveOpenResults(statement);
    statement.open = false;
    statement.answer = Answer{};
}

bool LeaveOpenResults(Statement &statement)
{
    if (!statement.answer.open)
        return false;
    statement.answer.open = false;
    std::vector<Statement *> &open = statement.connection->openResults;
    open.erase(std::find(open.begin(), open.end(), &statement));
    return true;
}

DWORD WINAPI Work(void *module)
{
    {
        Guard guard(workers.lock);
        ++workers.begun;
        workers.lock.Wake(workers.changed, true);
        for (;;) {
            while (workers.jobs.empty() && !workers.ending) {
                ++workers.idle;
                workers.lock.Wait(workers.changed, INFINITE);
                --workers.idle;
            }
            if (workers.jobs.empty())
                break;
            const Job job = workers.jobs.front();
            workers.jobs.erase(workers.jobs.begin());
            guard.unlock();
            job.run(job.argument);
            guard.lock();
        }
    }
    ForgetThread();
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
}

bool RunInBackground(void (*run)(void *), void *argument)
{
    Guard guard(workers.lock);
    if (workers.ending)
        return false;
    workers.jobs.push_back({run, argument});
    if (workers.idle >= workers.jobs.size()) {
        workers.lock.Wake(workers.changed, true);
        return true;
    }
    HMODULE module = nullptr;
    HANDLE thread = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&Work), &module))
        thread = CreateThread(nullptr, 0, Work, module, 0, nullptr);
    if (!thread) {
        if (module)
            FreeLibrary(module);
        workers.jobs.pop_back();  // still the last: the lock was held throughout
        return false;
    }
    workers.threads.push_back(thread);
    while (workers.begun < workers.threads.size())
        workers.lock.Wait(workers.changed, INFINITE);
    return true;
}

// Every job run to its end (each finds its statement closed), then every
// thread ended and gone.
void StopWorkers()
{
    std::vector<HANDLE> threads;
    {
        Guard guard(workers.lock);
        workers.ending = true;
        workers.lock.Wake(workers.changed, true);
        threads.swap(workers.threads);
    }
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    Guard guard(workers.lock);
    workers.begun = 0;
    workers.ending = false;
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
        auto started = std::make_shared<Environment>();
        if (int failure = StartEnvironment(started.get()))
            return failure;
        environment = std::move(started);
    }
    ++initCount;
    return IVLIB_OK;
}

int EndLibrary()
{
    std::vector<Slot> open;
    std::shared_ptr<const Environment> ending;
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
    // the library ended and closes what it opened, and then lets it go.  A
    // reader finds its statement closed.
    StopWorkers();
    while (ending.use_count() > 1)
        Sleep(1);
    const int ended = EndEnvironment(*ending);
    FlushTrace();  // what the host did, in the file when it ends (its own line follows)
    return ended;
}

}  // namespace ivlib
