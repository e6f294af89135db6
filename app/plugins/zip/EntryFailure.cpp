/*
 * Captures errno with its text, and sorts errors into those that cost one entry and the rest.
 */
#include "EntryFailure.h"

#include <cerrno>
#include <cstring>

namespace ziparchive {

bool EntryFailure::skipsEntry() const
{
    switch (error) {
    case ENOTDIR:
    case EISDIR:
    case ENAMETOOLONG:
    case EEXIST:
    case EACCES:
    case EPERM:
    case ELOOP:
        return true;
    default:
        return false;
    }
}

EntryFailure systemFailure(const std::string& what, const std::filesystem::path& path)
{
    // Saved first: building the text below may itself change errno.
    const int error = errno;
    return {what + " " + path.string() + ": " + std::strerror(error), error};
}

}  // namespace ziparchive
