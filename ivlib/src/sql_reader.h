// sql_reader.cpp: a host's SQL text read as its database's grammar reads it,
// as far as the library needs: where each statement ends, and which of them
// begin, end or otherwise touch a transaction.  Built on platform.h alone.
#pragma once

#include "platform.h"

namespace ivlib {

// Whose grammar: quotes, comments and the transaction statements differ.
enum class Dialect { PostgreSQL, MariaDB, SQLite, Other };

// What a statement does to the session's transaction, by its first words:
//
//   kind          PostgreSQL                    MariaDB, MySQL                SQLite
//   Begins        BEGIN [WORK|TRANSACTION] ..., BEGIN [WORK],                 BEGIN [DEFERRED|...] ...
//                 START TRANSACTION ...         START TRANSACTION ...
//   Commits       COMMIT, END [AND [NO] CHAIN]  COMMIT [AND [NO] CHAIN] ...   COMMIT, END
//   RollsBack     ROLLBACK, ABORT [AND ...]     ROLLBACK [AND [NO] CHAIN] ... ROLLBACK
//   Savepoint     SAVEPOINT, RELEASE,           SAVEPOINT, RELEASE,           ROLLBACK TO
//                 ROLLBACK TO                   ROLLBACK TO
//   Prepares      PREPARE TRANSACTION           -                             -
//   Autocommit    -                             SET ... autocommit = 0|1      -
//   MayCommit     CALL, DO, COMMIT PREPARED,    CALL, XA, BEGIN NOT ATOMIC,   SAVEPOINT, RELEASE
//                 ROLLBACK PREPARED             SET autocommit = other        (which may begin or end one)
//   Data          SELECT, INSERT, UPDATE, DELETE, MERGE, VALUES, TABLE, WITH (MariaDB also REPLACE)
//   Other         anything else (MariaDB commits before some of them, as DDL)
//   Unreadable    a quote or comment never closed; MariaDB's executable comment /*! ... */
enum class StatementKind { Begins, Commits, RollsBack, Savepoint, Prepares, Autocommit, MayCommit, Data, Other,
                           Unreadable };

struct StatementRead {
    StatementKind kind = StatementKind::Other;
    bool chains = false;      // Commits, RollsBack: AND CHAIN begins the next at once
    bool autocommit = false;  // Autocommit: the value it sets
    bool withFirst = false;   // Data: its first word is WITH
    bool withWrites = false;  // and what follows its common tables is INSERT, REPLACE, UPDATE or DELETE
    bool operator==(const StatementRead &o) const
    {
        return kind == o.kind && chains == o.chains && autocommit == o.autocommit && withFirst == o.withFirst &&
               withWrites == o.withWrites;
    }
};

// Every statement of sql, in order; blank ones (";;", comments) left out.
std::vector<StatementRead> ReadStatements(const std::wstring &sql, Dialect dialect);

}  // namespace ivlib
