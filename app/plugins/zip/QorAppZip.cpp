/*
 * Turns the URLs and relative names of a command into local paths, runs the zip or unzip on them
 * and answers the caller. The public actions queue a background job, which does the work in its
 * task method. There the steps run inside guarded, so a return value and a caught exception both
 * end in one result, sent by the single call after it. pathForURL is the shared way from URL to
 * path; a location it cannot convert ends the task before any archive work starts.
 */
#include "QorAppZip.h"

#include <glib.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <vector>

#include "CommandDelegate.h"
#include "DataDescription.h"
#include "FileSystemPlugin.h"
#include "FileUrl.h"
#include "PlatformException.h"
#include "PluginRegistry.h"
#include "PluginResult.h"
#include "SystemLog.h"
#include "ZipExtraction.h"
#include "ZipFolder.h"

namespace {

const shell::PluginClass<QorAppZip> kPluginClass("QorAppZip", {
                                                                  {"toZip", &QorAppZip::toZip},
                                                                  {"unZip", &QorAppZip::unZip},
                                                              });

const std::string kZipError = "Error occurred during zipping";
const std::string kUnzipError = "Error occurred during unzipping";

// Tells no password from a password: "" gives nothing, while " " is passed on as a one-character
// password.
std::optional<std::string> passwordArgument(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    return text;
}

shell::PluginResult error(const std::string& text)
{
    return shell::PluginResult::withText(shell::CommandStatusError, text);
}

void logFailure(const std::string& resultText, const std::string& description)
{
    platform::log(resultText + " - " + description);
}

// Runs the task's steps; an exception that escapes them is logged and answers the fixed text.
shell::PluginResult guarded(const std::string& errorText, const std::function<shell::PluginResult()>& steps)
{
    // The catch covers types derived from std::exception, so what the steps throw must derive from
    // it to become the fixed text.
    try {
        return steps();
    } catch (const std::exception& exception) {
        logFailure(errorText, shell::exceptionDescription(exception));
    }
    return error(errorText);
}

}  // namespace

void QorAppZip::toZip(const shell::InvokedCommand& command)
{
    // The command is copied into the job, which may run after the caller's reference has ended.
    // The plugin is held by plain pointer and must outlive the job.
    commandDelegate()->runInBackground([this, command] { toZipTask(command); });
}

void QorAppZip::unZip(const shell::InvokedCommand& command)
{
    commandDelegate()->runInBackground([this, command] { unZipTask(command); });
}

std::optional<std::string> QorAppZip::pathForURL(const std::string& url)
{
    // Without a plugin under that name, or when either of its conversions gives nothing, control
    // falls through to the scheme test below.
    if (auto* files = commandDelegate()->getCommandInstanceAs<FileSystemPlugin>("File")) {
        if (const std::optional<std::string> fileUrl = files->urlForText(url))
            if (std::optional<std::string> path = files->pathForUrl(*fileUrl))
                return path;
    }
    if (url.rfind("file:", 0) == 0)
        return filesystem::pathForFileUrl(url);
    return std::nullopt;
}

void QorAppZip::toZipTask(const shell::InvokedCommand& command)
{
    const shell::PluginResult result = guarded(kZipError, [&] {
        platform::log(ziparchive::dataDescription(g_get_home_dir()));
        const std::string& sourceBase = command.textAtIndex(0);
        const std::string& sourceFolder = command.textAtIndex(1);
        const std::string& destinationBase = command.textAtIndex(2);
        const std::string& destinationFolder = command.textAtIndex(3);
        const std::string& archiveName = command.textAtIndex(4);
        const std::string& password = command.textAtIndex(5);

        // The destination's parts are joined as a URL and converted together; the source's base is
        // converted first and its folder joined to the path.
        const std::optional<std::string> destination = pathForURL(destinationBase + "/" + destinationFolder);
        const std::optional<std::string> sourceBasePath = pathForURL(sourceBase);
        if (!destination || !sourceBasePath)
            return error(kZipError);
        // With the destination "/home/u/out" and the name "a.zip" this is "/home/u/out/a.zip",
        // also the text of the OK answer.
        const std::string archivePath = *destination + "/" + archiveName;
        const std::string source = *sourceBasePath + "/" + sourceFolder;

        std::error_code ignored;
        // symlink_status does not follow a final link, so even a dangling link counts as present
        // and no folder is made there. Both calls take the error code and so report file system
        // errors without throwing.
        if (!std::filesystem::exists(std::filesystem::symlink_status(*destination, ignored)))
            std::filesystem::create_directories(*destination, ignored);  // zipping reports what fails here

        if (!ziparchive::zipFolder(archivePath, source, passwordArgument(password)))
            return error(kZipError);
        return shell::PluginResult::withText(shell::CommandStatusOK, archivePath);
    });
    commandDelegate()->sendPluginResult(result, command.callbackId());
}

void QorAppZip::unZipTask(const shell::InvokedCommand& command)
{
    const shell::PluginResult result = guarded(kUnzipError, [&] {
        const std::string& archiveBase = command.textAtIndex(0);
        const std::string& archiveFolder = command.textAtIndex(1);
        const std::string& archiveName = command.textAtIndex(2);
        const std::string& password = command.textAtIndex(3);
        const std::string& destinationBase = command.textAtIndex(4);
        const std::string& destinationFolder = command.textAtIndex(5);

        // Here both bases are converted alone and the folder names appended as plain text, so
        // those names never pass through URL conversion.
        const std::optional<std::string> archiveBasePath = pathForURL(archiveBase);
        const std::optional<std::string> destinationBasePath = pathForURL(destinationBase);
        if (!archiveBasePath || !destinationBasePath) {
            // Names the archive's base when that one failed, even if both did; otherwise the
            // destination's.
            logFailure(kUnzipError, "no local path for " + (archiveBasePath ? destinationBase : archiveBase));
            return error(kUnzipError);
        }
        // An empty folder leaves a double slash, as in "/data//a.zip", which the system reads as
        // one.
        const std::string archivePath = *archiveBasePath + "/" + archiveFolder + "/" + archiveName;
        const std::string destination = *destinationBasePath + "/" + destinationFolder;

        // One line per refused entry, then the failure that ended the extraction, if one did.
        std::vector<std::string> descriptions;
        if (!ziparchive::extractArchive(archivePath, destination, passwordArgument(password), descriptions)) {
            for (const std::string& description : descriptions)
                logFailure(kUnzipError, description);
            return error(kUnzipError);
        }
        return shell::PluginResult(shell::CommandStatusOK);
    });
    commandDelegate()->sendPluginResult(result, command.callbackId());
}
