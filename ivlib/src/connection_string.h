// ODBC connection strings taken apart and put together again, for UTF-16
// and 8-bit text alike.
// Built on platform.h.
#pragma once

#include "platform.h"
#include "connection_attributes.h"

namespace ivlib {

// Edits an ODBC connection string ("key=value;key={value; with }} in it}")
// attribute by attribute, taken apart by the one rule of
// connection_attributes.h: edit(key, value, drop) sees the key without its
// blanks and the value with its braces undone, and gives the value to write
// instead (Braced where it needs to be), or nothing to keep the attribute
// as it is; setting drop leaves the attribute out, with its separator.  A
// segment without '=' stays as it is.
template <typename Char, typename Edit>
std::basic_string<Char> EditAttributes(const std::basic_string<Char> &text, Edit edit)
{
    namespace attributes = connection_attributes;
    std::basic_string<Char> rewritten;
    size_t at = 0;
    attributes::ForEach(text, [&](const attributes::Attribute &attribute) {
        bool drop = false;
        std::optional<std::basic_string<Char>> replaced;
        if (attribute.equals != std::basic_string<Char>::npos)
            replaced = edit(attributes::Key(text, attribute), attributes::Value(text, attribute), drop);
        if (!drop) {
            rewritten += replaced ? text.substr(at, attribute.equals + 1 - at) + *replaced
                                  : text.substr(at, attribute.end - at);
            if (attribute.end < text.size())
                rewritten += Char(';');
        }
        at = attribute.end + 1;
    });
    return rewritten;
}

// The same, where visit(key, value) only gives a value to write instead, or nothing.
template <typename Char, typename Visit>
std::basic_string<Char> RewriteAttributes(const std::basic_string<Char> &text, Visit visit)
{
    return EditAttributes(text, [&](const std::basic_string<Char> &key, const std::basic_string<Char> &value, bool &) {
        return visit(key, value);
    });
}

// The value of the last attribute named key (of any case), if there is one.
inline std::optional<std::wstring> AttributeValue(const std::wstring &text, const wchar_t *key)
{
    std::optional<std::wstring> found;
    RewriteAttributes(text, [&](const std::wstring &name, const std::wstring &value) {
        if (_wcsicmp(name.c_str(), key) == 0)
            found = value;
        return std::optional<std::wstring>();
    });
    return found;
}

// A value as a connection string must write it: in braces, with } doubled,
// only where it holds ; { or } (not every driver takes braces).
template <typename Char>
std::basic_string<Char> Braced(const std::basic_string<Char> &value)
{
    const Char special[] = {Char(';'), Char('{'), Char('}'), Char(0)};
    if (value.find_first_of(special) == std::basic_string<Char>::npos)
        return value;
    std::basic_string<Char> braced(1, Char('{'));
    for (Char c : value) {
        braced += c;
        if (c == Char('}'))
            braced += c;
    }
    return braced + Char('}');
}

}  // namespace ivlib
