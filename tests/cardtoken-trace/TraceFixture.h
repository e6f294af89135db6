// Settings file, trace folder and fixed time for one trace test.
#pragma once

#include "TestTime.h"
#include "TraceSettingsFile.h"
#include "VESKCardTrace.h"
#include "VESKP11Trace.h"
#include "VESKTrace.h"
#include "VESKTraceSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class TraceTest : public ::testing::Test {
protected:
    // Tracing on for one layer: its path (the folder with a final "/") and level.
    void traceCard(const std::string& level)
    {
        settings.write({{"PATH_CRDLIB", folder.slashed()}, {"LEVEL_CRDLIB", level}});
    }
    void traceToken(const std::string& level)
    {
        settings.write({{"PATH_PKCS11", folder.slashed()}, {"LEVEL_PKCS11", level}});
    }

    std::string cardFile() const { return folder.slashed() + traceFileName("TALVECARD"); }
    std::string tokenFile() const { return folder.slashed() + traceFileName("TALVETOKEN"); }

    TraceSettingsFile settings;
    TraceFolder folder;
    ScopedTestTime time;
};

// Position of the n-th comma of a line (1-based), or npos.
inline size_t nthComma(const std::string& line, int n)
{
    size_t at = std::string::npos;
    for (int i = 0; i < n; ++i) {
        at = line.find(',', at == std::string::npos ? 0 : at + 1);
        if (at == std::string::npos)
            break;
    }
    return at;
}

// Field 7 of a line: the message.
inline std::string messageOf(const std::string& line)
{
    const size_t at = nthComma(line, 6);
    return at == std::string::npos ? "" : line.substr(at + 1);
}

// Field 5 of a line: "file(line)".
inline std::string locationOf(const std::string& line)
{
    const size_t from = nthComma(line, 4);
    const size_t to = nthComma(line, 5);
    return from == std::string::npos || to == std::string::npos ? "" : line.substr(from + 1, to - from - 1);
}

inline std::vector<std::string> messagesOf(const std::vector<std::string>& lines)
{
    std::vector<std::string> messages;
    for (const std::string& line : lines)
        messages.push_back(messageOf(line));
    return messages;
}
