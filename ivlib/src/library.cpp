// Set-up, the handle table and the error text.
#include "internal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace ivlib {
namespace {

constexpr int kMaxHandle = 32767;

struct Slot {
    std::shared_ptr<Connection> connection;
    std::shared_ptr<Statement> statement;
    bool used() const { return connection || statement; }
};

std::mutex tableLock;  // guards everything below
int initCount = 0;
SQLHENV environment = SQL_NULL_HENV;
std::vector<Slot> slots(kMaxHandle + 1);
int nextHandle = 1;

// What each thread keeps, made when it first needs it: its error text, and
// the statement it used last, which it finds again without the table lock
// for as long as that stays open (a freed statement never opens again).
constexpr size_t kErrorCapacity = 2048;
struct ThreadState {
    char error[kErrorCapacity] = "";
    int handle = 0;
    std::shared_ptr<Statement> statement;
};
const DWORD threadSlot = TlsAlloc();

ThreadState *State(bool create)
{
    auto state = static_cast<ThreadState *>(TlsGetValue(threadSlot));
    if (!state && create) {
        state = new (std::nothrow) ThreadState;
        TlsSetValue(threadSlot, state);
    }
    return state;
}

char *ErrorBuffer(bool create)
{
    ThreadState *state = State(create);
    return state ? state->error : nullptr;
}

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

int Add(Slot slot)
{
    std::lock_guard<std::mutex> guard(tableLock);
    if (initCount == 0)
        return Fail(0, "ivlib: qeLibInit has not been called");
    int handle = TakeFreeHandle();
    if (handle == 0)
        return Fail(0, "ivlib: all %d handles are in use", kMaxHandle);
    slots[handle] = std::move(slot);
    return handle;
}

Slot *Find(int handle)
{
    if (initCount == 0) {
        Fail(IVLIB_ERR_NOT_READY, "ivlib: qeLibInit has not been called");
        return nullptr;
    }
    if (handle < 1 || handle > kMaxHandle || !slots[handle].used()) {
        Fail(IVLIB_ERR_HANDLE, "ivlib: %d is not an open handle", handle);
        return nullptr;
    }
    return &slots[handle];
}

}  // namespace

void ClearError()
{
    if (char *text = ErrorBuffer(false))
        text[0] = '\0';
}

const char *ErrorText()
{
    const char *text = ErrorBuffer(false);
    return text ? text : "";
}

int Fail(int code, const char *format, ...)
{
    if (char *text = ErrorBuffer(true)) {
        // A little more than fits, so that the cut can fall between characters.
        char formatted[kErrorCapacity + 8];
        va_list args;
        va_start(args, format);
        int length = vsnprintf(formatted, sizeof formatted, format, args);
        va_end(args);
        CopyText(text, kErrorCapacity, formatted, length < 0 ? 0 : std::min<size_t>(length, sizeof formatted - 1));
    }
    return code;
}

int FailDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle, const char *what)
{
    char *errorText = ErrorBuffer(true);
    if (!errorText)
        return IVLIB_ERR_DATABASE;
    std::string text;
    for (SQLSMALLINT record = 1; record <= 4 && text.size() < kErrorCapacity; ++record) {
        std::string state, message;
        if (!Succeeded(DiagnosticRecord(handleType, handle, record, &state, &message)))
            break;
        text += (text.empty() ? "[" : "\n[") + state + "] " + message;
    }
    if (text.empty())
        return Fail(IVLIB_ERR_DATABASE, "ivlib: %s failed without a diagnostic from the driver", what);
    CopyText(errorText, kErrorCapacity, text.data(), text.size());
    return IVLIB_ERR_DATABASE;
}

SQLHENV Environment()
{
    std::lock_guard<std::mutex> guard(tableLock);
    return environment;
}

bool Ready()
{
    std::lock_guard<std::mutex> guard(tableLock);
    return initCount > 0;
}

int AddConnection(std::shared_ptr<Connection> connection) { return Add({std::move(connection), nullptr}); }
int AddStatement(std::shared_ptr<Statement> statement) { return Add({nullptr, std::move(statement)}); }

int AddOrClose(const std::shared_ptr<Statement> &statement)
{
    int handle = AddStatement(statement);
    if (handle == 0)
        CloseStatement(*statement);
    return handle;
}

std::shared_ptr<Connection> FindConnection(int handle)
{
    std::lock_guard<std::mutex> guard(tableLock);
    Slot *slot = Find(handle);
    if (slot && !slot->connection)
        Fail(IVLIB_ERR_HANDLE, "ivlib: %d is a statement, not a connection", handle);
    return slot ? slot->connection : nullptr;
}

LockedStatement LockStatement(int handle)
{
    LockedStatement locked;
    ThreadState *thread = State(true);
    if (thread && thread->handle == handle && thread->statement) {
        Statement *statement = thread->statement.get();
        locked.guard = std::unique_lock<std::mutex>(statement->connection->lock);
        if (statement->open) {
            locked.statement = statement;
            return locked;
        }
        locked.guard.unlock();
        thread->statement.reset();
    }
    std::unique_lock<std::mutex> table(tableLock);
    Slot *slot = Find(handle);
    if (!slot) {
        locked.failure = initCount == 0 ? IVLIB_ERR_NOT_READY : IVLIB_ERR_HANDLE;
        return locked;
    }
    if (!slot->statement) {
        locked.failure = Fail(IVLIB_ERR_HANDLE, "ivlib: %d is a connection, not a statement", handle);
        return locked;
    }
    // Holding the connection's lock keeps the statement alive: freeing it
    // takes that lock too.  Only when it is taken does this wait, and then
    // without the table lock.
    Statement *statement = slot->statement.get();
    locked.guard = std::unique_lock<std::mutex>(statement->connection->lock, std::try_to_lock);
    if (!locked.guard.owns_lock()) {
        locked.keep = slot->statement;
        table.unlock();
        locked.guard.lock();
    }
    if (!statement->open) {
        locked.failure = Fail(IVLIB_ERR_HANDLE, "ivlib: statement %d was freed", handle);
    } else {
        locked.statement = statement;
        if (thread) {
            thread->handle = handle;
            thread->statement = locked.keep ? locked.keep : slot->statement;
        }
    }
    return locked;
}

std::vector<std::shared_ptr<Statement>> RemoveConnection(int handle, std::shared_ptr<Connection> *connection)
{
    std::vector<std::shared_ptr<Statement>> statements;
    std::lock_guard<std::mutex> guard(tableLock);
    Slot *slot = Find(handle);
    if (!slot || !slot->connection) {
        if (slot)
            Fail(IVLIB_ERR_HANDLE, "ivlib: %d is a statement, not a connection", handle);
        return statements;
    }
    *connection = std::move(slot->connection);
    for (Slot &other : slots) {
        if (other.statement && other.statement->connection == *connection)
            statements.push_back(std::move(other.statement));
    }
    return statements;
}

std::shared_ptr<Statement> RemoveStatement(int handle)
{
    std::lock_guard<std::mutex> guard(tableLock);
    Slot *slot = Find(handle);
    if (slot && !slot->statement) {
        Fail(IVLIB_ERR_HANDLE, "ivlib: %d is a connection, not a statement", handle);
        return nullptr;
    }
    return slot ? std::move(slot->statement) : nullptr;
}

void CloseStatement(Statement &statement)
{
    if (statement.stmt != SQL_NULL_HSTMT) {
        SQLFreeStmt(statement.stmt, SQL_CLOSE);
        SQLFreeHandle(SQL_HANDLE_STMT, statement.stmt);
    }
    statement.stmt = SQL_NULL_HSTMT;
    statement.open = false;
    statement.Reset();
}

void CloseConnection(Connection &connection)
{
    if (connection.dbc != SQL_NULL_HDBC) {
        SQLDisconnect(connection.dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, connection.dbc);
    }
    connection.dbc = SQL_NULL_HDBC;
    connection.open = false;
}

}  // namespace ivlib

using namespace ivlib;

extern "C" {

int IVLIB_API qeLibInit(void)
{
    Call call;
    std::lock_guard<std::mutex> guard(tableLock);
    if (initCount == 0) {
        if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment)))
            return Fail(IVLIB_ERR_RESOURCES, "ivlib: no ODBC environment (is an ODBC driver manager installed?)");
        SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    ++initCount;
    return IVLIB_OK;
}

int IVLIB_API qeLibTerm(void)
{
    Call call;
    std::vector<Slot> open;
    SQLHENV ending = SQL_NULL_HENV;
    {
        std::lock_guard<std::mutex> guard(tableLock);
        if (initCount == 0)
            return Fail(IVLIB_ERR_NOT_READY, "ivlib: qeLibInit has not been called");
        if (--initCount > 0)
            return IVLIB_OK;
        for (Slot &slot : slots)
            if (slot.used())
                open.push_back(std::move(slot));
        ending = environment;
        environment = SQL_NULL_HENV;
    }
    // Statements before their connections.
    for (Slot &slot : open)
        if (slot.statement) {
            std::lock_guard<std::mutex> guard(slot.statement->connection->lock);
            CloseStatement(*slot.statement);
        }
    for (Slot &slot : open)
        if (slot.connection) {
            std::lock_guard<std::mutex> guard(slot.connection->lock);
            CloseConnection(*slot.connection);
        }
    SQLFreeHandle(SQL_HANDLE_ENV, ending);
    return IVLIB_OK;
}

const char *IVLIB_API qeErrMsg(void) { return ErrorText(); }

// Frees what each thread keeps as the thread ends.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_THREAD_DETACH || reason == DLL_PROCESS_DETACH) {
        delete State(false);
        TlsSetValue(threadSlot, nullptr);
    }
    if (reason == DLL_PROCESS_DETACH)
        TlsFree(threadSlot);
    return TRUE;
}

}  // extern "C"
