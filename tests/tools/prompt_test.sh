#!/usr/bin/env bash
# kolvsql at a real terminal: a tmux pane runs it under Wine, keys are sent as
# a terminal sends them, and the screen is read back.  Editing, completion,
# Ctrl-C at the prompt and in a long query, Ctrl-D, and the history across
# two sessions, in a private file, behind a link, and refused where it is no
# regular file.
#   prompt_test.sh KOLVSQL_EXE WINE_RUN
set -u
kolvsql=$1 wine_run=$2
work=$(mktemp -d)
server=kolvsql-test-$$
trap 'tmux -L "$server" kill-server 2>/dev/null; rm -rf "$work"' EXIT
failures=0
history=$work/history
sqlite3 "$work/shop.db" "CREATE TABLE customers (id INTEGER, name TEXT);
                         INSERT INTO customers VALUES (1, 'Ada'), (2, 'Grace');"

# session NAME: a new terminal running kolvsql on the shop, its exit status
# printed after it; the keys and the screen below are that terminal's.
session() {
    pane=$1
    local file=${2:-$history}
    tmux -L "$server" new-session -d -s "$pane" -x 120 -y 50 \
        "KOLVSQL_HISTORY='Z:${file//\//\\}' '$wine_run' '$kolvsql' 'DRIVER={SQLite3};Database=$work/shop.db'; echo EXIT=\$?; sleep 600"
    wait_for "session $pane starts" "kolvsql>" 60
}
# keys KEY...: as tmux names them; text TEXT: typed as it is (a ';' too, which
# tmux would take for its own separator).
keys() { tmux -L "$server" send-keys -t "$pane" "$@"; sleep 0.2; }
text() {
    local rest=$1
    while [ -n "$rest" ]; do
        case $rest in
        \;*) tmux -L "$server" send-keys -t "$pane" -H 3b; rest=${rest#?} ;;
        *) local piece=${rest%%;*}; tmux -L "$server" send-keys -t "$pane" -l "$piece"; rest=${rest#"$piece"} ;;
        esac
    done
    sleep 0.2
}
screen() { tmux -L "$server" capture-pane -t "$pane" -p -S - -E - ; }
# wait_for NAME TEXT [SECONDS]: until the screen shows TEXT; wait_line: TEXT
# as a whole line (a result's column name).
wait_for() { wait_grep "$1" "$2" "${3:-30}" -F; }
wait_line() { wait_grep "$1" "$2" 30 -Fx; }
wait_grep() {
    local deadline=$((SECONDS + $3))
    while [ $SECONDS -lt $deadline ]; do
        screen | grep -q "$4" -- "$2" && return 0
        sleep 0.2
    done
    echo "FAIL $1: the screen never shows '$2':"; screen | grep -v '^$'
    failures=$((failures + 1))
    return 1
}

session first
# Completion of a table, editing by character, word and line.
text 'SELECT * FROM cus'; keys Tab; text ';'; keys Enter
wait_for "a table completed" "SELECT * FROM customers ;" && wait_for "its records" "(2 rows)"
text 'SELEC 1 AS moved;'; text $'\e[H'; keys Right Right Right Right Right; text T; keys Enter
wait_for "Home and Right" "SELECT 1 AS moved;" && wait_line "Home's result" "moved"
text '1 AS front;'; keys C-a; text 'SELECT '; keys C-e; keys Enter
wait_for "Ctrl-A, Ctrl-E" "SELECT 1 AS front;"
text 'garbage'; keys C-u; text 'SELECT 3 AS cleared;'; keys Enter
wait_for "Ctrl-U" "kolvsql> SELECT 3 AS cleared;"
text 'SELECT 4 AS bad'; keys C-w; text 'wordgone;'; keys Enter
wait_for "Ctrl-W" "kolvsql> SELECT 4 AS wordgone;"
text 'SELECT 5 AS kept junk'; keys M-b C-k; text ';'; keys Enter
wait_for "Alt-B, Ctrl-K" "kolvsql> SELECT 5 AS kept ;"
text 'SELECT id AS found FROM customers WHERE na'; keys Tab; text "= 'Ada';"; keys Enter
wait_for "a column completed" "WHERE name = 'Ada';"
text '.tab'; keys Tab; keys Enter
wait_for "a dot-command completed" "TABLE_NAME"
# Ctrl-C drops the line at the prompt, and stops a long query.
text 'SELECT 99'; keys C-c
wait_for "Ctrl-C at the prompt" "kolvsql> SELECT 99^C"
text 'SELECT 8 AS afterprompt;'; keys Enter
wait_line "after Ctrl-C at the prompt" "afterprompt"
text 'WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 1000000000) SELECT count(*) AS n FROM c;'
keys Enter
sleep 2
keys C-c
wait_for "Ctrl-C in a long query" "kolvsql: interrupted" 15
text 'SELECT 9 AS afterquery;'; keys Enter
wait_line "after Ctrl-C in a query" "afterquery"
keys C-d
wait_for "Ctrl-D ends" "EXIT=0"
mode=$(stat -c %a "$history" 2>/dev/null)
[ "$mode" = 600 ] || { echo "FAIL the history's file: mode '$mode', not its owner's alone"; failures=$((failures + 1)); }

# The second session has the first one's lines.
session second
keys Up
wait_for "Up: the last line" "kolvsql> SELECT 9 AS afterquery;"
keys Enter
wait_line "it runs again" "afterquery"
keys C-r; text 'front'
wait_for "Ctrl-R" "(search)'front': SELECT 1 AS front;"
keys Enter
wait_line "the line found runs" "front"
keys C-d
wait_for "Ctrl-D ends again" "EXIT=0"

# psql's words at the prompt, and the banner that names .help.
session words
wait_for "the banner" ": .help for help, .quit to leave"
# A statement of two lines is one entry of the history, recalled whole.
text 'SELECT 1 AS multi,'; keys Enter; text '2 AS line;'; keys Enter
wait_line "the two lines' result" "multi | line"
keys Up
wait_for "Up: the statement whole" "kolvsql> SELECT 1 AS multi, 2 AS line;"
keys C-u
# The transaction in the prompt; a long read into a file shows its progress.
text 'BEGIN;'; keys Enter
wait_for "an open transaction in the prompt" "kolvsql*>"
text 'COMMIT;'; keys Enter
text ".output $work/long.csv"; keys Enter
text 'WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 3000000) SELECT i FROM c;'; keys Enter
wait_for "the progress of a long read" "records read" 60
wait_for "the read's end" "kolvsql> " 120
text '.output'; keys Enter
# A column of a table named after the cursor.
text 'SELECT na FROM customers;'; keys Left Left Left Left Left Left Left Left Left Left Left Left Left Left Left Left Tab
wait_for "a column completed before its table" "SELECT name  FROM customers;"
keys C-e C-u
text 'help'; keys Enter
wait_for "help at the prompt" "the tables and views"
text 'SELECT 1 AS x'; keys Enter; text 'quit'; keys Enter
wait_for "quit inside a statement is part of it" "   ...> quit"
keys C-c; text 'exit;'; keys Enter
wait_for "exit at the prompt" "EXIT=0"

grep -qxF 'SELECT 1 AS multi,\n2 AS line;' "$history" ||
    { echo "FAIL the history's file lacks the statement as one entry:"; cat "$history"; failures=$((failures + 1)); }

# A history behind a link: the link stays, its target gets the lines.
mkdir "$work/kept"
printf 'SELECT 6 AS linked;\n' > "$work/kept/target"
ln -s "$work/kept/target" "$work/linked"
session linked "$work/linked"
keys Up
wait_for "Up through a link" "kolvsql> SELECT 6 AS linked;"
keys C-u; text 'SELECT 7 AS throughlink;'; keys Enter
wait_line "it runs" "throughlink"
keys C-d
wait_for "Ctrl-D ends the linked session" "EXIT=0"
[ -L "$work/linked" ] && grep -qx 'SELECT 7 AS throughlink;' "$work/kept/target" ||
    { echo "FAIL the link was replaced, or its target not written"; ls -l "$work" "$work/kept"; failures=$((failures + 1)); }

# A history that is no regular file (a FIFO, as a device would be): said so,
# and neither read (which would wait for ever) nor replaced.
mkfifo "$work/fifo"
session fifo "$work/fifo"
wait_for "the FIFO refused" "is not a regular file: no history is read or kept"
keys C-d
wait_for "Ctrl-D ends the FIFO's session" "EXIT=0"
[ -p "$work/fifo" ] || { echo "FAIL the FIFO was replaced"; ls -l "$work"; failures=$((failures + 1)); }

if [ "$failures" -ne 0 ]; then
    echo "prompt_test: $failures failed"
    exit 1
fi
echo "prompt_test: every key as wanted"
