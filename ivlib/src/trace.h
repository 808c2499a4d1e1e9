// trace.cpp: the call trace (IVLIB_TRACE).
// Built on text.h, and so on every layer below it.
#pragma once

#include "text.h"

namespace ivlib {

// One argument of a traced call, as the trace shows it.
struct TraceArgument {
    enum Kind { Number, Text, Connection, Buffer } kind;
    int number;
    const char *text;
};
namespace traced {
inline TraceArgument Number(int n) { return {TraceArgument::Number, n, nullptr}; }
inline TraceArgument Text(const char *text) { return {TraceArgument::Text, 0, text}; }
// A connection string: the values of PWD= and Password= never show.
inline TraceArgument Connection(const char *text) { return {TraceArgument::Connection, 0, text}; }
// A buffer, by its size.
inline TraceArgument Buffer(const void *buffer, int size) { return {TraceArgument::Buffer, size, static_cast<const char *>(buffer)}; }
}  // namespace traced

bool Tracing();
// Whether a call of function is traced: wholly, only when it fails (what
// IVLIB_TRACE_SQL_ONLY does not keep), or not at all.
enum class Traced : unsigned char { No, Failures, All };
Traced TraceOf(const char *function);
int64_t TraceClock();
// A text as the trace shows it: quoted, escaped, cut at a readable length.
std::string TraceQuoted(const char *text);
// Opens the file IVLIB_TRACE names, at the first call only: false (path set)
// when it cannot be.  The caller holds the table lock.
bool OpenTrace(std::string *path);
void FlushTrace();  // writes out what is gathered
void CloseTrace();  // the same, and closes the file
// Writes the call's line; error is the text of a failure ("" for none);
// started is 0 for a call not timed.
void TraceCall(const char *function, std::initializer_list<TraceArgument> arguments, const std::string &result,
               const char *error, int64_t started);

}  // namespace ivlib
