/*
 * Counts references to keychains, which start at one and are deleted with the last release.
 */
#include "PlatformKeychain.h"

#include <atomic>

namespace plat {

KeychainRef makeKeychain(const std::string& name)
{
    return new Keychain(name);
}

KeychainRef retainKeychain(KeychainRef keychain)
{
    if (keychain != nullptr)
        keychain->refs_.fetch_add(1, std::memory_order_relaxed);
    return keychain;
}

void releaseKeychain(KeychainRef keychain)
{
    // fetch_sub returns the old count, so 1 means this was the last reference.
    if (keychain != nullptr && keychain->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete keychain;
}

void KeychainList::clear()
{
    for (KeychainRef k : entries_)
        releaseKeychain(k);
    entries_.clear();
}

}  // namespace plat
