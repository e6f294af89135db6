// The card check of the object, attribute and signing entry points: a card taken out, and a card
// swapped behind the session. The digests and the verification never ask the card.
#include "TokenBench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using ::testing::Contains;

namespace {

// Runs one table of entry points twice against a session that is already mid-work, first with the
// card removed and then with another card inserted. Each pass checks the result code of every call
// and then its trace line. The table's lambdas share the test's handles and buffers, so the
// search, the created key and the signing must all be active before the card goes. After each pass
// a digest and a verification must still succeed.
class CardCheckTest : public TracedTokenBench {};

TEST_F(CardCheckTest, EachEntryPointAnswersItsNoCardAndBadCardResults)
{
    // States the calls need to reach their card check: an active search, a created key, armed
    // signing; refused calls keep them.
    Template key;
    key.number(CKA_CLASS, CKO_PRIVATE_KEY);
    const std::vector<CK_OBJECT_HANDLE> found = openSearch(key);
    ASSERT_EQ(found.size(), 1u);
    const CertificateParts user = certificateParts(fixtureBytes("sig-user.der"));
    const CK_OBJECT_HANDLE publicKey = createPublicKey(user.modulus, user.exponent);
    const Bytes digestInfo = sha256DigestInfo(sha256(bytesOf("checked")));
    const Bytes signature = cardSign(digestInfo);
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(module->C_SignInit(session, &rsa, found[0]), CKR_OK);

    // Results are kept per call because the entry points differ: without a card, C_CreateObject
    // and C_DestroyObject answer CKR_FUNCTION_FAILED, the other calls CKR_DEVICE_REMOVED.
    struct Call {
        const char* name;
        std::function<CK_RV()> run;
        CK_RV noCard;
        CK_RV badCard;
    };
    Bytes data = digestInfo;
    Bytes out(256);
    CK_ULONG length = out.size();
    CK_OBJECT_HANDLE handles[2];
    CK_ULONG count = 0;
    CK_ATTRIBUTE label{CKA_LABEL, nullptr, 0};
    // C_FindObjectsInit runs while a search is active, which alone would give CKR_FUNCTION_FAILED.
    // Expecting CKR_DEVICE_REMOVED therefore shows that the card check comes first.
    const Call calls[] = {
        {"C_FindObjectsInit", [&] { return module->C_FindObjectsInit(session, key.data(), key.count()); },
         CKR_DEVICE_REMOVED, CKR_FUNCTION_FAILED},
        {"C_FindObjects", [&] { return module->C_FindObjects(session, handles, 2, &count); }, CKR_DEVICE_REMOVED,
         CKR_FUNCTION_FAILED},
        {"C_GetAttributeValue", [&] { return module->C_GetAttributeValue(session, found[0], &label, 1); },
         CKR_DEVICE_REMOVED, CKR_FUNCTION_FAILED},
        {"C_FindObjectsFinal", [&] { return module->C_FindObjectsFinal(session); }, CKR_DEVICE_REMOVED,
         CKR_FUNCTION_FAILED},
        {"C_CreateObject",
         [&] {
             Template again;
             again.number(CKA_CLASS, CKO_PUBLIC_KEY)
                 .bytes(CKA_PUBLIC_EXPONENT, user.exponent)
                 .bytes(CKA_MODULUS, user.modulus);
             CK_OBJECT_HANDLE made = 0;
             return module->C_CreateObject(session, again.data(), again.count(), &made);
         },
         CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED},
        {"C_DestroyObject", [&] { return module->C_DestroyObject(session, publicKey); }, CKR_FUNCTION_FAILED,
         CKR_FUNCTION_FAILED},
        {"C_SignInit", [&] { return module->C_SignInit(session, &rsa, 0); }, CKR_DEVICE_REMOVED, CKR_FUNCTION_FAILED},
        {"C_Sign", [&] { return module->C_Sign(session, data.data(), data.size(), out.data(), &length); },
         CKR_DEVICE_REMOVED, CKR_FUNCTION_FAILED},
    };
    // Host work goes on without the card.
    const auto hostWork = [&] {
        CK_MECHANISM sha{CKM_SHA256, nullptr, 0};
        Bytes text = bytesOf("checked");
        Bytes digest(32);
        CK_ULONG digestLength = digest.size();
        EXPECT_EQ(module->C_DigestInit(session, &sha), CKR_OK);
        EXPECT_EQ(module->C_DigestUpdate(session, text.data(), text.size()), CKR_OK);
        EXPECT_EQ(module->C_DigestFinal(session, digest.data(), &digestLength), CKR_OK);
        EXPECT_EQ(digest, sha256(text));
        // This needs publicKey to exist still, so it also proves that the refused C_DestroyObject
        // left the key in place.
        EXPECT_EQ(verify(publicKey, digestInfo, signature), CKR_OK);
    };

    bench::removeCard();
    // The result is dropped on purpose: the lines read after the loop must belong to this pass and
    // not to the setup.
    newTokenMessages();
    for (const Call& call : calls)
        EXPECT_EQ(call.run(), call.noCard) << call.name << " without a card";
    hostWork();
    std::vector<std::string> lines = newTokenMessages();
    for (const Call& call : calls)
        EXPECT_THAT(lines, Contains(std::string("ERR ") + call.name + "():VESK_CARD_EMPTY"));

    // A card put in after the session began: present, but not the session's connection.
    bench::insertCard();
    for (const Call& call : calls)
        EXPECT_EQ(call.run(), call.badCard) << call.name << " with another card session";
    hostWork();
    // With another card every call gives the same code, and for creation and destruction it is
    // even the code of the first pass. Only the trace text tells the two conditions apart.
    lines = newTokenMessages();
    for (const Call& call : calls)
        EXPECT_THAT(lines, Contains(std::string("ERR ") + call.name + "():bad card"));
}

}  // namespace
