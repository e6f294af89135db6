// The panels as GTK file chooser dialogs, parented to the application's active window.
#pragma once

#include "Panels.h"

namespace platform {

class GtkPanels final : public Panels {
public:
    std::optional<std::vector<std::string>> runOpenPanel(const OpenPanelOptions& options) override;
    std::optional<std::string> runSavePanel(const SavePanelOptions& options) override;
    std::string defaultSavePrompt() const override;
};

}  // namespace platform
