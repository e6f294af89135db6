/*
 * Offers random names to make until it accepts one or kTries have been refused. Nothing here looks
 * at the file system, so make has to detect a taken name itself.
 */
#include "TemporaryName.h"

#include <random>

namespace platform {
namespace {

constexpr int kTries = 100;

std::string temporaryName(const std::string& prefix)
{
    static constexpr char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random(std::random_device{}());
    // Both bounds are inclusive and sizeof counts the terminating null: 63 - 2 = 61, the index of
    // '9'.
    std::uniform_int_distribution<size_t> pick(0, sizeof kCharacters - 2);
    std::string name = prefix;
    for (int i = 0; i < 6; ++i)
        name += kCharacters[pick(random)];
    return name;
}

}  // namespace

std::optional<std::string> withTemporaryName(const std::string& prefix,
                                             const std::function<bool(const std::string& name)>& make)
{
    for (int tries = 0; tries < kTries; ++tries) {
        std::string name = temporaryName(prefix);
        if (make(name))
            return name;
    }
    return std::nullopt;
}

}  // namespace platform
