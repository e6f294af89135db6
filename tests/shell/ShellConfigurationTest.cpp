/*
 * Writes small configuration files and checks what is read back from them: services, startup
 * plugins and preferences, with defaults for what is absent or unusable. The fixture installs a
 * recording log as the shared one before each test, so the tests can also check whether reading
 * complained.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <fstream>

#include "ShellConfiguration.h"
#include "SystemLog.h"

namespace shell {
namespace {

class SilentLog final : public platform::SystemLog {
public:
    // The line is copied into a string of its own, since the view need not outlive the call.
    void write(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

class ShellConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() / ("shellconf-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        platform::SystemLog::setShared(&log_);
    }
    void TearDown() override
    {
        // The shared log is reset here because log_ is destroyed with the fixture, right after
        // TearDown.
        platform::SystemLog::setShared(nullptr);
        std::filesystem::remove_all(folder_);
    }
    ShellConfiguration readText(const std::string& text)
    {
        const auto path = folder_ / "shell.conf";
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before it is read.
        std::ofstream(path) << text;
        return ShellConfiguration::read(path.string());
    }

    std::filesystem::path folder_;
    SilentLog log_;
};

TEST_F(ShellConfigurationTest, ReadsServicesStartupAndPreferences)
{
    const auto config =
        readText("[services]\nFile=FileSystemPlugin\nQorAppVESK=QorAppVESK\nempty=\n"
                 "[startup]\nplugins=File;QorAppVESK;\n"
                 "[preferences]\nStartPage=start.html\nFullScreen=true\nWindowWidth=1024\nWindowHeight=700\n");
    // Service names are lowered while their values keep their case, and "empty=" leaves no entry.
    // Startup names stay as written, and the final semicolon adds no empty third one.
    const std::map<std::string, std::string> services{{"file", "FileSystemPlugin"}, {"qorappvesk", "QorAppVESK"}};
    EXPECT_EQ(config.services, services);
    EXPECT_EQ(config.startupPlugins, (std::vector<std::string>{"File", "QorAppVESK"}));
    EXPECT_EQ(config.startPage, "start.html");
    EXPECT_TRUE(config.fullScreen);
    EXPECT_EQ(config.windowWidth, 1024);
    EXPECT_EQ(config.windowHeight, 700);
    EXPECT_TRUE(log_.lines.empty());
}

TEST_F(ShellConfigurationTest, DefaultsWhenPreferencesAreAbsentOrUnusable)
{
    // Each value is present but unusable: an empty page, a width that is no number and a negative
    // height.
    const auto config = readText("[preferences]\nStartPage=\nWindowWidth=wide\nWindowHeight=-5\n");
    EXPECT_TRUE(config.services.empty());
    EXPECT_EQ(config.startPage, "index.html");
    EXPECT_FALSE(config.fullScreen);
    EXPECT_FALSE(config.windowWidth);
    EXPECT_FALSE(config.windowHeight);
}

TEST_F(ShellConfigurationTest, MissingFileGivesDefaultsAndALogLine)
{
    const auto config = ShellConfiguration::read((folder_ / "absent.conf").string());
    EXPECT_EQ(config.startPage, "index.html");
    EXPECT_TRUE(config.services.empty());
    // This must be an assertion that stops the test, because the next line reads the first
    // element.
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_NE(log_.lines[0].find("absent.conf"), std::string::npos);
}

// The lowered form is the one used for the keys of the services map.
TEST(ServiceNames, AreMatchedInLowerCase)
{
    EXPECT_EQ(lowercaseServiceName("QorAppFile"), "qorappfile");
    EXPECT_EQ(lowercaseServiceName("file"), "file");
}

}  // namespace
}  // namespace shell
