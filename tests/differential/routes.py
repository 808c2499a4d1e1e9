"""The two routes to a database that differential.py and sqllogictest.py
compare: kolv32.dll over ivlib.dll (kolv32_host.exe), and the ODBC driver
itself (odbc_host.exe), each host run under Wine on a script of statements.

A route is one of ROUTES.  Each side of it gets a namespace of its own (an
SQLite file, a PostgreSQL schema, a MariaDB database), made afresh, so that
the two sides, and runs beside them, never see each other's tables.
"""
import concurrent.futures
import json
import os
import re
import subprocess

SEPARATOR = "\n\x1e\n"

# route: (the generator's dialect, what sqllogictest's onlyif/skipif call it)
ROUTES = {
    "sqlite": ("sqlite", "sqlite"),
    "postgres": ("postgres", "postgresql"),
    "mariadb": ("mariadb", "mysql"),
    # kolv32.dll over the SQLite built into ivlib.dll, against the SQLite
    # driver: its SQLite is newer, so it may take what the driver refuses.
    "built_in_sqlite": ("sqlite", "sqlite"),
}


# Wine takes the process's ANSI code page from the locale: 1252, so that
# kolv32.dll's text is converted on its way, as on a Western European Windows.
CODE_PAGE = 1252
HOST_ENVIRONMENT = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE")}
HOST_ENVIRONMENT["LANG"] = "de_DE.UTF-8"


def private_file(path, text):
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w", encoding="utf-8") as f:
        f.write(text)
    return path


def server_connection(services, server):
    with open(os.path.join(services, server, "connection")) as f:
        return f.read().strip()


class Side:
    """One host on one namespace: its connection string, and the statements
    that make its namespace afresh and enter it."""

    def __init__(self, route, host, services, tag, side, found_rows=False):
        self.host = host
        namespace = f"kolv_{tag}_{side}"
        self.setup = []
        if route in ("sqlite", "built_in_sqlite"):
            path = os.path.join(services, "sqlite", namespace + ".db")
            for stale in (path, path + "-journal"):
                if os.path.exists(stale):
                    os.remove(stale)
            built_in = route == "built_in_sqlite" and side == "kolv32"
            self.connection = ("IVLIB_ENGINE=sqlite;Database=" if built_in else "DRIVER={SQLite3};Database=") + path
        elif route == "postgres":
            self.connection = server_connection(services, "postgres")
            if side == "odbc":
                # A failed statement fails its whole transaction, as ivlib.dll
                # has psqlODBC do it and psql does (README: Transactions); by
                # default the driver rolls back that statement alone.
                self.connection += ";Protocol=7.4-0"
            self.setup = [f"DROP SCHEMA IF EXISTS {namespace} CASCADE", f"CREATE SCHEMA {namespace}",
                          f"SET search_path TO {namespace}"]
        elif route == "mariadb":
            self.connection = server_connection(services, "mariadb")
            if found_rows and side == "odbc":
                # UPDATE counts the rows it matched, as ivlib.dll has the driver count them.
                self.connection += ";OPTION=2"
            self.setup = [f"DROP DATABASE IF EXISTS {namespace}",
                          f"CREATE DATABASE {namespace} CHARACTER SET utf8mb4 COLLATE utf8mb4_bin", f"USE {namespace}"]
        else:
            raise ValueError(f"no route {route}")


def run_host(wine_run, side, argument, work, name):
    """Runs the side's host on a script file (or --info): its outcomes."""
    connection_file = private_file(os.path.join(work, name + ".connection"), side.connection + "\n")
    # Files, not pipes: the Wine services that the first program of a prefix
    # starts inherit its output and live on while any other program uses the
    # prefix, and a pipe would not end before they do.
    with open(os.path.join(work, name + ".out"), "w+b") as out, open(os.path.join(work, name + ".err"), "w+b") as err:
        done = subprocess.run([wine_run, side.host, connection_file, argument], stdout=out, stderr=err,
                              timeout=600, env=HOST_ENVIRONMENT)
        out.seek(0)
        err.seek(0)
        output, errors = out.read(), err.read()
    if done.returncode != 0:
        raise RuntimeError(f"{os.path.basename(side.host)} exited with {done.returncode}: "
                           f"{errors.decode(errors='replace').strip()}")
    lines = output.decode("utf-8", "surrogateescape").splitlines()
    if lines and "code page" in lines[0]:
        code_page = json.loads(lines.pop(0))["code page"]
        if code_page != CODE_PAGE:
            raise RuntimeError(f"{os.path.basename(side.host)} ran in code page {code_page}, not {CODE_PAGE}: "
                               "is the locale de_DE.UTF-8 installed?")
    return [json.loads(line) for line in lines if line]


def run_script(wine_run, side, statements, work, name):
    """The outcome of each of the statements on the side, after its set-up."""
    script = os.path.join(work, name + ".script")
    with open(script, "w", encoding="utf-8", newline="") as f:
        f.write("".join(s + SEPARATOR for s in side.setup + statements))
    outcomes = run_host(wine_run, side, script, work, name)
    for i, outcome in enumerate(outcomes[:len(side.setup)]):
        if "error" in outcome:
            raise RuntimeError(f"{name}: the set-up statement {side.setup[i]!r} failed: {outcome}")
    outcomes = outcomes[len(side.setup):]
    if len(outcomes) != len(statements):
        raise RuntimeError(f"{name}: {len(outcomes)} outcomes for {len(statements)} statements")
    return outcomes


def run_both(wine_run, sides, statements, work):
    """Both sides at once ({"kolv32": Side, "odbc": Side}): their outcomes."""
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        futures = {name: pool.submit(run_script, wine_run, side, statements, work, name) for name, side in sides.items()}
        return {name: future.result() for name, future in futures.items()}


def kind_of(outcome):
    return "error" if "error" in outcome else "ok" if "ok" in outcome else "rows"


def same_name(through_kolv32, through_odbc):
    # KOLVColNameBuf_ fills IVLIB_NAME_CAPACITY (129) bytes: a longer name is cut.
    return through_kolv32 == through_odbc or (len(through_kolv32.encode("cp1252", "replace")) == 128 and
                                              through_odbc.startswith(through_kolv32))


WRITES = re.compile(r"^\s*(?:(?:--[^\n]*\n|/\*.*?\*/)\s*)*(?:INSERT|UPDATE|DELETE|REPLACE|WITH)\b", re.I | re.S)


def difference(through_kolv32, through_odbc, lenient=False, sql=""):
    """Why the two outcomes of a statement differ, or None.  lenient: the
    kolv32 side may pass what the driver fails (the built-in SQLite)."""
    kolv32_kind, odbc_kind = kind_of(through_kolv32), kind_of(through_odbc)
    if lenient and odbc_kind == "error":
        return None
    # The COMMIT of a failed transaction: the driver says done, the library
    # that it rolled back (README: Transactions).
    if kolv32_kind == "error" and through_kolv32["error"] == "rolled back" and odbc_kind == "ok":
        return None
    if kolv32_kind != odbc_kind:
        return "one route failed, the other not" if "error" in (kolv32_kind, odbc_kind) else "outcome"
    if kolv32_kind == "error":
        a, b = through_kolv32["error"], through_odbc["error"]
        if a and b and a[:2] != b[:2]:
            return "SQLSTATE class"
        return None
    if kolv32_kind == "ok":
        # The SQLite driver counts again the rows of the last write for a
        # statement that writes none but that it does not know by its first
        # word (one after a comment): the built-in engine counts none.
        if lenient and through_kolv32["ok"] == 0 and sql and not WRITES.match(sql):
            return None
        return None if through_kolv32["ok"] == through_odbc["ok"] else "rows changed"
    if "count" in through_kolv32:
        return f"KOLVFetchNumRecs_ counted {through_kolv32['count']} records"
    # The SQLite driver names an expression's column by what follows its last
    # '.' or blank ("k)" for "max(t.k)"); the built-in engine as SQLite does.
    if not lenient and not all(map(same_name, through_kolv32["columns"], through_odbc["columns"])):
        return "column names"
    if len(through_kolv32["rows"]) != len(through_odbc["rows"]):
        return "number of records"
    return None if through_kolv32["rows"] == through_odbc["rows"] else "values"


def shown(outcome, limit=2000):
    text = json.dumps(outcome, ensure_ascii=False)
    return text if len(text) <= limit else text[:limit] + f"... ({len(text)} characters)"
