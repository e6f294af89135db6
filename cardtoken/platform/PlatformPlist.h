// Reading property-list files (XML and binary forms) into platform values.
#pragma once

#include "PlatformValue.h"

#include <string>

namespace plat {

// Reads the whole regular file at path and parses it as a property list. Returns the top-level
// value with one reference for the caller, or null when the file cannot be read, does not parse,
// or its top level is of a kind the value types do not have. Inside dictionaries, entries of such
// kinds (booleans, reals, dates, arrays) and integers beyond 32 bits are left out.
Value* readPropertyListFile(const std::string& path);

// The same for bytes already in memory.
Value* parsePropertyList(const char* bytes, size_t length);

}  // namespace plat
