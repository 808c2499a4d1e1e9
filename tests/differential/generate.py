#!/usr/bin/env python3
"""A random script of SQL that SQLite, PostgreSQL and MariaDB all take: random
tables of random column types (one of them wide), filled with edge values
(negative numbers, empty texts, texts past 255, 4000 and 8190 bytes), then
queries (filters, NULL compared, joins, aggregates, groups, subqueries, unions,
CASE, COALESCE, NULLIF, CAST, LIMIT and OFFSET, empty results), writes between
them, and statements that fail.

    generate.py --seed N --dialect sqlite|postgres|mariadb [--statements N] [--out FILE]

The same seed gives the same script.  Every query orders its records totally
(by every column of its output), so that two routes on one database must give
the same records in the same order.  Values stay where every route writes them
alike: integers within 64 bits, reals and decimals that are sums of powers of
two (exact in binary, so that no SQLite version rounds a sum apart, nor writes
it apart: SQLite 3.40 writes 15 digits, later ones as many as it takes), text
whose every character is in code page 1252, no binary values.  A script is
UTF-8, each statement followed by a line holding only the byte 0x1E
(tests/differential/outcome.h).
"""
import argparse
import random
import sys

SEPARATOR = "\n\x1e\n"

INTEGERS = ["0", "1", "-1", "2", "7", "42", "-100", "1000", "2147483647", "-2147483648"]
BIG_INTEGERS = ["4294967296", "9007199254740993", "-9007199254740993", "-4294967297"]
REALS = ["0", "0.5", "-0.25", "1.5", "3", "2.75", "0.125", "1234.125", "1e10", "-1e10"]
DECIMALS = ["0", "12.5", "-0.75", "100.25", "99999.75", "1", "-3.5", "0.25"]
TEXTS = ["Straße", "café", "naïve", "", "O'Brien", "Ærøskøbing", "€ 5", "œuvre", "abc", "ABC", "trail ",
         " lead", "x", "Zürich", "line\nbreak", "tab\there", "100", "-7", "ÿ", "Ça va?", "«quoted»", "mañana",
         "é" * 150 + "x" * 150]
# Past 255 characters a value takes the library's long-value path; past 4000
# and 8190 bytes the drivers' own bounds on a long text.  MariaDB sorts and
# groups a TEXT by its first 1024 bytes (max_sort_length): these differ at
# their start.
LONG_TEXTS = ["w" * 255, "v" * 256, "Ä" + "é" * 1000 + "x" * 3500, "ü" * 4100 + "end", "y" * 4001,
              "Ø" * 254 + "ø"]
KINDS = ["int", "big", "real", "dec", "text", "text", "long"]
TYPES = {"int": "INTEGER", "big": "BIGINT", "real": "DOUBLE PRECISION", "dec": "DECIMAL(12,2)", "text": "VARCHAR(400)",
         "long": "TEXT"}
NUMERIC = ("int", "big", "real", "dec")
TEXTUAL = ("text", "long")


def quote(text):
    return "'" + text.replace("'", "''") + "'"


class Table:
    def __init__(self, name, columns):
        self.name, self.columns = name, columns  # columns: [(name, kind)]

    def of(self, *kinds):
        return [c for c in self.columns if c[1] in kinds]


class Generator:
    def __init__(self, seed, dialect):
        self.r = random.Random(seed)
        self.dialect = dialect
        self.tables = []
        self.next_key = {}  # a table's next new key: keys of tables overlap, so that joins match

    # --- values and expressions -------------------------------------------

    def literal(self, kind, nulls=True):
        r = self.r
        if nulls and r.random() < 0.12:
            return "NULL"
        if kind == "int":
            return r.choice(INTEGERS)
        if kind == "big":
            return r.choice(INTEGERS + BIG_INTEGERS)
        if kind == "real":
            return r.choice(REALS)
        if kind == "dec":
            return r.choice(DECIMALS)
        if kind == "long" and r.random() < 0.4:
            return quote(r.choice(LONG_TEXTS))
        return quote(r.choice(TEXTS if r.random() < 0.1 else TEXTS[:-1]))

    def concat(self, a, b):
        return f"{a} || {b}" if self.dialect == "sqlite" else f"CONCAT({a}, {b})"

    def as_text(self, expression, length=None):
        size = f"({length})" if length else ""
        if self.dialect == "mariadb":
            # The connection's collation by default, utf8mb4_general_ci, in
            # which 'abc' and 'ABC' tie in an ORDER BY.
            return f"CAST({expression} AS CHAR{size} CHARACTER SET utf8mb4) COLLATE utf8mb4_bin"
        return f"CAST({expression} AS VARCHAR{size})"

    def as_integer(self, expression):
        target = {"sqlite": "INTEGER", "postgres": "BIGINT", "mariadb": "SIGNED"}[self.dialect]
        return f"CAST({expression} AS {target})"

    def char_length(self, expression):
        return f"length({expression})" if self.dialect == "sqlite" else f"CHAR_LENGTH({expression})"

    def expression(self, column, alias=None):
        """A value expression over a column: (sql, kind)."""
        r = self.r
        name, kind = column
        ref = f"{alias}.{name}" if alias else name
        if kind in ("int", "big"):
            return r.choice([(ref, kind), (f"{ref} + 1", kind), (f"{ref} - 7", kind), (f"{ref} * 2", kind),
                             (f"-{ref}", kind), (f"{ref} * -1", kind), (f"abs({ref})", kind), (f"{ref} % 3", kind),
                             (f"COALESCE({ref}, 0)", kind), (f"NULLIF({ref}, 0)", kind),
                             (f"CASE WHEN {ref} IS NULL THEN -1 ELSE {ref} END", kind),
                             (f"CASE WHEN {ref} > 0 THEN 'pos' WHEN {ref} < 0 THEN 'neg' ELSE 'zero' END", "text"),
                             (f"CASE {ref} WHEN 0 THEN 'none' WHEN 1 THEN 'one' END", "text"),
                             (self.as_integer(ref), kind), (self.as_text(ref), "text")])
        if kind == "real":
            return r.choice([(ref, kind), (f"{ref} * 2", kind), (f"{ref} + 0.5", kind), (f"-{ref}", kind),
                             (f"abs({ref})", kind), (f"NULLIF({ref}, 0.5)", kind), (f"COALESCE({ref}, -1)", kind),
                             (self.as_integer(ref), "big")])
        if kind == "dec":
            # Not COALESCE(d, 0): on PostgreSQL its 0 and a 0.00 of the
            # column are one group, shown as either.
            return r.choice([(ref, kind), (f"{ref} + 1", kind), (f"{ref} * 2", kind),
                             (f"COALESCE({ref}, CAST(0 AS DECIMAL(12,2)))", kind), (f"NULLIF({ref}, 1)", kind),
                             (f"-{ref}", kind), (self.as_integer(ref), "big")])
        return r.choice([(ref, kind), (f"upper({ref})", kind), (f"lower({ref})", kind),
                         (self.char_length(ref), "int"), (self.concat(ref, quote(r.choice(TEXTS[:8]))), kind),
                         (f"substr({ref}, 1, 3)", kind), (f"substr({ref}, 2)", kind),
                         (f"replace({ref}, 'a', 'ä')", kind), (f"trim({ref})", kind),
                         (f"COALESCE({ref}, 'none')", kind), (f"NULLIF({ref}, '')", kind),
                         (f"CASE WHEN {ref} = '' THEN 'empty' WHEN {ref} LIKE '%é%' THEN 'é' ELSE lower({ref}) END",
                          kind), (self.as_text(ref, r.choice([1, 5, 255, 300])), kind)])

    def predicate(self, table, alias=None, depth=0):
        r = self.r
        if depth < 2 and r.random() < 0.3:
            a, b = self.predicate(table, alias, depth + 1), self.predicate(table, alias, depth + 1)
            return r.choice([f"({a} AND {b})", f"({a} OR {b})", f"NOT ({a})"])
        name, kind = r.choice(table.columns)
        ref = f"{alias}.{name}" if alias else name
        if r.random() < 0.12:
            return f"{ref} IS {r.choice(['', 'NOT '])}NULL"
        if r.random() < 0.06:
            # NULL compared: never true, NOT IN with a NULL neither.
            return r.choice([f"{ref} = NULL", f"{ref} <> NULL", f"NOT ({ref} = NULL)", "1 = 0",
                             f"{ref} IN ({self.literal(kind, False)}, NULL)",
                             f"{ref} NOT IN ({self.literal(kind, False)}, NULL)",
                             f"NULLIF({ref}, {self.literal(kind, False)}) IS NULL"])
        if kind in TEXTUAL:
            choices = [f"{ref} = {self.literal(kind, False)}", f"{ref} <> {self.literal(kind, False)}",
                       f"{ref} < {self.literal(kind, False)}",
                       f"{ref} {r.choice(['', 'NOT '])}LIKE {quote(r.choice(['a%', '%é%', '%e', '_', 'Z%', '', '%', 'w%']))}",
                       f"{ref} {r.choice(['', 'NOT '])}IN ({', '.join(self.literal(kind, False) for _ in range(3))})",
                       f"{ref} = ''", f"COALESCE({ref}, '') <> ''"]
        else:
            choices = [f"{ref} {r.choice(['=', '<>', '<', '<=', '>', '>='])} {self.literal(kind, False)}",
                       f"{ref} {r.choice(['', 'NOT '])}BETWEEN {self.literal(kind, False)} AND {self.literal(kind, False)}",
                       f"{ref} {r.choice(['', 'NOT '])}IN ({', '.join(self.literal(kind, False) for _ in range(3))})",
                       f"COALESCE({ref}, 0) < 0"]
            if kind in ("int", "big"):
                choices.append(f"{ref} % 2 = {r.choice(['0', '1'])}")
        return r.choice(choices)

    def order(self, count):
        return " ORDER BY " + ", ".join(str(i) for i in range(1, count + 1))

    # --- statements -------------------------------------------------------

    def create_tables(self):
        statements = []
        for i in range(3):
            columns = [("k", "int"), ("hits", "int")]
            for j in range(self.r.randint(2, 4) if i < 2 else self.r.randint(10, 18)):
                kind = self.r.choice(KINDS)
                columns.append((f"{'s' if kind == 'text' else kind[0]}{j}", kind))
            table = Table(f"t{i}", columns)
            self.tables.append(table)
            statements.append(f"DROP TABLE IF EXISTS {table.name}")
            body = ", ".join(["k INTEGER NOT NULL PRIMARY KEY", "hits INTEGER NOT NULL DEFAULT 0"] +
                             [f"{n} {TYPES[k]}" for n, k in columns[2:]])
            statements.append(f"CREATE TABLE {table.name} ({body})")
        return statements

    def key(self, table):
        # Mostly new keys, now and then one taken: a duplicate that must fail.
        taken = self.next_key.get(table.name, 0)
        if taken and self.r.random() < 0.08:
            return str(self.r.randrange(taken))
        self.next_key[table.name] = taken + 1
        return str(taken)

    def insert(self, table=None):
        table = table or self.r.choice(self.tables)
        names = ["k"] + [n for n, _ in table.columns[2:]]
        values = [self.key(table)] + [self.literal(k) for _, k in table.columns[2:]]
        return f"INSERT INTO {table.name} ({', '.join(names)}) VALUES ({', '.join(values)})"

    def select(self):
        r = self.r
        table = r.choice(self.tables)
        shape = r.choice(["plain", "plain", "join", "left", "aggregate", "group", "in", "exists", "scalar",
                          "derived", "union", "with", "distinct"])
        where = f" WHERE {self.predicate(table)}" if r.random() < 0.7 else ""
        if shape in ("plain", "distinct"):
            if r.random() < 0.15:
                # A column may come more than once, in more forms than one.
                items = [self.expression(r.choice(table.columns))[0] for _ in range(r.randint(20, 40))]
            else:
                items = [self.expression(c)[0] for c in r.sample(table.columns, r.randint(1, len(table.columns)))]
            limit = ""
            if r.random() < 0.2:
                limit = f" LIMIT {r.randint(0, 5)}" + (f" OFFSET {r.randint(0, 8)}" if r.random() < 0.5 else "")
            distinct = "DISTINCT " if shape == "distinct" else ""
            return f"SELECT {distinct}{', '.join(items)} FROM {table.name}{where}{self.order(len(items))}{limit}"
        if shape in ("join", "left"):
            other = r.choice(self.tables)
            join = "JOIN" if shape == "join" else "LEFT JOIN"
            ints = other.of("int", "big")
            right = r.choice(ints)[0]
            items = [self.expression(r.choice(table.columns), "a")[0], self.expression(r.choice(other.columns), "b")[0]]
            where = f" WHERE {self.predicate(table, 'a')}" if r.random() < 0.5 else ""
            return (f"SELECT {', '.join(items)} FROM {table.name} a {join} {other.name} b ON a.k = b.{right}"
                    f"{where}{self.order(2)}")
        if shape == "aggregate":
            items = ["count(*)"]
            for name, kind in r.sample(table.columns, min(3, len(table.columns))):
                items.append(r.choice(["count", "min", "max"] + (["sum"] if kind in NUMERIC else [])) + f"({name})")
            return f"SELECT {', '.join(items)} FROM {table.name}{where}"
        if shape == "group":
            group = r.choice(table.columns)
            items = [group[0], "count(*)"]
            for name, kind in r.sample(table.columns, 2):
                items.append(r.choice(["min", "max"] + (["sum"] if kind in NUMERIC else [])) + f"({name})")
            having = f" HAVING count(*) > {r.randint(0, 2)}" if r.random() < 0.3 else ""
            return (f"SELECT {', '.join(items)} FROM {table.name}{where} GROUP BY {group[0]}{having}"
                    f"{self.order(len(items))}")
        if shape == "in":
            other = r.choice(self.tables)
            column = r.choice(table.of("int", "big"))[0]
            inner = r.choice(other.of("int", "big"))[0]
            negate = r.choice(["", "NOT "])
            items = [c[0] for c in table.columns[:3]]
            return (f"SELECT {', '.join(items)} FROM {table.name} WHERE {column} {negate}IN "
                    f"(SELECT {inner} FROM {other.name} WHERE {self.predicate(other)}){self.order(len(items))}")
        if shape == "exists":
            other = r.choice([t for t in self.tables if t is not table])
            items = [c[0] for c in table.columns[1:4]]
            return (f"SELECT {', '.join(items)} FROM {table.name} WHERE {r.choice(['', 'NOT '])}EXISTS "
                    f"(SELECT 1 FROM {other.name} WHERE {other.name}.k = {table.name}.hits OR "
                    f"{self.predicate(other)}){self.order(len(items))}")
        if shape == "scalar":
            other = r.choice(self.tables)
            name = r.choice(other.columns)[0]
            return (f"SELECT k, (SELECT max({name}) FROM {other.name} WHERE {other.name}.k > {table.name}.k) "
                    f"FROM {table.name}{where}{self.order(2)}")
        if shape == "derived":
            column = r.choice(table.columns)
            expression = self.expression(column)[0]
            return (f"SELECT d.v, count(*) FROM (SELECT {expression} AS v FROM {table.name}{where}) AS d "
                    f"GROUP BY d.v{self.order(2)}")
        if shape == "union":
            kind = r.choice(table.columns)[1]
            others = [(t, c) for t in self.tables for c in t.columns if c[1] == kind]
            other, column = r.choice(others)
            mode = r.choice(["UNION", "UNION ALL"])
            return (f"SELECT {r.choice(table.of(kind))[0]} FROM {table.name} {mode} "
                    f"SELECT {column[0]} FROM {other.name}{self.order(1)}")
        # A common table expression, which ivlib.dll reads by the database's grammar.
        column = r.choice(table.columns)
        return (f"WITH c (k, v) AS (SELECT k, {column[0]} FROM {table.name}{where}) "
                f"SELECT v, count(*) FROM c GROUP BY v{self.order(2)}")

    def update(self):
        r = self.r
        table = r.choice(self.tables)
        # hits changes in every row matched, so that rows changed and rows
        # matched are one count on every database.
        sets = ["hits = hits + 1"]
        if len(table.columns) > 2 and r.random() < 0.8:
            name, kind = r.choice(table.columns[2:])
            value = self.literal(kind)
            if r.random() < 0.4:
                # Of the column's own kind: SQLite would keep a text in a
                # number column, and a sum over it turn real.
                computed, result = self.expression((name, kind))
                if result == kind:
                    value = computed
            sets.append(f"{name} = {value}")
        where = f" WHERE {self.predicate(table)}" if r.random() < 0.85 else ""
        return f"UPDATE {table.name} SET {', '.join(sets)}{where}"

    def delete(self):
        table = self.r.choice(self.tables)
        return f"DELETE FROM {table.name} WHERE {self.predicate(table)}"

    def insert_select(self):
        r = self.r
        table, other = r.choice(self.tables), r.choice(self.tables)
        shift = r.choice(["1000", "2000", "0"])  # 0: every key taken, the statement fails whole
        return f"INSERT INTO {table.name} (k, hits) SELECT k + {shift}, hits FROM {other.name} WHERE {self.predicate(other)}"

    def failing(self):
        r = self.r
        table = r.choice(self.tables)
        return r.choice([
            "SELECT * FROM no_such_table",
            f"SELEC k FROM {table.name}",
            f"SELECT k FROM {table.name} WHERE",
            f"SELECT (k FROM {table.name}",
            f"SELECT no_such_column FROM {table.name}",
            f"INSERT INTO {table.name} (k, hits) VALUES ({r.randrange(max(self.next_key.get(table.name, 0), 1))}, 0)",
            f"INSERT INTO {table.name} (k, hits) VALUES ({self.key(table)}, NULL)",
            f"CREATE TABLE {table.name} (k INTEGER)",
            # PostgreSQL fails these; SQLite and MariaDB give NULL.
            f"SELECT k, hits / 0 FROM {table.name}{self.order(2)}",
            "SELECT 1 / 0",
            f"SELECT k, 10 % (hits - hits) FROM {table.name}{self.order(2)}",
        ])

    def decorated(self, sql):
        # What a host's SQL may carry around a statement, which the library's
        # reading of it must pass over.
        r = self.r.random()
        if r < 0.05:
            return "/* differential */ " + sql
        if r < 0.08:
            return "-- differential\n" + sql
        if r < 0.11:
            return "\n  " + sql
        return sql

    def transaction(self):
        r = self.r
        body = [r.choice([self.insert, self.update, self.delete, self.select])() for _ in range(r.randint(1, 4))]
        return ["BEGIN"] + body + [r.choice(["COMMIT", "ROLLBACK"])]

    def script(self, count):
        statements = self.create_tables()
        for table in self.tables:
            statements += [self.insert(table) for _ in range(self.r.randint(6, 12))]
        while len(statements) < count:
            roll = self.r.random()
            if roll < 0.55:
                statements.append(self.select())
            elif roll < 0.65:
                statements.append(self.insert())
            elif roll < 0.75:
                statements.append(self.update())
            elif roll < 0.80:
                statements.append(self.delete())
            elif roll < 0.83:
                statements.append(self.insert_select())
            elif roll < 0.93:
                statements.append(self.failing())
            else:
                statements += self.transaction()
        return [self.decorated(s) for s in statements]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--dialect", choices=["sqlite", "postgres", "mariadb"], required=True)
    parser.add_argument("--statements", type=int, default=400)
    parser.add_argument("--out", help="the script's file (standard output without)")
    args = parser.parse_args()
    text = "".join(s + SEPARATOR for s in Generator(args.seed, args.dialect).script(args.statements))
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
