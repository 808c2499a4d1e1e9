// result.cpp: executing, the engine's records into the spool, values.
// Built on handles.h, and so on every layer below it.
#pragma once

#include "handles.h"

namespace ivlib {

// The phases an export on a statement works in.
enum class Need {
    Any,         // every phase
    Executable,  // not a catalog answer
    Result,      // executed: with rows or without
    Rows,        // executed, with rows
};
// IVLIB_OK, or the failure of a statement not in a needed phase.
int Check(const Statement &statement, Need need, const char *what);

// Executes on a statement, whose connection's lock the caller holds; its
// records then stream as the host reads them.
int Execute(Statement &statement);
// A catalog answer, read whole, as the statement's.
void TakeCatalogAnswer(Statement &statement, Result result);
// Closes the statement's cursor and forgets its result.
void EndResult(Statement &statement);

int FetchNext(Statement &statement);
int FetchRandom(Statement &statement, int n);
// The number of records, counted if need be.
int CountRecords(Statement &statement);
// Column number (from 1) of the result, or nullptr with the error set.
const Column *ColumnOf(const Statement &statement, int column, int *failure);
// The current record's value of column as text into buffer.
int Value(Statement &statement, const Column &column, int number, char *buffer, size_t capacity, const char *nullText);

}  // namespace ivlib
