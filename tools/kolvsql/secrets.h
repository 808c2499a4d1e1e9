// Keeping passwords out of sight: connection strings from places other users
// cannot read, and passwords blanked in every message kolvsql prints.
#pragma once

#include <string>

#include "passwords.h"  // HidePasswords, HasPassword: the rule ivlib.dll's trace keeps too

// The first line of a file that no one but its owner (and the system) may
// read; false with *error set otherwise.  Under Wine the file's mode reaches
// Windows as its owner's rights and those of everyone (the "other" bits).
bool ReadPrivateFile(const std::string &path, std::string *line, std::string *error);
