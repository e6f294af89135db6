/*
 * Finds the real user's trace settings and copies one layer's path and level into a TraceEnv.
 * VESKReadTraceSettings builds the file's path from the user database, has the file parsed as a
 * property list, looks up the two keys and turns their strings into plain text. The output is
 * written only once both texts are at hand, so every earlier return leaves the caller's TraceEnv
 * as it was.
 */
#include "VESKTraceSettings.h"

#include "PlatformPlist.h"

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kMaxText = 1023;
constexpr const char* kSettingsFile = "/vesk/VESKInfo.plist";

// Home folder of the real user, from the user database (not from the environment).
bool realUserSettingsPath(std::string* path)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, so found is tested as well. The
    // entry's strings lie in buffer, which ends with this function; the path is therefore copied
    // into the caller's string.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr
        || found->pw_dir == nullptr)
        return false;
    *path = std::string(found->pw_dir) + kSettingsFile;
    return path->size() <= kMaxText;
}

}  // namespace

extern "C" {

bool VESKgetPlistFromFile(const plat::Value* path, plat::Value** dictionary)
{
    if (path == nullptr || path->kind() != plat::Value::Kind::String || dictionary == nullptr)
        return false;
    plat::Value* root = plat::readPropertyListFile(path->text());
    if (root == nullptr)
        return false;
    *dictionary = root;
    return true;
}

char* getSF2String(const plat::Value* value)
{
    // Zero-filled, so each early return below hands out an empty text, and a copied text of at
    // most 1023 bytes still ends in a zero byte.
    char* text = static_cast<char*>(calloc(kMaxText + 1, 1));
    if (text == nullptr || value == nullptr || value->kind() != plat::Value::Kind::String)
        return text;
    const std::string& s = value->text();
    if (s.size() > kMaxText)
        return text;
    for (char c : s)
        if (static_cast<unsigned char>(c) > 0x7F)
            return text;
    memcpy(text, s.data(), s.size());
    return text;
}

}  // extern "C"

void VESKReadTraceSettings(const char* pathKey, const char* levelKey, TraceEnv* env)
{
    std::string settingsPath;
    if (env == nullptr || !realUserSettingsPath(&settingsPath))
        return;
    struct stat st {};
    if (stat(settingsPath.c_str(), &st) != 0)
        return;
    plat::ValueHolder pathValue(plat::makeString(settingsPath, plat::TextEncoding::UTF8));
    plat::Value* root = nullptr;
    if (!pathValue || !VESKgetPlistFromFile(pathValue.get(), &root))
        return;
    plat::ValueHolder settings(root);

    // A top level that is not a dictionary or a value that is not a string counts as missing.
    const plat::Value* pathItem = settings.get()->get(pathKey);
    if (pathItem == nullptr || pathItem->kind() != plat::Value::Kind::String)
        return;
    char* path = getSF2String(pathItem);
    if (path == nullptr)
        return;
    const plat::Value* levelItem = settings.get()->get(levelKey);
    if (levelItem == nullptr || levelItem->kind() != plat::Value::Kind::String) {
        free(path);
        return;
    }
    char* levelText = getSF2String(levelItem);
    if (levelText == nullptr) {
        free(path);
        return;
    }
    // As strtoul reads it in base 10; only the low 8 bits count ("256" is 0, "-1" is 255).
    const unsigned long level = strtoul(levelText, nullptr, 10);
    free(levelText);

    // Copies the whole 1024-byte buffer, zeros past the text included. An empty path text is
    // copied too and means that tracing is off.
    memcpy(env->path, path, kMaxText + 1);
    env->level = static_cast<uint8_t>(level & 0xFF);
    free(path);
}
