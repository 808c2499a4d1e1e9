// The library's lock: what it waits with.
#include "platform.h"

namespace ivlib {

// Resolves the three address-wait functions at run time on the first call; later calls share that
// result, and null tells the caller to wait some other way.
const AddressWaits *FoundAddressWaits()
{
    static const AddressWaits found = [] {
        AddressWaits waits;
        const HMODULE module = GetModuleHandleW(L"kernelbase.dll");
        if (!module)
            return waits;
        waits.wait = reinterpret_cast<decltype(waits.wait)>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "WaitOnAddress")));
        waits.wakeOne = reinterpret_cast<decltype(waits.wakeOne)>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "WakeByAddressSingle")));
        waits.wakeAll = reinterpret_cast<decltype(waits.wakeAll)>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "WakeByAddressAll")));
        // All or none: one missing export clears the others too, so testing wait alone below
        // answers for all three.
        if (!waits.wait || !waits.wakeOne || !waits.wakeAll)
            waits = AddressWaits{};
        return waits;
    }();
    return found.wait ? &found : nullptr;
}

}  // namespace ivlib
