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
// Off, a call costs one load of a flag; with IVLIB_TRACE_SQL_ONLY, a call it
// does not keep, that and a look at its name.
#include "trace.h"
#include "passwords.h"

#include <atomic>
#include <cstdio>
#include <intrin.h>

namespace ivlib {
namespace {

constexpr size_t kTextShown = 120;  // bytes of a text argument shown, then "..."

std::atomic<bool> tracing{false};
bool sqlOnly = false;
HANDLE file = INVALID_HANDLE_VALUE;
Lock writeLock;       // guards the two below
std::string pending;  // whole lines not yet in the file
int64_t flushed = 0;  // when the last batch went out

constexpr size_t kBatch = 256 * 1024;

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

// The trace's clock: the processor's time-stamp counter (13 ns a read under
// Wine 8, against 136 for QueryPerformanceCounter, twice a call), in the
// performance counter's ticks by a ratio measured between two readings of
// both, taken again at each batch, so that lines of all processes stay on
// one clock.  Two anchors: a new one is written while the other is read.
struct Anchor {
    int64_t ticks;   // QueryPerformanceCounter
    uint64_t stamp;  // __rdtsc, at the same moment
    double ratio;    // ticks a stamp
};
Anchor anchors[2];
std::atomic<int> anchored{0};

void Reanchor()  // the caller holds writeLock, or is the only thread tracing
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const uint64_t stamp = __rdtsc();
    const Anchor &last = anchors[anchored.load(std::memory_order_acquire)];
    Anchor &next = anchors[1 - anchored.load(std::memory_order_relaxed)];
    next.ticks = now.QuadPart;
    next.stamp = stamp;
    next.ratio = stamp > last.stamp && now.QuadPart > last.ticks
        ? static_cast<double>(now.QuadPart - last.ticks) / static_cast<double>(stamp - last.stamp)
        : last.ratio;
    anchored.store(1 - anchored.load(std::memory_order_relaxed), std::memory_order_release);
}

// The first anchor, with a ratio measured over a few milliseconds.
void FirstAnchor()
{
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    const uint64_t first = __rdtsc();
    Sleep(5);
    QueryPerformanceCounter(&end);
    const uint64_t last = __rdtsc();
    anchors[0] = {end.QuadPart, last,
                  last > first ? static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(last - first)
                               : 0};
    anchored.store(0, std::memory_order_release);
}

// The calls an SQL-only trace keeps, besides every failure.
bool KeptWhenSqlOnly(const char *function)
{
    // The calls for each record and value are none of them: one letter tells.
    if (!std::strchr("CDQSE", function[2]))
        return false;
    for (const char *kept : {"qeConnect", "qeDisconnect", "qeQryAllocate", "qeQryPrepare", "qeSQLExecute", "qeExecSQL",
                             "qeEndSQL", "qeQryFree"})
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

void AppendNumber(std::string &line, uint64_t n)
{
    char digits[24];
    size_t i = sizeof digits;
    do
        digits[--i] = static_cast<char>('0' + n % 10);
    while (n /= 10);
    line.append(digits + i, sizeof digits - i);
}

// Clock ticks as seconds with six decimals.
void AppendSeconds(std::string &line, int64_t ticks)
{
    const uint64_t t = static_cast<uint64_t>(std::max<int64_t>(ticks, 0)), f = static_cast<uint64_t>(frequency.QuadPart);
    AppendNumber(line, t / f);
    char decimals[7] = {'.'};
    for (uint64_t i = 6, micro = t % f * 1000000 / f; i > 0; --i, micro /= 10)
        decimals[i] = static_cast<char>('0' + micro % 10);
    line.append(decimals, sizeof decimals);
}

// Appends the line of a call, its end included.
void AppendLine(std::string &line, const char *function, std::initializer_list<TraceArgument> arguments,
                const std::string &result, const char *error, int64_t started, int64_t ended)
{
    AppendSeconds(line, started);
    line += " T";
    AppendNumber(line, GetCurrentThreadId());
    line += ' ';
    line += function;
    line += '(';
    bool first = true;
    for (const TraceArgument &argument : arguments) {
        if (!first)
            line += ", ";
        first = false;
        switch (argument.kind) {
        case TraceArgument::Number:
            if (argument.number < 0)
                line += '-';
            AppendNumber(line, argument.number < 0 ? 0u - static_cast<uint64_t>(argument.number)
                                                   : static_cast<uint64_t>(argument.number));
            break;
        case TraceArgument::Text:
            AppendQuoted(line, argument.text);
            break;
        case TraceArgument::Connection:
            AppendQuoted(line, argument.text ? HidePasswords(argument.text).c_str() : nullptr);
            break;
        case TraceArgument::Buffer:
            if (argument.text) {
                line += "buffer[";
                AppendNumber(line, static_cast<uint64_t>(argument.number));
                line += ']';
            } else {
                line += "NULL";
            }
            break;
        }
    }
    line += ") = ";
    line += result;
    line += " [";
    AppendSeconds(line, ended - started);
    line += " s]";
    if (error && *error) {
        line += " ! ";
        for (; *error; ++error)  // one line, however many the driver gave
            line += *error == '\n' || *error == '\r' ? ' ' : *error;
    }
    line += '\n';
}

}  // namespace

bool Tracing() { return tracing.load(std::memory_order_relaxed); }

Traced TraceOf(const char *function)
{
    if (!Tracing())
        return Traced::No;
    return !sqlOnly || KeptWhenSqlOnly(function) ? Traced::All : Traced::Failures;
}

std::string TraceQuoted(const char *text)
{
    std::string quoted;
    AppendQuoted(quoted, text);
    return quoted;
}

int64_t TraceClock()
{
    const Anchor &anchor = anchors[anchored.load(std::memory_order_acquire)];
    if (anchor.ratio == 0) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return now.QuadPart;
    }
    return anchor.ticks + static_cast<int64_t>(static_cast<double>(static_cast<int64_t>(__rdtsc() - anchor.stamp)) * anchor.ratio);
}

bool OpenTrace(std::string *path)
{
    static bool read = false;  // once, however often the library starts
    if (read)
        return true;
    read = true;
    // UTF-16, so that a name of any code page's characters, of any length, is the one meant.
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
        *path = HostFromUtf16(name.data(), name.size());
        return false;
    }
    QueryPerformanceFrequency(&frequency);
    FirstAnchor();
    pending.reserve(kBatch + 4096);
    tracing = true;
    return true;
}

void FlushTrace()
{
    std::lock_guard<Lock> guard(writeLock);
    FlushLocked();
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
    const int64_t ended = TraceClock();
    std::lock_guard<Lock> guard(writeLock);
    AppendLine(pending, function, arguments, result, error, started ? started : ended, ended);
    if (failed || pending.size() >= kBatch || ended - flushed >= frequency.QuadPart || ending) {
        FlushLocked();
        flushed = ended;
        Reanchor();
    }
}

}  // namespace ivlib
