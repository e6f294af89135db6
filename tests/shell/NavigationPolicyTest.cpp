// Which addresses count as the application's own pages, and which may leave for the default browser.
#include <gtest/gtest.h>

#include "NavigationPolicy.h"

namespace {

struct PageCase {
    const char* uri;
    bool own;
};

// One entry of the table below is one test, so a wrong verdict on one address doesn't hide the
// others.
class ApplicationPages : public ::testing::TestWithParam<PageCase> {};

TEST_P(ApplicationPages, AreFilesInsideTheWwwFolderAndBlankFrames)
{
    // The folder is passed without a trailing slash. The address is added to the message because
    // these tests are only numbered, not named.
    EXPECT_EQ(shell::isApplicationPage(GetParam().uri, "/opt/app/share/tessaly/www"), GetParam().own) << GetParam().uri;
}

// The verdict has to be made on the decoded and resolved path. "www/./a/../index.html" ends up at
// www/index.html and is accepted, while "www/%2e%2e/shell.conf" and "www%2f..%2fshell.conf" both
// decode to "www/../shell.conf", which lies beside the folder. "wwwother" shows that comparing
// leading text is not enough: the match must end at a folder boundary. The folder itself is no
// page, with or without its slash. A host may be absent or localhost; "elsewhere" is refused even
// though its path fits.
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

struct LinkCase {
    const char* uri;
    bool web;
};

class WebLinks : public ::testing::TestWithParam<LinkCase> {};

// The scheme alone decides here; host and path play no part in the expected answers.
TEST_P(WebLinks, AreHttpHttpsAndMailtoInAnyCase)
{
    EXPECT_EQ(shell::isWebLink(GetParam().uri), GetParam().web) << GetParam().uri;
}

// Schemes match in whatever case they are written, but only as a whole: "httpx:" begins with
// "http" and still fails, and "http" without a colon is no scheme at all. "//example.com/" is
// refused because it names none, and a leading blank is not trimmed away. The invented
// "x-anything:" stands for schemes nobody listed, which must be refused by default.
INSTANTIATE_TEST_SUITE_P(
    Navigation, WebLinks,
    ::testing::Values(LinkCase{"http://example.com/", true}, LinkCase{"https://example.com/a?b#c", true},
                      LinkCase{"mailto:someone@example.com", true}, LinkCase{"HTTPS://EXAMPLE.COM/", true},
                      LinkCase{"Http://example.com/", true}, LinkCase{"MailTo:someone@example.com", true},
                      LinkCase{"file:///etc/passwd", false}, LinkCase{"x-anything:payload", false},
                      LinkCase{"data:text/html,<p>x</p>", false}, LinkCase{"blob:null/1234", false},
                      LinkCase{"javascript:alert(1)", false}, LinkCase{"ftp://example.com/", false},
                      LinkCase{"about:blank", false}, LinkCase{"httpx://example.com/", false}, LinkCase{"http", false},
                      LinkCase{"//example.com/", false}, LinkCase{" http://example.com/", false}, LinkCase{"", false}));

}  // namespace
