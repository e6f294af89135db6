#include "ZipExtraction.h"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "EntryFileWriter.h"
#include "ExtractionPaths.h"
#include "Utf8Locale.h"

namespace ziparchive {
namespace {

namespace fs = std::filesystem;

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::string archiveError(archive* a, const std::string& fallback)
{
    const char* reason = archive_error_string(a);
    return reason ? reason : fallback;
}

class Extraction {
public:
    Extraction(archive* in, archive* disk, fs::path root) : in_(in), disk_(disk), root_(std::move(root)) {}

    // Refused entries are skipped and recorded; any other failure ends the extraction.
    bool run(std::vector<std::string>& errors)
    {
        for (;;) {
            archive_entry* entry = nullptr;
            const int status = archive_read_next_header(in_, &entry);
            if (status == ARCHIVE_EOF)
                break;
            if (status < ARCHIVE_WARN) {
                errors.push_back(archiveError(in_, "the archive cannot be read"));
                return false;
            }
            std::string error;
            if (!extract(entry, errors, error)) {
                errors.push_back(error);
                return false;
            }
        }
        // Folders get their permissions and times last, once nothing more is written into them.
        if (archive_write_close(disk_) != ARCHIVE_OK) {
            errors.push_back(archiveError(disk_, "the folders' attributes cannot be set"));
            return false;
        }
        return errors.empty();
    }

private:
    // False, with error, when the entry fails. An entry refused for safety is no failure: nothing is
    // written for it, its reason goes to refused, and the next entry follows.
    bool extract(archive_entry* entry, std::vector<std::string>& refused, std::string& error)
    {
        const char* pathname = archive_entry_pathname(entry);
        if (!pathname) {
            error = "an entry's name cannot be read";
            return false;
        }
        const std::string name = pathname;
        if (name.rfind("__MACOSX/", 0) == 0)
            return true;
        const auto refuse = [&](const std::string& reason) {
            refused.push_back(name + ": refused: " + reason);
            return true;
        };
        std::string reason;
        const std::optional<fs::path> place = placeInside(root_, name, reason);
        if (!place)
            return refuse(reason);
        if (*place == root_)
            return true;  // the destination itself is there already
        if (archive_entry_filetype(entry) == AE_IFLNK) {
            // The library hands over an encrypted link's target as it is stored, undecrypted.
            if (archive_entry_is_data_encrypted(entry))
                return refuse("the link's target is encrypted and cannot be read");
            const char* target = archive_entry_symlink(entry);
            if (!target)
                return refuse("the link's target cannot be read");
            if (!linkStaysInside(root_, *place, target, reason))
                return refuse(reason);
        }
        if (archive_entry_filetype(entry) == AE_IFREG)
            return writeFileEntry(in_, entry, *place, buffer_, error);
        archive_entry_copy_pathname(entry, place->c_str());
        if (archive_write_header(disk_, entry) < ARCHIVE_WARN || archive_write_finish_entry(disk_) < ARCHIVE_WARN) {
            error = name + ": " + archiveError(disk_, "cannot be created");
            return false;
        }
        return true;
    }

    archive* in_;
    archive* disk_;
    fs::path root_;
    // One for all entries: a fresh block per entry costs more than the copy of a small file.
    std::vector<char> buffer_ = std::vector<char>(256 * 1024);
};

}  // namespace

bool extractArchive(const std::string& archivePath, const std::string& destination,
                    const std::optional<std::string>& password, std::vector<std::string>& errors)
{
    Utf8Locale locale;
    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    archive_read_support_format_zip_seekable(in.get());
    if (password)
        archive_read_add_passphrase(in.get(), password->c_str());
    if (archive_read_open_filename(in.get(), archivePath.c_str(), 256 * 1024) != ARCHIVE_OK) {
        errors.push_back(archiveError(in.get(), "cannot open " + archivePath));
        return false;
    }

    // Made only for an archive that opens.
    std::error_code fsError;
    fs::create_directories(destination, fsError);
    // Resolved once: the checks compare real paths, and links in the destination's own path are fine.
    const fs::path root = fsError ? fs::path() : fs::canonical(destination, fsError);
    if (fsError) {
        errors.push_back("cannot create the destination " + destination + ": " + fsError.message());
        return false;
    }

    std::unique_ptr<archive, WriteFree> disk(archive_write_disk_new());
    // Unlink: an existing link in an entry's place is replaced, never followed.
    archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_UNLINK
                                                   | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    return Extraction(in.get(), disk.get(), root).run(errors);
}

}  // namespace ziparchive
