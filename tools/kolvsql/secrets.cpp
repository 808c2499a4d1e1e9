/*
 * Goes through a file's access list for entries that let others read it, and only then opens the
 * file and takes its first line. A failure at either stage sets *error and returns false.
 */
#include "secrets.h"

#include <windows.h>
#include <aclapi.h>

#include <fstream>

bool ReadPrivateFile(const std::string &path, std::string *line, std::string *error)
{
    // Both point into descriptor, so it must not be freed before the loop ends. A null dacl means
    // full access for everyone and is refused.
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
    // The first call overwrote size with the length of its SID.
    size = sizeof adminsSid;
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminsSid, &size);
    for (DWORD i = 0; onlyOwner && i < dacl->AceCount; ++i) {
        ACE_HEADER *header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void **>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        auto *ace = reinterpret_cast<ACCESS_ALLOWED_ACE *>(header);
        PSID sid = &ace->SidStart;
        const bool reads = ace->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL);
        // SIDs are compared as such: a group is refused even if the owner is its sole member.
        if (reads && !EqualSid(sid, owner) && !EqualSid(sid, systemSid) && !EqualSid(sid, adminsSid))
            onlyOwner = false;
    }
    LocalFree(descriptor);
    if (!onlyOwner) {
        *error = path + " may be read by others: it must be readable by its owner only (chmod 600)";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    // An empty file fails here; an empty first line does not.
    if (!file || !std::getline(file, *line)) {
        *error = "cannot read " + path;
        return false;
    }
    // Binary mode keeps the '\r' of a CRLF line end.
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return true;
}
