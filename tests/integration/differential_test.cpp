// The same statements on one SQLite file through the SQLite ODBC driver and
// through the SQLite built into ivlib.dll: every column description and
// every value must agree, but for the differences the README lists, each a
// row of kDifferences.
#include <windows.h>

#include <map>
#include <sstream>

#include "stack.h"

namespace {

// What one route said of a statement: its code, and then each column's
// description and each record's values, one line each.
std::vector<std::string> Answer(int connection, const char *sql)
{
    std::vector<std::string> lines;
    const int statement = KOLVExecSQL_(connection, sql);
    if (statement <= 0) {
        lines.push_back("failed");
        return lines;
    }
    const int columns = KOLVNumCols_(statement);
    for (int c = 1; c <= columns; ++c) {
        char name[IVLIB_NAME_CAPACITY] = "";
        KOLVColNameBuf_(c, 0, statement, name);
        std::ostringstream line;
        line << "column " << c << " " << name << ": type " << KOLVColType_(statement, c) << ", class "
             << KOLVColDBType_(statement, c) << ", width " << KOLVColWidth_(statement, c) << ", scale "
             << KOLVColScale_(statement, c) << ", precision " << KOLVColPrecision_(statement, c);
        lines.push_back(line.str());
    }
    if (columns == 0)
        lines.push_back("changed " + std::to_string(KOLVFetchNumRecs_(statement)));
    for (int record = 1; columns > 0 && KOLVFetchNext_(statement) == IVLIB_OK; ++record)
        for (int c = 1; c <= columns; ++c) {
            char value[IVLIB_VALUE_CAPACITY] = "";
            const int code = KOLVValCharBuf_(statement, c, value);
            lines.push_back("record " + std::to_string(record) + " column " + std::to_string(c) + ": " + value +
                            (code ? " (" + std::to_string(code) + ")" : ""));
        }
    KOLVQryFree_(statement);
    return lines;
}

// Where the two routes may answer differently (the README's list): the
// statement, the line of the ODBC driver's answer, and the built-in one's.
struct Difference {
    const char *sql;
    const char *odbc;
    const char *builtIn;
};
const Difference kDifferences[] = {
    // NUMERIC(10,2): the driver describes a double and loses its scale.
    {"SELECT * FROM typed ORDER BY id", "column 4 price: type 8, class 3, width 10, scale 0, precision 10",
     "column 4 price: type 2, class 3, width 10, scale 2, precision 10"},
    // An expression: the driver has no type for it, the built-in engine its first value's.
    {"SELECT 1 + 1 AS two, 2.5 AS half, 'x' AS x", "column 1 two: type 12, class 1, width 255, scale 0, precision 255",
     "column 1 two: type -5, class 2, width 20, scale 0, precision 20"},
    {"SELECT 1 + 1 AS two, 2.5 AS half, 'x' AS x", "column 2 half: type 12, class 1, width 255, scale 0, precision 255",
     "column 2 half: type 8, class 3, width 54, scale 0, precision 54"},
    {"SELECT name, count(*) AS n FROM typed GROUP BY name ORDER BY name",
     "column 2 n: type 12, class 1, width 255, scale 0, precision 255",
     "column 2 n: type -5, class 2, width 20, scale 0, precision 20"},
};

TEST(Differential, TheBuiltInEngineAnswersAsTheOdbcDriverButForTheListedDifferences)
{
    RecordMessageBoxes(true);
    ASSERT_EQ(KOLVLibInit_(), 0);
    const std::string file = TestFile("differential.db");
    const int odbc = KOLVConnect_(("DRIVER={SQLite3};Database=" + file).c_str());
    const int builtIn = KOLVConnect_(("IVLIB_ENGINE=sqlite;Database=" + file).c_str());
    ASSERT_GT(odbc, 0) << qeErrMsg();
    ASSERT_GT(builtIn, 0) << qeErrMsg();
    for (const char *sql :
         {"CREATE TABLE typed (id INTEGER PRIMARY KEY, name VARCHAR(20), note TEXT, price NUMERIC(10,2), "
          "ratio REAL, born DATE, seen TIMESTAMP, data BLOB, flag BOOLEAN, small SMALLINT, big BIGINT, code CHAR(3))",
          "INSERT INTO typed VALUES (1, 'Straße', 'a longer text', 12.5, 0.125, '2026-12-21', "
          "'2026-12-21 10:11:12', x'00FF41', 1, -3, 9007199254740993, 'ab ')",
          "INSERT INTO typed (id) VALUES (2)",
          "INSERT INTO typed (id, name, note) VALUES (3, '', 'Ελληνικά')",
          // BLOBs where the declared type is another: bytes that are no text.
          "INSERT INTO typed (id, note, small, name) VALUES (4, x'00FF', x'41', x'')"})
        ASSERT_GT(KOLVQryFree_(KOLVExecSQL_(odbc, sql)), -1) << sql << ": " << qeErrMsg();
    const char *statements[] = {
        "SELECT * FROM typed ORDER BY id",
        "SELECT 1 + 1 AS two, 2.5 AS half, 'x' AS x",
        "SELECT name, count(*) AS n FROM typed GROUP BY name ORDER BY name",
        "SELECT id FROM typed WHERE 0",
        "SELECT note, small, name FROM typed WHERE id = 4",
        "SELECT 1 AS a; SELECT 2 AS b",  // refused by both: one statement a text
        // Writes that change as much the second time, on the other route.
        "UPDATE typed SET small = small WHERE id < 3",
        "DELETE FROM typed WHERE id = 99",
        "WITH n(i) AS (SELECT 7) INSERT OR REPLACE INTO typed (id) SELECT i FROM n",
        "WITH d(i) AS (SELECT 8) DELETE FROM typed WHERE id IN (SELECT i FROM d)",
    };
    for (const char *sql : statements) {
        SCOPED_TRACE(sql);
        const std::vector<std::string> fromOdbc = Answer(odbc, sql), fromBuiltIn = Answer(builtIn, sql);
        ASSERT_EQ(fromOdbc.size(), fromBuiltIn.size());
        for (size_t i = 0; i < fromOdbc.size(); ++i) {
            if (fromOdbc[i] == fromBuiltIn[i])
                continue;
            bool listed = false;
            for (const Difference &d : kDifferences)
                listed |= sql == std::string(d.sql) && fromOdbc[i] == d.odbc && fromBuiltIn[i] == d.builtIn;
            EXPECT_TRUE(listed) << "ODBC:     " << fromOdbc[i] << "\nbuilt in: " << fromBuiltIn[i];
        }
    }
    EXPECT_EQ(KOLVDisconnect_(builtIn), IVLIB_OK);
    EXPECT_EQ(KOLVDisconnect_(odbc), IVLIB_OK);
    EXPECT_EQ(KOLVLibTerm_(), 0);
    TakeShownBoxes();
}

}  // namespace
