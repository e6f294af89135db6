#include "TemporaryName.h"

#include <random>

namespace platform {

std::string temporaryName(const std::string& prefix)
{
    static constexpr char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<size_t> pick(0, sizeof kCharacters - 2);
    std::string name = prefix;
    for (int i = 0; i < 6; ++i)
        name += kCharacters[pick(random)];
    return name;
}

}  // namespace platform
