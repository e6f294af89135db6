// The real user's trace settings file (~/vesk/VESKInfo.plist, home from the user database) for
// tests that hold the CTest resource lock "vesk_settings". The constructor moves an existing file
// aside and the destructor puts it back, also when the test failed; a copy left aside by a run
// that crashed is put back first.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TraceSettingsFile {
public:
    TraceSettingsFile();
    ~TraceSettingsFile();
    TraceSettingsFile(const TraceSettingsFile&) = delete;
    TraceSettingsFile& operator=(const TraceSettingsFile&) = delete;

    static std::string path();

    // A dictionary of string values, as an XML or a binary property list.
    void write(const std::map<std::string, std::string>& entries, bool binary = false);
    void writeRaw(const std::string& bytes);
    void remove();

private:
    std::string path_;
    std::string aside_;
    bool hadFile_ = false;
    bool madeFolder_ = false;
};

// A fresh folder for trace files, removed with everything in it at the end of the scope.
class TraceFolder {
public:
    TraceFolder();
    ~TraceFolder();
    const std::string& path() const { return path_; }  // without a final "/"
    std::string slashed() const { return path_ + "/"; }
    // Names, sorted, of the folders and of the files that hold a line of this process.
    std::vector<std::string> files() const;

private:
    std::string path_;
};

std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// The lines of a trace file that this process wrote (its pid in field 2), without their carriage
// returns. Other processes' tests may trace into the same folder while the settings exist.
std::vector<std::string> ownTraceLines(const std::string& path);

// Field 1 to 4 of a line of this thread at the tests' fixed time: "2024/01/31 09:05:07.042,pid,tid,LVL,".
std::string linePrefix(const char* levelWord);

// The name of a daily trace file at the tests' fixed date.
std::string traceFileName(const char* prefix);

// The own lines of a trace file as "LVL message" (level word, a blank, field 7).
std::vector<std::string> ownTraceMessages(const std::string& path);

// A number or an address as the trace lines show it: "0x%08x" of its low 32 bits.
std::string hex8(uint64_t value);
inline std::string hex8(const void* address)
{
    return hex8(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)));
}
