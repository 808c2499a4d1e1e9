#!/bin/sh
# Writes the SQLite file of the scale test, once: RECORDS records of 4
# columns, as benchmarks/ reads them.  Kept between runs of the same build.
#   scale_database.sh FILE RECORDS
set -eu
file=$1 records=$2
if [ -s "$file" ] && [ "$(sqlite3 "$file" 'SELECT COUNT(*) FROM bench' 2>/dev/null)" = "$records" ]; then
    exit 0
fi
mkdir -p "$(dirname "$file")"
rm -f "$file" "$file.part"
sqlite3 "$file.part" "CREATE TABLE bench (id INTEGER PRIMARY KEY, name VARCHAR(40), amount NUMERIC(12,2), note VARCHAR(200));
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $records)
    INSERT INTO bench SELECT i, printf('customer %05d', i % 50000), (i * 7 % 100000) + (i % 100) / 100.0,
                             'note for record ' || i FROM n;"
mv "$file.part" "$file"
