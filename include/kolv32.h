/* kolv32.h - the entry points of kolv32.dll, the SQL adapter between a host
 * application and the database access library ivlib.dll.
 *
 * Binary contract
 *   module      kolv32.dll, 32-bit x86 (PE32); export directory name "KOLV32.dll"
 *   convention  __stdcall (KOLV_CALL): arguments pushed right to left, the
 *               callee pops them
 *   names       exported undecorated ("KOLVConnect_", never "_KOLVConnect_@4"),
 *               ordinals 1 to 28 in byte order of the names (see kolv32.def);
 *               link with the import library libkolv32.a or resolve by name
 *   values      every argument and result is one 32-bit value; texts are
 *               NUL-terminated 8-bit strings
 *
 * Results
 *   narrow  the low 16 bits of ivlib.dll's result, sign-extended (-32768..32767)
 *   wide    ivlib.dll's 32-bit result unchanged: KOLVFetchNumRecs_, KOLVRecNum_,
 *           KOLVColWidth_
 *   1       KOLVErrMsg_
 *
 * Every entry point forwards its arguments unchanged, in order, to the
 * ivlib.dll function of the same name less "KOLV" and "_" with a "qe" prefix
 * (KOLVColType_ calls qeColType), except where its comment says otherwise.
 * Nothing is checked and nothing is kept between calls; handles, codes and
 * buffers are ivlib.dll's.
 */
#ifndef KOLV32_H
#define KOLV32_H

#define KOLV_CALL __stdcall

#ifdef KOLV32_BUILD
#define KOLV_API KOLV_CALL
#else
#define KOLV_API __declspec(dllimport) KOLV_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* --- library set-up and error text -------------------------------------- */

/* qeLibInit(); narrow. */
int KOLV_API KOLVLibInit_(void);
/* qeLibTerm(); narrow. */
int KOLV_API KOLVLibTerm_(void);
/* Shows ivlib.dll's current error text in a modal box titled "Warning" with
   one OK button, owned by the focus window; returns 1 once it is closed. */
int KOLV_API KOLVErrMsg_(void);

/* --- connection and catalog --------------------------------------------- */

/* qeSources(sourceKind); narrow. */
int KOLV_API KOLVSources_(int sourceKind);
/* qeConnect(connectionString), then qeSetSelectOptions(connection, 106) with
   the narrowed connection, whatever it is; returns that narrowed connection. */
int KOLV_API KOLVConnect_(const char *connectionString);
/* qeDisconnect(connection); narrow. */
int KOLV_API KOLVDisconnect_(int connection);
/* qeTables(connection, "*", tablePattern, "*", 3); narrow. */
int KOLV_API KOLVTables_(int connection, const char *tablePattern);
/* qeColumns(connection, tablePattern); narrow. */
int KOLV_API KOLVColumns_(int connection, const char *tablePattern);
/* qeGetODBCInfoCharBuf(connection, infoType, buffer); narrow. */
int KOLV_API KOLVGetODBCInfoCharBuf_(int connection, int infoType, char *buffer);

/* --- statements ----------------------------------------------------------- */

/* qeQryAllocate(connection, sql); narrow. */
int KOLV_API KOLVQryAllocate_(int connection, const char *sql);
/* qeQryPrepare(statement); narrow. */
int KOLV_API KOLVQryPrepare_(int statement);
/* qeSQLExecute(statement); narrow.  A nonzero result first shows the error
   text in a modal box titled "SQL Warning"; the call returns once it is closed. */
int KOLV_API KOLVSQLExecute_(int statement);
/* qeExecSQL(connection, sql); narrow.  A zero result first shows the error
   text in a modal box titled "SQL Warning"; the call returns once it is closed. */
int KOLV_API KOLVExecSQL_(int connection, const char *sql);
/* qeEndSQL(statement); narrow. */
int KOLV_API KOLVEndSQL_(int statement);
/* qeQryFree(statement); narrow. */
int KOLV_API KOLVQryFree_(int statement);

/* --- records -------------------------------------------------------------- */

/* qeFetchNext(statement); narrow. */
int KOLV_API KOLVFetchNext_(int statement);
/* qeFetchRandom(statement, recordNumber): only the low 16 bits of
   recordNumber, sign-extended, reach ivlib.dll; narrow. */
int KOLV_API KOLVFetchRandom_(int statement, int recordNumber);
/* qeFetchNumRecs(statement); wide. */
int KOLV_API KOLVFetchNumRecs_(int statement);
/* qeRecNum(statement); wide. */
int KOLV_API KOLVRecNum_(int statement);

/* --- columns and values --------------------------------------------------- */

/* qeNumCols(statement); narrow. */
int KOLV_API KOLVNumCols_(int statement);
/* qeColNameBuf(statement, column, buffer): note the host's order; reserved
   is never read; narrow. */
int KOLV_API KOLVColNameBuf_(int column, int reserved, int statement, char *buffer);
/* qeColType(statement, column); narrow. */
int KOLV_API KOLVColType_(int statement, int column);
/* qeColDBType(statement, column); narrow. */
int KOLV_API KOLVColDBType_(int statement, int column);
/* qeColWidth(statement, column); wide. */
int KOLV_API KOLVColWidth_(int statement, int column);
/* qeColScale(statement, column); narrow. */
int KOLV_API KOLVColScale_(int statement, int column);
/* qeColPrecision(statement, column); narrow. */
int KOLV_API KOLVColPrecision_(int statement, int column);
/* qeValCharBuf(statement, column, buffer, "", 0); narrow.  The buffer must
   hold ivlib.dll's default capacity (256 bytes for ours), however short the
   value. */
int KOLV_API KOLVValCharBuf_(int statement, int column, char *buffer);
/* qeValCharBuf(statement, column, buffer, "", limit); narrow.  The buffer
   must hold limit bytes, however short the value: a host that passes a
   column's declared width sizes its buffer to that width. */
int KOLV_API KOLVValCharBufLimit_(int statement, int column, char *buffer, int limit);

#ifdef __cplusplus
}
#endif

#endif
