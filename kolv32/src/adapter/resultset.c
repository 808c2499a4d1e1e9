/* Records, column descriptions and column values. */
#include "frame.h"

/* The text ivlib.dll shows for SQL NULL; it may keep the address. */
static const char kEmptyText[] = "";

int KOLV_API KOLVFetchNext_(int statement) { return narrow(qeFetchNext(statement)); }

int KOLV_API KOLVFetchRandom_(int statement, int recordNumber)
{
    /* Narrowed twice: the record number on the way in, the result on the way out. Record 70000
       therefore asks the library for 4464, and 32768 asks for -32768. */
    return narrow(qeFetchRandom(statement, narrow(recordNumber)));
}

int KOLV_API KOLVFetchNumRecs_(int statement) { return wide(qeFetchNumRecs(statement)); }
int KOLV_API KOLVRecNum_(int statement) { return wide(qeRecNum(statement)); }

int KOLV_API KOLVNumCols_(int statement) { return narrow(qeNumCols(statement)); }

/* The host puts column first and statement third, the library the other way round. The unread
   second argument has to stay in the signature, because a __stdcall function pops its own
   arguments and the host pushes four. */
int KOLV_API KOLVColNameBuf_(int column, int reserved, int statement, char *buffer)
{
    (void)reserved;
    return narrow(qeColNameBuf(statement, column, buffer));
}

int KOLV_API KOLVColType_(int statement, int column) { return narrow(qeColType(statement, column)); }
int KOLV_API KOLVColDBType_(int statement, int column) { return narrow(qeColDBType(statement, column)); }
int KOLV_API KOLVColWidth_(int statement, int column) { return wide(qeColWidth(statement, column)); }
int KOLV_API KOLVColScale_(int statement, int column) { return narrow(qeColScale(statement, column)); }
int KOLV_API KOLVColPrecision_(int statement, int column) { return narrow(qeColPrecision(statement, column)); }

int KOLV_API KOLVValCharBuf_(int statement, int column, char *buffer)
{
    /* The fixed limit of 0 makes this the same library call as KOLVValCharBufLimit_ with 0. */
    return narrow(qeValCharBuf(statement, column, buffer, kEmptyText, 0));
}

int KOLV_API KOLVValCharBufLimit_(int statement, int column, char *buffer, int limit)
{
    return narrow(qeValCharBuf(statement, column, buffer, kEmptyText, limit));
}
