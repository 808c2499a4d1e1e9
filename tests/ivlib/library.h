// ivlib.dll started for each test, over SQLite files of the tests' own:
// SQLite stands in for every driver here.
#pragma once

#include "stack.h"

inline std::string SQLiteFile(const std::string &name) { return ConnectionString(Backend::SQLite, name); }

class Library : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(qeLibInit(), IVLIB_OK) << qeErrMsg(); }
    void TearDown() override { EXPECT_EQ(qeLibTerm(), IVLIB_OK); }
};
