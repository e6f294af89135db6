// Trace lines of the host crypto steps: the framework attachment once per process, the digest
// glue's platform calls and the text conversion of certificate Names. Writes the real user's settings file (resource
// lock "vesk_settings").
#include "CryptoTestSupport.h"
#include "FreshProcess.h"
#include "TestCrypto.h"
#include "TestTime.h"
#include "TraceSettingsFile.h"
#include "VESKCertificates.h"
#include "VESKUtil.h"
#include "VESKVerify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Sends the trace to a folder of the test's own and reads it back step by step. Since messages()
// returns only what is new, a test calls it once and drops the result to skip the lines of its
// preparations.
class CryptoTraceTest : public ::testing::Test {
protected:
    // Every test needs the settings in place before its first traced call. The level has to let
    // INF, DBG and ERR lines through, as the expected lists contain all three.
    void SetUp() override { settings.write({{"PATH_CRDLIB", folder.slashed()}, {"LEVEL_CRDLIB", "15"}}); }

    std::vector<std::string> messages()
    {
        // The whole file is read each time and the part already handed out is cut off. With 10
        // lines seen and 14 in the file, the last 4 are returned and the next call starts at 14.
        // The file must only grow during a test.
        std::vector<std::string> lines = ownTraceMessages(folder.slashed() + traceFileName("TALVECARD"));
        const size_t seen = seen_;
        seen_ = lines.size();
        return std::vector<std::string>(lines.begin() + static_cast<long>(seen), lines.end());
    }

    // The lines of _VESKGetDefaultCSPHandle within a verification's lines.
    static std::vector<std::string> providerLines(const std::vector<std::string>& lines)
    {
        std::vector<std::string> out;
        bool inside = false;
        for (const std::string& line : lines) {
            // Calling rfind with position 0 asks whether the line starts with the text. Both
            // conditions are needed, because error lines name the same function.
            if (line.find("function name:_VESKGetDefaultCSPHandle()") != std::string::npos
                && line.rfind("INF Enter", 0) == 0)
                inside = true;
            if (inside)
                out.push_back(line);
            // Checked after the line was added, so the exit line is still part of the result,
            // while the caller's error line that follows it is not.
            if (line.rfind("INF Exit Function; function name:_VESKGetDefaultCSPHandle()", 0) == 0)
                inside = false;
        }
        return out;
    }

    ScopedTestTime time;
    TraceSettingsFile settings;
    TraceFolder folder;
    // Stands in for the crypto service during the test, so that single platform calls can be made
    // to fail.
    ScopedTestCrypto crypto;
    size_t seen_ = 0;
};

TEST_F(CryptoTraceTest, ProviderIsAttachedOnceWithItsLinesAndRetriedAfterAFailure)
{
    // The attachment is kept in globals of the process, so its first run can be watched only while
    // both are still 0. If an earlier test has attached already, the case runs in a new process
    // and is skipped in this one.
    if (gCssmInitialized != 0 || gCsp != 0) {  // see FreshProcess.h
        apptest::runCaseInFreshProcess();
        GTEST_SKIP() << "ran in a process of its own";
    }
    const ReferenceKey key = ReferenceKey::fromFixture("sig-user.key.pem");
    Bytes modulus = key.modulus();
    // The record points into the local modulus vector, which stays in scope for all the
    // verifications below.
    VESKPublicKey record{modulus.size(), bigEndianNumber(key.exponent()), modulus.data()};
    TestHandle h;
    ASSERT_EQ(VESKVerifyInit(h.get(), 1, &record), 1);
    const Bytes data = sha256(bytesOf("traced"));
    const Bytes signature = key.signRaw(data);
    auto verify = [&] {
        return VESKVerify(h.get(), data.data(), 32, signature.data(), static_cast<int32_t>(signature.size()));
    };
    // Drops the lines of VESKVerifyInit, so the next call returns those of the first verification
    // only.
    messages();

    // As a signed 32-bit number this status is -2147418107, the form in which the trace lines
    // below show it.
    crypto->fail(TestCrypto::Call::ModuleAttach, static_cast<plat::OSStatus>(0x80010005));
    EXPECT_EQ(verify(), 0);
    const std::vector<std::string> failed = messages();
    EXPECT_THAT(providerLines(failed),
                ElementsAre("INF Enter Function; function name:_VESKGetDefaultCSPHandle()", "DBG call CSSM_Init",
                            "DBG call CSSM_ModuleLoad", "DBG call CSSM_ModuleAttach",
                            "ERR system call error; function name:CSSM_ModuleAttach();return code;-2147418107",
                            "INF Exit Function; function name:_VESKGetDefaultCSPHandle();return code;-2147418107"));
    // The caller reports the same status once more. That line comes after the provider's exit
    // line, so it has to be looked for in the complete list.
    EXPECT_THAT(failed, ::testing::Contains(
                            "ERR system call error; function name:_VESKGetDefaultCSPHandle();return code;-2147418107"));

    // CSSM_Init is absent now: the framework stayed initialised after the failure, and only the
    // load and the attachment are repeated.
    EXPECT_EQ(verify(), 1);
    EXPECT_THAT(providerLines(messages()),
                ElementsAre("INF Enter Function; function name:_VESKGetDefaultCSPHandle()", "DBG call CSSM_ModuleLoad",
                            "DBG call CSSM_ModuleAttach",
                            "INF Exit Function; function name:_VESKGetDefaultCSPHandle();return code;0"));

    // With the provider attached, the function returns its handle without any platform call.
    EXPECT_EQ(verify(), 1);
    const std::vector<std::string> attached = messages();
    EXPECT_THAT(providerLines(attached),
                ElementsAre("INF Enter Function; function name:_VESKGetDefaultCSPHandle()",
                            "INF Exit Function; function name:_VESKGetDefaultCSPHandle();return code;0"));
    // The complete list of a successful verification shows that the signature context is deleted
    // within the same call, before the exit line.
    EXPECT_THAT(attached, ElementsAreArray({
                              "INF Enter Function; function name:VESKVerify()",
                              "DBG call SecKeychainCopyDefault",
                              "INF Enter Function; function name:_VESKGetDefaultCSPHandle()",
                              "INF Exit Function; function name:_VESKGetDefaultCSPHandle();return code;0",
                              "DBG call CSSM_CSP_CreateSignatureContext",
                              "DBG call CSSM_VerifyData",
                              "DBG call CSSM_DeleteContext",
                              "INF Exit Function; function name:VESKVerify();return code;1",
                          }));
}

TEST_F(CryptoTraceTest, DigestGlueNamesEveryPlatformCall)
{
    TestHandle h;
    const Bytes abc = bytesOf("abc");
    Bytes out(32);
    // Algorithm 2 is SHA-256, which is why out has 32 bytes.
    ASSERT_EQ(VESKDigestInit(h.get(), 2), 1);
    ASSERT_EQ(VESKDigestUpdate(h.get(), abc.data(), 3), 1);
    ASSERT_EQ(VESKDigestFinal(h.get(), out.data()), 1);
    // The second final is meant to fail, as the first one finished the context. It adds the error
    // lines to the trace.
    EXPECT_EQ(VESKDigestFinal(h.get(), out.data()), 0);
    // The status is read from the handle and not written as a literal, so the test demands only
    // that handle, error line and exit line agree on the number.
    const plat::OSStatus finished = static_cast<plat::OSStatus>(h->error.detail);
    const std::string code = std::to_string(finished);
    // Whole lines are compared in order, so spelling counts too, as in UPdate. Each card API
    // function encloses its glue function, and the two return opposite codes for success: 1
    // outside and 0 inside. The failed final has no CSSM_DeleteContext line.
    EXPECT_THAT(messages(), ElementsAreArray(std::vector<std::string>{
                                "INF Enter Function; function name:VESKDigestInit()",
                                "INF Enter Function; function name:VESKSmartcardCopyDigestInit()",
                                "DBG call SecKeychainGetCSPHandle",
                                "DBG call CSSM_CSP_CreateDigestContext",
                                "DBG call CSSM_DigestDataInit",
                                "INF Exit Function; function name:VESKSmartcardCopyDigestInit();return code;0",
                                "INF Exit Function; function name:VESKDigestInit();return code;1",
                                "INF Enter Function; function name:VESKDigestUpdate()",
                                "INF Enter Function; function name:VESKSmartcardCopyDigestUPdate()",
                                "DBG call CSSM_DigestDataUpdate",
                                "INF Exit Function; function name:VESKSmartcardCopyDigestUPdate();return code;0",
                                "INF Exit Function; function name:VESKDigestUpdate();return code;1",
                                "INF Enter Function; function name:VESKDigestFinal()",
                                "INF Enter Function; function name:VESKSmartcardCopyDigestFinal()",
                                "DBG call CSSM_DigestDataFinal",
                                "DBG call CSSM_DeleteContext",
                                "INF Exit Function; function name:VESKSmartcardCopyDigestFinal();return code;0",
                                "INF Exit Function; function name:VESKDigestFinal();return code;1",
                                "INF Enter Function; function name:VESKDigestFinal()",
                                "INF Enter Function; function name:VESKSmartcardCopyDigestFinal()",
                                "DBG call CSSM_DigestDataFinal",
                                "ERR system call error; function name:CSSM_DigestDataFinal();return code;" + code,
                                "INF Exit Function; function name:VESKSmartcardCopyDigestFinal();return code;" + code,
                                "ERR It fails in acquisition the digest",
                                "INF Enter Function; function name:setError",
                                "INF Exit Function; function name:setError;return code;0",
                                "INF Exit Function; function name:VESKDigestFinal();return code;0",
                            }));
}

// The conversion lines count the text's UTF-8 bytes and its characters (UTF-16 units): a Name with
// two-, three- and four-byte characters tells them apart.
TEST_F(CryptoTraceTest, NameConversionLinesCountBytesAndCharacters)
{
    TestHandle h;
    const Bytes der = fixtureBytes("nonascii.der");
    plat::Value* certData = nullptr;
    plat::Value* fields = nullptr;
    ASSERT_TRUE(VESKParseCertificate(h.get(), der.data(), der.size(), &certData, &fields));
    // The parse hands both objects to the caller, and the holders release them when the test ends.
    plat::ValueHolder heldData(certData);
    plat::ValueHolder heldFields(fields);
    messages();

    VESKCertificateProperties cert;
    // Zeroed first, so that no member holds a stray pointer when the record is freed.
    memset(&cert, 0, sizeof cert);
    ASSERT_TRUE(VESKFillCertificateProperties(h.get(), certData, fields, &cert));
    VESKFreeCertificateProperties(&cert);
    const std::string name = "OU=\xC5\x9Cigno \xF0\x9D\x84\x9E \xCE\xA9,OU=\xE8\xA8\xBC\xE6\x98\x8E\xE6\x9B\xB8 "
                             "\xE8\xA9\xA6\xE9\xA8\x93,O=T\xC3\xABst \xC3\x9Cn\xC3\xAFon \xC3\x98st,C=XZ";
    // The text has 18 more bytes than characters: six two-byte characters add 1 each, five
    // three-byte ones add 2 each, and the four-byte one, a pair of UTF-16 units, adds 2. 45 + 18 =
    // 63. The list also fixes that the issuer is converted before the subject.
    EXPECT_THAT(messages(),
                ElementsAre("DBG UTF-8 conversion success. retBytes=63, issuerlength=45, issuer=" + name,
                            "DBG UTF-8 conversion success. retBytes=63, subjectlength=45, subject=" + name));
}

}  // namespace
