// Passwords out of sight: one rule for every text that may hold a connection
// string (the call trace of ivlib.dll, every message kolvsql prints).
#pragma once

#include <string>

// The text with the value of every password attribute replaced by ***.  The
// text is taken apart as a driver manager takes a connection string apart:
// attributes end at ';' outside braces, a segment without '=' is skipped
// (";;", "junk;"), blanks and tabs around a key do not count, a braced value
// runs to its lone '}' ("}}" is one brace), keys in any case.  A key is a
// password's when it is PWD or PASSWORD or ends in one of them as a word
// ("... using PWD=x" in a driver's message).  Any other value is searched for
// a password key nested in it (psqlODBC's pqopt={password=x}, libpq's own
// "password = x"), whose value is hidden to the end of the enclosing one.
std::string HidePasswords(const std::string &text);

// Whether text holds a password attribute, by the same rule.
bool HasPassword(const std::string &text);
