// What every part of ivlib.dll builds on: Windows, ODBC, ivlib.h with its
// exports, and the library's one-word lock.
//
// Each file has a header of its own, which includes the one of the layer
// below it, so calls go down this list, never back up:
//
//   library.cpp                    qeLibInit, qeLibTerm, qeErrMsg, DllMain
//   connection.cpp, statement.cpp  the other exports, one family a file
//   result.cpp                     executing, the driver's blocks into the spool, values
//   handles.cpp                    the objects behind handles and their table
//   spool.cpp                      the records a statement has read: memory, then a temporary file
//   sql_reader.cpp                 the host's SQL read by its database's grammar (on platform.h alone)
//   driver_text.cpp                the ODBC calls that carry text, in the driver's text
//   errors.cpp                     the calling thread's state, the failures
//   trace.cpp                      the call trace (IVLIB_TRACE)
//   text.cpp                       the host's code page and the driver's text
//   connection_string.h            connection strings taken apart and put together
#pragma once

#define IVLIB_API __declspec(dllexport) __stdcall
#include "ivlib.h"

#include <windows.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace ivlib {

inline bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// A lock of one word, taken and given back by one interlocked operation
// each: a critical section costs 17 ns a turn under Wine 8 (an SRW lock 50),
// about a fifth of a value's read.  A thread that finds it taken sleeps on
// the word (WaitOnAddress).  Not recursive; no lock is taken twice.
// (std::mutex would need the posix thread model, whose static runtime leaks
// a TLS index each time the DLL is unloaded.)
class Lock {
public:
    constexpr Lock() = default;
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    void lock()
    {
        if (InterlockedCompareExchange(&word_, kTaken, kFree) != kFree)
            Wait();
    }
    bool try_lock() { return InterlockedCompareExchange(&word_, kTaken, kFree) == kFree; }
    void unlock()
    {
        if (InterlockedExchange(&word_, kFree) == kWaitedFor)
            WakeByAddressSingle(const_cast<LONG *>(&word_));
    }

private:
    static constexpr LONG kFree = 0, kTaken = 1, kWaitedFor = 2;
    void Wait()
    {
        while (InterlockedExchange(&word_, kWaitedFor) != kFree) {
            LONG waitedFor = kWaitedFor;
            WaitOnAddress(&word_, &waitedFor, sizeof waitedFor, INFINITE);
        }
    }
    volatile LONG word_ = kFree;
};
using Guard = std::unique_lock<Lock>;

struct Statement;

}  // namespace ivlib
