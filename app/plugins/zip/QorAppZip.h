// The ZIP actions of the web user interface: pack a folder into an archive and unpack an archive
// into a folder, each with an optional password. Locations come as a base URL plus relative parts.
// Each action hands its task to the background queue and answers once from there: OK, or ERROR with
// the action's one fixed text; the cause goes to the system log only.
#pragma once

#include <optional>
#include <string>

#include "InvokedCommand.h"
#include "Plugin.h"

class QorAppZip : public shell::Plugin {
public:
    // source base URL, source folder, destination base URL, destination folder, archive name,
    // password ("" for none) -> the archive's path
    void toZip(const shell::InvokedCommand& command);
    // archive base URL, archive folder, archive name, password ("" for none), destination base URL,
    // destination folder
    void unZip(const shell::InvokedCommand& command);

    // The path a URL names, through the plugin under "File", else a "file:" URL's own path; nothing
    // when neither gives one.
    std::optional<std::string> pathForURL(const std::string& url);

private:
    void toZipTask(const shell::InvokedCommand& command);
    void unZipTask(const shell::InvokedCommand& command);
};
