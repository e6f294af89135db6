// The host crypto service on Linux, on OpenSSL 3. Contexts, the framework state and parsed
// certificates live in this one process-wide object; its certificate operations are in
// LinuxCertificates.cpp.
#pragma once

#include "PlatformCrypto.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace plat {

class LinuxCrypto final : public CryptoServices {
public:
    LinuxCrypto() = default;
    ~LinuxCrypto() override;

    OSStatus createDigestContext(CspHandle csp, uint32_t algorithm, ContextHandle* context) override;
    OSStatus digestDataInit(ContextHandle context) override;
    OSStatus digestDataUpdate(ContextHandle context, const PlatCountedData* data, uint32_t count) override;
    OSStatus digestDataFinal(ContextHandle context, PlatCountedData* digest) override;
    OSStatus deleteContext(ContextHandle context) override;

    OSStatus initialize(const ModuleVersion& version, const Guid& caller) override;
    OSStatus moduleLoad(const Guid& module) override;
    OSStatus moduleAttach(const Guid& module, const ModuleVersion& version, const MemoryFunctions& memory,
                          uint32_t subserviceId, uint32_t serviceType, CspHandle* csp) override;

    OSStatus createSignatureContext(CspHandle csp, uint32_t algorithm, const KeyRecord* key,
                                    ContextHandle* context) override;
    OSStatus verifyData(ContextHandle context, const PlatCountedData* data, uint32_t count, uint32_t digestAlgorithm,
                        const PlatCountedData* signature) override;

    OSStatus certificateCreateFromData(const PlatCountedData* data, uint32_t type, uint32_t encoding,
                                       CertificateRef* certificate) override;
    OSStatus certificateGetClHandle(CertificateRef certificate, ClHandle* cl) override;
    OSStatus certGetFirstFieldValue(ClHandle cl, CertificateRef certificate, CertificateField field, QueryHandle* query,
                                    uint32_t* matches, const PlatCountedData** value) override;
    OSStatus certAbortQuery(ClHandle cl, QueryHandle query) override;
    void releaseCertificate(CertificateRef certificate) override;

private:
    struct Context;

    ContextHandle add(std::unique_ptr<Context> context);
    Context* find(ContextHandle handle);  // under mutex_
    // The digest context of the handle while it takes data, or the status that refuses it; under mutex_.
    OSStatus startedDigest(ContextHandle handle, Context** found);

    static constexpr CspHandle kAttachedCsp = 2;
    static constexpr ClHandle kCertificateLibrary = 3;

    std::mutex mutex_;
    std::map<ContextHandle, std::unique_ptr<Context>> contexts_;
    ContextHandle nextContext_ = 1;
    bool initialized_ = false;
    bool loaded_ = false;
    bool attached_ = false;
    QueryHandle nextQuery_ = 1;
    std::set<QueryHandle> openQueries_;
};

// The one process-wide instance; never destroyed.
LinuxCrypto& linuxCryptoServices();

// Status of a failed OpenSSL call; clears OpenSSL's error queue of this thread.
OSStatus providerFailure();

}  // namespace plat
