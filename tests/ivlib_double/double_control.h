/* Control of the recording ivlib.dll that the adapter tests load in place of
   a real database access library.  Every qe function, and every window call
   that a test routes here, is appended to one log and answers with the
   result set for its name (0 until set). */
#ifndef KOLV_TESTS_DOUBLE_CONTROL_H
#define KOLV_TESTS_DOUBLE_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef KOLV_DOUBLE_BUILD
#define DOUBLE_API __declspec(dllexport)
#else
#define DOUBLE_API __declspec(dllimport)
#endif

enum { kDoubleMaxArgs = 5, kDoubleMaxCalls = 64 };

typedef struct DoubleCall {
    char name[32];
    int argc;
    uint32_t args[kDoubleMaxArgs];
} DoubleCall;

/* Empties the log, sets every result to 0 and the error text to its default. */
DOUBLE_API void double_reset(void);
DOUBLE_API void double_set_result(const char *name, uint32_t result);
DOUBLE_API void double_set_error_text(const char *text);
/* The address that qeErrMsg hands out; its text is the one last set. */
DOUBLE_API const char *double_error_text(void);

/* Appends a call to the log and returns the result set for its name. */
DOUBLE_API uint32_t double_record(const char *name, int argc, const uint32_t *args);
DOUBLE_API int double_call_count(void);
DOUBLE_API DoubleCall double_call(int index);

#ifdef __cplusplus
}
#endif

#endif
