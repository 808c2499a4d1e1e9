// settings.cpp: the library's own keys of a connection string.
// Built on spool.h and sql_reader.h, and so on every layer below them.
#pragma once

#include "spool.h"
#include "sql_reader.h"

namespace ivlib {

// The keys of a connection string that are the library's (IVLIB_...),
// taken out before the driver sees the string:
//
//   IVLIB_ENGINE=sqlite                    the SQLite built in opens Database=FILE
//                                          (odbc, the default: the string's driver)
//   IVLIB_NODES={host:port,host:port,...}  the servers, tried in this order
//   IVLIB_TIMEOUT=seconds                  the bound of each wait: connect, read,
//                                          write (5 with IVLIB_NODES, else the driver's;
//                                          0: none); the built-in SQLite's wait
//                                          for a lock (5; 0: none, it fails at once)
//   IVLIB_RETRIES=n                        runs again of a statement outside a
//                                          transaction that met another (3)
//   IVLIB_SYNC_READS=1                     a read sees every commit before it (Galera)
//   IVLIB_WRITER=1                         only a node that takes writes (PostgreSQL)
//   IVLIB_READ_AHEAD=size                  on a driver that locks while a result is read
//                                          (SQLite's), what is read at execution
//   IVLIB_READ_ONLY=1                      the built-in SQLite opens the file read only
//   IVLIB_CREATE=0                         the built-in SQLite opens only a file that is
//                                          there (1, the default: it makes one, empty)
enum class Engine { Odbc, Sqlite };
struct Node {
    std::wstring host;  // a name, IPv4 address or IPv6 address (without its brackets)
    std::wstring port;  // 1..65535, digits alone
    std::wstring written;  // as the host wrote it
};
struct Settings {
    Engine engine = Engine::Odbc;
    std::vector<Node> nodes;
    int timeout = -1;                 // seconds; -1: not given (the engine's own); 0: no wait for
                                      // SQLite's lock, no bound of the library's on a server
    int retries = 3;
    bool syncReads = false, writer = false;
    bool readOnly = false, create = true;
    std::optional<size_t> readAhead;  // bytes; the spool's memory bound unless set
};
// Takes the IVLIB_ keys out of connection into settings: false, with the
// error set, for a key or value the library does not know.
bool TakeSettings(std::wstring *connection, Settings *settings);

bool KeyIs(const std::wstring &key, const wchar_t *name);

}  // namespace ivlib
