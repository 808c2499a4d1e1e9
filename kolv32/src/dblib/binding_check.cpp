// Fails to compile when the adapter's binding (ivlib_binding.h beside this file) and
// ivlib.dll's own contract (ivlib/include/ivlib.h) disagree: a function
// missing from either, or with other parameters, result or convention.
#include <type_traits>

namespace binding {
#include "ivlib_binding.h"
}
namespace contract {
#include "../../../ivlib/include/ivlib.h"
}

#define SAME_IN_BOTH(name) \
    static_assert(std::is_same_v<decltype(binding::name), decltype(contract::name)>, #name " differs")

SAME_IN_BOTH(qeLibInit);            SAME_IN_BOTH(qeLibTerm);          SAME_IN_BOTH(qeErrMsg);
SAME_IN_BOTH(qeSources);            SAME_IN_BOTH(qeConnect);          SAME_IN_BOTH(qeSetSelectOptions);
SAME_IN_BOTH(qeDisconnect);         SAME_IN_BOTH(qeTables);           SAME_IN_BOTH(qeColumns);
SAME_IN_BOTH(qeGetODBCInfoCharBuf); SAME_IN_BOTH(qeQryAllocate);      SAME_IN_BOTH(qeQryPrepare);
SAME_IN_BOTH(qeSQLExecute);         SAME_IN_BOTH(qeExecSQL);          SAME_IN_BOTH(qeEndSQL);
SAME_IN_BOTH(qeQryFree);            SAME_IN_BOTH(qeFetchNext);        SAME_IN_BOTH(qeFetchRandom);
SAME_IN_BOTH(qeFetchNumRecs);       SAME_IN_BOTH(qeRecNum);           SAME_IN_BOTH(qeNumCols);
SAME_IN_BOTH(qeColNameBuf);         SAME_IN_BOTH(qeColType);          SAME_IN_BOTH(qeColWidth);
SAME_IN_BOTH(qeColScale);           SAME_IN_BOTH(qeColPrecision);     SAME_IN_BOTH(qeColDBType);
SAME_IN_BOTH(qeValCharBuf);
