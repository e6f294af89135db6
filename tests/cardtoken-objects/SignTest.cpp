// Signing on the card: arming, the size query, the 256-byte answer, the data limits and what stays
// armed after refusals and failures.
#include "TokenBench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Signing is a two-step state here: signInit arms the session that TokenBench logged in, and a
// successful sign uses that up. A test that wants two signatures therefore has to arm twice.
class SignTest : public TokenBench {
protected:
    // The mechanism is kept in the fixture rather than in a local, so the pointer given to
    // C_SignInit stays valid after this returns and through the later C_Sign.
    CK_RV signInit(CK_MECHANISM_TYPE type = CKM_RSA_PKCS, CK_OBJECT_HANDLE key = 0)
    {
        mechanism = {type, nullptr, 0};
        return module->C_SignInit(session, &mechanism, key);
    }
    // Empty data goes in as a null pointer with length 0, and a null signature makes the call a
    // size query. The buffer's real size is never passed on: only *length tells the module how
    // much room there is, so it must not exceed signature->size().
    CK_RV sign(Bytes data, Bytes* signature, CK_ULONG* length)
    {
        return module->C_Sign(session, data.empty() ? nullptr : data.data(), data.size(),
                              signature != nullptr ? signature->data() : nullptr, length);
    }
    // Picks out the commands logged since the last bench::clearApduLog. With position 0, rfind
    // tries only the start of the line, so the same bytes further along in another command's data
    // do not match.
    static std::vector<std::string> signatureCommands()
    {
        std::vector<std::string> commands;
        for (const std::string& line : bench::apduLog())
            if (line.rfind("80 2A", 0) == 0)
                commands.push_back(line);
        return commands;
    }

    CK_MECHANISM mechanism{};
    const Bytes digestInfo = sha256DigestInfo(sha256(bytesOf("to be signed")));
};

TEST_F(SignTest, SizeQueryThenTheCardsSignatureThenDisarmed)
{
    ASSERT_EQ(signInit(), CKR_OK);
    // Zero would be too short for a signature, yet the query succeeds: without a buffer the
    // incoming length does not matter.
    CK_ULONG length = 0;
    EXPECT_EQ(sign(digestInfo, nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(sign(digestInfo, nullptr, &length), CKR_OK);  // as often as wanted

    Bytes signature(256);
    EXPECT_EQ(sign(digestInfo, &signature, &length), CKR_OK);
    EXPECT_EQ(length, 256u);
    // PKCS#1 v1.5 is deterministic: exactly the signature of the card's key over the data as given.
    EXPECT_EQ(signature, defaultCardKey().signRaw(digestInfo));
    // Data, buffer and length are the same as in the successful call, so only the missing arming
    // can make this one fail.
    EXPECT_EQ(sign(digestInfo, &signature, &length), CKR_FUNCTION_FAILED);  // a signature disarms
}

TEST_F(SignTest, ShortBufferKeepsTheCallersLengthAndSendsNothing)
{
    ASSERT_EQ(signInit(), CKR_OK);
    // The filler makes any write visible: all 256 bytes must still be 0xEE after the refusal.
    Bytes signature(256, 0xEE);
    // One byte less than the 256 the size query reports.
    CK_ULONG length = 255;
    bench::clearApduLog();
    EXPECT_EQ(sign(digestInfo, &signature, &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 255u);
    EXPECT_EQ(std::count(signature.begin(), signature.end(), 0xEE), 256);
    EXPECT_THAT(signatureCommands(), IsEmpty());
    length = 256;
    EXPECT_EQ(sign(digestInfo, &signature, &length), CKR_OK);  // still armed
}

TEST_F(SignTest, DataOfOneTo128BytesReachesTheCardAsGiven)
{
    struct Case {
        const char* what;
        size_t size;
        CK_RV rv;
        const char* command;  // the start of the signature command, or none
    };
    // The fifth byte of each command is the data length: 128 is 0x80 and 1 is 0x01. The refused
    // sizes, 129 and 0, lie just outside the two limits.
    const Case cases[] = {
        {"128 bytes", 128, CKR_OK, "80 2A 00 80 80 "},
        {"1 byte", 1, CKR_OK, "80 2A 00 80 01 "},
        {"129 bytes", 129, CKR_FUNCTION_FAILED, nullptr},
        {"no data", 0, CKR_FUNCTION_FAILED, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A successful signature disarms, so every round arms anew.
        ASSERT_EQ(signInit(), CKR_OK);
        Bytes data(c.size, 0x5A);
        Bytes signature(256);
        CK_ULONG length = 256;
        bench::clearApduLog();
        EXPECT_EQ(sign(data, &signature, &length), c.rv);
        const std::vector<std::string> commands = signatureCommands();
        if (c.command == nullptr) {
            EXPECT_THAT(commands, IsEmpty());
            continue;
        }
        // Fatal, because the next lines index commands[0].
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].rfind(c.command, 0), 0u) << commands[0];
        // A logged byte takes two hex digits and a space, the last one no space. For 128 bytes
        // that is 15 + 384 + 2 = 401 characters, for 1 byte 15 + 3 + 2 = 20.
        EXPECT_EQ(commands[0].size(), 5 * 3 + c.size * 3 + 2);  // header, Lc, data, Le 00
        EXPECT_EQ(signature, defaultCardKey().signRaw(data));
    }
}

TEST_F(SignTest, RefusalsKeepTheArmedState)
{
    ASSERT_EQ(signInit(), CKR_OK);
    CK_ULONG length = 256;
    // C_Sign takes a non-const pointer and digestInfo is const, hence the copy.
    Bytes data = digestInfo;
    // The three calls are refused for different arguments: no place for the length, a handle that
    // is not the session's, and a null pointer with a nonzero data length.
    EXPECT_EQ(module->C_Sign(session, data.data(), data.size(), nullptr, nullptr), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_Sign(session + 8, data.data(), data.size(), nullptr, &length), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_Sign(session, nullptr, data.size(), nullptr, &length), CKR_FUNCTION_FAILED);
    // A refused re-arming leaves signing armed.
    EXPECT_EQ(signInit(CKM_SHA256), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_SignInit(session, nullptr, 0), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_SignInit(session + 8, &mechanism, 0), CKR_FUNCTION_FAILED);
    Bytes signature(256);
    // No successful signInit has run since the first one, so this signature proves that none of
    // the refusals above disarmed the session.
    EXPECT_EQ(sign(digestInfo, &signature, &length), CKR_OK);

    // Whatever key handle is given, the card's signature key signs.
    const TokenHandles h = tokenHandles();
    // No key, a certificate's handle and an arbitrary number all have to give the same signature.
    for (CK_OBJECT_HANDLE key : {CK_OBJECT_HANDLE{0}, h.caCert, CK_OBJECT_HANDLE{12345}}) {
        ASSERT_EQ(signInit(CKM_RSA_PKCS, key), CKR_OK);
        EXPECT_EQ(sign(digestInfo, &signature, &length), CKR_OK);
        EXPECT_EQ(signature, defaultCardKey().signRaw(digestInfo));
    }
}

TEST_F(SignTest, NotLoggedInOrLoggedOutRefusesSigning)
{
    ASSERT_EQ(signInit(), CKR_OK);
    ASSERT_EQ(module->C_Logout(session), CKR_OK);  // disarms
    CK_ULONG length = 0;
    EXPECT_EQ(sign(digestInfo, nullptr, &length), CKR_FUNCTION_FAILED);
    EXPECT_EQ(signInit(), CKR_FUNCTION_FAILED);
    // With the login back, the failure below can no longer come from being logged out.
    ASSERT_EQ(login(), CKR_OK);
    EXPECT_EQ(sign(digestInfo, nullptr, &length), CKR_FUNCTION_FAILED);  // the logout disarmed it
}

TEST_F(SignTest, SignatureFailingOnTheCardStaysArmed)
{
    // The fault strikes the first signature command only. useCard also replaces the session, so
    // arming has to come after it.
    useCard({{"fault", "80 2A * #1 -> 6F 00"}});
    ASSERT_EQ(signInit(), CKR_OK);
    Bytes signature(256, 0xEE);
    CK_ULONG length = 256;
    EXPECT_EQ(sign(digestInfo, &signature, &length), CKR_FUNCTION_FAILED);
    EXPECT_EQ(std::count(signature.begin(), signature.end(), 0xEE), 256);  // nothing handed out
    // Succeeds without another signInit, which shows that the failed command left signing armed.
    EXPECT_EQ(sign(digestInfo, &signature, &length), CKR_OK);
    EXPECT_EQ(signature, defaultCardKey().signRaw(digestInfo));
}

TEST_F(SignTest, ShorterCardAnswerIsFollowedByZeroBytes)
{
    // A 1024-bit key gives a 128-byte signature, half of what the module reports.
    const ReferenceKey small = ReferenceKey::generate(1024);
    // Declared before useCard and alive to the end of the test, because the card is given only the
    // file's path.
    const TempFile pem(small.pem());
    useCard({{"file.001A", pem.path()}});
    ASSERT_EQ(signInit(), CKR_OK);
    Bytes signature(256, 0xEE);
    CK_ULONG length = 256;
    ASSERT_EQ(sign(digestInfo, &signature, &length), CKR_OK);
    EXPECT_EQ(length, 256u);
    // The first 128 bytes are the card's signature; the other 128 must be zeros instead of the
    // 0xEE filler.
    const Bytes cardPart(signature.begin(), signature.begin() + 128);
    EXPECT_TRUE(small.verifiesRaw(digestInfo, cardPart));
    EXPECT_EQ(std::count(signature.begin() + 128, signature.end(), 0), 128) << "stale bytes behind the signature";
}

class TracedSignTest : public TracedTokenBench {};

TEST_F(TracedSignTest, TracesTheMechanismAndTheRefusalOfASecondSignature)
{
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    // The odd key handle is there to be found again in the trace as 0x00001234.
    ASSERT_EQ(module->C_SignInit(session, &mechanism, 0x1234), CKR_OK);
    Bytes data = sha256DigestInfo(sha256(bytesOf("x")));
    Bytes signature(256);
    CK_ULONG length = 256;
    ASSERT_EQ(module->C_Sign(session, data.data(), data.size(), signature.data(), &length), CKR_OK);
    EXPECT_EQ(module->C_Sign(session, data.data(), data.size(), signature.data(), &length), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_SignInit(session + 8, &mechanism, 0), CKR_FUNCTION_FAILED);

    // Traced::SetUp has already consumed the set-up's lines, so these come from the four calls
    // above only.
    const std::vector<std::string> lines = newTokenMessages();
    EXPECT_THAT(lines, Contains("DBG C_SignInit(in):pMechanism->mechanism=0x00000001(CKM_RSA_PKCS)"));
    EXPECT_THAT(lines, Contains("DBG C_SignInit(in):hKey=0x00001234"));
    // The trace prints the buffer's address, so the check needs the very vector that was passed to
    // C_Sign.
    EXPECT_THAT(lines, Contains("DBG C_Sign(in):pData=" + hex8(data.data()) + " ulDataLen=51"));
    EXPECT_THAT(lines, Contains("DBG C_Sign(out):pSignature=" + hex8(signature.data()) + " ulSignatureLen=256"));
    EXPECT_THAT(lines, Contains("ERR C_Sign():pSignMech == NULL"));
    EXPECT_THAT(lines, Contains("DBG C_SignInit():(VESKP11Context *)hSession=" + hex8(session + 8)));
    // Return code 6 is CKR_FUNCTION_FAILED, the result of the second C_Sign.
    EXPECT_THAT(lines, Contains("INF Exit Function; function name:C_Sign():end;return code;6"));
}

}  // namespace
