// The statements of a script through the ODBC driver itself: SQLExecDirect,
// SQLFetch, SQLGetData as SQL_C_CHAR, SQLRowCount.  Under Wine the drivers are
// Unix programs that speak UTF-8 in the 8-bit calls, as the script and the
// outcome are (outcome.h).
#include "outcome.h"

using namespace differential;

namespace {

// Reads only the first diagnostic record of the handle. Returns its five-character SQLSTATE, or ""
// when there is no record to read, in which case *text keeps its old value. A message longer than
// the buffer comes back cut, since SQL_SUCCESS_WITH_INFO passes the test too.
std::string State(SQLSMALLINT kind, SQLHANDLE handle, std::string *text = nullptr)
{
    SQLCHAR state[6] = "", message[1024] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(kind, handle, 1, state, &native, message, sizeof message, &length)))
        return "";
    if (text)
        *text = reinterpret_cast<const char *>(message);
    return reinterpret_cast<const char *>(state);
}

// Must run right after the failing call: the next ODBC call on stmt replaces its diagnostics, and
// freeing stmt discards them.
void Failed(Outcome *outcome, SQLHSTMT stmt, const char *at)
{
    std::string message;
    const std::string state = State(SQL_HANDLE_STMT, stmt, &message);
    outcome->Error(state, at, message);
}

// The whole value, in as many pieces as the driver gives it.
bool ReadValue(SQLHSTMT stmt, SQLUSMALLINT column, Value *value)
{
    char piece[4096];
    for (;;) {
        SQLLEN indicator = 0;
        // Each call on the same column continues where the last one stopped. A 5000-byte value
        // comes as SQL_SUCCESS_WITH_INFO with 4095 bytes and a NUL, then as SQL_SUCCESS with
        // indicator 905.
        const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, piece, sizeof piece, &indicator);
        // Nothing is left after the earlier pieces, so the text gathered so far is the value.
        if (rc == SQL_NO_DATA)
            return true;
        if (!SQL_SUCCEEDED(rc))
            return false;
        if (indicator == SQL_NULL_DATA) {
            value->null = true;
            return true;
        }
        const bool whole = rc == SQL_SUCCESS;
        // The indicator counts the bytes left before this call, so it is the piece's length only
        // on the last one. A cut piece fills the buffer but for its NUL, which must stay out of
        // the text.
        value->text.append(piece, whole && indicator >= 0 && indicator < SQLLEN{sizeof piece} ? indicator
                                                                                          : sizeof piece - 1);
        if (whole)
            return true;
    }
}

void Run(SQLHDBC dbc, const std::string &sql)
{
    Outcome outcome;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    const SQLRETURN executed = SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), static_cast<SQLINTEGER>(sql.size()));
    SQLSMALLINT columns = 0;
    // SQL_NO_DATA is how ODBC 3 answers an UPDATE or DELETE that touched no row, so it goes on to
    // the row count instead of being reported as an error.
    if (executed != SQL_NO_DATA && !SQL_SUCCEEDED(executed)) {
        Failed(&outcome, stmt, "execute");
    } else if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns))) {
        Failed(&outcome, stmt, "execute");
    } else if (columns == 0) {
        SQLLEN changed = -1;  // where the driver cannot tell
        SQLRowCount(stmt, &changed);
        outcome.Ok(changed);
    } else {
        std::vector<std::string> names;
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
            SQLCHAR name[1024] = "";
            SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            SQLDescribeCol(stmt, c, name, sizeof name, &length, &type, &size, &digits, &nullable);
            names.push_back(reinterpret_cast<const char *>(name));
        }
        outcome.Columns(names);
        SQLRETURN fetched;
        bool failed = false;
        // Testing failed first keeps SQLFetch from running after a failed read, which would
        // overwrite the diagnostics that Failed reads below.
        while (!failed && SQL_SUCCEEDED(fetched = SQLFetch(stmt))) {
            std::vector<Value> row(columns);
            for (SQLUSMALLINT c = 1; c <= columns && !failed; ++c)
                failed = !ReadValue(stmt, c, &row[c - 1]);
            // After a failed read the row still goes out, with the failed column and those after
            // it not fully read; the fetch error follows it.
            outcome.Row(row);
        }
        // After a failed read, fetched still holds the success of its SQLFetch, so failed has to
        // be tested as well.
        if (failed || fetched != SQL_NO_DATA)
            Failed(&outcome, stmt, "fetch");
        else
            outcome.EndRows();
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    outcome.Print();
}

void Info(SQLHDBC dbc)
{
    for (const InfoItem &item : kInfoItems) {
        char text[8192] = "";
        SQLUSMALLINT small = 0;
        SQLUINTEGER large = 0;
        SQLSMALLINT length = 0;
        // The form picks the buffer: the driver writes a string, 16 bits or 32 bits depending on
        // the item, and only the variable chosen here is filled.
        const SQLRETURN rc = item.form == InfoForm::Text  ? SQLGetInfo(dbc, item.type, text, sizeof text, &length)
                           : item.form == InfoForm::Small ? SQLGetInfo(dbc, item.type, &small, sizeof small, nullptr)
                                                          : SQLGetInfo(dbc, item.type, &large, sizeof large, nullptr);
        if (!SQL_SUCCEEDED(rc)) {
            // SQLGetInfo leaves its diagnostics on the connection, so the state is read from dbc.
            PrintInfo(item, -1, "", State(SQL_HANDLE_DBC, dbc));
            continue;
        }
        PrintInfo(item, 0, item.form == InfoForm::Text    ? std::string(text)
                           : item.form == InfoForm::Small ? std::to_string(small)
                                                          : std::to_string(large));
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: odbc_host.exe CONNECTION_FILE SCRIPT|--info\n");
        return 2;
    }
    BinaryOutput();
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    // Has to come before the connection handle is allocated, which the driver manager refuses
    // until a version is set. The number itself travels in the pointer argument.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const std::string connection = ConnectionOf(argv[1]);
    // With SQL_DRIVER_NOPROMPT an incomplete connection string fails instead of opening a dialog
    // that would wait for a user.
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)connection.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT))) {
        std::fprintf(stderr, "odbc_host: SQLDriverConnect: %s\n", State(SQL_HANDLE_DBC, dbc).c_str());
        return 1;
    }
    if (std::strcmp(argv[2], "--info") == 0) {
        Info(dbc);
    } else if (!RunScript("odbc_host", argv[2], [&](const std::string &sql) { Run(dbc, sql); })) {
        return 1;
    }
    // The reverse of the set-up order: a connection must be closed before its handle is freed, and
    // the environment can go only after its connections.
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
