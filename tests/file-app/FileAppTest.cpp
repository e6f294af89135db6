// The file actions called from a page script in the application's web view, each panel kind the
// real GTK dialog answered as a user would; the file-system plugin as the shell makes it at start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "AppHarness.h"
#include "ApplicationFolders.h"
#include "DialogAnswers.h"
#include "FileSystemPlugin.h"
#include "WindowController.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so comparing with a non-empty string also
// proves that the file exists.
std::string contentOf(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Gives each test the same small tree of files to choose from. The application itself is shared
// through AppHarness, and only folder_ is removed afterwards, so copies in the application's cache
// can remain from one test to the next.
class FileApp : public testing::Test {
protected:
    void SetUp() override
    {
        AppHarness::instance();
        folder_ = fs::path(g_get_tmp_dir()) / "files";
        fs::create_directories(folder_ / "sub");
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before a test reads it.
        std::ofstream(folder_ / "a.txt") << "A";
        std::ofstream(folder_ / "b.txt") << "B";
        fs::create_directories(folder_ / "pair");
        std::ofstream(folder_ / "pair/a.txt") << "pair A";
        std::ofstream(folder_ / "pair/b.txt") << "pair B";
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The action's answer as the page saw it, as JSON: {"ok":...,"value":...}.
    static std::string call(const std::string& action, const std::string& argumentsScript)
    {
        // argumentsScript goes into the page script unquoted, so it has to be a JavaScript array
        // literal. "[[\"txt\"]]" is a list with one argument, which is itself a list of file
        // types.
        return AppHarness::instance().runScript("return await fileAction(\"" + action + "\", " + argumentsScript
                                                + ");");
    }

    static std::string title(GtkFileChooserDialog* dialog) { return gtk_window_get_title(GTK_WINDOW(dialog)); }

    fs::path folder_;
};

TEST_F(FileApp, StartUpCreatesTheApplicationFoldersAndFileServesTheUrlConversion)
{
    // No test action has to create these folders; they must be there once the harness has the
    // application running.
    EXPECT_TRUE(fs::is_directory(filesystem::applicationCacheFolder()));
    EXPECT_TRUE(fs::is_directory(filesystem::applicationStorageFolder()));
    shell::CommandDelegate* delegate = shell::commandDelegateOf(AppHarness::instance().controller());
    auto* plugin = delegate->getCommandInstanceAs<FileSystemPlugin>("file");
    ASSERT_NE(plugin, nullptr);
    // The two spellings have to lead to the same object, not to two plugins of the same kind.
    EXPECT_EQ(delegate->getCommandInstance("File"), plugin);
    const std::optional<std::string> url = plugin->urlForText("file:///tmp/a%20b.txt");
    ASSERT_TRUE(url);
    // The escape %20 becomes a real space on the way from URL to path.
    EXPECT_EQ(plugin->pathForUrl(*url), "/tmp/a b.txt");
}

TEST_F(FileApp, OpenPanelCopiesTheChosenFileForThePage)
{
    std::string shown;
    // The answer is registered before the action starts, because call returns only after the page
    // has its result. The title is kept in shown and compared after that.
    answerNextPanel([&](GtkFileChooserDialog* dialog) {
        shown = title(dialog);
        chooseAndConfirm(dialog, (folder_ / "a.txt").string());
    });
    EXPECT_EQ(call("openFileExtra", "[[\"txt\"]]"), R"({"ok":true,"value":"a.txt"})");
    EXPECT_EQ(shown, "ファイル選択");
    EXPECT_EQ(contentOf(fs::path(filesystem::applicationCacheFolder()) / "a.txt"), "A");
    EXPECT_TRUE(AppHarness::instance().log().contains("file name 'a.txt'"));
}

// A chosen link reaches the cache by its content, under its file's name.
TEST_F(FileApp, OpenPanelCopiesTheFileThatAChosenLinkLeadsTo)
{
    fs::create_directories(folder_ / "elsewhere");
    std::ofstream(folder_ / "elsewhere/linked.txt") << "L";
    // The link target is relative. Copied as a link into the cache it would point at a file that
    // is not there.
    fs::create_symlink("elsewhere/linked.txt", folder_ / "alias.txt");
    answerNextPanel([&](GtkFileChooserDialog* dialog) { chooseAndConfirm(dialog, (folder_ / "alias.txt").string()); });
    EXPECT_EQ(call("openFileExtra", "[[\"txt\"]]"), R"({"ok":true,"value":"linked.txt"})");
    const fs::path cached = fs::path(filesystem::applicationCacheFolder()) / "linked.txt";
    EXPECT_FALSE(fs::is_symlink(cached));
    EXPECT_EQ(contentOf(cached), "L");
    // symlink_status looks at the entry itself. A plain exists would follow a dangling link and
    // report it as absent, hiding the very mistake this looks for.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(filesystem::applicationCacheFolder()) / "alias.txt")));
    // Resolved with canonical because the temporary folder may itself be reached through a link,
    // and the log shows the real path.
    const std::string real = fs::canonical(folder_ / "elsewhere/linked.txt").string();
    EXPECT_TRUE(AppHarness::instance().log().contains("file opened 'file://" + real + "'"));
}

TEST_F(FileApp, MultipleOpenPanelCopiesEveryChosenFile)
{
    bool multiple = false;
    answerNextPanel([&](GtkFileChooserDialog* dialog) {
        multiple = gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog));
        chooseAllAndConfirm(dialog, {(folder_ / "pair/a.txt").string(), (folder_ / "pair/b.txt").string()});
    });
    const std::string answer = call("openFilesExtra", "[[\"txt\"]]");
    // The order in which the dialog reports its selection is not fixed here, so both orders pass.
    EXPECT_TRUE(answer == R"({"ok":true,"value":["a.txt","b.txt"]})"
                || answer == R"({"ok":true,"value":["b.txt","a.txt"]})")
        << answer;
    EXPECT_TRUE(multiple);
    // The contents differ from those of the other a.txt and b.txt, so a copy left in the cache by
    // an earlier test cannot pass for this one.
    EXPECT_EQ(contentOf(fs::path(filesystem::applicationCacheFolder()) / "a.txt"), "pair A");
    EXPECT_EQ(contentOf(fs::path(filesystem::applicationCacheFolder()) / "b.txt"), "pair B");
}

TEST_F(FileApp, SavePanelSavesTheSourceUnderTheChosenName)
{
    std::string shown;
    answerNextPanel([&](GtkFileChooserDialog* dialog) {
        shown = title(dialog);
        // The handler passes only a folder. The name report.txt therefore has to come from the
        // action's own arguments, "report" and "txt".
        saveInFolder(dialog, folder_ / "sub");
    });
    const std::string source = (folder_ / "a.txt").string();
    EXPECT_EQ(call("saveFileExtra", "[\"" + source + "\", \"txt\", \"report\"]"),
              R"({"ok":true,"value":"report.txt"})");
    EXPECT_EQ(shown, "ファイル保存");
    EXPECT_EQ(contentOf(folder_ / "sub/report.txt"), "A");
}

TEST_F(FileApp, FolderPanelAnswersTheChosenFolderUrlOrNothing)
{
    std::string shown;
    answerNextPanel([&](GtkFileChooserDialog* dialog) {
        shown = title(dialog);
        chooseAndConfirm(dialog, (folder_ / "sub").string());
    });
    // A folder URL ends in a slash, though the path chosen in the dialog had none.
    EXPECT_EQ(call("getSpecifiedFolderByUser", "[]"),
              R"({"ok":true,"value":"file://)" + (folder_ / "sub").string() + R"(/"})");
    EXPECT_EQ(shown, "ファイル保存先選択");

    // Cancelling is not an error for the page: the answer stays ok and its value is null.
    answerNextPanel([](GtkFileChooserDialog* dialog) { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL); });
    EXPECT_EQ(call("getSpecifiedFolderByUser", "[]"), R"({"ok":true,"value":null})");
}

}  // namespace
}  // namespace apptest
