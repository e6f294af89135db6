// Open, save and folder panels. They run modally on the main thread: the call returns when the
// user has closed the panel.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct OpenPanelOptions {
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool canCreateDirectories = false;
    bool allowsMultipleSelection = false;
    std::string message;                        // shown as the panel's title
    std::vector<std::string> allowedFileTypes;  // file-name extensions without the dot; empty: any
    std::string prompt;                         // the confirm button's title; empty: the default
};

struct SavePanelOptions {
    std::string message;
    std::string nameFieldValue;                 // the suggested name
    std::vector<std::string> allowedFileTypes;  // the first is appended when the chosen name has none of them
};

class Panels {
public:
    virtual ~Panels() = default;

    // The chosen paths in the panel's order, or nothing when the user cancelled. A panel for files
    // answers the file that a chosen link leads to; a folder panel answers the folder as chosen.
    virtual std::optional<std::vector<std::string>> runOpenPanel(const OpenPanelOptions& options) = 0;
    // The chosen path, or nothing when the user cancelled.
    virtual std::optional<std::string> runSavePanel(const SavePanelOptions& options) = 0;
    // The confirm button's title of a new save panel.
    virtual std::string defaultSavePrompt() const = 0;

    static Panels& shared();
    static void setShared(Panels* panels);  // tests; null restores the real ones
};

}  // namespace platform
