/*
 * Gives each test a fresh library handle on a shared card and a shared keychain. SetUp installs
 * the keychain and restores the default card before opening the handle. connect records the
 * session so that releaseHandle disconnects before it finalizes, and useCard closes the handle,
 * changes the card and opens a new one.
 */
#include "CardBench.h"

#include "VESKAPCommandIO.h"

TestKeychain& benchKeychain()
{
    // Never deleted: the keychain-event thread keeps using it.
    static TestKeychain* keychain = [] {
        auto* k = new TestKeychain;
        plat::setKeychainServices(k);
        return k;
    }();
    return *keychain;
}

void CardBenchTest::SetUp()
{
    benchKeychain();
    bench::restoreDefault();
    makeHandle();
}

void CardBenchTest::TearDown()
{
    releaseHandle();
    // The keychain outlives the test, so a result set by one test would leak into the next.
    benchKeychain().setCopyDefaultResult(plat::kStatusOK);
}

void CardBenchTest::makeHandle()
{
    ASSERT_EQ(VESKInitialize(&handle), 1);
}

void CardBenchTest::releaseHandle()
{
    if (handle == nullptr)
        return;
    if (connected)
        VESKDisconnect(handle);
    connected = false;
    EXPECT_EQ(VESKFinalize(handle), 1);
    handle = nullptr;
}

void CardBenchTest::useCard(const bench::CardSettings& settings)
{
    releaseHandle();
    if (settings.empty())
        bench::restoreDefault();
    else
        bench::restartCard(settings);
    makeHandle();
}

void CardBenchTest::connect()
{
    ASSERT_EQ(VESKConnect(handle), 1);
    connected = true;
    // Drops the commands sent while connecting, so a test sees only its own.
    bench::clearApduLog();
}

VESKErrorInfo CardBenchTest::lastError()
{
    // Starts from a marker value, so a call that fills in nothing is not mistaken for zeros.
    VESKErrorInfo error{0xDEAD, 0xDEAD};
    EXPECT_EQ(VESKGetLastError(handle, &error), 1);
    return error;
}

void CardTrace::on(const std::string& level)
{
    settings_.write({{"PATH_CRDLIB", folder_.slashed()},
                     {"LEVEL_CRDLIB", level},
                     {"PATH_PKCS11", folder_.slashed()},
                     {"LEVEL_PKCS11", level}});
}
