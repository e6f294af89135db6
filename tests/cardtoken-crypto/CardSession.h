// A card library handle connected to the bench's card, with the card application active and the
// asked parts logged in; released at the end of the test.
#pragma once

#include "Bench.h"
#include "CryptoTestSupport.h"
#include "VESKUtil.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

class CardSessionTest : public ::testing::Test {
protected:
    void SetUp() override { bench::restoreDefault(); }
    void TearDown() override
    {
        if (h != nullptr) {
            VESKDisconnect(h);
            VESKFinalize(h);
        }
    }

    // Lays the settings over the default card before connecting.
    void useCard(const bench::CardSettings& settings) { bench::restartCard(settings); }

    void connect(std::initializer_list<uint32_t> loggedInParts = {1})
    {
        ASSERT_EQ(VESKInitialize(&h), 1);
        ASSERT_EQ(VESKConnect(h), 1);
        ASSERT_EQ(VESKActivateApp(h), 1);
        for (uint32_t part : loggedInParts) {
            const std::string& secret = part == 1 ? bench::kSignaturePassword : bench::kAuthenticationPin;
            ASSERT_EQ(VESKLogin(h, part, reinterpret_cast<const uint8_t*>(secret.data()),
                                static_cast<int32_t>(secret.size())),
                      1)
                << "login of part " << part;
        }
        bench::clearApduLog();
    }

    // The commands the card received since the last call.
    std::vector<std::string> commands()
    {
        std::vector<std::string> log = bench::apduLog();
        bench::clearApduLog();
        return log;
    }

    VESKErrorInfo lastError()
    {
        VESKErrorInfo error{99, 99};
        EXPECT_EQ(VESKGetLastError(h, &error), 1);
        return error;
    }

    VESKHandle* h = nullptr;
};

// The probe of a logged-in part as the card sees it: its user certificate selected, 1 byte read.
inline std::vector<std::string> probeOf(uint32_t part)
{
    return {part == 1 ? "00 A4 02 0C 02 00 01" : "00 A4 02 0C 02 00 0A", "00 B0 00 00 01"};
}

inline std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
