#!/usr/bin/env python3
"""A host's transactions end as the database's own client ends them.

Each script of the table runs twice on a fresh table t: through kolvsql
(kolv32.dll over ivlib.dll) and through the database's own client (sqlite3,
psql, mariadb).  The rows left and the statements told failed must be the
same.  psql tells the COMMIT of a failed transaction by its answer,
ROLLBACK; the library, by a failure.

    transaction_test.py KOLVSQL_EXE WINE_RUN SERVICES_DIR
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

from clients import Server, private_file

PG, MARIA, LITE, BUILT_IN = "postgres", "mariadb", "sqlite", "built-in-sqlite"
ALL = (LITE, BUILT_IN, PG, MARIA)

# (what, databases, script, rows each database keeps where the case pins them down)
CASES = [
    ("a savepoint rolled back to, in lower case", ALL,
     "BEGIN;\nINSERT INTO t VALUES (1);\nsavepoint a;\nINSERT INTO t VALUES (2);\nrollback to a;\nCOMMIT;",
     {PG: "1", MARIA: "1", LITE: "1"}),
    ("ROLLBACK and TO SAVEPOINT on two lines", ALL,
     "BEGIN;\nINSERT INTO t VALUES (1);\nSAVEPOINT a;\nINSERT INTO t VALUES (2);\nROLLBACK\nTO SAVEPOINT a;\nCOMMIT;",
     {PG: "1"}),
    ("ABORT ends the transaction", (PG,),
     "BEGIN;\nINSERT INTO t VALUES (1);\nABORT;\nINSERT INTO t VALUES (2);", {PG: "2"}),
    ("COMMIT AND CHAIN begins the next", (PG, MARIA),
     "BEGIN;\nINSERT INTO t VALUES (1);\nCOMMIT AND CHAIN;\nINSERT INTO t VALUES (2);\nROLLBACK;", {PG: "1", MARIA: "1"}),
    ("ROLLBACK AND CHAIN begins the next", (PG, MARIA),
     "BEGIN;\nINSERT INTO t VALUES (1);\nROLLBACK AND CHAIN;\nINSERT INTO t VALUES (2);\nCOMMIT;", {PG: "2", MARIA: "2"}),
    ("COMMIT AND NO CHAIN", (PG, MARIA),
     "START TRANSACTION;\nINSERT INTO t VALUES (1);\nCOMMIT AND NO CHAIN;\nINSERT INTO t VALUES (2);\nROLLBACK;", {PG: "1,2"}),
    ("BEGIN's isolation level reaches the database", (PG,),
     "BEGIN ISOLATION LEVEL SERIALIZABLE;\n"
     "INSERT INTO t VALUES (CASE current_setting('transaction_isolation') WHEN 'serializable' THEN 1 ELSE 2 END);\n"
     "COMMIT;", {PG: "1"}),
    ("START TRANSACTION READ ONLY refuses a write", (PG, MARIA),
     "START TRANSACTION READ ONLY;\nINSERT INTO t VALUES (1);\nCOMMIT;\nINSERT INTO t VALUES (2);", {PG: "2", MARIA: "2"}),
    ("a failure inside a transaction", ALL,
     "BEGIN;\nINSERT INTO t VALUES (1);\nINSERT INTO t VALUES (1);\nINSERT INTO t VALUES (2);\nCOMMIT;\n"
     "INSERT INTO t VALUES (3);", {PG: "3", MARIA: "1,2,3", LITE: "1,2,3"}),
    ("a division by zero inside a transaction", (PG,),
     "BEGIN;\nINSERT INTO t VALUES (1);\nSELECT 1/0;\nCOMMIT;\nINSERT INTO t VALUES (2);", {PG: "2"}),
    ("a failure outside a transaction", ALL,
     "INSERT INTO t VALUES (1);\nINSERT INTO t VALUES (1);\nINSERT INTO t VALUES (2);", {PG: "1,2"}),
    ("a comment before BEGIN", ALL,
     "/* c */ BEGIN;\nINSERT INTO t VALUES (1);\nROLLBACK;\nINSERT INTO t VALUES (2);", {PG: "2", MARIA: "2", LITE: "2"}),
    ("a line comment before BEGIN", ALL,
     "-- c\nBEGIN;\nINSERT INTO t VALUES (1);\nROLLBACK;", {PG: "", MARIA: "", LITE: ""}),
    ("begin work, rollback work", (PG, MARIA),
     "begin work;\nINSERT INTO t VALUES (1);\nrollback work;\nINSERT INTO t VALUES (2);", {PG: "2"}),
    ("BEGIN TRANSACTION, END", (PG, LITE),
     "BEGIN TRANSACTION;\nINSERT INTO t VALUES (1);\nEND;\nINSERT INTO t VALUES (2);\nROLLBACK;", {PG: "1,2"}),
    ("BEGIN IMMEDIATE", (LITE,),
     "BEGIN IMMEDIATE;\nINSERT INTO t VALUES (1);\nROLLBACK;\nINSERT INTO t VALUES (2);", {LITE: "2"}),
    ("a nested BEGIN", ALL,
     "BEGIN;\nINSERT INTO t VALUES (1);\nBEGIN;\nINSERT INTO t VALUES (2);\nROLLBACK;", {PG: "", MARIA: "1"}),
    ("BEGIN, then the host disconnects", ALL,
     "BEGIN;\nINSERT INTO t VALUES (1);", {PG: "", MARIA: "", LITE: ""}),
    ("RELEASE SAVEPOINT", ALL,
     "BEGIN;\nSAVEPOINT a;\nINSERT INTO t VALUES (1);\nRELEASE SAVEPOINT a;\nROLLBACK;\nINSERT INTO t VALUES (2);",
     {PG: "2"}),
    ("a savepoint outside a transaction", ALL,
     "SAVEPOINT a;\nINSERT INTO t VALUES (1);\nROLLBACK;\nINSERT INTO t VALUES (2);", {}),
    ("PREPARE TRANSACTION, then COMMIT PREPARED", (PG,),
     "BEGIN;\nINSERT INTO t VALUES (1);\nPREPARE TRANSACTION 'x';\nINSERT INTO t VALUES (2);\nCOMMIT PREPARED 'x';",
     {PG: "1,2"}),
    ("PREPARE TRANSACTION of a failed transaction", (PG,),
     "BEGIN;\nINSERT INTO t VALUES (1);\nSELECT 1/0;\nPREPARE TRANSACTION 'y';\nINSERT INTO t VALUES (2);\n"
     "COMMIT PREPARED 'y';", {PG: "2"}),
    ("COMMIT PREPARED of none", (PG,), "COMMIT PREPARED 'none';\nINSERT INTO t VALUES (1);", {PG: "1"}),
    ("SET autocommit=0", (MARIA,),
     "SET autocommit=0;\nINSERT INTO t VALUES (1);\nROLLBACK;\nINSERT INTO t VALUES (2);\nCOMMIT;\n"
     "INSERT INTO t VALUES (3);\nSET autocommit=1;\nINSERT INTO t VALUES (4);", {MARIA: "2,3,4"}),
    ("SET @@session.autocommit = OFF, then ROLLBACK", (MARIA,),
     "SET @@session.autocommit = OFF;\nINSERT INTO t VALUES (1);\nROLLBACK;", {MARIA: ""}),
    ("a COMMIT with nothing begun", ALL, "COMMIT;\nINSERT INTO t VALUES (1);\nROLLBACK;", {}),
]


# The failure matrix: each kind of statement failing in each way it can, on
# each database that has that way, outside and inside a transaction of the
# host's, with a statement after it.  (what, {database: setup;statement})
LATER_RECORD_LITE = ("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000) "
                     "SELECT CASE WHEN x > 1000 THEN abs(-9223372036854775808) ELSE x END FROM c")
FAILURES = [
    ("a query refused at prepare", {d: "SELECT * FROM missing" for d in ALL}),
    ("a query failing at execution", {PG: "SELECT 1/0", MARIA: "SELECT (SELECT 1 UNION SELECT 2)",
                                      LITE: "SELECT abs(-9223372036854775808)",
                                      BUILT_IN: "SELECT abs(-9223372036854775808)"}),
    ("a query failing at its 1001st record", {
        PG: "SELECT 1/(g-1001) FROM generate_series(1,2000) g",
        MARIA: "SELECT (SELECT 1 UNION SELECT 2 FROM seq_1_to_1 WHERE s.seq > 1000) FROM seq_1_to_2000 s",
        LITE: LATER_RECORD_LITE, BUILT_IN: LATER_RECORD_LITE}),
    ("a query stopped by the statement's time limit", {
        PG: "SET statement_timeout = 200;\nSELECT pg_sleep(2)",
        MARIA: "SET max_statement_time = 0.2;\nSELECT SLEEP(2)"}),
    ("a write refused at prepare", {d: "INSERT INTO missing VALUES (1)" for d in ALL}),
    ("a write failing at execution", {d: "INSERT INTO t VALUES (1)" for d in ALL}),
    ("a write failing at a later row", {d: "INSERT INTO t SELECT id + 1 FROM t UNION ALL SELECT 1" for d in ALL}),
    ("DDL refused", {d: "CREATE TABLE t (id INTEGER)" for d in ALL}),
    ("DDL failing on what it drops", {d: "DROP TABLE missing" for d in ALL}),
    ("a procedure call that fails inside", {PG: "CALL fails()", MARIA: "CALL fails()"}),
    ("a procedure call of none", {PG: "CALL missing()", MARIA: "CALL missing()"}),
]


def failure_cases():
    """The matrix as cases of the table above."""
    cases = []
    for what, statements in FAILURES:
        for database, statement in statements.items():
            cases.append((what + ", outside a transaction", (database,),
                          f"INSERT INTO t VALUES (1);\n{statement};\nINSERT INTO t VALUES (2);", {}))
            cases.append((what + ", inside a transaction", (database,),
                          f"BEGIN;\nINSERT INTO t VALUES (1);\n{statement};\nINSERT INTO t VALUES (2);\nCOMMIT;\n"
                          "INSERT INTO t VALUES (3);", {}))
    return cases


CASES += failure_cases()


def statement_lines(script):
    """Each statement's first and last line (1-based)."""
    spans, start = [], None
    for number, line in enumerate(script.split("\n"), 1):
        if not line.strip() or line.strip().startswith("--"):
            continue
        start = start or number
        if line.rstrip().endswith(";"):
            spans.append((start, number))
            start = None
    if start:
        spans.append((start, len(script.split("\n"))))
    return spans


def statements_of(lines, spans):
    """The statement numbers (from 1) that the line numbers fall in."""
    return sorted({i for line in lines for i, (a, b) in enumerate(spans, 1) if a <= line <= b})


class Database:
    def __init__(self, kind, services, work):
        self.kind, self.work = kind, work
        if kind in (LITE, BUILT_IN):
            self.file = os.path.join(work, kind + ".db")
            route = "DRIVER={SQLite3}" if kind == LITE else "IVLIB_ENGINE=sqlite"
            self.connection_file = private_file(os.path.join(work, kind + ".connection"),
                                                route + ";Database=" + self.file + "\n")
        else:
            self.server = Server(kind, services, work)
            self.connection_file = self.server.connection_file

    def client(self, script_file, quiet=False):
        """Runs the script in the database's own client, on: (stdout, stderr);
        quiet, the values alone."""
        env = None
        if self.kind in (LITE, BUILT_IN):
            command = ["sqlite3", "-batch", self.file]
        elif self.kind == PG:
            command = self.server.command + ["-v", "ON_ERROR_STOP=0"] + (["-A", "-t", "-q"] if quiet else []) + \
                ["-f", script_file]
            env = self.server.env
        else:
            command = self.server.command + ["--force"]
        with open(script_file) as script:
            done = subprocess.run(command, stdin=script, capture_output=True, text=True, env=env, timeout=60)
        return done.stdout, done.stderr

    def sql(self, text):
        path = os.path.join(self.work, self.kind + ".one.sql")
        with open(path, "w") as f:
            f.write(text + "\n")
        out, err = self.client(path, quiet=True)
        return out.strip()

    def reset(self):
        self.sql("DROP TABLE IF EXISTS t;\nCREATE TABLE t (id INTEGER PRIMARY KEY);")
        if self.kind == PG:
            self.sql("CREATE OR REPLACE PROCEDURE fails() LANGUAGE plpgsql AS $$ BEGIN INSERT INTO t VALUES (1); END $$;")
        elif self.kind == MARIA:
            self.sql("DROP PROCEDURE IF EXISTS fails;\nCREATE PROCEDURE fails() INSERT INTO t VALUES (1);")

    def rows(self):
        if self.kind == PG:
            return self.sql("SELECT string_agg(id::text, ',' ORDER BY id) FROM t;")
        return self.sql("SELECT group_concat(id) FROM (SELECT id FROM t ORDER BY id) AS ordered;").replace("NULL", "")

    def client_failures(self, script, out, err):
        spans = statement_lines(script)
        if self.kind in (LITE, BUILT_IN):
            lines = [int(n) for n in re.findall(r"(?:error|Error) near line (\d+)", err)]
        elif self.kind == MARIA:
            lines = [int(n) for n in re.findall(r"^ERROR \d+ \(\w+\) at line (\d+)", err, re.M)]
        else:
            lines = [int(n) for n in re.findall(r"^psql:[^:\n]*:(\d+): ERROR:", err, re.M)]
        failed = statements_of(lines, spans)
        if self.kind == PG:
            # Every statement that did not fail prints its answer, one line each.
            told = [i for i in range(1, len(spans) + 1) if i not in failed]
            for number, answer in zip(told, out.splitlines()):
                statement = script.split("\n")[spans[number - 1][0] - 1].strip().upper()
                if answer == "ROLLBACK" and statement.startswith(("COMMIT", "END", "PREPARE")):
                    failed.append(number)
        return sorted(failed)


def run_cases(kind, kolvsql, wine_run, services, work):
    """The cases of one database: the lines to print, and how many differ."""
    report, failures = [], 0
    database = Database(kind, services, work)
    for what, databases, script, expected in CASES:
        if kind not in databases:
            continue
        script_file = os.path.join(work, kind + ".script.sql")
        with open(script_file, "w") as f:
            f.write(script + "\n")
        spans = statement_lines(script)

        database.reset()
        out, err = database.client(script_file)
        native = (database.rows(), database.client_failures(script, out, err))

        database.reset()
        done = subprocess.run([wine_run, kolvsql, "--connection-file", database.connection_file, "--no-bail",
                               "-f", script_file], capture_output=True, text=True, timeout=120)
        lines = [int(n) for n in re.findall(r"^kolvsql: [^:\n]*script\.sql:(\d+):", done.stderr, re.M)]
        through_library = (database.rows(), statements_of(lines, spans))

        if through_library != native or (kind in expected and native[0] != expected[kind]):
            failures += 1
            report.append(f"FAIL {kind}: {what}\n  its own client: rows [{native[0]}], statements failed {native[1]}"
                          f"\n  through kolv32: rows [{through_library[0]}], statements failed {through_library[1]}"
                          + (f"\n  expected rows [{expected[kind]}]" if kind in expected else "")
                          + f"\n  kolvsql said: {done.stderr.strip()}\n  the client said: {err.strip()}")
        else:
            report.append(f"ok   {kind}: {what}: rows [{native[0]}], statements failed {native[1]}")
    return report, failures


def main():
    kolvsql, wine_run, services = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as work, concurrent.futures.ThreadPoolExecutor(len(ALL)) as pool:
        runs = [pool.submit(run_cases, kind, kolvsql, wine_run, services, work) for kind in ALL]
        failures = 0
        for run in runs:
            report, failed = run.result()
            print("\n".join(report))
            failures += failed
    print(f"{failures} of the cases differ" if failures else "every case ends as in the database's own client")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
