// The library's own keys of a connection string (IVLIB_...).
#include "settings.h"

namespace ivlib {
namespace {

constexpr int kNodesTimeout = 5;  // seconds, for each wait on a list of nodes

// Plain ASCII ranges, so that digits of other scripts, which a locale's own test might let in,
// stay out of ports and hosts.
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
// Leaves out ';', '=', braces and blanks, the characters by which a host could end its value in
// the driver's string and begin another key.
bool IsNameCharacter(wchar_t c)
{
    return IsDigit(c) || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'.' || c == L'-' ||
           c == L'_';
}
bool IsV6Character(wchar_t c)
{
    return IsDigit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F') || c == L':' || c == L'.';
}

// A node of IVLIB_NODES, blanks and tabs around it left out:
//
//   db1:3306  10.0.0.7:5432   a name or IPv4 address, ':', the port
//   [fd00::7]:5432            an IPv6 address in brackets, ':', the port
//
// the port digits alone, 1 to 65535.  Anything else is no node: what the
// driver's string gets from it is a name and a number, never more keys.
std::optional<Node> ParseNode(const std::wstring &written)
{
    // The third field keeps the node's text as it was given; host and port are filled in below.
    Node node{L"", L"", written};
    size_t colon;
    if (!written.empty() && written[0] == L'[') {
        const size_t close = written.find(L']');
        // In "[fd00::7]:5432" close is 8, so the host is the 7 characters from 1 and colon is 9.
        // The size is tested first, so that written[close + 1] is read only where it exists.
        if (close == std::wstring::npos || close + 1 >= written.size() || written[close + 1] != L':')
            return std::nullopt;
        node.host = written.substr(1, close - 1);
        colon = close + 1;
        if (node.host.find(L':') == std::wstring::npos ||
            !std::all_of(node.host.begin(), node.host.end(), IsV6Character))
            return std::nullopt;
    } else {
        // The first ':' divides, so an IPv6 address without brackets fails below: fd00::7:5432
        // gives the port ":7:5432", which is too long and not all digits.
        colon = written.find(L':');
        if (colon == std::wstring::npos)
            return std::nullopt;
        node.host = written.substr(0, colon);
        if (!std::all_of(node.host.begin(), node.host.end(), IsNameCharacter))
            return std::nullopt;
    }
    node.port = written.substr(colon + 1);
    // An empty host or port passes all_of, so emptiness is tested by itself. At most five digits
    // keep the number within 99999, which a long holds.
    if (node.host.empty() || node.port.empty() || node.port.size() > 5 ||
        !std::all_of(node.port.begin(), node.port.end(), IsDigit))
        return std::nullopt;
    const long port = std::wcstol(node.port.c_str(), nullptr, 10);
    if (port < 1 || port > 65535)
        return std::nullopt;
    return node;
}

}  // namespace

// The whole text must match, in either case; it serves for the values of IVLIB_ENGINE as well as
// for keys.
bool KeyIs(const std::wstring &key, const wchar_t *name)
{
    return _wcsicmp(key.c_str(), name) == 0;
}

// The keys that switch something on (1) or off (0).
static bool Settings::*SwitchOf(const std::wstring &key)
{
    // A pointer to member is null only when set so, even for a first member, so SwitchOf's nullptr
    // can only mean that the key is no switch.
    static const std::pair<const wchar_t *, bool Settings::*> kSwitches[] = {
        {L"IVLIB_SYNC_READS", &Settings::syncReads}, {L"IVLIB_WRITER", &Settings::writer},
        {L"IVLIB_READ_ONLY", &Settings::readOnly},   {L"IVLIB_CREATE", &Settings::create}};
    for (const auto &[name, member] : kSwitches)
        if (KeyIs(key, name))
            return member;
    return nullptr;
}

// On failure *connection is left as it was, but *settings may already hold the keys read before,
// so a caller should use it only after true.
bool TakeSettings(std::wstring *connection, Settings *settings)
{
    std::wstring unknown, bad, badValue, badNode;
    // Errors are only noted while the keys are walked and reported afterwards, one of them at
    // most.
    const std::wstring kept = EditAttributes(*connection, [&](const std::wstring &key, const std::wstring &value,
                                                               bool &drop) {
        // Returned on every path, for the library's keys and the driver's alike: only drop tells
        // them apart.
        const std::optional<std::wstring> asWritten;
        drop = key.size() >= 6 && _wcsnicmp(key.c_str(), L"IVLIB_", 6) == 0;  // the library's go
        if (!drop)
            return asWritten;
        // A whole number from 0 to 3600, or *into stays as it was: "12s" stops at the 's', and an
        // empty value, which wcstol reads as 0, is tested for.
        auto number = [&](int *into) {
            wchar_t *end = nullptr;
            const long n = std::wcstol(value.c_str(), &end, 10);
            if (value.empty() || *end || n < 0 || n > 3600) {
                bad = key, badValue = value;
                return;
            }
            *into = static_cast<int>(n);
        };
        if (KeyIs(key, L"IVLIB_ENGINE")) {
            if (KeyIs(value, L"sqlite"))
                settings->engine = Engine::Sqlite;
            else if (KeyIs(value, L"odbc"))
                settings->engine = Engine::Odbc;
            else
                bad = key, badValue = value;
        } else if (bool Settings::*on = SwitchOf(key)) {
            int n = 0;
            number(&n);
            settings->*on = n != 0;
        } else if (KeyIs(key, L"IVLIB_NODES")) {
            // An empty value still makes one pass, and at = end + 1 then passes the size and ends
            // the loop.
            for (size_t at = 0; at <= value.size();) {
                size_t end = value.find(L',', at);
                if (end == std::wstring::npos)
                    end = value.size();
                std::wstring written = value.substr(at, end - at);
                // For a piece of blanks alone npos erases it all, and the next line's npos + 1
                // wraps to 0, harmless on an empty string; so "a:1,,b:2" gives two nodes.
                written.erase(0, written.find_first_not_of(L" \t"));
                written.erase(written.find_last_not_of(L" \t") + 1);
                if (!written.empty()) {
                    if (std::optional<Node> node = ParseNode(written))
                        settings->nodes.push_back(*node);
                    else if (badNode.empty())
                        badNode = written;
                }
                at = end + 1;
            }
            // Also true where every node written was refused; badNode is then reported first, as
            // it names the piece at fault.
            if (settings->nodes.empty())
                bad = key, badValue = value;
        } else if (KeyIs(key, L"IVLIB_TIMEOUT")) {
            number(&settings->timeout);
        } else if (KeyIs(key, L"IVLIB_RETRIES")) {
            number(&settings->retries);
        } else if (KeyIs(key, L"IVLIB_READ_AHEAD")) {
            size_t bytes = 0;
            if (ReadSize(value, &bytes))
                settings->readAhead = bytes;
            else
                bad = key, badValue = value;
        } else if (unknown.empty()) {
            unknown = key;
        }
        return asWritten;
    });
    if (!unknown.empty()) {
        Fail(Failure::UnknownSetting, HostFromUtf16(unknown.data(), unknown.size()).c_str());
        return false;
    }
    if (!badNode.empty()) {
        Fail(Failure::BadNode, HostFromUtf16(badNode.data(), badNode.size()).c_str());
        return false;
    }
    if (!bad.empty()) {
        Fail(Failure::BadSetting, HostFromUtf16(bad.data(), bad.size()).c_str(),
             HostFromUtf16(badValue.data(), badValue.size()).c_str());
        return false;
    }
    // IVLIB_TIMEOUT cannot give a negative number, so one here means that none was set; an
    // explicit 0 is kept.
    if (!settings->nodes.empty() && settings->timeout < 0)
        settings->timeout = kNodesTimeout;
    *connection = kept;
    return true;
}

}  // namespace ivlib
