/*
 * Chooses the crypto service in use: the installed one, or the OpenSSL one while the pointer is
 * null.
 */
#include "PlatformCrypto.h"

#include "LinuxCrypto.h"

#include <atomic>

namespace plat {

const Guid kHostCspGuid = {0x7A1E5C01, 0x4B2D, 0x4F3E, {0x91, 0x0C, 0x5D, 0x2E, 0x6B, 0x3A, 0x80, 0x01}};

namespace {
std::atomic<CryptoServices*> gInstalled{nullptr};
}

CryptoServices& cryptoServices()
{
    // Pairs with the release store, so the object's setup is visible before its use.
    CryptoServices* installed = gInstalled.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : linuxCryptoServices();
}

void setCryptoServices(CryptoServices* services)
{
    gInstalled.store(services, std::memory_order_release);
}

}  // namespace plat
