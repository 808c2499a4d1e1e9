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

// WaitOnAddress and its wakes, where the system has them (Windows 8 and
// later, and Wine); null on Windows 7.  lock.cpp looks them up.
struct AddressWaits {
    BOOL(WINAPI *wait)(volatile VOID *address, PVOID compare, SIZE_T size, DWORD ms) = nullptr;
    void(WINAPI *wakeOne)(PVOID address) = nullptr;
    void(WINAPI *wakeAll)(PVOID address) = nullptr;
};
const AddressWaits *FoundAddressWaits();  // nullptr where there are none

// What a Lock's holder waits for, letting the lock go meanwhile (Lock::Wait).
struct Condition {
    CONDITION_VARIABLE variable = CONDITION_VARIABLE_INIT;  // on a critical section
    std::atomic<LONG> turns{0};                              // on an address: woken each turn
};

// The library's lock: a word taken by one compare-and-swap, held by one
// thread (again by the same one, as a critical section is), and where
// another wants it meanwhile, waited for on the word with WaitOnAddress.
// Under Wine 8 that wait is a futex, where a critical section's waiter goes
// to the Wine server, one thread for every process of the prefix: sixteen
// threads sharing a connection, each waiting there at its turn, kept it
// busy for a minute over what one thread read in a fifth of a second.
// Windows 7 has no WaitOnAddress: there the lock is a critical section, whose
// turn costs as little (an SRW lock's costs about eighty nanoseconds under
// Wine 8: benchmarks/read_bench, "one entry-point call").  Not made before
// the library's static objects use it: each Lock is a static of the library
// or a member of its objects, none of which takes one while the library is
// being loaded.  (std::mutex would need the posix thread model, whose static
// runtime leaks a TLS index each time the DLL is unloaded.)
class Lock {
public:
    // spin: turns a waiter spins before it sleeps, for a lock held briefly
    // by a thread on another processor.
    explicit Lock(DWORD spin = 0) : spin_(spin), waits_on_(FoundAddressWaits())
    {
        if (!waits_on_)
            InitializeCriticalSectionEx(&section_, spin, CRITICAL_SECTION_NO_DEBUG_INFO);
    }
    ~Lock()
    {
        if (!waits_on_)
            DeleteCriticalSection(&section_);
    }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    void lock()
    {
        if (!try_lock()) {
            waits_.fetch_add(1, std::memory_order_relaxed);
            waiting_.fetch_add(1, std::memory_order_relaxed);
            if (waits_on_)
                Contend();
            else
                EnterCriticalSection(&section_);
            waiting_.fetch_sub(1, std::memory_order_relaxed);
            if (waits_on_)
                Own();
        }
        Taken();
    }
    bool try_lock()
    {
        if (!waits_on_)
            return TryEnterCriticalSection(&section_) && (Taken(), true);
        const DWORD me = GetCurrentThreadId();
        if (owner_.load(std::memory_order_relaxed) == me) {  // only its holder can see itself there
            ++depth_;
            Taken();
            return true;
        }
        LONG free = kFree;
        if (!word_.compare_exchange_strong(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
            return false;
        Own();
        Taken();
        return true;
    }
    void unlock()
    {
        if (!waits_on_) {
            LeaveCriticalSection(&section_);
            return;
        }
        if (--depth_ > 0)
            return;
        owner_.store(0, std::memory_order_relaxed);
        if (word_.exchange(kFree, std::memory_order_release) == kWanted)
            waits_on_->wakeOne(&word_);
    }
    // Held: lets go of it until condition is woken or ms pass, and takes
    // it again.
    void Wait(Condition &condition, DWORD ms)
    {
        if (!waits_on_) {
            SleepConditionVariableCS(&condition.variable, &section_, ms);
            return;
        }
        LONG seen = condition.turns.load(std::memory_order_acquire);
        const unsigned depth = depth_;
        depth_ = 1;
        unlock();
        waits_on_->wait(&condition.turns, &seen, sizeof seen, ms);
        lock();
        depth_ = depth;
    }
    // Wakes one thread waiting for condition, or every one (with this lock
    // held or not).
    void Wake(Condition &condition, bool all = false)
    {
        if (!waits_on_) {
            (all ? WakeAllConditionVariable : WakeConditionVariable)(&condition.variable);
            return;
        }
        condition.turns.fetch_add(1, std::memory_order_release);
        (all ? waits_on_->wakeAll : waits_on_->wakeOne)(&condition.turns);
    }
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
    static constexpr LONG kFree = 0, kHeld = 1, kWanted = 2;  // the word: held, and another waits

    void Taken() { turns_.store(turns_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
    void Own()
    {
        owner_.store(GetCurrentThreadId(), std::memory_order_relaxed);
        depth_ = 1;
    }
    // Takes the word, spinning first, then sleeping on it marked wanted.
    void Contend()
    {
        for (DWORD turn = 0; turn < spin_; ++turn) {
            LONG free = kFree;
            if (word_.load(std::memory_order_relaxed) == kFree &&
                word_.compare_exchange_weak(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
                return;
            YieldProcessor();
        }
        while (word_.exchange(kWanted, std::memory_order_acquire) != kFree) {
            LONG wanted = kWanted;
            waits_on_->wait(&word_, &wanted, sizeof wanted, INFINITE);
        }
    }

    const DWORD spin_;
    const AddressWaits *const waits_on_;
    CRITICAL_SECTION section_;      // without WaitOnAddress
    std::atomic<LONG> word_{kFree};  // with it: kFree, kHeld or kWanted
    std::atomic<DWORD> owner_{0};    // the thread that holds the word
    unsigned depth_ = 0;             // and how many times it took it
    std::atomic<unsigned> turns_{0}, waits_{0}, waiting_{0};
};
using Guard = std::unique_lock<Lock>;

struct Statement;

}  // namespace ivlib
