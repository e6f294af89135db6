// The ZIP actions from a page script in the application's web view (the real shell, bridge and
// file-system plugin), under the C locale: a folder with non-ASCII names is packed with a password,
// unpacked again, and a wrong password is answered with the fixed text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "AppHarness.h"
#include "FileUrl.h"
#include "ZipTestSupport.h"

namespace {

using namespace ziptest;

TEST(ZipPage, PacksAndUnpacksFromAPageScript)
{
    // Names must not depend on the locale the application starts under.
    setenv("LC_ALL", "C", 1);
    apptest::AppHarness& app = apptest::AppHarness::instance();
    TempFolder temp;
    makeSampleTree(temp / "base" / "src");
    const std::string base = filesystem::fileUrlForPath((temp / "base").string());

    const std::string answers = app.runScript(
        "const base = \"" + base
            + "\";\n"
              "const zip = (...args) => tessaly.exec(\"QorAppZip\", \"toZip\", args);\n"
              "const unzip = (...args) => tessaly.exec(\"QorAppZip\", \"unZip\", args);\n"
              "const made = await zip(base, \"src\", base, \"archives/new\", \"packed.zip\", \"pass wörd\");\n"
              "const back = await unzip(base, \"archives/new\", \"packed.zip\", \"pass wörd\", base, \"out\");\n"
              "const refused = await unzip(base, \"archives/new\", \"packed.zip\", \"wrong\", base, \"out2\")\n"
              "    .then(v => \"OK \" + v, e => \"ERROR \" + e);\n"
              "return [made, back, refused];",
        std::chrono::seconds(60));

    const fs::path archive = temp / "base" / "archives" / "new" / "packed.zip";
    EXPECT_EQ(answers, "[\"" + archive.string() + "\",null,\"ERROR Error occurred during unzipping\"]");
    EXPECT_EQ(snapshot(temp / "base" / "out" / "src"), snapshot(temp / "base" / "src"));
    const ToolRun test = run("7z t '-ppass wörd' " + quoted(archive));
    EXPECT_EQ(test.status, 0) << test.output;
    EXPECT_TRUE(app.log().contains("Error occurred during unzipping - "));
}

}  // namespace
