/* Boxes of another program, one after another while kolvsql runs and shows
 * boxes of its own:  box_bystander SHOWN DONE  makes the file SHOWN once
 * its first box is up, and shows boxes until the file DONE is there (or for
 * a minute), pressing Cancel on each after a moment.  It exits 0 when it
 * closed every box itself, 1 when another program pressed OK on one. */
#include <windows.h>

static const char *shown, *done;
static volatile LONG finished;

static BOOL Exists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

static DWORD WINAPI CancelEachBox(LPVOID unused)
{
    DWORD owner = 0;
    (void)unused;
    while (!finished) {
        HWND box = FindWindowA("#32770", "kolvsql bystander");
        if (box && GetWindowThreadProcessId(box, &owner) && owner == GetCurrentProcessId() && IsWindowVisible(box)) {
            if (!Exists(shown))
                CloseHandle(CreateFileA(shown, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
            Sleep(100);
            PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
        }
        Sleep(20);
    }
    return 0;
}

int main(int argc, char **argv)
{
    DWORD start = GetTickCount();
    int answer = IDCANCEL;
    HANDLE closer;
    if (argc != 3)
        return 3;
    shown = argv[1];
    done = argv[2];
    closer = CreateThread(NULL, 0, CancelEachBox, NULL, 0, NULL);
    while (answer == IDCANCEL && !Exists(done) && GetTickCount() - start < 60000)
        answer = MessageBoxA(NULL, "A box of another program", "kolvsql bystander", MB_OKCANCEL);
    finished = 1;
    WaitForSingleObject(closer, INFINITE);
    return answer == IDOK;
}
