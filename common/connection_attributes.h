// An ODBC connection string taken apart as a driver manager takes it apart,
// for 8-bit and UTF-16 text alike: the one rule that ivlib.dll's own keys,
// its edits of the driver's string and every hiding of a password follow.
//
//   text             key            value            note
//   Uid=me           "Uid"          "me"
//   \t Pwd = {a;}}b}  "Pwd"          "a;}b"           blanks and tabs around a key do not count;
//                                                    braces hold ';', "}}" is one '}'
//   Pwd={a;b         "Pwd"          "a;b"            a brace never closed runs to the end
//   ;;  junk;        (none)                          a segment without '=' is skipped
//   Database=x}y     "Database"     "x}y"            braces count only right after the '='
#pragma once

#include <string>

namespace connection_attributes {

template <typename Char>
bool IsBlank(Char c)
{
    return c == Char(' ') || c == Char('\t');
}

// One segment of text from at to its ';' (or the text's end).
struct Attribute {
    size_t keyBegin = 0, keyEnd = 0;  // the key, blanks and tabs around it left out
    size_t equals = std::string::npos;  // npos: a segment without '='
    size_t valueBegin = 0;            // past the blanks after '='
    bool braced = false;
    bool closed = true;               // braced: its lone '}' was found
    size_t end = 0;                   // at the ';' that ends it, or the text's end
};

template <typename Char>
Attribute AttributeAt(const std::basic_string<Char> &text, size_t at)
{
    Attribute attribute;
    size_t i = at;
    while (i < text.size() && text[i] != Char('=') && text[i] != Char(';'))
        ++i;
    if (i == text.size() || text[i] == Char(';')) {
        attribute.end = i;
        return attribute;
    }
    attribute.equals = i;
    attribute.keyBegin = at;
    attribute.keyEnd = i;
    while (attribute.keyBegin < attribute.keyEnd && IsBlank(text[attribute.keyBegin]))
        ++attribute.keyBegin;
    while (attribute.keyEnd > attribute.keyBegin && IsBlank(text[attribute.keyEnd - 1]))
        --attribute.keyEnd;
    size_t value = i + 1;
    while (value < text.size() && IsBlank(text[value]))
        ++value;
    attribute.valueBegin = value;
    i = value;
    if (value < text.size() && text[value] == Char('{')) {
        attribute.braced = true;
        attribute.closed = false;
        for (i = value + 1; i < text.size(); ++i) {
            if (text[i] == Char('}') && i + 1 < text.size() && text[i + 1] == Char('}')) {
                ++i;
            } else if (text[i] == Char('}')) {
                attribute.closed = true;
                ++i;
                break;
            }
        }
    }
    while (i < text.size() && text[i] != Char(';'))
        ++i;
    attribute.end = i;
    return attribute;
}

template <typename Char>
std::basic_string<Char> Key(const std::basic_string<Char> &text, const Attribute &attribute)
{
    return text.substr(attribute.keyBegin, attribute.keyEnd - attribute.keyBegin);
}

// The value with its braces undone ("}}" one '}'); what follows a closing
// brace before the ';' is not the value's.
template <typename Char>
std::basic_string<Char> Value(const std::basic_string<Char> &text, const Attribute &attribute)
{
    if (!attribute.braced)
        return text.substr(attribute.valueBegin, attribute.end - attribute.valueBegin);
    std::basic_string<Char> value;
    for (size_t i = attribute.valueBegin + 1; i < attribute.end; ++i) {
        if (text[i] == Char('}') && i + 1 < text.size() && text[i + 1] == Char('}'))
            value += text[i++];
        else if (text[i] == Char('}'))
            break;
        else
            value += text[i];
    }
    return value;
}

// Calls visit(attribute) for each segment of text, in order.
template <typename Char, typename Visit>
void ForEach(const std::basic_string<Char> &text, Visit visit)
{
    for (size_t at = 0; at < text.size();) {
        const Attribute attribute = AttributeAt(text, at);
        visit(attribute);
        at = attribute.end + 1;
    }
}

}  // namespace connection_attributes
