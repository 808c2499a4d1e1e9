/* ivlib.h - ivlib.dll, a database access library over ODBC.
 *
 * The 28 functions that kolv32.dll binds to, __stdcall under their plain
 * names.  Every argument and result is one 32-bit value; texts are
 * NUL-terminated, 8-bit.  A bad handle is refused before any buffer is
 * touched; running out of memory or handles is IVLIB_ERR_RESOURCES, never
 * the end of the host.  The library may be loaded and unloaded any number
 * of times: an unload (after the last qeLibTerm) gives back all it took.
 * It runs on Windows 7 SP1 and later (and Wine), and imports nothing newer.
 *
 * Text
 *   Every text, both ways, is in the calling process's ANSI code page
 *   (GetACP(): 1252, 1251, 932, ..., or 65001 for a process whose manifest
 *   asks for UTF-8): SQL, connection strings and patterns the host passes;
 *   values, column names, information items, data sources and error texts it
 *   gets.  The library hands the driver Unicode and converts:
 *     host -> database  without loss: every code-page text has a Unicode form
 *     database -> host  a character the code page lacks becomes '?', never a
 *                       look-alike; qeValCharBuf then returns IVLIB_REPLACED
 *     cuts              limits count the host's bytes, and a text is cut only
 *                       between two characters (never inside a double-byte
 *                       character or a UTF-8 sequence)
 *   A driver whose text is not valid UTF-8 where it must be (under Wine)
 *   gives IVLIB_ERR_DATABASE with a text that names the remedy, never
 *   garbage.  A process whose code page is UTF-8 gets every character.
 *   Host text that holds bytes forming no character of its code page (a
 *   lone or cut lead byte under 932, 936, 949, 950; invalid UTF-8 under
 *   65001) is refused before anything reaches the driver: IVLIB_ERR_ARGUMENT
 *   (0 from functions that return a handle), with a text naming the code
 *   page and the offset of the byte.  In a single-byte code page every byte
 *   is a character and passes; so does every single byte that Windows' table
 *   of a double-byte page maps (932's 0xA0 and 0xFD to 0xFF, to U+F8F0 to
 *   U+F8F3, under Wine too, whose table lacks them).  A character the code page lacks is one '?'
 *   wherever it lies in Unicode.
 *
 * Settings (environment variables, read once)
 *   IVLIB_DRIVER_TEXT     utf16: the driver gets text by the ...W calls and
 *                         values as SQL_C_WCHAR (the default on Windows);
 *                         utf8: by the 8-bit calls, in UTF-8, values as
 *                         SQL_C_CHAR (the default under Wine, whose drivers
 *                         are Unix programs).  Any other value is told in
 *                         qeErrMsg after qeLibInit (which still succeeds),
 *                         and the default is used.
 *   IVLIB_TRACE           a file to which every call is appended as a line
 *                         (passwords as ***); read at the first qeLibInit.  A
 *                         file that cannot be opened is told the same way.
 *   IVLIB_TRACE_SQL_ONLY  1: the trace keeps connects, statements and their
 *                         ends (qeQryFree, qeEndSQL), failures.
 *   IVLIB_SPOOL_MEMORY    bytes of each result's records that stay in
 *                         memory before the rest go to its file (see Result
 *                         sets): digits, then K, M or G or nothing, from 0
 *                         to 1G; 16M.  Any other value is told as the one of
 *                         IVLIB_DRIVER_TEXT is, and 16M is used.
 *
 * Keys of a connection string (the library's; taken out before the driver
 * sees the string, and any other IVLIB_ key fails qeConnect).  A string is
 * read as a driver manager reads it: attributes end at ';' outside braces,
 * blanks and tabs around a key do not count, keys in any case.  No error
 * text of qeConnect or qeCancel shows a password, however the string is
 * broken.
 *   IVLIB_ENGINE=sqlite   opens the SQLite file that Database= names with the
 *                         SQLite built into the library: no ODBC driver, no
 *                         other key read (odbc, the default: the string goes
 *                         to its driver).  A Windows path, or under Wine a
 *                         Unix one; the first Database= counts, as the SQLite
 *                         ODBC driver reads it.  The file is reached by its
 *                         own name (a trailing blank or dot, con.db, nul.db:
 *                         the long-path form is made for it), and a write to
 *                         a file removed or replaced since it was opened
 *                         fails, "attempt to write a readonly database"
 *                         (1032), as SQLite on Unix has it.  A cancel stops
 *                         only the statement it names.  One statement a text, as the SQLite ODBC
 *                         driver takes.  Columns are described from their
 *                         declared types (an expression's by its first value),
 *                         with the widths the ODBC driver gives; a result's
 *                         first records come at once, a thread of the
 *                         library's reads on ahead of the host, and once the
 *                         host makes no call on the connection for a
 *                         millisecond that thread reads the rest into the
 *                         spool, so a result left half read holds no lock.  A
 *                         missing Database= fails qeConnect with
 *                         IVLIB_ERR_ARGUMENT; SQLite's errors read
 *                         "[SQLite] text (code)".  With it:
 *     IVLIB_READ_ONLY=1   the file is opened read only.
 *     IVLIB_CREATE=0      a file that is not there is refused (1, the
 *                         default: an empty one is made).
 *     IVLIB_TIMEOUT=seconds  the wait for another connection's lock; 5.  0:
 *                         none, a statement that meets a lock fails at once
 *                         ("database is locked"), as in the sqlite3 shell.
 *   IVLIB_NODES={h:p,h:p,...}  servers, tried in this order: each try gives the
 *                         driver the string with that node's Server and Port.
 *                         A node is host:port or [IPv6 address]:port, the
 *                         host a name or address (letters, digits, . - _),
 *                         the port 1 to 65535; anything else fails qeConnect
 *                         with IVLIB_ERR_ARGUMENT naming it.
 *                         A node that refuses, does not answer within the
 *                         timeout, or answers and cannot serve (a Galera node
 *                         that is not ready; with IVLIB_WRITER a PostgreSQL
 *                         standby) is passed over.  None left: qeConnect fails
 *                         with each node's reason.  The library's second
 *                         connect (the streaming keys) goes to the same node.
 *   IVLIB_TIMEOUT=seconds  the bound of every wait on the server, where the
 *                         string does not set one itself: MariaDB's
 *                         CONN_TIMEOUT, READ_TIMEOUT and WRITE_TIMEOUT, libpq's
 *                         connect_timeout (psqlODBC bounds no read: a
 *                         PostgreSQL server that stops answering in the middle
 *                         of a statement keeps it waiting).  5 with
 *                         IVLIB_NODES; without, the driver's own.  0: no
 *                         bound of the library's (the driver's own, with
 *                         IVLIB_NODES too).
 *   IVLIB_RETRIES=n       a statement outside a transaction that fails with
 *                         40001 (it met another and nothing of it was applied)
 *                         runs again up to n times; 3.
 *   IVLIB_SYNC_READS=1    a read waits for every commit before it to reach its
 *                         node (Galera's wsrep_sync_wait=1); a read then sees
 *                         the host's own writes on any node.
 *   IVLIB_WRITER=1        only a node that takes writes (PostgreSQL: not in
 *                         recovery), so that a read sees the host's writes too.
 *   IVLIB_READ_AHEAD=size on a driver that holds a lock while a result has
 *                         records left (SQLite's): how much of a result is
 *                         read as it executes, so that one that fits leaves
 *                         the file to writers (a size as IVLIB_SPOOL_MEMORY
 *                         takes one; at most that; by default all of it).
 *                         Smaller: the first records come sooner, and a
 *                         larger result holds the lock until it is read.
 *
 * Transactions
 *   A host's transaction is its SQL: BEGIN, COMMIT, ROLLBACK and their kin
 *   reach the database as written and end as its own client ends them.  The
 *   library reads them with a lexer of the database's grammar, and on
 *   PostgreSQL has psqlODBC prepare in the driver (UseServerSidePrepare=0)
 *   and leave a failed transaction failed, as the server does
 *   (Protocol=7.4-0), unless the host gives those keys itself.  The COMMIT
 *   (or PREPARE TRANSACTION) of a failed PostgreSQL transaction fails with
 *   IVLIB_ERR_DATABASE, "the transaction was rolled back, not committed"
 *   ("not prepared").  Outside a transaction of the host's, a failure never
 *   leaves the connection refusing the next statement: psqlODBC reads a
 *   query through a cursor in a transaction of its own, and where a failure,
 *   a timeout or a cancel leaves that one failed, the library rolls it back.
 *
 * Handles
 *   Connections and statements (catalog answers included) are small positive
 *   integers, 1 to 32767, from one table: never addresses, so a host that keeps
 *   only their low 16 bits keeps all of them.  0 means failure.  A handle is
 *   valid until it is freed (qeDisconnect, qeQryFree) or qeLibTerm runs; after
 *   that it is rejected with IVLIB_ERR_HANDLE until the table hands the same
 *   number out again, which it does only after all others.
 *
 * Results
 *   Functions that return a handle give 0 on failure; the others give
 *   IVLIB_OK (0) or a positive notice on success and a negative code on
 *   failure.  After every failure qeErrMsg has the text: the calling
 *   thread's own, so threads do not see each other's errors.
 *
 * Catalog patterns
 *   A run of "%" counts as one.  A pattern longer than one for the driver's
 *   names can be (more characters to match than SQL_MAX_TABLE_NAME_LEN, or
 *   the schema and catalog lengths, or more than twice that in all) fails
 *   with IVLIB_ERR_ARGUMENT, nothing sent: MariaDB's driver spins on such a
 *   pattern or reads past its buffers.
 *
 * Result sets
 *   Records stream from the driver as the host reads them, whatever the
 *   result's size, and can still be counted and read in any order: the
 *   library keeps each record it has read in a spool of its own, in memory
 *   up to IVLIB_SPOOL_MEMORY, past that in a file in the user's temporary
 *   folder (GetTempPath) that only the user may open (under Wine, mode 600),
 *   and that the system deletes when it is closed: when the statement is
 *   freed, executed again or ended, at qeLibTerm, and when the process ends.
 *   What a process killed with its Wine server leaves, the next qeLibInit of
 *   any process of the user's removes: the file is named for its process and
 *   the time it started, and one still open is never removed.  qeFetchRandom and qeFetchNumRecs read
 *   ahead as far as they need (counting reads to the end); going back reads
 *   the spool, never the driver.  Where the driver streams, a host's memory
 *   stays flat: about 50 MB at 14 million records.  (MariaDB's Connector/ODBC
 *   3.1.15 keeps every result whole, whatever it is told: there memory grows
 *   with the result, as the driver's does.)  A spool that cannot grow (the
 *   folder missing, unwritable or full) fails the fetch that needed it with
 *   IVLIB_ERR_RESOURCES and a text naming the folder; what was read stays
 *   readable, and reading goes on once the folder can take it.  A driver
 *   failure while reading (a lost server) ends the records for good.  The
 *   records are those the database gave as the host read: a record changed
 *   afterwards is read back as it was.  Catalog answers are read whole.
 *   Records are numbered from 1; before the first fetch the record number
 *   is 0.
 *   To stream, the library connects to each driver with the key it needs
 *   (where the host's string lacks it, it connects a second time):
 *     SQLite      StepAPI=1, unless the host's string gives StepAPI=0 (then
 *                 the driver holds each result whole)
 *     PostgreSQL  UseDeclareFetch=1 (a server-side cursor), and Fetch=2048
 *                 records a round trip unless the host gives its own
 *     MariaDB     bit 1048576 ("don't cache results") in OPTION
 *
 * Drivers
 *   Where drivers answer differently, the host gets one answer:
 *     rows changed   qeFetchNumRecs after an UPDATE counts the rows it
 *                    matched, changed or not.  (MariaDB and MySQL count the
 *                    changed ones: the library connects to them with bit 2,
 *                    "found rows", added to the connection's OPTION.)
 *     bits           "0" or "1" (MariaDB's driver gives the byte itself)
 *     binary values  upper-case hex, two digits a byte: "00FF41" (SQLite's
 *                    driver writes X'00FF41', psqlODBC 00ff41, MariaDB's
 *                    the bytes themselves)
 *     text types     qeColType, and DATA_TYPE and SQL_DATA_TYPE of
 *                    qeColumns, give SQL_CHAR, SQL_VARCHAR and
 *                    SQL_LONGVARCHAR for a driver's wide text types too:
 *                    the host gets text in its own code page either way
 *   Where a host may still see a difference:
 *     MariaDB, MySQL a database is an ODBC catalog, not a schema: qeTables
 *                    with a schema pattern fails (HYC00); give the database
 *                    as the catalog pattern.  With none, the answer holds
 *                    the tables of every database the login may see,
 *                    TABLE_CAT naming it.  Names are quoted with `
 *                    (SQL_IDENTIFIER_QUOTE_CHAR) unless the server's
 *                    sql_mode has ANSI_QUOTES, and hold characters up to
 *                    U+FFFF only.  A recursive query stops after
 *                    max_recursive_iterations (1000) rounds, silently.
 *     SQLite         a result is read at its execution as far as it fits in
 *                    IVLIB_SPOOL_MEMORY: the driver, reading a record at a
 *                    time, holds the file's read lock while records are
 *                    left, and another connection's write waits for it (the
 *                    driver's Timeout).  A larger result holds it until its
 *                    last record is read or the statement is ended or freed.
 *                    The driver takes a statement that begins with WITH
 *                    for a query: the library reads it by SQLite's grammar,
 *                    and runs a WITH ... INSERT, REPLACE, UPDATE or DELETE
 *                    on a cursor the driver fills at execution (so it runs,
 *                    once), with the rows it changed from SQLite's
 *                    changes(); a WITH ... SELECT streams.
 *     a lost server  the call fails with IVLIB_ERR_CONNECTION (a text that
 *                    says what was not committed is lost, then the driver's:
 *                    SQLSTATE 08S01 from MariaDB and from a Galera node that
 *                    lost its cluster, 57P01 or 08S01 from PostgreSQL, 08003
 *                    for each call after, MariaDB's "Broken pipe"), and so
 *                    does every later call on the connection.  The library
 *                    never reconnects by itself, nor replays, which would
 *                    lose the session's state unseen: qeDisconnect, then
 *                    qeConnect again (with IVLIB_NODES, to a node left).
 *     a conflict     a COMMIT (or a statement) that met another transaction
 *                    on the cluster (40001: Galera's certification, a
 *                    PostgreSQL serialization failure) fails with
 *                    IVLIB_ERR_CONFLICT: the transaction was rolled back,
 *                    run it again from its BEGIN.  The library runs such a
 *                    statement again itself (IVLIB_RETRIES) only when it is
 *                    one statement of data (not CALL or DO), no transaction
 *                    of the host's was open before it, and the database says
 *                    none is now.
 *
 * Threads
 *   Every function may be called from any thread.  Calls on one connection
 *   (and its statements) run one at a time; calls on different connections
 *   run side by side.
 */
#ifndef IVLIB_H
#define IVLIB_H

#ifdef __cplusplus
extern "C" {
#endif

#ifndef IVLIB_API
#define IVLIB_API __declspec(dllimport) __stdcall
#endif

/* A text the library keeps.  A function that returns one is declared with
   this name, as MSVC takes __declspec among the specifiers before a
   declarator, not after its '*'. */
typedef const char *ivlib_text;

/* Codes */
#define IVLIB_OK              0    /* done */
#define IVLIB_TRUNCATED       1    /* a text was cut to fit its buffer */
#define IVLIB_NULL_VALUE      2    /* the value is SQL NULL: the null text was copied */
#define IVLIB_REPLACED        3    /* the value is whole, but characters the host's code page lacks are '?' */
#define IVLIB_NO_MORE_RECORDS 100  /* qeFetchNext went past the last record */
#define IVLIB_ERR_NOT_READY   (-1) /* qeLibInit has not been called, or qeLibTerm has */
#define IVLIB_ERR_HANDLE      (-2) /* unknown, freed, or the wrong kind of handle */
#define IVLIB_ERR_ARGUMENT    (-3) /* NULL where a text or buffer is needed, unknown option bit or info type */
#define IVLIB_ERR_RANGE       (-4) /* column or record number out of range */
#define IVLIB_ERR_STATE       (-5) /* not possible now: no result yet, no current record, not prepared */
#define IVLIB_ERR_DATABASE    (-6) /* the driver reported an error; the text has its SQLSTATE */
#define IVLIB_ERR_RESOURCES   (-7) /* out of handles, memory, or room in the temporary folder for the spool */
#define IVLIB_ERR_CONNECTION  (-8) /* the server is gone: what was not committed is lost; connect again */
#define IVLIB_ERR_CONFLICT    (-9) /* the transaction met another and was rolled back: run it again */

/* Fixed capacities, terminating zero included, where no size is passed. */
#define IVLIB_NAME_CAPACITY   129  /* qeColNameBuf */
#define IVLIB_INFO_CAPACITY   256  /* qeGetODBCInfoCharBuf */
#define IVLIB_VALUE_CAPACITY  256  /* qeValCharBuf with a limit of 0 */

/* qeSetSelectOptions bits.  Every other bit is rejected. */
#define IVLIB_SELECT_SCROLL     0x02 /* qeFetchRandom may move to any record */
#define IVLIB_SELECT_COUNT      0x08 /* qeFetchNumRecs counts the records of a result */
#define IVLIB_SELECT_TRIM       0x20 /* qeValCharBuf drops trailing blanks of fixed-width text */
#define IVLIB_SELECT_NULL_TEXT  0x40 /* qeValCharBuf shows SQL NULL as the caller's null text */
#define IVLIB_SELECT_DEFAULT    0x6A /* all four: what a new connection has (106) */

/* qeSources kinds */
#define IVLIB_SOURCES_ALL     0
#define IVLIB_SOURCES_USER    1
#define IVLIB_SOURCES_SYSTEM  2

/* qeTables kind bits */
#define IVLIB_TABLES_TABLE    1
#define IVLIB_TABLES_VIEW     2
#define IVLIB_TABLES_SYSTEM   4

/* qeColDBType classes */
#define IVLIB_CLASS_TEXT      1
#define IVLIB_CLASS_INTEGER   2
#define IVLIB_CLASS_DECIMAL   3  /* exact and approximate numbers with a fraction */
#define IVLIB_CLASS_DATETIME  4
#define IVLIB_CLASS_BINARY    5
#define IVLIB_CLASS_OTHER     6

/* --- set-up and error text ----------------------------------------------- */

/* Starts the library (ODBC 3 environment).  Calls nest: each qeLibInit wants
   one qeLibTerm.  IVLIB_OK or IVLIB_ERR_RESOURCES. */
int IVLIB_API qeLibInit(void);
/* Ends one qeLibInit; the last one frees every statement and connection
   still open, and the ODBC environment once every connect under way on
   another thread has ended (such a connect fails, and what it opened is
   closed).  IVLIB_OK, IVLIB_ERR_NOT_READY, or the driver manager's error
   where it would not free the environment. */
int IVLIB_API qeLibTerm(void);
/* The calling thread's latest failure, "[SQLSTATE] text" for driver errors,
   or "" when its latest call succeeded.  Valid until that thread's next call. */
ivlib_text IVLIB_API qeErrMsg(void);

/* --- connection and catalog ---------------------------------------------- */

/* The ODBC data sources of one IVLIB_SOURCES_ kind, as a result with the
   columns NAME and DESCRIPTION.  A statement handle, or 0. */
int IVLIB_API qeSources(int sourceKind);
/* Opens an ODBC connection string ("DRIVER={SQLite3};Database=...",
   "DSN=..."), never prompting.  Under Wine a Windows path in a file key
   (Database=C:\data\shop.db, DBQ=) reaches the Unix driver as the Unix path
   it names; a path whose folder does not exist fails.  A connection handle
   with IVLIB_SELECT_DEFAULT, or 0. */
int IVLIB_API qeConnect(const char *connectionString);
/* Sets the IVLIB_SELECT_ bits for results that the connection executes from
   now on.  IVLIB_OK, IVLIB_ERR_HANDLE or IVLIB_ERR_ARGUMENT.  For connection
   0 (a failed qeConnect) it returns IVLIB_ERR_HANDLE and leaves the error
   text of that qeConnect as it is. */
int IVLIB_API qeSetSelectOptions(int connection, int options);
/* Frees the connection's statements, then the connection; a statement being
   made on it meanwhile is freed with it, or refused.  IVLIB_OK, or
   IVLIB_ERR_DATABASE with what the driver said when it failed to disconnect
   (the handle is freed all the same). */
int IVLIB_API qeDisconnect(int connection);
/* The tables of a connection as a result (ODBC SQLTables columns).  The
   patterns use "%" and "_", "*" for any; NULL means any.  tableKinds:
   IVLIB_TABLES_ bits, 0 for every kind.  A statement handle, or 0. */
int IVLIB_API qeTables(int connection, const char *schemaPattern, const char *tablePattern,
                       const char *catalogPattern, int tableKinds);
/* The columns of the tables matching tablePattern (NULL: all) as a result
   (ODBC SQLColumns columns).  A statement handle, or 0. */
int IVLIB_API qeColumns(int connection, const char *tablePattern);
/* One SQLGetInfo item as text into buffer (IVLIB_INFO_CAPACITY bytes): text
   items as they come, numbers in decimal.  Known items: the text ones
   (SQL_DBMS_NAME, SQL_DBMS_VER, SQL_DRIVER_NAME, SQL_DRIVER_VER,
   SQL_DATA_SOURCE_NAME, SQL_DATABASE_NAME, SQL_SERVER_NAME, SQL_USER_NAME,
   SQL_IDENTIFIER_QUOTE_CHAR, SQL_ODBC_VER, ...) and the numeric ones
   (SQL_MAX_COLUMN_NAME_LEN, SQL_TXN_CAPABLE, ...).  IVLIB_OK, IVLIB_TRUNCATED
   or an error (IVLIB_ERR_ARGUMENT for an unknown item). */
int IVLIB_API qeGetODBCInfoCharBuf(int connection, int infoType, char *buffer);

/* --- statements ------------------------------------------------------------ */

/* A statement for sql on the connection, not yet prepared or executed.  A
   statement handle, or 0. */
int IVLIB_API qeQryAllocate(int connection, const char *sql);
/* Has the driver prepare the statement's SQL.  IVLIB_OK or an error. */
int IVLIB_API qeQryPrepare(int statement);
/* Executes the statement (prepared or not) and reads its result.  IVLIB_OK,
   or a negative code with the text in qeErrMsg.  An executed statement can be
   executed again; its old result is dropped first. */
int IVLIB_API qeSQLExecute(int statement);
/* qeQryAllocate and qeSQLExecute in one: a statement handle with its result,
   or 0 (then nothing stays allocated). */
int IVLIB_API qeExecSQL(int connection, const char *sql);
/* Drops the statement's result; the statement stays, ready to execute again.
   IVLIB_OK or an error. */
int IVLIB_API qeEndSQL(int statement);
/* Frees the statement.  IVLIB_OK or an error. */
int IVLIB_API qeQryFree(int statement);
/* Our own, beside the 28: asks the driver to stop what the statement is
   running now (SQLCancel; on MariaDB a KILL QUERY from a connection of its
   own), from any thread, while the call running it waits in another; that
   call then fails with the driver's text (SQLSTATE HY008 or the driver's
   own), or where it had ended, the next read past the records it brought
   fails with "the statement was cancelled".  With no call running on the
   statement it does nothing.  IVLIB_OK, or an error.  The import libraries hold the 28 that kolv32.dll
   binds to: a host finds this one with GetProcAddress(ivlib, "qeCancel"),
   and a site's own ivlib.dll may lack it. */
int IVLIB_API qeCancel(int statement);

/* Our own too, found the same way: whether the host's SQL has a transaction
   open on the connection, as the library has read it (see Transactions):
   IVLIB_TRANSACTION_NONE, _OPEN, _FAILED (open on PostgreSQL after a call in
   it failed: the server refuses every statement until its end, which rolls
   it back) or _UNKNOWN (after a statement that may begin or end one unseen);
   or an error. */
#define IVLIB_TRANSACTION_NONE    0
#define IVLIB_TRANSACTION_OPEN    1
#define IVLIB_TRANSACTION_FAILED  2
#define IVLIB_TRANSACTION_UNKNOWN 3
int IVLIB_API qeTransaction(int connection);

/* --- records --------------------------------------------------------------- */

/* Moves to the next record: IVLIB_OK, IVLIB_NO_MORE_RECORDS past the last, or an error. */
int IVLIB_API qeFetchNext(int statement);
/* Moves to record recordNumber (1 to qeFetchNumRecs); needs IVLIB_SELECT_SCROLL.
   IVLIB_OK, IVLIB_ERR_RANGE, or an error. */
int IVLIB_API qeFetchRandom(int statement, int recordNumber);
/* The number of records of the result (needs IVLIB_SELECT_COUNT), or, for a
   statement without a result, the rows it changed (for an UPDATE, matched;
   -1 when the driver cannot tell).  Negative codes on error. */
int IVLIB_API qeFetchNumRecs(int statement);
/* The current record number: 0 before the first fetch, then 1.., or
   qeFetchNumRecs + 1 past the last.  Negative codes on error. */
int IVLIB_API qeRecNum(int statement);

/* --- columns and values ---------------------------------------------------- */

/* The result's number of columns (0 for a statement without rows), or an error. */
int IVLIB_API qeNumCols(int statement);
/* The name of column (from 1) into buffer (IVLIB_NAME_CAPACITY bytes).
   IVLIB_OK, IVLIB_TRUNCATED, or an error. */
int IVLIB_API qeColNameBuf(int statement, int column, char *buffer);
/* The column's ODBC SQL type (SQL_INTEGER, SQL_VARCHAR, ...), or an error. */
int IVLIB_API qeColType(int statement, int column);
/* The column's width: its ODBC column size, which may pass 32767 (65536 for
   SQLite TEXT), or an error. */
int IVLIB_API qeColWidth(int statement, int column);
/* The column's decimal digits (0 when not numeric), or an error. */
int IVLIB_API qeColScale(int statement, int column);
/* The column's precision: its column size, at most 32767; or an error. */
int IVLIB_API qeColPrecision(int statement, int column);
/* The column's IVLIB_CLASS_ class, or an error. */
int IVLIB_API qeColDBType(int statement, int column);
/* The current record's value of column as text into buffer: at most limit
   bytes with the terminating zero (limit 0: IVLIB_VALUE_CAPACITY), never
   more, cut between characters.  The buffer must hold all limit bytes,
   however short the value (a driver is free to use them all).  SQL
   NULL gives nullText (NULL: "") and IVLIB_NULL_VALUE, or "" when the
   connection's options lack IVLIB_SELECT_NULL_TEXT.  IVLIB_OK,
   IVLIB_TRUNCATED when the text was cut, IVLIB_REPLACED when it is whole but
   holds '?' for characters the code page lacks (a text both cut and replaced
   gives IVLIB_TRUNCATED), or an error. */
int IVLIB_API qeValCharBuf(int statement, int column, char *buffer, const char *nullText, int limit);

#ifdef __cplusplus
}
#endif

#endif
