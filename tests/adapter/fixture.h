// A fresh kolv32.dll per test, over the recording ivlib.dll, with its two
// USER32 imports routed into the same log.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "adapter_module.h"
#include "recorder_control.h"

struct LoggedCall {
    std::string name;
    std::vector<uint32_t> args;
    bool operator==(const LoggedCall &other) const { return name == other.name && args == other.args; }
};
std::ostream &operator<<(std::ostream &out, const LoggedCall &call);

// What the log holds since the last reset.
std::vector<LoggedCall> Log();

// Expects the error report at log[*next]: qeErrMsg, then GetFocus, then one
// MB_OK box titled title, owned by owner, showing the recorder's error text;
// moves *next past it.
void ExpectReport(const std::vector<LoggedCall> &log, size_t *next, uint32_t owner, const char *title);

constexpr uint32_t kFocusWindow = 0x00A1B2C4;

class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Calls an export by name with the host's 32-bit arguments, checks that
    // it popped exactly them, and returns its 32-bit result.
    uint32_t Invoke(const char *entry, const std::vector<uint32_t> &args);

    HMODULE module_ = nullptr;
};
