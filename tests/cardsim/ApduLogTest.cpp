// APDU log lines and the log file: every command byte for byte, but never a password's data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ApduLog.h"

namespace cardsim {
namespace {

TEST(ApduLog, Lines)
{
    struct Case {
        const char* command;
        const char* line;
    } cases[] = {
        {"00 A4 04 0C 0A D3 92 F0 00 26 01 00 00 00 01", "00 A4 04 0C 0A D3 92 F0 00 26 01 00 00 00 01"},
        {"00 B0 01 FE FF", "00 B0 01 FE FF"},
        {"00 20 00 80", "00 20 00 80"},
        {"00 20 00 80 08 53 49 47 4E 32 33 34 35", "00 20 00 80 08"},
        {"00 20 00 80 01 31 00", "00 20 00 80 01"},
        {"80 20 00 80 02 31 32", "80 20 00 80 02"},
        {"00 24 00 80 04 31 32 33 34", "00 24 00 80 04"},
        {"80 32 00 00 03 31 32 33", "80 32 00 00 03"},
        {"00 32 00 00 01 31", "00 32 00 00 01 31"},  // only the proprietary class carries a password there
        {"00 20", "00 20"},
        {"80 2A 00 80 02 AB CD 00", "80 2A 00 80 02 AB CD 00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(apduLogLine(parseHex(c.command).value()), c.line);
}

TEST(ApduLog, Hex)
{
    // Output is upper case with single blanks, while parsing takes digits of either case.
    EXPECT_EQ(toHex(Bytes{}), "");
    EXPECT_EQ(toHex(Bytes{0x00, 0xab, 0xFF}), "00 AB FF");
    EXPECT_EQ(parseHex("00abFF"), (Bytes{0x00, 0xAB, 0xFF}));
    // Dropping the blanks would leave one valid byte, so this pins that they are not simply
    // ignored.
    EXPECT_EQ(parseHex(" 0 0 "), std::nullopt);
    EXPECT_EQ(parseHex("0g"), std::nullopt);
    EXPECT_EQ(parseHex("abc"), std::nullopt);
}

// The bench truncates the log while the simulator has it open: later lines start at the top.
TEST(ApduLog, AppendsAndSurvivesTruncation)
{
    // The PID in the name keeps test processes running side by side from sharing a file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("apdulog-" + std::to_string(::getpid()) + ".log")).string();
    // A file left by an earlier process with the same PID would be appended to and break the exact
    // comparisons.
    std::filesystem::remove(path);
    // Opens the file anew on each call, so it sees what has been written while the log is still
    // open.
    auto contents = [&] {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    {
        ApduLog log(path);
        log.write(parseHex("00 A4 02 0C 02 00 06").value());
        log.write(parseHex("00 20 00 80 02 31 32").value());
        EXPECT_EQ(contents(), "00 A4 02 0C 02 00 06\n00 20 00 80 02\n");
        // The two lines took 21 + 15 = 36 bytes. Without O_APPEND the next write would land at
        // offset 36, behind a gap of zero bytes.
        std::filesystem::resize_file(path, 0);
        log.write(parseHex("00 B0 00 00 20").value());
        EXPECT_EQ(contents(), "00 B0 00 00 20\n");
    }
    // Opening an existing log must keep its content, so the line from the first object is expected
    // again.
    ApduLog again(path);
    again.write(parseHex("00 B0 00 20 20").value());
    EXPECT_EQ(contents(), "00 B0 00 00 20\n00 B0 00 20 20\n");
    std::filesystem::remove(path);
    EXPECT_THROW(ApduLog("/nonexistent-dir/apdu.log"), std::runtime_error);
}

}  // namespace
}  // namespace cardsim
