// cluster.cpp: the library's own keys of a connection string, and a list of
// nodes tried in order, each within bounded waits.
// Built on result.h, and so on every layer below it.
#pragma once

#include "result.h"

namespace ivlib {

// The keys of a connection string that are the library's (IVLIB_...),
// taken out before the driver sees the string:
//
//   IVLIB_NODES={host:port,host:port,...}  the servers, tried in this order
//   IVLIB_TIMEOUT=seconds                  the bound of each wait: connect, read,
//                                          write (5 with IVLIB_NODES, else the driver's)
//   IVLIB_RETRIES=n                        runs again of a statement outside a
//                                          transaction that met another (3)
//   IVLIB_SYNC_READS=1                     a read sees every commit before it (Galera)
//   IVLIB_WRITER=1                         only a node that takes writes (PostgreSQL)
//   IVLIB_READ_AHEAD=size                  on a driver that locks while a result is read
//                                          (SQLite's), what is read at execution
struct Node {
    std::wstring host;  // a name, IPv4 address or IPv6 address (without its brackets)
    std::wstring port;  // 1..65535, digits alone
    std::wstring written;  // as the host wrote it
};
struct Settings {
    std::vector<Node> nodes;
    int timeout = 0;                  // seconds; 0: the driver's own
    int retries = 3;
    bool syncReads = false, writer = false;
    std::optional<size_t> readAhead;  // bytes; the spool's memory bound unless set
};
// Takes the IVLIB_ keys out of connection into settings: false, with the
// error set, for a key or value the library does not know.
bool TakeSettings(std::wstring *connection, Settings *settings);

// Connects dbc to the connection string: IVLIB_OK or the driver's error.
int Open(SQLHDBC dbc, const std::wstring &connection);
// Connects dbc to the first node that answers and can serve (or, without
// nodes, to the string as it is), with the driver's waits bounded;
// *connected is the string that did it.  IVLIB_OK, or the failure: the
// driver's, or for a list every node's.
int ConnectToNode(SQLHDBC dbc, const std::wstring &connection, const Settings &settings, std::wstring *connected);
// What the settings ask of a connection made: reads that see every commit.
void ApplySettings(SQLHDBC dbc, const Settings &settings);

}  // namespace ivlib
