#!/usr/bin/env python3
"""A random script (generate.py) through kolv32.dll and through the ODBC
driver itself, on one database: every statement must fail or pass alike
(with the same SQLSTATE class where both give one) and give the same rows
changed, column names and values.  Then every information item that
KOLVGetODBCInfoCharBuf_ answers must read as the driver's own SQLGetInfo
gives it (on the built-in SQLite: be answered).

    differential.py --route ROUTE --seed N [--statements N] --kolv32-host EXE --odbc-host EXE
                    --wine-run WINE_RUN --services SERVICES_DIR --work DIR

ROUTE is sqlite, postgres, mariadb or built_in_sqlite (kolv32.dll over the
SQLite built into ivlib.dll, against the SQLite driver: there the built-in
one may pass what the driver fails).  SERVICES_DIR is where CTest's fixtures
put the servers' connection strings and the SQLite files.
"""
import argparse
import copy
import os
import shlex
import sys

import generate
import routes

SHOWN = 15  # differences shown in full


def compare_statements(args, sides, work):
    dialect = routes.ROUTES[args.route][0]
    statements = generate.Generator(args.seed, dialect).script(args.statements)
    outcomes = routes.run_both(args.wine_run, sides, statements, work)
    lenient = args.route == "built_in_sqlite"
    differences = []
    for number, sql in enumerate(statements, 1):
        kolv32, odbc = outcomes["kolv32"][number - 1], outcomes["odbc"][number - 1]
        why = routes.difference(kolv32, odbc, lenient, sql)
        if why:
            differences.append(f"statement {number} ({why}):\n  {sql}\n"
                               f"  through kolv32.dll: {routes.shown(kolv32)}\n  through ODBC:       {routes.shown(odbc)}")
    kinds = [routes.kind_of(o) for o in outcomes["odbc"]]
    values = sum(len(o["rows"]) * len(o["columns"]) for o in outcomes["odbc"] if "rows" in o)
    print(f"{args.route}, seed {args.seed}: {len(statements)} statements through ODBC: {kinds.count('rows')} results "
          f"({values} values), {kinds.count('ok')} done, {kinds.count('error')} failed")
    # A run where nearly everything fails, or nothing does, compares little.
    if kinds.count("rows") < len(statements) // 4 or not 0 < kinds.count("error") < len(statements) // 3:
        differences.append("the script does not exercise the routes: too few results, or too many or no failures")
    return differences


def compare_information(args, sides, work):
    # One database for both, so that its name and the like are one too.
    if args.route != "built_in_sqlite":
        sides = dict(sides, kolv32=copy.copy(sides["kolv32"]))
        sides["kolv32"].connection = sides["odbc"].connection
    answers = {name: routes.run_host(args.wine_run, side, "--info", work, name + ".info")
               for name, side in sides.items()}
    differences = []
    for kolv32, odbc in zip(answers["kolv32"], answers["odbc"]):
        item = kolv32["item"]
        if kolv32["code"] < 0:
            if args.route == "built_in_sqlite" or odbc["code"] == 0:
                differences.append(f"{item}: refused by KOLVGetODBCInfoCharBuf_ ({kolv32['code']}, "
                                   f"[{kolv32['state']}]); the driver gives {odbc['value']!r}")
            continue
        if args.route == "built_in_sqlite":
            continue
        if odbc["code"] != 0:
            differences.append(f"{item}: the driver fails it ([{odbc['state']}]), kolv32.dll gives {kolv32['value']!r}")
        elif kolv32["code"] == 1:
            # Cut to the buffer's 256 bytes, the terminating zero included.
            if not (odbc["value"].startswith(kolv32["value"]) and len(kolv32["value"].encode("cp1252")) == 255):
                differences.append(f"{item}: cut as {kolv32['value']!r}, the driver gives {odbc['value']!r}")
        elif kolv32["code"] != 0 or kolv32["value"] != odbc["value"]:
            differences.append(f"{item}: kolv32.dll gives {kolv32['value']!r} ({kolv32['code']}), "
                               f"the driver {odbc['value']!r}")
    print(f"{args.route}: {len(answers['kolv32'])} information items, {len(differences)} differing")
    return differences


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--route", choices=sorted(routes.ROUTES), required=True)
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--statements", type=int, default=400)
    parser.add_argument("--kolv32-host", required=True)
    parser.add_argument("--odbc-host", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--services", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    work = os.path.join(args.work, args.route)
    os.makedirs(work, exist_ok=True)
    tag = "differential" + ("_built_in" if args.route == "built_in_sqlite" else "")
    sides = {"kolv32": routes.Side(args.route, args.kolv32_host, args.services, tag, "kolv32"),
             "odbc": routes.Side(args.route, args.odbc_host, args.services, tag, "odbc")}

    differences = compare_statements(args, sides, work) + compare_information(args, sides, work)
    for text in differences[:SHOWN]:
        print("DIFFERENT " + text)
    if len(differences) > SHOWN:
        print(f"... and {len(differences) - SHOWN} more")
    if differences:
        print(f"{len(differences)} differences with seed {args.seed} (its script: generate.py --seed {args.seed} "
              f"--dialect {routes.ROUTES[args.route][0]} --statements {args.statements}); again: "
              f"{shlex.join([sys.executable] + sys.argv)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
