// What every part of ivlib.dll builds on: Windows, ODBC, ivlib.h with its
// exports, and the library's lock.
//
// Each file has a header of its own, which includes the one of the layer
// below it, so calls go down this list, never back up:
//
//   library.cpp                    qeLibInit, qeLibTerm, qeErrMsg, DllMain
//   connection.cpp, statement.cpp  the other exports, one family a file
//   result.cpp                     executing, the engine's records into the spool, values
//   handles.cpp                    the objects behind handles and their table
//   engine.h                       the engines, behind one interface:
//     odbc_engine.cpp                a driver through ODBC (odbc_cluster.cpp, odbc_text.cpp)
//     sqlite_engine.cpp              SQLite, built in
//   settings.cpp                   the library's own keys of a connection string
//   spool.cpp                      the records a statement has read: memory, then a temporary file
//   sql_reader.cpp                 the host's SQL read by its database's grammar (on platform.h alone)
//   driver_text.cpp                text for an engine, a result's columns
//   errors.cpp                     the calling thread's state, the failures
//   trace.cpp                      the call trace (IVLIB_TRACE)
//   text.cpp                       the host's code page and the engines' text
//   connection_string.h            connection strings taken apart and put together
#pragma once

#define IVLIB_API __declspec(dllexport) __stdcall
#include "ivlib.h"

#include <windows.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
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

// A critical section, as Windows 7 has it: under Wine 8 a turn costs a few
// nanoseconds where an SRW lock's costs about eighty (benchmarks/read_bench:
// "one entry-point call").  Not made before the library's static objects
// use it: each Lock is a static of the library or a member of its objects,
// none of which takes one while the library is being loaded.  (std::mutex
// would need the posix thread model, whose static runtime leaks a TLS index
// each time the DLL is unloaded.)
class Lock {
public:
    // spin: turns a waiter spins before it sleeps, for a lock held briefly
    // by a thread on another processor.
    explicit Lock(DWORD spin = 0) { InitializeCriticalSectionEx(&section_, spin, CRITICAL_SECTION_NO_DEBUG_INFO); }
    ~Lock() { DeleteCriticalSection(&section_); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    void lock()
    {
        if (!TryEnterCriticalSection(&section_)) {
            waits_.fetch_add(1, std::memory_order_relaxed);
            waiting_.fetch_add(1, std::memory_order_relaxed);
            EnterCriticalSection(&section_);
            waiting_.fetch_sub(1, std::memory_order_relaxed);
        }
        Taken();
    }
    bool try_lock()
    {
        if (!TryEnterCriticalSection(&section_))
            return false;
        Taken();
        return true;
    }
    void unlock() { LeaveCriticalSection(&section_); }
    // Held: lets go of it until condition is woken or ms pass, and takes
    // it again.  False when the time passed.
    bool Wait(CONDITION_VARIABLE &condition, DWORD ms) { return SleepConditionVariableCS(&condition, &section_, ms) != 0; }
    // How many times it was taken or waited for, for a thread that looks
    // whether anyone came for it over a while; and whether anyone waits
    // for it now, for one that holds it for long.  Only a wait costs
    // atomic adds; a turn is counted by its holder.
    unsigned takers() const
    {
        return turns_.load(std::memory_order_relaxed) + waits_.load(std::memory_order_relaxed);
    }
    bool wanted() const { return waiting_.load(std::memory_order_relaxed) != 0; }

private:
    void Taken() { turns_.store(turns_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

    CRITICAL_SECTION section_;
    std::atomic<unsigned> turns_{0}, waits_{0}, waiting_{0};
};
using Guard = std::unique_lock<Lock>;

struct Statement;

}  // namespace ivlib
