// The real GTK panels, answered as a user would: the test finds the dialog among the toplevels,
// chooses in it, waits until the choice shows, and responds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "AppHarness.h"
#include "DialogAnswers.h"
#include "GtkPanels.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder on disk. An answer is queued before the panel is run, because the
// run call returns only once the panel has been answered, so nothing after it could respond.
class PanelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppHarness::instance();
        folder_ = fs::path(g_get_tmp_dir()) / "panels";
        fs::create_directories(folder_ / "sub");
        // Each file holds its own name as content. The mixed case of b.PDF lets a test check a
        // lower-case "pdf" filter against an upper-case extension.
        for (const char* name : {"a.pdf", "b.PDF", "c.txt"})
            std::ofstream(folder_ / name) << name;
    }
    void TearDown() override
    {
        // A leftover answer could respond to a dialog of the next test, so the count has to reach
        // zero first. EXPECT rather than ASSERT lets the folder be removed even after a timeout.
        EXPECT_TRUE(waitUntil([] { return pendingAnswers == 0; }, 30s)) << "an answer waits for a dialog";
        fs::remove_all(folder_);
    }

    platform::GtkPanels panels_;
    fs::path folder_;
};

TEST_F(PanelsTest, OpenPanelAnswersTheChosenFilesWithItsSettings)
{
    platform::OpenPanelOptions options;
    options.allowsMultipleSelection = true;
    options.message = "ファイル複数選択";
    options.allowedFileTypes = {"pdf"};
    // These start with values that the expectations below reject, so an answer that never ran
    // cannot pass as a success.
    std::string title;
    bool multiple = false;
    bool pdfFilter = false;
    answerNextPanel([&](GtkFileChooserDialog* dialog) {
        // GTK owns the returned title, so it is copied into the string while the dialog still
        // exists.
        title = gtk_window_get_title(GTK_WINDOW(dialog));
        multiple = gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog));
        GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
        // The null check comes first, so a dialog without a filter fails the expectation instead
        // of crashing the test.
        pdfFilter = filter && std::string(gtk_file_filter_get_name(filter)) == "*.pdf";
        chooseAndConfirm(dialog, (folder_ / "b.PDF").string());  // shown: extensions match in any case
    });
    const auto chosen = panels_.runOpenPanel(options);
    EXPECT_EQ(title, "ファイル複数選択");
    EXPECT_TRUE(multiple);
    EXPECT_TRUE(pdfFilter);
    EXPECT_EQ(chosen, (std::vector<std::string>{(folder_ / "b.PDF").string()}));
}

TEST_F(PanelsTest, CancelledPanelAnswersNothing)
{
    answerNextPanel([](GtkFileChooserDialog* dialog) { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL); });
    EXPECT_FALSE(panels_.runOpenPanel({}));
    // Destroying the dialog sends no explicit response, unlike the Cancel case above, yet the
    // result must be just as empty.
    answerNextPanel([](GtkFileChooserDialog* dialog) { gtk_widget_destroy(GTK_WIDGET(dialog)); });  // closed
    EXPECT_FALSE(panels_.runSavePanel({}));
}

TEST_F(PanelsTest, SavePanelPresetsTheNameAndAddsTheAllowedExtension)
{
    platform::SavePanelOptions options;
    options.message = "ファイル保存";
    options.nameFieldValue = "report";
    options.allowedFileTypes = {"zip"};
    std::string presetName;
    answerNextPanel([&](GtkFileChooserDialog* dialog) {
        // The caller owns this string and must free it. It is read before the answer confirms, so
        // it shows the preset and not the finished name.
        gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
        presetName = name ? name : "";
        g_free(name);
        saveInFolder(dialog, folder_);
    });
    EXPECT_EQ(panels_.runSavePanel(options), (folder_ / "report.zip").string());
    EXPECT_EQ(presetName, "report");
}

TEST_F(PanelsTest, SavePanelAsksBeforeTheAddedExtensionNamesAnExistingFile)
{
    // The typed name "report" matches no file. Only after "zip" is added does the name become
    // report.zip and collide with this one.
    std::ofstream(folder_ / "report.zip") << "kept";
    platform::SavePanelOptions options;
    options.nameFieldValue = "report";
    options.allowedFileTypes = {"zip"};
    // Keeping the file goes back to the panel, which the user then cancels.
    std::string question;
    answerNextPanel([&](GtkFileChooserDialog* dialog) {
        saveInFolder(dialog, folder_);
        // The question appears only after the panel was confirmed, so its answer is queued from
        // inside the panel's answer.
        answerNextQuestion([&](GtkMessageDialog* asked) {
            gchar* text = nullptr;
            // g_object_get hands out a copy of the text, which is freed below.
            g_object_get(asked, "text", &text, nullptr);
            question = text ? text : "";
            g_free(text);
            gtk_dialog_response(GTK_DIALOG(asked), GTK_RESPONSE_CANCEL);
            // Declining the question shows the panel again, still within the same runSavePanel
            // call, so a further answer is needed for that call to return.
            answerNextPanel(
                [](GtkFileChooserDialog* again) { gtk_dialog_response(GTK_DIALOG(again), GTK_RESPONSE_CANCEL); });
        });
    });
    EXPECT_FALSE(panels_.runSavePanel(options));
    EXPECT_NE(question.find("report.zip"), std::string::npos) << question;

    // Second run with the same existing file: accepting the question returns the path.
    answerNextPanel([&](GtkFileChooserDialog* dialog) {
        saveInFolder(dialog, folder_);
        answerNextQuestion(
            [](GtkMessageDialog* asked) { gtk_dialog_response(GTK_DIALOG(asked), GTK_RESPONSE_ACCEPT); });
    });
    EXPECT_EQ(panels_.runSavePanel(options), (folder_ / "report.zip").string());
}

TEST_F(PanelsTest, FolderPanelChoosesFoldersWithTheSavePrompt)
{
    platform::OpenPanelOptions options;
    options.canChooseFiles = false;
    options.canChooseDirectories = true;
    options.canCreateDirectories = true;
    options.message = "ファイル保存先選択";
    options.prompt = panels_.defaultSavePrompt();
    std::string confirm;
    bool createFolders = false;
    // Starts as a different action from the expected SELECT_FOLDER, so the check depends on the
    // answer having run.
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    answerNextPanel([&](GtkFileChooserDialog* dialog) {
        confirm = buttonLabel(dialog, GTK_RESPONSE_ACCEPT);
        createFolders = gtk_file_chooser_get_create_folders(GTK_FILE_CHOOSER(dialog));
        action = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog));
        chooseAndConfirm(dialog, (folder_ / "sub").string());
    });
    EXPECT_EQ(panels_.runOpenPanel(options), (std::vector<std::string>{(folder_ / "sub").string()}));
    // In GTK the underscore marks the next letter as the button's mnemonic, so the raw label
    // includes it.
    EXPECT_EQ(confirm, "_Save");
    EXPECT_TRUE(createFolders);
    EXPECT_EQ(action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
}

// The file panels answer the file that a chosen link leads to, as the platform's panel resolves
// aliases; the folder panel answers a chosen link to a folder as it is.
TEST_F(PanelsTest, FilePanelsAnswerTheFileAChosenLinkLeadsTo)
{
    fs::create_directories(folder_ / "elsewhere");
    std::ofstream(folder_ / "elsewhere/real.pdf") << "real";
    // A relative target is resolved from the directory holding the link, here folder_, and not
    // from the working directory.
    fs::create_symlink("elsewhere/real.pdf", folder_ / "relative.pdf");
    fs::create_symlink(folder_ / "elsewhere/real.pdf", folder_ / "absolute.pdf");
    fs::create_symlink("sub", folder_ / "linked-sub");
    // canonical also resolves links within the temporary path itself, so the expected value is the
    // fully resolved path.
    const std::string real = fs::canonical(folder_ / "elsewhere/real.pdf").string();

    platform::OpenPanelOptions files;
    files.allowedFileTypes = {"pdf"};
    // Four runs, each link in single and in multiple mode, all expecting the same one real path.
    for (const bool multiple : {false, true})
        for (const char* link : {"relative.pdf", "absolute.pdf"}) {
            files.allowsMultipleSelection = multiple;
            answerNextPanel([&](GtkFileChooserDialog* dialog) { chooseAndConfirm(dialog, (folder_ / link).string()); });
            EXPECT_EQ(panels_.runOpenPanel(files), std::vector<std::string>{real}) << link;
        }

    platform::OpenPanelOptions folders;
    folders.canChooseFiles = false;
    folders.canChooseDirectories = true;
    answerNextPanel([&](GtkFileChooserDialog* dialog) { chooseAndConfirm(dialog, (folder_ / "linked-sub").string()); });
    EXPECT_EQ(panels_.runOpenPanel(folders), std::vector<std::string>{(folder_ / "linked-sub").string()});
}

}  // namespace
}  // namespace apptest
