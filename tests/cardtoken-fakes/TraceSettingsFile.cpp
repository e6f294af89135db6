/*
 * Puts trace settings of a test's choice in place of the user's own file and reads back the trace
 * lines that result. TraceSettingsFile moves an existing file aside, writes replacements as
 * property lists and restores the old file when it is destroyed. TraceFolder gives the traces a
 * temporary place. The reading helpers build on ownTraceLines, which selects by process id, so
 * traces of other processes in the same folder don't disturb a test.
 */
#include "TraceSettingsFile.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Asks the user database and not HOME, so a changed environment doesn't move the path.
std::string realHome()
{
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace

std::string TraceSettingsFile::path()
{
    return realHome() + "/vesk/VESKInfo.plist";
}

TraceSettingsFile::TraceSettingsFile() : path_(path()), aside_(path_ + ".kept-by-tests")
{
    std::error_code ec;
    // Must come before the current file is moved aside: rename replaces its target, so the later
    // step would otherwise overwrite the kept original with the crashed run's leftover.
    if (fs::exists(aside_, ec))
        fs::rename(aside_, path_, ec);  // left aside by a run that crashed
    const fs::path folder = fs::path(path_).parent_path();
    if (!fs::exists(folder, ec))
        madeFolder_ = fs::create_directories(folder, ec);
    if (fs::exists(path_, ec)) {
        fs::rename(path_, aside_, ec);
        hadFile_ = !ec;
        if (ec)
            ADD_FAILURE() << "cannot keep " << path_ << " aside: " << ec.message();
    }
}

TraceSettingsFile::~TraceSettingsFile()
{
    std::error_code ec;
    fs::remove(path_, ec);
    if (hadFile_)
        fs::rename(aside_, path_, ec);
    // fs::remove deletes a folder only when it is empty, so files that others put there in the
    // meantime keep it alive.
    if (madeFolder_)
        fs::remove(fs::path(path_).parent_path(), ec);
}

void TraceSettingsFile::write(const std::map<std::string, std::string>& entries, bool binary)
{
    plist_t dict = plist_new_dict();
    // The dictionary takes ownership of each new string node, so the single plist_free below
    // releases them too.
    for (const auto& [key, value] : entries)
        plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
    char* bytes = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(dict, &bytes, &length);
    else
        plist_to_xml(dict, &bytes, &length);
    // The length is passed because a binary property list may contain zero bytes.
    writeRaw(std::string(bytes, length));
    free(bytes);
    plist_free(dict);
}

void TraceSettingsFile::writeRaw(const std::string& bytes)
{
    writeBytes(path_, bytes);
}

void TraceSettingsFile::remove()
{
    std::error_code ec;
    fs::remove(path_, ec);
}

TraceFolder::TraceFolder()
{
    // mkdtemp replaces the six X in place, so it needs this writable string, which holds the real
    // path afterwards.
    std::string pattern = (fs::temp_directory_path() / "vesk-trace-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
}

TraceFolder::~TraceFolder()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<std::string> TraceFolder::files() const
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path_, ec)) {
        // Other test processes may trace into the folder while the settings name it.
        if (entry.is_regular_file() && ownTraceLines(entry.path().string()).empty())
            continue;
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool fileExists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

std::vector<std::string> ownTraceLines(const std::string& path)
{
    const std::string content = readFile(path);
    // The commas on both sides keep pid 12 from matching a line of pid 123.
    const std::string pid = "," + std::to_string(getpid()) + ",";
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\r', start);
        if (end == std::string::npos)
            end = content.size();
        const std::string line = content.substr(start, end - start);
        // Field 2 follows the 23-character time.
        if (line.size() > 23 && line.compare(23, pid.size(), pid) == 0)
            lines.push_back(line);
        // Skips the carriage return; a last line without one ends at the end of the content and
        // still counts.
        start = end + 1;
    }
    return lines;
}

std::string linePrefix(const char* levelWord)
{
    // Holds the calling thread's id, so call it on the thread that traced.
    return "2024/01/31 09:05:07.042," + std::to_string(getpid()) + ","
           + std::to_string(static_cast<unsigned long>(pthread_self())) + "," + levelWord + ",";
}

std::string traceFileName(const char* prefix)
{
    return std::string(prefix) + "20240131.log";
}

std::vector<std::string> ownTraceMessages(const std::string& path)
{
    std::vector<std::string> messages;
    for (const std::string& line : ownTraceLines(path)) {
        size_t commas[6];
        size_t at = 0;
        bool whole = true;
        for (size_t& c : commas) {
            c = line.find(',', at);
            if (c == std::string::npos) {
                whole = false;
                break;
            }
            at = c + 1;
        }
        // In "time,pid,tid,ERR,a,b,x,y" the level lies between commas[2] and commas[3], and the
        // message is everything after commas[5], here "x,y". Lines with fewer than six commas are
        // left out.
        if (whole)
            messages.push_back(line.substr(commas[2] + 1, commas[3] - commas[2] - 1) + " "
                               + line.substr(commas[5] + 1));
    }
    return messages;
}

std::string hex8(uint64_t value)
{
    char text[16];
    // 0x123456789a becomes "0x3456789a": the cast drops the high bits, so ten characters and the
    // final zero fit.
    snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
    return text;
}
