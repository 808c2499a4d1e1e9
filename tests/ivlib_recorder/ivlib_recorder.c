/* A recording ivlib.dll: the 28 qe functions, __stdcall under their plain
   names, each logging its arguments and answering what the test has set. */
#define KOLV_RECORDER_BUILD
#include <windows.h>
#include <string.h>

#include "recorder_control.h"

/* Stands in for the database library in tests: each exported qe function packs its arguments into
   an array and passes them with its own name to recorder_record, which logs the call and returns
   the result a test has set for that name, or 0. Tests prepare results and read the log through
   the recorder_ functions. The log and the results are shared by all threads and used under one
   lock, which DllMain creates before any export can be called. */
typedef struct Result { char name[32]; uint32_t value; } Result;

static CRITICAL_SECTION lock;
static RecordedCall calls[kRecorderMaxCalls];
static int callCount;
static Result results[48];
static int resultCount;
static char errorText[512];

static const char kDefaultErrorText[] = "ivlib recorder: no error set";

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    (void)module;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&lock);
        strcpy(errorText, kDefaultErrorText);
    }
    return TRUE;
}

/* The caller must hold the lock. */
static uint32_t result_for(const char *name)
{
    for (int i = 0; i < resultCount; ++i)
        if (strcmp(results[i].name, name) == 0)
            return results[i].value;
    return 0;
}

void recorder_reset(void)
{
    EnterCriticalSection(&lock);
    /* Setting the counts to 0 is enough, since no search or read goes past them. */
    callCount = 0;
    resultCount = 0;
    strcpy(errorText, kDefaultErrorText);
    LeaveCriticalSection(&lock);
}

void recorder_set_result(const char *name, uint32_t result)
{
    EnterCriticalSection(&lock);
    int i = 0;
    /* Stops at the entry with this name or at the first free one, so setting qeConnect to 7 and
       then 9 leaves a single entry with 9. With all 48 entries taken, a new name is dropped. */
    while (i < resultCount && strcmp(results[i].name, name) != 0)
        ++i;
    if (i < (int)(sizeof results / sizeof results[0])) {
        strncpy(results[i].name, name, sizeof results[i].name - 1);
        results[i].value = result;
        if (i == resultCount)
            ++resultCount;
    }
    LeaveCriticalSection(&lock);
}

void recorder_set_error_text(const char *text)
{
    /* Copies at most 511 characters; the last byte is zero from the start and is never written. */
    strncpy(errorText, text, sizeof errorText - 1);
}

/* Hands out the array itself, so the address stays the same when the text changes. */
const char *recorder_error_text(void) { return errorText; }

uint32_t recorder_record(const char *name, int argc, const uint32_t *args)
{
    EnterCriticalSection(&lock);
    /* A full log drops the call, but the caller still gets its result. */
    if (callCount < kRecorderMaxCalls) {
        RecordedCall *call = &calls[callCount++];
        /* Clears what a call before the last reset left here, so that unused arguments read as 0. */
        memset(call, 0, sizeof *call);
        strncpy(call->name, name, sizeof call->name - 1);
        call->argc = argc;
        for (int i = 0; i < argc && i < kRecorderMaxArgs; ++i)
            call->args[i] = args[i];
    }
    uint32_t result = result_for(name);
    LeaveCriticalSection(&lock);
    return result;
}

int recorder_call_count(void)
{
    EnterCriticalSection(&lock);
    int count = callCount;
    LeaveCriticalSection(&lock);
    return count;
}

RecordedCall recorder_call(int index)
{
    /* An argc of -1 marks an index outside the log. The record is returned as a copy, so a later
       reset does not change it. */
    RecordedCall call = {{0}, -1, {0}};
    EnterCriticalSection(&lock);
    if (index >= 0 && index < callCount)
        call = calls[index];
    LeaveCriticalSection(&lock);
    return call;
}

/* The library functions, by argument count. */
#define QE0(name) __declspec(dllexport) uint32_t __stdcall name(void) \
    { return recorder_record(#name, 0, NULL); }
#define QE1(name) __declspec(dllexport) uint32_t __stdcall name(uint32_t a) \
    { const uint32_t v[] = {a}; return recorder_record(#name, 1, v); }
#define QE2(name) __declspec(dllexport) uint32_t __stdcall name(uint32_t a, uint32_t b) \
    { const uint32_t v[] = {a, b}; return recorder_record(#name, 2, v); }
#define QE3(name) __declspec(dllexport) uint32_t __stdcall name(uint32_t a, uint32_t b, uint32_t c) \
    { const uint32_t v[] = {a, b, c}; return recorder_record(#name, 3, v); }
#define QE5(name) __declspec(dllexport) uint32_t __stdcall name(uint32_t a, uint32_t b, uint32_t c, \
                                                                uint32_t d, uint32_t e) \
    { const uint32_t v[] = {a, b, c, d, e}; return recorder_record(#name, 5, v); }

/* The macro must fit the caller's argument count: under 32-bit __stdcall the function removes its
   own arguments, 20 bytes for QE5, and a wrong count would upset the caller's stack. */
QE0(qeLibInit) QE0(qeLibTerm)
QE1(qeSources) QE1(qeConnect) QE2(qeSetSelectOptions) QE1(qeDisconnect)
QE5(qeTables) QE2(qeColumns) QE3(qeGetODBCInfoCharBuf)
QE2(qeQryAllocate) QE1(qeQryPrepare) QE1(qeSQLExecute) QE2(qeExecSQL)
QE1(qeEndSQL) QE1(qeQryFree)
QE1(qeFetchNext) QE2(qeFetchRandom) QE1(qeFetchNumRecs) QE1(qeRecNum)
QE1(qeNumCols) QE3(qeColNameBuf) QE2(qeColType) QE2(qeColWidth)
QE2(qeColScale) QE2(qeColPrecision) QE2(qeColDBType) QE5(qeValCharBuf)

__declspec(dllexport) const char *__stdcall qeErrMsg(void)
{
    /* Logged like the others, but a result set for this name is ignored in favour of the error
       text. */
    recorder_record("qeErrMsg", 0, NULL);
    return errorText;
}
