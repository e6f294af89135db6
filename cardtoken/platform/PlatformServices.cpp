// The implementations in use: the Linux ones unless a test installed another. Kept apart from the
// value types, which the Linux implementations use themselves.
#include "LinuxCrypto.h"
#include "LinuxKeychain.h"
#include "PlatformCrypto.h"
#include "PlatformKeychain.h"

#include <atomic>

namespace plat {

namespace {
std::atomic<CryptoServices*> gCrypto{nullptr};
std::atomic<KeychainServices*> gKeychain{nullptr};
}  // namespace

CryptoServices& cryptoServices()
{
    CryptoServices* installed = gCrypto.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : linuxCryptoServices();
}

void setCryptoServices(CryptoServices* services)
{
    gCrypto.store(services, std::memory_order_release);
}

KeychainServices& keychainServices()
{
    KeychainServices* installed = gKeychain.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : linuxKeychainServices();
}

void setKeychainServices(KeychainServices* services)
{
    gKeychain.store(services, std::memory_order_release);
}

}  // namespace plat
