/*
 * Offers digests and RSA signature checks on OpenSSL behind numeric context handles. A signature
 * context needs initialize, moduleLoad and moduleAttach first, in that order; a digest context
 * asks only for a CSP handle other than 0. A digest then runs through init, any number of updates
 * and final, while a signature context goes straight to verifyData. One mutex guards the context
 * table and the module flags, and it is held for the whole of each digest step and each
 * verification.
 */
#include "LinuxCrypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <new>

namespace plat {

// One type serves both kinds, and the pointers of the other kind stay null, which the OpenSSL free
// functions accept. The context owns digest and key, so a copy would free them twice.
struct LinuxCrypto::Context {
    enum class Kind { Digest, Signature };
    enum class State { Created, Started, Finished };

    explicit Context(Kind k) : kind(k) {}
    ~Context()
    {
        EVP_MD_CTX_free(digest);
        EVP_PKEY_free(key);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    Kind kind;
    // Digest contexts.
    const EVP_MD* md = nullptr;
    EVP_MD_CTX* digest = nullptr;
    State state = State::Created;
    // Signature contexts.
    EVP_PKEY* key = nullptr;
};

// Empties the thread's OpenSSL error queue, so that a failure reported here does not show up in a
// later, unrelated call.
OSStatus providerFailure()
{
    ERR_clear_error();
    return kCryptoProviderFailed;
}

// Defined here because destroying the table's unique_ptrs needs the complete Context type.
LinuxCrypto::~LinuxCrypto() = default;

// The caller must hold mutex_. Handles count upwards, so a deleted handle does not soon come to
// mean another context.
ContextHandle LinuxCrypto::add(std::unique_ptr<Context> context)
{
    const ContextHandle handle = nextContext_++;
    contexts_.emplace(handle, std::move(context));
    return handle;
}

// The caller must hold mutex_ for as long as it uses the result, since deleteContext destroys the
// object behind it.
LinuxCrypto::Context* LinuxCrypto::find(ContextHandle handle)
{
    const auto it = contexts_.find(handle);
    return it == contexts_.end() ? nullptr : it->second.get();
}

// Admits only a digest between init and final. A context that was never initialised gets the same
// kCryptoContextFinished as one already finalised.
OSStatus LinuxCrypto::startedDigest(ContextHandle handle, Context** found)
{
    Context* c = find(handle);
    if (c == nullptr || c->kind != Context::Kind::Digest)
        return kCryptoInvalidContext;
    if (c->state != Context::State::Started)
        return kCryptoContextFinished;
    *found = c;
    return kStatusOK;
}

OSStatus LinuxCrypto::createDigestContext(CspHandle csp, uint32_t algorithm, ContextHandle* context)
{
    if (csp == 0)
        return kCryptoInvalidCsp;
    if (context == nullptr)
        return kCryptoInvalidData;
    const EVP_MD* md = algorithm == kAlgorithmSha1     ? EVP_sha1()
                       : algorithm == kAlgorithmSha256 ? EVP_sha256()
                                                       : nullptr;
    if (md == nullptr)
        return kCryptoInvalidAlgorithm;
    try {
        auto made = std::make_unique<Context>(Context::Kind::Digest);
        made->md = md;
        made->digest = EVP_MD_CTX_new();
        if (made->digest == nullptr)
            return providerFailure();
        // The lock is taken this late because building the context touches no shared state.
        std::lock_guard lock(mutex_);
        *context = add(std::move(made));
        return kStatusOK;
    } catch (const std::bad_alloc&) {
        return kCryptoNoMemory;
    }
}

// Allowed in every state: it starts a finished context anew and discards a digest still running,
// so one context can serve many digests.
OSStatus LinuxCrypto::digestDataInit(ContextHandle context)
{
    std::lock_guard lock(mutex_);
    Context* c = find(context);
    if (c == nullptr || c->kind != Context::Kind::Digest)
        return kCryptoInvalidContext;
    if (EVP_DigestInit_ex(c->digest, c->md, nullptr) != 1)
        return providerFailure();
    c->state = Context::State::Started;
    return kStatusOK;
}

OSStatus LinuxCrypto::digestDataUpdate(ContextHandle context, const PlatCountedData* data, uint32_t count)
{
    std::lock_guard lock(mutex_);
    Context* c = nullptr;
    if (const OSStatus refused = startedDigest(context, &c); refused != kStatusOK)
        return refused;
    if (data == nullptr && count != 0)
        return kCryptoInvalidData;
    // The buffers are hashed in order as one stream. When a later one is refused, the earlier ones
    // are already part of the digest.
    for (uint32_t i = 0; i < count; ++i) {
        if (data[i].data == nullptr && data[i].length != 0)
            return kCryptoInvalidData;
        if (data[i].length != 0 && EVP_DigestUpdate(c->digest, data[i].data, data[i].length) != 1)
            return providerFailure();
    }
    return kStatusOK;
}

OSStatus LinuxCrypto::digestDataFinal(ContextHandle context, PlatCountedData* digest)
{
    std::lock_guard lock(mutex_);
    Context* c = nullptr;
    if (const OSStatus refused = startedDigest(context, &c); refused != kStatusOK)
        return refused;
    if (digest == nullptr || digest->data == nullptr)
        return kCryptoInvalidData;
    const int size = EVP_MD_get_size(c->md);
    if (size <= 0)
        return providerFailure();
    // A buffer that is too small is refused before anything is finalised, so the caller can repeat
    // the call with more room. On input length is the room, on output the digest's size: 64
    // becomes 32 for SHA-256.
    if (digest->length < static_cast<uint64_t>(size))
        return kCryptoOutputTooSmall;
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(c->digest, digest->data, &written) != 1)
        return providerFailure();
    digest->length = written;
    c->state = Context::State::Finished;
    return kStatusOK;
}

OSStatus LinuxCrypto::deleteContext(ContextHandle context)
{
    std::lock_guard lock(mutex_);
    // Serves both kinds of context; erasing the entry runs the destructor, which frees the OpenSSL
    // objects.
    return contexts_.erase(context) == 1 ? kStatusOK : kCryptoInvalidContext;
}

// Sets the flag that moduleLoad and moduleAttach ask for. Only major version 2 is accepted, and
// repeated calls change nothing.
OSStatus LinuxCrypto::initialize(const ModuleVersion& version, const Guid&)
{
    if (version.major != 2)
        return kCryptoNotInitialized;
    std::lock_guard lock(mutex_);
    initialized_ = true;
    return kStatusOK;
}

OSStatus LinuxCrypto::moduleLoad(const Guid& module)
{
    std::lock_guard lock(mutex_);
    if (!initialized_)
        return kCryptoNotInitialized;
    if (!(module == kHostCspGuid))
        return kCryptoUnknownModule;
    loaded_ = true;
    return kStatusOK;
}

// Needs initialize and moduleLoad before it. Every attach hands out the same handle, the one value
// that createSignatureContext accepts.
OSStatus LinuxCrypto::moduleAttach(const Guid& module, const ModuleVersion& version, const MemoryFunctions&, uint32_t,
                                   uint32_t serviceType, CspHandle* csp)
{
    std::lock_guard lock(mutex_);
    if (!initialized_)
        return kCryptoNotInitialized;
    if (!(module == kHostCspGuid) || serviceType != kServiceCsp || version.major != 2)
        return kCryptoUnknownModule;
    if (!loaded_)
        return kCryptoModuleNotLoaded;
    if (csp == nullptr)
        return kCryptoInvalidData;
    attached_ = true;
    *csp = kAttachedCsp;
    return kStatusOK;
}

OSStatus LinuxCrypto::createSignatureContext(CspHandle csp, uint32_t algorithm, const KeyRecord* key,
                                             ContextHandle* context)
{
    {
        // This lock ends with the block: the key is parsed without it, and mutex_ is locked again
        // further down, which a std::mutex does not allow while the same thread still holds it.
        std::lock_guard lock(mutex_);
        if (!attached_ || csp != kAttachedCsp)
            return kCryptoInvalidCsp;
    }
    if (algorithm != kAlgorithmRsa)
        return kCryptoInvalidAlgorithm;
    if (context == nullptr)
        return kCryptoInvalidData;
    // The header must describe a raw PKCS#1 public RSA key, and the length must fit the long that
    // OpenSSL takes.
    if (key == nullptr || key->keyData.data == nullptr || key->keyData.length == 0
        || key->header.algorithmId != kAlgorithmRsa || key->header.keyClass != kKeyClassPublic
        || key->header.blobType != kKeyBlobRaw || key->header.format != kKeyFormatPkcs1
        || key->keyData.length > static_cast<size_t>(LONG_MAX))
        return kCryptoInvalidKey;

    // The key data must be one DER RSAPublicKey and nothing after it.
    const unsigned char* at = key->keyData.data;
    // d2i_PublicKey moves at past what it parsed. For 270 bytes of key data, at must end exactly
    // 270 bytes on; a shorter key with bytes behind it is refused.
    EVP_PKEY* pkey = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &at, static_cast<long>(key->keyData.length));
    if (pkey == nullptr || at != key->keyData.data + key->keyData.length) {
        EVP_PKEY_free(pkey);
        ERR_clear_error();
        return kCryptoInvalidKey;
    }
    try {
        auto made = std::make_unique<Context>(Context::Kind::Signature);
        made->key = pkey;
        std::lock_guard lock(mutex_);
        *context = add(std::move(made));
        return kStatusOK;
    } catch (const std::bad_alloc&) {
        return kCryptoNoMemory;
    }
}

OSStatus LinuxCrypto::verifyData(ContextHandle context, const PlatCountedData* data, uint32_t count,
                                 uint32_t digestAlgorithm, const PlatCountedData* signature)
{
    std::lock_guard lock(mutex_);
    Context* c = find(context);
    if (c == nullptr || c->kind != Context::Kind::Signature)
        return kCryptoInvalidContext;
    // One buffer of data; signed as it stands, or a SHA-1 hash.
    if (data == nullptr || count != 1 || data->data == nullptr || signature == nullptr
        || (signature->data == nullptr && signature->length != 0))
        return kCryptoInvalidData;
    // Stays null for kAlgorithmNone: the block recovered from the signature must then equal the
    // data itself. With SHA-1 set, OpenSSL expects the hash wrapped in a DigestInfo.
    const EVP_MD* md = nullptr;
    if (digestAlgorithm == kAlgorithmSha1) {
        md = EVP_sha1();
        // The data is the finished hash and is not hashed here, so it must be exactly 20 bytes
        // long.
        if (data->length != static_cast<uint64_t>(EVP_MD_get_size(md)))
            return kCryptoInvalidData;
    } else if (digestAlgorithm != kAlgorithmNone) {
        return kCryptoInvalidAlgorithm;
    }

    EVP_PKEY_CTX* verify = EVP_PKEY_CTX_new(c->key, nullptr);
    if (verify == nullptr)
        return providerFailure();
    OSStatus status = kStatusOK;
    if (EVP_PKEY_verify_init(verify) != 1 || EVP_PKEY_CTX_set_rsa_padding(verify, RSA_PKCS1_PADDING) != 1
        || (md != nullptr && EVP_PKEY_CTX_set_signature_md(verify, md) != 1)) {
        status = providerFailure();
    } else {
        // 1: verified; 0: the recovered block does not match (also a signature of the wrong size);
        // below 0: the provider failed.
        const int verified = EVP_PKEY_verify(verify, signature->data, signature->length, data->data, data->length);
        status = verified == 1 ? kStatusOK : verified == 0 ? kStatusDoesNotVerify : kCryptoProviderFailed;
        // A signature that does not match leaves entries in the error queue as well, so it is
        // cleared for every outcome.
        ERR_clear_error();
    }
    EVP_PKEY_CTX_free(verify);
    return status;
}

// One instance for the whole process, made on first use; the language makes that initialisation
// happen once even when several threads arrive together.
LinuxCrypto& linuxCryptoServices()
{
    // Never destroyed: contexts may be deleted by code that runs at process exit.
    static LinuxCrypto* instance = new LinuxCrypto;
    return *instance;
}

}  // namespace plat
