// A path in its long form (\\?\X:\..., \\?\UNC\server\share\...), which
// Windows and Wine read as it is written: from the plain form they read
// con.db, nul.db or CON as a device and drop a trailing blank or dot
// (name.db. would be name.db).  ivlib.dll's SQLite and its file keys, and
// kolvsql's look for a file, take a name this way.
#pragma once

#include <string>

// path made absolute (from the current folder, or its drive's), its . and ..
// read as Windows reads them and every other name kept as written.  A path
// in a long or device form already (\\?\, \\.\) stays as it is.  unixRoot:
// path is a Unix one, under Wine, and its long form Wine's \\?\unix\....
std::wstring LongPath(std::wstring path, bool unixRoot = false);
