/* Control of the recording ivlib.dll that the adapter tests load in place of
   a real database access library.  Every qe function, and every window call
   that a test routes here, is appended to one log and answers with the
   result set for its name (0 until set). */
#ifndef KOLV_TESTS_RECORDER_CONTROL_H
#define KOLV_TESTS_RECORDER_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef KOLV_RECORDER_BUILD
#define RECORDER_API __declspec(dllexport)
#else
#define RECORDER_API __declspec(dllimport)
#endif

enum { kRecorderMaxArgs = 5, kRecorderMaxCalls = 64 };

typedef struct RecordedCall {
    char name[32];
    int argc;
    uint32_t args[kRecorderMaxArgs];
} RecordedCall;

/* Empties the log, sets every result to 0 and the error text to its default. */
RECORDER_API void recorder_reset(void);
RECORDER_API void recorder_set_result(const char *name, uint32_t result);
RECORDER_API void recorder_set_error_text(const char *text);
/* The address that qeErrMsg hands out; its text is the one last set. */
RECORDER_API const char *recorder_error_text(void);

/* Appends a call to the log and returns the result set for its name. */
RECORDER_API uint32_t recorder_record(const char *name, int argc, const uint32_t *args);
RECORDER_API int recorder_call_count(void);
RECORDER_API RecordedCall recorder_call(int index);

#ifdef __cplusplus
}
#endif

#endif
