#!/bin/sh
# One code page on one database, both ways:
#   1. the database's own client (sqlite3, psql, mariadb) writes the samples as Unicode;
#   2. a Windows host in that code page (text_test.cpp) reads them through
#      kolv32.dll and ivlib.dll, and writes its own;
#   3. the client reads what the host wrote: the same characters, the right length.
#
#   round_trip.sh BACKEND LOCALE CODEPAGE HOST SAMPLES DATA_DIR WINE_RUN
#     BACKEND  sqlite | built-in-sqlite | postgres-ansi | postgres-unicode | mariadb (the
#              servers that CTest starts: $KOLV_TEST_SERVICES/<server>/connection)
# IVLIB_DRIVER_TEXT (utf8 | utf16) is the form ivlib.dll hands the driver text
# in.  The Unix driver manager passes UTF-16 on through UCS-2, which has no
# characters beyond U+FFFF: the UTF-16 form leaves those samples out.
set -eu
backend=$1 locale=$2 codepage=$3 host=$4 samples=$5 data=$6 wine_run=$7
form=${IVLIB_DRIVER_TEXT:-utf8}
# (short: the table's name with a sample's must fit PostgreSQL's 63 bytes)
table=t$(echo "${form#utf}_${codepage}_$backend" | tr -c 'a-z0-9\n' '_')
mkdir -p "$data"
work=$(mktemp -d "$data/$table.XXXXXX")
trap 'rm -rf "$work"' EXIT

# key=value of an ODBC connection string
attribute() { printf '%s\n' "$1" | tr ';' '\n' | sed -n "s/^$2=//Ip" | head -n 1; }

case "$backend" in
sqlite|built-in-sqlite)
    database="$work/texts.db"
    connection="DRIVER={SQLite3};Database=$database"
    [ "$backend" = sqlite ] || connection="IVLIB_ENGINE=sqlite;Database=$database"
    client() { sqlite3 -batch -bail "$database" "$1"; }
    characters="length(body)" hex_utf8="hex(body)"
    windows_dir="Z:$(printf '%s' "$work" | tr / '\\')"
    ;;
postgres-*)
    cluster=${KOLV_TEST_SERVICES:-}/postgres/connection
    [ -s "$cluster" ] || { echo "round_trip.sh: no PostgreSQL cluster ($cluster): run it through ctest" >&2; exit 1; }
    driver="PostgreSQL ANSI"
    [ "$backend" = postgres-ansi ] || driver="PostgreSQL Unicode"
    connection=$(sed "s/DRIVER={[^}]*}/DRIVER={$driver}/" "$cluster")
    # The password reaches psql through a password file of this run, never a command line.
    (umask 077; printf '%s:%s:*:%s:%s\n' "$(attribute "$connection" Server)" "$(attribute "$connection" Port)" \
        "$(attribute "$connection" Uid)" "$(attribute "$connection" Pwd)" > "$work/pgpass")
    client() {
        PGPASSFILE="$work/pgpass" PGCLIENTENCODING=UTF8 psql -X -q -A -t -v ON_ERROR_STOP=1 \
            -h "$(attribute "$connection" Server)" -p "$(attribute "$connection" Port)" \
            -U "$(attribute "$connection" Uid)" -d "$(attribute "$connection" Database)" -c "$1"
    }
    characters="length(body)" hex_utf8="upper(encode(convert_to(body, 'UTF8'), 'hex'))"
    windows_dir=
    ;;
mariadb)
    server=${KOLV_TEST_SERVICES:-}/mariadb
    [ -s "$server/connection" ] || { echo "round_trip.sh: no MariaDB server ($server): run it through ctest" >&2; exit 1; }
    connection=$(cat "$server/connection")
    # The login reaches the client through the server's option file, never a command line.
    client() {
        mariadb --defaults-extra-file="$server/client.cnf" --batch --skip-column-names -e "$1" | tr '\t' '|'
    }
    characters="char_length(body)" hex_utf8="hex(body)"
    windows_dir=
    ;;
*)
    echo "round_trip.sh: unknown backend $backend" >&2; exit 2 ;;
esac

# The samples of this code page, for the host as they stand in SAMPLES, and
# here as kind and text, one a line.
LC_ALL=C awk -F '\t' -v cp="$codepage" -v form="$form" \
    '$1 == cp && !(form == "utf16" && $4 ~ /[\360-\364]/)' "$samples" > "$work/samples.txt"
awk -F '\t' '{ print $2 "\t" $4 }' "$work/samples.txt" > "$work/samples"
[ -s "$work/samples" ] || { echo "no samples for code page $codepage" >&2; exit 1; }

client "DROP TABLE IF EXISTS $table" >/dev/null
client "CREATE TABLE $table (id INTEGER, origin VARCHAR(10), body VARCHAR(2000))" >/dev/null
n=0
while IFS="$(printf '\t')" read -r kind text; do
    n=$((n + 1))
    client "INSERT INTO $table VALUES ($n, 'client', '$text')" >/dev/null
done < "$work/samples"

KOLV_TEXT_CONNECTION=$connection KOLV_TEXT_TABLE=$table KOLV_TEXT_CODEPAGE=$codepage \
KOLV_TEXT_SAMPLES="Z:$work/samples.txt" KOLV_TEXT_WINDOWS_DIR=$windows_dir \
KOLV_TEXT_ANSI_DRIVER=$([ "$backend" = postgres-ansi ] && echo 1 || true) \
    LANG=$locale LC_ALL= "$wine_run" "$host"

# What the host wrote, as the client reads it.
utf8_hex() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n' | tr a-f A-F; }
characters() { printf '%s' "$1" | LC_ALL=C.UTF-8 wc -m | tr -d ' '; }
expected=$work/expected actual=$work/actual
: > "$expected"
n=0
while IFS="$(printf '\t')" read -r kind text; do
    n=$((n + 1))
    [ "$kind" = whole ] || continue
    long=
    for _ in $(seq 40); do long=$long$text; done
    printf '%s|%s|%s\n' $((100 + n)) "$(characters "$text")" "$(utf8_hex "$text")" >> "$expected"
    printf '%s|%s|%s\n' $((200 + n)) "$(characters "$long")" "$(utf8_hex "$long")" >> "$expected"
done < "$work/samples"
sort -t '|' -k1,1n "$expected" -o "$expected"
client "SELECT id, $characters, $hex_utf8 FROM $table WHERE origin <> 'client' ORDER BY id" > "$actual"
if ! diff -u "$expected" "$actual"; then
    echo "round_trip.sh: the client reads other text than the host wrote (id|length|UTF-8 bytes)" >&2
    exit 1
fi
echo "round_trip.sh: code page $codepage on $backend, driver text $form: both ways whole"
