#include "passwords.h"

#include "connection_attributes.h"

namespace {

using connection_attributes::IsBlank;
bool IsWordCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const char *const kPasswordKeys[] = {"pwd", "password"};

// Whether text[begin, end) ends in a password key as a word, blanks after it allowed.
bool EndsInPasswordKey(const std::string &text, size_t begin, size_t end)
{
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    for (const char *key : kPasswordKeys) {
        const size_t length = std::char_traits<char>::length(key);
        if (end - begin < length)
            continue;
        const size_t start = end - length;
        bool same = true;
        for (size_t i = 0; i < length && same; ++i)
            same = Lower(text[start + i]) == key[i];
        if (same && (start == begin || !IsWordCharacter(text[start - 1])))
            return true;
    }
    return false;
}

// Where the value of a password key nested in text[begin, end) starts (just
// past its '='), or end when none is.
size_t NestedPasswordValue(const std::string &text, size_t begin, size_t end)
{
    for (size_t equals = begin; equals < end; ++equals)
        if (text[equals] == '=' && EndsInPasswordKey(text, begin, equals))
            return equals + 1;
    return end;
}

// Visits each password value of text as the span [begin, end) it covers.
template <typename Visit>
void ForEachPassword(const std::string &text, Visit visit)
{
    connection_attributes::ForEach(text, [&](const connection_attributes::Attribute &attribute) {
        if (attribute.equals == std::string::npos)
            return;
        const size_t value = attribute.equals + 1;
        if (EndsInPasswordKey(text, attribute.keyBegin, attribute.keyEnd)) {
            visit(value, attribute.end);
            return;
        }
        // Nested: inside braces, up to the closing one.
        size_t end = attribute.end;
        if (end > value && text[end - 1] == '}' && text.find('{', value) < end - 1)
            --end;
        const size_t nested = NestedPasswordValue(text, value, end);
        if (nested < end)
            visit(nested, end);
    });
}

}  // namespace

std::string HidePasswords(const std::string &text)
{
    std::string shown;
    size_t copied = 0;
    ForEachPassword(text, [&](size_t begin, size_t end) {
        shown.append(text, copied, begin - copied);
        shown += "***";
        copied = end;
    });
    return shown.append(text, copied, std::string::npos);
}

bool HasPassword(const std::string &text)
{
    bool found = false;
    ForEachPassword(text, [&](size_t, size_t) { found = true; });
    return found;
}
