// Starting and ending the library, the calling thread's error text, and
// what the loader tells the library.
#include "exports.h"

namespace __gnu_cxx {
void __freeres() noexcept;  // libstdc++: frees its exception emergency pool
}

using namespace ivlib;

extern "C" {

int IVLIB_API qeLibInit(void)
{
    return Guarded("qeLibInit", {}, [](Call &) { return StartLibrary(); });
}

int IVLIB_API qeLibTerm(void)
{
    return Guarded("qeLibTerm", {}, [](Call &) { return EndLibrary(); });
}

ivlib_text IVLIB_API qeErrMsg(void)
{
    const char *text = ThreadErrorText();
    if (TraceOf("qeErrMsg") == Traced::All)
        TraceCall("qeErrMsg", {}, TraceQuoted(text), "", TraceClock());
    return text;
}

// Frees what each thread keeps as the thread ends, and everything as the
// library is unloaded: the host may load and unload it any number of times.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_THREAD_DETACH)
        ForgetThread();
    if (reason == DLL_PROCESS_DETACH) {
        ForgetEveryThread();
        CloseTrace();
        if (!reserved)  // FreeLibrary, not the end of the process
            __gnu_cxx::__freeres();
    }
    return TRUE;
}

}  // extern "C"
