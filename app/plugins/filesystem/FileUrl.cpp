/*
 * Converts byte by byte in both directions, without regard to a character encoding. Reading cuts
 * the URL down step by step, from scheme to query and fragment to host, and decodes escapes only
 * in the path that is left. Writing escapes "%" as well, so an absolute path without a NUL comes
 * back unchanged when its URL is read again.
 */
#include "FileUrl.h"

#include <filesystem>

namespace filesystem {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char lower(char c)
{
    // ASCII only, so the result doesn't depend on the locale.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Characters a URL path carries as they are: the unreserved ones, the sub-delimiters, ":", "@" and "/".
bool keptInPath(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
        return true;
    default:
        return false;
    }
}

}  // namespace

std::optional<std::string> pathForFileUrl(std::string_view url)
{
    constexpr std::string_view kScheme = "file:";
    if (url.size() < kScheme.size() || !equalsIgnoringCase(url.substr(0, kScheme.size()), kScheme))
        return std::nullopt;
    std::string_view rest = url.substr(kScheme.size());
    // Cut before decoding, so that an escaped "%3F" or "%23" stays part of the path. Without
    // either mark, npos keeps the whole rest.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !equalsIgnoringCase(host, "localhost"))
            return std::nullopt;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (rest.empty() || rest.front() != '/')
        return std::nullopt;

    std::string path;
    path.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        const int high = i + 1 < rest.size() ? hexValue(rest[i + 1]) : -1;
        const int low = i + 2 < rest.size() ? hexValue(rest[i + 2]) : -1;
        // An escape cut off by the end of the text also arrives here as -1.
        if (high < 0 || low < 0)
            return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, the slash.
        const char decoded = static_cast<char>(high * 16 + low);
        if (decoded == '\0')
            return std::nullopt;  // no path can hold it
        path += decoded;
        i += 2;
    }
    return path;
}

std::string fileUrlForPath(const std::string& path)
{
    const std::string absolute = path.empty() || path.front() != '/' ? std::filesystem::absolute(path).string() : path;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    // Unsigned, so that the shift below gives 0 to 15 for bytes above 127 too: 0xC3 becomes "%C3".
    for (const unsigned char c : absolute) {
        if (keptInPath(c)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0xF];
        }
    }
    return url;
}

}  // namespace filesystem
