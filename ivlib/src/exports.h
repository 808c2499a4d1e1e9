// The shape of every export: library.cpp, connection.cpp, statement.cpp.
// Built on result.h, and so on every layer below it.
#pragma once

#include "result.h"

namespace ivlib {

// Runs body(call) for the export function, with its arguments for the
// trace: a failure to allocate anywhere in it is IVLIB_ERR_RESOURCES with its
// text, never an exception in the host.  An export that returns a handle
// returns 0 for every failure.
template <typename Body>
int Guarded(const char *function, std::initializer_list<TraceArgument> arguments, Body body, bool returnsHandle = false)
{
    Call call;
    Traced traced = TraceOf(function);  // decided before the clock is read
    const int64_t started = traced == Traced::All ? TraceClock() : 0;
    int result;
    try {
        result = body(call);
    } catch (const std::bad_alloc &) {
        result = Fail(Failure::OutOfMemory);
    }
    if (returnsHandle && result < 0)
        result = 0;
    if (traced == Traced::No && Tracing())
        traced = TraceOf(function);  // the first qeLibInit starts the trace
    const char *error = call.thread() ? call.thread()->error : "";
    if (traced == Traced::All || (traced == Traced::Failures && *error))
        TraceCall(function, arguments, std::to_string(result), error, started);
    return result;
}
template <typename Body>
int GuardedHandle(const char *function, std::initializer_list<TraceArgument> arguments, Body body)
{
    return Guarded(function, arguments, body, true);
}

}  // namespace ivlib
