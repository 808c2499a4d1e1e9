// Finds a real message box by its title, reads it and presses OK, from a
// thread of its own while the caller sits in the box.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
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

bool DisplayAvailable();

// At the top of a test that needs a real display: without one it skips, or
// fails where the test command has set KOLV_REQUIRE_DISPLAY.
#define SKIP_WITHOUT_DISPLAY()                                                       \
    do {                                                                             \
        if (!DisplayAvailable()) {                                                   \
            if (std::getenv("KOLV_REQUIRE_DISPLAY"))                                 \
                FAIL() << "KOLV_REQUIRE_DISPLAY is set but there is no DISPLAY";     \
            GTEST_SKIP() << "no display: Wine's MessageBoxA would return at once";   \
        }                                                                            \
    } while (0)
