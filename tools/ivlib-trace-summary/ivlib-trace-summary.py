#!/usr/bin/env python3
"""ivlib-trace-summary: what a host asked of the database, and what was slow, from ivlib.dll's trace.

  ivlib-trace-summary.py TRACE [--top N]        (Windows: py ivlib-trace-summary.py TRACE)

Reads the file that IVLIB_TRACE named and prints, as plain text, times in
milliseconds: the calls per function; the statements, slowest first by the
time from their execution to their end (freed, executed again or left open),
each with its SQL, its time executing, the records read and the time its
calls spent inside the library; the statements never freed; and the
failures, most frequent first, each with the SQL of its statement.  A call
on a handle already freed, or on one that never was a statement, is a
failure of the host's, not a statement.  A trace without frees (kept by an
older library with IVLIB_TRACE_SQL_ONLY) ranks statements by their time
executing, and names none as never freed.
"""
import argparse
import collections
import re
import sys

LINE = re.compile(r'^(?P<at>\d+\.\d+) T(?P<thread>\d+) (?P<function>qe\w+)\((?P<args>.*)\) = (?P<result>-?\d+|".*")'
                  r' \[(?P<took>\d+\.\d+) s\](?: ! (?P<error>.*))?$')
FIRST_TEXT = re.compile(r'"((?:[^"\\]|\\.)*)"(\.\.\.)?')
# The calls that make a statement (their result is its handle), and those
# that take one as their first argument.
MAKERS = {'qeExecSQL', 'qeQryAllocate', 'qeTables', 'qeColumns', 'qeSources'}
ON_STATEMENT = {'qeQryPrepare', 'qeSQLExecute', 'qeEndSQL', 'qeQryFree', 'qeFetchNext', 'qeFetchRandom',
                'qeFetchNumRecs', 'qeRecNum', 'qeNumCols', 'qeColNameBuf', 'qeColType', 'qeColWidth', 'qeColScale',
                'qeColPrecision', 'qeColDBType', 'qeValCharBuf'}
EXECUTING = {'qeExecSQL', 'qeSQLExecute'}
# What an older library's IVLIB_TRACE_SQL_ONLY trace kept of calls that succeeded.
SQL_ONLY_KEPT = {'qeConnect', 'qeDisconnect', 'qeQryAllocate', 'qeQryPrepare', 'qeSQLExecute', 'qeExecSQL'}


class Statement:
    def __init__(self, sql, at):
        self.sql = sql
        self.executions = 0
        self.executing = 0.0   # seconds inside its executions
        self.records = 0       # records fetched (qeFetchNext that found one)
        self.inside = 0.0      # seconds of all its calls inside the library
        self.opened = at       # its first execution's start, or its making's
        self.ended = None      # when it was freed

    def open_for(self, last):
        return (self.ended if self.ended is not None else last) - self.opened


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('trace')
    parser.add_argument('--top', type=int, default=10, help='how many statements and failures to show (10)')
    options = parser.parse_args()

    calls = collections.Counter()
    time = collections.Counter()
    failures = collections.Counter()
    live = {}       # statement handle -> its Statement, until it is freed
    done = []       # statements freed
    freed = {}      # statement handle -> the Statement last freed under it, until it is made again
    threads, unreadable, first, last, frees = set(), 0, None, None, 0
    succeeded = set()  # the functions with a call that succeeded
    try:
        lines = open(options.trace, encoding='utf-8', errors='replace')
    except OSError as error:
        sys.exit(f'ivlib-trace-summary: {error}')
    with lines:
        for text in lines:
            match = LINE.match(text.rstrip('\n'))
            if not match:
                unreadable += 1
                continue
            function, took, at = match['function'], float(match['took']), float(match['at'])
            if first is None:
                first = at
            last = max(last or at, at + took)
            threads.add(match['thread'])
            calls[function] += 1
            time[function] += took
            if not match['error']:
                succeeded.add(function)
            args = match['args']
            statement = None
            if function in ON_STATEMENT:
                handle = args.split(',', 1)[0]
                statement = live.get(handle)
                if statement is None and match['error']:
                    # Not a statement's call: the host's, on a handle gone or never made.
                    gone = freed.get(handle)
                    what = f'on freed statement {handle}: {gone.sql}' if gone else f'on handle {handle}, no statement'
                    failures[(f'{function} ({what})', match['error'])] += 1
                    continue
                if statement is None:
                    statement = live[handle] = Statement(f'statement {handle} (made before the trace)', at)
                statement.inside += took
                if function == 'qeSQLExecute':
                    if statement.executions == 0:
                        statement.opened = at
                    statement.executions += 1
                    statement.executing += took
                elif function == 'qeFetchNext' and match['result'] == '0':
                    statement.records += 1
                elif function == 'qeQryFree' and match['result'] == '0':
                    statement.ended = at + took
                    done.append(live.pop(handle))
                    freed[handle] = statement
                    frees += 1
            elif function in MAKERS:
                sql = FIRST_TEXT.search(args)
                shown = sql.group(0) if sql and function in ('qeExecSQL', 'qeQryAllocate') else f'{function}({args})'
                if match['result'] not in ('0', '-1'):
                    made = Statement(shown, at)
                    made.inside = took
                    if function == 'qeExecSQL':
                        made.executions, made.executing = 1, took
                    live[match['result']] = made
                    freed.pop(match['result'], None)
                statement = Statement(shown, at) if match['error'] else None
            if match['error']:
                what = f' ({statement.sql})' if statement is not None else ''
                failures[(function + what, match['error'])] += 1

    total = sum(calls.values())
    print(f'{total} calls on {len(threads)} thread(s)' +
          (f' over {(last - first) * 1000:.1f} ms' if total else '') +
          (f'; {unreadable} line(s) not understood' if unreadable else ''))
    if not total:
        return
    inside = sum(time.values())
    print(f'time inside the library {inside * 1000:.1f} ms of {(last - first) * 1000:.1f} ms '
          f'({inside / (last - first) * 100 if last > first else 100:.0f}%)')

    print('\ncalls per function')
    print(f'  {"function":<22} {"calls":>9} {"total ms":>11} {"mean ms":>9}')
    for function, count in calls.most_common():
        print(f'  {function:<22} {count:>9} {time[function] * 1000:>11.3f} {time[function] / count * 1000:>9.3f}')

    statements = done + list(live.values())
    shown = min(options.top, len(statements))
    kept_frees = frees or not succeeded <= SQL_ONLY_KEPT
    if kept_frees:
        print(f'\nstatements, slowest first by the time from execution to end ({shown} of {len(statements)})')
        slowest = sorted(statements, key=lambda s: -s.open_for(last))
    else:
        print(f'\nstatements, slowest first by the time executing ({shown} of {len(statements)}; '
              'the trace holds no frees, so no time to their end)')
        slowest = sorted(statements, key=lambda s: -s.executing)
    print(f'  {"open ms":>10} {"execute ms":>11} {"runs":>5} {"records":>9} {"library ms":>11}  SQL')
    for s in slowest[:options.top]:
        never = '  (never freed)' if kept_frees and s.ended is None else ''
        print(f'  {s.open_for(last) * 1000:>10.3f} {s.executing * 1000:>11.3f} {s.executions:>5} {s.records:>9} '
              f'{s.inside * 1000:>11.3f}  {s.sql}{never}')
    if kept_frees:
        print(f'\nstatements never freed ({len(live)})')
        for handle, s in list(live.items())[:options.top]:
            print(f'  statement {handle}: {s.sql}')

    print(f'\nfailures ({sum(failures.values())})')
    for (function, error), count in failures.most_common(options.top):
        print(f'  {count:>6} x {function}: {error}')


if __name__ == '__main__':
    main()
