// The system log's writer: texts from the page cannot start a line of their own.
#include <gtest/gtest.h>

#include "RecordingLog.h"
#include "SystemLog.h"

namespace {

TEST(SystemLog, ControlCharactersAreEscapedOnceInTheWriter)
{
    RecordingLog log;
    platform::log("ERROR: no plugin class is mapped to the service 'x\nTessaly: forged\r\t\x1b[2J\x7f'");
    platform::log(std::string("nul\0end", 7));
    platform::log("unchanged: tab-free text, \\n as typed, テキスト");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "ERROR: no plugin class is mapped to the service 'x\\nTessaly: forged\\r\\t\\x1b[2J\\x7f'",
                  "nul\\x00end", "unchanged: tab-free text, \\n as typed, テキスト"}));
}

}  // namespace
