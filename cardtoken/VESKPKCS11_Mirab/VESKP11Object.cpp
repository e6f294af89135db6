#include "VESKP11Object.h"

#include "VESKCardFiles.h"
#include "VESKP11CardCheck.h"
#include "VESKP11Diagnostics.h"
#include "VESKP11ReturnCodes.h"
#include "VESKP11Trace.h"
#include "VESKP11Util.h"
#include "VESKUtil.h"

#include <cstdlib>
#include <cstring>

CK_BYTE key_modulus[VESKP11_MODULUS_SIZE];

namespace {

const char label_cacert[] = "CACERT";
const char label_usercert[] = "USERCERT";
const char label_userkey[] = "USERKEY";

// The selection of a search: one bit per token object.
enum : uint32_t {
    kSelectCaCert = 1,
    kSelectUserCert = 2,
    kSelectUserKey = 4,
    kSelectCertificates = kSelectCaCert | kSelectUserCert,
    kSelectAll = kSelectCertificates | kSelectUserKey,
};

// Set bits of 0 to 15: the length of the found-handle list of a selection.
const uint32_t bit_cnt[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

constexpr uint32_t kDigestSha256 = 2;
constexpr CK_ULONG kIdSize = sizeof(P11Object::id);
constexpr CK_ULONG kLabelSize = sizeof(P11Object::label);

// The one session public key: created, replaced and forgotten by the caller, never on the card.
VESKPublicKey pubkey;
CK_BYTE pubkey_n[VESKP11_MODULUS_SIZE];

void setLabel(P11Object& record, const char* label)
{
    strncpy(record.label, label, kLabelSize - 1);
    record.label[kLabelSize - 1] = '\0';
}

// A certificate record from the card; on failure the record keeps what it held.
void rebuildCertificate(VESKP11Context* context, P11Object& record, uint32_t certType, const char* label)
{
    VESKCertificateProperties fresh{};
    const int result = VESKGetCertificateProperties(context->cardHandle, VESK_PART_SIGNATURE, certType, &fresh);
    if (result == 0) {
        P11_TRACE_SYSERR("VESKGetCertificateProperties", result);
        // What a failed read allocated is the caller's.
        VESKFreeCertificateProperties(&fresh);
        return;
    }
    VESKFreeCertificateProperties(&record.certProperties);
    record.certProperties = fresh;
    setLabel(record, label);
    VESKSetObjectID(fresh.modulus, fresh.modulusLen, kDigestSha256, record.id, kIdSize);
}

// The key record's public values from the user certificate, and its exponent bytes.
void rebuildKey(VESKP11Context* context)
{
    P11Object& key = context->userKey;
    key.publicKey.modulus = key_modulus;
    const int result = VESKGetPubKey(context->cardHandle, VESK_PART_SIGNATURE, VESK_CERT_USER, &key.publicKey);
    if (result == 0) {
        P11_TRACE_SYSERR("VESKGetPubKey", result);
    } else {
        setLabel(key, label_userkey);
        memcpy(key.id, context->userCert.id, kIdSize);
    }

    CK_BYTE* bytes = nullptr;
    CK_ULONG count = 0;
    const int normalised = VESKNormalizePublicExponent(key.publicKey.exponent, &bytes, &count);
    if (normalised == 0)
        P11_TRACE_SYSERR("VESKNormalizePublicExponent", normalised);
    free(key.exponentBytes);
    key.exponentBytes = bytes;
    key.exponentLen = count;
}

// Equal to the first length bytes of a value of room bytes; an empty criterion is always equal.
bool prefixEquals(const void* criterion, CK_ULONG length, const void* value, CK_ULONG room)
{
    if (length == 0)
        return true;
    // A criterion without bytes is never read through: it matches nothing.
    if (criterion == nullptr || value == nullptr || length > room)
        return false;
    return memcmp(criterion, value, length) == 0;
}

// Same length and same bytes.
bool exactlyEquals(const void* criterion, CK_ULONG length, const void* value, uint64_t valueLength)
{
    if (length != valueLength)
        return false;
    return length == 0 || (criterion != nullptr && value != nullptr && memcmp(criterion, value, length) == 0);
}

// The template's selection of the three objects; empty when nothing was recognised or a criterion
// failed.
uint32_t matchTemplate(const VESKP11Context* context, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount)
{
    uint32_t selection = kSelectAll;
    bool recognised = false;
    bool failed = false;
    CK_BBOOL token = CK_FALSE;
    CK_ULONG number = 0;
    CK_ULONG length = 0;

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
    if (!failed && get_attr_rec(pTemplate, ulCount, CKA_CERTIFICATE_TYPE, &number, &length)) {
        recognised = true;
        if (number == CKC_X_509)
            selection &= kSelectCertificates;
        else
            failed = true;
    }
    if (!failed && get_attr_rec(pTemplate, ulCount, CKA_KEY_TYPE, &number, &length)) {
        recognised = true;
        if (number == CKK_RSA)
            selection &= kSelectUserKey;
        else
            failed = true;
    }

    struct ByteCriterion {
        bool present = false;
        CK_VOID_PTR value = nullptr;
        CK_ULONG length = 0;
    };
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
    if (!failed && modulus.present) {
        if (prefixEquals(modulus.value, modulus.length, key_modulus, VESKP11_MODULUS_SIZE))
            selection &= kSelectUserKey;
        else
            failed = true;
    }
    if (!failed && exponent.present) {
        const P11Object& key = context->userKey;
        if (prefixEquals(exponent.value, exponent.length, key.exponentBytes, key.exponentLen))
            selection &= kSelectUserKey;
        else
            failed = true;
    }
    return recognised && !failed ? selection : 0;
}

}  // namespace

void VESKP11EndSearch(VESKP11Context* context)
{
    free(context->foundObjects);
    context->foundObjects = nullptr;
    context->bFindObjectsInit = 0;
    context->numFound = 0;
    context->nextFound = 0;
}

void VESKP11ReleaseObject(P11Object* record)
{
    VESKFreeCertificateProperties(&record->certProperties);
    free(record->exponentBytes);
    memset(record, 0, sizeof *record);
}

void VESKP11ReleaseObjects(VESKP11Context* context)
{
    VESKP11EndSearch(context);
    for (P11Object* record : {&context->caCert, &context->userCert, &context->userKey})
        VESKP11ReleaseObject(record);
}

extern "C" {

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_FindObjectsInit");
    P11_TRACE_IN("C_FindObjectsInit", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("C_FindObjectsInit", "pTemplate=0x%08x, ulCount=%d pTemplate[] as follows", VESKTraceLow32(pTemplate),
                 VESKTraceLow32(ulCount));
    VESKP11PrintTemplate(pTemplate, ulCount);

    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_FindObjectsInit():veskP11Context == NULL");
    } else if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_FindObjectsInit():hSession != veskP11Context");
    } else if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_FindObjectsInit():hasLoggedIn == FALSE");
    } else if (pTemplate == nullptr) {
        P11_TRACE_ERR("C_FindObjectsInit():pTemplate == NULL");
    } else if (ulCount == 0) {
        // An empty template does not find all objects.
        P11_TRACE_ERR("C_FindObjectsInit():ulCount <= 0");
    } else if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_FindObjectsInit():cardHandle == NULL");
    } else if ((rv = VESKP11_CARD_CHECK(context->cardHandle, "C_FindObjectsInit", CKR_DEVICE_REMOVED,
                                        CKR_FUNCTION_FAILED)) != CKR_OK) {
        // the card check's result
    } else if (context->bFindObjectsInit) {
        P11_TRACE_ERR("C_FindObjectsInit():veskP11Context->bFindObjectsInit");
        rv = CKR_FUNCTION_FAILED;
    } else {
        // Nothing is cached: the objects come from the card at every search. The IDs take the card
        // library's one digest context, so a token-level digest running now is lost.
        rebuildCertificate(context, context->caCert, VESK_CERT_CA, label_cacert);
        rebuildCertificate(context, context->userCert, VESK_CERT_USER, label_usercert);
        rebuildKey(context);

        VESKP11EndSearch(context);
        const uint32_t selection = matchTemplate(context, pTemplate, ulCount);
        const uint32_t count = bit_cnt[selection];
        rv = CKR_OK;
        if (count != 0) {
            context->foundObjects = static_cast<CK_OBJECT_HANDLE*>(malloc(count * sizeof(CK_OBJECT_HANDLE)));
            if (context->foundObjects == nullptr) {
                rv = CKR_FUNCTION_FAILED;
            } else {
                int32_t n = 0;
                if (selection & kSelectCaCert)
                    context->foundObjects[n++] = VESKP11CaCertHandle(context);
                if (selection & kSelectUserCert)
                    context->foundObjects[n++] = VESKP11UserCertHandle(context);
                if (selection & kSelectUserKey)
                    context->foundObjects[n++] = VESKP11UserKeyHandle(context);
                context->numFound = n;
            }
        }
        if (rv == CKR_OK)
            context->bFindObjectsInit = 1;
    }
    P11_TRACE_EXIT("C_FindObjectsInit", rv);
    return rv;
}

CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                    CK_ULONG_PTR pulObjectCount)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_FindObjects");
    P11_TRACE_IN("C_FindObjects", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("C_FindObjects", "ulMaxObjectCount=%d", VESKTraceLow32(ulMaxObjectCount));

    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_FindObjects():veskP11Context == NULL");
    } else if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_FindObjects():hSession != veskP11Context");
    } else if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_FindObjects():hasLoggedIn == FALSE");
    } else if (!context->bFindObjectsInit) {
        P11_TRACE_ERR("C_FindObjects():bFindObjectsInit == FALSE");
    } else if (phObject == nullptr) {
        P11_TRACE_ERR("C_FindObjects():phObject == NULL");
    } else if (pulObjectCount == nullptr) {
        P11_TRACE_ERR("C_FindObjects():pulObjectCount == NULL");
    } else if (ulMaxObjectCount == 0) {
        P11_TRACE_ERR("C_FindObjects():ulMaxObjectCount <= 0");
    } else if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_FindObjects():veskP11Context->cardHandle == NULL");
    } else if ((rv = VESKP11_CARD_CHECK(context->cardHandle, "C_FindObjects", CKR_DEVICE_REMOVED,
                                        CKR_FUNCTION_FAILED)) == CKR_OK) {
        *pulObjectCount = 0;
        const int32_t remaining = context->numFound - context->nextFound;
        if (remaining > 0) {
            P11_TRACE_OUT("C_FindObjects", "n_cnt=%d", remaining);
            const CK_ULONG n = ulMaxObjectCount < static_cast<CK_ULONG>(remaining) ? ulMaxObjectCount
                                                                                   : static_cast<CK_ULONG>(remaining);
            memcpy(phObject, context->foundObjects + context->nextFound, n * sizeof(CK_OBJECT_HANDLE));
            *pulObjectCount = n;
            context->nextFound += static_cast<int32_t>(n);
        }
        for (CK_ULONG i = 0; i < *pulObjectCount; ++i)
            P11_TRACE_OUT("C_FindObjects", "phObject[%d]=(%d)", VESKTraceLow32(i), VESKTraceLow32(phObject[i]));
        P11_TRACE_OUT("C_FindObjects", "*pulObjectCount=%d", VESKTraceLow32(*pulObjectCount));
    }
    P11_TRACE_EXIT("C_FindObjects", rv);
    return rv;
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_FindObjectsFinal");
    P11_TRACE_IN("C_FindObjectsFinal", "hSession=0x%08x", VESKTraceLow32(hSession));

    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_FindObjectsFinal():veskP11Context == NULL");
    } else if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_FindObjectsFinal():hSession != veskP11Context");
    } else if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_FindObjectsFinal():hasLoggedIn == FALSE");
    } else if (!context->bFindObjectsInit) {
        P11_TRACE_ERR("C_FindObjectsFinal():bFindObjectsInit == FALSE");
    } else if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_FindObjectsFinal():cardHandle == NULL");
    } else if ((rv = VESKP11_CARD_CHECK(context->cardHandle, "C_FindObjectsFinal", CKR_DEVICE_REMOVED,
                                        CKR_FUNCTION_FAILED)) == CKR_OK) {
        VESKP11EndSearch(context);
        // The key's public exponent is offered only while a search is active.
        free(context->userKey.exponentBytes);
        context->userKey.exponentBytes = nullptr;
        context->userKey.exponentLen = 0;
    }
    P11_TRACE_EXIT("C_FindObjectsFinal", rv);
    return rv;
}

CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                     CK_OBJECT_HANDLE_PTR phObject)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_CreateObject");
    P11_TRACE_IN("C_CreateObject", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("C_CreateObject", "pTemplate=0x%08x, ulCount=%d pTemplate[] as follows", VESKTraceLow32(pTemplate),
                 VESKTraceLow32(ulCount));
    VESKP11PrintTemplate(pTemplate, ulCount);

    VESKP11Context* const context = veskP11Context;
    CK_ULONG objectClass = 0;
    CK_VOID_PTR exponent = nullptr;
    CK_VOID_PTR modulus = nullptr;
    CK_ULONG exponentLen = 0;
    CK_ULONG modulusLen = 0;
    CK_ULONG length = 0;
    if (context == nullptr) {
        P11_TRACE_ERR("C_CreateObject():veskP11Context == NULL");
    } else if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_CreateObject():hSession != veskP11Context");
    } else if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_CreateObject():hasLoggedIn == FALSE");
    } else if (pTemplate == nullptr) {
        P11_TRACE_ERR("C_CreateObject():pTemplate == NULL");
    } else if (ulCount == 0) {
        P11_TRACE_ERR("C_CreateObject():ulCount <= 0");
    } else if (phObject == nullptr) {
        P11_TRACE_ERR("C_CreateObject():phObject == NULL");
    } else if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_CreateObject():cardHandle == NULL");
    } else if (VESKP11_CARD_CHECK(context->cardHandle, "C_CreateObject", CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED)
               != CKR_OK) {
        // no card or not the card application: refused like any other failure
    } else if (!get_attr_rec(pTemplate, ulCount, CKA_CLASS, &objectClass, &length)) {
        // no line of its own
    } else if (objectClass != CKO_PUBLIC_KEY) {
        P11_TRACE_ERR("C_CreateObject(case):default");
    } else if (!get_attr_rec(pTemplate, ulCount, CKA_PUBLIC_EXPONENT, &exponent, &exponentLen)) {
        P11_TRACE_ERR("C_CreateObject():e");
    } else if (!get_attr_rec(pTemplate, ulCount, CKA_MODULUS, &modulus, &modulusLen)) {
        P11_TRACE_ERR("C_CreateObject():n");
    } else if (modulusLen > VESKP11_MODULUS_SIZE) {
        P11_TRACE_ERR("C_CreateObject():n > 256");
    } else if (modulusLen != 0 && modulus == nullptr) {
        P11_TRACE_ERR("C_CreateObject():n == NULL");
    } else {
        // Replaces an earlier key in place: there is never more than one.
        memset(pubkey_n, 0, sizeof pubkey_n);
        if (modulusLen != 0)
            memcpy(pubkey_n, modulus, modulusLen);
        pubkey.modulusLen = modulusLen;
        pubkey.exponent = VESKP11BigEndianNumber(exponent, exponentLen);
        pubkey.modulus = pubkey_n;
        context->hKey = &pubkey;
        *phObject = VESKP11CreatedKeyHandle(context);
        P11_TRACE_OUT("C_CreateObject", "*phObject=0x%08x", VESKTraceLow32(*phObject));
        rv = CKR_OK;
    }
    P11_TRACE_EXIT("C_CreateObject", rv);
    return rv;
}

CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_DestroyObject");
    P11_TRACE_IN("C_DestroyObject", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("C_DestroyObject", "hObject=0x%08x", VESKTraceLow32(hObject));

    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_DestroyObject():veskP11Context == NULL");
    } else if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_DestroyObject():hSession != veskP11Context");
    } else if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_DestroyObject():hasLoggedIn == FALSE");
    } else if (context->hKey == nullptr || hObject != VESKP11CreatedKeyHandle(context)) {
        // Without a created key no handle names one, 0 included.
        P11_TRACE_ERR("C_DestroyObject():hObject != veskP11Context->hKey");
    } else if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_DestroyObject():cardHandle == 0");
    } else if (VESKP11_CARD_CHECK(context->cardHandle, "C_DestroyObject", CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED)
               == CKR_OK) {
        // The record keeps its contents until the next creation replaces them.
        context->hKey = nullptr;
        rv = CKR_OK;
    }
    P11_TRACE_EXIT("C_DestroyObject", rv);
    return rv;
}

// Outside the function list: exported by name only. Needs no login and no card.
CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_GetObjectSize");
    P11_TRACE_IN("C_GetObjectSize", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("C_GetObjectSize", "hObject=%d", VESKTraceLow32(hObject));
    P11_TRACE_IN("C_GetObjectSize", "pulSize=0x%08x", VESKTraceLow32(pulSize));

    VESKP11Context* const context = veskP11Context;
    if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_GetObjectSize():hSession != veskP11Context");
    } else if (pulSize == nullptr) {
        P11_TRACE_ERR("C_GetObjectSize():pulSize == NULL");
    } else if (hObject == 0) {
        P11_TRACE_ERR("C_GetObjectSize():hObject == 0");
    } else {
        if (hObject == VESKP11CaCertHandle(context)) {
            *pulSize = context->caCert.certProperties.certDerLen;
            rv = CKR_OK;
        } else if (hObject == VESKP11UserCertHandle(context)) {
            *pulSize = context->userCert.certProperties.certDerLen;
            rv = CKR_OK;
        }
        P11_TRACE_OUT("C_GetObjectSize", "*pulSize=%d", VESKTraceLow32(*pulSize));
    }
    P11_TRACE_EXIT("C_GetObjectSize", rv);
    return rv;
}

}  // extern "C"
