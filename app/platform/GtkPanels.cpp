/*
 * Runs GTK file choosers modally and turns the answer into paths, or into nothing when the user
 * cancels. Both panels offer the same kind of extension filter, and the save panel applies the
 * same match again to decide whether the confirmed name still needs an extension. Strings and
 * lists that GTK hands over belong to this code, which frees them once copied, and a dialog is
 * destroyed only after its answer has been read.
 */
#include "GtkPanels.h"

#include <gtk/gtk.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>

#include "Application.h"

namespace platform {
namespace {

// Not owned: whoever sets a replacement keeps it alive until another one or null is set.
std::atomic<Panels*> replacement{nullptr};

// Null without an application or an active window; the dialog then opens without a parent.
GtkWindow* parentWindow()
{
    Application* application = Application::shared();
    return application ? gtk_application_get_active_window(application->gtk()) : nullptr;
}

bool hasAllowedExtension(const std::string& name, const std::vector<std::string>& types)
{
    // Only the text after the last dot counts: "a.tar.gz" matches the type "gz" but not "tar.gz",
    // and a name without a dot matches nothing.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    gchar* extension = g_utf8_casefold(name.c_str() + dot + 1, -1);
    bool allowed = false;
    for (const auto& type : types) {
        gchar* folded = g_utf8_casefold(type.c_str(), -1);
        allowed = allowed || g_strcmp0(extension, folded) == 0;
        g_free(folded);
    }
    g_free(extension);
    return allowed;
}

gboolean filterByExtension(const GtkFileFilterInfo* info, gpointer types)
{
    if (!info->display_name)
        return FALSE;
    return hasAllowedExtension(info->display_name, *static_cast<const std::vector<std::string>*>(types));
}

// Extensions compare without regard to case, as users type them.
void addTypeFilter(GtkFileChooser* chooser, const std::vector<std::string>& types)
{
    // With no filter added, the chooser shows every file.
    if (types.empty())
        return;
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string name;
    // The types "png" and "jpg" give the label "*.png, *.jpg".
    for (const auto& type : types)
        name += (name.empty() ? "*." : ", *.") + type;
    gtk_file_filter_set_name(filter, name.c_str());
    // The filter lives on after this call, so it gets its own copy of the types, which GTK deletes
    // through the last function when the filter goes.
    gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_DISPLAY_NAME, filterByExtension,
                               new std::vector<std::string>(types),
                               [](gpointer data) { delete static_cast<std::vector<std::string>*>(data); });
    gtk_file_chooser_add_filter(chooser, filter);
}

// GTK asks before replacing the name as typed; a name that gets the extension added afterwards needs
// the same question, or an existing file of that name would be replaced silently.
bool userAllowsReplacing(GtkWindow* panel, const std::string& path)
{
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
        return true;
    gchar* name = g_filename_display_basename(path.c_str());
    // The name is an argument and not part of the format, so a percent sign in it shows as typed.
    // GTK copies it into the message, which lets it be freed right afterwards.
    GtkWidget* question = gtk_message_dialog_new(
        panel, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_NONE, "A file named \u201c%s\u201d already exists. Do you want to replace it?", name);
    g_free(name);
    gtk_dialog_add_buttons(GTK_DIALOG(question), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
    // Closing the question or pressing Escape gives another response and so counts as a refusal.
    const bool replace = gtk_dialog_run(GTK_DIALOG(question)) == GTK_RESPONSE_ACCEPT;
    gtk_widget_destroy(question);
    return replace;
}

std::string takeString(gchar* text)
{
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// A chosen link stands for the file it leads to; one that leads nowhere stays as chosen.
std::string resolved(const std::string& path)
{
    char* real = realpath(path.c_str(), nullptr);
    if (!real)
        return path;
    std::string result = real;
    // realpath allocated this with malloc, so it goes back through free and not g_free.
    free(real);
    return result;
}

}  // namespace

Panels& Panels::shared()
{
    if (Panels* panels = replacement.load())
        return *panels;
    // Built on the first call that finds no replacement, then kept for the life of the process.
    static GtkPanels real;
    return real;
}

void Panels::setShared(Panels* panels)
{
    replacement.store(panels);
}

std::string GtkPanels::defaultSavePrompt() const
{
    return "_Save";
}

std::optional<std::vector<std::string>> GtkPanels::runOpenPanel(const OpenPanelOptions& options)
{
    const bool folders = options.canChooseDirectories && !options.canChooseFiles;
    const std::string prompt = options.prompt.empty() ? "_Open" : options.prompt;
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(options.message.c_str(), parentWindow(),
                                    folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                                    "_Cancel", GTK_RESPONSE_CANCEL, prompt.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.allowsMultipleSelection);
    gtk_file_chooser_set_create_folders(chooser, options.canCreateDirectories);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!folders)
        addTypeFilter(chooser, options.allowedFileTypes);

    // Stays without a value on cancel, which callers can tell from a confirmed list.
    std::optional<std::vector<std::string>> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        chosen.emplace();
        // The list and its strings are both handed over: takeString frees each string in the loop,
        // and g_slist_free then frees only the list's cells.
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        for (GSList* item = files; item; item = item->next) {
            std::string path = takeString(static_cast<gchar*>(item->data));
            chosen->push_back(folders ? path : resolved(path));
        }
        g_slist_free(files);
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

std::optional<std::string> GtkPanels::runSavePanel(const SavePanelOptions& options)
{
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(options.message.c_str(), parentWindow(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                    GTK_RESPONSE_CANCEL, defaultSavePrompt().c_str(), GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, options.nameFieldValue.c_str());
    addTypeFilter(chooser, options.allowedFileTypes);

    std::optional<std::string> chosen;
    // Each pass handles one confirmation. Refusing to replace a file runs the same dialog again,
    // with its folder and name as the user left them; cancelling ends the loop with nothing
    // chosen.
    while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        std::string path = takeString(gtk_file_chooser_get_filename(chooser));
        // The extension is looked for in the last component alone, so that for
        // "/home/a.zip/report" the dot in the folder's name is not taken for the file's.
        const std::string name = path.substr(path.rfind('/') + 1);
        if (!options.allowedFileTypes.empty() && !hasAllowedExtension(name, options.allowedFileTypes)) {
            // With "zip" as the first type, "report.txt" becomes "report.txt.zip", while
            // "report.ZIP" stays as it is because case is ignored.
            path += "." + options.allowedFileTypes.front();
            if (!userAllowsReplacing(GTK_WINDOW(dialog), path))
                continue;  // back to the panel
        }
        chosen = path;
        break;
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

}  // namespace platform
