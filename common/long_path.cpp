/*
 * Brings a path to its long form in two stages: it is first made absolute against the current
 * folder or drive, then cut into a root and a list of names. The names are resolved here, not by
 * Windows, which would alter some of them.
 */
#include "long_path.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <vector>

namespace {

// GetFullPathNameW of a folder (".", "\\", "X:"), which has no name for it
// to cut.
std::wstring FullFolder(const wchar_t *folder)
{
    // With no buffer the call returns the size including the closing null, with one the length
    // without it. A length that does not fit, as when the current folder changed in between, gives
    // an empty string.
    std::wstring full(GetFullPathNameW(folder, 0, nullptr, nullptr), L'\0');
    const DWORD length = full.empty() ? 0 : GetFullPathNameW(folder, static_cast<DWORD>(full.size()), &full[0], nullptr);
    full.resize(length < full.size() ? length : 0);
    return full;
}

}  // namespace

std::wstring LongPath(std::wstring path, bool unixRoot)
{
    std::replace(path.begin(), path.end(), L'/', L'\\');
    if (path.empty() || path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\\\.\\") == 0)
        return path;  // a form the host chose
    const bool drive = path.size() >= 2 && iswalpha(path[0]) && path[1] == L':';
    if (unixRoot && path[0] == L'\\')
        path = L"\\\\?\\unix" + path;
    else if (drive && (path.size() == 2 || path[2] != L'\\'))
        path = FullFolder(path.substr(0, 2).c_str()) + L"\\" + path.substr(2);  // X:name
    else if (!drive && path[0] == L'\\' && path.compare(0, 2, L"\\\\") != 0)
        path = FullFolder(L"\\") + path;  // \name, on the current folder's drive
    else if (!drive && path[0] != L'\\')
        path = FullFolder(L".") + L"\\" + path;
    std::wstring full;
    size_t at;
    if (path.compare(0, 8, L"\\\\?\\unix") == 0) {
        full = L"\\\\?\\unix";
        at = 8;
    } else if (path.size() >= 2 && path[1] == L':') {
        full = L"\\\\?\\" + path.substr(0, 2);
        at = 2;
    } else if (path.compare(0, 2, L"\\\\") == 0 && path.compare(0, 4, L"\\\\?\\") != 0) {
        const size_t server = path.find(L'\\', 2);
        // For \\srv\share\a, server is 5 and at is 11, so the root becomes \\?\UNC\srv\share.
        at = server == std::wstring::npos ? path.size() : std::min(path.find(L'\\', server + 1), path.size());
        full = L"\\\\?\\UNC\\" + path.substr(2, at - 2);
    } else {
        return path;
    }
    std::vector<std::wstring> names;
    // Empty names drop out, and with them the doubled backslashes left by the joins above. A ..
    // with no name before it is dropped too, so it cannot climb past the root: \a\..\..\b leaves
    // b.
    for (size_t end; at < path.size(); at = end + 1) {
        end = std::min(path.find(L'\\', at), path.size());
        const std::wstring name = path.substr(at, end - at);
        if (name == L".." && !names.empty())
            names.pop_back();
        else if (!name.empty() && name != L"." && name != L"..")
            names.push_back(name);
    }
    for (const std::wstring &name : names)
        full += L"\\" + name;
    return full;
}
