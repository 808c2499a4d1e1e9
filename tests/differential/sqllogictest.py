#!/usr/bin/env python3
"""sqllogictest files through kolv32.dll and through the ODBC driver itself,
on one database: how many records (statements and queries) the two routes
answer differently, and how many answers match the file's own.

    sqllogictest.py --route ROUTE --kolv32-host EXE --odbc-host EXE --wine-run WINE_RUN
                    --services SERVICES_DIR --work DIR [--examples N] [--jobs N] FILE...

ROUTE and SERVICES_DIR as for differential.py (the servers' connection files
under SERVICES_DIR/postgres and SERVICES_DIR/mariadb, SQLite files under
SERVICES_DIR/sqlite).  Each file runs on a fresh namespace: every statement
in file order, the records that skipif/onlyif leave to the database
(sqlite, postgresql, mysql), up to a halt.  The routes are compared with
each other, each query's records ordered as its sort mode says (rowsort,
valuesort; nosort as they come); the file's expected results are counted
apart, formatted as sqllogictest formats them (NULL, (empty), I as an
integer, R with three decimals, hashing past the hash-threshold).
"""
import argparse
import concurrent.futures
import hashlib
import os
import re
import sys

import routes


class Record:
    def __init__(self, path, line, kind, sql, expect_error=False, types="", sort="nosort", expected=None):
        self.path, self.line, self.kind, self.sql = path, line, kind, sql
        self.expect_error, self.types, self.sort, self.expected = expect_error, types, sort, expected


def parse(path, database):
    """The records of the file that the database runs, and the file's hash threshold."""
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    records, threshold, i, conditions = [], 0, 0, []
    while i < len(lines):
        line = lines[i].rstrip("\r")
        words = line.split()
        if not words or line.startswith("#"):
            if not words:
                conditions = []
            i += 1
            continue
        start = i + 1
        if words[0] in ("skipif", "onlyif"):
            conditions.append((words[0], words[1] if len(words) > 1 else ""))
            i += 1
            continue
        runs = all((name == database) == (test == "onlyif") for test, name in conditions)
        conditions = []
        if words[0] == "halt":
            if runs:
                break
            i += 1
            continue
        if words[0] == "hash-threshold":
            threshold = int(words[1])
            i += 1
            continue
        if words[0] not in ("statement", "query"):
            i += 1
            continue
        i += 1
        sql = []
        while i < len(lines) and lines[i].strip() and lines[i].rstrip("\r") != "----":
            sql.append(lines[i].rstrip("\r"))
            i += 1
        expected = None
        if i < len(lines) and lines[i].rstrip("\r") == "----":
            i += 1
            expected = []
            while i < len(lines) and lines[i].strip():
                expected.append(lines[i].rstrip("\r"))
                i += 1
        if not runs:
            continue
        text = "\n".join(sql)
        if words[0] == "statement":
            records.append(Record(path, start, "statement", text, expect_error=words[1:2] == ["error"]))
        else:
            sort = words[2] if len(words) > 2 and words[2] in ("nosort", "rowsort", "valuesort") else "nosort"
            records.append(Record(path, start, "query", text, types=words[1] if len(words) > 1 else "", sort=sort,
                                  expected=expected or []))
    return records, threshold


def ordered(rows, sort):
    key = lambda value: (value is None, value or "")
    if sort == "rowsort":
        return sorted(rows, key=lambda row: [key(v) for v in row])
    if sort == "valuesort":
        return sorted((v for row in rows for v in row), key=key)
    return rows


def as_sqllogictest(value, kind):
    """A value as the reference harness prints it for a column of type kind."""
    if value is None:
        return "NULL"
    if kind in ("I", "R"):
        match = re.match(r"\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", value)
        number = float(match.group(0)) if match else 0.0
        return str(int(number)) if kind == "I" else f"{number:.3f}"
    if value == "":
        return "(empty)"
    return "".join(c if " " <= c <= "~" else "@" for c in value)


def matches_expected(record, outcome, threshold):
    if record.kind == "statement":
        return ("error" in outcome) == record.expect_error
    if "rows" not in outcome:
        return False
    types = record.types
    rows = [[as_sqllogictest(v, types[i] if i < len(types) else "T") for i, v in enumerate(row)]
            for row in outcome["rows"]]
    values = ordered(rows, record.sort)
    values = [v for row in values for v in row] if record.sort != "valuesort" else values
    expected = record.expected
    if len(expected) == 1 and re.fullmatch(r"\d+ values hashing to [0-9a-f]{32}", expected[0]):
        digest = hashlib.md5("".join(v + "\n" for v in values).encode("utf-8", "surrogateescape")).hexdigest()
        return expected[0] == f"{len(values)} values hashing to {digest}"
    if threshold and len(values) > threshold:
        return False
    return values == expected


def compared(record, outcome):
    """The outcome with its records in the query's order, for the routes' comparison."""
    if record.kind == "query" and "rows" in outcome and record.sort != "nosort":
        rows = ordered(outcome["rows"], record.sort)
        return dict(outcome, rows=rows if record.sort == "rowsort" else [[v] for v in rows])
    return outcome


class Tally:
    def __init__(self):
        self.records = self.differing = 0
        self.expected = {"kolv32": 0, "odbc": 0}
        self.examples = []


def run_file(args, path, slot):
    database = routes.ROUTES[args.route][1]
    records, threshold = parse(path, database)
    tally = Tally()
    if not records:
        return path, tally
    work = os.path.join(args.work, f"slot{slot}")
    os.makedirs(work, exist_ok=True)
    tag = f"slt_{args.route}{slot}"
    # The files' UPDATEs may leave rows as they were: on MariaDB the rows
    # they matched are counted on both routes.
    sides = {"kolv32": routes.Side(args.route, args.kolv32_host, args.services, tag, "kolv32"),
             "odbc": routes.Side(args.route, args.odbc_host, args.services, tag, "odbc", found_rows=True)}
    outcomes = routes.run_both(args.wine_run, sides, [r.sql for r in records], work)
    for i, record in enumerate(records):
        kolv32, odbc = outcomes["kolv32"][i], outcomes["odbc"][i]
        tally.records += 1
        for name, outcome in (("kolv32", kolv32), ("odbc", odbc)):
            tally.expected[name] += matches_expected(record, outcome, threshold)
        why = routes.difference(compared(record, kolv32), compared(record, odbc), args.route == "built_in_sqlite",
                                record.sql)
        if why:
            tally.differing += 1
            tally.examples.append(f"{path}:{record.line} ({why}):\n  {record.sql}\n"
                                  f"  through kolv32.dll: {routes.shown(kolv32, 600)}\n"
                                  f"  through ODBC:       {routes.shown(odbc, 600)}")
    return path, tally


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--route", choices=sorted(routes.ROUTES), required=True)
    parser.add_argument("--kolv32-host", required=True)
    parser.add_argument("--odbc-host", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--services", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--examples", type=int, default=5, help="differences shown in full")
    parser.add_argument("--jobs", type=int, default=2, help="files run at once")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    args.work = os.path.join(args.work, args.route)
    total = Tally()
    # A namespace a worker: the files of one run one after another on it.
    chunks = [args.files[slot::args.jobs] for slot in range(args.jobs)]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = [pool.submit(lambda slot, chunk: [run_file(args, path, slot) for path in chunk], slot, chunk)
                   for slot, chunk in enumerate(chunks)]
        results = dict(item for future in futures for item in future.result())
    for path in args.files:
        tally = results[path]
        print(f"{path}: {tally.records} records, {tally.differing} differing between the routes; as the file "
              f"expects: kolv32.dll {tally.expected['kolv32']}, ODBC {tally.expected['odbc']}")
        total.records += tally.records
        total.differing += tally.differing
        for name in total.expected:
            total.expected[name] += tally.expected[name]
        total.examples += tally.examples
    print(f"{args.route} ({routes.ROUTES[args.route][1]}): {len(args.files)} files, {total.records} records, "
          f"{total.differing} differing between the routes; as the files expect: kolv32.dll "
          f"{total.expected['kolv32']}, ODBC {total.expected['odbc']}")
    for text in total.examples[:args.examples]:
        print("DIFFERENT " + text)
    return 1 if total.differing else 0


if __name__ == "__main__":
    sys.exit(main())
