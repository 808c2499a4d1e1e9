// One scenario suite, run on every backend: SQL through the real kolv32.dll
// entry points, over the real ivlib.dll and a real ODBC driver.
#include <windows.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <map>
#include <cstring>

#include "stack.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Runs SQL through the adapter's entry points on each backend listed at the end and expects the
// same answers, apart from the exceptions the tests spell out through GetParam(). A test usually
// builds its tables with Run, gets a statement from Execute or a KOLV call, fetches a record,
// reads its columns by number from 1, and frees the statement. Tests that care whether the adapter
// reported an error collect its message boxes with TakeShownBoxes. Statements belong to the
// connection they were made on, so disconnecting ends them too.
class Scenario : public StackTest {};

TEST_P(Scenario, CreateInsertAndSelectWithNullsAndNumbers)
{
    Run("CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(40), qty INTEGER, price NUMERIC(10,2))");
    Run("INSERT INTO items VALUES (1, 'bolt', 250, 0.25)");
    Run("INSERT INTO items VALUES (2, NULL, -7, NULL)");
    Run("INSERT INTO items VALUES (3, 'it''s \"quoted\"', 0, 12.5)");

    int statement = Execute("SELECT id, name, qty, price FROM items ORDER BY id");
    ASSERT_GT(statement, 0);
    ASSERT_EQ(KOLVNumCols_(statement), 4);
    const char *names[] = {"id", "name", "qty", "price"};
    for (int c = 1; c <= 4; ++c) {
        char name[IVLIB_NAME_CAPACITY] = "";
        // Other calls pass 0 as the second argument; the name must come back the same with a
        // nonzero one.
        EXPECT_EQ(KOLVColNameBuf_(c, 0x5EED, statement, name), IVLIB_OK);
        EXPECT_STREQ(name, names[c - 1]);
    }
    // Record numbers start at 1, so 0 means that the statement has run but nothing has been
    // fetched yet.
    EXPECT_EQ(KOLVRecNum_(statement), 0);

    ASSERT_EQ(KOLVFetchNext_(statement), IVLIB_OK);
    EXPECT_EQ(Value(statement, 2), "bolt");
    EXPECT_EQ(Value(statement, 3), "250");
    // Compared as a number, so that a driver's way of writing decimals does not matter. 0.25 is
    // exact in binary, which makes the plain equality sound.
    EXPECT_EQ(std::stod(Value(statement, 4)), 0.25);

    ASSERT_EQ(KOLVFetchNext_(statement), IVLIB_OK);
    // The text alone cannot tell NULL from an empty string; the code can.
    int code = 0;
    EXPECT_EQ(Value(statement, 2, &code), "");
    EXPECT_EQ(code, IVLIB_NULL_VALUE) << "NULL shows as the adapter's empty text";
    EXPECT_EQ(Value(statement, 3), "-7");

    ASSERT_EQ(KOLVFetchNext_(statement), IVLIB_OK);
    EXPECT_EQ(Value(statement, 2), "it's \"quoted\"");
    EXPECT_EQ(KOLVRecNum_(statement), 3);
    EXPECT_EQ(KOLVFetchNext_(statement), IVLIB_NO_MORE_RECORDS);
    // Fetching again after the end must repeat the same answer, not fail or start over.
    EXPECT_EQ(KOLVFetchNext_(statement), IVLIB_NO_MORE_RECORDS);
    EXPECT_EQ(KOLVQryFree_(statement), IVLIB_OK);

    // Records 1 and 2 match and both really change, 250 to 251 and -7 to -6, so a driver counting
    // matched rows and one counting changed rows agree on 2.
    int update = Execute("UPDATE items SET qty = qty + 1 WHERE id < 3");
    EXPECT_EQ(KOLVNumCols_(update), 0);
    EXPECT_EQ(KOLVFetchNumRecs_(update), 2) << "rows changed";
    KOLVQryFree_(update);
    EXPECT_TRUE(TakeShownBoxes().empty());
}

TEST_P(Scenario, LongTextIsCutAtTheLimitAndNeverPastIt)
{
    // 5000 bytes in all. The digits in front reveal a read that does not begin at the first byte.
    const std::string text = "0123456789" + std::string(4990, 'x');
    Run("CREATE TABLE notes (body VARCHAR(6000))");
    Run("INSERT INTO notes VALUES ('" + text + "')");
    int statement = Execute("SELECT body FROM notes");
    ASSERT_EQ(KOLVFetchNext_(statement), IVLIB_OK);

    struct Row { int limit; size_t kept; int code; };
    // The limit includes the terminating zero: 11 keeps 10 characters, 1 keeps none, 5000 still
    // loses the last one, and 5001 is the first to hold the whole text.
    const Row rows[] = {{11, 10, IVLIB_TRUNCATED}, {1, 0, IVLIB_TRUNCATED}, {5000, 4999, IVLIB_TRUNCATED},
                        {5001, 5000, IVLIB_OK}, {8000, 5000, IVLIB_OK}};
    // The record is fetched once and its column read anew for every limit, so a truncated read
    // must not use up the value.
    for (const Row &row : rows) {
        // The 16 extra bytes are a guard: a write beyond the limit would replace some of the '#'
        // marks checked below.
        std::vector<char> buffer(row.limit + 16, '#');
        EXPECT_EQ(KOLVValCharBufLimit_(statement, 1, buffer.data(), row.limit), row.code) << "limit " << row.limit;
        EXPECT_EQ(std::string(buffer.data()), text.substr(0, row.kept)) << "limit " << row.limit;
        EXPECT_TRUE(std::all_of(buffer.begin() + row.limit, buffer.end(), [](char c) { return c == '#'; }))
            << "wrote past the limit " << row.limit;
    }
    std::vector<char> buffer(IVLIB_VALUE_CAPACITY + 16, '#');
    // Truncation is expected only as long as IVLIB_VALUE_CAPACITY is at most 5000; if it grows
    // beyond that, the text above has to grow too.
    EXPECT_EQ(KOLVValCharBuf_(statement, 1, buffer.data()), IVLIB_TRUNCATED) << "limit 0 is the default capacity";
    EXPECT_EQ(std::strlen(buffer.data()), IVLIB_VALUE_CAPACITY - 1u);
    EXPECT_EQ(buffer[IVLIB_VALUE_CAPACITY], '#');
    KOLVQryFree_(statement);
}

// 40000 records: more than a narrow result can count, so the count and the
// record number reach the host through the adapter's wide results, while
// KOLVFetchRandom_ can address only the first 32767.
TEST_P(Scenario, RecordsAreCountedAndReadInAnyOrder)
{
    // MariaDB stops a recursion after 1000 rounds, and says nothing.
    if (GetParam() == Backend::MariaDB)
        Run("SET max_recursive_iterations = 100000");
    int statement = Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
                            "SELECT i FROM n");
    ASSERT_GT(statement, 0);
    // Counted before anything is fetched; the reads below then show that counting did not use the
    // records up.
    EXPECT_EQ(KOLVFetchNumRecs_(statement), 40000) << qeErrMsg();

    // Jumps forward and back between distant records, and includes 32767, the largest positive
    // 16-bit number.
    for (int n : {30000, 1, 32767, 2}) {
        ASSERT_EQ(KOLVFetchRandom_(statement, n), IVLIB_OK) << n;
        EXPECT_EQ(Value(statement, 1), std::to_string(n));
        EXPECT_EQ(KOLVRecNum_(statement), n);
    }
    EXPECT_EQ(KOLVFetchRandom_(statement, 0), IVLIB_ERR_RANGE);
    EXPECT_EQ(KOLVFetchRandom_(statement, 40000), IVLIB_ERR_RANGE) << "40000 reaches the library as -25536";
    EXPECT_NE(std::string(qeErrMsg()), "");

    // Starting at the last record that can be addressed directly, the loop steps on to 40000. The
    // fetch that fails moves the number once more, to 40001.
    ASSERT_EQ(KOLVFetchRandom_(statement, 32767), IVLIB_OK);
    while (KOLVFetchNext_(statement) == IVLIB_OK) {
    }
    EXPECT_EQ(KOLVRecNum_(statement), 40001) << "past the last record";
    KOLVQryFree_(statement);
}

// Enough records for several fetches from the driver, with NULLs and with
// texts on both sides of 255 bytes, read forward, counted half way, with
// the columns read in any order and again, then backward.
TEST_P(Scenario, ManyRecordsKeepEveryValueWhole)
{
    constexpr int kRecords = 150;
    // Gives the text expected for a record. Multiples of 7 get 250 + id / 7 letters: 251 at id 7,
    // 255 at 35, 256 at 42. Other multiples of 5 are inserted as NULL and read as "". A multiple
    // of both, such as 35, is a long text and not NULL.
    auto note = [](int id) {
        return id % 7 == 0 ? std::string(250 + id / 7, 'a' + id % 26) : id % 5 == 0 ? "" : "note " + std::to_string(id);
    };
    Run("CREATE TABLE many (id INTEGER, note VARCHAR(1000))");
    std::string insert = "INSERT INTO many VALUES ";
    for (int id = 1; id <= kRecords; ++id)
        insert += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " +
                  (id % 5 == 0 && id % 7 != 0 ? "NULL" : "'" + note(id) + "'") + ")";
    Run(insert);

    // Declared outside the loop because expectRecord holds it by reference and so reads whichever
    // statement was opened last.
    int statement = 0;
    auto expectRecord = [&](int id) {
        int code = 0;
        // Column 2 is read before column 1 and then once more. ODBC's SQLGetData does not promise
        // either, so the library has to provide it whatever the driver allows.
        EXPECT_EQ(Value(statement, 2, &code), note(id)) << "record " << id;
        EXPECT_EQ(code, id % 5 == 0 && id % 7 != 0 ? IVLIB_NULL_VALUE : IVLIB_OK) << "record " << id;
        EXPECT_EQ(Value(statement, 1), std::to_string(id)) << "record " << id;
        EXPECT_EQ(Value(statement, 2), note(id)) << "record " << id << ", read again";
    };
    // Counted while the rows are being read, and once the last of them are.
    for (int countedAt : {kRecords / 2, kRecords - 10}) {
        statement = Execute("SELECT id, note FROM many ORDER BY id");
        ASSERT_GT(statement, 0);
        for (int id = 1; id <= kRecords; ++id) {
            ASSERT_EQ(KOLVFetchNext_(statement), IVLIB_OK) << id;
            // The count comes between the fetch and the check of the same record, so it must
            // neither move the position nor lose the current values. It happens at records 75 and
            // 140.
            if (id == countedAt) {
                EXPECT_EQ(KOLVFetchNumRecs_(statement), kRecords) << "counted at " << id;
            }
            expectRecord(id);
        }
        EXPECT_EQ(KOLVFetchNext_(statement), IVLIB_NO_MORE_RECORDS);
        // Only the first statement is freed here; the second stays open for the backward reads and
        // is freed after them.
        if (countedAt == kRecords / 2)
            KOLVQryFree_(statement);
    }
    // Visits 150, 137 and so on down to 7, meeting NULLs at 150, 85 and 20 and long texts at 98
    // and 7.
    for (int id = kRecords; id >= 1; id -= 13) {
        ASSERT_EQ(KOLVFetchRandom_(statement, id), IVLIB_OK) << id;
        expectRecord(id);
    }
    KOLVQryFree_(statement);
}

TEST_P(Scenario, ColumnDescriptions)
{
    Run("CREATE TABLE described (i INTEGER, v VARCHAR(25), n NUMERIC(10,2), d DATE)");
    Run("INSERT INTO described VALUES (1, 'a', 1.5, '2026-12-20')");
    // No record is fetched in this test: the descriptions must be available as soon as the
    // statement has run.
    int statement = Execute("SELECT i, v, n, d FROM described");
    ASSERT_GT(statement, 0);
    EXPECT_EQ(KOLVColType_(statement, 1), SQL_INTEGER);
    EXPECT_EQ(KOLVColType_(statement, 2), SQL_VARCHAR);
    // Compared by class, because the exact type of a column may differ between drivers while its
    // class must not.
    const int classes[] = {IVLIB_CLASS_INTEGER, IVLIB_CLASS_TEXT, IVLIB_CLASS_DECIMAL, IVLIB_CLASS_DATETIME};
    for (int c = 1; c <= 4; ++c)
        EXPECT_EQ(KOLVColDBType_(statement, c), classes[c - 1]) << "column " << c;
    EXPECT_EQ(KOLVColWidth_(statement, 2), 25);
    EXPECT_EQ(KOLVColScale_(statement, 2), 0);
    // SQLite's driver describes NUMERIC(10,2) as a double and loses the scale.
    if (GetParam() != Backend::SQLite) {
        EXPECT_EQ(KOLVColScale_(statement, 3), 2);
        EXPECT_EQ(KOLVColPrecision_(statement, 3), 10);
    }
    // Columns run from 1 to 4, so 5 and 0 test both ends. The error arrives in the same int that
    // otherwise carries the type or width.
    EXPECT_EQ(KOLVColType_(statement, 5), IVLIB_ERR_RANGE);
    EXPECT_EQ(KOLVColWidth_(statement, 0), IVLIB_ERR_RANGE);
    KOLVQryFree_(statement);
}

// Searches the columns in order and ignores case, so a driver may spell catalog names in either.
// Returns 0 if none matches, which cannot be mistaken for a column since those start at 1.
int ColumnNamed(int statement, const char *wanted)
{
    for (int c = 1; c <= KOLVNumCols_(statement); ++c) {
        char name[IVLIB_NAME_CAPACITY];
        KOLVColNameBuf_(c, 0, statement, name);
        if (_stricmp(name, wanted) == 0)
            return c;
    }
    return 0;
}

// Collects one column from all records not yet fetched, which leaves the statement at its end but
// still for the caller to free. An unknown column gives an empty list without fetching, and a
// value longer than 255 bytes is cut.
std::vector<std::string> ColumnValues(int statement, const char *columnName)
{
    std::vector<std::string> values;
    int column = ColumnNamed(statement, columnName);
    char value[256];
    while (column && KOLVFetchNext_(statement) == IVLIB_OK) {
        KOLVValCharBufLimit_(statement, column, value, sizeof value);
        values.push_back(value);
    }
    return values;
}

TEST_P(Scenario, CatalogAnswersAreReadLikeResults)
{
    Run("CREATE TABLE catalog_probe (probe_id INTEGER, probe_text VARCHAR(10))");
    Run("CREATE VIEW catalog_view AS SELECT probe_id FROM catalog_probe");

    int tables = KOLVTables_(connection_, "catalog%");
    ASSERT_GT(tables, 0) << qeErrMsg();
    std::vector<std::string> names = ColumnValues(tables, "TABLE_NAME");
    // Sorted because the order in which tables and views are listed is not under test; the columns
    // below are left unsorted, as they must follow the table's own order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"catalog_probe", "catalog_view"}));
    KOLVQryFree_(tables);

    int columns = KOLVColumns_(connection_, "catalog_probe");
    ASSERT_GT(columns, 0) << qeErrMsg();
    EXPECT_EQ(ColumnValues(columns, "COLUMN_NAME"), (std::vector<std::string>{"probe_id", "probe_text"}));
    KOLVQryFree_(columns);
}

TEST_P(Scenario, LongCatalogPatternsAnswerAtOnce)
{
    Run("CREATE TABLE catalog_probe (probe_id INTEGER)");
    // A run of "%" is one; a pattern longer than any name's fails, with nothing sent
    // to a driver.
    const std::string percents = "catalog_pro" + std::string(4000, '%');
    int columns = KOLVColumns_(connection_, percents.c_str());
    ASSERT_GT(columns, 0) << qeErrMsg();
    EXPECT_EQ(ColumnValues(columns, "COLUMN_NAME"), (std::vector<std::string>{"probe_id"}));
    KOLVQryFree_(columns);
    // None of these can be shortened as a run of "%" can: each "_" stands for exactly one
    // character, so the last pattern needs a name of 1011.
    for (const std::string &pattern : {std::string(4000, 'a'), std::string(2000, 'a') + "%", "catalog_pro" + std::string(1000, '_')}) {
        if (GetParam() == Backend::BuiltInSQLite) {  // no bound on a name's length: it matches none
            // Both calls are made before the loop body runs, so two catalog answers are open on
            // the connection at the same time.
            for (int answer : {KOLVColumns_(connection_, pattern.c_str()), KOLVTables_(connection_, pattern.c_str())}) {
                ASSERT_GT(answer, 0) << qeErrMsg();
                EXPECT_EQ(KOLVFetchNext_(answer), IVLIB_NO_MORE_RECORDS);
                KOLVQryFree_(answer);
            }
            continue;
        }
        EXPECT_EQ(KOLVColumns_(connection_, pattern.c_str()), 0);
        EXPECT_NE(std::string(qeErrMsg()).find("longer than a pattern for names"), std::string::npos) << qeErrMsg();
        EXPECT_EQ(KOLVTables_(connection_, pattern.c_str()), 0);
        EXPECT_NE(std::string(qeErrMsg()).find("the table pattern"), std::string::npos) << qeErrMsg();
    }
}

TEST_P(Scenario, OdbcInformationAsText)
{
    char text[IVLIB_INFO_CAPACITY] = "";
    ASSERT_EQ(KOLVGetODBCInfoCharBuf_(connection_, SQL_DBMS_NAME, text), IVLIB_OK) << qeErrMsg();
    EXPECT_STREQ(text, DbmsOf(GetParam()));
    ASSERT_EQ(KOLVGetODBCInfoCharBuf_(connection_, SQL_MAX_COLUMN_NAME_LEN, text), IVLIB_OK) << qeErrMsg();
    EXPECT_GE(std::atoi(text), 0);
    // The round trip through atoi proves that the text is a plain decimal number, without padding
    // or anything after it. 0 is allowed above because ODBC uses it for no limit or an unknown
    // one.
    EXPECT_EQ(std::to_string(std::atoi(text)), text);
    EXPECT_EQ(KOLVGetODBCInfoCharBuf_(connection_, 9999, text), IVLIB_ERR_ARGUMENT);
}

// True if at least one of the words occurs, ignoring the text's case. The text is taken by value
// since it is lowered in place; the words must already be in lower case or they cannot match.
bool Mentions(std::string text, std::initializer_list<const char *> words)
{
    std::transform(text.begin(), text.end(), text.begin(), ::tolower);
    return std::any_of(words.begin(), words.end(), [&](const char *w) { return text.find(w) != std::string::npos; });
}

TEST_P(Scenario, FailingStatementsShowTheDriversText)
{
    EXPECT_EQ(KOLVExecSQL_(connection_, "SELEC 1"), 0);
    std::string text = qeErrMsg();
    EXPECT_TRUE(Mentions(text, {"syntax error", "error in your sql syntax"})) << text;
    // Taking the boxes also removes them, which is why the second failure below finds exactly one
    // again.
    std::vector<ShownBox> shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "SQL Warning");
    EXPECT_EQ(shown[0].text, text);

    Run("CREATE TABLE once (id INTEGER PRIMARY KEY)");
    Run("INSERT INTO once VALUES (1)");
    // Allocating succeeds although the insert repeats key 1: the violation appears only when the
    // statement runs. Unlike a failed KOLVExecSQL_, which returns 0, this leaves a statement that
    // has to be freed.
    int statement = KOLVQryAllocate_(connection_, "INSERT INTO once VALUES (1)");
    ASSERT_GT(statement, 0) << qeErrMsg();
    EXPECT_EQ(KOLVSQLExecute_(statement), IVLIB_ERR_DATABASE);
    text = qeErrMsg();
    EXPECT_TRUE(Mentions(text, {"unique", "duplicate"})) << text;
    shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "SQL Warning");
    EXPECT_EQ(shown[0].text, text);
    EXPECT_EQ(KOLVQryFree_(statement), IVLIB_OK);

    EXPECT_EQ(Query("SELECT COUNT(*) FROM once"), (Rows{{"1"}})) << "the connection goes on after a failure";
}

// The drivers disagree, the host sees one answer: an UPDATE counts the rows it
// matched (MariaDB's driver counts those it changed), a bit reads as 0 or 1
// and binary values as hex (each driver writes its own text for them), and a
// text column's type is SQL_VARCHAR in the catalog too (MariaDB's says
// SQL_WVARCHAR there).
TEST_P(Scenario, DriversDisagreeTheHostSeesOneAnswer)
{
    struct Dialect { const char *bit, *binary, *yes, *no, *bytes; };
    const Dialect dialect = GetParam() == Backend::PostgreSQL ? Dialect{"BOOLEAN", "BYTEA", "true", "false", "'\\x00ff41'::bytea"}
                          : GetParam() == Backend::MariaDB    ? Dialect{"BIT(1)", "BLOB", "b'1'", "b'0'", "x'00ff41'"}
                                                              : Dialect{"BOOLEAN", "BLOB", "1", "0", "x'00ff41'"};
    Run(std::string("CREATE TABLE alike (id INTEGER, flag ") + dialect.bit + ", bytes " + dialect.binary +
        ", label VARCHAR(10))");
    Run(std::string("INSERT INTO alike VALUES (1, ") + dialect.yes + ", " + dialect.bytes + ", 'same')");
    Run(std::string("INSERT INTO alike VALUES (2, ") + dialect.no + ", NULL, 'same')");

    int statement = Execute("UPDATE alike SET label = 'same'");
    EXPECT_EQ(KOLVFetchNumRecs_(statement), 2) << "rows matched, though none changed";
    KOLVQryFree_(statement);
    // The hex digits come back in upper case although the literals use lower case, and a NULL
    // binary value reads as empty text.
    EXPECT_EQ(Query("SELECT flag, bytes FROM alike ORDER BY id"), (Rows{{"1", "00FF41"}, {"0", ""}}));

    statement = Execute("SELECT label FROM alike");
    EXPECT_EQ(KOLVColType_(statement, 1), SQL_VARCHAR);
    KOLVQryFree_(statement);
    int columns = KOLVColumns_(connection_, "alike");
    ASSERT_GT(columns, 0) << qeErrMsg();
    const int name = ColumnNamed(columns, "COLUMN_NAME"), type = ColumnNamed(columns, "DATA_TYPE");
    std::map<std::string, std::string> types;
    char text[64], column[IVLIB_NAME_CAPACITY];
    while (KOLVFetchNext_(columns) == IVLIB_OK) {
        KOLVValCharBufLimit_(columns, name, column, sizeof column);
        KOLVValCharBufLimit_(columns, type, text, sizeof text);
        types[column] = text;
    }
    // If the catalog did not list the column, the map would give an empty string here and the
    // check would fail.
    EXPECT_EQ(types["label"], std::to_string(SQL_VARCHAR));
    KOLVQryFree_(columns);
}

TEST_P(Scenario, PreparedStatementsRunAgainAndEnd)
{
    Run("CREATE TABLE counted (id INTEGER)");
    int statement = KOLVQryAllocate_(connection_, "SELECT COUNT(*) FROM counted");
    ASSERT_GT(statement, 0) << qeErrMsg();
    ASSERT_EQ(KOLVQryPrepare_(statement), IVLIB_OK) << qeErrMsg();
    // Prepared once and run three times. Each run must see the row inserted after the one before,
    // so the counts are 0, 1 and 2. The statement is executed again without its earlier result
    // being read to the end or closed.
    for (int expected = 0; expected < 3; ++expected) {
        ASSERT_EQ(KOLVSQLExecute_(statement), IVLIB_OK) << qeErrMsg();
        ASSERT_EQ(KOLVFetchNext_(statement), IVLIB_OK);
        EXPECT_EQ(Value(statement, 1), std::to_string(expected));
        Run("INSERT INTO counted VALUES (" + std::to_string(expected) + ")");
    }
    // Ending drops the result but keeps the statement and its SQL, so fetching fails while
    // executing works again.
    EXPECT_EQ(KOLVEndSQL_(statement), IVLIB_OK);
    EXPECT_EQ(KOLVFetchNext_(statement), IVLIB_ERR_STATE) << "no result after it ended";
    EXPECT_EQ(KOLVSQLExecute_(statement), IVLIB_OK) << "an ended statement runs again";
    EXPECT_EQ(KOLVQryFree_(statement), IVLIB_OK);
    EXPECT_TRUE(TakeShownBoxes().empty());
}

TEST_P(Scenario, HandlesAreRejectedOnceFreed)
{
    int statement = Execute("SELECT 1");
    ASSERT_EQ(KOLVQryFree_(statement), IVLIB_OK);
    EXPECT_EQ(KOLVFetchNext_(statement), IVLIB_ERR_HANDLE);
    EXPECT_NE(std::string(qeErrMsg()), "");
    EXPECT_EQ(KOLVQryFree_(statement), IVLIB_ERR_HANDLE);

    int second = KOLVConnect_(ConnectionString(GetParam(), "second_connection").c_str());
    ASSERT_GT(second, 0) << qeErrMsg();
    int onSecond = KOLVExecSQL_(second, "SELECT 2");
    ASSERT_GT(onSecond, 0) << qeErrMsg();
    // The statement on this connection is deliberately not freed first, as disconnecting has to do
    // it.
    EXPECT_EQ(KOLVDisconnect_(second), IVLIB_OK);
    EXPECT_EQ(KOLVFetchNext_(onSecond), IVLIB_ERR_HANDLE) << "a connection's statements go with it";
    EXPECT_EQ(KOLVDisconnect_(second), IVLIB_ERR_HANDLE);
    EXPECT_EQ(KOLVExecSQL_(second, "SELECT 3"), 0);
    // Of all the failing calls in this test only KOLVExecSQL_ shows a box; the others just return
    // their code.
    EXPECT_EQ(TakeShownBoxes().size(), 1u);
    EXPECT_EQ(KOLVNumCols_(connection_), IVLIB_ERR_HANDLE) << "a connection is not a statement";
}

// Every test above runs once for each backend. A further one would take the last branch of the
// dialect choice and be treated as an ODBC driver in the catalog test unless those conditions name
// it.
INSTANTIATE_TEST_SUITE_P(Backends, Scenario, ::testing::Values(Backend::SQLite, Backend::PostgreSQL, Backend::MariaDB, Backend::BuiltInSQLite), BackendName);

}  // namespace
