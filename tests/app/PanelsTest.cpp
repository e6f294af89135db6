// The real GTK panels, answered as a user would: the test finds the dialog among the toplevels,
// chooses in it, waits until the choice shows, and responds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "AppHarness.h"
#include "GtkPanels.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;

GtkFileChooserDialog* openDialog() {
    GtkFileChooserDialog* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_FILE_CHOOSER_DIALOG(item->data);
    g_list_free(toplevels);
    return found;
}

// Once the panel runs, hands it to the answer (which chooses and responds).
void answerNextPanel(std::function<void(GtkFileChooserDialog*)> answer) {
    auto* pending = new std::function<void(GtkFileChooserDialog*)>(std::move(answer));
    g_idle_add([](gpointer data) {
        std::unique_ptr<std::function<void(GtkFileChooserDialog*)>> answer(
            static_cast<std::function<void(GtkFileChooserDialog*)>*>(data));
        GtkFileChooserDialog* dialog = openDialog();
        if (!dialog) {
            ADD_FAILURE() << "no panel is open";
            return G_SOURCE_REMOVE;
        }
        (*answer)(dialog);
        return G_SOURCE_REMOVE;
    }, pending);
}

std::vector<std::string> selection(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = names; item; item = item->next) paths.emplace_back(static_cast<char*>(item->data));
    g_slist_free_full(names, g_free);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Selects the path and responds once the chooser shows it (it loads folders in the background).
void chooseAndConfirm(GtkFileChooserDialog* dialog, const std::string& path) {
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_select_filename(chooser, path.c_str());
    EXPECT_TRUE(waitUntil([&] { return selection(chooser) == std::vector<std::string>{path}; }))
        << "the selection did not show " << path;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
}

std::string buttonLabel(GtkFileChooserDialog* dialog, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    return button ? gtk_button_get_label(GTK_BUTTON(button)) : "";
}

class PanelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppHarness::instance();
        folder_ = fs::path(g_get_tmp_dir()) / "panels";
        fs::create_directories(folder_ / "sub");
        for (const char* name : {"a.pdf", "b.PDF", "c.txt"}) std::ofstream(folder_ / name) << name;
    }
    void TearDown() override { fs::remove_all(folder_); }

    platform::GtkPanels panels_;
    fs::path folder_;
};

TEST_F(PanelsTest, OpenPanelAnswersTheChosenFilesWithItsSettings) {
    platform::OpenPanelOptions options;
    options.allowsMultipleSelection = true;
    options.message = "ファイル複数選択";
    options.allowedFileTypes = {"pdf"};
    std::string title;
    bool multiple = false;
    bool pdfFilter = false;
    answerNextPanel([&](GtkFileChooserDialog* dialog) {
        title = gtk_window_get_title(GTK_WINDOW(dialog));
        multiple = gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog));
        GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
        pdfFilter = filter && std::string(gtk_file_filter_get_name(filter)) == "*.pdf";
        chooseAndConfirm(dialog, (folder_ / "b.PDF").string());  // shown: extensions match in any case
    });
    const auto chosen = panels_.runOpenPanel(options);
    EXPECT_EQ(title, "ファイル複数選択");
    EXPECT_TRUE(multiple);
    EXPECT_TRUE(pdfFilter);
    EXPECT_EQ(chosen, (std::vector<std::string>{(folder_ / "b.PDF").string()}));
}

TEST_F(PanelsTest, CancelledPanelAnswersNothing) {
    answerNextPanel([](GtkFileChooserDialog* dialog) { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL); });
    EXPECT_FALSE(panels_.runOpenPanel({}));
    answerNextPanel([](GtkFileChooserDialog* dialog) { gtk_widget_destroy(GTK_WIDGET(dialog)); });  // closed
    EXPECT_FALSE(panels_.runSavePanel({}));
}

TEST_F(PanelsTest, SavePanelPresetsTheNameAndAddsTheAllowedExtension) {
    platform::SavePanelOptions options;
    options.message = "ファイル保存";
    options.nameFieldValue = "report";
    options.allowedFileTypes = {"zip"};
    std::string presetName;
    answerNextPanel([&](GtkFileChooserDialog* dialog) {
        gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
        presetName = name ? name : "";
        g_free(name);
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder_.c_str());
        const bool shown = waitUntil([&] {
            gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            const bool inFolder = name && fs::path(name).parent_path() == folder_;
            g_free(name);
            return inFolder;
        });
        EXPECT_TRUE(shown);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    });
    EXPECT_EQ(panels_.runSavePanel(options), (folder_ / "report.zip").string());
    EXPECT_EQ(presetName, "report");
}

TEST_F(PanelsTest, FolderPanelChoosesFoldersWithTheSavePrompt) {
    platform::OpenPanelOptions options;
    options.canChooseFiles = false;
    options.canChooseDirectories = true;
    options.canCreateDirectories = true;
    options.message = "ファイル保存先選択";
    options.prompt = panels_.defaultSavePrompt();
    std::string confirm;
    bool createFolders = false;
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    answerNextPanel([&](GtkFileChooserDialog* dialog) {
        confirm = buttonLabel(dialog, GTK_RESPONSE_ACCEPT);
        createFolders = gtk_file_chooser_get_create_folders(GTK_FILE_CHOOSER(dialog));
        action = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog));
        chooseAndConfirm(dialog, (folder_ / "sub").string());
    });
    EXPECT_EQ(panels_.runOpenPanel(options), (std::vector<std::string>{(folder_ / "sub").string()}));
    EXPECT_EQ(confirm, "_Save");
    EXPECT_TRUE(createFolders);
    EXPECT_EQ(action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
}

}  // namespace
}  // namespace apptest
