// Keeping passwords out of sight: connection strings from places other users
// cannot read, and passwords blanked in every message kolvsql prints.
#pragma once

#include <string>

// The text with the value of every PWD= and PASSWORD= (any case) replaced by
// ***, wherever it stands: a driver's message may quote a connection string,
// even a broken one.
std::string HidePasswords(const std::string &text);

// Whether text holds a PWD= or PASSWORD= attribute.
bool HasPassword(const std::string &text);

// The first line of a file that no one but its owner (and the system) may
// read; false with *error set otherwise.  Under Wine the file's mode reaches
// Windows as its owner's rights and those of everyone (the "other" bits).
bool ReadPrivateFile(const std::string &path, std::string *line, std::string *error);
