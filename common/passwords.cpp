#include "passwords.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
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

// One attribute of a connection string from at: its '=' (npos for a segment
// without one), where its value ends and where the attribute ends (at its
// ';', or the text's end).
struct Attribute {
    size_t equals, valueEnd, end;
};

Attribute AttributeAt(const std::string &text, size_t at)
{
    Attribute attribute{std::string::npos, 0, 0};
    size_t i = at;
    while (i < text.size() && text[i] != '=' && text[i] != ';')
        ++i;
    if (i == text.size() || text[i] == ';') {
        attribute.valueEnd = attribute.end = i;
        return attribute;
    }
    attribute.equals = i++;
    size_t value = i;
    while (value < text.size() && IsBlank(text[value]))
        ++value;
    if (value < text.size() && text[value] == '{') {
        for (i = value + 1; i < text.size(); ++i) {
            if (text[i] == '}' && i + 1 < text.size() && text[i + 1] == '}')
                ++i;
            else if (text[i] == '}')
                break;
        }
        attribute.valueEnd = i < text.size() ? i + 1 : i;  // past the lone }
        i = attribute.valueEnd;
    }
    while (i < text.size() && text[i] != ';')
        ++i;
    if (attribute.valueEnd < i)
        attribute.valueEnd = i;
    attribute.end = i;
    return attribute;
}

// Visits each password value of text as the span [begin, end) it covers.
template <typename Visit>
void ForEachPassword(const std::string &text, Visit visit)
{
    for (size_t at = 0; at < text.size();) {
        const Attribute attribute = AttributeAt(text, at);
        if (attribute.equals != std::string::npos) {
            const size_t value = attribute.equals + 1;
            if (EndsInPasswordKey(text, at, attribute.equals)) {
                visit(value, attribute.valueEnd);
            } else {
                // Nested: inside braces, up to the closing one.
                size_t end = attribute.valueEnd;
                if (end > value && text[end - 1] == '}' && text.find('{', value) < end - 1)
                    --end;
                const size_t nested = NestedPasswordValue(text, value, end);
                if (nested < end)
                    visit(nested, end);
            }
        }
        at = attribute.end + 1;
    }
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
