/* Connection and catalog. */
#include "frame.h"

enum { kSelectOptions = 106, kTableKinds = 3 };

/* One text for both wildcard places of qeTables. */
static const char kAnyName[] = "*";

int KOLV_API KOLVSources_(int sourceKind) { return narrow(qeSources(sourceKind)); }

int KOLV_API KOLVConnect_(const char *connectionString)
{
    /* The handle is narrowed before anything uses it, so the host and qeSetSelectOptions get the
       same value: 0x12345 becomes 0x2345 for both. */
    int connection = narrow(qeConnect(connectionString));
    /* Runs whatever the handle is, zero included, and its status is dropped: the host learns only
       what qeConnect gave. */
    qeSetSelectOptions(connection, kSelectOptions);
    return connection;
}

int KOLV_API KOLVDisconnect_(int connection) { return narrow(qeDisconnect(connection)); }

int KOLV_API KOLVTables_(int connection, const char *tablePattern)
{
    return narrow(qeTables(connection, kAnyName, tablePattern, kAnyName, kTableKinds));
}

int KOLV_API KOLVColumns_(int connection, const char *tablePattern)
{
    return narrow(qeColumns(connection, tablePattern));
}

int KOLV_API KOLVGetODBCInfoCharBuf_(int connection, int infoType, char *buffer)
{
    return narrow(qeGetODBCInfoCharBuf(connection, infoType, buffer));
}
