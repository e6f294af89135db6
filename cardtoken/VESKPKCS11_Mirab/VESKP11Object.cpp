/*
 * Serves the PKCS#11 object calls over three token objects, the CA certificate, the user
 * certificate and the user key, and one public key that the caller creates. C_FindObjectsInit
 * reads the three records from the card into veskP11Context, narrows them by the template to a bit
 * selection and stores the matching handles; C_FindObjects hands these out in portions and
 * C_FindObjectsFinal drops the list. The created key lives in static storage and is reached
 * through hKey in the context; a search does not return it. The exported functions trace their
 * arguments and leave the checks and the work to the internal function passed to the frame.
 */
#include "VESKP11Object.h"

#include "VESKCardFiles.h"
#include "VESKP11CardCheck.h"
#include "VESKP11Diagnostics.h"
#include "VESKP11Frame.h"
#include "VESKP11Trace.h"
#include "VESKP11Util.h"
#include "VESKUtil.h"

#include <cstdlib>
#include <cstring>

// Static storage that the key record only points to, so releasing the record must not free it.
CK_BYTE key_modulus[VESKP11_MODULUS_SIZE];

namespace {

// The labels exist only here, not on the card. A search compares them by prefix, so a change
// alters what callers find.
const char label_cacert[] = "CACERT";
const char label_usercert[] = "USERCERT";
const char label_userkey[] = "USERKEY";

// The selection of a search: one bit per token object.
enum : uint32_t {
    // Each object needs a bit of its own: the selection is narrowed with AND and then used as the
    // index into bit_cnt, so it must stay below 16.
    kSelectCaCert = 1,
    kSelectUserCert = 2,
    kSelectUserKey = 4,
    kSelectCertificates = kSelectCaCert | kSelectUserCert,
    kSelectAll = kSelectCertificates | kSelectUserKey,
};

// Set bits of 0 to 15: the length of the found-handle list of a selection.
const uint32_t bit_cnt[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

constexpr uint32_t kDigestSha256 = 2;
// Both sizes follow the record's fields, so copies and comparisons stay within them if the fields
// change.
constexpr CK_ULONG kIdSize = sizeof(P11Object::id);
constexpr CK_ULONG kLabelSize = sizeof(P11Object::label);

// The one session public key: created, replaced and forgotten by the caller, never on the card.
VESKPublicKey pubkey;
// The created key's modulus is copied here, so the key does not depend on the caller's template
// after C_CreateObject returns.
CK_BYTE pubkey_n[VESKP11_MODULUS_SIZE];

// Fills the whole field. The label search compares against the full field, so no bytes of an
// earlier label may remain behind the new one.
void setLabel(P11Object& record, const char* label)
{
    // strncpy pads a short label with NULs up to the count, which clears the rest of the field.
    strncpy(record.label, label, kLabelSize - 1);
    // strncpy writes no terminator when the label fills the count, so the last byte is set
    // separately.
    record.label[kLabelSize - 1] = '\0';
}

// A certificate record from the card; on failure the record keeps what it held.
void rebuildCertificate(VESKP11Context* context, P11Object& record, uint32_t certType, const char* label)
{
    // Starts zeroed, because it is passed to the free function even when the read failed before
    // filling it.
    VESKCertificateProperties fresh{};
    const int result = VESKGetCertificateProperties(context->cardHandle, VESK_PART_SIGNATURE, certType, &fresh);
    if (result == 0) {
        P11_TRACE_SYSERR("VESKGetCertificateProperties", result);
        // What a failed read allocated is the caller's.
        VESKFreeCertificateProperties(&fresh);
        // Returns before the record is touched, so its properties, label and ID still belong
        // together.
        return;
    }
    // The old properties go only after the new ones have been read. The assignment below then
    // hands the allocations in fresh to the record, so fresh must not be freed here.
    VESKFreeCertificateProperties(&record.certProperties);
    record.certProperties = fresh;
    setLabel(record, label);
    // The ID is derived from the certificate's modulus, so it stays the same from one search to
    // the next while the certificate does.
    VESKSetObjectID(fresh.modulus, fresh.modulusLen, kDigestSha256, record.id, kIdSize);
}

// The key record's public values from the user certificate, and its exponent bytes.
void rebuildKey(VESKP11Context* context)
{
    P11Object& key = context->userKey;
    // Set before each read, as the library needs the buffer to write to and VESKP11ReleaseObject
    // zeroes this pointer along with the record.
    key.publicKey.modulus = key_modulus;
    const int result = VESKGetPubKey(context->cardHandle, VESK_PART_SIGNATURE, VESK_CERT_USER, &key.publicKey);
    if (result == 0) {
        P11_TRACE_SYSERR("VESKGetPubKey", result);
    } else {
        setLabel(key, label_userkey);
        // The key takes its ID from the user certificate, which is how callers pair the two. The
        // certificate record must therefore be rebuilt first.
        memcpy(key.id, context->userCert.id, kIdSize);
    }

    // Null and 0 are what the record receives if the call below sets nothing; an exponent
    // criterion then matches only when it is empty.
    CK_BYTE* bytes = nullptr;
    CK_ULONG count = 0;
    const int normalised = VESKNormalizePublicExponent(key.publicKey.exponent, &bytes, &count);
    if (normalised == 0)
        P11_TRACE_SYSERR("VESKNormalizePublicExponent", normalised);
    // The record owns its exponent bytes, so those of an earlier search are freed before the new
    // ones take their place.
    free(key.exponentBytes);
    key.exponentBytes = bytes;
    key.exponentLen = count;
}

// Equal to the first length bytes of a value of room bytes; an empty criterion is always equal.
bool prefixEquals(const void* criterion, CK_ULONG length, const void* value, CK_ULONG room)
{
    // Decided before the pointers are looked at, so a null pointer with length 0 counts as equal.
    if (length == 0)
        return true;
    // A criterion without bytes is never read through: it matches nothing.
    if (criterion == nullptr || value == nullptr || length > room)
        return false;
    // The length was checked against room above, so the comparison cannot read past the stored
    // value.
    return memcmp(criterion, value, length) == 0;
}

// Same length and same bytes.
bool exactlyEquals(const void* criterion, CK_ULONG length, const void* value, uint64_t valueLength)
{
    // Unlike prefixEquals, a leading part is not enough: 10 bytes of a 900-byte certificate do not
    // match.
    if (length != valueLength)
        return false;
    return length == 0 || (criterion != nullptr && value != nullptr && memcmp(criterion, value, length) == 0);
}

// The template's selection of the three objects; empty when nothing was recognised or a criterion
// failed.
uint32_t matchTemplate(const VESKP11Context* context, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount)
{
    // Begins with all three objects (7), and each criterion removes those it excludes.
    // CKO_PRIVATE_KEY leaves 4 and a following CKC_X_509 gives 4 & 3 = 0, an empty result without
    // any criterion having failed.
    uint32_t selection = kSelectAll;
    bool recognised = false;
    bool failed = false;
    CK_BBOOL token = CK_FALSE;
    CK_ULONG number = 0;
    // Only satisfies the parameter list of get_attr_rec; the scalar criteria below do not read it.
    CK_ULONG length = 0;

    // All three objects are token objects, so CKA_TOKEN true excludes nothing and is enough by
    // itself to select all of them, while false ends in an empty selection.
    if (get_attr_rec(pTemplate, ulCount, CKA_TOKEN, &token, &length)) {
        recognised = true;
        failed = token != CK_TRUE;
    }
    if (!failed && get_attr_rec(pTemplate, ulCount, CKA_CLASS, &number, &length)) {
        recognised = true;
        if (number == CKO_CERTIFICATE)
            selection &= kSelectCertificates;
        else if (number == CKO_PRIVATE_KEY)
            selection &= kSelectUserKey;
        else
            failed = true;
    }
    // The type criterion applies to both certificates, so it also removes the key when no class
    // was given.
    if (!failed && get_attr_rec(pTemplate, ulCount, CKA_CERTIFICATE_TYPE, &number, &length)) {
        recognised = true;
        if (number == CKC_X_509)
            selection &= kSelectCertificates;
        else
            failed = true;
    }
    // CKK_RSA selects the private key alone; the certificates are dropped even though they carry a
    // modulus too.
    if (!failed && get_attr_rec(pTemplate, ulCount, CKA_KEY_TYPE, &number, &length)) {
        recognised = true;
        if (number == CKK_RSA)
            selection &= kSelectUserKey;
        else
            failed = true;
    }

    // Holds one byte-string criterion. A present criterion of length 0 differs from an absent one:
    // it is still compared, and it counts as recognised.
    struct ByteCriterion {
        bool present = false;
        CK_VOID_PTR value = nullptr;
        CK_ULONG length = 0;
    };
    // Looks up a byte-string attribute and notes that the template held something known. A
    // template with only other attribute types leaves recognised false and so selects nothing.
    const auto lookUp = [&](CK_ATTRIBUTE_TYPE type) {
        ByteCriterion c;
        c.present = get_attr_rec(pTemplate, ulCount, type, &c.value, &c.length);
        recognised = recognised || c.present;
        return c;
    };
    const ByteCriterion id = lookUp(CKA_ID);
    const ByteCriterion label = lookUp(CKA_LABEL);
    const ByteCriterion value = lookUp(CKA_VALUE);
    const ByteCriterion modulus = lookUp(CKA_MODULUS);
    const ByteCriterion exponent = lookUp(CKA_PUBLIC_EXPONENT);

    if (!failed && id.present) {
        // The user certificate and the key share their ID.
        if (prefixEquals(id.value, id.length, context->caCert.id, kIdSize))
            selection &= kSelectCaCert;
        else if (prefixEquals(id.value, id.length, context->userCert.id, kIdSize))
            selection &= kSelectUserCert | kSelectUserKey;
        else
            failed = true;
    }
    // The first label that matches decides, so the order counts: "USER" is a prefix of both
    // USERCERT and USERKEY and selects only the certificate.
    if (!failed && label.present) {
        if (prefixEquals(label.value, label.length, context->caCert.label, kLabelSize))
            selection &= kSelectCaCert;
        else if (prefixEquals(label.value, label.length, context->userCert.label, kLabelSize))
            selection &= kSelectUserCert;
        else if (prefixEquals(label.value, label.length, context->userKey.label, kLabelSize))
            selection &= kSelectUserKey;
        else
            failed = true;
    }
    // CKA_VALUE is compared with the complete DER encoding. The private key has no such value here
    // and can't be selected by it.
    if (!failed && value.present) {
        const VESKCertificateProperties& ca = context->caCert.certProperties;
        const VESKCertificateProperties& user = context->userCert.certProperties;
        if (exactlyEquals(value.value, value.length, ca.certDer, ca.certDerLen))
            selection &= kSelectCaCert;
        else if (exactlyEquals(value.value, value.length, user.certDer, user.certDerLen))
            selection &= kSelectUserCert;
        else
            failed = true;
    }
    // Compares against the modulus buffer that rebuildKey has just had filled; leading bytes
    // suffice, and more than 256 bytes never match.
    if (!failed && modulus.present) {
        if (prefixEquals(modulus.value, modulus.length, key_modulus, VESKP11_MODULUS_SIZE))
            selection &= kSelectUserKey;
        else
            failed = true;
    }
    // With no exponent bytes in the record exponentLen is 0, so any criterion that is not empty
    // fails.
    if (!failed && exponent.present) {
        const P11Object& key = context->userKey;
        if (prefixEquals(exponent.value, exponent.length, key.exponentBytes, key.exponentLen))
            selection &= kSelectUserKey;
        else
            failed = true;
    }
    // 0 stands both for a failed criterion and for a template without a known attribute. The
    // caller treats it as a search that finds nothing, not as an error.
    return recognised && !failed ? selection : 0;
}

}  // namespace

// Drops the handle list and resets the search state, leaving the object records alone. It may be
// called with no search active, since free accepts null.
void VESKP11EndSearch(VESKP11Context* context)
{
    free(context->foundObjects);
    context->foundObjects = nullptr;
    context->bFindObjectsInit = 0;
    context->numFound = 0;
    context->nextFound = 0;
}

// Frees what the record owns and zeroes it, so that it can be filled again or released once more.
// publicKey.modulus is not freed, because it points to the static key_modulus. Logout uses this
// for the user's two records only.
void VESKP11ReleaseObject(P11Object* record)
{
    VESKFreeCertificateProperties(&record->certProperties);
    free(record->exponentBytes);
    memset(record, 0, sizeof *record);
}

// Releases everything the context owns for objects, before the context itself is freed. The
// created public key needs no release, as hKey points to static storage.
void VESKP11ReleaseObjects(VESKP11Context* context)
{
    VESKP11EndSearch(context);
    for (P11Object* record : {&context->caCert, &context->userCert, &context->userKey})
        VESKP11ReleaseObject(record);
}

namespace {

// Starts a search: checks the state and the card, rebuilds the records, matches the template and
// stores the handles. The records must be rebuilt before matchTemplate runs, because it compares
// IDs, labels, values and the modulus with them. A template that matches nothing still starts a
// search and returns CKR_OK.
VESKP11Exit findObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_FindObjectsInit():veskP11Context == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_FindObjectsInit():hSession != veskP11Context");
        return VESKP11_RV_DEFAULT;
    }
    if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_FindObjectsInit():hasLoggedIn == FALSE");
        return VESKP11_RV_DEFAULT;
    }
    if (pTemplate == nullptr) {
        P11_TRACE_ERR("C_FindObjectsInit():pTemplate == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (ulCount == 0) {
        // An empty template does not find all objects.
        P11_TRACE_ERR("C_FindObjectsInit():ulCount <= 0");
        return VESKP11_RV_DEFAULT;
    }
    if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_FindObjectsInit():cardHandle == NULL");
        return VESKP11_RV_DEFAULT;
    }
    // The last two arguments are the results for a missing card and for a card without the
    // expected application, so a caller can tell removal from other failures.
    const CK_RV check =
        VESKP11_CARD_CHECK(context->cardHandle, "C_FindObjectsInit", CKR_DEVICE_REMOVED, CKR_FUNCTION_FAILED);
    if (check != CKR_OK)
        return check;
    // Tested before the card is read, so that a refused second start leaves the running search
    // with its list, its position and its records.
    if (context->bFindObjectsInit) {
        P11_TRACE_ERR("C_FindObjectsInit():veskP11Context->bFindObjectsInit");
        return CKR_FUNCTION_FAILED;
    }

    // Nothing is cached: the objects come from the card at every search. The IDs take the card
    // library's one digest context, so a token-level digest running now is lost.
    rebuildCertificate(context, context->caCert, VESK_CERT_CA, label_cacert);
    // Has to come before rebuildKey, which copies the ID from this record.
    rebuildCertificate(context, context->userCert, VESK_CERT_USER, label_usercert);
    rebuildKey(context);

    // Sets the counters to 0, so an empty selection leaves numFound at 0 and the first
    // C_FindObjects reports no objects.
    VESKP11EndSearch(context);
    const uint32_t selection = matchTemplate(context, pTemplate, ulCount);
    // The selection is at most 7 and stays inside the table. For a template with only
    // CKO_CERTIFICATE it is 7 & 3 = 3, and bit_cnt[3] gives room for 2 handles.
    const uint32_t count = bit_cnt[selection];
    if (count != 0) {
        context->foundObjects = static_cast<CK_OBJECT_HANDLE*>(malloc(count * sizeof(CK_OBJECT_HANDLE)));
        // The search is not yet marked active here, so the caller can call C_FindObjectsInit again
        // without a C_FindObjectsFinal.
        if (context->foundObjects == nullptr)
            return CKR_FUNCTION_FAILED;
        int32_t n = 0;
        // The handles are stored in a fixed order: CA certificate, user certificate, key. The
        // tests use the same bits that were counted, so n ends equal to count.
        if (selection & kSelectCaCert)
            context->foundObjects[n++] = VESKP11CaCertHandle(context);
        if (selection & kSelectUserCert)
            context->foundObjects[n++] = VESKP11UserCertHandle(context);
        if (selection & kSelectUserKey)
            context->foundObjects[n++] = VESKP11UserKeyHandle(context);
        context->numFound = n;
    }
    // Set last, so that no failing exit leaves a search marked active.
    context->bFindObjectsInit = 1;
    return CKR_OK;
}

// Hands out the next portion of the stored handles and advances nextFound. Once all are given out,
// it keeps returning CKR_OK with a count of 0, which tells the caller to stop.
VESKP11Exit findObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                        CK_ULONG_PTR pulObjectCount)
{
    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_FindObjects():veskP11Context == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_FindObjects():hSession != veskP11Context");
        return VESKP11_RV_DEFAULT;
    }
    if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_FindObjects():hasLoggedIn == FALSE");
        return VESKP11_RV_DEFAULT;
    }
    if (!context->bFindObjectsInit) {
        P11_TRACE_ERR("C_FindObjects():bFindObjectsInit == FALSE");
        return VESKP11_RV_DEFAULT;
    }
    if (phObject == nullptr) {
        P11_TRACE_ERR("C_FindObjects():phObject == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (pulObjectCount == nullptr) {
        P11_TRACE_ERR("C_FindObjects():pulObjectCount == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (ulMaxObjectCount == 0) {
        P11_TRACE_ERR("C_FindObjects():ulMaxObjectCount <= 0");
        return VESKP11_RV_DEFAULT;
    }
    if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_FindObjects():veskP11Context->cardHandle == NULL");
        return VESKP11_RV_DEFAULT;
    }
    const CK_RV check =
        VESKP11_CARD_CHECK(context->cardHandle, "C_FindObjects", CKR_DEVICE_REMOVED, CKR_FUNCTION_FAILED);
    if (check != CKR_OK)
        return check;

    *pulObjectCount = 0;
    // With 3 found and room for 2, the first call copies 2 and sets nextFound to 2; the second has
    // 1 remaining and copies it; the third has 0 and copies none.
    const int32_t remaining = context->numFound - context->nextFound;
    if (remaining > 0) {
        P11_TRACE_OUT("C_FindObjects", "n_cnt=%d", remaining);
        // The cast to the unsigned type is made only for a positive remainder, so it cannot turn a
        // negative number into a huge count.
        const CK_ULONG n =
            ulMaxObjectCount < static_cast<CK_ULONG>(remaining) ? ulMaxObjectCount : static_cast<CK_ULONG>(remaining);
        memcpy(phObject, context->foundObjects + context->nextFound, n * sizeof(CK_OBJECT_HANDLE));
        *pulObjectCount = n;
        context->nextFound += static_cast<int32_t>(n);
    }
    for (CK_ULONG i = 0; i < *pulObjectCount; ++i)
        P11_TRACE_OUT("C_FindObjects", "phObject[%d]=(%d)", VESKTraceLow32(i), VESKTraceLow32(phObject[i]));
    P11_TRACE_OUT("C_FindObjects", "*pulObjectCount=%d", VESKTraceLow32(*pulObjectCount));
    return CKR_OK;
}

// Ends the search but keeps the certificate and key records, so their handles can still be used
// after it. It fails when no search is active or the card check does not pass, and the search
// state then stays as it was.
VESKP11Exit findObjectsFinal(CK_SESSION_HANDLE hSession)
{
    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_FindObjectsFinal():veskP11Context == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_FindObjectsFinal():hSession != veskP11Context");
        return VESKP11_RV_DEFAULT;
    }
    if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_FindObjectsFinal():hasLoggedIn == FALSE");
        return VESKP11_RV_DEFAULT;
    }
    if (!context->bFindObjectsInit) {
        P11_TRACE_ERR("C_FindObjectsFinal():bFindObjectsInit == FALSE");
        return VESKP11_RV_DEFAULT;
    }
    if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_FindObjectsFinal():cardHandle == NULL");
        return VESKP11_RV_DEFAULT;
    }
    const CK_RV check =
        VESKP11_CARD_CHECK(context->cardHandle, "C_FindObjectsFinal", CKR_DEVICE_REMOVED, CKR_FUNCTION_FAILED);
    if (check != CKR_OK)
        return check;

    VESKP11EndSearch(context);
    // The key's public exponent is offered only while a search is active.
    free(context->userKey.exponentBytes);
    // Must be cleared, because the next rebuildKey or VESKP11ReleaseObject frees this pointer
    // again.
    context->userKey.exponentBytes = nullptr;
    context->userKey.exponentLen = 0;
    return CKR_OK;
}

// Accepts only a public key given by its class, exponent and modulus. Every refusal comes before
// the static key is changed, so a failed call leaves an earlier key usable.
VESKP11Exit createObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                         CK_OBJECT_HANDLE_PTR phObject)
{
    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_CreateObject():veskP11Context == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_CreateObject():hSession != veskP11Context");
        return VESKP11_RV_DEFAULT;
    }
    if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_CreateObject():hasLoggedIn == FALSE");
        return VESKP11_RV_DEFAULT;
    }
    if (pTemplate == nullptr) {
        P11_TRACE_ERR("C_CreateObject():pTemplate == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (ulCount == 0) {
        P11_TRACE_ERR("C_CreateObject():ulCount <= 0");
        return VESKP11_RV_DEFAULT;
    }
    if (phObject == nullptr) {
        P11_TRACE_ERR("C_CreateObject():phObject == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_CreateObject():cardHandle == NULL");
        return VESKP11_RV_DEFAULT;
    }
    // No card or not the card application: refused like any other failure.
    if (VESKP11_CARD_CHECK(context->cardHandle, "C_CreateObject", CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED) != CKR_OK)
        return VESKP11_RV_DEFAULT;
    CK_ULONG objectClass = 0;
    CK_ULONG length = 0;
    // A template without a class is refused without a line of its own.
    if (!get_attr_rec(pTemplate, ulCount, CKA_CLASS, &objectClass, &length))
        return VESKP11_RV_DEFAULT;
    if (objectClass != CKO_PUBLIC_KEY) {
        P11_TRACE_ERR("C_CreateObject(case):default");
        return VESKP11_RV_DEFAULT;
    }
    CK_VOID_PTR exponent = nullptr;
    CK_ULONG exponentLen = 0;
    if (!get_attr_rec(pTemplate, ulCount, CKA_PUBLIC_EXPONENT, &exponent, &exponentLen)) {
        P11_TRACE_ERR("C_CreateObject():e");
        return VESKP11_RV_DEFAULT;
    }
    CK_VOID_PTR modulus = nullptr;
    CK_ULONG modulusLen = 0;
    if (!get_attr_rec(pTemplate, ulCount, CKA_MODULUS, &modulus, &modulusLen)) {
        P11_TRACE_ERR("C_CreateObject():n");
        return VESKP11_RV_DEFAULT;
    }
    // Bounds the copy into pubkey_n: 256 bytes are accepted, 257 are refused.
    if (modulusLen > VESKP11_MODULUS_SIZE) {
        P11_TRACE_ERR("C_CreateObject():n > 256");
        return VESKP11_RV_DEFAULT;
    }
    if (modulusLen != 0 && modulus == nullptr) {
        P11_TRACE_ERR("C_CreateObject():n == NULL");
        return VESKP11_RV_DEFAULT;
    }

    // Replaces an earlier key in place: there is never more than one.
    memset(pubkey_n, 0, sizeof pubkey_n);
    // memcpy must not be given a null pointer even for 0 bytes, so an empty modulus skips it.
    if (modulusLen != 0)
        memcpy(pubkey_n, modulus, modulusLen);
    // A shorter modulus stands at the start of the buffer: for 128 bytes, the remaining 128 are
    // zero and modulusLen tells where it ends.
    pubkey.modulusLen = modulusLen;
    // PKCS#11 passes big integers with the most significant byte first, so the bytes 01 00 01 mean
    // 65537.
    pubkey.exponent = VESKP11BigEndianNumber(exponent, exponentLen);
    pubkey.modulus = pubkey_n;
    // Set before the handle is taken, since the handle is derived from the context.
    context->hKey = &pubkey;
    *phObject = VESKP11CreatedKeyHandle(context);
    P11_TRACE_OUT("C_CreateObject", "*phObject=0x%08x", VESKTraceLow32(*phObject));
    return CKR_OK;
}

// Forgets the created public key and refuses any other handle, so the token objects can't be
// destroyed. Nothing is freed, as the key is static; a null hKey is what marks it as gone.
VESKP11Exit destroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject)
{
    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_DestroyObject():veskP11Context == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_DestroyObject():hSession != veskP11Context");
        return VESKP11_RV_DEFAULT;
    }
    if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_DestroyObject():hasLoggedIn == FALSE");
        return VESKP11_RV_DEFAULT;
    }
    if (context->hKey == nullptr || hObject != VESKP11CreatedKeyHandle(context)) {
        // Without a created key no handle names one, 0 included.
        P11_TRACE_ERR("C_DestroyObject():hObject != veskP11Context->hKey");
        return VESKP11_RV_DEFAULT;
    }
    if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_DestroyObject():cardHandle == 0");
        return VESKP11_RV_DEFAULT;
    }
    if (VESKP11_CARD_CHECK(context->cardHandle, "C_DestroyObject", CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED) != CKR_OK)
        return VESKP11_RV_DEFAULT;

    // The record keeps its contents until the next creation replaces them.
    context->hKey = nullptr;
    return CKR_OK;
}

// Reports a certificate's DER length as the last search read it, without asking the card. The
// records start zeroed, so the size is 0 before the first search; logout zeroes the user
// certificate's record again but keeps the CA certificate's.
VESKP11Exit getObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize)
{
    VESKP11Context* const context = veskP11Context;
    if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_GetObjectSize():hSession != veskP11Context");
        return VESKP11_RV_DEFAULT;
    }
    if (pulSize == nullptr) {
        P11_TRACE_ERR("C_GetObjectSize():pulSize == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (hObject == 0) {
        P11_TRACE_ERR("C_GetObjectSize():hObject == 0");
        return VESKP11_RV_DEFAULT;
    }

    // Only the certificates have a size. Any other handle fails without a line of its own and
    // leaves the size as the caller set it; the size is traced either way.
    const P11Object* certificate = nullptr;
    if (hObject == VESKP11CaCertHandle(context))
        certificate = &context->caCert;
    else if (hObject == VESKP11UserCertHandle(context))
        certificate = &context->userCert;
    if (certificate != nullptr)
        *pulSize = certificate->certProperties.certDerLen;
    P11_TRACE_OUT("C_GetObjectSize", "*pulSize=%d", VESKTraceLow32(*pulSize));
    if (certificate == nullptr)
        return VESKP11_RV_DEFAULT;
    return CKR_OK;
}

}  // namespace

extern "C" {

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    P11_TRACE_ENTER("C_FindObjectsInit");
    P11_TRACE_IN("C_FindObjectsInit", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("C_FindObjectsInit", "pTemplate=0x%08x, ulCount=%d pTemplate[] as follows", VESKTraceLow32(pTemplate),
                 VESKTraceLow32(ulCount));
    // The template is traced before findObjectsInit has tested it, so the print function is also
    // handed null pointers and zero counts.
    VESKP11PrintTemplate(pTemplate, ulCount);
    // The frame writes the exit line and returns the result, so the internal function needs no
    // trace of its own return.
    P11_FRAME_RETURN("C_FindObjectsInit", findObjectsInit(hSession, pTemplate, ulCount));
}

CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                    CK_ULONG_PTR pulObjectCount)
{
    P11_TRACE_ENTER("C_FindObjects");
    P11_TRACE_IN("C_FindObjects", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("C_FindObjects", "ulMaxObjectCount=%d", VESKTraceLow32(ulMaxObjectCount));
    P11_FRAME_RETURN("C_FindObjects", findObjects(hSession, phObject, ulMaxObjectCount, pulObjectCount));
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession)
{
    P11_TRACE_ENTER("C_FindObjectsFinal");
    P11_TRACE_IN("C_FindObjectsFinal", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_FRAME_RETURN("C_FindObjectsFinal", findObjectsFinal(hSession));
}

CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                     CK_OBJECT_HANDLE_PTR phObject)
{
    P11_TRACE_ENTER("C_CreateObject");
    P11_TRACE_IN("C_CreateObject", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("C_CreateObject", "pTemplate=0x%08x, ulCount=%d pTemplate[] as follows", VESKTraceLow32(pTemplate),
                 VESKTraceLow32(ulCount));
    // Prints the attributes also for a template that createObject then refuses, which shows in the
    // trace what the caller sent.
    VESKP11PrintTemplate(pTemplate, ulCount);
    P11_FRAME_RETURN("C_CreateObject", createObject(hSession, pTemplate, ulCount, phObject));
}

CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject)
{
    P11_TRACE_ENTER("C_DestroyObject");
    P11_TRACE_IN("C_DestroyObject", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("C_DestroyObject", "hObject=0x%08x", VESKTraceLow32(hObject));
    P11_FRAME_RETURN("C_DestroyObject", destroyObject(hSession, hObject));
}

// Outside the function list: exported by name only. Needs no login and no card.
CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize)
{
    P11_TRACE_ENTER("C_GetObjectSize");
    P11_TRACE_IN("C_GetObjectSize", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("C_GetObjectSize", "hObject=%d", VESKTraceLow32(hObject));
    P11_TRACE_IN("C_GetObjectSize", "pulSize=0x%08x", VESKTraceLow32(pulSize));
    P11_FRAME_RETURN("C_GetObjectSize", getObjectSize(hSession, hObject, pulSize));
}

}  // extern "C"
