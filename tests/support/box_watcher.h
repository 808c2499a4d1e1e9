// Finds a real message box by its title, reads it and presses OK, from a
// thread of its own while the caller sits in the box.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

struct SeenBox {
    bool found = false;
    bool callerStillBlocked = false;  // the call that showed it had not returned yet
    std::string text;
    std::vector<std::string> buttons;  // the visible ones, by caption
};

// Runs call, which shows a box titled title, while a thread of the test's
// waits up to 10 s for that box, reads it and presses OK.
SeenBox CloseBoxOf(const char *title, const std::function<void()> &call);

bool DisplayAvailable();

// At the top of a test that needs a real display (CTest's fixture starts
// one): without it Wine's MessageBoxA would return at once.
#define REQUIRE_DISPLAY() ASSERT_TRUE(DisplayAvailable()) << "no DISPLAY: run the tests through ctest"
