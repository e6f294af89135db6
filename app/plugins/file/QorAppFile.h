// The file and folder actions of the web user interface: the platform's open, save and folder
// panels, and copies between the places the user chooses and the application's own folders. Every
// action runs on the main thread, reads its arguments by index and answers once with status 1, or
// ERROR "Error occurred" when its work fails.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "InvokedCommand.h"
#include "LocalPageServer.h"
#include "Plugin.h"
#include "PluginResult.h"

class QorAppFile : public shell::Plugin {
public:
    void openFileExtra(const shell::InvokedCommand& command);                // extensions -> name in the cache folder
    void openFilesExtra(const shell::InvokedCommand& command);               // extensions -> names
    void saveFileExtra(const shell::InvokedCommand& command);                // source, extension, suggested name
    void preCheckSaveFileExtra(const shell::InvokedCommand& command);        // extension, suggested name
    void saveFileExtraNoDialog(const shell::InvokedCommand& command);        // source, target
    void saveFileExtraFolder(const shell::InvokedCommand& command);          // sources
    void preCheckSaveFileExtraFolder(const shell::InvokedCommand& command);  // sources
    void saveFileExtraFolderNoDialog(const shell::InvokedCommand& command);  // sources, folder
    void getSpecifiedFolderByUser(const shell::InvokedCommand& command);     // -> folder URL
    void saveFileToSpecifiedFolder(const shell::InvokedCommand& command);    // folder URL, source URL
    void saveFolderToSpecifiedFolder(const shell::InvokedCommand& command);  // folder URL, storage item name
    void openBrowser(const shell::InvokedCommand& command);                  // page file URL -> shown in the browser

private:
    // Runs the work and sends what it built; a failure inside is logged by its description (after
    // "<failure> - " when given) and answered ERROR "Error occurred". Work done before the failure
    // stays done.
    void answer(const shell::InvokedCommand& command, const char* failure,
                const std::function<shell::PluginResult()>& work);

    // The local page for the browser (QorAppFileBrowser.cpp). Main thread only. The start gives the
    // server it started when that serves the page on every loopback address the machine has.
    std::shared_ptr<localpage::LocalPageServer> _startServerWithFileUrl(const std::string& url);
    void _stopServer();
    void _didBecomeActive(const platform::Notification& notification);

    // The server of the latest start whose page could be read, until a stop request takes it.
    std::shared_ptr<localpage::LocalPageServer> _webServer;
};
