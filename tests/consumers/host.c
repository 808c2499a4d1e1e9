/* A host as someone who takes the release writes one: kolv32.h and ivlib.h,
 * an import library of each, and the DLLs beside it.  It needs no C runtime,
 * so that a link in the MSVC style needs no MSVC library either: the few
 * kernel32 functions it calls are declared here.
 *
 * It opens KOLV_CONSUMER_CONNECTION, stores a greeting, reads it back and
 * prints "kolv32 <version>: <greeting>"; on failure ivlib.dll's error text,
 * and exit status 1.
 */
#include "kolv32.h"
#include "ivlib.h"

#define STD_OUTPUT_HANDLE ((unsigned long)-11)
__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *bytes, unsigned long count,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableA(const char *name, char *value,
                                                                      unsigned long size);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int status);

static void print(const char *text)
{
    unsigned long length = 0, written;
    while (text[length])
        length++;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, 0);
}

static void fail(const char *what)
{
    print(what);
    print(" failed: ");
    print(qeErrMsg());
    print("\n");
    ExitProcess(1);
}

int main(void)
{
    char connectionString[1024], greeting[256];
    int connection, statement;

    if (!GetEnvironmentVariableA("KOLV_CONSUMER_CONNECTION", connectionString, sizeof connectionString))
        fail("KOLV_CONSUMER_CONNECTION");
    if (KOLVLibInit_() != 0)
        fail("KOLVLibInit_");
    connection = KOLVConnect_(connectionString);
    if (connection <= 0)
        fail("KOLVConnect_");
    if (!KOLVExecSQL_(connection, "CREATE TABLE IF NOT EXISTS greeting (text VARCHAR(40))")
        || !KOLVExecSQL_(connection, "DELETE FROM greeting")
        || !KOLVExecSQL_(connection, "INSERT INTO greeting VALUES ('hello from a host')"))
        fail("KOLVExecSQL_");
    statement = KOLVQryAllocate_(connection, "SELECT text FROM greeting");
    if (statement <= 0 || KOLVSQLExecute_(statement) != 0)
        fail("the query");
    if (KOLVFetchNext_(statement) != 0 || KOLVValCharBuf_(statement, 1, greeting) != 0)
        fail("reading the greeting");
    KOLVQryFree_(statement);
    KOLVDisconnect_(connection);
    KOLVLibTerm_();

    print("kolv32 " KOLV32_VERSION ": ");
    print(greeting);
    print("\n");
    ExitProcess(0);
    return 0;
}
