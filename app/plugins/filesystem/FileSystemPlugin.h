// The shell's file-system plugin: creates the application's folders when it is made, and turns
// URLs into file-system paths for the other plugins (looked up under the service name "File").
// Its URL form is the file URL.
#pragma once

#include <optional>
#include <string>

#include "Plugin.h"

class FileSystemPlugin : public shell::Plugin {
public:
    void pluginInitialize() override;

    // The text as this plugin's URL: a file URL; nothing for text of another scheme.
    std::optional<std::string> urlForText(const std::string& text) const;
    // The local path the URL names, or nothing when it names no local file.
    std::optional<std::string> pathForUrl(const std::string& url) const;
};
