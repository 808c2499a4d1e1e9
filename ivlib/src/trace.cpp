// The call trace: one line for each call a host makes, appended to the file
// that IVLIB_TRACE names (read at the first qeLibInit).
//
//   5012.345678 T1234 qeExecSQL(1, "SELECT name FROM t") = 2 [0.000812 s]
//   5012.346001 T1234 qeExecSQL(1, "SELEC") = 0 [0.000102 s] ! [HY000] near "SELEC": syntax error
//
// The time stamp is the system's monotonic clock in seconds (the same in
// every process), then the thread, the call, its result and how long it took.
//
// Lines gather in the process and go to the end of the file in batches of
// whole lines, each batch under a lock of the file (Wine appends by seeking
// to the end, which two processes can do at once), so threads and processes
// sharing the file never tear or mix lines.  A batch goes out at every
// failure, at least once a second, at qeLibTerm and when the library is
// unloaded.  (A lock of the file for every line would cost 150 us a call.)
// Off, a call costs one load of a flag.
#include "internal.h"
#include "passwords.h"

#include <atomic>
#include <cstdio>

namespace ivlib {
namespace {

constexpr size_t kTextShown = 120;  // bytes of a text argument shown, then "..."

std::atomic<bool> tracing{false};
bool sqlOnly = false;
HANDLE file = INVALID_HANDLE_VALUE;
Lock writeLock;       // guards the two below
std::string pending;  // whole lines not yet in the file
int64_t flushed = 0;  // when the last batch went out

constexpr size_t kBatch = 64 * 1024;

// The caller holds writeLock.
void FlushLocked()
{
    if (pending.empty() || file == INVALID_HANDLE_VALUE)
        return;
    OVERLAPPED whole{};  // the lock of the file: all of it, while the batch goes out
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        LARGE_INTEGER end{};
        SetFilePointerEx(file, end, nullptr, FILE_END);
        DWORD written = 0;
        WriteFile(file, pending.data(), static_cast<DWORD>(pending.size()), &written, nullptr);
        UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    }
    pending.clear();
}
LARGE_INTEGER frequency;

// The calls an SQL-only trace keeps, besides every failure.
bool KeptWhenSqlOnly(const char *function)
{
    for (const char *kept : {"qeConnect", "qeDisconnect", "qeQryAllocate", "qeQryPrepare", "qeSQLExecute", "qeExecSQL"})
        if (std::strcmp(function, kept) == 0)
            return true;
    return false;
}

// A host text as the trace shows it: quoted, escaped, cut at a readable length.
void AppendQuoted(std::string &line, const char *text)
{
    if (!text) {
        line += "NULL";
        return;
    }
    const size_t length = std::strlen(text), shown = CutPoint(text, length, kTextShown);
    line += '"';
    for (size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            line += '\\';
            line += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            line += escaped;
        } else {
            line += static_cast<char>(c);
        }
    }
    line += shown < length ? "\"..." : "\"";
}

// The line of a call, its end included.
std::string Line(const char *function, std::initializer_list<TraceArgument> arguments, const std::string &result,
                 const char *error, int64_t started, int64_t ended)
{
    char head[64];
    std::snprintf(head, sizeof head, "%.6f T%lu ", static_cast<double>(started) / frequency.QuadPart,
                  GetCurrentThreadId());
    std::string line = head;
    line += function;
    line += '(';
    bool first = true;
    for (const TraceArgument &argument : arguments) {
        if (!first)
            line += ", ";
        first = false;
        switch (argument.kind) {
        case TraceArgument::Number:
            line += std::to_string(argument.number);
            break;
        case TraceArgument::Text:
            AppendQuoted(line, argument.text);
            break;
        case TraceArgument::Connection:
            AppendQuoted(line, argument.text ? HidePasswords(argument.text).c_str() : nullptr);
            break;
        case TraceArgument::Buffer:
            line += argument.text ? "buffer[" + std::to_string(argument.number) + "]" : "NULL";
            break;
        }
    }
    char took[32];
    std::snprintf(took, sizeof took, " [%.6f s]", static_cast<double>(ended - started) / frequency.QuadPart);
    line += ") = " + result + took;
    if (error && *error) {
        line += " ! ";
        for (; *error; ++error)  // one line, however many the driver gave
            line += *error == '\n' || *error == '\r' ? ' ' : *error;
    }
    return line + '\n';
}

}  // namespace

bool Tracing() { return tracing.load(std::memory_order_relaxed); }

std::string TraceQuoted(const char *text)
{
    std::string quoted;
    AppendQuoted(quoted, text);
    return quoted;
}

int64_t TraceClock()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

bool OpenTrace(std::string *path)
{
    static bool read = false;  // once, however often the library starts
    if (read)
        return true;
    read = true;
    // Wide, so that a name of any code page's characters, of any length, is the one meant.
    const std::wstring name = Setting(L"IVLIB_TRACE");
    if (name.empty())
        return true;
    const std::wstring only = Setting(L"IVLIB_TRACE_SQL_ONLY");
    sqlOnly = !only.empty() && only != L"0";
    // A path past MAX_PATH opens only in its \\?\ form, which takes a full path.
    std::wstring opened = name;
    if (name.size() >= MAX_PATH && name.compare(0, 4, L"\\\\?\\") != 0) {
        std::wstring full(GetFullPathNameW(name.c_str(), 0, nullptr, nullptr), L'\0');
        if (!full.empty() && GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr)) {
            full.resize(std::wcslen(full.c_str()));
            opened = full.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC" + full.substr(1) : L"\\\\?\\" + full;
        }
    }
    file = CreateFileW(opened.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *path = Narrow(name.data(), name.size());
        return false;
    }
    QueryPerformanceFrequency(&frequency);
    tracing = true;
    return true;
}

void CloseTrace()
{
    {
        std::lock_guard<Lock> guard(writeLock);
        FlushLocked();
    }
    tracing = false;
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
}

void TraceCall(const char *function, std::initializer_list<TraceArgument> arguments, const std::string &result,
               const char *error, int64_t started)
{
    if (file == INVALID_HANDLE_VALUE)
        return;
    const bool failed = error && *error, ending = std::strcmp(function, "qeLibTerm") == 0;
    const bool kept = !sqlOnly || failed || KeptWhenSqlOnly(function);
    const int64_t ended = TraceClock();
    const std::string line = kept ? Line(function, arguments, result, error, started, ended) : "";
    std::lock_guard<Lock> guard(writeLock);
    pending += line;
    if (failed || pending.size() >= kBatch || ended - flushed >= frequency.QuadPart || ending) {
        FlushLocked();
        flushed = ended;
    }
}

}  // namespace ivlib
