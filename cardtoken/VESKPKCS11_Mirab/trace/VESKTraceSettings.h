// The settings reading that both layers' readers share: ~/vesk/VESKInfo.plist of the real user
// (home from the user database), read afresh for every line. Each layer has its own reader, with
// its PATH and LEVEL keys, in its own folder.
#pragma once

#include "PlatformValue.h"
#include "VESKTrace.h"

extern "C" {

// Reads the file named by the string value as a property list. True, with the top-level value
// (one reference for the caller) in *dictionary, when it was read and parsed.
bool VESKgetPlistFromFile(const plat::Value* path, plat::Value** dictionary);

// The string value as ASCII text of at most 1023 bytes, in a new 1024-byte buffer that the caller
// frees with free(). A value that is not a string, holds non-ASCII characters or is longer gives
// an empty text. Null only when memory runs out.
char* getSF2String(const plat::Value* value);

}  // extern "C"

// Fills env from the two keys; leaves it untouched when the file, its user or a key is missing.
void VESKReadTraceSettings(const char* pathKey, const char* levelKey, TraceEnv* env);
