#include "NameComparison.h"

#include <glib.h>

#include <optional>

namespace file {
namespace {

// The canonical composed form (NFC), not a compatibility form: "ﬁ" and "fi" stay different.
std::optional<std::string> composed(const std::string& name)
{
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr))
        return std::nullopt;
    gchar* normalized = g_utf8_normalize(name.data(), static_cast<gssize>(name.size()), G_NORMALIZE_NFC);
    if (!normalized)
        return std::nullopt;
    std::string result = normalized;
    g_free(normalized);
    return result;
}

}  // namespace

bool sameFileName(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    const std::optional<std::string> left = composed(a);
    const std::optional<std::string> right = composed(b);
    return left && right && *left == *right;
}

}  // namespace file
