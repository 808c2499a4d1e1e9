/* The binding to ivlib.dll, the database access library behind kolv32.dll.
 *
 * It mirrors ivlib/include/ivlib.h, the contract of our own ivlib.dll, in
 * names, parameters and convention; binding_check.cpp fails to compile when
 * the two disagree.  It stays a header of its own: kolv32.dll binds to any
 * ivlib.dll of that contract, a site's own included.
 *
 * Every function is __stdcall and imported by its plain name (qeConnect, not
 * _qeConnect@4); the loader binds all 28 when kolv32.dll is loaded.  Every
 * argument and result is one 32-bit value.  The adapter keeps the low 16 bits
 * (sign-extended) of every int result except those of qeFetchNumRecs,
 * qeRecNum and qeColWidth, which it hands on whole.
 *
 * What the adapter relies on beyond names and argument counts:
 *   qeSQLExecute   low 16 bits zero: nothing to report; otherwise qeErrMsg has the text
 *   qeExecSQL      low 16 bits zero: qeErrMsg has the text; otherwise nothing to report
 *   qeErrMsg       NUL-terminated text owned by the library, valid while it is shown
 *   qeConnect      its narrowed result is what qeSetSelectOptions takes first
 */
#ifndef KOLV_DBLIB_IVLIB_BINDING_H
#define KOLV_DBLIB_IVLIB_BINDING_H

#ifdef __cplusplus
extern "C" {
#endif

#ifndef IVLIB_API
#define IVLIB_API __declspec(dllimport) __stdcall
#endif

/* set-up and error text */
int         IVLIB_API qeLibInit(void);
int         IVLIB_API qeLibTerm(void);
const char *IVLIB_API qeErrMsg(void);

/* connection and catalog */
int IVLIB_API qeSources(int sourceKind);
int IVLIB_API qeConnect(const char *connectionString);
int IVLIB_API qeSetSelectOptions(int connection, int options);
int IVLIB_API qeDisconnect(int connection);
int IVLIB_API qeTables(int connection, const char *schemaPattern, const char *tablePattern,
                       const char *catalogPattern, int tableKinds);
int IVLIB_API qeColumns(int connection, const char *tablePattern);
int IVLIB_API qeGetODBCInfoCharBuf(int connection, int infoType, char *buffer);

/* statements */
int IVLIB_API qeQryAllocate(int connection, const char *sql);
int IVLIB_API qeQryPrepare(int statement);
int IVLIB_API qeSQLExecute(int statement);
int IVLIB_API qeExecSQL(int connection, const char *sql);
int IVLIB_API qeEndSQL(int statement);
int IVLIB_API qeQryFree(int statement);

/* records */
int IVLIB_API qeFetchNext(int statement);
int IVLIB_API qeFetchRandom(int statement, int recordNumber);
int IVLIB_API qeFetchNumRecs(int statement);
int IVLIB_API qeRecNum(int statement);

/* columns and values */
int IVLIB_API qeNumCols(int statement);
int IVLIB_API qeColNameBuf(int statement, int column, char *buffer);
int IVLIB_API qeColType(int statement, int column);
int IVLIB_API qeColWidth(int statement, int column);
int IVLIB_API qeColScale(int statement, int column);
int IVLIB_API qeColPrecision(int statement, int column);
int IVLIB_API qeColDBType(int statement, int column);
int IVLIB_API qeValCharBuf(int statement, int column, char *buffer, const char *nullText, int limit);

#ifdef __cplusplus
}
#endif

#endif
