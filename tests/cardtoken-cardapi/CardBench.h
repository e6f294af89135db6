// A card library handle on the bench, the test keychain services under it, and helpers to read
// the card layer's trace.
#pragma once

#include "Bench.h"
#include "ReferenceCrypto.h"
#include "TestKeychain.h"
#include "TestTime.h"
#include "TraceSettingsFile.h"
#include "VESKUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// The keychain services of the whole binary, installed before the first handle starts the
// keychain-event thread (which keeps using them). They present no smart-card keychain.
TestKeychain& benchKeychain();

// Every case starts on the default bench with a fresh handle; the handle is disconnected and
// released at the end.
class CardBenchTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new card (settings laid over the default one; none: the default card, reset in place) and a
    // fresh handle on it.
    void useCard(const bench::CardSettings& settings);
    void connect();

    VESKErrorInfo lastError();

    VESKHandle* handle = nullptr;
    bool connected = false;

private:
    void makeHandle();
    void releaseHandle();
};

// Tracing of the card layer into a fresh folder, for cases that read the trace.
class CardTrace {
public:
    void on(const std::string& level = "15");
    void off() { settings_.remove(); }
    std::string path() const { return folder_.slashed() + traceFileName("TALVECARD"); }
    std::string tokenPath() const { return folder_.slashed() + traceFileName("TALVETOKEN"); }
    // "LVL message" of the lines this process wrote.
    std::vector<std::string> messages() const { return ownTraceMessages(path()); }
    std::vector<std::string> tokenMessages() const { return ownTraceMessages(tokenPath()); }

private:
    TraceSettingsFile settings_;
    TraceFolder folder_;
    ScopedTestTime time_;  // the fixed date of the file names
};

// The status word as a detail value.
inline int64_t sw(uint16_t word)
{
    return word;
}

// A PC/SC status as a detail value: its 32 bits read as signed.
inline int64_t pcscDetail(long status)
{
    return static_cast<int32_t>(static_cast<uint32_t>(status));
}
