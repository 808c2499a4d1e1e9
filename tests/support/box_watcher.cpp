#include "box_watcher.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

BOOL CALLBACK CollectButton(HWND child, LPARAM seen)
{
    char cls[32] = "", text[64] = "";
    GetClassNameA(child, cls, sizeof cls);
    if (_stricmp(cls, "Button") == 0 && IsWindowVisible(child)) {
        GetWindowTextA(child, text, sizeof text);
        reinterpret_cast<SeenBox *>(seen)->buttons.push_back(text);
    }
    return TRUE;
}

// Waits for the box; returned is set once the call that shows it is back.
SeenBox ReadAndCloseBox(const char *title, const std::atomic<bool> &returned)
{
    SeenBox seen;
    for (int tries = 0; tries < 1200 && !returned; ++tries) {  // a minute: a loaded machine draws slowly
        HWND box = nullptr;
        DWORD owner = 0;
        // Only a box of this process: another test may show one with the same title.
        while ((box = FindWindowExA(nullptr, box, "#32770", title)) != nullptr)
            if (GetWindowThreadProcessId(box, &owner) && owner == GetCurrentProcessId())
                break;
        if (box && IsWindowVisible(box)) {
            Sleep(200);  // the caller would have returned by now if the box did not hold it
            seen.found = true;
            seen.callerStillBlocked = !returned;
            // On a loaded machine the text and the button may come a little after the box.
            for (int waits = 0; waits < 100; ++waits) {
                char text[2048] = "";
                GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
                seen.text = text;
                seen.buttons.clear();
                EnumChildWindows(box, CollectButton, reinterpret_cast<LPARAM>(&seen));
                if (!seen.text.empty() && !seen.buttons.empty())
                    break;
                Sleep(50);
            }
            PostMessageA(box, WM_COMMAND, IDOK, 0);
            break;
        }
        Sleep(50);
    }
    return seen;
}

}  // namespace

SeenBox CloseBoxOf(const char *title, const std::function<void()> &call)
{
    std::atomic<bool> returned{false};
    SeenBox seen;
    std::thread watcher([&] { seen = ReadAndCloseBox(title, returned); });
    call();
    returned = true;
    watcher.join();
    return seen;
}

bool DisplayAvailable()
{
    const char *display = std::getenv("DISPLAY");
    return display && *display;
}
