// The whole stack under test: the real kolv32.dll over the real ivlib.dll
// over an ODBC driver, on SQLite, PostgreSQL and MariaDB (the servers that
// CTest starts), and over the SQLite built into ivlib.dll.  kolv32.dll's message box is routed to a
// recorder, so that a failing statement can be checked without a display.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ivlib.h"
#include "kolv32.h"

enum class Backend { SQLite, PostgreSQL, MariaDB, BuiltInSQLite };
// "SQLite", "PostgreSQL", "MariaDB", "BuiltInSQLite".
const char *NameOf(Backend backend);
// What the database calls itself in SQL_DBMS_NAME.
const char *DbmsOf(Backend backend);
inline bool IsSqlite(Backend backend) { return backend == Backend::SQLite || backend == Backend::BuiltInSQLite; }
inline void PrintTo(Backend backend, std::ostream *out) { *out << NameOf(backend); }

struct ShownBox {
    std::string title;
    std::string text;
};
// The boxes kolv32.dll has shown since the last call, and forgets them.
std::vector<ShownBox> TakeShownBoxes();
// Points kolv32.dll's MessageBoxA at the recorder (true) or the real one (false).
void RecordMessageBoxes(bool record);

// A connection string for a database of this test's own: an SQLite file in a
// folder that CTest empties before the run, or the database of the server
// that CTest starts (the fixture gives each test a schema, or on MariaDB a
// database).  Empty when the backend is not there.
std::string ConnectionString(Backend backend, const std::string &name);
// Fails the test when the backend is not there.
void RequireBackend(Backend backend);
// A file of the test's own, as a Windows path, in the folder CTest empties
// before the run.
std::string TestFile(const std::string &name);

class StackTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override;
    void TearDown() override;

    // Executes sql and frees the statement; fails the test on error.
    void Run(const std::string &sql);
    // Executes sql and returns every record as text (NULL as "").
    std::vector<std::vector<std::string>> Query(const std::string &sql);
    // Executes sql and returns its statement (0 on error, with the test failed).
    int Execute(const std::string &sql);
    // The current record's value of column through KOLVValCharBufLimit_.
    std::string Value(int statement, int column, int *code = nullptr);

    int connection_ = 0;
};

std::string BackendName(const ::testing::TestParamInfo<Backend> &info);
