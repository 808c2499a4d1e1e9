// A SQLite file, opened by the SQLite compiled into the library.
#include "engine.h"

#include <sqlite3.h>

namespace ivlib {

int OpenSqlite(const std::wstring &, const Settings &, std::unique_ptr<Database> *)
{
    return Fail(Failure::BadSetting, "IVLIB_ENGINE", "sqlite");
}

}  // namespace ivlib
