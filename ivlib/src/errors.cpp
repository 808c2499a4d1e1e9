// The calling thread's state and error text, the table of failures.
#include "errors.h"

#include "passwords.h"

#include <cstdarg>
#include <cstdio>


namespace ivlib {
namespace {

// Turns each failure into a return code and a text that the calling thread can fetch afterwards. A
// Failure picks a row of a constant table; Fail formats that row's text into the thread's own
// ThreadState and returns the row's code. The state hangs from a thread-local slot, so reading it
// takes no lock, and is also linked into one list under statesLock, so that unloading can reach
// the states of other threads. A Call creates the state and empties its text before an export's
// work begins; the readers of the text do not create one. After ForgetEveryThread the slot is
// gone, and nothing here may be called again.
struct FailureRow {
    Failure failure;
    // IVLIB_OK makes the row a notice: the text is set although the code reports success, as when
    // StartLibrary cannot open the trace file and carries on.
    int code;
    const char *text;  // a printf format, after "ivlib: "
};

// Fail uses the enumerator as the index here, so a new failure takes the same position in both
// lists. Changing a conversion such as %d means changing the arguments at every Fail call for that
// row.
constexpr FailureRow kFailures[] = {
    {Failure::NotReady,          IVLIB_ERR_NOT_READY, "qeLibInit has not been called"},
    {Failure::NotAHandle,        IVLIB_ERR_HANDLE,    "%d is not an open handle"},
    {Failure::NotAConnection,    IVLIB_ERR_HANDLE,    "%d is a statement, not a connection"},
    {Failure::NotAStatement,     IVLIB_ERR_HANDLE,    "%d is a connection, not a statement"},
    {Failure::StatementFreed,    IVLIB_ERR_HANDLE,    "statement %d was freed"},
    {Failure::ConnectionClosed,  IVLIB_ERR_HANDLE,    "connection %d was closed"},
    {Failure::TableFull,         IVLIB_ERR_RESOURCES, "all %d handles are in use"},
    {Failure::OutOfMemory,       IVLIB_ERR_RESOURCES, "out of memory"},
    {Failure::NoEnvironment,     IVLIB_ERR_RESOURCES, "no ODBC environment (is an ODBC driver manager installed?)"},
    {Failure::SpoolUnwritable,   IVLIB_ERR_RESOURCES, "the records read cannot be kept in the temporary folder %s "
                                                      "(%s); those read before can still be read"},
    {Failure::NullArgument,      IVLIB_ERR_ARGUMENT,  "the %s is NULL"},
    {Failure::NegativeLimit,     IVLIB_ERR_ARGUMENT,  "the limit %d is negative"},
    {Failure::UnknownOptions,    IVLIB_ERR_ARGUMENT,  "unknown select option bits 0x%X"},
    {Failure::UnknownInfo,       IVLIB_ERR_ARGUMENT,  "%d is not an information item that ivlib knows"},
    {Failure::UnknownSourceKind, IVLIB_ERR_ARGUMENT,  "%d is not a kind of data source (0 all, 1 user, 2 system)"},
    {Failure::UnknownTableKinds, IVLIB_ERR_ARGUMENT,  "unknown table kind bits 0x%X"},
    {Failure::MissingFolder,     IVLIB_ERR_ARGUMENT,  "the folder of %s does not exist"},
    {Failure::NotExecuted,       IVLIB_ERR_STATE,     "the statement has not been executed"},
    {Failure::NoRecords,         IVLIB_ERR_STATE,     "the statement returned no records"},
    {Failure::CatalogAnswer,     IVLIB_ERR_STATE,     "a catalog answer cannot be %s"},
    {Failure::NoScrolling,       IVLIB_ERR_STATE,     "the connection's options do not allow moving to any record"},
    {Failure::NoCounting,        IVLIB_ERR_STATE,     "the connection's options do not count records"},
    {Failure::NoCurrentRecord,   IVLIB_ERR_STATE,     "there is no current record (record number %u)"},
    {Failure::ColumnRange,       IVLIB_ERR_RANGE,     "column %d is not in 1..%u"},
    {Failure::RecordRange,       IVLIB_ERR_RANGE,     "record %d is not in 1..%u"},
    {Failure::NoDiagnostic,      IVLIB_ERR_DATABASE,  "%s failed without a diagnostic from the driver"},
    {Failure::NotUtf8,           IVLIB_ERR_DATABASE,  "the driver sent text that is not UTF-8; use a driver that "
                                                      "sends Unicode (psqlODBC: \"PostgreSQL Unicode\") and leave "
                                                      "its client encoding as it is"},
    {Failure::NotInCodePage,     IVLIB_ERR_ARGUMENT,  "the %s is not text of code page %u: the byte 0x%02X at "
                                                      "offset %u begins no character; nothing was sent"},
    {Failure::PatternTooLong,    IVLIB_ERR_ARGUMENT,  "the %s (%u characters) is longer than a pattern for names of "
                                                      "at most %u characters can be; nothing was sent"},
    {Failure::NotRunByDriver,    IVLIB_ERR_DATABASE,  "SQLite's driver, reading records as they come (StepAPI=1), "
                                                      "does not run a statement that begins with WITH and returns "
                                                      "no records; nothing was changed (put StepAPI=0 in the "
                                                      "connection string to run it, and results are then held "
                                                      "whole)"},
    {Failure::RolledBack,        IVLIB_ERR_DATABASE,  "the transaction was rolled back, not %s: a statement "
                                                      "in it had failed, and PostgreSQL then keeps none of it "
                                                      "[25P02]"},
    {Failure::Cancelled,         IVLIB_ERR_DATABASE,  "the statement was cancelled (qeCancel): the records read "
                                                      "before can still be read [HY008]"},
    {Failure::TraceUnopenable,   IVLIB_OK,            "the trace file %s cannot be opened for appending: "
                                                      "no trace (IVLIB_TRACE)"},
    {Failure::UnknownDriverText, IVLIB_OK,            "IVLIB_DRIVER_TEXT=%s is neither utf16 nor utf8: the "
                                                      "platform's form is used"},
    {Failure::RefusedSpoolMemory, IVLIB_OK,           "IVLIB_SPOOL_MEMORY=%s is not a size from 0 to 1G (a number, "
                                                      "with K, M or G after it): 16M is used"},
    {Failure::ConnectionLost,    IVLIB_ERR_CONNECTION, "the connection to the server is lost, and what was not "
                                                       "committed with it: connect again\n%s"},
    {Failure::Conflict,          IVLIB_ERR_CONFLICT,  "the transaction met another one on the cluster and was "
                                                      "rolled back: run it again\n%s"},
    {Failure::UnknownSetting,    IVLIB_ERR_ARGUMENT,  "%s is not a key of ivlib's (IVLIB_ENGINE, IVLIB_NODES, "
                                                      "IVLIB_TIMEOUT, IVLIB_RETRIES, IVLIB_SYNC_READS, IVLIB_WRITER, "
                                                      "IVLIB_READ_AHEAD, IVLIB_READ_ONLY, IVLIB_CREATE)"},
    {Failure::BadSetting,        IVLIB_ERR_ARGUMENT,  "%s=%s is not a value it takes"},
    {Failure::BadNode,           IVLIB_ERR_ARGUMENT,  "IVLIB_NODES: \"%s\" is not a node (host:port or "
                                                      "[IPv6 address]:port, the port 1 to 65535)"},
    {Failure::NoNodeServes,      IVLIB_ERR_CONNECTION, "no node of IVLIB_NODES could be used:\n%s"},
    {Failure::NoDatabaseFile,    IVLIB_ERR_ARGUMENT,  "IVLIB_ENGINE=sqlite opens the file that Database= names, "
                                                      "and the connection string names none"},
};

// Checks that row i holds the enumerator of value i. With the NotAHandle and NotAConnection rows
// swapped, for example, row 1 would hold value 2 and the result is false.
constexpr bool InFailureOrder()
{
    for (size_t i = 0; i < sizeof kFailures / sizeof kFailures[0]; ++i)
        if (static_cast<size_t>(kFailures[i].failure) != i)
            return false;
    // Catches rows left off the end, which the loop cannot see: NoDatabaseFile has the value 41,
    // so 42 rows are needed. An enumerator added after it must take its place in this line.
    return sizeof kFailures / sizeof kFailures[0] == static_cast<size_t>(Failure::NoDatabaseFile) + 1;
}
static_assert(InFailureOrder(), "one row for each Failure, in its order");

const DWORD threadSlot = TlsAlloc();
// Every thread's state, so that an unloaded library gives all of it back.
Lock statesLock;
// Head of a doubly linked list, newest state first, changed under statesLock; the head's previous
// is null.
ThreadState *states = nullptr;

// The calling thread's state, or nullptr: without create when it has none yet, with create when
// memory ran out. The allocation does not throw, because Guarded calls Fail from its bad_alloc
// handler.
ThreadState *State(bool create)
{
    auto state = static_cast<ThreadState *>(TlsGetValue(threadSlot));
    if (!state && create && (state = new (std::nothrow) ThreadState)) {
        TlsSetValue(threadSlot, state);
        // Only a thread's first use comes here; later calls find the pointer in the slot and skip
        // the lock.
        std::lock_guard<Lock> guard(statesLock);
        state->next = states;
        if (states)
            states->previous = state;
        states = state;
    }
    return state;
}

// Unlinks and frees a state, but leaves the thread's slot pointing at it; clearing that is up to
// the caller.
void Forget(ThreadState *state)
{
    {
        // A state without a previous one is the head, so states itself moves on. In a list C, B,
        // A, forgetting B joins C to A, and forgetting C makes B the head.
        std::lock_guard<Lock> guard(statesLock);
        (state->previous ? state->previous->next : states) = state->next;
        if (state->next)
            state->next->previous = state->previous;
    }
    // Done after the lock is released, since this drops the state's reference to its last
    // statement and may destroy that statement.
    delete state;
}

}  // namespace

Call::Call() : thread_(State(true))
{
    // Ending the string at its first byte is enough, as the text is read only up to its
    // terminator.
    if (thread_)
        thread_->error[0] = '\0';
}

// The compiler cannot check the arguments against a format taken from the table: they must match
// the row in number, type and order, and a std::string goes in as c_str().
int Fail(Failure failure, ...)
{
    const FailureRow &row = kFailures[static_cast<int>(failure)];
    // Without memory for a state the text is lost, but the caller still gets the right code.
    if (ThreadState *state = State(true)) {
        // A little more than fits, so that the cut can fall between characters.
        char formatted[ThreadState::kErrorCapacity + 8] = "ivlib: ";
        const size_t prefix = std::strlen(formatted);
        va_list args;
        va_start(args, failure);
        int length = vsnprintf(formatted + prefix, sizeof formatted - prefix, row.text, args);
        va_end(args);
        // vsnprintf returns the length the whole text would have had, which can exceed the buffer.
        // For 3000 characters, 7 + 3000 is brought down to 2055, the characters that formatted can
        // hold; a negative result leaves only the prefix.
        const size_t total = length < 0 ? prefix : std::min(prefix + length, sizeof formatted - 1);
        // Formatting went to a local buffer first, so an argument may point into the thread's
        // present error text.
        CopyText(state->error, ThreadState::kErrorCapacity, formatted, total);
    }
    return row.code;
}

// The text is copied as it stands, without the prefix and not as a format, so a percent sign in a
// driver's message does no harm.
int FailWithText(const std::string &text, int code)
{
    if (ThreadState *state = State(true))
        CopyText(state->error, ThreadState::kErrorCapacity, text.data(), text.size());
    return code;
}

// Returns a copy, which stays as it is when a later failure overwrites the thread's text.
std::string LastError()
{
    const ThreadState *state = State(false);
    return state ? state->error : "";
}

void ClearError()
{
    if (ThreadState *state = State(false))
        state->error[0] = '\0';
}

void HidePasswordsInError()
{
    if (ThreadState *state = State(false)) {
        // The result is a string of its own, so the error buffer can be overwritten from it.
        const std::string shown = HidePasswords(state->error);
        CopyText(state->error, ThreadState::kErrorCapacity, shown.data(), shown.size());
    }
}

// The pointer leads into the thread's state: its text changes with the thread's next failure or
// Call, and it dangles after ForgetThread.
const char *ThreadErrorText()
{
    const ThreadState *state = State(false);
    return state ? state->error : "";
}

void ForgetThread()
{
    if (ThreadState *state = State(false))
        Forget(state);
    // Without this, a later call on the same thread would find the freed state; now it makes a new
    // one.
    TlsSetValue(threadSlot, nullptr);
}

void ForgetEveryThread()
{
    // Each Forget moves the head on until the list is empty. The head is read here without
    // statesLock, so no other thread may be using the library by now.
    while (states)
        Forget(states);
    TlsFree(threadSlot);
}

}  // namespace ivlib
