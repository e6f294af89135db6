// The file and folder actions of the web user interface: the platform's open, save and folder
// panels, and copies between the places the user chooses and the application's own folders. Every
// action runs on the main thread, reads its arguments by index and answers once with status 1, or
// ERROR "Error occurred" when its work fails.
#pragma once

#include "InvokedCommand.h"
#include "Plugin.h"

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
};
