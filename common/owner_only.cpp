#include "owner_only.h"

#include <sddl.h>

#include <string>
#include <vector>

namespace {

std::wstring UserSid()
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return L"";
    std::wstring text;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    wchar_t *sid = nullptr;
    if (size && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid, &sid)) {
        text = sid;
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

bool UnderWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

HANDLE CreateWith(const std::wstring &descriptor, const wchar_t *path, DWORD access, DWORD share,
                  DWORD disposition, DWORD flags)
{
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1, &made, nullptr))
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, made, FALSE};
    HANDLE file = CreateFileW(path, access, share, &attributes, disposition, flags, nullptr);
    const DWORD error = GetLastError();
    LocalFree(made);
    SetLastError(error);
    return file;
}

}  // namespace

HANDLE CreateOwnerOnlyFile(const wchar_t *path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    // Read, write and delete; no execute (an executable file is no record).
    const wchar_t rights[] = L"FRFWSD";
    // Wine gives an entry for a SID that the process holds to the file's
    // user and its group alike (rw-rw----, less the umask), and one for the
    // owner that the process does not hold to the user alone; the file stays
    // the process's user's, as Wine does not change a file's Unix owner.
    if (UnderWine()) {
        HANDLE file = CreateWith(std::wstring(L"O:S-1-0-0D:P(A;;") + rights + L";;;S-1-0-0)", path, access, share,
                                 disposition, flags);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_INVALID_OWNER)
            return file;
    }
    const std::wstring user = UserSid();
    if (user.empty())
        return INVALID_HANDLE_VALUE;
    return CreateWith(L"O:" + user + L"D:P(A;;" + rights + L";;;" + user + L")", path, access, share, disposition,
                      flags);
}
