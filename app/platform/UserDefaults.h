// User defaults: typed values in the application's defaults domain, kept in a key file under the
// user's config folder (<config>/<application identifier>/defaults.ini, group = the identifier).
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace platform {

class UserDefaults {
public:
    explicit UserDefaults(std::string domain);

    // The application's defaults (domain = the application identifier).
    static UserDefaults& standard();

    // Every write is stored at once; a failed write leaves the file as it was.
    void setBool(const std::string& key, bool value);
    std::optional<bool> boolForKey(const std::string& key) const;

    std::string filePath() const;

private:
    std::string domain_;
    mutable std::mutex mutex_;
};

}  // namespace platform
