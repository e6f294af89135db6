/*
 * Checks RSA signatures on the host, without the card, through the platform's crypto framework.
 * VESKVerifyInit turns a modulus and exponent into a DER key and stores it on the handle;
 * VESKVerify then builds a signature context from that key, verifies once and deletes the context,
 * so one init serves several verifications. The framework and its provider are shared by the whole
 * process through gCssmInitialized and gCsp, which _VESKGetDefaultCSPHandle fills on first need.
 */
#include "VESKVerify.h"

#include "DerReader.h"
#include "DerWriter.h"
#include "VESKAPCommandIO.h"
#include "VESKCardTrace.h"
#include "VESKUtil.h"

#include <cstdlib>
#include <cstring>

extern "C" {
unsigned char gCssmInitialized = 0;
plat::CspHandle gCsp = 0;
}

namespace {

void* allocate(size_t size, void*)
{
    return malloc(size);
}
void release(void* block, void*)
{
    free(block);
}
void* reallocate(void* block, size_t size, void*)
{
    return realloc(block, size);
}
void* allocateZeroed(uint32_t count, size_t size, void*)
{
    return calloc(count, size);
}

// The allocator table the framework gets at attach.
const plat::MemoryFunctions memFuncs = {allocate, release, reallocate, allocateZeroed, nullptr};

// Who calls the framework: the module's own identity.
const plat::Guid kCallerGuid = {0x5E4B1A27, 0x0C3D, 0x4A61, {0x8E, 0x12, 0x7F, 0x90, 0x2B, 0x44, 0xD5, 0x06}};

constexpr plat::ModuleVersion kFrameworkVersion = {2, 0};

// DER RSAPublicKey: SEQUENCE { INTEGER 00 || modulus, INTEGER exponent }. Null when a step
// yields nothing; the caller frees the result.
uint8_t* encodePublicKey(const VESKPublicKey& key, uint32_t* length)
{
    // The extra leading zero byte keeps the INTEGER positive when the modulus has its top bit set.
    // A 128-byte modulus becomes 129 content bytes, which DER writes as 02 81 81 00 and then the
    // modulus. The caller must have checked that the length plus one fits 32 bits.
    auto* padded = static_cast<uint8_t*>(malloc(key.modulusLen + 1));
    if (padded == nullptr)
        return nullptr;
    padded[0] = 0x00;
    memcpy(padded + 1, key.modulus, key.modulusLen);

    uint8_t* modulus = nullptr;
    uint32_t modulusLength = 0;
    DEREncodeHeader(&modulus, &modulusLength, 0, 1, 2, padded, static_cast<uint32_t>(key.modulusLen + 1));
    free(padded);
    uint8_t* exponent = nullptr;
    uint32_t exponentLength = 0;
    DEREncodeInteger(&exponent, &exponentLength, static_cast<uint32_t>(key.exponent));

    uint8_t* joined = nullptr;
    uint32_t joinedLength = 0;
    // Either part may be null after a failed encoding. Joining is then skipped and both are freed
    // all the same, since free accepts null, so one path serves success and failure.
    if (modulus != nullptr && exponent != nullptr)
        DERConcat(&joined, &joinedLength, modulus, modulusLength, exponent, exponentLength);
    free(modulus);
    free(exponent);

    uint8_t* sequence = nullptr;
    if (joined != nullptr)
        DEREncodeSequence(&sequence, length, joined, joinedLength);
    free(joined);
    return sequence;
}

// The hash inside a DigestInfo: SEQUENCE { algorithm, OCTET STRING hash }; tags are not checked.
bool digestInfoHash(const uint8_t* data, uint32_t length, PlatCountedData* hash)
{
    // For a SHA-1 DigestInfo of 35 bytes, the outer header takes 2 bytes, the algorithm sequence
    // 11 and the octet string header 2, which leaves the 20 hash bytes. The result points into
    // data and is not a copy, so data must outlive its use.
    DerCursor outer{data, length};
    const uint8_t* content = nullptr;
    uint32_t contentLength = 0;
    if (!parseSequence(&outer, &content, &contentLength) || content == nullptr)
        return false;
    DerCursor inner{content, contentLength};
    const uint8_t* hashBytes = nullptr;
    uint32_t hashLength = 0;
    // The algorithm sequence is parsed only to step over it; its content is not asked for. The
    // order matters, because the octet string is read from where the first parse left the cursor.
    if (!parseSequence(&inner, nullptr, nullptr) || !parseOctetString(&inner, &hashBytes, &hashLength)
        || hashBytes == nullptr)
        return false;
    *hash = {hashLength, const_cast<uint8_t*>(hashBytes)};
    return true;
}

}  // namespace

int32_t _VESKGetDefaultCSPHandle(plat::CspHandle* csp)
{
    CRD_TRACE_ENTER("_VESKGetDefaultCSPHandle()");
    plat::CryptoServices& crypto = plat::cryptoServices();
    plat::OSStatus status = plat::kStatusOK;
    // Once attached, the function goes straight to handing out gCsp with the initial success
    // status. The two globals are kept apart so that a retry after a failed load or attach skips
    // the framework initialisation that already succeeded.
    if (gCsp == 0) {
        if (gCssmInitialized == 0) {
            CRD_TRACE_DBG("call CSSM_Init");
            status = crypto.initialize(kFrameworkVersion, kCallerGuid);
            if (status != plat::kStatusOK)
                CRD_TRACE_SYSERR("CSSM_Init()", status);
            else
                gCssmInitialized = 1;
        }
        if (status == plat::kStatusOK) {
            CRD_TRACE_DBG("call CSSM_ModuleLoad");
            status = crypto.moduleLoad(plat::kHostCspGuid);
            if (status != plat::kStatusOK)
                CRD_TRACE_SYSERR("CSSM_ModuleLoad()", status);
        }
        if (status == plat::kStatusOK) {
            // The handle is received in a local and stored in gCsp only on success, so a failed
            // attach leaves gCsp at 0 and the next call tries again.
            plat::CspHandle attached = 0;
            CRD_TRACE_DBG("call CSSM_ModuleAttach");
            status =
                crypto.moduleAttach(plat::kHostCspGuid, kFrameworkVersion, memFuncs, 0, plat::kServiceCsp, &attached);
            if (status != plat::kStatusOK)
                CRD_TRACE_SYSERR("CSSM_ModuleAttach()", status);
            else
                gCsp = attached;
        }
    }
    if (status == plat::kStatusOK)
        *csp = gCsp;
    CRD_TRACE_EXIT("_VESKGetDefaultCSPHandle()", status);
    return status;
}

extern "C" {

int VESKVerifyInit(VESKHandle* handle, uint32_t mechanism, const VESKPublicKey* key)
{
    CRD_TRACE_ENTER("VESKVerifyInit()");
    int result = 0;
    if (VESK_ACCEPT_HANDLE(handle)) {
        // A modulus whose length does not fit the encoder's 32-bit lengths is unusable too.
        if (key == nullptr || key->modulusLen == 0 || key->modulus == nullptr || key->exponent == 0
            || key->modulusLen >= UINT32_MAX) {
            CRD_TRACE_ERR("bad parameter(vesk_pub)");
            setError(&handle->error, VESK_ERR_BAD_PUBLIC_KEY, 0);
        } else if (mechanism != 1) {
            CRD_TRACE_ERR("bad parameter(Mechanism)");
            setError(&handle->error, VESK_ERR_BAD_MECHANISM, 0);
        } else {
            uint32_t length = 0;
            // Encoding comes before the old key is released. A refused parameter or a failed
            // encoding therefore leaves the key of an earlier init in place and usable.
            uint8_t* encoded = encodePublicKey(*key, &length);
            if (encoded == nullptr) {
                CRD_TRACE_ERR("DER parse failed");
                setError(&handle->error, VESK_ERR_DECODE, 0);
            } else {
                VESKReleaseVerificationKey(handle);
                plat::KeyHeader& header = handle->verificationKey.header;
                header.headerVersion = plat::kKeyHeaderVersion;
                header.blobType = plat::kKeyBlobRaw;
                header.format = plat::kKeyFormatPkcs1;
                header.algorithmId = plat::kAlgorithmRsa;
                header.keyClass = plat::kKeyClassPublic;
                // The size is declared in one of two steps rather than counted from the modulus:
                // 128 bytes or fewer give 1024 bits, a longer modulus such as 256 bytes gives
                // 2048.
                header.logicalKeySizeInBits = key->modulusLen <= 128 ? 1024 : 2048;
                header.keyAttr = plat::kKeyAttrModifiable | plat::kKeyAttrExtractable;
                header.keyUsage = plat::kKeyUseVerify;
                // The handle now owns the encoded buffer. It is freed by
                // VESKReleaseVerificationKey, at the next successful init or when the handle is
                // finalized.
                handle->verificationKey.keyData = {length, encoded};
                result = 1;
            }
        }
    }
    CRD_TRACE_EXIT("VESKVerifyInit()", result);
    return result;
}

// Works with the key that VESKVerifyInit left on the handle, so that call has to come first. The
// parameter checks run before any platform call and each stores its own kind, apart from the two
// data checks, which share one.
int VESKVerify(VESKHandle* handle, const uint8_t* data, uint32_t dataLen, const uint8_t* signature,
               int32_t signatureLen)
{
    CRD_TRACE_ENTER("VESKVerify()");
    int result = 0;
    if (!VESK_ACCEPT_HANDLE(handle)) {
        CRD_TRACE_EXIT("VESKVerify()", result);
        return result;
    }
    if (data == nullptr) {
        CRD_TRACE_ERR("bad parameter(inData)");
        setError(&handle->error, VESK_ERR_BAD_VERIFY_DATA, 0);
    } else if (dataLen != 20 && dataLen != 32 && dataLen != 35 && dataLen != 51) {
        CRD_TRACE_ERR("bad parameter(inData_len)");
        setError(&handle->error, VESK_ERR_BAD_VERIFY_DATA, 0);
    } else if (signature == nullptr) {
        CRD_TRACE_ERR("bad parameter(inSignature)");
        setError(&handle->error, VESK_ERR_NO_SIGNATURE, 0);
    } else {
        plat::CryptoServices& crypto = plat::cryptoServices();
        plat::KeychainRef keychain = nullptr;
        plat::CspHandle csp = 0;
        plat::ContextHandle context = 0;

        CRD_TRACE_DBG("call SecKeychainCopyDefault");
        plat::OSStatus status = plat::keychainServices().copyDefault(&keychain);
        plat::releaseKeychain(keychain);  // only its existence counts
        if (status != plat::kStatusOK) {
            CRD_TRACE_SYSERR("SecKeychainCopyDefault()", status);
            setError(&handle->error, VESK_ERR_SYSTEM, status);
        } else if ((status = _VESKGetDefaultCSPHandle(&csp)) != plat::kStatusOK) {
            CRD_TRACE_SYSERR("_VESKGetDefaultCSPHandle()", status);
            setError(&handle->error, VESK_ERR_SYSTEM, status);
        } else {
            CRD_TRACE_DBG("call CSSM_CSP_CreateSignatureContext");
            status = crypto.createSignatureContext(csp, plat::kAlgorithmRsa, &handle->verificationKey, &context);
            if (status != plat::kStatusOK) {
                CRD_TRACE_SYSERR("CSSM_CSP_CreateSignatureContext()", status);
                setError(&handle->error, VESK_ERR_SYSTEM, status);
            }
        }

        // The context stays 0 if a step above failed, and the error is then already recorded. A
        // nonzero one has to reach the deletion below, which is why a parse failure clears ready
        // instead of returning.
        if (context != 0) {
            PlatCountedData payload{dataLen, const_cast<uint8_t*>(data)};
            uint32_t digestAlgorithm = plat::kAlgorithmNone;
            bool ready = true;
            // Only this length is unwrapped: payload is narrowed from 35 bytes to the 20-byte hash
            // and SHA-1 is named to the provider. For 20, 32 and 51 the payload stays whole and no
            // digest algorithm is named.
            if (dataLen == 35) {
                digestAlgorithm = plat::kAlgorithmSha1;
                if (!digestInfoHash(data, dataLen, &payload)) {
                    CRD_TRACE_ERR("DER parse failed");
                    setError(&handle->error, VESK_ERR_DECODE, 0);
                    ready = false;
                }
            }
            if (ready) {
                // A length below 1 reaches the provider as an empty signature, never as a huge one.
                const PlatCountedData signed_{signatureLen > 0 ? static_cast<uint64_t>(signatureLen) : 0,
                                              const_cast<uint8_t*>(signature)};
                CRD_TRACE_DBG("call CSSM_VerifyData");
                status = crypto.verifyData(context, &payload, 1, digestAlgorithm, &signed_);
                if (status == plat::kStatusOK) {
                    result = 1;
                } else if (status != plat::kStatusDoesNotVerify) {
                    CRD_TRACE_SYSERR("CSSM_VerifyData()", status);
                    setError(&handle->error, VESK_ERR_SYSTEM, status);
                }
            }
            CRD_TRACE_DBG("call CSSM_DeleteContext");
            // A failed deletion is only traced; the outcome of the verification is already decided
            // and is kept.
            if (const plat::OSStatus deleted = crypto.deleteContext(context); deleted != plat::kStatusOK)
                CRD_TRACE_SYSERR("CSSM_DeleteContext()", deleted);
        }
    }
    CRD_TRACE_EXIT("VESKVerify()", result);
    return result;
}

}  // extern "C"
