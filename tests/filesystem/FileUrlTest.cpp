// The one URL-to-path rule and its way back.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "FileUrl.h"

namespace {

struct UrlCase {
    const char* url;
    std::optional<std::string> path;
};

// The host may be absent, empty or localhost in either case; localhost.example shows that a
// matching start is not enough. A query or fragment is cut before escapes are decoded: a.txt?query
// loses its end, while a%3F%23.txt becomes a?#.txt. An escape that is cut short, not hexadecimal
// or a zero byte refuses the whole URL.
const UrlCase kUrlCases[] = {
    {"file:///tmp/a.txt", "/tmp/a.txt"},
    {"file://localhost/tmp/a.txt", "/tmp/a.txt"},
    {"FILE://LocalHost/tmp/a.txt", "/tmp/a.txt"},
    {"file:/tmp/a.txt", "/tmp/a.txt"},
    {"file:///tmp/dir/", "/tmp/dir/"},
    {"file:///tmp/a%20b%2Fc%25.txt", "/tmp/a b/c%.txt"},
    {"file:///tmp/%E6%97%A5%e6%9c%ac.txt", "/tmp/日本.txt"},
    {"file:///tmp/raw space/日本.txt", "/tmp/raw space/日本.txt"},
    {"file:///tmp/a.txt?query", "/tmp/a.txt"},
    {"file:///tmp/a.txt#part", "/tmp/a.txt"},
    {"file:///tmp/a%3F%23.txt", "/tmp/a?#.txt"},
    {"file:///", "/"},
    {"file://server/tmp/a.txt", std::nullopt},
    {"file://localhost.example/tmp/a.txt", std::nullopt},
    {"http://localhost/tmp/a.txt", std::nullopt},
    {"cdvfile://localhost/persistent/a.txt", std::nullopt},
    {"/tmp/a.txt", std::nullopt},
    {"file:relative/a.txt", std::nullopt},
    {"file://", std::nullopt},
    {"file:///tmp/a%2", std::nullopt},
    {"file:///tmp/a%zz.txt", std::nullopt},
    {"file:///tmp/a%00.txt", std::nullopt},
    {"", std::nullopt},
};

// googletest finds this by argument type and prints the parameter with it instead of the struct's
// raw bytes.
void PrintTo(const UrlCase& c, std::ostream* out)
{
    *out << (*c.url ? c.url : "(empty)");
}

class PathForFileUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(PathForFileUrl, GivesThePathOrNothing)
{
    EXPECT_EQ(filesystem::pathForFileUrl(GetParam().url), GetParam().path) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(Table, PathForFileUrl, testing::ValuesIn(kUrlCases));

TEST(FileUrlForPath, EscapesWhatAUrlPathCannotCarryAndComesBackToThePath)
{
    EXPECT_EQ(filesystem::fileUrlForPath("/tmp/a b/日本#?%.txt"), "file:///tmp/a%20b/%E6%97%A5%E6%9C%AC%23%3F%25.txt");
    EXPECT_EQ(filesystem::fileUrlForPath("/tmp/dir/"), "file:///tmp/dir/");
    EXPECT_EQ(filesystem::fileUrlForPath("/tmp/(x)+y=z@1,2;3"), "file:///tmp/(x)+y=z@1,2;3");
    // The second path holds a control byte and one that is not valid UTF-8: a path is bytes, and
    // they must survive the round trip.
    for (const char* path : {"/tmp/a b/日本#?%.txt", "/tmp/\x01\xff raw"})
        EXPECT_EQ(filesystem::pathForFileUrl(filesystem::fileUrlForPath(path)), std::string(path));
}

TEST(FileUrlForPath, TakesARelativePathFromTheCurrentFolder)
{
    const std::string url = filesystem::fileUrlForPath("a.txt");
    // Searching back from position 0 can match only at the start. Passing also guarantees eight
    // characters, so the subtraction below cannot wrap.
    ASSERT_EQ(url.rfind("file:///", 0), 0u) << url;
    EXPECT_EQ(url.substr(url.size() - 6), "/a.txt");
}

}  // namespace
