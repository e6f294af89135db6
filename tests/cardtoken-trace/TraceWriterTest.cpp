/*
 * Checks the writer that turns one call into one line of a daily file. A call passes a settings
 * reader, a level, a component, a source place and a message; the reader supplies the folder path
 * and level mask, and the component picks the file name and label. The tests write through this
 * path and compare whole lines, the names of the files made, or the absence of a file. The
 * fixture's fixed time makes date and time predictable, and the settings must be written before
 * the line they are meant to affect.
 */
#include "TraceFixture.h"

#include <gmock/gmock.h>

#include <cctype>
#include <filesystem>
#include <thread>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Has folders in front so that the tests can show that only the file name reaches the line.
constexpr const char* kSource = "/build/src/VESKP11Session.cpp";

// Source and line number are fixed, so lines from this helper differ only in level and message.
void cardLine(uint8_t level, const char* message)
{
    VESK_cmn_Trace(VESK_CRDLIB_GetEnv, level, VESK_TRACE_CRDLIB, "/x/VESKUtil.cpp", 7, message);
}

// Level 1 selects INF alone. Entry and exit lines are INF and appear; the DBG line between them is
// dropped. The card layer has no keys in these settings, so its line must not create a second
// file.
TEST_F(TraceTest, TokenLayerAtLevelOneWritesEntryAndExitLinesIntoItsDailyFile)
{
    traceToken("1");
    VESK_cmn_TraceEnterFunction(VESK_PKCS11_GetEnv, VESK_TRACE_PKCS11, kSource, 42, "C_OpenSession():start");
    VESK_cmn_TraceDbg(VESK_PKCS11_GetEnv, VESK_TRACE_PKCS11, kSource, 43, "C_OpenSession(in):slotID=0");
    VESK_cmn_TraceExitFunction(VESK_PKCS11_GetEnv, VESK_TRACE_PKCS11, kSource, 44, 0, "C_OpenSession():end");
    cardLine(VESK_TRACE_INF, "card layer is off");

    EXPECT_THAT(folder.files(), ElementsAre("TALVETOKEN20240131.log"));
    EXPECT_THAT(
        ownTraceLines(tokenFile()),
        ElementsAre(
            linePrefix("INF") + "VESKP11Session.cpp(42),PKCS11,Enter Function; function name:C_OpenSession():start",
            linePrefix("INF")
                + "VESKP11Session.cpp(44),PKCS11,Exit Function; function name:C_OpenSession():end;return code;0"));
}

TEST_F(TraceTest, EveryLineEndsWithOneCarriageReturnAndNoLineFeed)
{
    traceCard("255");
    cardLine(VESK_TRACE_INF, "one");
    cardLine(VESK_TRACE_WRN, "two");
    cardLine(VESK_TRACE_ERR, "three");

    // Reads the raw bytes, because ownTraceLines strips the line ends that this test is about.
    const std::string content = readFile(cardFile());
    EXPECT_EQ(content.find('\n'), std::string::npos);
    const std::string expected = linePrefix("INF") + "VESKUtil.cpp(7),TALVECARD,one\r" + linePrefix("WRN")
                                 + "VESKUtil.cpp(7),TALVECARD,two\r" + linePrefix("ERR")
                                 + "VESKUtil.cpp(7),TALVECARD,three\r";
    // Other processes may trace into the folder while the settings exist: compare our own lines.
    std::string own;
    for (const std::string& line : ownTraceLines(cardFile()))
        own += line + "\r";
    EXPECT_EQ(own, expected);
}

// The level as text, just as it stands in the settings, and the messages that must get through, in
// the order they are sent.
struct LevelCase {
    const char* setting;
    std::vector<std::string> written;
};

// The quotes make a leading blank visible, as in " 6 apples".
void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << '"' << c.setting << '"';
}

class TraceLevelTest : public TraceTest, public ::testing::WithParamInterface<LevelCase> {};

// Each message is the name of its own level, so the messages left in the file show directly which
// levels passed.
TEST_P(TraceLevelTest, SettingsLevelSelectsTheLinesOfTheCardLayer)
{
    traceCard(GetParam().setting);
    cardLine(VESK_TRACE_INF, "INF");
    cardLine(VESK_TRACE_WRN, "WRN");
    cardLine(VESK_TRACE_ERR, "ERR");
    cardLine(VESK_TRACE_DBG, "DBG");
    EXPECT_EQ(messagesOf(ownTraceLines(cardFile())), GetParam().written);
    // A line that is filtered out must not even leave an empty file.
    if (GetParam().written.empty()) {
        EXPECT_FALSE(fileExists(cardFile()));
    }
}

// The bits are INF 1, WRN 2, ERR 4 and DBG 8, so 12 selects ERR and DBG. Only the low eight bits
// count: 256 becomes 0 and -1 becomes 255. Text after the number is ignored, so " 6 apples" is 6,
// WRN and ERR, and text without a number counts as 0.
INSTANTIATE_TEST_SUITE_P(Levels, TraceLevelTest,
                         ::testing::Values(LevelCase{"255", {"INF", "WRN", "ERR", "DBG"}},
                                           LevelCase{"15", {"INF", "WRN", "ERR", "DBG"}},
                                           LevelCase{"12", {"ERR", "DBG"}}, LevelCase{"1", {"INF"}}, LevelCase{"0", {}},
                                           LevelCase{"256", {}}, LevelCase{"-1", {"INF", "WRN", "ERR", "DBG"}},
                                           LevelCase{" 6 apples", {"WRN", "ERR"}}, LevelCase{"none", {}}),
                         [](const auto& info) {
                             // Test names must be unique and free of blanks and signs. The minus
                             // becomes M, so "-1" gives LevelM1 and doesn't clash with Level1.
                             std::string name = "Level";
                             for (char c : std::string(info.param.setting))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : (c == '-' ? 'M' : '_');
                             return name;
                         });

// The path is put in front of the file name as it stands, with no separator added: ".../trace" and
// "TALVECARD20240131.log" join into one name.
TEST_F(TraceTest, PathWithoutFinalSlashPutsTheFileBesideTheFolder)
{
    // The folder really exists, so the file lands beside it because of the missing slash and not
    // because there was nowhere else to go.
    std::filesystem::create_directory(folder.path() + "/trace");
    settings.write({{"PATH_CRDLIB", folder.path() + "/trace"}, {"LEVEL_CRDLIB", "15"}});
    cardLine(VESK_TRACE_ERR, "beside");
    EXPECT_THAT(folder.files(), ElementsAre("trace", "traceTALVECARD20240131.log"));
    EXPECT_THAT(messagesOf(ownTraceLines(folder.path() + "/traceTALVECARD20240131.log")), ElementsAre("beside"));
}

// The writer opens a file but makes no folder; the line is dropped and the caller isn't told.
TEST_F(TraceTest, MissingTraceFolderIsNotCreated)
{
    settings.write({{"PATH_CRDLIB", folder.path() + "/missing/"}, {"LEVEL_CRDLIB", "15"}});
    cardLine(VESK_TRACE_ERR, "lost");
    EXPECT_THAT(folder.files(), IsEmpty());
}

// A component number with the file name and label it must lead to. The two can differ: component 2
// writes to TALVETOKEN but labels its lines PKCS11.
struct ComponentCase {
    uint64_t component;
    const char* file;  // empty: no file
    const char* label;
};

void PrintTo(const ComponentCase& c, std::ostream* os)
{
    *os << c.component;
}

class TraceComponentTest : public TraceTest, public ::testing::WithParamInterface<ComponentCase> {};

// The card layer's reader serves every component here, which shows that the reader decides the
// folder and level while the component decides only the file name and label.
TEST_P(TraceComponentTest, ComponentNamesTheFileAndLabelsTheLine)
{
    traceCard("15");
    VESK_cmn_Trace(VESK_CRDLIB_GetEnv, VESK_TRACE_INF, GetParam().component, "a/b/Unit.cpp", 3, "text");
    if (*GetParam().file == '\0') {
        EXPECT_THAT(folder.files(), IsEmpty());
        return;
    }
    EXPECT_THAT(ownTraceLines(folder.slashed() + traceFileName(GetParam().file)),
                ElementsAre(linePrefix("INF") + "Unit.cpp(3)," + GetParam().label + ",text"));
}

// 0 and 6 lie just outside the known range of 1 to 5 and must write nothing.
INSTANTIATE_TEST_SUITE_P(
    Components, TraceComponentTest,
    ::testing::Values(ComponentCase{1, "TALVECARD", "TALVECARD"}, ComponentCase{2, "TALVETOKEN", "PKCS11"},
                      ComponentCase{3, "TALVEBRIDGE", "TALVEBRIDGE"}, ComponentCase{4, "TALVESERVICE", "TALVESERVICE"},
                      ComponentCase{5, "TALVEPIN", "TALVEPIN"}, ComponentCase{0, "", ""}, ComponentCase{6, "", ""}),
    [](const auto& info) { return "Component" + std::to_string(info.param.component); });

// With the mask at 255 the bits of levels 3 and 16 are switched on, so those lines are refused
// because a level must be exactly one of the four known ones.
TEST_F(TraceTest, LinesWithUnusableArgumentsAreNotWritten)
{
    traceCard("255");
    VESK_cmn_Trace(VESK_CRDLIB_GetEnv, 3, VESK_TRACE_CRDLIB, "Unit.cpp", 1, "level 3");
    VESK_cmn_Trace(VESK_CRDLIB_GetEnv, 16, VESK_TRACE_CRDLIB, "Unit.cpp", 1, "level 16");
    VESK_cmn_Trace(VESK_CRDLIB_GetEnv, 0, VESK_TRACE_CRDLIB, "Unit.cpp", 1, "level 0");
    VESK_cmn_Trace(VESK_CRDLIB_GetEnv, VESK_TRACE_INF, VESK_TRACE_CRDLIB, nullptr, 1, "no source");
    VESK_cmn_Trace(VESK_CRDLIB_GetEnv, VESK_TRACE_INF, VESK_TRACE_CRDLIB, "Unit.cpp", 0, "line 0");
    VESK_cmn_Trace(VESK_CRDLIB_GetEnv, VESK_TRACE_INF, VESK_TRACE_CRDLIB, "Unit.cpp", -1, "line -1");
    VESK_cmn_Trace(VESK_CRDLIB_GetEnv, VESK_TRACE_INF, VESK_TRACE_CRDLIB, "Unit.cpp", 1, nullptr);
    VESK_cmn_Trace(nullptr, VESK_TRACE_INF, VESK_TRACE_CRDLIB, "Unit.cpp", 1, "no reader");
    // The one usable call proves that tracing was on all along. It also shows that a source name
    // needs neither folder nor extension.
    VESK_cmn_Trace(VESK_CRDLIB_GetEnv, VESK_TRACE_INF, VESK_TRACE_CRDLIB, "Unit", 1, "kept");
    EXPECT_THAT(ownTraceLines(cardFile()), ElementsAre(linePrefix("INF") + "Unit(1),TALVECARD,kept"));
}

// The code is cut to 32 bits and printed with a sign: 0x150 gives 336, and 0x8010000B gives
// 2148532235 - 4294967296 = -2146435061. Each wrapper also sets its own level: INF for an exit,
// ERR for a failed system call, WRN for a warning.
TEST_F(TraceTest, WrappersWriteReturnCodesAsSignedLow32Bits)
{
    traceCard("255");
    VESK_cmn_TraceExitFunction(VESK_CRDLIB_GetEnv, VESK_TRACE_CRDLIB, "U.cpp", 1, static_cast<uint64_t>(-2), "f()");
    VESK_cmn_TraceExitFunction(VESK_CRDLIB_GetEnv, VESK_TRACE_CRDLIB, "U.cpp", 2, 0x150, "g()");
    VESK_cmn_TraceSysCallError(VESK_CRDLIB_GetEnv, VESK_TRACE_CRDLIB, "U.cpp", 3, 0x8010000BUL, "SCardConnect");
    VESK_cmn_TraceWarn(VESK_CRDLIB_GetEnv, VESK_TRACE_CRDLIB, "U.cpp", 4, "careful");
    EXPECT_THAT(
        ownTraceLines(cardFile()),
        ElementsAre(linePrefix("INF") + "U.cpp(1),TALVECARD,Exit Function; function name:f();return code;-2",
                    linePrefix("INF") + "U.cpp(2),TALVECARD,Exit Function; function name:g();return code;336",
                    linePrefix("ERR")
                        + "U.cpp(3),TALVECARD,system call error; function name:SCardConnect;return code;-2146435061",
                    linePrefix("WRN") + "U.cpp(4),TALVECARD,careful"));
}

// There are two limits. The first text meets the wrapper's: 30 characters of fixed text leave room
// for 97 of the 300 letters. The second skips the wrappers and meets the limit for the whole line.
TEST_F(TraceTest, LongTextsAreCut)
{
    traceCard("255");
    const std::string name(300, 'n');
    VESK_cmn_TraceEnterFunction(VESK_CRDLIB_GetEnv, VESK_TRACE_CRDLIB, "U.cpp", 1, name.c_str());
    const std::string message(3000, 'm');
    cardLine(VESK_TRACE_DBG, message.c_str());

    const auto lines = ownTraceLines(cardFile());
    ASSERT_EQ(lines.size(), 2u);
    // The formatting wrappers keep 127 characters; a whole line with its carriage return 1023 bytes.
    EXPECT_EQ(messageOf(lines[0]), ("Enter Function; function name:" + name).substr(0, 127));
    EXPECT_EQ(lines[1].size() + 1, 1023u);
    // How much of the message survives depends on the length of the fields before it, so the
    // expected text takes its length from the result.
    EXPECT_EQ(messageOf(lines[1]), message.substr(0, messageOf(lines[1]).size()));
}

// Settings count at the moment a line is written: removing the file stops tracing at once and
// restoring it resumes, without a restart and in the same daily file.
TEST_F(TraceTest, SettingsRemovedAndRestoredWhileRunning)
{
    traceCard("15");
    cardLine(VESK_TRACE_INF, "first");
    settings.remove();
    cardLine(VESK_TRACE_INF, "while removed");
    traceCard("15");
    cardLine(VESK_TRACE_INF, "after restore");
    EXPECT_THAT(messagesOf(ownTraceLines(cardFile())), ElementsAre("first", "after restore"));
}

// Lines from two threads may alternate freely, but none may be torn, lost or moved out of its own
// thread's order.
TEST_F(TraceTest, TwoThreadsWritingOneFileLeaveWholeLines)
{
    traceToken("8");
    constexpr int kLines = 200;
    auto writer = [](char tag) {
        for (int i = 0; i < kLines; ++i) {
            // A hundred equal letters make a line mixed from both threads easy to spot, and the
            // number at the end gives its place in the thread's sequence.
            const std::string message = std::string(100, tag) + std::to_string(i);
            VESK_cmn_TraceDbg(VESK_PKCS11_GetEnv, VESK_TRACE_PKCS11, "T.cpp", 9, message.c_str());
        }
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();

    const auto lines = ownTraceLines(tokenFile());
    ASSERT_EQ(lines.size(), 2u * kLines);
    // Each counter holds the number expected next from its thread, and at the end how many lines
    // that thread wrote.
    int seenA = 0, seenB = 0;
    for (const std::string& line : lines) {
        const std::string message = messageOf(line);
        // 100 letters and at least one digit. This must stop the test first, since the lines below
        // index into the message.
        ASSERT_GE(message.size(), 101u) << line;
        const char tag = message[0];
        EXPECT_EQ(message.substr(0, 100), std::string(100, tag)) << line;
        EXPECT_EQ(message.substr(100), std::to_string(tag == 'a' ? seenA++ : seenB++)) << line;
        EXPECT_EQ(locationOf(line), "T.cpp(9)") << line;
    }
    EXPECT_EQ(seenA, kLines);
    EXPECT_EQ(seenB, kLines);
}

// The single-digit values show the padding: day 5 becomes 05, and 7 milliseconds become 007.
TEST_F(TraceTest, FileNameAndLineCarryTheLocalDateAndTime)
{
    // Must come before the line is written, since the same clock gives both the file name and the
    // time in the line.
    time->setLocalTime({2023, 12, 5, 23, 4, 9, 7});
    traceCard("1");
    cardLine(VESK_TRACE_INF, "late");
    const auto lines = ownTraceLines(folder.slashed() + "TALVECARD20231205.log");
    ASSERT_EQ(lines.size(), 1u);
    // Date, time and the comma after them take up exactly 24 characters.
    EXPECT_EQ(lines[0].substr(0, 24), "2023/12/05 23:04:09.007,");
}

}  // namespace
