#!/usr/bin/env python3
"""A statement that met another (SQLSTATE 40001) runs again only where
nothing of it can have been committed.

Hosts are kolvsql sessions (kolv32.dll over ivlib.dll) fed a statement at a
time; what each left is read with the database's own client.

    rerun_test.py KOLVSQL_EXE WINE_RUN SERVICES_DIR
"""
import subprocess
import sys
import tempfile
import threading
import time

from clients import Server

CONFLICT = "run it again"


class Session:
    """kolvsql reading statements from a pipe, its output gathered as it comes."""

    def __init__(self, kolvsql, wine_run, connection_file):
        self.process = subprocess.Popen([wine_run, kolvsql, "--connection-file", connection_file, "--csv",
                                         "--no-header", "--no-bail", "-f", "-"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.output = ""
        self.lock = threading.Lock()
        threading.Thread(target=self._gather, daemon=True).start()
        self.marks = 0

    def _gather(self):
        for line in self.process.stdout:
            with self.lock:
                self.output += line

    def send(self, sql):
        self.process.stdin.write(sql + "\n")
        self.process.stdin.flush()

    def step(self, sql, wait=True, seconds=30):
        """Sends sql, then a marker; waits until the marker is back (the statement has ended)."""
        self.marks += 1
        mark = f"mark{self.marks}"
        self.send(sql)
        self.send(f"SELECT '{mark}' AS mark;")
        if wait:
            self.wait_for(mark, seconds)
        return mark

    def wait_for(self, text, seconds=30):
        deadline = time.time() + seconds
        while time.time() < deadline:
            with self.lock:
                if text in self.output:
                    return True
            time.sleep(0.1)
        raise AssertionError(f"'{text}' never came; the session said:\n{self.output}")

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)
        return self.output


def main():
    kolvsql, wine_run, services = sys.argv[1:4]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        postgres, mariadb = Server("postgres", services, work), Server("mariadb", services, work)
        files = {"postgres": postgres.connection_file, "mariadb": mariadb.connection_file}

        def psql(sql):
            return subprocess.run(postgres.command + ["-A", "-t", "-q", "-v", "ON_ERROR_STOP=1", "-c", sql],
                                  capture_output=True, text=True, check=True, env=postgres.env).stdout.strip()

        def maria(sql):
            return subprocess.run(mariadb.command + ["-e", sql], capture_output=True, text=True,
                                  check=True).stdout.strip()

        def check(what, condition, said=""):
            print(("ok   " if condition else "FAIL ") + what)
            if not condition:
                failures.append(what)
                print("  the host was told:\n" + said)

        # A procedure that commits a row, then fails with 40001: the host is
        # told at once, and the row is there once.
        psql("DROP TABLE IF EXISTS rerun_p; CREATE TABLE rerun_p (id SERIAL);"
             "CREATE OR REPLACE PROCEDURE p40() LANGUAGE plpgsql AS $$ BEGIN INSERT INTO rerun_p DEFAULT VALUES; "
             "COMMIT; RAISE EXCEPTION 'met another' USING ERRCODE = '40001'; END $$;")
        maria("DROP TABLE IF EXISTS rerun_p; CREATE TABLE rerun_p (id INTEGER AUTO_INCREMENT PRIMARY KEY);"
              "DROP PROCEDURE IF EXISTS p40")
        maria("DELIMITER //\nCREATE PROCEDURE p40() BEGIN INSERT INTO rerun_p VALUES (NULL); COMMIT; "
              "SIGNAL SQLSTATE '40001'; END //")
        for name, count in (("postgres", lambda: psql("SELECT count(*) FROM rerun_p")),
                            ("mariadb", lambda: maria("SELECT count(*) FROM rerun_p"))):
            session = Session(kolvsql, wine_run, files[name])
            session.step("CALL p40();")
            said = session.close()
            check(f"{name}: CALL of a procedure that commits, then meets 40001, runs once",
                  count() == "1" and said.count(CONFLICT) == 1, said)

        # A real InnoDB deadlock in a transaction that begins unseen by a
        # simple reading: the transaction is rolled back whole, and its
        # failing UPDATE never runs again on its own.  InnoDB rolls back the
        # transaction that changed fewer rows: a's.
        for begin in ("/* c */ BEGIN;", "SET autocommit=0;"):
            maria("DROP TABLE IF EXISTS rerun_d; CREATE TABLE rerun_d (id INTEGER PRIMARY KEY, v INTEGER) ENGINE=InnoDB;"
                  "INSERT INTO rerun_d VALUES (1, 0), (2, 0), (3, 0), (4, 0), (5, 0), (6, 0)")
            a, b = Session(kolvsql, wine_run, files["mariadb"]), Session(kolvsql, wine_run, files["mariadb"])
            a.step(begin)
            a.step("UPDATE rerun_d SET v = 1 WHERE id = 1;")
            b.step("BEGIN;")
            b.step("UPDATE rerun_d SET v = 2 WHERE id >= 2;")
            waiting = a.step("UPDATE rerun_d SET v = 1 WHERE id = 2;", wait=False)
            time.sleep(1)
            b.step("UPDATE rerun_d SET v = 2 WHERE id = 1;")
            a.wait_for(waiting)
            a.step("COMMIT;")
            b.step("COMMIT;")
            said_a, said_b = a.close(), b.close()
            rows = maria("SELECT group_concat(v ORDER BY id) FROM rerun_d WHERE id <= 2")
            told = said_a.count(CONFLICT) + said_b.count(CONFLICT)
            check(f"mariadb: a deadlock after {begin} leaves one transaction whole and tells the other (rows {rows})",
                  rows in ("1,1", "2,2") and told == 1, said_a + "\n---\n" + said_b)

        # Outside any transaction, the same deadlock's loser runs again, once.
        maria("DROP TABLE IF EXISTS rerun_d; CREATE TABLE rerun_d (id INTEGER PRIMARY KEY, v INTEGER) ENGINE=InnoDB;"
              "INSERT INTO rerun_d VALUES (1, 0), (2, 0)")
        a, b = Session(kolvsql, wine_run, files["mariadb"]), Session(kolvsql, wine_run, files["mariadb"])
        a.step("BEGIN;")
        a.step("UPDATE rerun_d SET v = v + 1 WHERE id = 2;")
        waiting = b.step("UPDATE rerun_d SET v = v + 10 WHERE id IN (1, 2) ORDER BY id;", wait=False)
        time.sleep(1)
        last = a.step("UPDATE rerun_d SET v = v + 1 WHERE id = 1;", wait=False)
        a.wait_for(last)
        a.step("COMMIT;")
        b.wait_for(waiting)
        said_a, said_b = a.close(), b.close()
        rows = maria("SELECT group_concat(v ORDER BY id) FROM rerun_d")
        check(f"mariadb: an UPDATE outside a transaction that met a deadlock ran once (rows {rows})",
              CONFLICT not in said_b and rows in ("10,10", "11,11"), said_a + "\n---\n" + said_b)
    print(f"{len(failures)} failed" if failures else "every statement that met another ran as often as it may")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
