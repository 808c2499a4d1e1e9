/* A host that exits as soon as the built-in SQLite has executed a result
   of many records, with its own exit code (3), as a thread of the library's
   reads it on.  exit_after_execution.sh runs it again and again. */
#include <windows.h>

typedef int(__stdcall *Init)(void);
typedef int(__stdcall *Connect)(const char *);
typedef int(__stdcall *Execute)(int, const char *);

int main(int argc, char **argv)
{
    HMODULE ivlib = LoadLibraryA("ivlib.dll");
    Init init = (Init)(void (*)(void))GetProcAddress(ivlib, "qeLibInit");
    Connect connect = (Connect)(void (*)(void))GetProcAddress(ivlib, "qeConnect");
    Execute execute = (Execute)(void (*)(void))GetProcAddress(ivlib, "qeExecSQL");
    if (argc != 2 || !init || !connect || !execute || init() != 0)
        return 2;
    const int connection = connect(argv[1]);
    if (connection <= 0 ||
        execute(connection, "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 100000) "
                            "SELECT i FROM c") <= 0)
        return 2;
    return 3;
}
