// The attribute values of the three token objects, answered from their records; nothing can be set.
#include "VESKP11CardCheck.h"
#include "VESKP11Context.h"
#include "VESKP11Diagnostics.h"
#include "VESKP11Frame.h"
#include "VESKP11Object.h"
#include "VESKP11Trace.h"

#include <cstring>

namespace {

// The attribute types the module treats as valid; only the exact value of CKA_VENDOR_DEFINED
// counts, not the vendor range above it.
const CK_ATTRIBUTE_TYPE kKnownTypes[44] = {
    CKA_CLASS,
    CKA_TOKEN,
    CKA_PRIVATE,
    CKA_LABEL,
    CKA_APPLICATION,
    CKA_VALUE,
    CKA_CERTIFICATE_TYPE,
    CKA_ISSUER,
    CKA_SERIAL_NUMBER,
    CKA_KEY_TYPE,
    CKA_SUBJECT,
    CKA_ID,
    CKA_SENSITIVE,
    CKA_ENCRYPT,
    CKA_DECRYPT,
    CKA_WRAP,
    CKA_UNWRAP,
    CKA_SIGN,
    CKA_SIGN_RECOVER,
    CKA_VERIFY,
    CKA_VERIFY_RECOVER,
    CKA_DERIVE,
    CKA_START_DATE,
    CKA_END_DATE,
    CKA_MODULUS,
    CKA_MODULUS_BITS,
    CKA_PUBLIC_EXPONENT,
    CKA_PRIVATE_EXPONENT,
    CKA_PRIME_1,
    CKA_PRIME_2,
    CKA_EXPONENT_1,
    CKA_EXPONENT_2,
    CKA_COEFFICIENT,
    CKA_PRIME,
    CKA_SUBPRIME,
    CKA_BASE,
    CKA_VALUE_BITS,
    CKA_VALUE_LEN,
    CKA_EXTRACTABLE,
    CKA_LOCAL,
    CKA_NEVER_EXTRACTABLE,
    CKA_ALWAYS_SENSITIVE,
    CKA_MODIFIABLE,
    CKA_VENDOR_DEFINED,
};

const CK_BBOOL kTrue = CK_TRUE;

bool isKnownType(CK_ATTRIBUTE_TYPE type)
{
    for (CK_ATTRIBUTE_TYPE known : kKnownTypes)
        if (known == type)
            return true;
    return false;
}

// Answers every entry of the type, in template order: a size query, a copy, or a short buffer
// (CK_UNAVAILABLE_INFORMATION, nothing copied, CKR_BUFFER_TOO_SMALL).
CK_RV set_attr_rec(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_ATTRIBUTE_TYPE type, const void* value,
                   CK_ULONG valueLen)
{
    P11_TRACE_ENTER("set_attr_rec");
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        CK_ATTRIBUTE& entry = pTemplate[i];
        if (entry.type != type)
            continue;
        if (entry.pValue == nullptr) {
            entry.ulValueLen = valueLen;
        } else if (entry.ulValueLen >= valueLen) {
            if (valueLen != 0)
                memcpy(entry.pValue, value, valueLen);  // the rest of the buffer stays as it was
            entry.ulValueLen = valueLen;
        } else {
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_BUFFER_TOO_SMALL;
        }
    }
    P11_TRACE_EXIT("set_attr_rec", rv);
    return rv;
}

// Marks every entry of a type outside the known table.
CK_RV check_invalid_attr(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    P11_TRACE_ENTER("check_invalid_attr");
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        if (!isKnownType(pTemplate[i].type)) {
            pTemplate[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
        }
    }
    P11_TRACE_EXIT("check_invalid_attr", rv);
    return rv;
}

// The label with its terminating NUL; an empty record answers the NUL alone.
CK_ULONG labelLength(const P11Object& record)
{
    return static_cast<CK_ULONG>(strnlen(record.label, sizeof record.label - 1)) + 1;
}

// Answers an object's table row by row into the template; a value that did not fit makes the
// result CKR_BUFFER_TOO_SMALL.
struct TableAnswer {
    CK_ATTRIBUTE_PTR pTemplate;
    CK_ULONG ulCount;
    CK_RV rv = CKR_OK;

    void row(CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG length)
    {
        if (set_attr_rec(pTemplate, ulCount, type, value, length) != CKR_OK)
            rv = CKR_BUFFER_TOO_SMALL;
    }
};

// The certificate table.
void answerCertificate(const P11Object& record, TableAnswer& answer)
{
    const CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
    const CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
    const VESKCertificateProperties& p = record.certProperties;
    answer.row(CKA_CLASS, &objectClass, sizeof objectClass);
    answer.row(CKA_ID, record.id, sizeof record.id);
    answer.row(CKA_LABEL, record.label, labelLength(record));
    answer.row(CKA_VALUE, p.certDer, p.certDerLen);
    answer.row(CKA_ISSUER, p.issuerDer, p.issuerDerLen);
    answer.row(CKA_SERIAL_NUMBER, p.serialDer, p.serialDerLen);
    answer.row(CKA_SUBJECT, p.subjectDer, p.subjectDerLen);
    answer.row(CKA_TOKEN, &kTrue, sizeof kTrue);
    answer.row(CKA_PRIVATE, &kTrue, sizeof kTrue);
    answer.row(CKA_CERTIFICATE_TYPE, &certificateType, sizeof certificateType);
}

// The private key table. The modulus is always the whole buffer; the exponent bytes exist only
// while a search is active.
void answerKey(const P11Object& record, TableAnswer& answer)
{
    const CK_OBJECT_CLASS objectClass = CKO_PRIVATE_KEY;
    const CK_KEY_TYPE keyType = CKK_RSA;
    const CK_ULONG modulusBits = record.publicKey.modulusLen * 8;
    answer.row(CKA_CLASS, &objectClass, sizeof objectClass);
    answer.row(CKA_ID, record.id, sizeof record.id);
    answer.row(CKA_LABEL, record.label, labelLength(record));
    answer.row(CKA_MODULUS, key_modulus, sizeof key_modulus);
    answer.row(CKA_MODULUS_BITS, &modulusBits, sizeof modulusBits);
    answer.row(CKA_PUBLIC_EXPONENT, record.exponentBytes, record.exponentLen);
    answer.row(CKA_TOKEN, &kTrue, sizeof kTrue);
    answer.row(CKA_PRIVATE, &kTrue, sizeof kTrue);
    answer.row(CKA_SENSITIVE, &kTrue, sizeof kTrue);
    answer.row(CKA_SIGN, &kTrue, sizeof kTrue);
    answer.row(CKA_KEY_TYPE, &keyType, sizeof keyType);
}

// Answers a token object's table into the template; any other handle fails (the created key's too).
CK_RV answerObject(const VESKP11Context* context, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                   CK_ULONG ulCount)
{
    TableAnswer answer{pTemplate, ulCount};
    if (hObject == VESKP11CaCertHandle(context))
        answerCertificate(context->caCert, answer);
    else if (hObject == VESKP11UserCertHandle(context))
        answerCertificate(context->userCert, answer);
    else if (hObject == VESKP11UserKeyHandle(context))
        answerKey(context->userKey, answer);
    else
        return CKR_FUNCTION_FAILED;
    // Every entry is processed; an unknown type outweighs a short buffer.
    const CK_RV types = check_invalid_attr(pTemplate, ulCount);
    return types != CKR_OK ? types : answer.rv;
}

VESKP11Exit getAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                              CK_ULONG ulCount)
{
    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_GetAttributeValue():veskP11Context = NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_GetAttributeValue():hSession != veskP11Context");
        return VESKP11_RV_DEFAULT;
    }
    if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_GetAttributeValue():hasLoggedIn = FALSE");
        return VESKP11_RV_DEFAULT;
    }
    if (pTemplate == nullptr) {
        P11_TRACE_ERR("C_GetAttributeValue():pTemplate = NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (ulCount == 0) {
        P11_TRACE_ERR("C_GetAttributeValue():ulCount <= 0");
        return VESKP11_RV_DEFAULT;
    }
    if (hObject == 0) {
        P11_TRACE_ERR("C_GetAttributeValue():hObject = 0");
        return VESKP11_RV_DEFAULT;
    }
    if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_GetAttributeValue():cardHandle = NULL");
        return VESKP11_RV_DEFAULT;
    }
    const CK_RV check =
        VESKP11_CARD_CHECK(context->cardHandle, "C_GetAttributeValue", CKR_DEVICE_REMOVED, CKR_FUNCTION_FAILED);
    if (check != CKR_OK)
        return check;

    // The template is traced back also when the handle is no token object's.
    const CK_RV answered = answerObject(context, hObject, pTemplate, ulCount);
    P11_TRACE_OUT("C_GetAttributeValue", "pTemplate[] as follows");
    VESKP11PrintTemplate(pTemplate, ulCount);
    return answered;
}

}  // namespace

extern "C" {

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount)
{
    P11_TRACE_ENTER("C_GetAttributeValue");
    P11_TRACE_IN("C_GetAttributeValue", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("C_GetAttributeValue", "hObject=%d", VESKTraceLow32(hObject));
    P11_TRACE_IN("C_GetAttributeValue", "pTemplate=0x%08x, ulCount=%d pTemplate[] as follows",
                 VESKTraceLow32(pTemplate), VESKTraceLow32(ulCount));
    VESKP11PrintTemplate(pTemplate, ulCount);
    P11_FRAME_RETURN("C_GetAttributeValue", getAttributeValue(hSession, hObject, pTemplate, ulCount));
}

}  // extern "C"
