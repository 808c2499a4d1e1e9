#include "secrets.h"

#include <windows.h>
#include <aclapi.h>

#include <cctype>
#include <fstream>

namespace {

const char *const kPasswordKeys[] = {"pwd", "password"};

// Where a password key's "=" ends at position at of lower (lowered text),
// or npos: the key must not be the tail of a longer word.
size_t PasswordValueAt(const std::string &lower, size_t at, size_t *valueStart)
{
    for (const char *key : kPasswordKeys) {
        const std::string name = key;
        if (lower.compare(at, name.size(), name) != 0)
            continue;
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(lower[at - 1])) || lower[at - 1] == '_'))
            continue;
        size_t i = at + name.size();
        while (i < lower.size() && lower[i] == ' ')
            ++i;
        if (i < lower.size() && lower[i] == '=') {
            *valueStart = i + 1;
            return i;
        }
    }
    return std::string::npos;
}

std::string Lowered(const std::string &text)
{
    std::string lower = text;
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

}  // namespace

std::string HidePasswords(const std::string &text)
{
    const std::string lower = Lowered(text);
    std::string shown;
    size_t at = 0;
    while (at < text.size()) {
        size_t start = 0;
        if (PasswordValueAt(lower, at, &start) == std::string::npos) {
            shown += text[at++];
            continue;
        }
        shown += text.substr(at, start - at) + "***";
        // A braced value ends at its lone }, any other at ; } or the line's end.
        size_t end = start;
        if (end < text.size() && text[end] == '{') {
            for (++end; end < text.size(); ++end) {
                if (text[end] == '}' && end + 1 < text.size() && text[end + 1] == '}')
                    ++end;
                else if (text[end] == '}')
                    break;
            }
            end = std::min(end + 1, text.size());
        } else {
            end = text.find_first_of(";}\r\n", start);
            if (end == std::string::npos)
                end = text.size();
        }
        at = end;
    }
    return shown;
}

bool HasPassword(const std::string &text)
{
    const std::string lower = Lowered(text);
    size_t start = 0;
    for (size_t at = 0; at < lower.size(); ++at)
        if (PasswordValueAt(lower, at, &start) != std::string::npos)
            return true;
    return false;
}

bool ReadPrivateFile(const std::string &path, std::string *line, std::string *error)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        *error = "cannot read " + path;
        return false;
    }
    // Read rights for anyone but the owner, the system and administrators.
    bool onlyOwner = dacl != nullptr;
    BYTE systemSid[SECURITY_MAX_SID_SIZE], adminsSid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof systemSid;
    CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &size);
    size = sizeof adminsSid;
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminsSid, &size);
    for (DWORD i = 0; onlyOwner && i < dacl->AceCount; ++i) {
        ACE_HEADER *header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void **>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        auto *ace = reinterpret_cast<ACCESS_ALLOWED_ACE *>(header);
        PSID sid = &ace->SidStart;
        const bool reads = ace->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL);
        if (reads && !EqualSid(sid, owner) && !EqualSid(sid, systemSid) && !EqualSid(sid, adminsSid))
            onlyOwner = false;
    }
    LocalFree(descriptor);
    if (!onlyOwner) {
        *error = path + " may be read by others: it must be readable by its owner only (chmod 600)";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file || !std::getline(file, *line)) {
        *error = "cannot read " + path;
        return false;
    }
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return true;
}
