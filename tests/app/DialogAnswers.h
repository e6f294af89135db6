// Answering the real GTK dialogs from a test as a user would: find the dialog among the toplevels
// once it runs, choose in it, wait until the choice shows, and respond. Header only; the tests
// that use it run a main loop under a virtual display.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "WaitUntil.h"

namespace apptest {

// A dialog that is running: shown and modal (running makes it modal; GTK restores the flag after).
template <typename Dialog>
Dialog* runningDialog(GType type)
{
    Dialog* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next)
        if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) && gtk_widget_get_visible(GTK_WIDGET(item->data))
            && gtk_window_get_modal(GTK_WINDOW(item->data)))
            found = reinterpret_cast<Dialog*>(item->data);
    g_list_free(toplevels);
    return found;
}

// Answers waiting for their dialog. A test ends with none: one left behind would answer the next
// test's dialog, or fail in it when its time runs out.
inline int pendingAnswers = 0;

// Once a dialog of the type runs, hands it to the answer (which chooses and responds).
template <typename Dialog>
void answerNext(GType type, std::function<void(Dialog*)> answer)
{
    struct Pending {
        GType type;
        std::function<void(Dialog*)> answer;
        std::chrono::steady_clock::time_point deadline;
    };
    auto* pending = new Pending{type, std::move(answer), std::chrono::steady_clock::now() + 20s};
    ++pendingAnswers;
    g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
            auto* pending = static_cast<Pending*>(data);
            Dialog* dialog = runningDialog<Dialog>(pending->type);
            if (!dialog && std::chrono::steady_clock::now() < pending->deadline)
                return G_SOURCE_CONTINUE;
            std::unique_ptr<Pending> owned(pending);
            --pendingAnswers;
            if (!dialog)
                ADD_FAILURE() << "no " << g_type_name(pending->type) << " is running";
            else
                owned->answer(dialog);
            return G_SOURCE_REMOVE;
        },
        pending);
}

inline void answerNextPanel(std::function<void(GtkFileChooserDialog*)> answer)
{
    answerNext<GtkFileChooserDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG, std::move(answer));
}

inline void answerNextQuestion(std::function<void(GtkMessageDialog*)> answer)
{
    answerNext<GtkMessageDialog>(GTK_TYPE_MESSAGE_DIALOG, std::move(answer));
}

// The chooser's selection, sorted.
inline std::vector<std::string> selection(GtkFileChooser* chooser)
{
    std::vector<std::string> paths;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = names; item; item = item->next)
        paths.emplace_back(static_cast<char*>(item->data));
    g_slist_free_full(names, g_free);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Selects the path and responds once the chooser shows it (it loads folders in the background).
inline void chooseAndConfirm(GtkFileChooserDialog* dialog, const std::string& path)
{
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_select_filename(chooser, path.c_str());
    EXPECT_TRUE(waitUntil([&] { return selection(chooser) == std::vector<std::string>{path}; }))
        << "the selection did not show " << path;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
}

// Selects the paths, which must be everything their one folder holds, and responds once the chooser
// shows them all. (Selecting a file by name drops the selection before it.)
inline void chooseAllAndConfirm(GtkFileChooserDialog* dialog, std::vector<std::string> paths)
{
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_select_filename(chooser, paths.front().c_str());
    EXPECT_TRUE(waitUntil([&] { return selection(chooser) == std::vector<std::string>{paths.front()}; }));
    gtk_file_chooser_select_all(chooser);
    std::sort(paths.begin(), paths.end());
    EXPECT_TRUE(waitUntil([&] { return selection(chooser) == paths; }))
        << "the selection shows " << testing::PrintToString(selection(chooser));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
}

// Keeps the typed name, moves to the folder and responds once the chooser shows it there.
inline void saveInFolder(GtkFileChooserDialog* dialog, const std::filesystem::path& folder)
{
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
    const bool shown = waitUntil([&] {
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        const bool inFolder = name && std::filesystem::path(name).parent_path() == folder;
        g_free(name);
        return inFolder;
    });
    EXPECT_TRUE(shown);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
}

inline std::string buttonLabel(GtkFileChooserDialog* dialog, int response)
{
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    return button ? gtk_button_get_label(GTK_BUTTON(button)) : "";
}

}  // namespace apptest
