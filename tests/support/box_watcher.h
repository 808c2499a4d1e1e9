// Finds a real message box by its title, reads it and presses OK, from a
// thread of its own while the caller sits in the box.
#pragma once

#include <atomic>
#include <string>
#include <vector>

struct SeenBox {
    bool found = false;
    bool callerStillBlocked = false;  // the call that showed it had not returned yet
    std::string text;
    std::vector<std::string> buttons;  // the visible ones, by caption
};

// Waits up to 10 s for the box; returned is set by the caller once its call is back.
SeenBox ReadAndCloseBox(const char *title, const std::atomic<bool> &returned);

// Whether a test that needs a real display can run: false means skip; a
// missing display fails the test when KOLV_REQUIRE_DISPLAY is set.
bool DisplayAvailable();
