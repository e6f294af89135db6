// The certificate step of the card API: a certificate file from the card, parsed by the host
// crypto service into the four fields the card library uses.
#include "VESKCertificates.h"

#include "PlatformCrypto.h"
#include "VESKAPCommandIO.h"
#include "VESKCardFiles.h"
#include "VESKCardTrace.h"
#include "VESKUtil.h"
#include "ValueHelpers.h"

#include <iterator>
#include <new>

namespace {

// Paired by index with kFieldKeys: queryFields asks for entry i here and stores the answer under
// key i there. Both lists must keep the same order and length.
constexpr plat::CertificateField kFields[] = {
    plat::CertificateField::SerialNumber,
    plat::CertificateField::SubjectNameStd,
    plat::CertificateField::IssuerNameStd,
    plat::CertificateField::SubjectPublicKeyCStruct,
};
// The property and public key code looks the values up under these exact words. With a different
// spelling it would find no bytes and refuse the certificate with a decode error.
const char* const kFieldKeys[] = {"serialNumber", "subject", "issuer", "subjectPublicKey"};

// A platform failure of the parse: its line and {19, status}.
void parseFailed(VESKHandle* handle, const char* call, plat::OSStatus status, const char* srcPath, int32_t line)
{
    VESK_cmn_TraceSysCallError(VESK_CRDLIB_GetEnv, VESK_TRACE_CRDLIB, srcPath, line, static_cast<uint64_t>(status),
                               call);
    setError(&handle->error, VESK_ERR_DECODE, status);
}
// A macro, so that the trace line carries the place of the failed call and not that of
// parseFailed.
#define VESK_PARSE_FAILED(handle, call, status) parseFailed((handle), (call), (status), __FILE__, __LINE__)

// The four field values, into the dictionary. The platform's values live until the certificate is
// released, so they are copied here.
bool queryFields(VESKHandle* handle, plat::CertificateRef certificate, plat::Value* fields)
{
    plat::CryptoServices& crypto = plat::cryptoServices();
    plat::ClHandle cl = 0;
    CRD_TRACE_DBG("call SecCertificateGetCLHandle");
    plat::OSStatus status = crypto.certificateGetClHandle(certificate, &cl);
    if (status != plat::kStatusOK) {
        VESK_PARSE_FAILED(handle, "SecCertificateGetCLHandle()", status);
        return false;
    }
    for (size_t i = 0; i < std::size(kFields); ++i) {
        plat::QueryHandle query = 0;
        uint32_t matches = 0;
        const PlatCountedData* value = nullptr;
        CRD_TRACE_DBG("call CSSM_CL_CertGetFirstFieldValue");
        status = crypto.certGetFirstFieldValue(cl, certificate, kFields[i], &query, &matches, &value);
        if (status != plat::kStatusOK) {
            VESK_PARSE_FAILED(handle, "CSSM_CL_CertGetFirstFieldValue()", status);
            return false;
        }
        CRD_TRACE_DBG("call CSSM_CL_CertAbortQuery");
        // Only the first value of a field is wanted, so its query ends here, once per round. A
        // failure is just traced: the value has already been obtained and the parse goes on.
        if (const plat::OSStatus aborted = crypto.certAbortQuery(cl, query); aborted != plat::kStatusOK)
            CRD_TRACE_SYSERR("CSSM_CL_CertAbortQuery()", aborted);

        // Of the key structure only the subjectPublicKey bytes are kept. A missing value stores
        // nothing; its user then finds no bytes.
        PlatCountedData bytes{0, nullptr};
        if (value != nullptr && kFields[i] == plat::CertificateField::SubjectPublicKeyCStruct) {
            // The length is compared before the bytes are viewed as the key structure. A shorter
            // value leaves bytes empty, and no key is stored.
            if (value->data != nullptr && value->length >= sizeof(plat::SubjectPublicKeyInfo)) {
                const auto* info = reinterpret_cast<const plat::SubjectPublicKeyInfo*>(value->data);
                bytes = {info->subjectPublicKey.length, info->subjectPublicKey.data};
            }
        } else if (value != nullptr) {
            bytes = *value;
        }
        plat::ValueHolder key(plat::makeString(kFieldKeys[i], plat::TextEncoding::ASCII));
        if (bytes.data != nullptr)
            CFDictionarySetCssmData(fields, key.get(), &bytes);
    }
    return true;
}

}  // namespace

// Both outputs are written only when the result is true, and they then belong to the caller. On
// false, the handle's error record tells a platform failure, with its status, from a lack of
// memory.
bool VESKParseCertificate(VESKHandle* handle, const uint8_t* der, size_t length, plat::Value** certData,
                          plat::Value** fields)
{
    plat::CryptoServices& crypto = plat::cryptoServices();
    plat::CertificateRef certificate = nullptr;
    const PlatCountedData bytes{length, const_cast<uint8_t*>(der)};
    CRD_TRACE_DBG("call SecCertificateCreateFromData");
    const plat::OSStatus status =
        crypto.certificateCreateFromData(&bytes, plat::kCertTypeX509v3, plat::kCertEncodingBer, &certificate);
    if (status != plat::kStatusOK) {
        VESK_PARSE_FAILED(handle, "SecCertificateCreateFromData()", status);
        return false;
    }
    bool parsed = false;
    try {
        // The holder keeps ownership while something can still fail. It is emptied by take() only
        // after the data value has been made, so a bad_alloc there leaves neither output set and
        // the dictionary is still released.
        plat::ValueHolder dictionary(plat::makeDictionary());
        if (queryFields(handle, certificate, dictionary.get())) {
            *certData = plat::makeData(der, length);
            *fields = dictionary.take();
            parsed = true;
        }
    } catch (const std::bad_alloc&) {
        CRD_TRACE_ERR("The allocation of the memory failed");
        setError(&handle->error, VESK_ERR_NO_MEMORY, 0);
    }
    // Reached after success, a failed query and a bad_alloc alike. It must stay behind
    // queryFields, which copies from memory that lives only as long as the certificate.
    crypto.releaseCertificate(certificate);
    return parsed;
}

// Control runs from the handle and login checks through VESKLoadCert, which reads the DER from the
// card, to VESKParseCertificate, which turns it into the two values. The result is 1 only if all
// of them succeed; otherwise the outputs are left untouched.
int _VESKFindCert(VESKHandle* handle, uint32_t part, uint32_t certType, plat::Value** certData, plat::Value** fields)
{
    CRD_TRACE_ENTER("_VESKFindCert()");
    int result = 0;
    if (VESK_ACCEPT_HANDLE(handle) && VESK_PART_LOGGED_IN(handle, part)) {
        uint8_t* cert = nullptr;
        int32_t length = 0;
        if (certType != VESK_CERT_USER && certType != VESK_CERT_CA) {
            CRD_TRACE_ERR("bad cert type");
            setError(&handle->error, VESK_ERR_BAD_CERT_TYPE, 0);
        } else if (VESKLoadCert(handle, part, certType, &cert, &length) != 1) {
            CRD_TRACE_ERR("It failed in the acquisition of the certificate data");
        } else {
            result = VESKParseCertificate(handle, cert, static_cast<size_t>(length), certData, fields) ? 1 : 0;
            // Given back whether or not the parse succeeded, so neither output may point into this
            // buffer. After a failed load there is nothing to free, because the pointer is still
            // null.
            VESKFreeCert(cert);
        }
    }
    CRD_TRACE_EXIT("_VESKFindCert()", result);
    return result;
}
