// errors.cpp: the calling thread's state, the failures, the shape of every export.
// Built on trace.h, and so on every layer below it.
#pragma once

#include "trace.h"

namespace ivlib {

// Every failure of the library's own: one row each of the table in
// errors.cpp, which gives its code and its text.
enum class Failure {
    NotReady, NotAHandle, NotAConnection, NotAStatement, StatementFreed, ConnectionClosed,
    TableFull, OutOfMemory, NoEnvironment, SpoolUnwritable,
    NullArgument, NegativeLimit, UnknownOptions, UnknownInfo, UnknownSourceKind, UnknownTableKinds, MissingFolder,
    NotExecuted, NoRecords, CatalogAnswer, NoScrolling, NoCounting, NoCurrentRecord,
    ColumnRange, RecordRange,
    NoDiagnostic, NotUtf8, NotInCodePage, PatternTooLong, NotRunByDriver, RolledBack, Cancelled, TraceUnopenable, UnknownDriverText,
    RefusedSpoolMemory,
    ConnectionLost, Conflict, UnknownSetting, BadSetting, BadNode, NoNodeServes,
    NoDatabaseFile,  // the last: errors.cpp counts on it
};
// Sets the calling thread's error text from the failure's row (a printf
// format, given args) and returns the row's code.
int Fail(Failure failure, ...);
// Sets it to text (host text: the driver's, or one set before) and returns code.
int FailWithText(const std::string &text, int code = IVLIB_ERR_DATABASE);
// The calling thread's error text now.
std::string LastError();
void ClearError();
// Hides every password in the calling thread's error text: after a call
// whose text may hold a connection string or a driver's echo of one.
void HidePasswordsInError();
// The same, where it lies: what qeErrMsg returns ("" for a thread that has none).
const char *ThreadErrorText();
// Frees what the calling thread keeps (as it ends), or every thread's (as
// the library is unloaded).
void ForgetThread();
void ForgetEveryThread();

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


}  // namespace ivlib
