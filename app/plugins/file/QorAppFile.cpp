/*
 * Each action hands its whole work as a lambda to answer(), which runs it at once, turns an
 * exception into an ERROR and sends the single result. The work reads its arguments, runs a panel
 * if the action has one, copies through file::copyItem and builds the payload. A panel closed
 * without a choice is no failure: it is answered OK with a payload that differs by action. The two
 * preCheck actions copy nothing and only report what the chosen place holds. No state is kept here
 * between actions.
 */
#include "QorAppFile.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "ApplicationFolders.h"
#include "CommandDelegate.h"
#include "FileCopying.h"
#include "FileUrl.h"
#include "Folders.h"
#include "LogText.h"
#include "NameComparison.h"
#include "Panels.h"
#include "PathComponents.h"
#include "PlatformException.h"
#include "PluginRegistry.h"
#include "SystemLog.h"

namespace {

// The quoted action names stand apart from the C++ names, so renaming a method leaves its action's
// name as it is. The body of openBrowser is in QorAppFileBrowser.cpp.
const shell::PluginClass<QorAppFile>
    kPluginClass("QorAppFile", {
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

using file::ExistingTarget;
using platform::log;

// The only failure text that answer() sends; the details go to the log alone.
constexpr const char* kErrorOccurred = "Error occurred";

// Without an argument the result carries a default Value, which differs from the empty text of
// ok("").
shell::PluginResult ok(shell::Value payload = {})
{
    return shell::PluginResult(shell::CommandStatusOK, std::move(payload));
}

// An empty vector gives an empty list, which several actions send when the user cancels.
shell::Value textList(const std::vector<std::string>& texts)
{
    shell::List list;
    for (const std::string& text : texts)
        list.emplace_back(text);
    return shell::Value(std::move(list));
}

// A URL argument's path; a text that names no local file is a failure of the action.
std::string pathOfUrlArgument(const std::string& url)
{
    std::optional<std::string> path = filesystem::pathForFileUrl(url);
    if (!path)
        throw shell::PlatformException(shell::kInvalidArgumentException, "not a file URL: " + url);
    return *path;
}

platform::Panels& panels()
{
    return platform::Panels::shared();
}

// A cancelled panel and an empty choice both become nullopt, so callers need one test and front()
// is never called on an empty list.
std::optional<std::string> runSingleOpenPanel(const platform::OpenPanelOptions& options)
{
    std::optional<std::vector<std::string>> chosen = panels().runOpenPanel(options);
    if (!chosen || chosen->empty())
        return std::nullopt;
    return chosen->front();
}

std::optional<std::string> runFilePanel(const std::vector<std::string>& types)
{
    platform::OpenPanelOptions options;
    options.message = "ファイル選択";
    options.allowedFileTypes = types;
    return runSingleOpenPanel(options);
}

// Unlike runSingleOpenPanel, this passes an empty choice on as it is; openFilesExtra then answers
// an empty list, the same as for a cancel.
std::optional<std::vector<std::string>> runFilesPanel(const std::vector<std::string>& types)
{
    platform::OpenPanelOptions options;
    options.allowsMultipleSelection = true;
    options.message = "ファイル複数選択";
    options.allowedFileTypes = types;
    return panels().runOpenPanel(options);
}

std::optional<std::string> runSavePanel(const std::string& extension, const std::string& suggestedName)
{
    platform::SavePanelOptions options;
    options.message = "ファイル保存";
    options.nameFieldValue = suggestedName;
    options.allowedFileTypes = {extension};
    return panels().runSavePanel(options);
}

// An open panel turned to folders: files are switched off and folders on, and the user may create
// a new folder in it. The prompt is the one for saving, as the chosen folder receives the copies.
std::optional<std::string> runFolderPanel()
{
    platform::OpenPanelOptions options;
    options.canChooseFiles = false;
    options.canChooseDirectories = true;
    options.canCreateDirectories = true;
    options.prompt = panels().defaultSavePrompt();
    options.message = "ファイル保存先選択";
    return runSingleOpenPanel(options);
}

// Copies a chosen file into the application cache folder under its name, replacing an older copy of
// that name; answers the name.
std::string openIntoCache(const std::string& chosen)
{
    log("file opened '" + filesystem::fileUrlForPath(chosen) + "'");
    const std::string name = file::lastPathComponent(chosen);
    log("file name '" + name + "'");
    // "/home/u/a.txt" is copied to "a.txt" in the cache folder, and only "a.txt" is answered,
    // without the folder's path.
    file::copyItem(chosen, file::appendingPathComponent(filesystem::applicationCacheFolder(), name),
                   ExistingTarget::Replace);
    return name;
}

// The copy loop of both folder-copy actions: each source under its name into the folder, an item of
// that name replaced.
std::vector<std::string> copyIntoFolder(const std::vector<std::string>& sources, const std::string& folder)
{
    std::vector<std::string> targets;
    // Sources that share a name share a target: "/x/a.txt" and "/y/a.txt" into "/d" give
    // "/d/a.txt" twice in the list, and the second copy replaces the first.
    for (const std::string& source : sources) {
        const std::string name = file::lastPathComponent(source);
        log("file name '" + name + "'");
        const std::string target = file::appendingPathComponent(folder, name);
        targets.push_back(target);
        // This test only decides about the log line; the replacing is left to copyItem.
        if (file::itemExists(target))
            log("remove '" + target + "'");
        log("copy '" + source + "' to '" + target + "'");
        file::copyItem(source, target, ExistingTarget::Replace);
    }
    return targets;
}

}  // namespace

// The work has finished when this returns, which is why the actions' lambdas may capture the
// command and their locals by reference. The work must throw types derived from std::exception, as
// only those become an answer.
void QorAppFile::answer(const shell::InvokedCommand& command, const char* failure,
                        const std::function<shell::PluginResult()>& work)
{
    // Filled by the work or by the catch block, so it always holds a value when it is sent.
    std::optional<shell::PluginResult> result;
    try {
        result = work();
    } catch (const std::exception& exception) {
        const std::string description = shell::exceptionDescription(exception);
        // A null failure must not reach std::string, so the description is then logged alone.
        log(failure ? std::string(failure) + " - " + description : description);
        result = shell::PluginResult::withText(shell::CommandStatusError, kErrorOccurred);
    }
    // Sent outside the try block: an exception from the sending itself is not answered a second
    // time.
    commandDelegate()->sendPluginResult(*result, command.callbackId());
}

void QorAppFile::openFileExtra(const shell::InvokedCommand& command)
{
    answer(command, "Error occurred during open file extra", [&] {
        const std::vector<std::string> types = command.textListAtIndex(0);
        const std::optional<std::string> chosen = runFilePanel(types);
        if (!chosen) {
            log("Canceled");
            // A cancel is answered OK with an empty text, where a choice gives the file's name.
            return ok("");
        }
        return ok(openIntoCache(*chosen));
    });
}

void QorAppFile::openFilesExtra(const shell::InvokedCommand& command)
{
    answer(command, "Error occurred during open files extra", [&] {
        log("tmpDirPath opened '" + platform::userCachesDirectory() + "'");
        const std::vector<std::string> types = command.textListAtIndex(0);
        const std::optional<std::vector<std::string>> chosen = runFilesPanel(types);
        if (!chosen) {
            log("Canceled");
            return ok(textList({}));
        }
        std::vector<std::string> names;
        // When one copy fails the action answers ERROR without any names, though the files before
        // it are in the cache folder already.
        for (const std::string& path : *chosen) {
            names.push_back(openIntoCache(path));
            log("file name '" + names.back() + "'");
        }
        log("file List '" + file::listDescription(names) + "'");
        return ok(textList(names));
    });
}

void QorAppFile::saveFileExtra(const shell::InvokedCommand& command)
{
    answer(command, nullptr, [&] {
        // All arguments are read before the panel opens, so one that cannot be read fails the
        // action without asking the user.
        const std::string& source = command.textAtIndex(0);
        const std::string& extension = command.textAtIndex(1);
        const std::string& suggestedName = command.textAtIndex(2);
        const std::optional<std::string> chosen = runSavePanel(extension, suggestedName);
        if (!chosen) {
            log("Canceled");
            // A cancel gives an empty list here, while a finished save gives a text, the name
            // alone without its folder.
            return ok(textList({}));
        }
        log("file opened '" + filesystem::fileUrlForPath(*chosen) + "'");
        const std::string name = file::lastPathComponent(*chosen);
        log("file name '" + name + "'");
        log("copy '" + source + "' to '" + *chosen + "'");
        file::copyItem(source, *chosen, ExistingTarget::Replace);
        return ok(name);
    });
}

void QorAppFile::preCheckSaveFileExtra(const shell::InvokedCommand& command)
{
    answer(command, nullptr, [&] {
        // Filled in beforehand so that each answer has all three keys. A cancel changes only
        // isCancel, leaving filePath empty and isExists false.
        shell::Dictionary result{{"filePath", ""}, {"isCancel", false}, {"isExists", false}};
        const std::string& extension = command.textAtIndex(0);
        const std::string& suggestedName = command.textAtIndex(1);
        const std::optional<std::string> chosen = runSavePanel(extension, suggestedName);
        if (!chosen) {
            log("Canceled");
            result["isCancel"] = true;
            return ok(result);
        }
        log("file opened '" + filesystem::fileUrlForPath(*chosen) + "'");
        log("file path '" + *chosen + "'");
        result["filePath"] = *chosen;
        // True only for this moment, as nothing is created or reserved. The path can be given to
        // saveFileExtraNoDialog later as its target.
        result["isExists"] = file::itemExists(*chosen);
        return ok(result);
    });
}

void QorAppFile::saveFileExtraNoDialog(const shell::InvokedCommand& command)
{
    answer(command, nullptr, [&] {
        const std::string& source = command.textAtIndex(0);
        const std::string& target = command.textAtIndex(1);
        const std::string name = file::lastPathComponent(target);
        log("file name '" + name + "'");
        log("copy '" + source + "' to '" + target + "'");
        // Keep, where saveFileExtra passes Replace: the two actions treat an existing target
        // differently.
        file::copyItem(source, target, ExistingTarget::Keep);
        return ok(name);
    });
}

void QorAppFile::saveFileExtraFolder(const shell::InvokedCommand& command)
{
    answer(command, nullptr, [&] {
        const std::vector<std::string> sources = command.textListAtIndex(0);
        const std::optional<std::string> folder = runFolderPanel();
        if (!folder) {
            log("Canceled");
            // The same answer as for an empty list of sources.
            return ok(textList({}));
        }
        log("directory path '" + file::folderUrl(*folder) + "'");
        // Answers the full target paths, in the order of the sources, where openFilesExtra answers
        // names only.
        return ok(textList(copyIntoFolder(sources, *folder)));
    });
}

void QorAppFile::preCheckSaveFileExtraFolder(const shell::InvokedCommand& command)
{
    answer(command, nullptr, [&] {
        shell::Dictionary result{{"folderPath", ""}, {"isCancel", false}, {"existFileList", shell::List{}}};
        std::vector<std::string> names;
        // Taken before the panel opens, so an unreadable argument fails first.
        for (const std::string& source : command.textListAtIndex(0))
            names.push_back(file::lastPathComponent(source));
        const std::optional<std::string> folder = runFolderPanel();
        if (!folder) {
            log("Canceled");
            result["isCancel"] = true;
            return ok(result);
        }
        log("directory opened '" + file::folderUrl(*folder) + "'");
        log("directory path '" + *folder + "'");
        result["folderPath"] = *folder;
        // The folder is listed once and compared by name, not asked about each path. So "A.txt"
        // does not match an entry "a.txt", while "が" written as one character matches the same
        // letter written as "か" with a combining mark.
        const std::vector<std::string> entries = file::namesInFolder(*folder);
        std::vector<std::string> existing;
        for (const std::string& name : names)
            for (const std::string& entry : entries)
                if (file::sameFileName(name, entry)) {
                    // The name is reported as the source spells it, not as the folder does.
                    existing.push_back(name);
                    // One match is enough: a source is listed once even if several entries equal
                    // its name.
                    break;
                }
        result["existFileList"] = textList(existing);
        return ok(result);
    });
}

void QorAppFile::saveFileExtraFolderNoDialog(const shell::InvokedCommand& command)
{
    answer(command, nullptr, [&] {
        const std::vector<std::string> sources = command.textListAtIndex(0);
        const std::string& folder = command.textAtIndex(1);
        // The folder comes from the caller and may not exist, so the logged URL ends with "/" only
        // if it does.
        log("directory path '" + file::fileUrlOfItem(folder) + "'");
        // Existing items are replaced without a question; preCheckSaveFileExtraFolder is the
        // action that reports them beforehand.
        return ok(textList(copyIntoFolder(sources, folder)));
    });
}

void QorAppFile::getSpecifiedFolderByUser(const shell::InvokedCommand& command)
{
    answer(command, "Error occurred during getSpecifiedFolderByUser", [&] {
        const std::optional<std::string> folder = runFolderPanel();
        if (!folder) {
            log("Canceled");
            // A cancel carries no text at all, so it cannot be taken for a folder URL.
            return ok();
        }
        // The "/" at its end matters later: saveFolderToSpecifiedFolder appends a name straight to
        // such a URL.
        const std::string url = file::folderUrl(*folder);
        log("save押された");
        log("directory path '" + url + "'");
        return ok(url);
    });
}

void QorAppFile::saveFileToSpecifiedFolder(const shell::InvokedCommand& command)
{
    answer(command, nullptr, [&] {
        log("saveFileToSpecifiedFolder called");
        const std::string& folderUrlText = command.textAtIndex(0);
        const std::string folder = file::withoutTrailingSlashes(pathOfUrlArgument(folderUrlText));
        const std::string& sourceUrlText = command.textAtIndex(1);
        const std::string source = pathOfUrlArgument(sourceUrlText);
        // The name as the text has it: escapes in it stay in the target's name.
        const std::string target = file::appendingPathComponent(folder, file::lastPathComponent(sourceUrlText));
        log("ユーザが選択したディリクトリ: " + folderUrlText);
        log("アプリ内部で保持しているパス: " + sourceUrlText);
        log("copy '" + sourceUrlText + "' to '" + folder + "'");
        file::copyItem(source, target, ExistingTarget::Keep);
        // Answers the target's full path, not its URL.
        return ok(target);
    });
}

void QorAppFile::saveFolderToSpecifiedFolder(const shell::InvokedCommand& command)
{
    answer(command, nullptr, [&] {
        log("saveFolderToSpecifiedFolder called");
        const std::string& folderUrlText = command.textAtIndex(0);
        // Called for its check alone, the path is not used: the folder text must be a file URL by
        // itself, before a name is joined to it.
        pathOfUrlArgument(folderUrlText);
        const std::string& name = command.textAtIndex(1);
        // Joined as text: the folder URL ends with "/" and the name is in URL form.
        const std::string destination = pathOfUrlArgument(folderUrlText + name);
        const std::string source = file::appendingPathComponent(filesystem::applicationStorageFolder(), name);
        log("copy '" + filesystem::fileUrlForPath(source) + "' to '" + destination + "'");
        file::copyItem(source, destination, ExistingTarget::Keep);
        // A fixed text, unlike saveFileToSpecifiedFolder, which answers where the copy went.
        return ok("OK");
    });
}
