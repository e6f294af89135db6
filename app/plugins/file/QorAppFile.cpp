#include "QorAppFile.h"

#include "PluginRegistry.h"

namespace {

const shell::PluginClass<QorAppFile> kPluginClass("QorAppFile", {
    {"openFileExtra", &QorAppFile::openFileExtra},
    {"openFilesExtra", &QorAppFile::openFilesExtra},
    {"saveFileExtra", &QorAppFile::saveFileExtra},
    {"preCheckSaveFileExtra", &QorAppFile::preCheckSaveFileExtra},
    {"saveFileExtraNoDialog", &QorAppFile::saveFileExtraNoDialog},
    {"saveFileExtraFolder", &QorAppFile::saveFileExtraFolder},
    {"preCheckSaveFileExtraFolder", &QorAppFile::preCheckSaveFileExtraFolder},
    {"saveFileExtraFolderNoDialog", &QorAppFile::saveFileExtraFolderNoDialog},
    {"getSpecifiedFolderByUser", &QorAppFile::getSpecifiedFolderByUser},
    {"saveFileToSpecifiedFolder", &QorAppFile::saveFileToSpecifiedFolder},
    {"saveFolderToSpecifiedFolder", &QorAppFile::saveFolderToSpecifiedFolder},
    {"openBrowser", &QorAppFile::openBrowser},
});

}  // namespace

void QorAppFile::openFileExtra(const shell::InvokedCommand&) {}
void QorAppFile::openFilesExtra(const shell::InvokedCommand&) {}
void QorAppFile::saveFileExtra(const shell::InvokedCommand&) {}
void QorAppFile::preCheckSaveFileExtra(const shell::InvokedCommand&) {}
void QorAppFile::saveFileExtraNoDialog(const shell::InvokedCommand&) {}
void QorAppFile::saveFileExtraFolder(const shell::InvokedCommand&) {}
void QorAppFile::preCheckSaveFileExtraFolder(const shell::InvokedCommand&) {}
void QorAppFile::saveFileExtraFolderNoDialog(const shell::InvokedCommand&) {}
void QorAppFile::getSpecifiedFolderByUser(const shell::InvokedCommand&) {}
void QorAppFile::saveFileToSpecifiedFolder(const shell::InvokedCommand&) {}
void QorAppFile::saveFolderToSpecifiedFolder(const shell::InvokedCommand&) {}
