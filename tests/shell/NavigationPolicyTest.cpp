// Which addresses count as the application's own pages.
#include <gtest/gtest.h>

#include "NavigationPolicy.h"

namespace {

struct PageCase {
    const char* uri;
    bool own;
};

class ApplicationPages : public ::testing::TestWithParam<PageCase> {};

TEST_P(ApplicationPages, AreFilesInsideTheWwwFolderAndBlankFrames)
{
    EXPECT_EQ(shell::isApplicationPage(GetParam().uri, "/opt/app/share/tessaly/www"), GetParam().own) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(Navigation, ApplicationPages,
                         ::testing::Values(PageCase{"file:///opt/app/share/tessaly/www/index.html", true},
                                           PageCase{"file:///opt/app/share/tessaly/www/sub/page.html?x=1#part", true},
                                           PageCase{"file://localhost/opt/app/share/tessaly/www/index.html", true},
                                           PageCase{"file:///opt/app/share/tessaly/www/./a/../index.html", true},
                                           PageCase{"about:blank", true}, PageCase{"about:srcdoc", true},
                                           PageCase{"file:///opt/app/share/tessaly/www/../shell.conf", false},
                                           PageCase{"file:///opt/app/share/tessaly/www/%2e%2e/shell.conf", false},
                                           PageCase{"file:///opt/app/share/tessaly/www%2f..%2fshell.conf", false},
                                           PageCase{"file:///opt/app/share/tessaly/www", false},
                                           PageCase{"file:///opt/app/share/tessaly/www/", false},
                                           PageCase{"file:///opt/app/share/tessaly/wwwother/index.html", false},
                                           PageCase{"file:///etc/passwd", false},
                                           PageCase{"file://elsewhere/opt/app/share/tessaly/www/index.html", false},
                                           PageCase{"http://127.0.0.1/opt/app/share/tessaly/www/index.html", false},
                                           PageCase{"https://example.com/", false},
                                           PageCase{"data:text/html,<script>1</script>", false},
                                           PageCase{"about:config", false}, PageCase{"javascript:alert(1)", false},
                                           PageCase{"", false}));

}  // namespace
